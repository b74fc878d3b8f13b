#pragma once

// The body of a page that scrolls: a column of blocks with the page's side
// margins, which follow the window between the wide and the compact layout.

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "ui/foundation/widgets.h"

namespace tavlo::ui {

// The side margin of a page's content: the header's own inset in the wide
// layout, less in the compact one.
int pageSideMargin(bool compact);
// Sets a page's side margins on widget for the layout.
void setPageMargins(Gtk::Widget& widget, bool compact);

class PageColumn : public Gtk::ScrolledWindow {
  public:
    explicit PageColumn(int spacing = 12);
    ~PageColumn() override;

    Gtk::Box& column() { return column_; }

  private:
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    CompactWatch compact_;
};

}  // namespace tavlo::ui
