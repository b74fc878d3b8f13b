#pragma once

// The common base of the pages the frame hosts, one per destination, and the
// factory that makes a destination's page from its row of the table.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>
#include <string>

#include "ui/foundation/connections.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/destinations.h"

namespace tavlo::ui {

// A page of the frame: its header (the page's name and its actions) above
// its body. The name is its row's title and follows the language.
class Page : public Gtk::Box, public Screen {
  public:
    Page(AppState& state, PageKind kind);
    ~Page() override;

    PageKind kind() const { return kind_; }
    PageHeader& header() { return header_; }
    std::string shortcutsTitle() const override;
    // The header's refresh button; null on pages without one.
    RefreshButton* refreshButton() { return refresh_; }

    // The user arrived on this page (chose its destination): the keyboard
    // focus goes to the page's first useful control. A page still loading
    // gets it once its content is there, unless the user moved the focus
    // meanwhile; a page with nothing to act on below its header gives it to
    // the header's actions.
    void arrive();

  protected:
    // Puts the focus on the control a user arriving here starts with; the
    // first control below the header unless a page knows better. False when
    // there is none (yet).
    virtual bool focusFirst();
    // The load of the page's content: arriving waits for it to settle, and
    // the refresh button spins while it runs.
    void loadsWith(Loader& loader);

    // The refresh command: an icon button in the header and F5 (through the
    // navigator) run `run`. The button's tooltip says what a refresh does
    // on this page. Before loadsWith().
    void addRefresh(std::function<void()> run, std::string tooltipKey = "common.refresh");

  private:
    void placeFocus();
    void focusPlaced();

    PageKind kind_;
    const char* titleKey_;
    PageHeader header_;
    RefreshButton* refresh_ = nullptr;
    Loader* load_ = nullptr;
    bool pendingFocus_ = false;
    ScopedConnection focusMoved_;
    ScopedConnection mapped_;
};

// Creates the page of the state's destination kind, as a managed widget the
// frame packs into its page area.
Page* makePage(PageKind kind, AppState& state);

}  // namespace tavlo::ui
