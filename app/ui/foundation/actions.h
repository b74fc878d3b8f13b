#pragma once

// Commands a user can trigger, as GIO actions with keyboard shortcuts. A
// screen adds each command once, with its handler; a button, a menu entry and
// a shortcut then all run that handler, and switching the command off greys
// out the button and the entry and silences the shortcut.
//
// GTK 3 only knows application-wide accelerators, and the app is a library
// inside a launcher's window (and a test's window in the tests), so shortcuts
// are matched here: a KeyHook on the window asks the shown screen, and the
// screen asks its Actions.

#include <gdk/gdk.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/foundation/connections.h"

namespace tavlo::ui {

// One command: what its action is called within its group, what the
// shortcuts window calls it and which keys run it.
struct Command {
    std::string name;                 // e.g. "refresh"
    std::string titleKey;             // catalogue key; empty keeps it out of the shortcuts window
    std::vector<std::string> accels;  // GTK accelerators, e.g. "F5", "<Control>Return"
};

// A screen's commands: a GIO action group inserted into the screen's widget
// under `prefix`, so a button inside it names a command as "prefix.name".
class Actions {
  public:
    Actions(Gtk::Widget& owner, std::string prefix);
    ~Actions();
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    // Adds a command; returns its full action name for set_action_name().
    std::string add(Command command, std::function<void()> handler);
    // Adds a command that acts on one of several items (a drive, a tenant):
    // each button names its item with setCommand(button, fullName, item).
    // A key names no item, so such a command has no shortcut and cannot be
    // run by activate().
    std::string addForItem(Command command, std::function<void(const std::string& item)> handler);
    // Switches a command on or off; its buttons follow.
    void setEnabled(const std::string& name, bool enabled);
    bool enabled(const std::string& name) const;
    bool has(const std::string& name) const;
    std::string fullName(const std::string& name) const { return prefix_ + "." + name; }

    // Runs the command when it exists and is switched on; true then.
    bool activate(const std::string& name);
    // Runs the switched-on command whose shortcut the key press is; true
    // when one ran, so the key goes no further.
    bool handleKey(const GdkEventKey& event);

    const std::vector<Command>& commands() const { return commands_; }

  private:
    std::string addAction(const Glib::RefPtr<Gio::SimpleAction>& action, Command command);

    struct Key {
        guint keyval = 0;
        GdkModifierType mods = GdkModifierType(0);
    };

    Gtk::Widget& owner_;
    std::string prefix_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::vector<Command> commands_;
    std::vector<std::vector<Key>> keys_;  // parsed accels, parallel to commands_
};

// Makes a button (or any GtkActionable) run the command `fullName`
// ("screen.refresh"); its sensitivity then follows the command's state.
void setCommand(Gtk::Widget& actionable, const std::string& fullName);
// The same for a command added with addForItem, run for `item`.
void setCommand(Gtk::Widget& actionable, const std::string& fullName, const std::string& item);

// The key press as a shortcut sees it: the key without the modifiers its
// own character used up (Shift in "?" or "+"), and the modifiers that count.
// True when the press matches the accelerator text.
bool keyMatches(const GdkEventKey& event, const std::string& accel);

// Calls `handler` for every key press in the window that holds `owner`,
// before the focused widget sees it, while the owner is on screen. Keys typed
// into an open popover (a menu, a completion list) are left to it, so Escape
// closes the popover and nothing else. Follows the owner into another window;
// stops when destroyed.
class KeyHook {
  public:
    using Handler = std::function<bool(const GdkEventKey& event)>;
    KeyHook(Gtk::Widget& owner, Handler handler);
    KeyHook(const KeyHook&) = delete;
    KeyHook& operator=(const KeyHook&) = delete;

  private:
    void attach();
    bool pressed(GdkEventKey* event);

    Gtk::Widget& owner_;
    Handler handler_;
    ScopedConnection hierarchy_;
    ScopedConnection keys_;
};

// One titled group of the shortcuts window: (accelerators, title) rows.
struct ShortcutGroup {
    std::string title;
    std::vector<std::pair<std::string, std::string>> shortcuts;
};

// The rows of a screen's commands that have a title and a shortcut, titled
// in the current language. Keys of the number pad that repeat a main key
// keep working but are not listed.
ShortcutGroup shortcutGroup(const std::string& title, const std::vector<Command>& commands);

// GTK's shortcuts window with the groups, in order; groups without rows are
// left out. Its title follows the current language. The opener keeps it in a
// DialogSlot like any dialog.
std::unique_ptr<Gtk::Window> makeShortcutsWindow(const std::vector<ShortcutGroup>& groups);

}  // namespace tavlo::ui
