/*
 * Builds a page body that scrolls vertically and changes its column's margins with the layout.
 */
#include "ui/foundation/page_column.h"

namespace tavlo::ui {

int pageSideMargin(bool compact) {
    return compact ? 12 : 24;
}

void setPageMargins(Gtk::Widget& widget, bool compact) {
    widget.set_margin_start(pageSideMargin(compact));
    widget.set_margin_end(pageSideMargin(compact));
}

PageColumn::PageColumn(int spacing)
    : compact_(*this, [this](bool compact) {
          setPageMargins(column_, compact);
          column_.set_margin_top(compact ? 8 : 4);
      }) {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_can_focus(false);
    column_.set_spacing(spacing);
    // Starts with the wide values, the same 24 and 4 the callback gives for false, so a return to
    // wide restores them.
    setPageMargins(column_, false);
    column_.set_margin_top(4);
    column_.set_margin_bottom(24);
    add(column_);
}

PageColumn::~PageColumn() = default;

}  // namespace tavlo::ui
