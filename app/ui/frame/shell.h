#pragma once

// The frame shown while signed in: the navigation between the pages, the
// settings button, a drop zone for files over the whole window, and the
// navigator that puts detail screens on top of it all.
//
// All pages live in one stack for the frame's lifetime, so switching pages or
// layouts never loses what a page holds (typed text, scroll position, loaded
// data). Wide windows get a navigation rail at the left and take dropped
// files; windows narrower than k_compact_width get a top bar and a bottom
// navigation bar instead, and no drop target. Every change of the AppState is
// applied in place: texts, the review badge, the destinations of the
// session's roles and the selected page. The destinations, their order,
// names, icons, pages and who may see them are the rows of the state's table
// (ui/frame/destinations.h). Its commands: Ctrl+1 … Ctrl+9 the destinations
// shown, in the table's order, Ctrl+, the settings.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/navigation.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/pages.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

class Shell : public Gtk::Overlay, public Screen {
  public:
    explicit Shell(AppState& state);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The destinations shown, in navigation order.
    const std::vector<PageKind>& destinations() const { return shown_; }
    // The index of the selected destination: state.page limited to the list.
    int selectedIndex() const;
    // The page of a destination; null while that destination is not shown.
    Page* page(PageKind kind);
    Gtk::Widget* visiblePage() { return pages_.get_visible_child(); }
    Navigator& navigator() { return navigator_; }

    // Opens the settings dialog; the frame owns it while it is open.
    void openSettings();
    Gtk::Window* settingsDialog() const { return dialog_.get(); }
    // The shortcuts window's groups for what is shown now.
    std::vector<ShortcutGroup> shortcuts() const override;
    // Opens the shortcuts window over the frame.
    void openShortcuts();

    bool compactLayout() const { return compact_; }
    bool dragging() const { return dragging_; }

    // The navigation buttons of the i-th shown destination: in the rail and
    // in the bottom bar.
    Gtk::RadioButton& railItem(int index);
    Gtk::RadioButton& bottomItem(int index);
    // The text of the review badge in the rail and in the bottom bar; absent
    // while no badge is shown.
    std::optional<std::string> railBadge() const;
    std::optional<std::string> bottomBadge() const;
    const Gtk::Label& railTitle() const { return title_; }
    // The label of the i-th shown destination in the rail.
    std::string railLabel(int index) const;
    std::string topBarTitle() const;
    // The settings button of the current layout.
    Gtk::Button& settingsButton();
    const Gtk::Label& dropText() const { return dropText_; }

  private:
    struct NavItem {
        Gtk::RadioButton* button = nullptr;
        Gtk::Label* label = nullptr;
        Gtk::Label* badge = nullptr;
    };
    // A row of the table with what the frame made for it.
    struct Entry {
        const Destination* row;
        Page* page = nullptr;  // while the destination is shown
        NavItem rail;
        NavItem bottom;
    };

    NavItem makeNavItem(const Destination& row, Gtk::RadioButton::Group& group);
    Gtk::Button* makeSettingsButton();
    // The entry of kind; null when the table has no such row.
    Entry* entry(PageKind kind);
    const Entry* entry(PageKind kind) const;
    // The entry of the i-th destination shown.
    Entry& shownEntry(int index);
    const Entry& shownEntry(int index) const;
    void update();
    void updateDestinations();
    void updateSelection();
    void updateBadge();
    void addCommands();
    void applyLayout(bool compact);
    void attachDropTarget();
    void setDragging(bool dragging);
    void chosen(PageKind kind);

    AppState& state_;
    std::vector<Entry> entries_;  // one per row of the table, in its order
    std::vector<PageKind> shown_;
    bool compact_ = false;
    bool dragging_ = false;
    bool updating_ = false;
    int shownPage_ = -1;

    Navigator navigator_;
    Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL};
    Gtk::HeaderBar topBar_;
    Gtk::Button* topSettings_ = nullptr;
    Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box rail_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label title_;
    Gtk::Button* railSettings_ = nullptr;
    Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Stack pages_;
    Gtk::Box bottomBar_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box dropOverlay_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box dropCard_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label dropText_;

    DialogSlot dialog_;
    std::unique_ptr<core::DropTarget> dropTarget_;
    // Its idle callback must never see a half-destroyed frame: it goes
    // before every other part of the frame.
    CompactWatch watch_;
};

}  // namespace tavlo::ui
