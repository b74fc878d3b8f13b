#pragma once

// The pages the frame hosts, one per destination, their common base and the
// factory that makes them. Pages whose screens have not been built yet show
// their header only: the title and the header actions the page will have.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>
#include <string>

#include "logic/destinations.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

using logic::PageKind;
using logic::pageTitleKey;

// A page of the frame: its header (the page's name and its actions) above
// its body. The name follows the language.
class Page : public Gtk::Box, public Screen {
  public:
    Page(AppState& state, PageKind kind);
    ~Page() override;

    PageKind kind() const { return kind_; }
    PageHeader& header() { return header_; }
    std::string shortcutsTitle() const override;
    // The header's refresh button; null on pages without one.
    Gtk::Button* refreshButton() { return refresh_; }

  protected:
    // The refresh command: an icon button in the header and F5 (through the
    // navigator) run `run`.
    void addRefresh(std::function<void()> run);

  private:
    PageKind kind_;
    PageHeader header_;
    Gtk::Button* refresh_ = nullptr;
};

// Creates the page of a destination with the state, as a managed widget the
// frame packs into its page area.
Page* makePage(PageKind kind, AppState& state);

}  // namespace tavlo::ui
