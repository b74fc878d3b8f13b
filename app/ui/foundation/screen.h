#pragma once

// Screen: what every page, pushed screen and dialog of the app has besides
// its widgets. A view derives from its GTK widget and from Screen:
//
//     class OverviewPage : public Page { ... };              // a Page is a Screen
//     class SettingsDialog : public ScreenDialog { ... };    // so is a ScreenDialog
//
// It holds the AppState, keeps the view's signal connections (disconnected
// when the view goes), binds widgets to catalogue keys so that a change of
// language updates each text and its accessible name together, owns the
// screen's commands (Actions) and its Scope.
//
// The Scope is the base's last member, so it goes first among the base's
// parts: every request, dialog answer or child process started under it is
// cancelled before the connections and the actions go. The derived view's own
// widgets go before the base; no continuation can run in between, because
// answers only ever arrive from the main loop and destroying a view is one
// call on it.

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/i18n.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/connections.h"

namespace tavlo::ui {

class AppState;
class LabelledField;

class Screen {
  public:
    virtual ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    AppState& state() const { return state_; }
    Actions& actions() { return actions_; }
    const Actions& actions() const { return actions_; }

    // The keyboard shortcuts of this screen and of the children it adopted:
    // a switched-on command whose key this is runs, and true comes back.
    // Screens that host others (the frame) ask those first.
    virtual bool handleKey(const GdkEventKey& event);
    // The groups this screen adds to the shortcuts window: by default one,
    // its own commands and its adopted children's.
    virtual std::vector<ShortcutGroup> shortcuts() const;
    // The screen's name in the shortcuts window.
    virtual std::string shortcutsTitle() const { return {}; }

  protected:
    // self: the screen's own widget; its commands are inserted there under
    // `prefix`, so buttons inside it name them "screen.<name>".
    Screen(AppState& state, Gtk::Widget& self, const char* prefix = "screen");

    Gtk::Widget& self() const { return self_; }
    core::Scope& scope() { return scope_; }

    // Offers a child screen's commands as this screen's own (a page's form
    // and its preview): their keys work here after this screen's, and the
    // shortcuts window lists them in this screen's group. `part` is asked
    // each time, so a child that comes later or goes (null meanwhile) is
    // followed.
    void adopt(std::function<Screen*()> part);
    void adopt(Screen& part);

    // Keeps a connection until the screen goes.
    void keep(sigc::connection connection);
    // Runs fn now and after every change of the state, while the screen lives.
    void follow(std::function<void()> fn);

    // Runs apply now and again after each change of language, while both the
    // screen and `owner` live (a row rebuilt later takes its binding along).
    void translate(Gtk::Widget& owner, std::function<void()> apply);
    // The usual bindings, each setting the text and the accessible name:
    void bindText(Gtk::Label& label, std::string key, core::TextArgs args = {});
    void bindButton(Gtk::Button& button, std::string key);
    // An icon button's tooltip, its only visible text.
    void bindTooltip(Gtk::Widget& widget, std::string key);
    void bindField(LabelledField& field, std::string key);
    void bindTitle(Gtk::Window& window, std::string key);

  private:
    void collectCommands(std::vector<Command>& into) const;

    AppState& state_;
    Gtk::Widget& self_;
    Connections connections_;
    Actions actions_;
    std::vector<std::function<Screen*()>> parts_;
    core::Scope scope_;  // last: goes first, see the top of this file
};

}  // namespace tavlo::ui
