/*
 * Drives the sign-in screen in a real GTK window against a local test server and checks what the
 * user sees, what the server receives and what ends up in the application state. The fixture owns
 * one screen at a time. Tests fill its entries, click or press Enter, then run the main loop until
 * the form is idle or the state changes, because answers arrive asynchronously. The server's test
 * hooks delay answers, read the request log, hand out current codes and approve browser sign-ins.
 * Config values must be set before the screen is opened, since it fills its fields from them. A
 * non-null api in the state is the sign that somebody is signed in.
 */
#include "ui/signin/login.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_exception.h"
#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {
namespace {

using core::fakes::runUntil;
using namespace std::chrono_literals;
using nlohmann::json;

// --- the screen under the display, against the stand-in server ---

class LoginScreenTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the server is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        state().config.server = server().url();
        // The default account has a second factor; tests that need a plain password sign-in switch
        // to "demo".
        state().config.username = "mfa";
    }

    void TearDown() override {
        // The window shows the screen without owning it, so it has to close before the screen is
        // destroyed. GoogleTest calls TearDown after a failed or skipped SetUp too, when screen_
        // is still null and the reset does nothing.
        closeWindow();
        screen_.reset();
        ScreenTest::TearDown();
    }

    // Replaces any earlier screen, so references from a previous call are dead after this one. The
    // old window goes first because assigning to screen_ destroys the screen it was showing.
    LoginScreen& open(int width = 900, int height = 760) {
        closeWindow();
        screen_ = std::make_unique<LoginScreen>(state());
        showAlone(*screen_, width, height);
        return *screen_;
    }

    // The screen for the demo account, its next sign-in answered late.
    LoginScreen& openWithSlowSignIn(int delayMs, const std::string& password) {
        // The delay is set before anything is sent and holds for one sign-in only; later ones are
        // answered at normal speed.
        server().hook(
            "POST", "/__test__/faults",
            json{{"path", "/api/v1/auth/login"}, {"delay_ms", delayMs}, {"times", 1}}.dump());
        // Has to precede open(), which builds the screen from the config.
        state().config.username = "demo";
        LoginScreen& screen = open();
        type(screen.passwordEntry(), password);
        return screen;
    }

    // Replaces the whole text instead of adding to it, so a second call on the same entry needs no
    // clearing.
    void type(Gtk::Entry& entry, const std::string& text) { entry.set_text(text); }

    // True at once when no attempt is running. It therefore relies on a click or Enter setting
    // busy before it returns; otherwise a test would go on before its request was even sent.
    bool settled() {
        return runUntil([&] { return !screen_->form().busy; }, 40s);
    }

    // The requests of one path the server received.
    std::vector<json> requests(const std::string& path) {
        // Matches the path alone, not the method, and keeps the order of the log. The log grows
        // until a test deletes it, so front() is the oldest request since then.
        std::vector<json> found;
        for (const json& entry : json::parse(server().hook("GET", "/__test__/log"))) {
            if (entry["path"] == path)
                found.push_back(entry);
        }
        return found;
    }

    // What the server answers a sign-in with a wrong code, as it says it.
    std::string wrongCodeMessage(const std::string& field) {
        // Goes straight to the server, past the screen, so a test can compare the label with the
        // server's own words. The trailing x keeps the code from ever equalling one made of
        // digits. This request is a sign-in as well and may show up in the log next to those of
        // the screen.
        const auto answer = server().request(
            "POST", "/api/v1/auth/login",
            json{{"username", "mfa"}, {"password", "mfa"}, {field, "999999x"}}.dump(),
            {"Content-Type: application/json"});
        return json::parse(answer.body)["detail"]["message"].get<std::string>();
    }

    // The code changes with time, so fetch it right before use rather than keeping it.
    std::string currentTotp() {
        return json::parse(server().hook("GET", "/__test__/totp?user=mfa"))["code"];
    }

    // Sends name and password without a code, which brings the screen to the state where it asks
    // for one. Returns void because GoogleTest's ASSERT macros need that.
    void passSecondFactorPrompt(LoginScreen& screen) {
        type(screen.passwordEntry(), "mfa");
        screen.submitButton().clicked();
        ASSERT_TRUE(settled());
        ASSERT_TRUE(screen.form().needCode);
    }

    // The dialog appears only after the server has answered the start request, hence the wait. The
    // pointer is not owned and is null if no dialog was made in time, so callers assert on it
    // first.
    BrowserSignInDialog* waitForDialog(LoginScreen& screen) {
        runUntil([&] {
            auto* dialog = screen.browserDialog();
            return dialog && dialog->get_visible();
        });
        return screen.browserDialog();
    }

    // Declared in the fixture so that it outlives the test body and TearDown can take it apart in
    // the right order.
    std::unique_ptr<LoginScreen> screen_;
};

// The name assistive technology announces for the widget, which can differ from the text drawn on
// it.
std::string accessibleName(Gtk::Widget& widget) {
    return widget.get_accessible()->get_name();
}

TEST_F(LoginScreenTest, SecondFactorAskedWithoutErrorThenServerMessageThenSignedIn) {
    LoginScreen& screen = open();
    EXPECT_EQ(screen.serverEntry().get_text(), server().url());
    EXPECT_EQ(screen.userEntry().get_text(), "mfa");
    EXPECT_FALSE(screen.codeSection().get_visible());

    // The spaces must not reach the server: the first logged body is compared with a plain "mfa"
    // further down.
    type(screen.userEntry(), " mfa ");
    type(screen.passwordEntry(), "mfa");
    screen.submitButton().clicked();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(screen.form().needCode);
    EXPECT_TRUE(screen.codeSection().get_visible());
    // A missing code is a question to the user, not a failure, so the section opens with no error
    // beside it.
    EXPECT_FALSE(screen.errorLabel().get_visible());
    EXPECT_TRUE(screen.codeEntry().is_focus());
    EXPECT_EQ(screen.codeLabel().get_text(), "Code from the 2FA app");
    EXPECT_EQ(screen.codeEntry().get_input_purpose(), Gtk::INPUT_PURPOSE_DIGITS);
    // The password was right, yet nobody counts as signed in until the code is accepted.
    EXPECT_FALSE(state().api);

    const std::string totp = currentTotp();
    std::string wrong = totp;
    // Changes the first digit so the code is surely different but keeps its length and form:
    // "012345" becomes "112345", and "512345" becomes "012345".
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    type(screen.codeEntry(), wrong);
    screen.codeEntry().activate();  // Enter in the code input signs in
    ASSERT_TRUE(settled());
    EXPECT_TRUE(screen.errorLabel().get_visible());
    EXPECT_EQ(screen.errorLabel().get_text(), wrongCodeMessage("totp"));
    EXPECT_TRUE(screen.errorLabel().get_style_context()->has_class("error-text"));
    EXPECT_TRUE(screen.codeSection().get_visible());
    // The rejected code stays in the input, so a typing mistake can be corrected in place.
    EXPECT_EQ(screen.codeEntry().get_text(), wrong);
    EXPECT_FALSE(state().api);

    // Asks for the code anew, as the one read above may have run out. The spaces around it must
    // not spoil the sign-in.
    type(screen.codeEntry(), " " + currentTotp() + " ");
    screen.submitButton().clicked();
    ASSERT_TRUE(runUntil([&] { return state().api != nullptr; }, 40s));
    ASSERT_TRUE(state().session);
    EXPECT_EQ(state().session->user, "mfa");
    const auto logins = requests("/api/v1/auth/login");
    // The screen sent three: without a code, with the wrong one, with the right one. The bound is
    // a minimum because wrongCodeMessage posted a sign-in of its own.
    ASSERT_GE(logins.size(), 3u);
    // Comparing the whole object also proves that the first attempt carried no empty code field.
    EXPECT_EQ(json::parse(logins.front()["body"].get<std::string>()),
              (json{{"username", "mfa"}, {"password", "mfa"}}));
    EXPECT_TRUE(json::parse(logins.back()["body"].get<std::string>()).contains("totp"));
}

TEST_F(LoginScreenTest, RecoveryToggleChangesLabelAndKeyboardAndSendsRecoveryCode) {
    LoginScreen& screen = open();
    passSecondFactorPrompt(screen);
    // Typed before the toggle to show that switching the kind of code keeps what was entered.
    type(screen.codeEntry(), "abcd-efgh");
    EXPECT_EQ(screen.toggleButton().get_label(), "Use a recovery code");

    screen.toggleButton().clicked();
    EXPECT_EQ(screen.codeLabel().get_text(), "Recovery code");
    EXPECT_EQ(accessibleName(screen.codeEntry()), "Recovery code");
    EXPECT_EQ(screen.codeEntry().get_input_purpose(), Gtk::INPUT_PURPOSE_FREE_FORM);
    EXPECT_EQ(screen.toggleButton().get_label(), "Use the code from the 2FA app after all");
    EXPECT_EQ(accessibleName(screen.toggleButton()), "Use the code from the 2FA app after all");
    EXPECT_EQ(screen.codeEntry().get_text(), "abcd-efgh");

    screen.rememberCheck().set_active(true);
    // Empties the log so that the first entry found below is the attempt made with the recovery
    // code, not the one that led to the prompt.
    server().hook("DELETE", "/__test__/log");
    screen.passwordEntry().activate();  // Enter in the password input signs in
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen.errorLabel().get_text(), wrongCodeMessage("recovery_code"));
    const auto logins = requests("/api/v1/auth/login");
    ASSERT_GE(logins.size(), 1u);
    // Index 0 is the screen's own request; the one from wrongCodeMessage came after it.
    const json body = json::parse(logins[0]["body"].get<std::string>());
    EXPECT_EQ(body["recovery_code"], "abcd-efgh");
    // The toggle decides the field name, and just one of the two goes out even though both use the
    // same input.
    EXPECT_FALSE(body.contains("totp"));
    // Ticking the box sends a readable device name instead of a plain true.
    EXPECT_EQ(body["remember_device"], "Tavlo Desktop (testhost)");

    screen.toggleButton().clicked();
    EXPECT_EQ(screen.codeLabel().get_text(), "Code from the 2FA app");
    EXPECT_EQ(screen.codeEntry().get_input_purpose(), Gtk::INPUT_PURPOSE_DIGITS);
}

TEST_F(LoginScreenTest, EmptyServerShowsTheMissingAddressText) {
    for (const char* language : {"en", "de"}) {
        // Set before open(), so the screen is built in that language; switching under an open
        // screen is covered by the accessible names test.
        core::setLanguage(language);
        LoginScreen& screen = open();
        // Blanks alone count as no address.
        type(screen.serverEntry(), "  ");
        type(screen.passwordEntry(), "x");
        screen.submitButton().clicked();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(screen.errorLabel().get_visible());
        EXPECT_EQ(screen.errorLabel().get_text(), core::t("api.server_missing"));
        EXPECT_TRUE(screen.submitButton().get_sensitive());
        EXPECT_TRUE(screen.browserButton().get_sensitive());
        closeWindow();
    }
    // Back to English before the literal below is compared.
    core::setLanguage("en");
    EXPECT_EQ(core::t("api.server_missing"), "Please enter the address of the server.");
    // Neither round reached the server: the address is checked before a request is made.
    EXPECT_TRUE(requests("/api/v1/auth/login").empty());
}

TEST_F(LoginScreenTest, WhileBusyButtonsAreOffFieldsStayEditableAndEnterWaits) {
    LoginScreen& screen = openWithSlowSignIn(1500, "wrong");
    screen.passwordEntry().activate();
    // No main loop turn lies between Enter and these checks, so busy and the disabled buttons must
    // be set within the signal handler itself.
    EXPECT_TRUE(screen.form().busy);
    EXPECT_FALSE(screen.submitButton().get_sensitive());
    EXPECT_FALSE(screen.browserButton().get_sensitive());
    EXPECT_TRUE(screen.serverEntry().get_sensitive());
    EXPECT_TRUE(screen.userEntry().get_sensitive());
    EXPECT_TRUE(screen.passwordEntry().get_sensitive());
    EXPECT_TRUE(screen.passwordEntry().get_editable());
    // The spinner replaces the visible caption, but a screen reader still needs to hear what the
    // button does.
    EXPECT_EQ(accessibleName(screen.submitButton()), "Sign in");
    // The button's child is a stack with a spinner page and a label page; the same pointer is used
    // again after the answer to see that it switched back.
    auto* face = dynamic_cast<Gtk::Stack*>(screen.submitButton().get_child());
    ASSERT_NE(face, nullptr);
    EXPECT_NE(dynamic_cast<Gtk::Spinner*>(face->get_visible_child()), nullptr);
    screen.passwordEntry().activate();  // ignored: one attempt at a time
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen.errorLabel().get_text(), "Incorrect username or password.");
    EXPECT_TRUE(screen.submitButton().get_sensitive());
    EXPECT_NE(dynamic_cast<Gtk::Label*>(face->get_visible_child()), nullptr);
    // Two presses of Enter, one request: the second was dropped, not queued until the first had
    // finished.
    EXPECT_EQ(requests("/api/v1/auth/login").size(), 1u);
}

TEST_F(LoginScreenTest, ShowsWhyTheLastSessionEnded) {
    // Set before open(), as the screen has to show a reason that was already there when it was
    // built.
    state().reason = core::t("app.session_expired");
    LoginScreen& screen = open();
    EXPECT_TRUE(screen.reasonLabel().get_visible());
    EXPECT_EQ(screen.reasonLabel().get_text(), "Session expired – please sign in again.");
    EXPECT_TRUE(screen.reasonLabel().get_style_context()->has_class("tertiary-text"));

    state().reason.reset();
    // Clearing the reason alone tells nobody; the signal is what makes the open screen read the
    // state again.
    state().changed.emit();
    EXPECT_FALSE(screen.reasonLabel().get_visible());
}

TEST_F(LoginScreenTest, LabelsAreAccessibleNamesInEitherLanguage) {
    LoginScreen& screen = open();
    // Brings up the code section first, so its labels are part of the language switch as well.
    passSecondFactorPrompt(screen);
    for (const char* language : {"en", "de"}) {
        // The same screen stays open through both rounds, which proves that its texts are renewed
        // in place and not only when it is built.
        state().setLanguage(std::string(language));
        ASSERT_EQ(core::currentLanguage(), language);
        const std::vector<std::pair<Gtk::Widget*, std::string>> named = {
            {&screen.serverEntry(), core::t("login.server")},
            {&screen.userEntry(), core::t("login.username")},
            {&screen.passwordEntry(), core::t("login.password")},
            {&screen.codeEntry(), core::t("login.totp")},
            {&screen.toggleButton(), core::t("login.use_recovery")},
            {&screen.rememberCheck(), core::t("login.remember")},
            {&screen.submitButton(), core::t("login.submit")},
            {&screen.browserButton(), core::t("login.browser")},
        };
        for (const auto& [widget, label] : named)
            EXPECT_EQ(accessibleName(*widget), label) << language;
        EXPECT_EQ(screen.codeLabel().get_text(), core::t("login.totp"));
    }
    // German came last in the loop. A literal here shows that a real translation is used, which
    // comparing with core::t alone could not.
    EXPECT_EQ(accessibleName(screen.userEntry()), "Benutzername");
    EXPECT_FALSE(screen.passwordEntry().get_visibility());
    EXPECT_EQ(screen.passwordEntry().get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
    EXPECT_EQ(screen.serverEntry().get_input_purpose(), Gtk::INPUT_PURPOSE_URL);
    state().setLanguage(std::string("en"));
}

TEST_F(LoginScreenTest, BrowserSignInApprovedSignsIn) {
    // The browser way needs no user name; the account is settled by whoever approves the code.
    state().config.username = "";
    LoginScreen& screen = open();
    screen.browserButton().clicked();
    BrowserSignInDialog* dialog = waitForDialog(screen);
    ASSERT_NE(dialog, nullptr);
    // While the dialog is up the form itself is idle; being modal, the dialog is what keeps the
    // user from the form.
    EXPECT_FALSE(screen.form().busy);
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->get_transient_for(), &window());
    ASSERT_EQ(platform().urlLauncher->opened.size(), 1u);
    EXPECT_EQ(platform().urlLauncher->opened[0], dialog->start().verify_url);
    EXPECT_TRUE(dialog->codeLabel().get_selectable());
    EXPECT_TRUE(dialog->cancelButton().is_focus());

    // The user reads the code off the dialog and approves it in the browser.
    const std::string userCode = dialog->codeLabel().get_text();
    server().hook("POST", "/__test__/app-login/approve",
                  json{{"user_code", userCode}, {"username", "demo"}}.dump());
    // Nothing is clicked after the approval: the dialog's polling has to notice it and complete
    // the sign-in.
    ASSERT_TRUE(runUntil([&] { return state().api != nullptr; }, 40s));
    EXPECT_EQ(state().session->user, "demo");
    // The dialog goes away separately from the sign-in, so it gets its own wait.
    ASSERT_TRUE(runUntil([&] { return screen.browserDialog() == nullptr; }));
    EXPECT_FALSE(screen.errorLabel().get_visible());

    // The screen has let go of the dialog, so the old pointer must not be used from here on.
    dialog = nullptr;
    const auto polls = requests("/api/v1/auth/app-login/poll");
    EXPECT_GE(polls.size(), 1u);
}

TEST_F(LoginScreenTest, OpenTheBrowserAgainAndCancel) {
    LoginScreen& screen = open();
    // The cancel button, then Escape or the window's close button.
    const std::vector<std::function<void(BrowserSignInDialog&)>> cancels = {
        [](BrowserSignInDialog& dialog) { dialog.cancelButton().clicked(); },
        [](BrowserSignInDialog& dialog) { dialog.response(Gtk::RESPONSE_DELETE_EVENT); },
    };
    for (std::size_t way = 0; way < cancels.size(); ++way) {
        screen.browserButton().clicked();
        BrowserSignInDialog* dialog = waitForDialog(screen);
        ASSERT_NE(dialog, nullptr);
        // Copied now, because the dialog is gone by the time both values are needed.
        const std::string userCode = dialog->codeLabel().get_text();
        const std::string pollToken = dialog->start().poll_token;
        auto& opened = platform().urlLauncher->opened;

        dialog->againButton().clicked();
        // The launcher's list grows over both rounds, and each adds two entries: the opening and
        // the repeat. Round 0 ends with 2, round 1 with 4.
        ASSERT_TRUE(runUntil([&] { return opened.size() == 2 * way + 2; }));
        EXPECT_EQ(opened.back(), dialog->start().verify_url);
        EXPECT_TRUE(dialog->get_visible());

        cancels[way](*dialog);
        // Checked before the main loop runs again: cancelling takes effect at once, and only the
        // removal of the dialog is waited for.
        EXPECT_TRUE(dialog->finished()) << way;
        EXPECT_FALSE(dialog->get_visible());
        ASSERT_TRUE(runUntil([&] { return screen.browserDialog() == nullptr; }));
        EXPECT_FALSE(screen.errorLabel().get_visible());
        EXPECT_TRUE(screen.submitButton().get_sensitive());
        EXPECT_TRUE(screen.browserButton().get_sensitive());

        // An approval that comes after the cancel signs nobody in.
        server().hook("POST", "/__test__/app-login/approve",
                      json{{"user_code", userCode}, {"username", "demo"}}.dump());
        core::Scope scope;
        std::optional<bool> signedIn;
        // Polls with the token of the cancelled dialog, as a leftover poll would have done. The
        // answer must be false despite the approval.
        state().pollBrowserSignIn(scope, pollToken,
                                  [&](core::Result<bool> r) { signedIn = r.get(); });
        ASSERT_TRUE(runUntil([&] { return signedIn.has_value(); }));
        EXPECT_FALSE(*signedIn) << way;
        EXPECT_FALSE(state().api);
    }
}

// The server counts a code's lifetime from its start, the dialog from its
// first poll, so with a short lifetime the server refuses the first poll:
// its message ends the dialog and stands under the form.
class ShortCodeTest : public LoginScreenTest {
    // Gives codes a lifetime of one second; the test confirms that the dialog received that value.
    tavlo::testing::DevServerOptions serverOptions() const override {
        tavlo::testing::DevServerOptions options;
        options.extraArgs = {"--app-login-seconds", "1"};
        return options;
    }
};

TEST_F(ShortCodeTest, ExpiredCodeClosesTheDialogWithTheServersMessage) {
    LoginScreen& screen = open();
    screen.browserButton().clicked();
    BrowserSignInDialog* dialog = waitForDialog(screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->start().expires_in, 1s);
    // The wait is generous because the dialog closes only once its own first poll has been
    // refused.
    ASSERT_TRUE(runUntil([&] { return screen.browserDialog() == nullptr; }, 40s));
    EXPECT_TRUE(screen.errorLabel().get_visible());
    // This is the server's wording. The dialog's own text for a lapsed code differs, so the
    // literal tells which side ended it.
    EXPECT_EQ(screen.errorLabel().get_text(), "The sign-in code has expired. Please start again.");
    EXPECT_FALSE(state().api);
}

TEST_F(LoginScreenTest, DialogExpiresAtTheFirstPollPastItsLifetime) {
    open();
    std::optional<core::AppLoginStart> start;
    core::Scope scope;
    state().startBrowserSignIn(scope, server().url(),
                               [&](core::Result<core::AppLoginStart> r) { start = r.get(); });
    ASSERT_TRUE(runUntil([&] { return start.has_value(); }));
    // The clock steps below are built on this value, so a different lifetime has to stop the test
    // here.
    ASSERT_EQ(start->expires_in, 600s);

    // A hand-moved clock that the dialog reads through the lambda's reference, so ten minutes pass
    // without waiting. The first poll at 5000 s puts the end at 5600 s.
    auto now = logic::BrowserDeadline::Clock::time_point(5000s);
    BrowserSignInDialog dialog(state(), *start, [&] { return now; });
    // Two layers: the outer one tells whether the dialog has finished, the inner one whether it
    // gave a message.
    std::optional<std::optional<std::string>> result;
    dialog.onFinished([&](std::optional<std::string> r) { result = std::move(r); });
    dialog.set_transient_for(window());
    dialog.show();

    // A request may still be under way, so this waits for it to end before it starts the next
    // poll.
    auto pollOnce = [&] {
        runUntil([&] { return !dialog.polling(); });
        dialog.poll();
    };
    pollOnce();
    // Now exactly 5600 s: the limit itself still belongs to the lifetime, so this poll goes out as
    // usual.
    now += 600s;
    pollOnce();
    ASSERT_TRUE(runUntil([&] { return !dialog.polling(); }));
    EXPECT_FALSE(result) << "still within the lifetime";
    // At 5600.001 s the dialog ends by its own clock. The result is there right after poll(), with
    // no wait for an answer.
    now += 1ms;
    pollOnce();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, "The code has expired – please start again.");
    EXPECT_FALSE(dialog.get_visible());
}

TEST_F(LoginScreenTest, AnswerAfterTheScreenIsGoneIsDropped) {
    LoginScreen& screen = openWithSlowSignIn(500, "demo");
    screen.submitButton().clicked();
    // The request has to be with the server before the screen goes, or there would be no late
    // answer to drop. The password is right, so an attempt that lived on would fill in api.
    ASSERT_TRUE(waitForRequests("POST", "/api/v1/auth/login"));
    closeWindow();
    screen_.reset();
    // The attempt belonged to the screen: it ends with it, and nothing of it
    // runs later, also once the delayed answer went out.
    ASSERT_TRUE(waitForAnswers("POST", "/api/v1/auth/login"));
    EXPECT_FALSE(state().api);
}

// --- how it looks ---

TEST_F(LoginScreenTest, Screenshots) {
    ThemeProvider theme;
    // A fresh window for each picture: restyling a shown one animates its
    // colours for a moment.
    auto shoot = [&](Brightness brightness, const std::function<void(LoginScreen&)>& prepare,
                     const std::string& file) {
        // Applied before the window exists, so the first drawing already has the right colours.
        theme.apply(brightness);
        LoginScreen& screen = open(900, 820);
        // Runs before the wait for drawing, so whatever it changes is in the picture.
        prepare(screen);
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_FALSE(window().screenshot(file).empty()) << file;
    };

    state().reason = core::t("app.session_expired");
    shoot(
        Brightness::Light,
        [](LoginScreen& screen) {
            // At most 420 pixels wide, centred, with room to spare.
            EXPECT_EQ(screen.card().get_allocated_width(), 420);
            int x = 0;
            int y = 0;
            screen.card().translate_coordinates(*screen.get_toplevel(), 0, 0, x, y);
            // (900 - 420) / 2 is 240 pixels on the left, give or take 2 for rounding.
            EXPECT_NEAR(x, (900 - 420) / 2, 2);
            EXPECT_TRUE(screen.passwordEntry().is_focus()) << "address and name were filled";
        },
        "signin-light.png");
    state().reason.reset();

    // Dark, with the second factor asked for and a wrong code.
    shoot(
        Brightness::Dark,
        [&](LoginScreen& screen) {
            passSecondFactorPrompt(screen);
            // The letter makes the code wrong at any time, so the picture shows the error text
            // reliably.
            type(screen.codeEntry(), "000000x");
            screen.submitButton().clicked();
            ASSERT_TRUE(settled());
        },
        "signin-dark.png");

    // A narrow window: the card gives up its width, nothing is cut off.
    shoot(
        Brightness::Light,
        [&](LoginScreen& screen) {
            ASSERT_TRUE(window().resizeTo(360, 820));
            // At 360 pixels wide the card may take 328 at most, which leaves 32 for the margins.
            EXPECT_LE(screen.card().get_allocated_width(), 360 - 32);
            EXPECT_LE(screen.browserButton().get_allocated_width(), 360 - 32);
        },
        "signin-narrow.png");

    // German, with the code section and the browser sign-in dialog over it.
    state().setLanguage(std::string("de"));
    shoot(
        Brightness::Light, [&](LoginScreen& screen) { passSecondFactorPrompt(screen); },
        "signin-de.png");
    // The screen of the last picture is still open in screen_, so the dialog comes up over it in
    // German.
    screen_->browserButton().clicked();
    BrowserSignInDialog* dialog = waitForDialog(*screen_);
    ASSERT_NE(dialog, nullptr);
    // Visible is not enough for a picture: the dialog has to be mapped and settled before it is
    // rendered.
    ASSERT_TRUE(runUntil([&] { return dialog->get_mapped(); }));
    testing::TestWindow::settle();
    const std::string path = std::string(TAVLO_SCREENSHOT_DIR) + "/signin-browser-de.png";
    EXPECT_EQ(testing::renderPng(*dialog, path), path);
    state().setLanguage(std::string("en"));
}

}  // namespace
}  // namespace tavlo::ui
