// The server client's requests and failures as they look on the wire: exact
// headers and bodies, time limits, and the mapping of transport failures.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "api_test_support.h"
#include "core/api.h"
#include "core/i18n.h"
#include "raw_http_server.h"

namespace tavlo::core {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::RawHttpServer;
using testing::RawReply;

// A request as received: request line, header lines in order, body.
struct Received {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::string body;

    // Gives the value of the first header with this name, which must be passed in lower case
    // because parse() stores names that way. A missing header gives a marker text, so a test can
    // tell it from a header with an empty value.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (n == name)
                return v;
        }
        return "<missing>";
    }
    // Sorted, so that tests don't depend on the order on the wire. Repeated names are kept, so a
    // header sent twice makes a comparison fail.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& h : headers)
            out.push_back(h.first);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Splits a raw request at the first blank line and then walks the head from one line break to the
// next. Expects a complete head and header lines of the form "Name: value". For "GET / HTTP/1.1",
// "Host: x" and a blank line, the first break is at 14; the line after it gives the name "host"
// and the value "x", and as no further break is found the loop ends.
Received parse(const std::string& raw) {
    Received r;
    const auto headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    r.body = raw.substr(headEnd + 4);
    size_t at = head.find("\r\n");
    r.requestLine = head.substr(0, at);
    while (at != std::string::npos && at < head.size()) {
        // at stands on the line break before the header, so the line starts two characters later.
        // The last header has no break after it, and npos as the length then takes the rest of the
        // head.
        const size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        r.headers.emplace_back(name, line.substr(colon + 2));
        at = next;
    }
    return r;
}

// Parses the single request the server has seen. The count check doesn't stop the test, so with no
// request an empty Received is returned and the later expectations fail instead of reading from an
// empty list.
Received onlyRequest(const RawHttpServer& server) {
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? Received{} : parse(requests.front());
}

RawReply okJson(const std::string& body = "{}") {
    return RawReply::complete(200, "OK", "application/json", body);
}

// A port on loopback where nobody listens.
int closedPort() {
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
    // socket is closed without ever listening, so connecting to that port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ApiTransport : public ::testing::Test {
  protected:
    // Messages are compared word for word and one test switches to German, so each test starts by
    // setting English again.
    void SetUp() override { setLanguage("en"); }
};

TEST_F(ApiTransport, JsonRequestCarriesExactlyTheListedHeaders) {
    RawHttpServer server(okJson(R"({"ok":true})"));
    // The base address has a path and a trailing slash; the expected request line shows that they
    // are joined to the operation's path with a single slash.
    TavloApi api(server.url() + "/sub/");
    api.setToken("tok-1");
    api.setDeviceToken("dev-9");
    Json body = Json::object();
    // Put in before "alpha" on purpose: the expected body keeps the order of insertion and is not
    // sorted by key.
    body["zeta"] = "ä";
    body["alpha"] = 1;
    auto result = await<Json>(
        [&](Scope& s, Callback<Json> cb) { api.put(s, "/api/v1/documents/7/tags", body, cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get(), Json::parse(R"({"ok":true})"));

    const auto r = onlyRequest(server);
    EXPECT_EQ(r.requestLine, "PUT /sub/api/v1/documents/7/tags HTTP/1.1");
    // Compares the whole list of names, so an extra header added by the HTTP layer fails the test
    // just as a missing one does.
    EXPECT_EQ(r.names(),
              (std::vector<std::string>{"accept", "authorization", "content-length", "content-type",
                                        "cookie", "host", "user-agent"}));
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "Tavlo-Companion/1.0");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("cookie"), "tavlo_device=dev-9");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, "{\"zeta\":\"ä\",\"alpha\":1}");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body.size(), 23u);  // "ä" is two bytes
}

TEST_F(ApiTransport, GetWithoutSessionSendsNoBodyAndNoCredentials) {
    RawHttpServer server(okJson());
    TavloApi api(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) {
        // In the query a space becomes a plus sign and numbers are written as plain text, with the
        // parameters in the order given here.
        api.get(s, "/api/v1/search", {{"q", "a b"}, {"limit", 50}, {"offset", 0}}, cb);
    });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    const auto r = onlyRequest(server);
    EXPECT_EQ(r.requestLine, "GET /api/v1/search?q=a+b&limit=50&offset=0 HTTP/1.1");
    // With neither token set there is no authorization or cookie header, and without a body there
    // are no content headers.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"accept", "host", "user-agent"}));
    EXPECT_EQ(r.body, "");
}

TEST_F(ApiTransport, PostWithoutBodyGivesEmptyJsonObject) {
    RawHttpServer server(okJson());
    TavloApi api(server.url());
    // The operation has no data to send, yet its POST carries an empty JSON object of two bytes
    // with the JSON content type. Logout below differs: it sends zero bytes and no content type.
    auto result =
        await<void>([&](Scope& s, Callback<void> cb) { api.requestRestoreTest(s, "haus", cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    const auto r = onlyRequest(server);
    EXPECT_EQ(r.requestLine, "POST /api/v1/tenants/haus/restore-test HTTP/1.1");
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("content-length"), "2");
}

TEST_F(ApiTransport, LogoutSendsNoBodyAtAll) {
    // A 204 answer has no body to parse and must still count as success.
    RawHttpServer server(RawReply::complete(204, "No Content", "", ""));
    TavloApi api(server.url());
    api.setToken("t");
    auto result = await<void>([&](Scope& s, Callback<void> cb) { api.logout(s, cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    // The client has dropped its session token by the time the result is delivered.
    EXPECT_FALSE(api.token());
    const auto r = onlyRequest(server);
    EXPECT_EQ(r.requestLine, "POST /api/v1/auth/logout HTTP/1.1");
    EXPECT_EQ(r.header("content-type"), "<missing>");
    EXPECT_EQ(r.header("content-length"), "0");
    EXPECT_EQ(r.body, "");
}

TEST_F(ApiTransport, UploadBuildsTheMultipartBodyByteForByte) {
    RawHttpServer server(okJson(R"([{"file":"a'bc.pdf","status":"queued"}])"));
    TavloApi api(server.url());
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The 11 bytes also include a line break followed by two dashes, which resembles the start of
    // a boundary, and a byte that is not valid UTF-8.
    const std::string bytes("%PDF\0\r\n--x\xff", 11);
    // In the first name the double quote becomes a single one and the line break is dropped,
    // giving a'bc.pdf, since either would break the quoted filename in the part's header. The
    // umlaut in the second name goes out unchanged.
    std::vector<UploadFile> files{{"a\"b\r\nc.pdf", bytes}, {"Über.txt", "hi"}};
    auto result = await<std::vector<Json>>(
        [&](Scope& s, Callback<std::vector<Json>> cb) { api.upload(s, "haus", files, cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    ASSERT_EQ(result.get().size(), 1u);
    EXPECT_EQ(result.get()[0]["status"], "queued");

    const auto r = onlyRequest(server);
    EXPECT_EQ(r.requestLine, "POST /api/v1/tenants/haus/inbox HTTP/1.1");
    const std::string contentType = r.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    // Must stop the test on failure, since the code below cuts the boundary out at this fixed
    // offset.
    ASSERT_EQ(contentType.rfind(prefix + "tavlo-", 0), 0u) << contentType;
    const std::string b = contentType.substr(prefix.size());
    // Skips the six characters of "tavlo-", leaving the digits.
    const std::string micros = b.substr(6);
    // Microseconds since 1970: sixteen digits for the next few centuries.
    EXPECT_EQ(micros.size(), 16u);
    EXPECT_EQ(micros.find_first_not_of("0123456789"), std::string::npos) << b;
    // The boundary differs from run to run, so the expected body is built with the one announced
    // in the header. This also proves that header and body use the same boundary.
    const std::string expected = "--" + b +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"files\"; "
                                 "filename=\"a'bc.pdf\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 bytes + "\r\n--" + b +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"files\"; "
                                 "filename=\"Über.txt\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n"
                                 "hi\r\n--" +
                                 b + "--\r\n";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(r.names(), (std::vector<std::string>{"accept", "content-length", "content-type",
                                                   "host", "user-agent"}));
}

TEST_F(ApiTransport, HtmlErrorPageBecomesTheMessage) {
    const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    RawHttpServer server(RawReply::complete(502, "Bad Gateway", "text/html", page));
    TavloApi api(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 502);
    // The body is not JSON, so its text becomes the message as it stands, tags included.
    EXPECT_EQ(error.message(), page);
}

TEST_F(ApiTransport, ServerThatNeverAnswersTimesOutNamingTheHost) {
    RawReply hang;
    hang.hang = true;
    RawHttpServer server(hang);
    // Not scaled for the slower build, because the test checks just a lower bound: a slow machine
    // can only make the wait longer.
    TavloApi api(server.url(), nullptr, 300ms);
    const auto started = std::chrono::steady_clock::now();
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.message(), "The server does not answer (127.0.0.1).");
    EXPECT_FALSE(error.code());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(server.requests().size(), 1u);  // the request itself went out
}

TEST_F(ApiTransport, HeadMustBeCompleteWithinTheLimit) {
    // A status line alone, or an interim 100 head, does not end the wait:
    // the rest of the final head comes too late in both cases.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n\r\n{}"},
        {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}};
    for (const auto& [beginning, rest] : cases) {
        SCOPED_TRACE(beginning);
        RawReply reply;
        reply.pieces.push_back({beginning, 0ms});
        // The late piece comes after five times the client's limit. Both times are scaled
        // together, 300 against 1500 ms normally and 1500 against 7500 ms under AddressSanitizer,
        // so the ratio stays the same.
        reply.pieces.push_back({rest, testing::scaled(1500ms)});
        RawHttpServer server(reply);
        TavloApi api(server.url(), nullptr, testing::scaled(300ms));
        auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
        EXPECT_EQ(testing::apiError(result).message(), "The server does not answer (127.0.0.1).");
    }
}

TEST_F(ApiTransport, ReadingTheBodyHasNoTimeLimit) {
    // The head arrives at once; the body trickles in for several limits.
    RawReply reply;
    // The announced 15 bytes are the 8 sent here plus 2, 2 and 3 in the later pieces.
    reply.pieces.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"n\":[1,", 0ms});
    reply.pieces.push_back({"2,", testing::scaled(250ms)});
    reply.pieces.push_back({"3,", testing::scaled(250ms)});
    reply.pieces.push_back({"4]}", testing::scaled(250ms)});
    RawHttpServer server(reply);
    // Each pause of 250 ms is longer than this limit of 200 ms, and together they take 750 ms. The
    // test would therefore fail with a limit on the whole transfer as well as with one on the
    // silence between two pieces.
    TavloApi api(server.url(), nullptr, testing::scaled(200ms));
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get(), (Json{{"n", Json::array({1, 2, 3, 4})}}));
}

TEST_F(ApiTransport, ConnectingHasTheSameLimit) {
    // Must stay alive until the result is in, as it keeps the port in the state the test needs.
    testing::FullBacklogPort port;
    TavloApi api("127.0.0.1:" + std::to_string(port.port()), nullptr, 300ms);
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_EQ(testing::apiError(result).message(), "The server does not answer (127.0.0.1).");
}

TEST_F(ApiTransport, RefusedConnectionShowsTheSystemsText) {
    // The address has no scheme, which the client accepts.
    TavloApi api("127.0.0.1:" + std::to_string(closedPort()));
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.message(), "Server not reachable: Connection refused");
    // The same client is used again after the switch, so the language is looked up when the error
    // arises and not when the client is made. Only the client's own words are translated; the
    // system's text stays English.
    setLanguage("de");
    auto again = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_EQ(testing::apiError(again).message(), "Server nicht erreichbar: Connection refused");
}

TEST_F(ApiTransport, UnknownHostIsUnreachable) {
    // The resolver gives up long before this limit, even without a name server.
    TavloApi api("http://no-such-host.invalid", nullptr, 60s);
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    // Just the beginning is compared, because the resolver's own words differ between systems.
    EXPECT_EQ(error.message().rfind("Server not reachable: ", 0), 0u) << error.message();
}

TEST_F(ApiTransport, EmptyReplyIsAConnectionError) {
    // A reply without pieces and without the hang flag: the client gets no byte of an answer,
    // which is reported differently from a refused connection.
    RawHttpServer server(RawReply{});
    TavloApi api(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.message().rfind("Connection error: ", 0), 0u) << error.message();
}

TEST_F(ApiTransport, BodyCutShortIsNotMapped) {
    RawReply reply;
    // Announces 100 bytes but sends 5. The status was already 200 by then, so the failure reaches
    // the caller as a TransferError and not as an ApiException with status 0.
    reply.pieces.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", 0ms});
    RawHttpServer server(reply);
    TavloApi api(server.url());
    auto result =
        await<std::string>([&](Scope& s, Callback<std::string> cb) { api.file(s, "d1", cb); });
    ASSERT_FALSE(result.ok());
    EXPECT_THROW(result.get(), TransferError);
}

TEST_F(ApiTransport, UnsafeCredentialsAreRaisedUnchangedAndNeverSent) {
    RawHttpServer server(okJson());
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> device;
    };
    // A semicolon would start a second cookie, a space is not allowed in a cookie value, and a
    // line break would add a header line of its own.
    const Case cases[] = {
        {std::nullopt, "a;b=c"}, {std::nullopt, "two words"}, {"x\r\nX-Evil: 1", std::nullopt}};
    for (const auto& c : cases) {
        TavloApi api(server.url());
        api.setToken(c.token);
        api.setDeviceToken(c.device);
        // No request goes out, but await() still checks that the error is delivered through the
        // loop and not inside the call.
        auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
        ASSERT_FALSE(result.ok());
        EXPECT_THROW(result.get(), std::invalid_argument);
    }
    // One server is shared by the three cases, so this covers all of them.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiTransport, FileReturnsTheRawBytes) {
    // The length of 14 takes in the 13 bytes written here and the literal's closing zero, so the
    // data has a zero byte both inside and at its end.
    const std::string bytes("%PDF-1.4\n\0\x01\xfe\xff", 14);
    RawHttpServer server(RawReply::complete(200, "OK", "application/pdf", bytes));
    TavloApi api(server.url());
    auto result =
        await<std::string>([&](Scope& s, Callback<std::string> cb) { api.file(s, "doc 1", cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get(), bytes);
    // In a path the space in the id becomes %20, unlike the plus sign used in a query.
    EXPECT_EQ(onlyRequest(server).requestLine, "GET /api/v1/documents/doc%201/file HTTP/1.1");
}

struct ShapeCase {
    const char* answer;
    std::function<void(TavloApi&, Scope&, Callback<void>)> call;
};

// Each operation reads its answer through a small adapter that drops the
// value, so one table covers the shape checks of every result type.
template <typename T>
std::function<void(TavloApi&, Scope&, Callback<void>)> dropValue(
    void (TavloApi::*op)(Scope&, Callback<T>)) {
    // The returned function outlives this call, so the member pointer is captured by value; done
    // is copied too, because the answer comes later.
    return [op](TavloApi& api, Scope& s, Callback<void> done) {
        (api.*op)(s, [done](Result<T> r) {
            if (r.ok()) {
                done(Result<void>());
            } else {
                // Passes on the same exception pointer, so the test still sees the original type
                // of the error.
                done(Result<void>(r.error()));
            }
        });
    };
}

TEST_F(ApiTransport, AnswersOfTheWrongShapeRaiseTypeErrors) {
    // All are valid JSON sent with status 200, so a failure can come only from checking the shape.
    // In the first, items is an object and not a list; in the last, the list holds a number in
    // place of an object.
    const ShapeCase cases[] = {
        {R"({"items":{}})", dropValue<std::vector<Json>>(&TavloApi::review)},
        {R"([{"a":1}])", dropValue<std::vector<Json>>(&TavloApi::deadlines)},
        {R"({"items":[1]})", dropValue<std::vector<Json>>(&TavloApi::openInvoices)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        RawHttpServer server(okJson(c.answer));
        TavloApi api(server.url());
        auto result = await<void>([&](Scope& s, Callback<void> cb) { c.call(api, s, cb); });
        ASSERT_FALSE(result.ok());
        EXPECT_THROW(result.get(), AnswerTypeError);
    }
    // Checked apart from the table because createSyncClient takes a name as well and does not fit
    // dropValue(). The answer has the expected key, but with a number where a string is needed.
    RawHttpServer tokenless(okJson(R"({"token":5})"));
    TavloApi api(tokenless.url());
    auto key = await<std::string>(
        [&](Scope& s, Callback<std::string> cb) { api.createSyncClient(s, "PC", cb); });
    EXPECT_THROW(key.get(), AnswerTypeError);
}

}  // namespace
}  // namespace tavlo::core
