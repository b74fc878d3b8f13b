/*
 * Shows one chosen text in a field and narrows a popover's list to the entries that hold every
 * typed word. Entries, their case-folded copies and the list's rows run in step, with the "none"
 * row in front, so entry i is row i + 1. popup() builds the rows if needed, sizes the scroller and
 * sets the search text. filterChanged() splits that text into words_, which the row filter, the
 * marked row and Enter go by. The user's choices end in choose(), which stores, closes and
 * reports, in that order.
 */
#include "ui/foundation/filter_select.h"

#include <glibmm/main.h>
#include <glibmm/ustring.h>
#include <gtkmm/listboxrow.h>

#include <algorithm>
#include <sstream>

#include "core/format.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

namespace {

// The popover's own frame around its content (padding and border of the
// theme, and its pointer), which the menu's height includes; a theme with a
// larger frame is corrected once the menu is allocated.
constexpr int k_menu_frame = 30;
// The row standing for "nothing chosen" carries this index.
constexpr int k_none_row = -1;

// Case folding goes further than lower-casing: "Straße" becomes "strasse", so typing STRASSE finds
// it. Entries and typed text must both pass through here.
std::string folded(const std::string& text) {
    return Glib::ustring(text).casefold();
}

}  // namespace

FilterSelect::FilterSelect() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_spacing(4);
    label_.set_xalign(0.0F);
    label_.set_mnemonic_widget(button_);
    pack_start(label_, Gtk::PACK_SHRINK);

    addClass(button_, "select-field");
    value_.set_xalign(0.0F);
    value_.set_ellipsize(Pango::ELLIPSIZE_END);
    value_.set_hexpand(true);
    arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    face_.set_spacing(8);
    face_.pack_start(value_, Gtk::PACK_EXPAND_WIDGET);
    face_.pack_end(arrow_, Gtk::PACK_SHRINK);
    button_.add(face_);
    pack_start(button_, Gtk::PACK_SHRINK);
    button_.signal_clicked().connect([this] { popup(); });
    button_.signal_key_press_event().connect(sigc::mem_fun(*this, &FilterSelect::fieldKey), false);

    menu_.set_relative_to(button_);
    menu_.set_position(Gtk::POS_BOTTOM);
    menu_.set_modal(true);
    menuBox_.set_spacing(4);
    search_.set_hexpand(true);
    menuBox_.pack_start(search_, Gtk::PACK_SHRINK);
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_can_focus(false);
    tabIntoListOnce(list_);
    scroll_.set_propagate_natural_height(true);
    list_.set_selection_mode(Gtk::SELECTION_BROWSE);
    list_.set_activate_on_single_click(true);
    list_.set_filter_func([this](Gtk::ListBoxRow* row) {
        // Row 0 gives -1, the none row, and row 3 gives entry 2. Typing a word hides the none row
        // even where it is offered.
        const int index = row->get_index() - 1;  // the first row is "none"
        if (index == k_none_row)
            return offersNone_ && words_.empty();
        return matches(static_cast<std::size_t>(index));
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row->get_index() - 1;
        choose(index == k_none_row ? std::nullopt
                                   : std::optional<std::size_t>(static_cast<std::size_t>(index)));
    });
    scroll_.add(list_);
    menuBox_.pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
    menu_.add(menuBox_);
    // The popover is no child of this box, so show_all_children() below does not reach its
    // content. Showing menu_ itself here would open it.
    menuBox_.show_all();
    menu_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        // A menu allocated 340 high has an excess of 20, so a scroller limit of 250 becomes 230. A
        // trim that would leave the list less than 48 is not made.
        const int excess = allocation.get_height() - k_menu_height;
        if (excess <= 0 || scroll_.get_max_content_height() - excess < 48)
            return;
        // Not while the menu is being allocated: from the loop.
        trim_ = Glib::signal_idle().connect([this, excess] {
            scroll_.set_max_content_height(scroll_.get_max_content_height() - excess);
            return false;
        });
    });
    // At once, not after the search entry's pause: the list is short and
    // Enter must take what the typed text shows.
    search_.signal_changed().connect([this] { filterChanged(); });
    search_.signal_activate().connect([this] { chooseFirstShown(); });
    search_.signal_stop_search().connect([this] { popdown(); });
    search_.signal_key_press_event().connect(sigc::mem_fun(*this, &FilterSelect::searchKey), false);
    show_all_children();
}

FilterSelect::~FilterSelect() = default;

void FilterSelect::setLabel(const std::string& text) {
    label_.set_text(text);
    setAccessibleName(button_, text);
    setAccessibleName(search_, text);
}

void FilterSelect::setEntries(std::vector<std::string> entries) {
    entries_ = std::move(entries);
    folded_.clear();
    for (const std::string& entry : entries_)
        folded_.push_back(folded(entry));
    if (rowsBuilt_) {
        for (Gtk::Widget* row : list_.get_children())
            list_.remove(*row);
        rowsBuilt_ = false;
    }
    setSelected(std::nullopt);
}

void FilterSelect::setOffersNone(bool offers) {
    offersNone_ = offers;
    if (rowsBuilt_)
        list_.invalidate_filter();
}

void FilterSelect::setSelected(std::optional<std::size_t> index) {
    // An index past the end counts as none: with 3 entries, 3 is reset. selectedText() relies on
    // this, as it indexes entries_ unchecked.
    if (index && *index >= entries_.size())
        index.reset();
    selected_ = index;
    value_.set_text(selectedText());
    button_.set_tooltip_text(selectedText());
    if (auto accessible = button_.get_accessible())
        accessible->set_description(selectedText());
}

std::string FilterSelect::selectedText() const {
    return selected_ ? entries_[*selected_] : std::string();
}

void FilterSelect::buildRows() {
    if (rowsBuilt_)
        return;
    rowsBuilt_ = true;
    const auto addRow = [this](const std::string& text) {
        auto* label = Gtk::manage(new Gtk::Label(text));
        label->set_xalign(0.0F);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_margin_top(8);
        label->set_margin_bottom(8);
        label->set_margin_start(12);
        label->set_margin_end(12);
        auto* row = Gtk::manage(new Gtk::ListBoxRow());
        row->add(*label);
        setAccessibleName(*row, text);
        row->set_tooltip_text(text);
        list_.append(*row);
        row->show_all();
    };
    // Added even when "none" is not offered; the filter hides it then. Row and entry numbers so
    // differ by one in both cases, and setOffersNone() need only refilter.
    addRow(std::string(core::k_missing));
    for (const std::string& entry : entries_)
        addRow(entry);
}

void FilterSelect::popup(const std::string& filter) {
    buildRows();
    // The menu is as wide as the field, and never higher than its limit.
    menu_.set_size_request(std::max(240, button_.get_allocated_width()), -1);
    int minimum = 0;
    int natural = 0;
    search_.get_preferred_height(minimum, natural);
    int height = k_menu_height;
    int x = 0;
    int y = 0;
    // In a window 400 high, a field 34 high at y = 100 has 266 below it, so height becomes
    // min(320, 266 - 8) = 258. If the position cannot be translated, the full limit stands.
    if (Gtk::Widget* top = button_.get_toplevel();
        top != nullptr && button_.translate_coordinates(*top, 0, 0, x, y)) {
        const int below = top->get_allocated_height() - (y + button_.get_allocated_height());
        height = std::min(height, std::max(below, y) - 8);
    }
    // Of those 258, a search entry 34 high, the spacing of 4 and the frame of 30 leave 190 for the
    // list.
    scroll_.set_max_content_height(
        std::max(48, height - natural - menuBox_.get_spacing() - k_menu_frame));
    search_.set_text(filter);
    // The entry signals no change when it already held this text, yet fresh rows or another
    // selection still need the filter and the mark redone.
    filterChanged();
    menu_.popup();
    search_.grab_focus();
    // Focusing an entry selects its text, so the next key would replace the letter that opened the
    // menu. Moving the cursor to the end drops the selection.
    search_.set_position(-1);
}

void FilterSelect::popdown() {
    menu_.popdown();
    button_.grab_focus();
}

bool FilterSelect::poppedUp() const {
    return menu_.get_visible();
}

std::vector<std::string> FilterSelect::shownEntries() const {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (matches(i))
            shown.push_back(entries_[i]);
    }
    return shown;
}

// Words match in any order and inside longer words: "new yo" finds "York, New". With no words,
// every entry matches.
bool FilterSelect::matches(std::size_t index) const {
    return std::all_of(words_.begin(), words_.end(), [&](const std::string& word) {
        return folded_[index].find(word) != std::string::npos;
    });
}

void FilterSelect::filterChanged() {
    words_.clear();
    // Splitting at white space drops extra blanks, so a text of blanks alone leaves words_ empty
    // and counts as no filter.
    std::istringstream words(folded(search_.get_text()));
    for (std::string word; words >> word;)
        words_.push_back(word);
    if (!rowsBuilt_)
        return;
    list_.invalidate_filter();
    // Marks the row Enter takes: the first match, or without a filter the
    // entry chosen now.
    std::optional<int> mark;
    if (words_.empty()) {
        // These are row numbers: chosen entry 4 marks row 5. With nothing chosen the mark falls on
        // "–", or on the first entry where "–" is not offered.
        mark = selected_ ? static_cast<int>(*selected_) + 1 : (offersNone_ ? 0 : 1);
    } else {
        for (std::size_t i = 0; i < entries_.size() && !mark; ++i) {
            if (matches(i))
                mark = static_cast<int>(i) + 1;
        }
    }
    Gtk::ListBoxRow* row = mark ? list_.get_row_at_index(*mark) : nullptr;
    if (row != nullptr)
        list_.select_row(*row);
    else
        list_.unselect_all();
}

void FilterSelect::chooseFirstShown() {
    // Nothing typed: what is chosen stays as it is.
    if (words_.empty()) {
        popdown();
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (matches(i)) {
            choose(i);
            return;
        }
    }
    choose(std::nullopt);
}

// The signal goes out last, so a handler already finds the new selection in place. It is sent even
// when the same entry is chosen again, unlike setSelected(), which sends none.
void FilterSelect::choose(std::optional<std::size_t> index) {
    setSelected(index);
    popdown();
    chosen_.emit(selected_);
}

bool FilterSelect::fieldKey(GdkEventKey* event) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if ((mods & ~GDK_SHIFT_MASK) != 0)
        return false;
    const gunichar character = gdk_keyval_to_unicode(event->keyval);
    // Space is left to the button, which it presses. Keys without a printable character, such as
    // the arrows, keep their usual handling too.
    if (character == 0 || !g_unichar_isprint(character) || g_unichar_isspace(character))
        return false;
    popup(Glib::ustring(1, character));
    return true;
}

// Connected to run before the entry's own key handler, so Down leaves the entry instead of being
// handled there.
bool FilterSelect::searchKey(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Down && event->keyval != GDK_KEY_KP_Down)
        return false;
    // Into the list, at the marked row.
    if (Gtk::ListBoxRow* row = list_.get_selected_row())
        row->grab_focus();
    else
        list_.child_focus(Gtk::DIR_TAB_FORWARD);
    return true;
}

}  // namespace tavlo::ui
