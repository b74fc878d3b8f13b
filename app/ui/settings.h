#pragma once

// The settings dialog: who is signed in where, notifications, theme and
// language, the account page and signing out. It keeps no state of its own:
// it shows the AppState and follows its changes, so every control shows the
// saved value and a language change retranslates the dialog at once.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/switch.h>

#include <array>

#include "ui/app_state.h"

namespace tavlo::ui {

class SettingsDialog : public Gtk::Dialog {
  public:
    // Modal over parent (may be null); closes on a click beside it.
    SettingsDialog(Gtk::Window* parent, AppState& state);
    ~SettingsDialog() override;

    // Re-reads every text and value from the state.
    void refresh();

    // The controls, for tests.
    Gtk::Switch& notificationsSwitch() { return notifications_; }
    // System, light, dark.
    Gtk::RadioButton& themeButton(int index) { return theme_[index]; }
    // System, Deutsch, English.
    Gtk::RadioButton& languageButton(int index) { return language_[index]; }
    Gtk::Button& accountButton() { return account_; }
    Gtk::Button& signOutButton() { return signOut_; }
    Gtk::Button& closeButton() { return close_; }
    const Gtk::Label& userLabel() const { return user_; }
    const Gtk::Label& serverLabel() const { return server_; }
    const Gtk::Label& tenantsLabel() const { return tenants_; }

  private:
    bool on_button_press_event(GdkEventButton* event) override;
    void build();
    void chooseTheme(int index);
    void chooseLanguage(int index);

    AppState& state_;
    bool refreshing_ = false;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box accountRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image person_;
    Gtk::Box accountText_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label user_, server_, tenants_;
    Gtk::Box notificationsRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box notificationsText_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label notificationsTitle_, notificationsHint_;
    Gtk::Switch notifications_;
    Gtk::Label appearanceHeading_, languageHeading_;
    Gtk::Box themeBox_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box languageBox_{Gtk::ORIENTATION_HORIZONTAL};
    std::array<Gtk::RadioButton, 3> theme_;
    std::array<Gtk::RadioButton, 3> language_;
    Gtk::Label version_;
    Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button account_, signOut_, close_;
    sigc::connection changed_;
};

// Opens the dialog modal over the window of context. It closes itself
// (close button, Escape, a click beside it, signing out) and frees itself
// then; the call returns at once.
void showSettingsDialog(Gtk::Widget& context, AppState& state);

}  // namespace tavlo::ui
