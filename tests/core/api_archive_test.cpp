// The archive operations against the stand-in server: what each one sends,
// and how answers, refusals and faults come back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "api_test_support.h"
#include "core/api.h"
#include "core/http_transport.h"
#include "core/i18n.h"
#include "dev_server.h"

namespace tavlo::core {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::DevServer;
using testing::iterateFor;
using testing::iterateUntil;
using Call = std::function<void(TavloApi&, Scope&, std::function<void()>)>;

// Adapts any operation's callback to "it finished", for the request table.
template <typename T>
Callback<T> finished(std::function<void()> done) {
    // Drops the result, so operations with different result types fit into one table. A refusal
    // counts as finished too, which is enough there because only the request sent is checked.
    return [done = std::move(done)](Result<T>) { done(); };
}

// Gives strings without quotes and other values as their JSON text, so an ID compares the same way
// whether it arrives as a string or a number.
std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Signs in before each test; gtest builds a new fixture for each, so no test inherits another's
// client or token. The hooks below reach the server's test endpoints directly rather than through
// the client under test.
class ApiArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        // Several tests compare the client's own error texts, which depend on the language.
        setLanguage("en");
        api = std::make_unique<TavloApi>(server.url());
        auto result = await<LoginResult>([&](Scope& s, Callback<LoginResult> cb) {
            api->login(s, "demo", "demo", std::nullopt, std::nullopt, std::nullopt, cb);
        });
        ASSERT_TRUE(result.ok()) << errorText(result.error());
    }

    // The requests the server has recorded, oldest first; the login made in SetUp is a request as
    // well, so tests that count entries clear the log beforehand.
    nlohmann::json log() { return nlohmann::json::parse(server.hook("GET", "/__test__/log")); }
    void clearLog() { server.hook("DELETE", "/__test__/log"); }
    // Makes the server misbehave for a path. The tests use it for a fixed status and body, a
    // delayed answer, a body cut short and a request that is never answered.
    void fault(const nlohmann::json& spec) { server.hook("POST", "/__test__/faults", spec.dump()); }

    // Waits for one operation of the signed-in client. T has to be named at the call, since it
    // cannot be deduced from a generic lambda.
    template <typename T>
    Result<T> run(const std::function<void(TavloApi&, Scope&, Callback<T>)>& call) {
        return await<T>([&](Scope& s, Callback<T> cb) { call(*api, s, cb); });
    }

    // Declared before `api` so that it is destroyed after it: the client never outlives the server
    // it talks to.
    DevServer server;
    std::unique_ptr<TavloApi> api;
};

// One operation and the request expected from it. Query and body are compared as exact text, so
// the order of keys matters, and "" stands for none.
struct RequestCase {
    const char* name;
    Call call;
    const char* method;
    const char* path;
    const char* query;
    const char* body;
};

// Runs each operation once and compares the recorded request with its row. The search rows show
// two rules: "  invoice 2024 " is trimmed and sent as "invoice+2024", while a blank term leaves
// out "q" altogether.
TEST_F(ApiArchive, EveryOperationSendsItsRequest) {
    // The keys are deliberately checked in this order, which is not alphabetical: the expected
    // bodies below repeat it character by character.
    const Json changes = Json::parse(R"({"doctype":"RE","date":"2024-01-02","amount":"12.50"})");
    const Json fields = Json::parse(R"({"amount":"9.99","iban":"DE00"})");
    const RequestCase cases[] = {
        {"overview", [](auto& a, auto& s, auto d) { a.overview(s, finished<Json>(d)); }, "GET",
         "/api/v1/overview", "", ""},
        {"deadlines",
         [](auto& a, auto& s, auto d) { a.deadlines(s, finished<std::vector<Json>>(d)); }, "GET",
         "/api/v1/deadlines", "days=60", ""},
        {"openInvoices",
         [](auto& a, auto& s, auto d) { a.openInvoices(s, finished<std::vector<Json>>(d)); }, "GET",
         "/api/v1/invoices/open", "", ""},
        {"review", [](auto& a, auto& s, auto d) { a.review(s, finished<std::vector<Json>>(d)); },
         "GET", "/api/v1/review", "", ""},
        {"approve",
         [&](auto& a, auto& s, auto d) { a.approve(s, "9999", changes, finished<Json>(d)); },
         "POST", "/api/v1/review/9999", "",
         R"({"doctype":"RE","date":"2024-01-02","amount":"12.50"})"},
        {"correct",
         [&](auto& a, auto& s, auto d) { a.correct(s, "9999", changes, finished<Json>(d)); }, "PUT",
         "/api/v1/documents/9999/details", "",
         R"({"doctype":"RE","date":"2024-01-02","amount":"12.50"})"},
        {"choices", [](auto& a, auto& s, auto d) { a.choices(s, "haus", finished<Json>(d)); },
         "GET", "/api/v1/tenants/haus/choices", "", ""},
        {"createDocType",
         [](auto& a, auto& s, auto d) {
             // The description comes before the folder in the call but after it in the body. The
             // body also carries an empty "keywords" and "create" set to true, which the caller
             // does not pass.
             a.createDocType(s, "XX", "Test type", "Tests/Folder", "10", finished<Json>(d));
         },
         "POST", "/api/v1/doctypes", "",
         R"({"code":"XX","folder":"Tests/Folder","description":"Test type","retention":"10","keywords":"","create":true})"},
        {"document", [](auto& a, auto& s, auto d) { a.document(s, "1001", finished<Json>(d)); },
         "GET", "/api/v1/documents/1001", "", ""},
        {"page", [](auto& a, auto& s, auto d) { a.page(s, "1001", finished<Json>(d)); }, "GET",
         "/api/v1/documents/1001/page", "", ""},
        {"file", [](auto& a, auto& s, auto d) { a.file(s, "1001", finished<std::string>(d)); },
         "GET", "/api/v1/documents/1001/file", "", ""},
        {"search",
         [](auto& a, auto& s, auto d) { a.search(s, "  invoice 2024 ", 50, finished<Json>(d)); },
         "GET", "/api/v1/search", "q=invoice+2024&limit=50&offset=50", ""},
        {"search blank", [](auto& a, auto& s, auto d) { a.search(s, " \t", 0, finished<Json>(d)); },
         "GET", "/api/v1/search", "limit=50&offset=0", ""},
        {"serverStatus", [](auto& a, auto& s, auto d) { a.serverStatus(s, finished<Json>(d)); },
         "GET", "/api/v1/server/status", "", ""},
        {"requestBackup",
         [](auto& a, auto& s, auto d) { a.requestBackup(s, "haus", true, finished<void>(d)); },
         "POST", "/api/v1/tenants/haus/backup", "", R"({"archive":true})"},
        {"requestRestoreTest",
         [](auto& a, auto& s, auto d) { a.requestRestoreTest(s, "haus", finished<void>(d)); },
         "POST", "/api/v1/tenants/haus/restore-test", "", "{}"},
        {"createSyncClient",
         [](auto& a, auto& s, auto d) {
             // The expected body needs the raw string delimiter "j", because the name ends in a
             // parenthesis followed by a quote, which would close a plain raw string early.
             a.createSyncClient(s, "Tavlo Sync (pc)", finished<std::string>(d));
         },
         "POST", "/api/v1/me/sync-clients", "", R"j({"name":"Tavlo Sync (pc)"})j"},
        {"setFields",
         [&](auto& a, auto& s, auto d) { a.setFields(s, "9999", fields, "de", finished<Json>(d)); },
         "PUT", "/api/v1/documents/9999/fields", "",
         R"({"fields":{"amount":"9.99","iban":"DE00"},"language":"de"})"},
        {"setFields no language",
         [&](auto& a, auto& s, auto d) {
             // Without a language the key is left out, not sent as null.
             a.setFields(s, "9999", fields, std::nullopt, finished<Json>(d));
         },
         "PUT", "/api/v1/documents/9999/fields", "",
         R"({"fields":{"amount":"9.99","iban":"DE00"}})"},
        {"setTags",
         [](auto& a, auto& s, auto d) { a.setTags(s, "9999", "a, b", finished<Json>(d)); }, "PUT",
         "/api/v1/documents/9999/tags", "", R"({"tags":"a, b"})"},
        {"markPaid",
         [](auto& a, auto& s, auto d) {
             a.markPaid(s, "9999", "2024-05-01", "cash", finished<Json>(d));
         },
         "POST", "/api/v1/documents/9999/paid", "", R"({"note":"cash","date":"2024-05-01"})"},
        {"markPaid no date",
         [](auto& a, auto& s, auto d) {
             // Without a date the key is left out, while an empty note is still sent.
             a.markPaid(s, "9999", std::nullopt, "", finished<Json>(d));
         },
         "POST", "/api/v1/documents/9999/paid", "", R"({"note":""})"},
        {"setTax",
         [](auto& a, auto& s, auto d) {
             // The year is passed as a number but travels as the text "2024".
             a.setTax(s, "9999", "Arbeit", true, 2024, finished<Json>(d));
         },
         "POST", "/api/v1/documents/9999/tax", "",
         R"({"relevant":true,"category":"Arbeit","year":"2024"})"},
        {"setTax no year",
         [](auto& a, auto& s, auto d) {
             // Unlike the date of markPaid, a missing year keeps its key and is sent as an empty
             // text.
             a.setTax(s, "9999", "", false, std::nullopt, finished<Json>(d));
         },
         "POST", "/api/v1/documents/9999/tax", "", R"({"relevant":false,"category":"","year":""})"},
        {"setEmployer",
         [](auto& a, auto& s, auto d) { a.setEmployer(s, "9999", 3, finished<void>(d)); }, "PUT",
         "/api/v1/documents/9999/employer", "", R"({"employer_id":3})"},
        {"setEmployer none",
         [](auto& a, auto& s, auto d) {
             // Here a missing value is sent as an explicit null, a third form beside the omitted
             // key and the empty text.
             a.setEmployer(s, "9999", std::nullopt, finished<void>(d));
         },
         "PUT", "/api/v1/documents/9999/employer", "", R"({"employer_id":null})"},
        {"assignPaper",
         [](auto& a, auto& s, auto d) { a.assignPaper(s, "9999", "Ordner 3", finished<Json>(d)); },
         "PUT", "/api/v1/documents/9999/paper", "", R"({"location":"Ordner 3"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the login or the previous row's request, so that the log can be expected to hold
        // exactly one entry.
        clearLog();
        Scope scope;
        bool done = false;
        c.call(*api, scope, [&] { done = true; });
        // An assertion ends the whole test, so rows after a failed one are not tried; the trace
        // above names the row.
        ASSERT_TRUE(iterateUntil([&] { return done; }));
        const auto entries = log();
        ASSERT_EQ(entries.size(), 1u);
        const auto& e = entries[0];
        EXPECT_EQ(e["method"], c.method);
        EXPECT_EQ(e["path"], c.path);
        EXPECT_EQ(e["query"], c.query);
        // A request recorded without a body reads as "", which matches the rows that expect none.
        EXPECT_EQ(e.value("body", ""), c.body);
        EXPECT_EQ(e["headers"]["authorization"], "Bearer " + *api->token());
        if (std::string(c.method) != "GET") {
            EXPECT_EQ(e["headers"]["content-type"], "application/json; charset=utf-8");
        }
    }
}

TEST_F(ApiArchive, ListsAndObjectsOfASignedInUser) {
    auto overview = run<Json>([](auto& a, auto& s, auto cb) { a.overview(s, cb); });
    ASSERT_TRUE(overview.ok()) << errorText(overview.error());
    EXPECT_TRUE(overview.get().is_object());

    // The three operations share one signature, which is what allows the loop to go over them as
    // member pointers. An empty list passes, since only the entries present are checked.
    for (auto op : {&TavloApi::deadlines, &TavloApi::openInvoices, &TavloApi::review}) {
        auto list = run<std::vector<Json>>([op](auto& a, auto& s, auto cb) { (a.*op)(s, cb); });
        ASSERT_TRUE(list.ok()) << errorText(list.error());
        for (const auto& item : list.get())
            EXPECT_TRUE(item.is_object());
    }
    auto status = run<Json>([](auto& a, auto& s, auto cb) { a.serverStatus(s, cb); });
    ASSERT_TRUE(status.ok()) << errorText(status.error());
}

// Fetches the first two pages of an empty search and checks that no document is on both. It needs
// more than 50 documents on the server, the page size the client asks for.
TEST_F(ApiArchive, SearchPagesDoNotOverlap) {
    auto ids = [&](long long offset) {
        auto page = run<Json>([offset](auto& a, auto& s, auto cb) { a.search(s, "", offset, cb); });
        // This has to be EXPECT, because ASSERT returns without a value and the lambda returns a
        // set. The check below leaves early instead.
        EXPECT_TRUE(page.ok()) << errorText(page.error());
        std::set<std::string> out;
        if (!page.ok())
            return out;
        for (const auto& hit : TavloApi::list(page.get()["hits"])) {
            out.insert(textOf(hit["document_id"]));
        }
        EXPECT_EQ(page.get()["offset"], offset);
        return out;
    };
    const auto first = ids(0);
    const auto second = ids(50);
    // The IDs are collected in a set, so a count of 50 also shows that none was repeated within
    // the page.
    EXPECT_EQ(first.size(), 50u);
    EXPECT_FALSE(second.empty());
    for (const auto& id : second)
        EXPECT_EQ(first.count(id), 0u) << id;
}

TEST_F(ApiArchive, FileBytesAndRefusals) {
    auto bytes = run<std::string>([](auto& a, auto& s, auto cb) { a.file(s, "1001", cb); });
    ASSERT_TRUE(bytes.ok()) << errorText(bytes.error());
    EXPECT_EQ(bytes.get().rfind("%PDF", 0), 0u);

    // The refusal has an empty body, so the message expected below must come from the client's own
    // text for 403.
    fault({{"path", "/api/v1/documents/1001/file"}, {"status", 403}, {"body", ""}});
    auto refused = run<std::string>([](auto& a, auto& s, auto cb) { a.file(s, "1001", cb); });
    const auto error = testing::apiError(refused);
    EXPECT_EQ(error.status(), 403);
    EXPECT_EQ(error.message(), "Not allowed.");
}

// Covers both sources of the message for a 404: the server's detail when it sends one, and the
// client's general text when the body is empty.
TEST_F(ApiArchive, NotFoundCarriesTheServersDetail) {
    auto missing = run<Json>([](auto& a, auto& s, auto cb) { a.document(s, "no-such-doc", cb); });
    const auto error = testing::apiError(missing);
    EXPECT_EQ(error.status(), 404);
    EXPECT_EQ(error.message(), "Document not found");

    fault({{"path", "/api/v1/overview"}, {"status", 404}, {"body", ""}});
    auto empty = run<Json>([](auto& a, auto& s, auto cb) { a.overview(s, cb); });
    EXPECT_EQ(testing::apiError(empty).message(), "Not found.");
}

TEST_F(ApiArchive, NotSignedInIsA401WithoutCode) {
    // A second client that never signs in; `run` would use the fixture's client, so the test calls
    // await directly.
    TavloApi anonymous(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { anonymous.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 401);
    EXPECT_FALSE(error.code());
}

TEST_F(ApiArchive, UploadOutcomes) {
    // The name contains a space and quotes, so the upload also has to cope with characters that
    // are special in a quoted file name.
    std::vector<UploadFile> files{{"brief \"neu\".pdf", "%PDF-1.4\n%%EOF\n"}};
    auto result =
        run<std::vector<Json>>([&](auto& a, auto& s, auto cb) { a.upload(s, "haus", files, cb); });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    // One result is expected for each file sent, here one.
    ASSERT_EQ(result.get().size(), 1u);
    EXPECT_TRUE(result.get()[0].is_object());

    // A reader may not upload: the server refuses with its own text.
    auto refused = run<std::vector<Json>>(
        [&](auto& a, auto& s, auto cb) { a.upload(s, "verein", files, cb); });
    EXPECT_EQ(testing::apiError(refused).status(), 403);
}

TEST_F(ApiArchive, ManyRequestsInFlightAtOnce) {
    Scope scope;
    int ok = 0;
    int failed = 0;
    for (int i = 0; i < 30; ++i) {
        api->overview(scope, [&](Result<Json> r) { r.ok() ? ++ok : ++failed; });
    }
    // No callback may run within the call that starts a request; answers are delivered only while
    // the loop below is iterated.
    EXPECT_EQ(ok + failed, 0);
    ASSERT_TRUE(iterateUntil([&] { return ok + failed == 30; }));
    EXPECT_EQ(ok, 30);
}

TEST_F(ApiArchive, ServerFaults) {
    // A head later than the limit times out; a body cut short is not mapped.
    TavloApi quick(server.url(), nullptr, 300ms);
    // The short time limit needs a client of its own, which borrows the fixture's token instead of
    // signing in.
    quick.setToken(api->token());
    // The delay is ten times the client's limit of 300 ms, so the timeout comes well before the
    // answer.
    fault({{"path", "/api/v1/overview"}, {"delay_ms", 3000}, {"times", 1}});
    auto late = await<Json>([&](Scope& s, Callback<Json> cb) { quick.overview(s, cb); });
    EXPECT_EQ(testing::apiError(late).message(), "The server does not answer (127.0.0.1).");

    fault({{"path", "/api/v1/documents/1001/file"}, {"cut_after", 10}, {"times", 1}});
    auto cut = run<std::string>([](auto& a, auto& s, auto cb) { a.file(s, "1001", cb); });
    ASSERT_FALSE(cut.ok());
    // Reading a failed result throws the stored error, and its type shows that the transfer broke
    // off, not that the server refused.
    EXPECT_THROW(cut.get(), TransferError);
}

TEST_F(ApiArchive, ScreenClosedWhileTheServerHangsGetsNothing) {
    fault({{"path", "/api/v1/overview"}, {"hang", true}});
    int answers = 0;
    auto scope = std::make_unique<Scope>();
    auto* counter = new int(0);  // freed below; a late callback would touch freed memory
    api->overview(*scope, [counter, &answers](Result<Json>) {
        ++*counter;
        ++answers;
    });
    // The request must have reached the server before the scope goes. Otherwise the test could
    // pass merely because nothing was sent. The path is compared because the log already holds the
    // login.
    ASSERT_TRUE(
        iterateUntil([&] { return !log().empty() && log().back()["path"] == "/api/v1/overview"; }));
    // The scope goes first: from here on no callback may run, and only then may the counter be
    // freed.
    scope.reset();
    delete counter;
    // Keeps the loop running for a while so that a callback delivered too late would have the
    // chance to show itself.
    iterateFor(300ms);
    EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace tavlo::core
