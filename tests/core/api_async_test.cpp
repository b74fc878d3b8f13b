// The async model: results arrive from the main loop, never inside the call,
// and never after their owner is gone; close() aborts everything at once.

#include <gtest/gtest.h>

#include <memory>

#include "api_test_support.h"
#include "core/api.h"
#include "core/http_transport.h"
#include "core/i18n.h"
#include "raw_http_server.h"

namespace tavlo::core {
namespace {

using namespace std::chrono_literals;
using testing::iterateFor;
using testing::iterateUntil;
using testing::RawHttpServer;
using testing::RawReply;

// Requests are held open by a local server that takes them and sends no answer, so a case can
// destroy the owner, close the client or drop it at a known moment. Counters that outlive the
// screens record which continuations ran. A case pumps the main loop until the server has seen its
// requests, acts, then pumps again, either until an expected count is reached or for a fixed time
// to show that nothing more comes. Later cases use complete answers, or no server, to test what a
// continuation may do to its own scope and client.
RawReply hanging() {
    RawReply reply;
    reply.hang = true;
    return reply;
}

// Stands for a screen: it owns its scope and the state its continuation
// writes to. The continuation captures `this`, as a screen's would.
struct Screen {
    // The counter is a reference to a variable of the test, so it can still be read after the
    // screen is destroyed.
    explicit Screen(int& answers) : answers(answers) {}
    void load(TavloApi& api) {
        api.overview(scope, [this](Result<Json> r) {
            ++answers;
            shown = r.ok() ? r.get().dump() : errorText(r.error());
        });
    }
    int& answers;
    // Must stay above scope: members die in reverse order, so the string still exists while the
    // scope drops the continuations that write to it.
    std::string shown;
    Scope scope;  // last member: dies first
};

class ApiAsync : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
};

TEST_F(ApiAsync, OwnerDestroyedWhileItsRequestIsInFlightGetsNothing) {
    RawHttpServer server(hanging());
    auto client = std::make_shared<HttpClient>();
    TavloApi api(server.url(), client);
    int answers = 0;
    auto screen = std::make_unique<Screen>(answers);
    screen->load(api);
    // Waiting for the server to see the request puts it on the wire first; otherwise the reset
    // below could hit a request that had not left yet.
    ASSERT_TRUE(iterateUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(client->running(), 1u);
    EXPECT_EQ(screen->scope.pending(), 1u);

    screen.reset();
    // The transfer is off the wire at once, not when the server gives up.
    EXPECT_EQ(client->running(), 0u);
    // Silence can only be shown by letting time pass: a late continuation would raise answers to 1
    // within these 300 ms.
    iterateFor(300ms);
    EXPECT_EQ(answers, 0);
}

TEST_F(ApiAsync, OwnerDestroyedAfterItsFailureWasQueuedGetsNothing) {
    RawHttpServer server(hanging());
    TavloApi api(server.url());
    int answers = 0;
    auto screen = std::make_unique<Screen>(answers);
    screen->load(api);
    ASSERT_TRUE(iterateUntil([&] { return server.requests().size() == 1; }));
    // close() queues the failure on the loop; the owner goes before it runs.
    api.close();
    screen.reset();
    iterateFor(200ms);
    EXPECT_EQ(answers, 0);
}

TEST_F(ApiAsync, CloseAbortsEverythingAndOnlyLiveCallersHearOfIt) {
    RawHttpServer server(hanging());
    auto client = std::make_shared<HttpClient>();
    auto api = std::make_unique<TavloApi>(server.url(), client);
    int goneAnswers = 0;
    int liveAnswers = 0;
    auto gone = std::make_unique<Screen>(goneAnswers);
    Screen live(liveAnswers);
    // One request by gone and two by live make the three awaited below, and the separate counters
    // tell whose continuations ran.
    gone->load(*api);
    live.load(*api);
    live.load(*api);
    ASSERT_TRUE(iterateUntil([&] { return server.requests().size() == 3; }));

    gone.reset();
    api->close();
    EXPECT_EQ(client->running(), 0u);
    EXPECT_EQ(liveAnswers, 0) << "delivered inside close()";
    ASSERT_TRUE(iterateUntil([&] { return liveAnswers == 2; }));
    EXPECT_EQ(live.shown, "Connection error: the connection was closed by the app");
    EXPECT_EQ(goneAnswers, 0);

    // A closed instance fails every later request, again from the loop.
    live.load(*api);
    EXPECT_EQ(liveAnswers, 2);
    ASSERT_TRUE(iterateUntil([&] { return liveAnswers == 3; }));
    EXPECT_EQ(live.shown, "Connection error: the connection was closed by the app");
    // Still 3, so the request made after close() never reached the server.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ApiAsync, DroppingTheInstanceMidRequestIsSafe) {
    RawHttpServer server(hanging());
    auto api = std::make_unique<TavloApi>(server.url());
    api->setToken("t");
    // The scope belongs to the test and not to the client, so it is still alive when the client
    // goes and its callback is still owed a result.
    Scope scope;
    std::optional<Result<LoginResult>> result;
    api->login(scope, "demo", "demo", std::nullopt, std::nullopt, std::nullopt,
               [&](Result<LoginResult> r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(iterateUntil([&] { return server.requests().size() == 1; }));
    api.reset();
    ASSERT_TRUE(iterateUntil([&] { return result.has_value(); }));
    // Status 0 stands for a failure without an HTTP answer.
    EXPECT_EQ(testing::apiError(result->error()).status(), 0);
}

TEST_F(ApiAsync, BurstsAreGivenUpOrClosedWhetherOrNotTheyReachedTheWire) {
    RawHttpServer server(hanging());
    auto client = std::make_shared<HttpClient>();
    TavloApi api(server.url(), client);
    int goneAnswers = 0;
    int liveAnswers = 0;
    auto gone = std::make_unique<Screen>(goneAnswers);
    Screen live(liveAnswers);
    // Twenty rounds of two requests give 40 transfers, which count as running before the loop has
    // turned once.
    for (int i = 0; i < 20; ++i) {
        gone->load(api);
        live.load(api);
    }
    EXPECT_EQ(client->running(), 40u);
    // Some reach curl in the first iterations, the rest still wait their turn.
    g_main_context_iteration(nullptr, FALSE);
    gone.reset();
    // 40 less the 20 of the destroyed screen; transfers still waiting and those already with curl
    // are given up alike.
    EXPECT_EQ(client->running(), 20u);
    api.close();
    EXPECT_EQ(client->running(), 0u);
    ASSERT_TRUE(iterateUntil([&] { return liveAnswers == 20; }));
    // With 20 answers in, a further 100 ms gives a duplicate or stray one time to show.
    iterateFor(100ms);
    EXPECT_EQ(liveAnswers, 20);
    EXPECT_EQ(goneAnswers, 0);
}

TEST_F(ApiAsync, ScopeCancelDropsPendingWorkButStaysUsable) {
    Scope scope;
    int ran = 0;
    // Each task adds a different power of ten, so the sum tells which ran: 100 means the last one
    // alone, 111 would mean all three.
    runLater(scope, [&] { ran += 1; });
    runLater(scope, [&] { ran += 10; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(scope.pending(), 2u);
    scope.cancel();
    EXPECT_EQ(scope.pending(), 0u);
    runLater(scope, [&] { ran += 100; });
    ASSERT_TRUE(iterateUntil([&] { return ran != 0; }));
    iterateFor(50ms);
    EXPECT_EQ(ran, 100);
}

TEST_F(ApiAsync, ContinuationMayDestroyItsOwnScope) {
    RawHttpServer server(RawReply::complete(200, "OK", "application/json", "[]"));
    TavloApi api(server.url());
    auto scope = std::make_unique<Scope>();
    bool ran = false;
    api.get(*scope, "/x", [&](Result<Json>) {
        // The next line still uses the lambda's captures, so the callable has to stay alive until
        // it returns, even though its scope is gone.
        scope.reset();
        ran = true;
    });
    ASSERT_TRUE(iterateUntil([&] { return ran; }));
    EXPECT_FALSE(scope);
}

TEST_F(ApiAsync, ContinuationMayDropTheInstance) {
    RawHttpServer server(RawReply::complete(200, "OK", "application/json", "{}"));
    auto api = std::make_unique<TavloApi>(server.url());
    Scope scope;
    int answers = 0;
    for (int i = 0; i < 3; ++i) {
        // Three requests are open together. The first good answer destroys the client, and the
        // others must still be answered, with a value or a failure, for the count to reach 3.
        api->overview(scope, [&](Result<Json> r) {
            ++answers;
            if (r.ok())
                api.reset();  // as a sign-out does with the session's client
        });
    }
    ASSERT_TRUE(iterateUntil([&] { return answers == 3; }));
    EXPECT_FALSE(api);
}

TEST_F(ApiAsync, ThrowingContinuationIsReportedAndTheLoopGoesOn) {
    RawHttpServer server(RawReply::complete(200, "OK", "application/json", "{}"));
    TavloApi api(server.url());
    int criticals = 0;
    // Counts critical messages of the default log domain, which is how the escaped exception is
    // expected to surface.
    const guint handler = g_log_set_handler(
        nullptr, G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &criticals);
    Scope scope;
    bool threw = false;
    api.overview(scope, [&](Result<Json>) {
        threw = true;
        // Thrown from a callback that the main loop runs, so it has to be caught before it would
        // unwind through GLib's C code.
        throw std::runtime_error("a screen's bug");
    });
    ASSERT_TRUE(iterateUntil([&] { return threw; }));
    auto next = testing::await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_TRUE(next.ok()) << errorText(next.error());
    g_log_remove_handler(nullptr, handler);
    EXPECT_EQ(criticals, 1);
}

TEST_F(ApiAsync, CapturedResourcesAreFreedWhenTheScopeGoes) {
    RawHttpServer server(hanging());
    TavloApi api(server.url());
    auto marker = std::make_shared<int>(0);
    // The weak pointer does not own the object. Once the test gives up its own reference, the
    // callback's capture is the last one, so expired() tells whether the callback has been
    // destroyed.
    std::weak_ptr<int> watch = marker;
    {
        Scope scope;
        api.overview(scope, [marker](Result<Json>) { ++*marker; });
        marker.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tavlo::core
