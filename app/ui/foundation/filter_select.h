#pragma once

// FilterSelect: a drop-down selector whose entries can be filtered by typing.
// It looks like an outlined field with its label above; clicking it, pressing
// Enter or Space on it, or simply typing while it has the focus opens its
// menu: a search field (holding what was typed) above the entries that
// contain every typed word, case aside. Enter takes the first entry shown,
// Down moves into the list, Escape closes the menu; with nothing matching,
// Enter reports that no entry was chosen. The entry "–" at the top of the
// unfiltered list chooses none, unless the owner has an entry of its own for
// that. The menu is never higher than k_menu_height, nor than the room its
// window has above or below the field (a menu is drawn inside its window,
// which for a small dialog is small); a longer list scrolls.
//
// Rows are built when the menu first opens, so a form with long lists of
// choices opens fast.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/foundation/connections.h"

namespace tavlo::ui {

class FilterSelect : public Gtk::Box {
  public:
    static constexpr int k_menu_height = 320;

    FilterSelect();
    ~FilterSelect() override;

    // The label above the field; also the field's accessible name.
    void setLabel(const std::string& text);
    // The entries' texts, in order; the selection is cleared.
    void setEntries(std::vector<std::string> entries);
    // Whether the menu starts with "–", which chooses none (the default).
    void setOffersNone(bool offers);
    // Shows an entry as chosen (no signal).
    void setSelected(std::optional<std::size_t> index);
    std::optional<std::size_t> selected() const { return selected_; }
    std::string selectedText() const;

    // The user chose an entry, or none.
    sigc::signal<void(std::optional<std::size_t>)>& signalChosen() { return chosen_; }

    // Opens the menu with `filter` in its search field.
    void popup(const std::string& filter = {});
    void popdown();
    bool poppedUp() const;
    // The texts of the entries the menu lists now, in order.
    std::vector<std::string> shownEntries() const;
    // What Enter in the search field does: the first entry shown, or none.
    void chooseFirstShown();

    Gtk::Button& field() { return button_; }
    Gtk::Label& label() { return label_; }
    Gtk::SearchEntry& filterEntry() { return search_; }
    Gtk::Popover& menu() { return menu_; }

  private:
    void buildRows();
    void filterChanged();
    bool matches(std::size_t index) const;
    void choose(std::optional<std::size_t> index);
    bool fieldKey(GdkEventKey* event);
    bool searchKey(GdkEventKey* event);

    std::vector<std::string> entries_;
    std::vector<std::string> folded_;  // entries_ case-folded, for filtering
    std::vector<std::string> words_;   // the typed words, case-folded
    std::optional<std::size_t> selected_;
    bool rowsBuilt_ = false;
    bool offersNone_ = true;

    Gtk::Label label_;
    Gtk::Button button_;
    Gtk::Box face_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label value_;
    Gtk::Image arrow_;
    Gtk::Popover menu_;
    Gtk::Box menuBox_{Gtk::ORIENTATION_VERTICAL};
    Gtk::SearchEntry search_;
    Gtk::ScrolledWindow scroll_;
    Gtk::ListBox list_;
    sigc::signal<void(std::optional<std::size_t>)> chosen_;
    ScopedConnection trim_;
};

}  // namespace tavlo::ui
