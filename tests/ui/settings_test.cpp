/*
 * Drives the settings dialog against a test server and checks that each choice takes effect at
 * once. Most tests begin with open(), which signs in and shows the dialog over a parent window,
 * then press the dialog's own buttons through its accessors. Results are compared in the widgets,
 * in state() and in the saved configuration file. Changes are also made in the state to see the
 * open dialog follow them. One test goes through the frame instead, which creates and frees its
 * own dialog.
 */
#include "ui/signin/settings.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <memory>

#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/frame/shell.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

using core::fakes::runUntil;
class SettingsTest : public testing::ScreenTest {
  protected:
    // The dialog is transient for the window and was built on state(), so it goes first, then the
    // window, and the base fixture last.
    void TearDown() override {
        dialog.reset();
        window.reset();
        ScreenTest::TearDown();
    }

    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    // The name is passed twice to signIn(), so this only suits accounts where both values are the
    // same.
    void open(const std::string& user) {
        ASSERT_EQ(signIn(user, user), std::nullopt);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        window->show_all();
        dialog = std::make_unique<SettingsDialog>(state());
        dialog->set_transient_for(*window);
        dialog->show();
        ASSERT_TRUE(runUntil([&] { return dialog->get_mapped(); }));
    }

    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(SettingsTest, ShowsWhoIsSignedInWhere) {
    struct Case {
        // server is only the suffix expected after the server's URL, while tenants is the label's
        // whole text. An empty tenants text also means that the label must be hidden.
        const char* user;
        std::string server;
        std::string tenants;
    };
    const Case cases[] = {
        {"demo", "", "Tenants: haus (owner), firma (editor), verein (reader)"},
        {"admin", " · Admin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        open(c.user);
        EXPECT_EQ(dialog->userLabel().get_text(), c.user);
        EXPECT_EQ(dialog->serverLabel().get_text(), server().url() + c.server);
        EXPECT_EQ(dialog->tenantsLabel().get_text(), c.tenants);
        EXPECT_EQ(dialog->tenantsLabel().get_visible(), !c.tenants.empty());
        EXPECT_EQ(dialog->get_title(), "Settings");
        // The next round signs in as another user, so this session ends first.
        state().signOut();
    }
}

// The language buttons are 0 for the system's choice, 1 for German and 2 for English. Choosing the
// system is stored as a missing key, not as a value of its own.
TEST_F(SettingsTest, ChoosingDeutschRetranslatesAtOnceAndSystemRemovesTheKey) {
    open("demo");
    dialog->languageButton(1).clicked();
    EXPECT_EQ(configFile()["language"], "de");
    EXPECT_EQ(state().locale(), "de");
    EXPECT_TRUE(dialog->languageButton(1).get_active());
    EXPECT_EQ(dialog->get_title(), "Einstellungen");
    EXPECT_EQ(dialog->signOutButton().get_label(), "Abmelden");
    EXPECT_EQ(dialog->closeButton().get_label(), "Schließen");
    EXPECT_EQ(dialog->tenantsLabel().get_text(),
              "Mandanten: haus (Besitzer), firma (Bearbeiter), verein (Leser)");
    // The language names stay in their own language.
    EXPECT_EQ(dialog->languageButton(1).get_label(), "Deutsch");
    EXPECT_EQ(dialog->languageButton(2).get_label(), "English");

    dialog->languageButton(0).clicked();
    EXPECT_FALSE(configFile().contains("language"));
    EXPECT_EQ(state().locale(), "en") << "the test desktop has no German locale";
    EXPECT_EQ(dialog->get_title(), "Settings");
    EXPECT_TRUE(dialog->languageButton(0).get_active());

    // The locale is already "en" through the system's choice. Only the key in the file tells an
    // explicit English from that.
    dialog->languageButton(2).clicked();
    EXPECT_EQ(configFile()["language"], "en");
}

// One optional key holds three choices: button 0 removes "dark", button 1 writes false and button
// 2 writes true. Checking for false after button 0 would therefore confuse the system's choice
// with light.
TEST_F(SettingsTest, ThemeAndNotificationsAreSavedAtOnce) {
    open("demo");
    EXPECT_TRUE(dialog->themeButton(0).get_active());
    EXPECT_TRUE(dialog->notificationsSwitch().get_active());

    dialog->themeButton(2).clicked();
    EXPECT_EQ(configFile()["dark"], true);
    dialog->themeButton(1).clicked();
    EXPECT_EQ(configFile()["dark"], false);
    EXPECT_TRUE(dialog->themeButton(1).get_active());
    EXPECT_FALSE(dialog->themeButton(2).get_active());
    dialog->themeButton(0).clicked();
    EXPECT_FALSE(configFile().contains("dark"));

    // A switch has no clicked(), so the test flips its active property.
    dialog->notificationsSwitch().set_active(false);
    EXPECT_FALSE(state().config.notifications);
    EXPECT_EQ(configFile()["notifications"], false);

    // A change made elsewhere shows in the open dialog.
    state().setNotifications(true);
    EXPECT_TRUE(dialog->notificationsSwitch().get_active());
    // Button 0 was chosen last, so the selection has to move from 0 to 2 without a click.
    state().setDark(true);
    EXPECT_TRUE(dialog->themeButton(2).get_active());
}

TEST_F(SettingsTest, AccountOpensTheWebPageAndKeepsTheDialog) {
    open("demo");
    dialog->accountButton().clicked();
    // Comparing the whole list also rules out a second launch.
    EXPECT_EQ(platform().urlLauncher->opened, std::vector<std::string>{server().url() + "/konto"});
    EXPECT_TRUE(dialog->get_visible());
}

TEST_F(SettingsTest, SignOutClosesTheDialogAndEndsTheSession) {
    open("demo");
    // The log is deleted before the click, so the logout request awaited at the end has to come
    // from this sign-out.
    server().hook("DELETE", "/__test__/log");
    dialog->signOutButton().clicked();
    // These checks follow the click without turning the loop: the local session ends at once, and
    // only the request to the server is waited for.
    EXPECT_FALSE(dialog->get_visible());
    EXPECT_FALSE(state().api);
    EXPECT_FALSE(state().session);
    EXPECT_EQ(state().reason, std::nullopt);
    EXPECT_TRUE(waitForRequests("POST", "/api/v1/auth/logout"));
}

TEST_F(SettingsTest, AccessibleNamesAreTheVisibleLabels) {
    open("demo");
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        state().setLanguage(std::string(language));
        std::vector<Gtk::Button*> buttons = {&dialog->accountButton(), &dialog->signOutButton(),
                                             &dialog->closeButton()};
        // Three single buttons and three pairs make nine buttons to check in each language.
        for (int i = 0; i < 3; ++i) {
            buttons.push_back(&dialog->themeButton(i));
            buttons.push_back(&dialog->languageButton(i));
        }
        for (Gtk::Button* button : buttons) {
            EXPECT_FALSE(button->get_label().empty());
            EXPECT_EQ(button->get_accessible()->get_name(), button->get_label());
        }
        // The switch has no label of its own, so its name is compared with the translated text in
        // the current language.
        EXPECT_EQ(dialog->notificationsSwitch().get_accessible()->get_name(),
                  core::t("settings.notifications"));
    }
}

TEST_F(SettingsTest, CloseButtonAndAClickBesideCloseIt) {
    open("demo");
    dialog->closeButton().clicked();
    EXPECT_FALSE(dialog->get_visible());

    // The same object is shown again, so closing must only hide it; the fixture still owns it.
    dialog->show();
    ASSERT_TRUE(runUntil([&] { return dialog->get_mapped(); }));
    // A click on the window behind the modal dialog.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    click->button.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    click->button.button = 1;
    click->button.x = 5;
    click->button.y = 5;
    click->button.time = GDK_CURRENT_TIME;
    // GTK expects pointer events to carry a device, which an event made by hand lacks.
    gdk_event_set_device(
        click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(click);
    gdk_event_free(click);
    EXPECT_FALSE(dialog->get_visible());
}

TEST_F(SettingsTest, TheFrameOpensItOverTheWindowAndFreesIt) {
    ASSERT_EQ(signIn("demo", "demo"), std::nullopt);
    Gtk::Window parent;
    Shell frame(state());
    parent.add(frame);
    parent.show_all();
    auto find = [] {
        for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
            if (auto* found = dynamic_cast<SettingsDialog*>(top))
                return found;
        }
        return static_cast<SettingsDialog*>(nullptr);
    };
    frame.settingsButton().clicked();
    SettingsDialog* opened = find();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->get_transient_for(), &parent);
    EXPECT_TRUE(opened->get_modal());
    opened->closeButton().clicked();
    // list_toplevels() also returns hidden windows, so finding none means the dialog is destroyed
    // and not just closed. The opened pointer must not be used after this.
    EXPECT_TRUE(runUntil([&] { return find() == nullptr; }));
}

TEST_F(SettingsTest, Screenshots) {
    open("admin");
    // The administrator has no tenants, which would hide that label; these two make it part of the
    // picture. Assigning them notifies nobody, hence the emit.
    state().session->tenants = {{"haus", "owner"}, {"verein", "reader"}};
    state().changed.emit();
    ThemeProvider theme;
    for (const auto& [brightness, name] : {std::pair{Brightness::Light, "settings-light.png"},
                                           std::pair{Brightness::Dark, "settings-dark.png"}}) {
        theme.apply(brightness);
        const std::string path = testing::screenshot(*dialog, name);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
    // The dialog keeps its width; long texts wrap instead of widening it.
    EXPECT_GE(dialog->get_allocated_width(), 420);
    EXPECT_LE(dialog->get_allocated_width(), 430);
    // German texts are longer; they wrap too.
    theme.apply(Brightness::Light);
    state().setLanguage(std::string("de"));
    EXPECT_FALSE(testing::screenshot(*dialog, "settings-de.png").empty());
    EXPECT_LE(dialog->get_allocated_width(), 430);
    state().setLanguage(std::string("en"));
}

}  // namespace
}  // namespace tavlo::ui
