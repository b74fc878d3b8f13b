#pragma once

// The building blocks screens are assembled from: small helpers for style
// classes, accessible names and wrapping labels; a labelled input, a width
// clamp, a card, a list row, a centred notice, the page's title row, icon
// buttons, a small tinted label; and the test for the narrow layout with a
// watch that reports when a window crosses it. Each block sets its
// accessible names itself. Loading a screen's data: loader.h.

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/foundation/connections.h"

namespace tavlo::ui {

// --- small helpers ---

void setAccessibleName(Gtk::Widget& widget, const std::string& name);
void addClass(Gtk::Widget& widget, std::initializer_list<const char*> names);
inline void addClass(Gtk::Widget& widget, const char* name) {
    addClass(widget, {name});
}
// A label that wraps at the width its container gives it, its lines placed
// by xalign. Without this a wrapped label asks for its whole text on one
// line and widens its window. It fills the width it is given: a wrapping
// label aligned to the centre or a side would get only the width of its
// narrowest line, one syllable.
void wrapLabel(Gtk::Label& label, float xalign = 0.0F);
// A notice in place of content that is not there (an empty list, a file
// without a preview): a dimmed text, wrapped and centred in the room it is
// given, with the classes given besides.
void centredNotice(Gtk::Label& label, std::initializer_list<const char*> classes = {});
// A list that is one stop for Tab: Tab goes into it at its selected row (or
// its first) and on out of it; the arrow keys move between its rows. A list
// of fifty search hits would otherwise take fifty presses of Tab to cross.
void tabIntoListOnce(Gtk::ListBox& list);
// A scrolled area that is a stop for Tab because reading it is what it is
// for (a PDF's pages, a document's details): named `name`, showing its
// focus ring inside its edges, scrolled by the arrow keys, Home and End
// (Page Up and Page Down are the scrolled window's own). Other scrolled
// areas take no focus of their own: Tab goes to the controls inside them.
void scrollWithKeys(Gtk::ScrolledWindow& area, const std::string& name);
// Moves the keyboard focus to the first control inside `area` in Tab
// order, as if Tab had just come into it from before; false, and the focus
// left where it was, when it holds none.
bool focusFirstControl(Gtk::Widget& area);
// Text a user can select and copy with the pointer and its context menu.
// It is no stop for Tab, which goes from control to control (GTK would
// make it one, and select all of it on the way).
void makeSelectable(Gtk::Label& label);
// A button's visible text; the accessible name follows it.
void setButtonText(Gtk::Button& button, const std::string& text);

// --- blocks ---

// A text input with its label above it. The label names the entry for
// screen readers (mnemonic link and accessible name), so both change
// together through setLabel().
class LabelledField : public Gtk::Box {
  public:
    LabelledField();
    void setLabel(const std::string& text);
    Gtk::Label& label() { return label_; }
    Gtk::Entry& entry() { return entry_; }

  private:
    Gtk::Label label_;
    Gtk::Entry entry_;
};

// Gives its child the available width up to a maximum, centred; below that
// the child shrinks with the window instead of forcing it wider.
class WidthClamp : public Gtk::Bin {
  public:
    explicit WidthClamp(int maxWidth);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    const Gtk::Widget* visibleChild() const;
    int childWidth(int available) const;
    int maxWidth_;
};

// A box whose children Tab visits in an order of its own instead of their
// order on screen: the review page's columns are list, PDF and form from
// left to right, but a user works through list, form, then PDF.
class TabOrderBox : public Gtk::Box {
  public:
    explicit TabOrderBox(Gtk::Orientation orientation) : Gtk::Box(orientation) {}
    // The children in the order Tab visits them; others are left out.
    void setTabOrder(std::vector<Gtk::Widget*> order) { order_ = std::move(order); }

  protected:
    bool on_focus(Gtk::DirectionType direction) override;

  private:
    std::vector<Gtk::Widget*> order_;
};

// A surface of the theme's card style holding a column of blocks.
class Card : public Gtk::Box {
  public:
    explicit Card(int spacing = 12);
};

// A row of a list: an optional icon, a title with a subtitle below it, and
// an optional trailing widget (an amount, a pill). The title is the row's
// accessible name, the subtitle its description.
class ListRow : public Gtk::ListBoxRow {
  public:
    ListRow();
    void setIcon(const std::string& iconName);
    void setTitle(const std::string& title);
    void setSubtitle(const std::string& subtitle);  // hidden while empty
    // How many lines the subtitle may wrap to before it is cut with an
    // ellipsis; 1 at first.
    void setSubtitleLines(int lines);
    // The row takes ownership of a managed widget; null removes it.
    void setTrailing(Gtk::Widget* trailing);

    std::string title() const { return title_.get_text(); }
    std::string subtitle() const { return subtitle_.get_text(); }
    Gtk::Widget* trailing() const { return trailing_; }
    // For a style class on the icon (its colour).
    Gtk::Image& icon() { return icon_; }

  private:
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Widget* trailing_ = nullptr;
};

// Windows narrower than this (logical pixels) use the compact layout.
constexpr int k_compact_width = 700;

// True when the window holding context is narrower than k_compact_width. A
// widget that is not in a window yet counts as wide.
bool isCompact(const Gtk::Widget& context);

// Calls onChange(compact) whenever the window holding the widget crosses
// k_compact_width, and when the widget lands in a window whose width says
// otherwise than the layout it has. The first comes from the main loop
// after the window's size allocation has finished, the second at once, so
// the screen never asks a narrow window for its wide layout's width; either
// way the callback may change the layout freely. Destroying the watch stops
// the calls.
class CompactWatch {
  public:
    CompactWatch(Gtk::Widget& widget, std::function<void(bool compact)> onChange);
    ~CompactWatch();
    CompactWatch(const CompactWatch&) = delete;
    CompactWatch& operator=(const CompactWatch&) = delete;

    // The layout last reported (false before the first report).
    bool compact() const { return compact_; }

  private:
    void track();
    void check();

    Gtk::Widget& widget_;
    std::function<void(bool)> onChange_;
    bool compact_ = false;
    ScopedConnection hierarchy_;
    ScopedConnection allocation_;
    ScopedConnection pending_;
};

// A page's title row. Wide: the title in the small headline style taking the
// free width, then the actions. Compact: no title (the frame's top bar shows
// the page's name), only the actions at the right edge, or a thin empty strip
// when there are none. Follows the window's width live.
class PageHeader : public Gtk::Box {
  public:
    // actions: buttons for the row, in order; the header takes ownership.
    explicit PageHeader(const std::string& title, std::vector<Gtk::Widget*> actions = {});

    void setTitle(const std::string& title);
    // Adds an action after those given before; the header takes ownership
    // of a managed widget.
    void addAction(Gtk::Widget& action);
    std::string title() const { return title_.get_text(); }
    bool compactLayout() const { return compact_.compact(); }

  private:
    void applyLayout(bool compact);

    Gtk::Label title_;
    Gtk::Box actions_;
    bool hasActions_ = false;
    CompactWatch compact_;
};

// An icon button whose tooltip is its only visible text; that text is also
// its accessible name. setIconButtonText() changes both.
Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip);
void setIconButtonText(Gtk::Button& button, const std::string& tooltip);

// A small label on a background tinted with the secondary colour.
class Pill : public Gtk::Label {
  public:
    explicit Pill(const std::string& text);
};

}  // namespace tavlo::ui
