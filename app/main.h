#pragma once

// The app's entry point and its root view. The launcher loads the app
// library and calls tavlo_app_main once, from the main loop, with the view it
// made for the app; this is the only symbol the library exports.

#include <gtk/gtk.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/free_later.h"
#include "ui/foundation/screen.h"

namespace tavlo::ui {
class AppState;
class AppTheme;
class MessageBar;
}  // namespace tavlo::ui

namespace tavlo::app {

// What the launcher hands the app at start.
struct EngineStart {
    // The program's arguments without the program name, in order.
    std::vector<std::string> arguments;
    // The native services the launcher's plug-ins registered.
    core::PlatformServices plugins;
    // The container the app puts its root view into. It has a "first-frame"
    // signal (no arguments) that the app emits once its first frame is ready.
    GtkContainer* view = nullptr;
};

// The root view: the sign-in screen while signed out, the frame while signed
// in, with the window's message bar over both. It follows the state in place:
// the screen is replaced only when signed-in-ness changes, so no page loses
// what the user typed or selected; the views update their own texts. It also
// keeps the theme and the language of GTK's own texts in step with the
// settings, and has the commands that work on every screen: Ctrl+? the
// shortcuts window, Ctrl+Q quit.
class TavloApp : public Gtk::Overlay, public ui::Screen {
  public:
    explicit TavloApp(ui::AppState& state);
    ~TavloApp() override;
    TavloApp(const TavloApp&) = delete;
    TavloApp& operator=(const TavloApp&) = delete;

    // The screen shown now: a LoginScreen or a Shell.
    Gtk::Widget* home() const { return home_.get(); }
    ui::MessageBar& messageBar() const { return *bar_; }
    const ui::AppTheme& theme() const { return *theme_; }
    // The shortcuts window's groups: the commands of every screen, then
    // those of the screen shown now.
    std::vector<ui::ShortcutGroup> shortcuts() const override;
    void openShortcuts();
    Gtk::Window* shortcutsWindow() const { return dialog_.get(); }

  private:
    void update();
    void showHome(bool signedIn);

    ui::AppState& state_;
    std::unique_ptr<ui::AppTheme> theme_;
    std::optional<bool> dark_;
    std::string language_;
    std::unique_ptr<ui::MessageBar> bar_;
    std::unique_ptr<Gtk::Widget> home_;
    bool signedIn_ = false;
    // Screens that were replaced: deleted from the main loop, never inside
    // the handler (a dialog's button, an answer) that caused the change.
    ui::FreeLater<Gtk::Widget> retired_;
    ui::DialogSlot dialog_;
    ui::KeyHook keys_;
};

// True while the session has a client with a bearer token.
bool signedIn(const ui::AppState& state);

// Makes GTK's own texts (dialog buttons, context menus, date pickers) speak
// `language` ("en" or "de") from their next lookup on.
void setToolkitLanguage(const std::string& language);

}  // namespace tavlo::app

// Start-up: sets up desktop notifications, loads the settings, creates the one
// AppState and puts the root view into start->view. Returns at once; the app
// runs on the main loop the launcher runs.
extern "C" __attribute__((visibility("default"))) void tavlo_app_main(
    const tavlo::app::EngineStart* start);
