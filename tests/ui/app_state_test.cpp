/*
 * Exercises AppState against the fixture's test server: password and browser sign-in, sign-out,
 * polling with notifications, tenant roles, and saved settings. A typical test starts a request,
 * turns the loop until the callback has filled a local variable, and then compares the state's
 * fields with the settings file, the fake platform's records and the server's request log.
 * Requests to /__test__/ paths put the server into the wanted condition, so they have to go out
 * before the call they are meant to influence. Where something must not happen, the test idles for
 * a while before it looks.
 */
#include "ui/state/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/i18n.h"
#include "screen_fixture.h"

namespace tavlo::ui {
namespace {

using core::fakes::FakeNotifier;
using core::fakes::runUntil;

using Strings = std::vector<std::string>;

class AppStateTest : public testing::ScreenTest {
  protected:
    // These tests work on the state alone and put no widget on screen, so they ask for no display.
    bool needsDisplay() const override { return false; }
    void SetUp() override {
        ScreenTest::SetUp();
        counting = state().changed.connect([this] { ++changes; });
    }

    // Runs a request through call() and waits for its outcome.
    core::Result<core::Json> callOverview() {
        // The empty optional means "no answer yet". An error fills it just as a success does, so
        // the wait ends either way and the caller decides what the result should have been.
        std::optional<core::Result<core::Json>> outcome;
        state().call(scope, &core::TavloApi::overview,
                     [&](core::Result<core::Json> result) { outcome = std::move(result); });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // After a timeout the expectation above has already failed; the placeholder result spares
        // the function from reading an empty optional.
        return outcome ? *outcome : core::Result<core::Json>(std::exception_ptr());
    }

    // Counts how often changed was emitted since SetUp. Where earlier steps of a test emit it too,
    // the test copies the count first and compares against the copy.
    int changes = 0;
    sigc::connection counting;
};

// Makes a result comparable as one number: get() throws a stored error, whose status is returned,
// and a result that does not throw counts as 200. Exceptions other than ApiException are not
// caught here.
int statusOf(const core::Result<core::Json>& result) {
    try {
        result.get();
    } catch (const core::ApiException& failure) {
        return failure.status();
    }
    return 200;
}

TEST_F(AppStateTest, SignInSavesTheSessionAndResetsThePage) {
    // Page and reason get values that differ from their reset state, so the checks for page 0 and
    // no reason below can only pass if signing in cleared them.
    state().goTo(2);
    state().reason = "left over";
    ASSERT_EQ(signIn("demo", "demo", true), std::nullopt);

    // The local reference hides the fixture's state() from its own declaration onwards, which is
    // why the call needs this->.
    AppState& state = this->state();
    ASSERT_TRUE(state.api);
    ASSERT_TRUE(state.session);
    EXPECT_EQ(state.session->user, "demo");
    EXPECT_FALSE(state.admin);
    EXPECT_EQ(state.reason, std::nullopt);
    EXPECT_EQ(state.page, 0);
    EXPECT_TRUE(state.polling());
    EXPECT_GT(state.reviewCount, 0) << "the first poll counts the demo's waiting documents";
    // The remembered device's token is kept, with server and user name.
    const auto file = configFile();
    EXPECT_EQ(file.value("server", ""), server().url());
    EXPECT_EQ(file.value("username", ""), "demo");
    ASSERT_TRUE(state.config.device_token);
    EXPECT_EQ(file.value("device_token", ""), *state.config.device_token);

    // The device is named after this computer.
    bool named = false;
    // The log keeps each request body as text, so it is parsed here, and only for the login
    // request whose fields are of interest.
    for (const auto& entry : log()) {
        if (entry.value("path", "") == "/api/v1/auth/login") {
            const auto body = nlohmann::json::parse(entry.value("body", "{}"));
            named = body.value("remember_device", "") == "Tavlo Desktop (testhost)";
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(countRequests("GET", "/api/v1/server/status"), 1);
}

TEST_F(AppStateTest, FailedSignInStaysSignedOutAndSavesNothing) {
    // The first case has a good address and a wrong password. The other two have the right
    // password, so only the address, empty or with an ftp scheme, can be the cause.
    const struct {
        std::string server;
        std::string password;
    } cases[] = {{server().url(), "wrong"}, {"", "demo"}, {"ftp://example.org", "demo"}};
    for (const auto& c : cases) {
        bool finished = false;
        std::string message;
        state().signIn(scope, c.server, "demo", c.password, std::nullopt, false, std::nullopt,
                       [&](core::Result<void> result) {
                           finished = true;
                           // A success leaves the message empty, so the check for a message below
                           // also catches a sign-in that wrongly succeeded.
                           message = result.ok() ? "" : core::errorText(result.error());
                       });
        ASSERT_TRUE(runUntil([&] { return finished; })) << c.server;
        EXPECT_FALSE(message.empty()) << c.server;
        EXPECT_FALSE(state().api);
        EXPECT_FALSE(state().session);
        EXPECT_FALSE(state().polling());
    }
    EXPECT_TRUE(configFile().is_null());
    // A failed sign-in is told to its own callback only; listeners of changed hear nothing.
    EXPECT_EQ(changes, 0);
}

TEST_F(AppStateTest, FirstPollNeverNotifiesALaterIncreaseNotifiesOnce) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    // Signing in includes the first poll, which sets the baseline. Documents already waiting are
    // counted but not announced, or every start would notify about old ones.
    const int before = state().reviewCount;
    ASSERT_GT(before, 0);
    EXPECT_TRUE(platform().notifier->shown.empty());

    // The text names the increase and the new total: with 5 waiting before, adding 2 gives "2 new
    // document(s) – 7 waiting."
    server().hook("POST", "/__test__/review/add", R"({"tenant": "haus", "count": 2})");
    pollAndWait();
    EXPECT_EQ(state().reviewCount, before + 2);
    const auto total = std::to_string(before + 2);
    EXPECT_EQ(platform().notifier->shown,
              (std::vector<FakeNotifier::Shown>{
                  {"Tavlo – Review", "2 new document(s) – " + total + " waiting."}}));

    // Nothing new: no second notification.
    pollAndWait();
    EXPECT_EQ(platform().notifier->shown.size(), 1u);

    // Overdue invoices are announced separately from reviews. The review count stays as it was, so
    // this poll adds exactly one notification, the second in the list.
    server().hook("POST", "/__test__/invoices/add-overdue", R"({"tenant": "firma", "count": 1})");
    pollAndWait();
    ASSERT_EQ(platform().notifier->shown.size(), 2u);
    EXPECT_EQ(platform().notifier->shown[1].title, "Tavlo – Overdue");
    // Only the fixed end of the text is compared, so the test does not depend on how many invoices
    // the demo data has overdue.
    EXPECT_NE(platform().notifier->shown[1].text.find("invoice(s) overdue."), std::string::npos);
}

TEST_F(AppStateTest, NotificationsOffStillCountButShowNothing) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    state().setNotifications(false);
    const int before = state().reviewCount;
    // Copied after setNotifications, because that setter emits changed itself and would otherwise
    // satisfy the check below without any poll.
    const int changesBefore = changes;

    server().hook("POST", "/__test__/review/add", R"({"tenant": "firma", "count": 3})");
    pollAndWait();
    EXPECT_EQ(state().reviewCount, before + 3);
    EXPECT_GT(changes, changesBefore) << "the badge must learn of the new count";
    EXPECT_TRUE(platform().notifier->shown.empty());

    state().notify("Backup stick", "You can remove it.");
    EXPECT_TRUE(platform().notifier->shown.empty());
    // The third argument shows the message even though notifications are off. The state puts
    // "Tavlo – " in front of the title.
    state().notify("Backup stick", "You can remove it.", true);
    EXPECT_EQ(platform().notifier->shown,
              (std::vector<FakeNotifier::Shown>{{"Tavlo – Backup stick", "You can remove it."}}));
}

TEST_F(AppStateTest, ExpiredSessionSignsOutWithTheReasonAndSendsNoLogout) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    // Emptying the log first drops the sign-in's requests, so the counts at the end cover only
    // what follows the expiry.
    server().hook("DELETE", "/__test__/log");
    // Only the server knows that the session has ended; the state still holds its api and finds
    // out through the 401 on its next call.
    server().hook("POST", "/__test__/expire-sessions");

    const auto result = callOverview();
    EXPECT_EQ(statusOf(result), 401) << "the caller gets the same error";
    EXPECT_FALSE(state().api);
    EXPECT_FALSE(state().session);
    EXPECT_FALSE(state().polling());
    EXPECT_EQ(state().reason, "Session expired – please sign in again.");

    // Let any logout that was wrongly sent arrive; then the log shows none.
    idle(std::chrono::milliseconds(300));
    // One request also shows that the call was not repeated after the 401.
    EXPECT_EQ(countRequests("GET", "/api/v1/overview"), 1);
    EXPECT_EQ(countRequests("POST", "/api/v1/auth/logout"), 0);
}

TEST_F(AppStateTest, ACallerClosedBySignOutGetsNoAnswer) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    // The expired session makes the call below fail with a 401, which signs the state out and
    // emits changed while the answer is still undelivered.
    server().hook("POST", "/__test__/expire-sessions");
    // A view that the root view drops when the session ends.
    auto view = std::make_unique<core::Scope>();
    // Destroying the scope inside the changed handler is the point of the test: the callback
    // belongs to that scope and must not run once it is gone.
    sigc::connection dropping = state().changed.connect([&] { view.reset(); });
    bool answered = false;
    state().call(*view, &core::TavloApi::overview,
                 [&](core::Result<core::Json>) { answered = true; });
    // The wait watches api, since the callback is expected to stay silent and could never end it.
    ASSERT_TRUE(runUntil([&] { return !state().api; }));
    EXPECT_FALSE(view);
    idle(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered);
    // The handler refers to the local view, so it is cut off before that variable goes out of
    // scope.
    dropping.disconnect();
}

TEST_F(AppStateTest, OnlyA401WithoutCodeEndsTheSession) {
    struct Case {
        const char* fault;
        int status;
        bool signsOut;
    };
    // The first and last cases are both a 401 and differ in the body: one with a code is a
    // question to the caller, one without means the session is over. The case that signs out
    // stands last, so the others run in one session.
    const Case cases[] = {
        {R"({"path": "/api/v1/overview", "status": 401, "times": 1,
             "body": "{\"detail\": {\"code\": \"mfa_required\", \"message\": \"Code needed\"}}",
             "content_type": "application/json"})",
         401, false},
        {R"({"path": "/api/v1/overview", "status": 403, "times": 1})", 403, false},
        {R"({"path": "/api/v1/overview", "status": 503, "times": 1})", 503, false},
        {R"({"path": "/api/v1/overview", "status": 401, "times": 1})", 401, true},
    };
    for (const Case& c : cases) {
        // Signs in for the first round only; later rounds reuse the session that the case before
        // must have left intact.
        if (!state().api) {
            ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
        }
        server().hook("POST", "/__test__/faults", c.fault);
        EXPECT_EQ(statusOf(callOverview()), c.status) << c.fault;
        EXPECT_EQ(!state().api, c.signsOut) << c.fault;
        EXPECT_EQ(state().reason.has_value(), c.signsOut) << c.fault;
    }
}

TEST_F(AppStateTest, CallWithoutSessionSendsNothing) {
    const auto result = callOverview();
    try {
        result.get();
        ADD_FAILURE() << "no error";
    } catch (const core::ApiException& failure) {
        EXPECT_EQ(failure.status(), 401);
        // This error is made by the state itself, without a request, yet it reaches the caller
        // through the same callback as a server error.
        EXPECT_EQ(failure.message(), "Not signed in.");
        EXPECT_EQ(failure.code(), std::nullopt);
    }
    EXPECT_EQ(countRequests("GET", "/api/v1/overview"), 0);
    // Although the status is 401, no session existed, so no "session expired" reason may appear.
    EXPECT_EQ(state().reason, std::nullopt);
}

// The operation's own arguments travel between the scope and the callback.
TEST_F(AppStateTest, CallHandsTheArgumentsToTheOperation) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    std::optional<core::Result<core::Json>> found;
    const std::string text = "Rechnung";
    state().call(scope, &core::TavloApi::search, text, 50LL,
                 [&](core::Result<core::Json> result) { found = std::move(result); });
    ASSERT_TRUE(runUntil([&] { return found.has_value(); }));
    EXPECT_TRUE(found->ok());
    const auto log = this->log();
    // The checks below read the newest entry, so the search has to be the last request logged;
    // back() also needs a log that is not empty.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["path"], "/api/v1/search");
    // The query is searched as text, which leaves open which parameter carries which value.
    EXPECT_NE(log.back()["query"].dump().find("Rechnung"), std::string::npos) << log.back();
    EXPECT_NE(log.back()["query"].dump().find("50"), std::string::npos) << log.back();
}

TEST_F(AppStateTest, UserSignOutSendsExactlyOneLogout) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    // Copied after signing in, so that the check below measures the emissions of signOut() alone.
    // It runs before the loop turns again, which proves that the state is cleared within the call.
    const int changesBefore = changes;
    state().signOut();
    // The sign-in screen can show at once; the logout follows.
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_FALSE(state().api);
    EXPECT_FALSE(state().session);
    EXPECT_FALSE(state().polling());
    EXPECT_EQ(state().reason, std::nullopt);
    state().signOut();  // already signed out: nothing more to tell the server

    ASSERT_TRUE(waitForRequests("POST", "/api/v1/auth/logout"));
    // Waiting on after the first logout gives a wrongly sent second one time to show up in the
    // log.
    idle(std::chrono::milliseconds(300));
    EXPECT_EQ(countRequests("POST", "/api/v1/auth/logout"), 1);
    // The logout carried the session's token, so the server ended that session.
    for (const auto& entry : log()) {
        if (entry.value("path", "") == "/api/v1/auth/logout") {
            // Calling rfind with position 0 tests whether the header starts with "Bearer "; a
            // missing header gives an empty string and fails.
            EXPECT_EQ(entry["headers"].value("authorization", "").rfind("Bearer ", 0), 0u);
        }
    }
}

TEST_F(AppStateTest, TenantsAndDestinationsFollowTheRoles) {
    struct Case {
        const char* user;
        const char* removedTenant;  // dropped on the server before signing in
        Strings readers, editors, owners;
        bool admin, stick, server;
    };
    // A higher role includes the lower ones: demo owns haus, so haus is in all three lists, firma
    // stops at editor and verein at reader. Without haus no owned tenant is left, and both the
    // Stick and Server pages disappear. The admin has no tenants and still gets Server, but not
    // Stick. The full demo case comes first because the second deletes haus on the server.
    const Case cases[] = {
        {"demo",
         nullptr,
         {"firma", "haus", "verein"},
         {"firma", "haus"},
         {"haus"},
         false,
         true,
         true},
        {"demo", "haus", {"firma", "verein"}, {"firma"}, {}, false, false, false},
        {"admin", nullptr, {}, {}, {}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.removedTenant ? " without a tenant" : ""));
        if (c.removedTenant)
            server().hook("DELETE", std::string("/__test__/tenants/") + c.removedTenant);
        // Both test users have their own name as password.
        ASSERT_EQ(signIn(c.user, c.user), std::nullopt);
        EXPECT_EQ(state().tenants("reader"), c.readers);
        EXPECT_EQ(state().tenants("editor"), c.editors);
        EXPECT_EQ(state().tenants("owner"), c.owners);
        EXPECT_EQ(state().tenants("nobody"), c.readers) << "an unknown role counts as reader";
        EXPECT_EQ(state().admin, c.admin);
        EXPECT_EQ(state().mayShow(logic::PageKind::Stick), c.stick);
        EXPECT_EQ(state().mayShow(logic::PageKind::Server), c.server);
        state().signOut();
        // With the session gone no tenants and no Server page may remain, and the next case starts
        // signed out.
        EXPECT_TRUE(state().tenants("reader").empty());
        EXPECT_FALSE(state().mayShow(logic::PageKind::Server));
    }
}

TEST_F(AppStateTest, ARoleOutsideTheRanksSatisfiesNothing) {
    // The session is filled in by hand, without a server, to get a role that has no rank. The
    // tenants go in as b, z, a, c and come back sorted.
    core::LoginResult result;
    result.tenants = {{"b", "owner"}, {"z", "guest"}, {"a", "editor"}, {"c", "reader"}};
    state().session = result;
    EXPECT_EQ(state().tenants("reader"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(state().tenants("editor"), (Strings{"a", "b"}));
    // Asking for "guest" falls back to reader, which a, b and c satisfy. Tenant z stays out even
    // though its role has the very same name, because a role without a rank fulfils no request.
    EXPECT_EQ(state().tenants("guest"), (Strings{"a", "b", "c"}));
}

TEST_F(AppStateTest, BrowserSignInSignsInOnceApproved) {
    std::optional<core::Result<core::AppLoginStart>> start;
    state().startBrowserSignIn(scope, server().url(),
                               [&](core::Result<core::AppLoginStart> r) { start = r; });
    ASSERT_TRUE(runUntil([&] { return start.has_value(); }));
    const core::AppLoginStart begun = start->get();

    // Asks once whether the sign-in has been approved. False is a normal answer meaning "not
    // signed in", while an error would be thrown by get(); a timeout also gives false, after the
    // failed expectation.
    auto pollOnce = [&] {
        std::optional<core::Result<bool>> outcome;
        state().pollBrowserSignIn(scope, begun.poll_token,
                                  [&](core::Result<bool> r) { outcome = r; });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        return outcome && outcome->get();
    };
    EXPECT_FALSE(pollOnce());
    EXPECT_FALSE(state().api);

    // Stands in for the user approving in the browser. The approval goes by the user code, whereas
    // the app polls with its own token.
    server().hook("POST", "/__test__/app-login/approve",
                  nlohmann::json{{"user_code", begun.user_code}, {"username", "demo"}}.dump());
    const int changesBefore = changes;
    EXPECT_TRUE(pollOnce());
    ASSERT_TRUE(state().session);
    EXPECT_EQ(state().session->user, "demo");
    EXPECT_GT(changes, changesBefore);
    EXPECT_EQ(configFile().value("username", ""), "demo");
    // The pending sign-in is used up.
    EXPECT_FALSE(pollOnce());

    bool named = false;
    for (const auto& entry : log()) {
        if (entry.value("path", "") == "/api/v1/auth/app-login")
            named = nlohmann::json::parse(entry.value("body", "{}")).value("device", "") ==
                    "Tavlo Companion (testhost)";
    }
    EXPECT_TRUE(named);
}

TEST_F(AppStateTest, CancelledBrowserSignInNeverSignsIn) {
    std::optional<core::Result<core::AppLoginStart>> start;
    state().startBrowserSignIn(scope, server().url(),
                               [&](core::Result<core::AppLoginStart> r) { start = r; });
    ASSERT_TRUE(runUntil([&] { return start.has_value(); }));
    const auto begun = start->get();
    // Approving before cancelling matters: without the cancel the next poll would sign in, so a
    // false answer can only come from the cancel.
    server().hook("POST", "/__test__/app-login/approve",
                  nlohmann::json{{"user_code", begun.user_code}, {"username", "demo"}}.dump());
    state().cancelBrowserSignIn();

    std::optional<core::Result<bool>> outcome;
    state().pollBrowserSignIn(scope, begun.poll_token, [&](core::Result<bool> r) { outcome = r; });
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->get());
    EXPECT_FALSE(state().api);
}

TEST_F(AppStateTest, OpenWebUsesTheSessionsServerOrTheSavedOne) {
    state().openWeb("/konto");
    EXPECT_TRUE(platform().urlLauncher->opened.empty()) << "no address known yet";

    // Set in memory only; openWeb must use this address as long as there is no session.
    state().config.server = "https://archive.example";
    state().openWeb("/konto");
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    state().openWeb("/dokumente/7");
    state().openUrl("https://example.org/x");
    // openWeb puts the server in front of the path, first the saved one and after signing in the
    // session's, while openUrl passes its address on unchanged. The call made before an address
    // was known adds no entry.
    EXPECT_EQ(platform().urlLauncher->opened,
              (Strings{"https://archive.example/konto", server().url() + "/dokumente/7",
                       "https://example.org/x"}));
}

TEST_F(AppStateTest, SettersSaveAtOnceAndNotify) {
    state().setLanguage("de");
    EXPECT_EQ(state().locale(), "de");
    // The texts must switch together with the locale, so a translated string is checked as well.
    EXPECT_EQ(core::t("common.close"), "Schließen");
    state().setDark(true);
    state().setNotifications(false);
    // Three setters, one emission each.
    EXPECT_EQ(changes, 3);
    auto file = configFile();
    EXPECT_EQ(file["language"], "de");
    EXPECT_EQ(file["dark"], true);
    EXPECT_EQ(file["notifications"], false);

    // Absent values leave the file; the language follows the desktop again.
    platform().environment->variables["LANG"] = "de_AT.UTF-8";
    // Without a chosen language the locale comes from LANG: "de_AT.UTF-8" gives "de". The setter
    // is called again after LANG changes below, and French, which gives no match, ends at "en".
    state().setLanguage(std::nullopt);
    EXPECT_EQ(state().locale(), "de");
    platform().environment->variables["LANG"] = "fr_FR.UTF-8";
    state().setLanguage(std::nullopt);
    EXPECT_EQ(state().locale(), "en");
    state().setDark(std::nullopt);
    // The file is read anew, since the earlier copy still holds the old values.
    file = configFile();
    EXPECT_FALSE(file.contains("language"));
    EXPECT_FALSE(file.contains("dark"));
}

TEST_F(AppStateTest, AFailedSaveIsReportedAndTheChangeStays) {
    // The settings folder cannot be made: a plain file stands in its way.
    const std::string blocker = configFolder() + "/blocker";
    std::ofstream(blocker) << "x";
    // The variable is set in the fake environment, so the state looks for its settings folder
    // beneath a plain file and the save fails.
    platform().environment->variables["XDG_CONFIG_HOME"] = blocker;
    std::vector<std::string> errors;
    state().error.connect([&](const std::string& message) { errors.push_back(message); });

    state().setNotifications(false);
    EXPECT_FALSE(state().config.notifications);
    // A failed save does not suppress changed: the new value applies in memory, and the failure is
    // reported once through the error signal.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
}

TEST_F(AppStateTest, DroppedFilesOpenTheUploadPage) {
    state().dropFiles({"/tmp/a.pdf", "/tmp/b.png"});
    EXPECT_EQ(state().page, 3);
    EXPECT_EQ(state().dropped, (Strings{"/tmp/a.pdf", "/tmp/b.png"}));
    // The page and the file list are set under a single emission, so a listener sees both at once.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tavlo::ui
