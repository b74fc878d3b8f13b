#pragma once

// What the page tests look for in a view, as a user sees it: the texts of a
// widget and everything in it, a button by its label, the rows of a list;
// and the settings of one screenshot (width, language, light or dark).

#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

#include "theme/material_color.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui::testing {

// Every label's text below widget, top to bottom.
std::vector<std::string> labelTexts(Gtk::Widget& widget);
// True when one of the texts holds `part`.
bool anyHolds(const std::vector<std::string>& texts, const std::string& part);
// The first button below widget with this label; null when there is none.
Gtk::Button* findButton(Gtk::Widget& widget, const std::string& label);
// The ListRows of a list, in order.
std::vector<ListRow*> listRows(Gtk::ListBox& list);

// One picture of a page.
struct Shot {
    const char* file;
    int width;
    const char* language;
    Brightness brightness;
};

}  // namespace tavlo::ui::testing
