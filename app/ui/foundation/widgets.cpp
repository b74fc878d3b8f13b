#include "ui/foundation/widgets.h"

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "core/i18n.h"

namespace tavlo::ui {

namespace {

// The window whose width decides the layout; null while the widget is not in one.
const Gtk::Window* windowOf(const Gtk::Widget& widget) {
    const Gtk::Widget* top = widget.get_toplevel();
    if (!top || !top->get_is_toplevel())
        return nullptr;
    return dynamic_cast<const Gtk::Window*>(top);
}

}  // namespace

// --- small helpers ---

namespace {

// The button a drop-down shows, which is what takes the keyboard focus.
GtkWidget* comboButton(GtkWidget* widget) {
    GtkWidget* found = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer result) {
            auto* button = static_cast<GtkWidget**>(result);
            if (*button != nullptr)
                return;
            if (GTK_IS_TOGGLE_BUTTON(child))
                *button = child;
            else if (GTK_IS_CONTAINER(child))
                *button = comboButton(child);
        },
        &found);
    return found;
}

}  // namespace

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    if (auto accessible = widget.get_accessible())
        accessible->set_name(name);
    // A drop-down's button takes the focus: a screen reader names it too.
    if (GTK_IS_COMBO_BOX(widget.gobj())) {
        if (GtkWidget* button = comboButton(widget.gobj()))
            atk_object_set_name(gtk_widget_get_accessible(button), name.c_str());
    }
}

void addClass(Gtk::Widget& widget, std::initializer_list<const char*> names) {
    auto style = widget.get_style_context();
    for (const char* name : names)
        style->add_class(name);
}

void wrapLabel(Gtk::Label& label, float xalign) {
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label.set_xalign(xalign);
    // The lines themselves follow xalign: the label is as wide as its room.
    label.set_justify(xalign == 0.5F  ? Gtk::JUSTIFY_CENTER
                      : xalign > 0.5F ? Gtk::JUSTIFY_RIGHT
                                      : Gtk::JUSTIFY_LEFT);
    label.set_max_width_chars(1);
    label.set_halign(Gtk::ALIGN_FILL);
}

void centredNotice(Gtk::Label& label, std::initializer_list<const char*> classes) {
    wrapLabel(label, 0.5F);
    label.set_valign(Gtk::ALIGN_CENTER);
    label.set_margin_start(24);
    label.set_margin_end(24);
    addClass(label, "dim-label");
    addClass(label, classes);
}

void tabIntoListOnce(Gtk::ListBox& list) {
    list.signal_focus().connect(
        [&list](Gtk::DirectionType direction) {
            if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD)
                return false;  // GTK's own: the arrow keys move between rows
            if (Gtk::Widget* row = list.get_focus_child()) {
                if (row->child_focus(direction))
                    return true;  // a control inside the row
                // Out of the list: it moved nothing, its container goes on.
                g_signal_stop_emission_by_name(list.gobj(), "focus");
                return false;
            }
            // Into the list, from either side: the selected row, else the first.
            Gtk::ListBoxRow* row = list.get_selected_row();
            for (int i = 0; row == nullptr || !row->get_visible() || !row->get_child_visible() ||
                            !row->is_sensitive() || !row->get_can_focus();
                 ++i) {
                row = list.get_row_at_index(i);
                if (row == nullptr)
                    break;
            }
            g_signal_stop_emission_by_name(list.gobj(), "focus");
            if (row == nullptr)
                return false;
            row->grab_focus();
            return true;
        },
        false);
}

void scrollWithKeys(Gtk::ScrolledWindow& area, const std::string& name) {
    area.set_can_focus(true);
    addClass(area, "scroll-pane");
    setAccessibleName(area, name);
    area.signal_key_press_event().connect(
        [&area](GdkEventKey* event) {
            if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0)
                return false;
            const auto adjustment = area.get_vadjustment();
            const double step = std::max(40.0, adjustment->get_step_increment());
            const double end = std::max(adjustment->get_lower(),
                                        adjustment->get_upper() - adjustment->get_page_size());
            double value = adjustment->get_value();
            switch (event->keyval) {
                case GDK_KEY_Up:
                case GDK_KEY_KP_Up:
                    value -= step;
                    break;
                case GDK_KEY_Down:
                case GDK_KEY_KP_Down:
                    value += step;
                    break;
                case GDK_KEY_Home:
                case GDK_KEY_KP_Home:
                    value = adjustment->get_lower();
                    break;
                case GDK_KEY_End:
                case GDK_KEY_KP_End:
                    value = end;
                    break;
                default:
                    return false;
            }
            adjustment->set_value(std::clamp(value, adjustment->get_lower(), end));
            return true;
        },
        false);
    // GTK draws no focus ring for a scrolled window; this one lies inside its
    // edges, so no neighbour or window edge cuts it off.
    area.signal_draw().connect(
        [&area](const Cairo::RefPtr<Cairo::Context>& context) {
            if (area.has_visible_focus())
                area.get_style_context()->render_focus(context, 0, 0, area.get_allocated_width(),
                                                       area.get_allocated_height());
            return false;
        },
        true);
}

bool focusFirstControl(Gtk::Widget& area) {
    auto* window = dynamic_cast<Gtk::Window*>(area.get_toplevel());
    if (window == nullptr || !window->get_is_toplevel())
        return false;
    // Tab's order follows where the controls are: a page shown for the first
    // time a moment ago is laid out first.
    window->check_resize();
    Gtk::Widget* before = window->get_focus();
    // Tab goes on from where the focus is inside a container; forgetting
    // that makes it start at the container's first control.
    for (GtkWidget* at = before != nullptr ? gtk_widget_get_parent(before->gobj()) : nullptr;
         at != nullptr; at = gtk_widget_get_parent(at))
        gtk_container_set_focus_child(GTK_CONTAINER(at), nullptr);
    if (area.child_focus(Gtk::DIR_TAB_FORWARD))
        return true;
    if (before != nullptr)
        before->grab_focus();
    return false;
}

void makeSelectable(Gtk::Label& label) {
    label.set_selectable(true);
    label.set_can_focus(false);
}

void setButtonText(Gtk::Button& button, const std::string& text) {
    button.set_label(text);
    setAccessibleName(button, text);
}

// --- LabelledField ---

LabelledField::LabelledField() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_spacing(4);
    label_.set_xalign(0.0F);
    label_.set_mnemonic_widget(entry_);
    entry_.set_hexpand(true);
    // Short at least: the field takes the width its column gives it, and
    // two fields share a row of a phone's width.
    entry_.set_width_chars(6);
    entry_.set_activates_default(false);
    pack_start(label_, Gtk::PACK_SHRINK);
    pack_start(entry_, Gtk::PACK_SHRINK);
}

void LabelledField::setLabel(const std::string& text) {
    label_.set_text(text);
    setAccessibleName(entry_, text);
}

// --- WidthClamp ---

WidthClamp::WidthClamp(int maxWidth) : maxWidth_(maxWidth) {
    set_has_window(false);
}

Gtk::SizeRequestMode WidthClamp::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void WidthClamp::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const Gtk::Widget* child = visibleChild()) {
        child->get_preferred_width(minimum, natural);
        natural = std::max(minimum, maxWidth_);
    }
}

void WidthClamp::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const Gtk::Widget* child = visibleChild())
        child->get_preferred_height_for_width(childWidth(width), minimum, natural);
}

void WidthClamp::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minWidth = 0;
    int natWidth = 0;
    get_preferred_width_vfunc(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
}

void WidthClamp::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void WidthClamp::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    Gtk::Widget* child = get_child();
    if (!child || !child->get_visible())
        return;
    Gtk::Allocation inner = allocation;
    inner.set_width(childWidth(allocation.get_width()));
    inner.set_x(allocation.get_x() + (allocation.get_width() - inner.get_width()) / 2);
    child->size_allocate(inner);
}

const Gtk::Widget* WidthClamp::visibleChild() const {
    const Gtk::Widget* child = get_child();
    return child && child->get_visible() ? child : nullptr;
}

int WidthClamp::childWidth(int available) const {
    int minimum = 0;
    int natural = 0;
    if (const Gtk::Widget* child = visibleChild())
        child->get_preferred_width(minimum, natural);
    return std::max(minimum, std::min(available, maxWidth_));
}

// --- TabOrderBox ---

bool TabOrderBox::on_focus(Gtk::DirectionType direction) {
    if (order_.empty() || (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD))
        return Gtk::Box::on_focus(direction);
    std::vector<Gtk::Widget*> order;
    for (Gtk::Widget* child : order_) {
        if (child->get_visible() && child->get_child_visible())
            order.push_back(child);
    }
    if (direction == Gtk::DIR_TAB_BACKWARD)
        std::reverse(order.begin(), order.end());
    // From the child that holds the focus on, or from the first.
    auto at = order.begin();
    if (Gtk::Widget* current = get_focus_child()) {
        at = std::find(order.begin(), order.end(), current);
        if (at == order.end())
            at = order.begin();
    }
    for (; at != order.end(); ++at) {
        if ((*at)->child_focus(direction))
            return true;
    }
    return false;
}

// --- Card ---

Card::Card(int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_spacing(spacing);
    addClass(*this, "card");
}

// --- ListRow ---

ListRow::ListRow() {
    addClass(*this, "list-row");
    row_.set_spacing(16);
    row_.set_margin_top(8);
    row_.set_margin_bottom(8);
    row_.set_margin_start(16);
    row_.set_margin_end(16);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    icon_.set_no_show_all(true);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    texts_.set_spacing(2);
    texts_.set_valign(Gtk::ALIGN_CENTER);
    title_.set_xalign(0.0F);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    addClass(title_, "body-large");
    subtitle_.set_xalign(0.0F);
    subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    addClass(subtitle_, {"body-medium", "dim-label"});
    subtitle_.set_no_show_all(true);
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    add(row_);
    show_all_children();
}

void ListRow::setIcon(const std::string& iconName) {
    icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon_.set_visible(!iconName.empty());
}

void ListRow::setTitle(const std::string& title) {
    title_.set_text(title);
    setAccessibleName(*this, title);
}

void ListRow::setSubtitle(const std::string& subtitle) {
    subtitle_.set_text(subtitle);
    subtitle_.set_visible(!subtitle.empty());
    if (auto accessible = get_accessible())
        accessible->set_description(subtitle);
}

void ListRow::setSubtitleLines(int lines) {
    if (lines <= 1) {
        subtitle_.set_line_wrap(false);
        subtitle_.set_lines(-1);
        return;
    }
    // Wrapped lines need a width to wrap at, not the whole text's.
    subtitle_.set_line_wrap(true);
    subtitle_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    subtitle_.set_lines(lines);
    subtitle_.set_max_width_chars(1);
}

void ListRow::setTrailing(Gtk::Widget* trailing) {
    if (trailing_ != nullptr)
        row_.remove(*trailing_);  // managed: the box held the only reference
    trailing_ = trailing;
    if (trailing_ != nullptr) {
        Gtk::manage(trailing_);
        trailing_->set_valign(Gtk::ALIGN_CENTER);
        row_.pack_end(*trailing_, Gtk::PACK_SHRINK);
        trailing_->show();
    }
}

bool isCompact(const Gtk::Widget& context) {
    const Gtk::Window* window = windowOf(context);
    if (!window)
        return false;
    // The window's own size without the shadow a client-side frame draws
    // around it; before the window is shown, the size it will open with.
    int width = 0;
    int height = 0;
    window->get_size(width, height);
    return width > 0 && width < k_compact_width;
}

// --- CompactWatch ---

CompactWatch::CompactWatch(Gtk::Widget& widget, std::function<void(bool)> onChange)
    : widget_(widget), onChange_(std::move(onChange)) {
    hierarchy_ = widget_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { track(); });
    track();
}

CompactWatch::~CompactWatch() = default;

void CompactWatch::track() {
    allocation_.disconnect();
    Gtk::Widget* top = widget_.get_toplevel();
    if (top && top->get_is_toplevel()) {
        allocation_ = top->signal_size_allocate().connect([this](Gtk::Allocation&) { check(); });
        // Landing in a window (a screen pushed into a narrow one) takes its
        // layout at once, not a moment later: the other layout would first
        // ask the window for its width, and a narrow window would grow.
        if (const bool now = isCompact(widget_); now != compact_) {
            pending_.disconnect();
            compact_ = now;
            onChange_(now);
        }
    }
    check();
}

void CompactWatch::check() {
    // Layout changes wait for an idle moment: changing what is shown while the
    // window is being allocated would ask for a new allocation in the middle.
    if (pending_.connected())
        return;
    pending_ = Glib::signal_idle().connect(
        [this] {
            const bool now = isCompact(widget_);
            if (now != compact_) {
                compact_ = now;
                onChange_(now);
            }
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

// --- PageHeader ---

PageHeader::PageHeader(const std::string& title, std::vector<Gtk::Widget*> actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      actions_(Gtk::ORIENTATION_HORIZONTAL),
      hasActions_(!actions.empty()),
      compact_(*this, [this](bool compact) { applyLayout(compact); }) {
    get_style_context()->add_class("page-header");
    title_.get_style_context()->add_class("page-title");
    title_.get_style_context()->add_class("headline-small");
    title_.set_text(title);
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_hexpand(true);
    pack_start(title_, true, true);

    actions_.set_spacing(8);
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.set_valign(Gtk::ALIGN_CENTER);
    for (Gtk::Widget* action : actions) {
        Gtk::manage(action);
        actions_.pack_start(*action, false, false);
    }
    pack_end(actions_, false, true);
    show_all_children();
    title_.set_no_show_all(true);
    actions_.set_no_show_all(true);
    applyLayout(false);
}

void PageHeader::setTitle(const std::string& title) {
    title_.set_text(title);
}

void PageHeader::addAction(Gtk::Widget& action) {
    actions_.pack_start(action, false, false);
    action.show();
    hasActions_ = true;
    applyLayout(compact_.compact());
}

void PageHeader::applyLayout(bool compact) {
    auto style = get_style_context();
    if (compact) {
        style->add_class("compact");
        if (hasActions_)
            style->remove_class("empty");
        else
            style->add_class("empty");
    } else {
        style->remove_class("compact");
        style->remove_class("empty");
    }
    // Hidden rather than removed, so the title keeps its text for the way back.
    title_.set_visible(!compact);
    // Compact: the row of actions takes the free width and keeps to its right end.
    child_property_expand(actions_).set_value(compact);
    actions_.set_visible(hasActions_);
}

// --- icon buttons ---

Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    button->set_always_show_image(true);
    button->get_style_context()->add_class("flat");
    setIconButtonText(*button, tooltip);
    return button;
}

void setIconButtonText(Gtk::Button& button, const std::string& tooltip) {
    button.set_tooltip_text(tooltip);
    setAccessibleName(button, tooltip);
}

// --- Pill ---

Pill::Pill(const std::string& text) : Gtk::Label(text) {
    get_style_context()->add_class("pill");
    set_valign(Gtk::ALIGN_CENTER);
}

}  // namespace tavlo::ui
