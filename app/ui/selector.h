#pragma once

// A drop-down selector: a button that shows the chosen entry's text and
// opens a menu of entries, each a value with its text. The menu scrolls once
// it would be taller than its limit. The entries and the choice are the
// owner's; the selector only reports a choice the user made.

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::ui {

class Selector : public Gtk::MenuButton {
  public:
    struct Entry {
        std::string value;
        std::string text;
    };

    explicit Selector(int maxMenuHeight = 320);

    // Replaces the entries; the chosen value stays chosen while it is among them.
    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return entries_; }
    // Shows value as chosen (nothing when absent or not an entry); reports nothing.
    void setActive(const std::optional<std::string>& value);
    std::optional<std::string> active() const { return active_; }
    std::string activeText() const { return text_.get_text(); }

    // What a user's choice runs, with the chosen value.
    void onChosen(std::function<void(const std::string& value)> chosen) {
        chosen_ = std::move(chosen);
    }
    // Chooses an entry as a user does: shows it and reports it. False when
    // no entry has that value.
    bool choose(const std::string& value);
    // The menu's entries as shown, for tests.
    Gtk::ListBox& menuList() { return list_; }
    Gtk::Popover& menu() { return popover_; }

  private:
    void fill();

    std::vector<Entry> entries_;
    std::optional<std::string> active_;
    std::function<void(const std::string&)> chosen_;
    Gtk::Box face_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label text_;
    Gtk::Image arrow_;
    Gtk::Popover popover_;
    Gtk::ScrolledWindow scroll_;
    Gtk::ListBox list_;
};

}  // namespace tavlo::ui
