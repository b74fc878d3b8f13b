#include "ui/foundation/wrap_box.h"

#include <algorithm>

namespace tavlo::ui {

WrapBox::WrapBox(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
    set_has_window(false);
    set_redraw_on_allocate(false);
}

WrapBox::~WrapBox() {
    // GTK unparents a container's children when it destroys the container,
    // but it reaches them through forall_vfunc, and a box destroyed from C++
    // (a member of its screen) is no WrapBox any more by then: the children
    // would keep a parent that is freed a moment later, and whatever still
    // reaches them (their accessibles, above all) would walk into it.
    clear();
}

void WrapBox::append(Gtk::Widget& child) {
    add(child);
}

void WrapBox::clear() {
    const std::vector<Gtk::Widget*> old = children_;
    for (Gtk::Widget* child : old)
        remove(*child);  // a managed child had only this box holding it
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // At least the widest child; at best all of them on one line.
    minimum = 0;
    natural = 0;
    int shown = 0;
    for (const Gtk::Widget* child : children_) {
        if (!child->get_visible())
            continue;
        int min = 0;
        int nat = 0;
        child->get_preferred_width(min, nat);
        minimum = std::max(minimum, min);
        natural += nat + (shown++ > 0 ? spacing_ : 0);
    }
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = layout(width, {});
}

void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minWidth = 0;
    int natWidth = 0;
    get_preferred_width_vfunc(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const int x0 = allocation.get_x();
    const int y0 = allocation.get_y();
    layout(allocation.get_width(), [x0, y0](Gtk::Widget& child, const Gtk::Allocation& where) {
        Gtk::Allocation placed(x0 + where.get_x(), y0 + where.get_y(), where.get_width(),
                               where.get_height());
        child.size_allocate(placed);
    });
}

int WrapBox::layout(int width, const Place& place) const {
    struct Item {
        Gtk::Widget* child;
        int width;
        int height;
    };
    std::vector<Item> line;
    int y = 0;
    int x = 0;
    bool any = false;
    auto finishLine = [&] {
        int height = 0;
        for (const Item& item : line)
            height = std::max(height, item.height);
        if (place) {
            int at = 0;
            for (const Item& item : line) {
                place(*item.child, Gtk::Allocation(at, y, item.width, height));
                at += item.width + spacing_;
            }
        }
        y += height;
        line.clear();
        x = 0;
    };
    for (Gtk::Widget* child : children_) {
        if (!child->get_visible())
            continue;
        int min = 0;
        int nat = 0;
        child->get_preferred_width(min, nat);
        const int w = std::max(min, std::min(nat, width));
        if (!line.empty() && x + spacing_ + w > width) {
            finishLine();
            y += lineSpacing_;
        }
        int minHeight = 0;
        int natHeight = 0;
        child->get_preferred_height_for_width(w, minHeight, natHeight);
        x += (line.empty() ? 0 : spacing_) + w;
        line.push_back({child, w, natHeight});
        any = true;
    }
    if (!line.empty())
        finishLine();
    return any ? y : 0;
}

void WrapBox::on_add(Gtk::Widget* child) {
    children_.push_back(child);
    child->set_parent(*this);
    queue_resize();
}

void WrapBox::on_remove(Gtk::Widget* child) {
    const auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    const bool visible = child->get_visible();
    children_.erase(it);
    child->unparent();
    if (visible)
        queue_resize();
}

void WrapBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // A copy: the callback may remove the child it is given.
    const std::vector<Gtk::Widget*> children = children_;
    for (Gtk::Widget* child : children)
        callback(child->gobj(), data);
}

GType WrapBox::child_type_vfunc() const {
    return Gtk::Widget::get_type();
}

}  // namespace tavlo::ui
