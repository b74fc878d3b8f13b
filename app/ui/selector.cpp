#include "ui/selector.h"

#include <gtkmm/listboxrow.h>

#include <algorithm>

#include "ui/widgets.h"

namespace tavlo::ui {

Selector::Selector(int maxMenuHeight) {
    // Looks like the theme's outlined drop-down field.
    addClass(*this, "selector");
    text_.set_xalign(0.0F);
    text_.set_ellipsize(Pango::ELLIPSIZE_END);
    text_.set_hexpand(true);
    arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    face_.set_spacing(8);
    face_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
    face_.pack_end(arrow_, Gtk::PACK_SHRINK);
    add(face_);
    face_.show_all();

    list_.set_selection_mode(Gtk::SELECTION_NONE);
    list_.set_activate_on_single_click(true);
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row->get_index();
        popover_.popdown();
        if (index >= 0 && static_cast<std::size_t>(index) < entries_.size())
            choose(entries_[static_cast<std::size_t>(index)].value);
    });
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_propagate_natural_height(true);
    scroll_.set_max_content_height(maxMenuHeight);
    // A menu is drawn inside its window: in a small dialog it gets the room
    // there is above or below the field, up to its own limit.
    signal_toggled().connect([this, maxMenuHeight] {
        if (!get_active())
            return;
        Gtk::Widget* top = get_toplevel();
        int x = 0;
        int y = 0;
        if (top == nullptr || !translate_coordinates(*top, 0, 0, x, y))
            return;
        const int below = top->get_allocated_height() - (y + get_allocated_height());
        const int room = std::max(below, y) - 32;
        scroll_.set_max_content_height(std::clamp(room, 96, maxMenuHeight));
    });
    scroll_.add(list_);
    scroll_.show_all();
    popover_.add(scroll_);
    popover_.set_relative_to(*this);
    popover_.set_position(Gtk::POS_BOTTOM);
    set_popover(popover_);
    // The menu is as wide as the field, so long entries wrap rather than widen it.
    signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        scroll_.set_size_request(allocation.get_width(), -1);
    });
}

void Selector::setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    fill();
    setActive(active_);
}

void Selector::setActive(const std::optional<std::string>& value) {
    active_.reset();
    text_.set_text("");
    if (!value)
        return;
    for (const Entry& entry : entries_) {
        if (entry.value == *value) {
            active_ = entry.value;
            text_.set_text(entry.text);
            return;
        }
    }
}

bool Selector::choose(const std::string& value) {
    setActive(value);
    if (active_ != value)
        return false;
    if (chosen_)
        chosen_(value);
    return true;
}

void Selector::fill() {
    for (Gtk::Widget* row : list_.get_children())
        list_.remove(*row);  // managed: the list held the only reference
    for (const Entry& entry : entries_) {
        auto* label = Gtk::manage(new Gtk::Label(entry.text));
        // One line each: a long entry ends in "…" and shows whole as a tooltip.
        label->set_xalign(0.0F);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_tooltip_text(entry.text);
        label->set_margin_top(8);
        label->set_margin_bottom(8);
        label->set_margin_start(12);
        label->set_margin_end(12);
        auto* row = Gtk::manage(new Gtk::ListBoxRow());
        row->add(*label);
        setAccessibleName(*row, entry.text);
        row->show_all();
        list_.append(*row);
    }
}

}  // namespace tavlo::ui
