#pragma once

// The settings dialog: who is signed in where, notifications, theme and
// language, the account page, the keyboard shortcuts and signing out. It
// keeps no state of its own: it shows the AppState and follows its changes,
// so every control shows the saved value and a language change retranslates
// the dialog at once.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/switch.h>

#include <array>
#include <functional>

#include "ui/foundation/dialogs.h"

namespace tavlo::ui {

class SettingsDialog : public ScreenDialog {
  public:
    // Closes on a click beside it. The frame opens it (Shell::openSettings).
    explicit SettingsDialog(AppState& state);
    ~SettingsDialog() override;

    // The keyboard shortcuts button closes the dialog and runs this.
    void onShowShortcuts(std::function<void()> show) { showShortcuts_ = std::move(show); }

    // Re-reads every value from the state.
    void refresh();

    // The controls, for tests.
    Gtk::Switch& notificationsSwitch() { return notifications_; }
    // System, light, dark.
    Gtk::RadioButton& themeButton(int index) { return theme_[index]; }
    // System, Deutsch, English.
    Gtk::RadioButton& languageButton(int index) { return language_[index]; }
    Gtk::Button& accountButton() { return account_; }
    Gtk::Button& shortcutsButton() { return shortcuts_; }
    Gtk::Button& signOutButton() { return signOut_; }
    Gtk::Button& closeButton() { return close_; }
    const Gtk::Label& userLabel() const { return user_; }
    const Gtk::Label& serverLabel() const { return server_; }
    const Gtk::Label& tenantsLabel() const { return tenants_; }

  protected:
    void fitted(int width, int height) override;

  private:
    bool on_button_press_event(GdkEventButton* event) override;
    void build();
    Gtk::Box& segmented(Gtk::Label& heading, std::string headingKey, Gtk::Box& box,
                        std::array<Gtk::RadioButton, 3>& buttons,
                        void (SettingsDialog::*choose)(int));
    void chooseTheme(int index);
    void chooseLanguage(int index);

    std::function<void()> showShortcuts_;
    bool refreshing_ = false;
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
    Gtk::Box extraActions_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button shortcuts_;
    Gtk::Button account_, signOut_, close_;
};

}  // namespace tavlo::ui
