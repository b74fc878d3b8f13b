/*
 * Measures a live GTK window and turns what does not fit into lines of text, and follows the
 * keyboard focus through a window as a list of stops. For the layout, the widget tree is flattened
 * into a vector once per window, and the checks for size, wrapping labels and focus rings append
 * to one shared vector of faults; the walk then repeats for mapped dialogs that are transient for
 * that window. The focus walk sends one key again and again and names where the focus lands. Both
 * read allocations and mapped state, so the window has to be on screen and laid out before the
 * call.
 */
#include "screen_checks.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "screen_fixture.h"

namespace tavlo::ui::testing {

namespace {

// Every widget below `widget`, internal parts included, in tree order.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& into) {
    // The widget itself comes first, ahead of its children, so a window is part of its own list.
    into.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        // Unlike gtk_container_foreach, forall also visits children a container made for itself.
        // The callback is a plain C function pointer, so the lambda captures nothing and receives
        // the vector through the user data.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer list) {
                collect(child, *static_cast<std::vector<GtkWidget*>*>(list));
            },
            &into);
    }
}

// The visible flag belongs to the widget alone: it stays set inside a hidden parent or on a stack
// page that is not showing. Being mapped is what rules those cases out.
bool shown(GtkWidget* widget) {
    return gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget) &&
           gtk_widget_is_drawable(widget);
}

// Controls a user acts on with the keyboard. A scrolled window takes the
// focus only when nothing inside it does, so that its keys scroll it.
bool interactive(GtkWidget* widget) {
    for (GType type : {GTK_TYPE_BUTTON, GTK_TYPE_ENTRY, GTK_TYPE_LIST_BOX_ROW,
                       GTK_TYPE_FLOW_BOX_CHILD, GTK_TYPE_SWITCH, GTK_TYPE_TREE_VIEW,
                       GTK_TYPE_TEXT_VIEW, GTK_TYPE_NOTEBOOK, GTK_TYPE_RANGE, GTK_TYPE_COMBO_BOX,
                       GTK_TYPE_ICON_VIEW, GTK_TYPE_CALENDAR, GTK_TYPE_SCROLLED_WINDOW}) {
        // Subclasses count as well, so a GtkToggleButton passes as a GtkButton.
        if (g_type_is_a(G_OBJECT_TYPE(widget), type))
            return true;
    }
    return false;
}

// A rectangle in pixels whose right and bottom edges lie just outside it: x 10 with width 20
// covers 10 to 29, and right() is 30.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    // Shared edges still count as inside, so a box contains itself.
    bool contains(const Box& other) const {
        return other.x >= x && other.y >= y && other.right() <= right() &&
               other.bottom() <= bottom();
    }
    // Boxes that merely touch do not overlap: one that ends at right() 10 and one that starts at x
    // 10 fail the strict comparison.
    bool overlaps(const Box& other) const {
        return other.x < right() && x < other.right() && other.y < bottom() && y < other.bottom();
    }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "×" << box.height << " at " << box.x << "," << box.y;
}

// The widget's allocation in the coordinates of its top-level window.
Box inWindow(GtkWidget* widget) {
    Box box{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
    // Where GTK cannot translate, it stores nothing and the position stays 0,0. The results of two
    // calls can be compared only for widgets of the same top-level window.
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &box.x, &box.y);
    return box;
}

// How far the widget's focus ring reaches beyond its allocation, as the
// theme draws it for the focused widget.
int ringReach(GtkWidget* widget) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    int width = 0;
    int offset = 0;
    GtkBorderStyle line = GTK_BORDER_STYLE_NONE;
    // The focused flag is added to the current state for this query alone, so the ring can be
    // measured on every control without moving the focus.
    gtk_style_context_get(
        style, GtkStateFlags(gtk_style_context_get_state(style) | GTK_STATE_FLAG_FOCUSED),
        "outline-width", &width, "outline-offset", &offset, "outline-style", &line, nullptr);
    // A negative offset pulls the ring inwards: width 2 with offset -4 gives -2, which counts as 0
    // because nothing leaves the allocation. Width 2 with offset 1 gives 3.
    return line == GTK_BORDER_STYLE_NONE ? 0 : std::max(0, width + offset);
}

// Moves all four sides outwards: 20×10 at 5,5 grown by 3 becomes 26×16 at 2,2.
Box grown(Box box, int by) {
    return {box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by};
}

// A widget as a fault names it: its type and its name or text.
std::string describe(GtkWidget* widget) {
    std::ostringstream out;
    out << G_OBJECT_TYPE_NAME(widget);
    std::string text;
    if (GTK_IS_LABEL(widget))
        text = gtk_label_get_text(GTK_LABEL(widget));
    else if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        text = atk_object_get_name(accessible) ? atk_object_get_name(accessible) : "";
    if (!text.empty()) {
        if (text.size() > 48) {
            text.resize(45);
            text += "…";
        }
        out << " \"" << text << "\"";
    }
    return out.str();
}

// The widest piece of the label's text that cannot be broken onto two
// lines (a word, or a part of one after a hyphen), in pixels, as the label
// lays it out.
int longestWord(GtkLabel* label) {
    // The work is done on a copy, because the changes to width and ellipsis below would otherwise
    // alter the label's own layout.
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(label));
    // Width -1 turns wrapping off, so a word the label has already broken is measured in one
    // piece.
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    const char* text = pango_layout_get_text(layout);
    gint count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    // Pango returns one attribute more than there are characters, for the position after the last
    // one.
    const int characters = count - 1;
    // Gives the x position of a character in Pango units. Attributes count characters while
    // Pango's index counts bytes, so the offset is converted through the UTF-8 text; the position
    // past the end is taken from the width of the layout.
    auto xOf = [&](int character) {
        if (character >= characters) {
            int width = 0;
            pango_layout_get_size(layout, &width, nullptr);
            return width;
        }
        PangoRectangle place;
        const int index = static_cast<int>(g_utf8_offset_to_pointer(text, character) - text);
        pango_layout_index_to_pos(layout, index, &place);
        return place.x;
    };
    int widest = 0;
    int start = 0;
    // A break flag at a position allows a new line before that character. In "ab cde" it is set at
    // 3, which closes the piece 0 to 3; the end of the text, 6, closes the piece 3 to 6 without a
    // flag.
    for (int at = 1; at <= characters; ++at) {
        if (at < characters && !attrs[at].is_line_break)
            continue;
        int end = at;
        // White space at the end of a line needs no room, so "ab " is measured as "ab", from 0 to
        // 2. A piece made of white space alone shrinks to nothing and is passed over.
        while (end > start && attrs[end - 1].is_white)
            --end;
        // In right-to-left text x falls as the characters advance, hence the absolute difference.
        if (end > start)
            widest = std::max(widest, std::abs(xOf(end) - xOf(start)));
        start = at;
    }
    // The text and the attributes belong to the copy, so it is released after their last use.
    g_object_unref(layout);
    // Rounds up from Pango units to whole pixels, so that a fraction of a pixel still counts as
    // needed room.
    return PANGO_PIXELS_CEIL(widest);
}

// The width the label's text gets: its allocation without padding and border.
int textWidth(GtkWidget* widget) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    const GtkStateFlags state = gtk_style_context_get_state(style);
    GtkBorder padding;
    GtkBorder border;
    gtk_style_context_get_padding(style, state, &padding);
    gtk_style_context_get_border(style, state, &border);
    return gtk_widget_get_allocated_width(widget) - padding.left - padding.right - border.left -
           border.right;
}

bool insideScrolling(GtkWidget* widget) {
    return gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW) != nullptr;
}

// Looks at labels that wrap and have text. A label that does not wrap asks for its full width, or
// for its ellipsis, and has no word to break.
void checkLabels(const std::vector<GtkWidget*>& widgets, std::vector<std::string>& faults) {
    for (GtkWidget* widget : widgets) {
        if (!GTK_IS_LABEL(widget) || !shown(widget) ||
            !gtk_label_get_line_wrap(GTK_LABEL(widget)) ||
            *gtk_label_get_text(GTK_LABEL(widget)) == '\0')
            continue;
        const int needs = longestWord(GTK_LABEL(widget));
        const int has = textWidth(widget);
        // One pixel of difference is tolerated: with 100 px available, a word of 101 passes and
        // one of 102 is a fault.
        if (needs > has + 1) {
            std::ostringstream out;
            out << describe(widget) << " wraps at " << has << " px, its longest word needs "
                << needs << " px";
            faults.push_back(out.str());
        }
    }
}

// Focus rings: a control within its parent, its ring inside the window it
// is drawn in and over no other control.
void checkControls(const std::vector<GtkWidget*>& widgets, std::vector<std::string>& faults) {
    // Gathered first, because each ring is later compared with the other controls.
    std::vector<GtkWidget*> controls;
    for (GtkWidget* widget : widgets) {
        if (shown(widget) && gtk_widget_get_can_focus(widget) && interactive(widget) &&
            gtk_widget_get_sensitive(widget))
            controls.push_back(widget);
    }
    for (GtkWidget* control : controls) {
        const Box box = inWindow(control);
        GtkWidget* parent = gtk_widget_get_parent(control);
        // Scrolled content is larger than its view on purpose.
        if (parent != nullptr && !GTK_IS_VIEWPORT(parent) && !GTK_IS_WINDOW(parent) &&
            !inWindow(parent).contains(box)) {
            std::ostringstream out;
            out << describe(control) << " (" << box << ") reaches beyond its parent "
                << describe(parent) << " (" << inWindow(parent) << ")";
            faults.push_back(out.str());
        }
        // Drawing is cut at the edges of the GDK window a widget draws in.
        const int reach = ringReach(control);
        // An allocation is relative to the GDK window of the parent. A widget with a window of its
        // own therefore needs its parent's window here, while for one without,
        // gtk_widget_get_window already returns the window it shares.
        GdkWindow* area = gtk_widget_get_has_window(control) ? gtk_widget_get_parent_window(control)
                                                             : gtk_widget_get_window(control);
        GtkAllocation allocation;
        gtk_widget_get_allocation(control, &allocation);
        if (area != nullptr && reach > 0) {
            // An allocation at x 2 with a reach of 3 starts drawing at -1, which is outside the
            // room and loses a column of the ring.
            const Box drawn =
                grown({allocation.x, allocation.y, allocation.width, allocation.height}, reach);
            const Box room{0, 0, gdk_window_get_width(area), gdk_window_get_height(area)};
            if (!room.contains(drawn)) {
                std::ostringstream out;
                out << describe(control) << " has its focus ring cut off: it draws " << drawn
                    << " in an area of " << room.width << "×" << room.height;
                faults.push_back(out.str());
            }
        }
        if (reach == 0)
            continue;
        // The ring is set against the plain box of the other control, not against its ring. A pair
        // is met from both sides, so two controls that crowd each other give two faults.
        const Box ring = grown(box, reach);
        for (GtkWidget* other : controls) {
            // A control nested in another, such as a button in a list row, lies within its ring by
            // design, and positions in different top-level windows have no common origin.
            if (other == control || gtk_widget_is_ancestor(other, control) ||
                gtk_widget_is_ancestor(control, other) ||
                gtk_widget_get_toplevel(other) != gtk_widget_get_toplevel(control))
                continue;
            // Controls in different scrolled views never share the screen's pixels.
            if (insideScrolling(control) != insideScrolling(other))
                continue;
            if (ring.overlaps(inWindow(other))) {
                std::ostringstream out;
                out << describe(control) << " has its focus ring (" << ring << ") over "
                    << describe(other) << " (" << inWindow(other) << ")";
                faults.push_back(out.str());
            }
        }
    }
}

// The window's content fits into the window: nothing asks for more.
void checkSize(GtkWindow* window, std::vector<std::string>& faults) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child == nullptr || !gtk_widget_get_visible(child))
        return;
    int minWidth = 0;
    int minHeight = 0;
    int natural = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(window), &minWidth, &natural);
    // Wrapped text gets taller as it gets narrower, so the height is asked for at the width the
    // window really has.
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(window),
                                              gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                                              &minHeight, &natural);
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    if (minWidth > width || minHeight > height) {
        std::ostringstream out;
        out << describe(GTK_WIDGET(window)) << " of " << width << "×" << height
            << " px holds content that needs at least " << minWidth << "×" << minHeight << " px";
        faults.push_back(out.str());
    }
}

// Follows the child with the largest minimum width from the top down, to show which widget forces
// the width. The result reads like "GtkDialog 400 > GtkBox 380 > GtkLabel 360", with each number
// being a minimum in pixels.
std::string widestPathOf(GtkWidget* top) {
    std::ostringstream out;
    GtkWidget* at = top;
    // The descent ends at a widget without visible children, or after 40 levels to keep the
    // message bounded.
    for (int depth = 0; at != nullptr && depth < 40; ++depth) {
        int minimum = 0;
        int natural = 0;
        gtk_widget_get_preferred_width(at, &minimum, &natural);
        out << (depth > 0 ? " > " : "") << describe(at) << " " << minimum;
        GtkWidget* widest = nullptr;
        // Starts below zero so that a child with a minimum of 0 can still be followed. Among
        // equals the first one stays.
        int most = -1;
        if (GTK_IS_CONTAINER(at)) {
            std::vector<GtkWidget*> children;
            gtk_container_forall(
                GTK_CONTAINER(at),
                [](GtkWidget* child, gpointer list) {
                    static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
                },
                &children);
            for (GtkWidget* child : children) {
                if (!gtk_widget_get_visible(child))
                    continue;
                int childMinimum = 0;
                gtk_widget_get_preferred_width(child, &childMinimum, &natural);
                if (childMinimum > most) {
                    most = childMinimum;
                    widest = child;
                }
            }
        }
        at = widest;
    }
    return out.str();
}

// A dialog fits into the window it belongs to, and its buttons are on it.
void checkDialog(GtkWindow* dialog, GtkWindow* parent, std::vector<std::string>& faults) {
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(dialog));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(dialog));
    const int roomWidth = gtk_widget_get_allocated_width(GTK_WIDGET(parent));
    const int roomHeight = gtk_widget_get_allocated_height(GTK_WIDGET(parent));
    if (width > roomWidth || height > roomHeight) {
        std::ostringstream out;
        out << describe(GTK_WIDGET(dialog)) << " is " << width << "×" << height
            << " px, larger than its window of " << roomWidth << "×" << roomHeight
            << " px: " << widestPathOf(GTK_WIDGET(dialog));
        faults.push_back(out.str());
    }
    std::vector<GtkWidget*> widgets;
    collect(GTK_WIDGET(dialog), widgets);
    // Starts at 0,0 because inWindow measures from the dialog, which is the top-level window of
    // its buttons. Buttons in a scrolled window are left out, as they may be scrolled out of view.
    const Box whole{0, 0, width, height};
    for (GtkWidget* widget : widgets) {
        if (GTK_IS_BUTTON(widget) && shown(widget) && !insideScrolling(widget) &&
            !whole.contains(inWindow(widget))) {
            std::ostringstream out;
            out << describe(widget) << " (" << inWindow(widget) << ") lies outside its dialog of "
                << width << "×" << height << " px";
            faults.push_back(out.str());
        }
    }
}

void checkWindow(GtkWindow* window, std::vector<std::string>& faults) {
    std::vector<GtkWidget*> widgets;
    collect(GTK_WIDGET(window), widgets);
    checkSize(window, faults);
    checkLabels(widgets, faults);
    checkControls(widgets, faults);
    // The dialogs open over this window, and theirs.
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next) {
        auto* dialog = GTK_WINDOW(at->data);
        if (dialog != window && gtk_window_get_transient_for(dialog) == window &&
            gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
            // The dialog is first compared with its parent, then treated as a window in its own
            // right, which also reaches dialogs opened over it.
            checkDialog(dialog, window, faults);
            checkWindow(dialog, faults);
        }
    }
    g_list_free(windows);
}

}  // namespace

// The accessible name, or the type in angle brackets when that is missing or empty, as in
// "<GtkEntry>".
std::string controlName(Gtk::Widget& widget) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    const char* name = accessible != nullptr ? atk_object_get_name(accessible) : nullptr;
    if (name != nullptr && *name != '\0')
        return name;
    return std::string("<") + G_OBJECT_TYPE_NAME(widget.gobj()) + ">";
}

// Returns the first reason why a user could not see or use the widget that has the focus, or an
// empty string when there is none.
std::string focusFault(Gtk::Widget& widget) {
    GtkWidget* raw = widget.gobj();
    if (!gtk_widget_get_visible(raw))
        return "hidden";
    if (!gtk_widget_get_mapped(raw) || !gtk_widget_is_drawable(raw))
        return "not on screen";
    // GTK 3 widgets start out at 1×1 before their first allocation, so a size of 1 means no size
    // yet.
    if (gtk_widget_get_allocated_width(raw) <= 1 || gtk_widget_get_allocated_height(raw) <= 1)
        return "no size";
    if (!interactive(raw))
        return std::string("no control: ") + G_OBJECT_TYPE_NAME(raw);
    return {};
}

// Returns the stops after the starting one, in order. From A through B and C the result is B, C,
// A: the start comes last when the cycle closes. If it has not closed after `limit` key presses,
// the list ends without the start.
std::vector<std::string> focusCycle(Gtk::Window& window, const std::string& key, int limit) {
    std::vector<std::string> stops;
    Gtk::Widget* start = window.get_focus();
    if (start == nullptr)
        return {"(no focus)"};
    Gtk::Widget* before = start;
    for (int i = 0; i < limit; ++i) {
        pressKey(window, key);
        // GTK lays out what a key changed on the next frame; the check looks
        // at the result, as the user would.
        gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
        Gtk::Widget* now = window.get_focus();
        if (now == nullptr) {
            stops.push_back("(no focus)");
            break;
        }
        // A window with one control keeps the focus on it.
        if (now == before && now != start) {
            // The key left the focus where it was, on a control other than the start, so more
            // presses would repeat the same stop until the limit.
            stops.push_back("(stuck)");
            break;
        }
        std::string name = controlName(*now);
        // A fault is added to the name and the walk goes on, so one bad stop does not hide those
        // after it.
        if (const std::string fault = focusFault(*now); !fault.empty())
            name += " [" + fault + "]";
        stops.push_back(name);
        if (now == start)
            break;
        before = now;
    }
    return stops;
}

std::string widestPath(Gtk::Window& window) {
    return widestPathOf(GTK_WIDGET(window.gobj()));
}

// An empty result means that no check found a fault. Faults of the window come before those of its
// dialogs.
std::vector<std::string> layoutFaults(Gtk::Window& window) {
    std::vector<std::string> faults;
    checkWindow(window.gobj(), faults);
    return faults;
}

}  // namespace tavlo::ui::testing
