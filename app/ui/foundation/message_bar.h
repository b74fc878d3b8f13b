#pragma once

// The window's transient message bar: confirmations (showInfo) and failures
// of actions without a form of their own (showError).

#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include <exception>
#include <string>

#include "ui/foundation/connections.h"

namespace tavlo::ui {

// A bar at the bottom of a window that shows one message for a few seconds
// (timings().messageBar); a new message replaces the current one. The root view places one anywhere
// in each window (usually in an overlay at the bottom); it is found by
// looking through the window's widgets.
class MessageBar : public Gtk::Revealer {
  public:
    MessageBar();

    void show(const std::string& message, bool error);
    // The message shown now; empty when the bar is hidden.
    std::string text() const;
    bool showsError() const;

    // The bar of the window that holds widget: the window's own, or for a
    // dialog the bar of the window it is transient for. Null when the widget
    // is not in a window with a bar.
    static MessageBar* of(Gtk::Widget& widget);

  private:
    bool hide();

    Gtk::Label label_;
    ScopedConnection timeout_;
};

void showInfo(Gtk::Widget& context, const std::string& message);
// The message of an ApiException, what() of any other exception.
void showError(Gtk::Widget& context, std::exception_ptr error);
void showError(Gtk::Widget& context, const std::string& message);

}  // namespace tavlo::ui
