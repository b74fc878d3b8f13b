#pragma once

// The search page: a full-text search over the archive of every tenant the
// user sees, 50 hits at a time. Enter in the query field starts a new search
// at any moment; the button and "load more" wait while a request runs. A hit
// opens its document.

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>
#include <string>
#include <vector>

#include "logic/search.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/page_column.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/pages.h"

namespace tavlo::ui {

class SearchPage : public Page {
  public:
    explicit SearchPage(AppState& state);
    ~SearchPage() override;

    // A new search (more false) or the next page of the current list, with
    // the text the query field holds now.
    void search(bool more = false);

    Gtk::Entry& query() { return query_; }
    Gtk::Button& submitButton() { return submit_; }
    Gtk::Button& moreButton() { return more_; }
    // The load-more entry is shown.
    bool offersMore() const { return moreRow_.get_visible(); }
    const Gtk::Label& totalLine() const { return total_; }
    const Gtk::Label& errorLine() const { return error_; }
    Gtk::ListBox& hitList() { return hits_; }
    // The hit entries shown, without the load-more entry.
    std::vector<ListRow*> hitRows();
    const logic::SearchList& list() const { return list_; }

  protected:
    // The query field.
    bool focusFirst() override;

  private:
    void fetch(const Loader::Load& load);
    void appendRows(std::size_t from);
    void rebuildRows();
    void updateState();
    void focusQuery();
    void applyLayout(bool compact);

    logic::SearchList list_;
    // What the search running now asks for.
    logic::SearchList::Request request_;
    // The document of each hit entry, by position.
    std::vector<std::optional<std::string>> ids_;

    Gtk::Box form_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Entry query_;
    Gtk::Button submit_;
    Gtk::Box results_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label error_;
    Gtk::Label total_;
    Gtk::ScrolledWindow scroll_;
    Gtk::ListBox hits_;
    Gtk::ListBoxRow moreRow_;
    Gtk::Button more_;
    // Runs the searches: a new search cancels the one it replaces, so only
    // answers to the list shown reach it. A failure is shown in the error
    // line above the hits that stay, so every search ends as done.
    Loader searches_;
    CompactWatch compact_;
};

}  // namespace tavlo::ui
