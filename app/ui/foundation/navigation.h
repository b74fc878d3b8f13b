#pragma once

// Screens on top of the frame. The frame (or, in a test, any screen) is the
// navigator's root; a detail screen (a document, a correction, the compact
// review detail) is pushed on top of it and covers the window until it is
// popped with its back button, Escape or Alt+Left. What lies underneath stays
// as it is, with its state. A pushed screen can hand a result to the one that
// pushed it (a confirmation that makes it reload): the result arrives after
// the pop, from the main loop, and only while that screen still lives.
//
// The navigator also routes the keyboard: a key goes to the screen on top
// (the root's shown page while nothing is pushed), then to the navigator's
// own commands (back, refresh of the shown screen).

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "core/async.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/free_later.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class DetailScreen;

class Navigator : public Gtk::Stack {
  public:
    using Result = std::function<void(std::any result)>;

    Navigator();
    ~Navigator() override;

    // What shows while nothing is pushed; `shown` gives the screen in it
    // that takes keys and refreshes (the frame's visible page, or the root
    // itself when it is a screen). The frame's own commands (`frame`, may be
    // null) take the keys nobody on top took, pushed screen or not.
    void setRoot(Gtk::Widget& root, std::function<Screen*()> shown, Screen* frame = nullptr);

    // Puts screen on top and moves the focus into it. When the screen
    // finishes with a result, onResult gets it after the pop, from the main
    // loop, unless `receiver` is gone by then.
    void push(std::unique_ptr<DetailScreen> screen, core::Scope& receiver, Result onResult);
    void push(std::unique_ptr<DetailScreen> screen);
    // Back: drops the top screen (freed from the main loop) and gives the
    // focus back to where it was before the push. False when nothing is
    // pushed.
    bool pop();
    // Drops every pushed screen.
    void clear();

    std::size_t depth() const { return stack_.size(); }
    DetailScreen* top() const;
    // The screen a user sees: the top one, or the root's shown screen.
    Screen* shown() const;

    // Runs the shown screen's command for the key, else the navigator's own.
    bool handleKey(const GdkEventKey& event);
    // The shortcuts window's groups: the frame's and the navigator's own
    // commands (back, refresh) under `generalTitle`, then the shown screen's.
    std::vector<ShortcutGroup> shortcuts(const std::string& generalTitle) const;
    Actions& actions() { return actions_; }

    // The navigator around widget, or null.
    static Navigator* of(Gtk::Widget& widget);

  private:
    friend class DetailScreen;
    // A reference on the C object: it stays valid (if perhaps destroyed)
    // however long the screen stays on top.
    struct Unref {
        void operator()(GtkWidget* widget) const { g_object_unref(widget); }
    };
    struct Entry {
        std::unique_ptr<DetailScreen> screen;
        core::Scope::Ticket receiver;
        Result onResult;
        std::unique_ptr<GtkWidget, Unref> focus;  // had the focus before the push
    };

    void finish(DetailScreen& screen, std::any result);
    void removeTop(Entry& entry);
    void updateCommands();
    void refreshShown();

    Gtk::Widget* root_ = nullptr;
    std::function<Screen*()> shownRoot_;
    Screen* frame_ = nullptr;
    std::vector<Entry> stack_;
    FreeLater<DetailScreen> retired_;
    Actions actions_;
    KeyHook keys_;
};

// A screen pushed on top of the frame: an app bar with the back button, the
// title and the screen's actions, then its body. The app bar keeps the
// margins of the pages' headers, in the wide and the compact layout.
class DetailScreen : public Gtk::Box, public Screen {
  public:
    explicit DetailScreen(AppState& state);
    ~DetailScreen() override;

    Gtk::Button& backButton() { return back_; }
    std::string title() const { return title_.get_text(); }
    std::string shortcutsTitle() const override { return title(); }

  protected:
    void setTitle(const std::string& title);
    // Adds a widget to the app bar's actions, after those added before.
    void addBarAction(Gtk::Widget& action);
    // Where the screen puts its content, below the app bar.
    Gtk::Box& body() { return body_; }
    // Hands `result` to the screen that pushed this one, and goes back.
    void finish(std::any result);
    // Goes back without a result.
    void close();
    Navigator* navigator() { return Navigator::of(*this); }

  private:
    Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button back_;
    Gtk::Label title_;
    Gtk::Box barActions_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    CompactWatch compact_;
};

}  // namespace tavlo::ui
