#pragma once

// What the screen tests check on any screen as a user meets it: where Tab
// takes the keyboard focus, and what the layout does wrong at a real window
// size. Both look at the widgets GTK shows, whatever screen they belong to.

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

namespace tavlo::ui::testing {

// The name a user and a screen reader know a control by: its accessible
// name, or its type in angle brackets when it has none.
std::string controlName(Gtk::Widget& widget);

// Why the keyboard focus should not be on the widget: hidden, not on
// screen, of no size, or nothing a user acts on (a container, a label, an
// image); empty when it is a proper stop.
std::string focusFault(Gtk::Widget& widget);

// Presses `key` ("Tab", "<Shift>Tab") in the window, through the X server
// as the keyboard does, until the focus is back where it was, at most
// `limit` times. Returns the controls the focus visited, in order, by
// controlName(), ending with the one it started on. A stop that is no
// proper one carries its focusFault() in brackets; a focus that does not
// move or is lost ends the list with "(stuck)" or "(no focus)".
std::vector<std::string> focusCycle(Gtk::Window& window, const std::string& key, int limit = 80);

// What the layout of the window and of the dialogs open over it does wrong,
// one line per fault, each naming the widget; empty when nothing is wrong:
// - a wrapping label narrower than its longest word (which it would then
//   break one syllable per line);
// - content that asks for more width or height than the window has (a page
//   wider than a narrow window, a dialog larger than its window), or a
//   dialog's button outside the dialog;
// - a control that reaches beyond its parent, or whose focus ring is cut
//   off by the edge of what it is drawn in, or lies over another control.
std::vector<std::string> layoutFaults(Gtk::Window& window);

// Why the window cannot be narrower: from the window down, the widgets
// whose smallest width is the largest among their siblings, with those
// widths ("GtkBox 396 > GtkButton 396 > …").
std::string widestPath(Gtk::Window& window);

}  // namespace tavlo::ui::testing
