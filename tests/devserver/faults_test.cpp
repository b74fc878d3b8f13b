// The fault switches and the request log of the test hooks.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Sets faults through the hook addresses of a running devserver and checks what a client then
// sees: replaced, delayed, held or cut answers. Each fixture test has its own server and a session
// for demo, and sends its faults as JSON before the request they should hit. The hooks also keep a
// request log, add and remove tenants, and reset the server, which further tests cover. A fault
// stays until its count is used up, the faults are deleted or the server is reset.
class Faults : public ::testing::Test {
  protected:
    DevServer server;
    // Must stay below `server`: members are initialised in the order of their declaration, and
    // signing in needs the running server.
    std::string token = signIn(server, "demo", "demo");

    // Each call adds a fault beside those already set, so one test can combine several.
    void fault(const Json& spec) { server.hook("POST", "/__test__/faults", spec.dump()); }
};

TEST_F(Faults, StatusReplacesTheAnswerOfMatchingRequests) {
    fault({{"path", "/api/v1/overview"}, {"method", "GET"}, {"status", 503}});
    // With "prefix" the path matches by its beginning, so this also hits
    // /api/v1/documents/1001/page.
    fault({{"path", "/api/v1/documents/"},
           {"prefix", true},
           {"status", 502},
           {"body", "<html>Bad Gateway</html>"},
           {"content_type", "text/html"}});
    const Reply replaced = get(server, "/api/v1/overview", token);
    EXPECT_EQ(replaced.status, 503);
    // A fault with a status but no body still answers in JSON, with a text in "detail".
    EXPECT_TRUE(replaced.json()["detail"].is_string());
    const Reply page = get(server, "/api/v1/documents/1001/page", token);
    EXPECT_EQ(page.status, 502);
    EXPECT_EQ(page.body, "<html>Bad Gateway</html>");
    // rfind with position 0 tests only the beginning, so a charset after the type is allowed.
    EXPECT_EQ(page.header("Content-Type")[0].rfind("text/html", 0), 0u);
    // Other methods and paths are untouched.
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 200);
    Call head;
    head.method = "POST";
    head.path = "/api/v1/overview";
    head.token = token;
    // The fault names GET, so this POST reaches the real route and gets its 405 instead of the
    // 503.
    EXPECT_EQ(send(server.url(), head).status, 405);
    server.hook("DELETE", "/__test__/faults");
    EXPECT_EQ(get(server, "/api/v1/overview", token).status, 200);
}

TEST_F(Faults, TimesLimitsHowManyRequestsAreHit) {
    // The first two requests use up the count, and the third gets the real answer.
    fault({{"path", "/api/v1/review"}, {"status", 500}, {"times", 2}});
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 500);
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 500);
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 200);
}

TEST_F(Faults, DelayHoldsTheAnswer) {
    fault({{"path", "/api/v1/overview"}, {"delay_ms", 400}, {"times", 1}});
    const Reply slow = get(server, "/api/v1/overview", token);
    EXPECT_EQ(slow.status, 200);
    // A delay alone leaves the answer as it is: the status stays 200 and only the time grows, here
    // to at least 400 ms.
    EXPECT_GE(slow.seconds, 0.4);
}

TEST_F(Faults, HangNeverAnswersUntilTheClientGivesUp) {
    fault({{"path", "/api/v1/overview"}, {"hang", true}, {"times", 1}});
    Call call;
    call.path = "/api/v1/overview";
    call.token = token;
    // The client gives up after 700 ms. No status line has arrived by then, so the status stays 0.
    call.timeoutMs = 700;
    const Reply hung = send(server.url(), call);
    EXPECT_EQ(hung.curlCode, 28) << hung.curlError;  // CURLE_OPERATION_TIMEDOUT
    EXPECT_EQ(hung.status, 0);
    // The server goes on serving others meanwhile.
    EXPECT_EQ(get(server, "/api/v1/overview", token).status, 200);
}

TEST_F(Faults, HoldAnswersOnlyOnceTheFaultsAreRemoved) {
    fault({{"path", "/api/v1/overview"}, {"hold", true}, {"times", 1}});
    // The request blocks until it is answered, so it runs on its own thread while the test goes
    // on.
    auto held =
        std::async(std::launch::async, [this] { return get(server, "/api/v1/overview", token); });
    // Long after any delay would have passed, it is still out.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 200) << "others are served meanwhile";
    // Deleting the faults is what releases the held request, which then gets its normal answer.
    server.hook("DELETE", "/__test__/faults");
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Reply answer = held.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.json().is_object()) << "the real answer";
}

TEST_F(Faults, CutAfterSendsTheFullLengthButOnlyPartOfTheBody) {
    const std::string key = syncKey(server);
    const Json m = get(server, "/api/v1/sync/manifest", key).json();
    const std::string path = m["tenants"][0]["files"][0]["path"];
    const std::string url =
        "/api/v1/sync/datei?pfad=" + percentEncode(path) + "&verschluesselt=true";
    // The fault gives only the path. The request adds a query string and is hit all the same.
    fault({{"path", "/api/v1/sync/datei"}, {"cut_after", 1000}, {"times", 1}});
    const Reply cut = get(server, url, key);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.curlCode, 18) << cut.curlError;  // CURLE_PARTIAL_FILE
    EXPECT_EQ(cut.body.size(), 1000u);
    const Reply whole = get(server, url, key);
    EXPECT_EQ(whole.curlCode, 0);
    // The cut reply announces the size of the whole file but carries 1000 bytes, which is how the
    // client notices the loss. The file must therefore be longer than 1000 bytes.
    EXPECT_EQ(std::stoul(cut.header("Content-Length")[0]), whole.body.size());

    // The same holds for a JSON answer, here cut after 5 bytes.
    fault({{"path", "/api/v1/overview"}, {"cut_after", 5}});
    const Reply small = get(server, "/api/v1/overview", token);
    EXPECT_EQ(small.curlCode, 18);
    EXPECT_EQ(small.body.size(), 5u);
}

TEST_F(Faults, LogRecordsEveryRequestButTheHooks) {
    // The fixture has already signed in, so the log is emptied to make the entries below
    // countable.
    server.hook("DELETE", "/__test__/log");
    Call call;
    call.method = "PUT";
    call.path = "/api/v1/documents/1001/tags?x=1&y=a%20b";
    call.token = token;
    call.body = R"({"tags": "a"})";
    call.headers = {"User-Agent: Tavlo-Companion/1.0", "Cookie: tavlo_device=abc"};
    send(server.url(), call);
    Call binary;
    binary.method = "POST";
    binary.path = "/api/v1/tenants/haus/inbox";
    binary.contentType = "multipart/form-data; boundary=b";
    // The bytes ff fe are not valid UTF-8 and can't stand in a JSON string, so the log gives this
    // body as "body_base64" and leaves out "body".
    binary.body = "--b\r\n\xff\xfe\r\n--b--\r\n";
    send(server.url(), binary);
    // A hook call between the requests: the log must still hold exactly two entries.
    server.hook("GET", "/__test__/totp?user=mfa");

    const Json log = Json::parse(server.hook("GET", "/__test__/log"));
    ASSERT_EQ(log.size(), 2u) << log.dump(1);
    EXPECT_EQ(log[0]["method"], "PUT");
    EXPECT_EQ(log[0]["path"], "/api/v1/documents/1001/tags");
    // The query is logged as it was sent, with %20 not decoded, and apart from the path.
    EXPECT_EQ(log[0]["query"], "x=1&y=a%20b");
    EXPECT_EQ(log[0]["body"], R"({"tags": "a"})");
    // Header names appear in lower case in the log, whatever case the client used.
    EXPECT_EQ(log[0]["headers"]["user-agent"], "Tavlo-Companion/1.0");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(log[0]["headers"]["cookie"], "tavlo_device=abc");
    EXPECT_FALSE(log[0]["headers"].contains("remote_addr"));
    EXPECT_EQ(log[1]["headers"]["content-type"], "multipart/form-data; boundary=b");
    EXPECT_FALSE(log[1].contains("body"));
    EXPECT_TRUE(log[1]["body_base64"].is_string());
    server.hook("DELETE", "/__test__/log");
    EXPECT_EQ(Json::parse(server.hook("GET", "/__test__/log")).size(), 0u);
}

TEST(Hooks, AreAbsentWithoutTheFlag) {
    DevServerOptions options;
    options.testHooks = false;
    DevServer server(options);
    EXPECT_EQ(server.request("GET", "/__test__/log").status, 404);
    EXPECT_EQ(server.request("POST", "/__test__/expire-sessions").status, 404);
    // A 401 here shows that the server is up and has its normal routes, so the 404s above concern
    // the hooks alone.
    EXPECT_EQ(server.request("GET", "/api/v1/overview").status, 401);
}

TEST(Hooks, TenantsComeAndGo) {
    DevServer server;
    server.hook("POST", "/__test__/tenants",
                R"({"code": "praxis", "name": "Praxis", "roles": {"demo": "owner"}})");
    const std::string token = signIn(server, "demo", "demo");
    bool listed = false;
    for (const auto& t : member(get(server, "/api/v1/overview", token), "tenants")) {
        listed |= t["tenant"] == "praxis";
    }
    EXPECT_TRUE(listed);
    const Json hallo = get(server, "/api/v1/sync/hallo", syncKey(server)).json();
    // The sync key reaches the tenants demo owns. The roles demo has in firma and verein are
    // lower, so neither is listed.
    EXPECT_EQ(hallo["tenants"], Json::array({"haus", "praxis"}));
    server.hook("DELETE", "/__test__/tenants/praxis");
    // The token is older than the removal, yet the tenant is gone for it at once.
    EXPECT_EQ(get(server, "/api/v1/tenants/praxis/choices", token).status, 404);
}

// One server serves a whole test program: a reset puts it back as it started.
TEST_F(Faults, ResetBringsBackTheStartAndEndsSessions) {
    const std::size_t waiting = get(server, "/api/v1/review", token).json()["items"].size();
    server.hook("POST", "/__test__/review/add", R"({"tenant": "haus", "count": 2})");
    ASSERT_EQ(get(server, "/api/v1/review", token).json()["items"].size(), waiting + 2);
    fault({{"path", "/api/v1/overview"}, {"status", 503}});

    server.hook("POST", "/__test__/reset");
    EXPECT_EQ(get(server, "/api/v1/review", token).status, 401) << "sessions end";
    // The one entry is the refused review request just above, sent after the reset. The hook calls
    // don't count.
    EXPECT_EQ(Json::parse(server.hook("GET", "/__test__/log")).size(), 1u)
        << "the log starts empty";
    // The reset ended the old session, so the remaining checks need a new token.
    const std::string again = signIn(server, "demo", "demo");
    EXPECT_EQ(get(server, "/api/v1/review", again).json()["items"].size(), waiting);
    EXPECT_EQ(get(server, "/api/v1/overview", again).status, 200) << "no faults";
}

}  // namespace
}  // namespace tavlo::testing
