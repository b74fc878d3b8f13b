#pragma once

// The pages the frame hosts, one per destination, and the factory that makes
// them. Pages whose screens have not been built yet show their header only:
// the title and the header actions the page will have.

#include <gtkmm/box.h>

#include <string>

#include "ui/app_state.h"
#include "ui/widgets.h"

namespace tavlo::ui {

enum class PageKind { Overview, Review, Search, Upload, Stick, Server };

// The catalogue key of the page's name ("nav.overview", ...).
const char* pageTitleKey(PageKind kind);

// Creates the page of a destination with the state, as a managed widget the
// frame packs into its page area.
Gtk::Widget* makePage(PageKind kind, AppState& state);

// A page that so far consists of its header: the title follows the language,
// and the header's actions are those of the finished page.
class HeaderOnlyPage : public Gtk::Box {
  public:
    HeaderOnlyPage(PageKind kind, AppState& state);
    ~HeaderOnlyPage() override;

    PageHeader& header() { return *header_; }
    // The header's refresh button; null on pages without one.
    Gtk::Button* refreshButton() { return refresh_; }

  private:
    void retranslate();

    PageKind kind_;
    Gtk::Button* refresh_ = nullptr;
    PageHeader* header_ = nullptr;
    sigc::connection changed_;
};

}  // namespace tavlo::ui
