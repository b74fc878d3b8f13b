#pragma once

// Dialogs of the app's screens, with one ownership rule: a dialog belongs to
// the screen that opened it. The screen keeps it in a DialogSlot; the dialog
// hides itself when it is done, and the slot frees it from the main loop,
// never inside the dialog's own signal. A screen that goes away takes its
// open dialog with it, so no dialog ever answers a screen that is gone.
//
// ScreenDialog is the scaffold of the app's own dialogs, laid out like a
// Material dialog: the heading inside the content, the body, and the actions
// in a row at the end.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/foundation/connections.h"
#include "ui/foundation/free_later.h"
#include "ui/foundation/screen.h"

namespace tavlo::ui {

class DialogSlot {
  public:
    DialogSlot() = default;
    ~DialogSlot();
    DialogSlot(const DialogSlot&) = delete;
    DialogSlot& operator=(const DialogSlot&) = delete;

    // Shows `dialog` modal over the window that holds `context` (when it is
    // in one), replacing a dialog this slot still holds. Returns it.
    Gtk::Window& open(std::unique_ptr<Gtk::Window> dialog, Gtk::Widget& context);
    // The dialog open now, or null.
    Gtk::Window* get() const { return open_.get(); }
    // Hides and frees the open dialog.
    void close();

  private:
    void retire();
    void fitSize(int roomWidth, int roomHeight);

    std::unique_ptr<Gtk::Window> open_;
    ScopedConnection hidden_;
    ScopedConnection fitted_;
    ScopedConnection fitting_;
    std::pair<int, int> lastFit_{-1, -1};
    FreeLater<Gtk::Window> closed_;
};

class ScreenDialog : public Gtk::Dialog, public Screen {
  public:
    // width: the dialog's width when its window has room for it.
    explicit ScreenDialog(AppState& state, int width = 420);
    ~ScreenDialog() override;

    Gtk::Label& heading() { return heading_; }

    // Makes the dialog fit into a window of this size, as on a phone: never
    // wider than the window leaves it, and content taller than the window
    // scrolls inside the dialog (a DialogSlot does this before showing it).
    void fitInto(int windowWidth, int windowHeight);

  protected:
    // The whole column: heading, body, actions. Its margins are the dialog's.
    Gtk::Box& content() { return content_; }
    // The column below the heading where the dialog puts its blocks.
    Gtk::Box& body() { return body_; }
    // The row of actions at the end, right-aligned, in the order added.
    Gtk::Box& actionRow() { return actions_; }
    // A button in the action row with a catalogue text; style "text",
    // "outlined" or "filled".
    Gtk::Button& addAction(Gtk::Button& button, std::string key, const char* style);
    // Shows the heading (hidden while it has no text binding).
    void bindHeading(std::string key);
    // The dialog's width and the height it may take at most: a dialog with
    // widths or scrolling of its own sets them here.
    virtual void fitted(int width, int height);

  private:
    void arrangeActions();

    int width_;
    int actionsWidth_ = 0;
    bool arranging_ = false;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label heading_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL};
};

}  // namespace tavlo::ui
