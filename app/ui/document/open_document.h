#pragma once

// The one way the app's lists open a document: every row that leads to a
// document goes through here, so how a document is shown is decided in one
// place.

#include <gtkmm/widget.h>

#include <string>

namespace tavlo::ui {

class AppState;

// Opens the document `id` for the user, from the screen that holds `from`.
void openDocument(Gtk::Widget& from, AppState& state, const std::string& id);

}  // namespace tavlo::ui
