// The root view over a real AppState, signing in against the stand-in server.

#include <gtest/gtest.h>

#include <chrono>

#include "main.h"
#include "screen_fixture.h"
#include "ui/signin/login.h"
#include "ui/foundation/message_bar.h"
#include "ui/frame/shell.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::app {
namespace {

using namespace std::chrono_literals;
using core::fakes::runUntil;

class RootView : public ui::testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function, so it
        // has to be asked for here. Without the check the root view would be built on a fixture
        // that is not ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        root_ = std::make_unique<TavloApp>(state());
        showAlone(*root_, 1100, 720);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the window is closed first, then the view goes, and the base
        // fixture comes last because the view was built on its state().
        closeWindow();
        root_.reset();
        ScreenTest::TearDown();
    }

    // Gives null while the root shows something else, so login() and shell() double as the test
    // for which screen is up. Ask again after a sign-in or sign-out instead of keeping the
    // pointer, because the home widget is replaced.
    ui::LoginScreen* login() { return dynamic_cast<ui::LoginScreen*>(root_->home()); }
    ui::Shell* shell() { return dynamic_cast<ui::Shell*>(root_->home()); }

    // Signs in as the user would: types into the sign-in screen and clicks.
    void signInThroughTheScreen(const std::string& user, const std::string& password) {
        ASSERT_NE(login(), nullptr);
        login()->serverEntry().set_text(server().url());
        login()->userEntry().set_text(user);
        login()->passwordEntry().set_text(password);
        login()->submitButton().clicked();
        // Sign-in completes while the main loop runs, hence the wait for the shell. The streamed
        // text is evaluated only when the assertion fails; after a success login() would be null.
        ASSERT_TRUE(runUntil([&] { return shell() != nullptr; }, 60s))
            << "error shown: " << login()->errorLabel().get_text();
    }

    std::unique_ptr<TavloApp> root_;
};

TEST_F(RootView, SignInShowsTheFrameAndSignOutTheSignInScreenAgain) {
    EXPECT_NE(login(), nullptr);
    EXPECT_FALSE(signedIn(state()));

    signInThroughTheScreen("demo", "demo");
    EXPECT_TRUE(signedIn(state()));
    EXPECT_EQ(state().page, 0);
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_FALSE(window().screenshot("root_view_signed_in.png").empty());

    state().signOut();
    // The switch back is waited for, not expected at the moment signOut() returns.
    ASSERT_TRUE(runUntil([&] { return login() != nullptr; }));
    EXPECT_FALSE(signedIn(state()));
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_FALSE(window().screenshot("root_view_signed_out.png").empty());

    // And in again: the frame opens on the overview.
    signInThroughTheScreen("demo", "demo");
    EXPECT_EQ(state().page, 0);
}

TEST_F(RootView, AnExpiredSessionReturnsToTheSignInScreenWithTheReason) {
    signInThroughTheScreen("demo", "demo");
    server().hook("POST", "/__test__/expire-sessions");
    // Polling makes the app talk to the server after the hook has run, which is how it gets to
    // notice that its session ended.
    state().poll();
    ASSERT_TRUE(runUntil([&] { return login() != nullptr; }, 60s));
    ASSERT_TRUE(state().reason.has_value());
    EXPECT_EQ(login()->reasonLabel().get_text(), *state().reason);
}

TEST_F(RootView, OtherChangesKeepTheScreenAndWhatWasTypedInIt) {
    // The pointer is kept to compare identity later: an equal pointer shows that the screen was
    // not rebuilt, and the half-typed name shows that its contents were not reset.
    ui::LoginScreen* screen = login();
    ASSERT_NE(screen, nullptr);
    screen->userEntry().set_text("half-typed");
    state().setLanguage(std::string("de"));
    state().setDark(true);
    state().goTo(2);
    TavloApp* root = root_.get();
    // Waiting for the dark theme makes sure the view has reacted to the state before the screen is
    // compared; checked at once, a later rebuild could go unnoticed.
    ASSERT_TRUE(runUntil([&] { return root->theme().brightness() == ui::Brightness::Dark; }));
    EXPECT_EQ(login(), screen);
    EXPECT_EQ(screen->userEntry().get_text(), "half-typed");

    signInThroughTheScreen("demo", "demo");
    ui::Shell* frame = shell();
    state().goTo(1);
    state().setLanguage(std::string("en"));
    state().setNotifications(false);
    window().settle();
    EXPECT_EQ(shell(), frame);
}

TEST_F(RootView, ThemeFollowsTheDarkSetting) {
    // Each case differs from the one before it, so every step needs a real switch, and dark is
    // reached a second time from light. The brightness is read straight after setDark(), with no
    // wait between.
    const struct {
        std::optional<bool> dark;
        ui::Brightness expected;
    } cases[] = {
        {true, ui::Brightness::Dark}, {false, ui::Brightness::Light}, {true, ui::Brightness::Dark}};
    for (const auto& c : cases) {
        state().setDark(c.dark);
        EXPECT_EQ(root_->theme().brightness(), c.expected);
    }
    // Following the desktop again: whatever it says, no fixed choice remains.
    state().setDark(std::nullopt);
    EXPECT_FALSE(state().config.dark.has_value());
}

TEST_F(RootView, LanguageChangeSwitchesGtksOwnTextsToo) {
    // The lookup goes to GTK's own message domain. For "en" the expected text is the message id
    // itself, and the second "de" shows that the switch works again after English.
    const struct {
        const char* language;
        const char* cancel;
    } cases[] = {{"de", "_Abbrechen"}, {"en", "_Cancel"}, {"de", "_Abbrechen"}};
    for (const auto& c : cases) {
        state().setLanguage(std::string(c.language));
        EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), c.cancel) << c.language;
    }
}

TEST_F(RootView, WithoutAConfiguredLanguageGtkSpeaksTheDesktopsLanguageLikeTheApp) {
    // Region and encoding do not matter: "de_AT.UTF-8" and "de_DE" both end as "de". French ends
    // as "en", in the app and in GTK alike.
    const struct {
        const char* lang;
        const char* language;
        const char* cancel;
    } cases[] = {{"de_AT.UTF-8", "de", "_Abbrechen"},
                 {"fr_FR.UTF-8", "en", "_Cancel"},
                 {"de_DE", "de", "_Abbrechen"}};
    for (const auto& c : cases) {
        // LANG has to be set before the state is built. A new state with an empty config and its
        // own root per case keep the fixture's language out of the result.
        platform().environment->variables["LANG"] = c.lang;
        ui::AppState state{core::AppConfig{}};
        TavloApp root(state);
        EXPECT_EQ(state.locale(), c.language) << c.lang;
        EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), c.cancel) << c.lang;
    }
}

TEST_F(RootView, FailuresWithoutAViewOfTheirOwnShowInTheMessageBar) {
    state().error.emit("The settings could not be saved.");
    EXPECT_EQ(root_->messageBar().text(), "The settings could not be saved.");
    EXPECT_TRUE(root_->messageBar().showsError());
}

}  // namespace
}  // namespace tavlo::app
