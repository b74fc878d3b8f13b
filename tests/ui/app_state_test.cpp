#include "ui/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/i18n.h"
#include "state_support.h"

namespace tavlo::ui {
namespace {

using core::fakes::FakeNotifier;
using core::fakes::runUntil;
using testing::StateEnvironment;

using Strings = std::vector<std::string>;

class AppStateTest : public ::testing::Test {
  protected:
    // Runs a request through call() and waits for its outcome.
    core::Result<core::Json> callOverview() {
        std::optional<core::Result<core::Json>> outcome;
        env.state->call(env.scope, &core::TavloApi::overview,
                        [&](core::Result<core::Json> result) { outcome = std::move(result); });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        return outcome ? *outcome : core::Result<core::Json>(std::exception_ptr());
    }

    int changes = 0;
    StateEnvironment env;
    sigc::connection counting = env.state->changed.connect([this] { ++changes; });
};

int statusOf(const core::Result<core::Json>& result) {
    try {
        result.get();
    } catch (const core::ApiException& failure) {
        return failure.status();
    }
    return 200;
}

TEST_F(AppStateTest, SignInSavesTheSessionAndResetsThePage) {
    env.state->goTo(2);
    env.state->reason = "left over";
    ASSERT_EQ(env.signIn("demo", "demo", true), std::nullopt);

    AppState& state = *env.state;
    ASSERT_TRUE(state.api);
    ASSERT_TRUE(state.session);
    EXPECT_EQ(state.session->user, "demo");
    EXPECT_FALSE(state.admin);
    EXPECT_EQ(state.reason, std::nullopt);
    EXPECT_EQ(state.page, 0);
    EXPECT_TRUE(state.polling());
    EXPECT_GT(state.reviewCount, 0) << "the first poll counts the demo's waiting documents";
    // The remembered device's token is kept, with server and user name.
    const auto file = env.configFile();
    EXPECT_EQ(file.value("server", ""), env.server.url());
    EXPECT_EQ(file.value("username", ""), "demo");
    ASSERT_TRUE(state.config.device_token);
    EXPECT_EQ(file.value("device_token", ""), *state.config.device_token);

    // The device is named after this computer.
    bool named = false;
    for (const auto& entry : env.log()) {
        if (entry.value("path", "") == "/api/v1/auth/login") {
            const auto body = nlohmann::json::parse(entry.value("body", "{}"));
            named = body.value("remember_device", "") == "Tavlo Desktop (testhost)";
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(env.countRequests("GET", "/api/v1/server/status"), 1);
}

TEST_F(AppStateTest, FailedSignInStaysSignedOutAndSavesNothing) {
    const struct {
        std::string server;
        std::string password;
    } cases[] = {{env.server.url(), "wrong"}, {"", "demo"}, {"ftp://example.org", "demo"}};
    for (const auto& c : cases) {
        bool finished = false;
        std::string message;
        env.state->signIn(env.scope, c.server, "demo", c.password, std::nullopt, false,
                          std::nullopt, [&](core::Result<void> result) {
                              finished = true;
                              message = result.ok() ? "" : core::errorText(result.error());
                          });
        ASSERT_TRUE(runUntil([&] { return finished; })) << c.server;
        EXPECT_FALSE(message.empty()) << c.server;
        EXPECT_FALSE(env.state->api);
        EXPECT_FALSE(env.state->session);
        EXPECT_FALSE(env.state->polling());
    }
    EXPECT_TRUE(env.configFile().is_null());
    EXPECT_EQ(changes, 0);
}

TEST_F(AppStateTest, FirstPollNeverNotifiesALaterIncreaseNotifiesOnce) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    const int before = env.state->reviewCount;
    ASSERT_GT(before, 0);
    EXPECT_TRUE(env.platform.notifier->shown.empty());

    env.server.hook("POST", "/__test__/review/add", R"({"tenant": "haus", "count": 2})");
    env.pollAndWait();
    EXPECT_EQ(env.state->reviewCount, before + 2);
    const auto total = std::to_string(before + 2);
    EXPECT_EQ(env.platform.notifier->shown,
              (std::vector<FakeNotifier::Shown>{
                  {"Tavlo – Review", "2 new document(s) – " + total + " waiting."}}));

    // Nothing new: no second notification.
    env.pollAndWait();
    EXPECT_EQ(env.platform.notifier->shown.size(), 1u);

    env.server.hook("POST", "/__test__/invoices/add-overdue", R"({"tenant": "firma", "count": 1})");
    env.pollAndWait();
    ASSERT_EQ(env.platform.notifier->shown.size(), 2u);
    EXPECT_EQ(env.platform.notifier->shown[1].title, "Tavlo – Overdue");
    EXPECT_NE(env.platform.notifier->shown[1].text.find("invoice(s) overdue."), std::string::npos);
}

TEST_F(AppStateTest, NotificationsOffStillCountButShowNothing) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    env.state->setNotifications(false);
    const int before = env.state->reviewCount;
    const int changesBefore = changes;

    env.server.hook("POST", "/__test__/review/add", R"({"tenant": "firma", "count": 3})");
    env.pollAndWait();
    EXPECT_EQ(env.state->reviewCount, before + 3);
    EXPECT_GT(changes, changesBefore) << "the badge must learn of the new count";
    EXPECT_TRUE(env.platform.notifier->shown.empty());

    env.state->notify("Backup stick", "You can remove it.");
    EXPECT_TRUE(env.platform.notifier->shown.empty());
    env.state->notify("Backup stick", "You can remove it.", true);
    EXPECT_EQ(env.platform.notifier->shown,
              (std::vector<FakeNotifier::Shown>{{"Tavlo – Backup stick", "You can remove it."}}));
}

TEST_F(AppStateTest, ExpiredSessionSignsOutWithTheReasonAndSendsNoLogout) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    env.server.hook("DELETE", "/__test__/log");
    env.server.hook("POST", "/__test__/expire-sessions");

    const auto result = callOverview();
    EXPECT_EQ(statusOf(result), 401) << "the caller gets the same error";
    EXPECT_FALSE(env.state->api);
    EXPECT_FALSE(env.state->session);
    EXPECT_FALSE(env.state->polling());
    EXPECT_EQ(env.state->reason, "Session expired – please sign in again.");

    // Let any logout that was wrongly sent arrive; then the log shows none.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(env.countRequests("GET", "/api/v1/overview"), 1);
    EXPECT_EQ(env.countRequests("POST", "/api/v1/auth/logout"), 0);
}

TEST_F(AppStateTest, ACallerClosedBySignOutGetsNoAnswer) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    env.server.hook("POST", "/__test__/expire-sessions");
    // A view that the root view drops when the session ends.
    auto view = std::make_unique<core::Scope>();
    sigc::connection dropping = env.state->changed.connect([&] { view.reset(); });
    bool answered = false;
    env.state->call(*view, &core::TavloApi::overview,
                    [&](core::Result<core::Json>) { answered = true; });
    ASSERT_TRUE(runUntil([&] { return !env.state->api; }));
    EXPECT_FALSE(view);
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(answered);
    dropping.disconnect();
}

TEST_F(AppStateTest, OnlyA401WithoutCodeEndsTheSession) {
    struct Case {
        const char* fault;
        int status;
        bool signsOut;
    };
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
        if (!env.state->api) {
            ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
        }
        env.server.hook("POST", "/__test__/faults", c.fault);
        EXPECT_EQ(statusOf(callOverview()), c.status) << c.fault;
        EXPECT_EQ(!env.state->api, c.signsOut) << c.fault;
        EXPECT_EQ(env.state->reason.has_value(), c.signsOut) << c.fault;
    }
}

TEST_F(AppStateTest, CallWithoutSessionSendsNothing) {
    const auto result = callOverview();
    try {
        result.get();
        ADD_FAILURE() << "no error";
    } catch (const core::ApiException& failure) {
        EXPECT_EQ(failure.status(), 401);
        EXPECT_EQ(failure.message(), "Not signed in.");
        EXPECT_EQ(failure.code(), std::nullopt);
    }
    EXPECT_EQ(env.countRequests("GET", "/api/v1/overview"), 0);
    EXPECT_EQ(env.state->reason, std::nullopt);
}

// The operation's own arguments travel between the scope and the callback.
TEST_F(AppStateTest, CallHandsTheArgumentsToTheOperation) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    std::optional<core::Result<core::Json>> found;
    const std::string text = "Rechnung";
    env.state->call(env.scope, &core::TavloApi::search, text, 50LL,
                    [&](core::Result<core::Json> result) { found = std::move(result); });
    ASSERT_TRUE(runUntil([&] { return found.has_value(); }));
    EXPECT_TRUE(found->ok());
    const auto log = env.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["path"], "/api/v1/search");
    EXPECT_NE(log.back()["query"].dump().find("Rechnung"), std::string::npos) << log.back();
    EXPECT_NE(log.back()["query"].dump().find("50"), std::string::npos) << log.back();
}

TEST_F(AppStateTest, UserSignOutSendsExactlyOneLogout) {
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    const int changesBefore = changes;
    env.state->signOut();
    // The sign-in screen can show at once; the logout follows.
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_FALSE(env.state->api);
    EXPECT_FALSE(env.state->session);
    EXPECT_FALSE(env.state->polling());
    EXPECT_EQ(env.state->reason, std::nullopt);
    env.state->signOut();  // already signed out: nothing more to tell the server

    ASSERT_TRUE(env.waitForRequests("POST", "/api/v1/auth/logout"));
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(env.countRequests("POST", "/api/v1/auth/logout"), 1);
    // The logout carried the session's token, so the server ended that session.
    for (const auto& entry : env.log()) {
        if (entry.value("path", "") == "/api/v1/auth/logout") {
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
            env.server.hook("DELETE", std::string("/__test__/tenants/") + c.removedTenant);
        ASSERT_EQ(env.signIn(c.user, c.user), std::nullopt);
        EXPECT_EQ(env.state->tenants("reader"), c.readers);
        EXPECT_EQ(env.state->tenants("editor"), c.editors);
        EXPECT_EQ(env.state->tenants("owner"), c.owners);
        EXPECT_EQ(env.state->tenants("nobody"), c.readers) << "an unknown role counts as reader";
        EXPECT_EQ(env.state->admin, c.admin);
        EXPECT_EQ(env.state->showStick(), c.stick);
        EXPECT_EQ(env.state->showServer(), c.server);
        env.state->signOut();
        EXPECT_TRUE(env.state->tenants("reader").empty());
        EXPECT_FALSE(env.state->showServer());
    }
}

TEST_F(AppStateTest, ARoleOutsideTheRanksSatisfiesNothing) {
    core::LoginResult result;
    result.tenants = {{"b", "owner"}, {"z", "guest"}, {"a", "editor"}, {"c", "reader"}};
    env.state->session = result;
    EXPECT_EQ(env.state->tenants("reader"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(env.state->tenants("editor"), (Strings{"a", "b"}));
    EXPECT_EQ(env.state->tenants("guest"), (Strings{"a", "b", "c"}));
}

TEST_F(AppStateTest, BrowserSignInSignsInOnceApproved) {
    std::optional<core::Result<core::AppLoginStart>> start;
    env.state->startBrowserSignIn(env.scope, env.server.url(),
                                  [&](core::Result<core::AppLoginStart> r) { start = r; });
    ASSERT_TRUE(runUntil([&] { return start.has_value(); }));
    const core::AppLoginStart begun = start->get();

    auto pollOnce = [&] {
        std::optional<core::Result<bool>> outcome;
        env.state->pollBrowserSignIn(env.scope, begun.poll_token,
                                     [&](core::Result<bool> r) { outcome = r; });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        return outcome && outcome->get();
    };
    EXPECT_FALSE(pollOnce());
    EXPECT_FALSE(env.state->api);

    env.server.hook("POST", "/__test__/app-login/approve",
                    nlohmann::json{{"user_code", begun.user_code}, {"username", "demo"}}.dump());
    const int changesBefore = changes;
    EXPECT_TRUE(pollOnce());
    ASSERT_TRUE(env.state->session);
    EXPECT_EQ(env.state->session->user, "demo");
    EXPECT_GT(changes, changesBefore);
    EXPECT_EQ(env.configFile().value("username", ""), "demo");
    // The pending sign-in is used up.
    EXPECT_FALSE(pollOnce());

    bool named = false;
    for (const auto& entry : env.log()) {
        if (entry.value("path", "") == "/api/v1/auth/app-login")
            named = nlohmann::json::parse(entry.value("body", "{}")).value("device", "") ==
                    "Tavlo Companion (testhost)";
    }
    EXPECT_TRUE(named);
}

TEST_F(AppStateTest, CancelledBrowserSignInNeverSignsIn) {
    std::optional<core::Result<core::AppLoginStart>> start;
    env.state->startBrowserSignIn(env.scope, env.server.url(),
                                  [&](core::Result<core::AppLoginStart> r) { start = r; });
    ASSERT_TRUE(runUntil([&] { return start.has_value(); }));
    const auto begun = start->get();
    env.server.hook("POST", "/__test__/app-login/approve",
                    nlohmann::json{{"user_code", begun.user_code}, {"username", "demo"}}.dump());
    env.state->cancelBrowserSignIn();

    std::optional<core::Result<bool>> outcome;
    env.state->pollBrowserSignIn(env.scope, begun.poll_token,
                                 [&](core::Result<bool> r) { outcome = r; });
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->get());
    EXPECT_FALSE(env.state->api);
}

TEST_F(AppStateTest, OpenWebUsesTheSessionsServerOrTheSavedOne) {
    env.state->openWeb("/konto");
    EXPECT_TRUE(env.platform.urlLauncher->opened.empty()) << "no address known yet";

    env.state->config.server = "https://archive.example";
    env.state->openWeb("/konto");
    ASSERT_EQ(env.signIn("demo", "demo"), std::nullopt);
    env.state->openWeb("/dokumente/7");
    env.state->openUrl("https://example.org/x");
    EXPECT_EQ(env.platform.urlLauncher->opened,
              (Strings{"https://archive.example/konto", env.server.url() + "/dokumente/7",
                       "https://example.org/x"}));
}

TEST_F(AppStateTest, SettersSaveAtOnceAndNotify) {
    env.state->setLanguage("de");
    EXPECT_EQ(env.state->locale(), "de");
    EXPECT_EQ(core::t("common.close"), "Schließen");
    env.state->setDark(true);
    env.state->setNotifications(false);
    EXPECT_EQ(changes, 3);
    auto file = env.configFile();
    EXPECT_EQ(file["language"], "de");
    EXPECT_EQ(file["dark"], true);
    EXPECT_EQ(file["notifications"], false);

    // Absent values leave the file; the language follows the desktop again.
    env.platform.environment->variables["LANG"] = "de_AT.UTF-8";
    env.state->setLanguage(std::nullopt);
    EXPECT_EQ(env.state->locale(), "de");
    env.platform.environment->variables["LANG"] = "fr_FR.UTF-8";
    env.state->setLanguage(std::nullopt);
    EXPECT_EQ(env.state->locale(), "en");
    env.state->setDark(std::nullopt);
    file = env.configFile();
    EXPECT_FALSE(file.contains("language"));
    EXPECT_FALSE(file.contains("dark"));
}

TEST_F(AppStateTest, AFailedSaveIsReportedAndTheChangeStays) {
    // The settings folder cannot be made: a plain file stands in its way.
    const std::string blocker = env.configFolder + "/blocker";
    std::ofstream(blocker) << "x";
    env.platform.environment->variables["XDG_CONFIG_HOME"] = blocker;
    std::vector<std::string> errors;
    env.state->error.connect([&](const std::string& message) { errors.push_back(message); });

    env.state->setNotifications(false);
    EXPECT_FALSE(env.state->config.notifications);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
}

TEST_F(AppStateTest, DroppedFilesOpenTheUploadPage) {
    env.state->dropFiles({"/tmp/a.pdf", "/tmp/b.png"});
    EXPECT_EQ(env.state->page, 3);
    EXPECT_EQ(env.state->dropped, (Strings{"/tmp/a.pdf", "/tmp/b.png"}));
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tavlo::ui
