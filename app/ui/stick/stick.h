#pragma once

// The backup stick page: what the stick is for, connecting this computer to
// the server, the drives the sync tool found with their state, marking and
// syncing, and the computer's USB devices with their report to the server's
// inventory. The page holds no state of its own: it shows the stick
// controller (AppState::stick) and the two automatic switches of the
// settings, and builds its column anew whenever the controller reports a
// change. The rebuild runs from the main loop, never inside the handler of a
// control it replaces, and the keyboard focus stays on the same control.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <functional>
#include <map>
#include <string>

#include "core/stick.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/pages.h"

namespace tavlo::ui {

class StickController;

// A card for a situation that blocks the page's work: a symbol and a title
// in a row, the text below them, and the control that resolves it.
class Notice : public Card {
  public:
    // action: a managed widget; the notice takes it.
    Notice(const std::string& icon, const std::string& title, const std::string& text,
           Gtk::Widget& action);

    std::string title() const { return title_.get_text(); }
    std::string text() const { return text_.get_text(); }

  private:
    Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Label text_;
};

// One drive: its name, folder and state, the running sync's progress, the
// last report and failure, the last check, and its controls (mark; sync and
// check; or a spinner while a sync or a check runs). The buttons stand in a
// column beside the texts, or in a compact window in a row below them: beside
// them on a phone they would leave the texts a word per line.
class StickTile : public Card {
  public:
    // Its buttons run the page's commands for this drive: the page outlives
    // the tile's rebuilds (and owns the marking dialog).
    StickTile(StickController& controller, core::StickInfo info, const Actions& commands);

    const core::StickInfo& info() const { return info_; }
    // The lines below the title, in order.
    std::vector<std::string> lines() const;
    // "Mark" or "Sync now"; null while a sync or check runs or for another
    // server's stick.
    Gtk::Button* button() { return button_; }
    // "Check stick" beside "Sync now"; null when there is no "Sync now".
    Gtk::Button* checkButton() { return checkButton_; }
    bool showsProgress() const { return spinner_ != nullptr; }
    // The title and the lines below it.
    Gtk::Widget& texts() { return texts_; }

  private:
    // Puts the buttons beside the texts or, compact, below them.
    void placeButtons(bool compact);

    core::StickInfo info_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label title_;
    std::vector<Gtk::Label*> lines_;
    Gtk::Box buttons_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Button* button_ = nullptr;
    Gtk::Button* checkButton_ = nullptr;
    Gtk::Widget* spinner_ = nullptr;
    // Last, so it goes first: its calls never see a half-destroyed tile.
    CompactWatch compact_;
};

// The USB devices of this computer and their report to the inventory.
class UsbSection : public Gtk::Box {
  public:
    // The report button runs the page's command, which the section switches
    // on while a report can be made.
    UsbSection(StickController& controller, Actions& commands);

    Gtk::Button& reportButton() { return report_; }
    Gtk::Switch& autoSwitch() { return auto_; }
    // The devices' titles and subtitles, in order.
    std::vector<std::pair<std::string, std::string>> rows() const;
    // Every text shown below the switch besides the rows.
    std::vector<std::string> notes() const;

  private:
    Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label heading_;
    Gtk::Button report_;
    Gtk::Switch auto_;
    Gtk::Box devices_{Gtk::ORIENTATION_VERTICAL};
    std::vector<std::pair<Gtk::Label*, Gtk::Label*>> rows_;
    std::vector<Gtk::Label*> notes_;
};

// Asks before a drive becomes a backup stick; only its "Mark" button marks
// (always encrypted).
class StickMarkDialog : public ScreenDialog {
  public:
    StickMarkDialog(AppState& state, core::StickInfo info);

    Gtk::Button& cancelButton() { return cancel_; }
    Gtk::Button& markButton() { return mark_; }
    const core::StickInfo& info() const { return info_; }

  private:
    core::StickInfo info_;
    Gtk::Label text_;
    Gtk::Button cancel_;
    Gtk::Button mark_;
};

class StickPage : public Page {
  public:
    explicit StickPage(AppState& state);
    ~StickPage() override;

    // What the column shows now, for tests.
    Notice* notice() { return notice_; }
    bool reading() const { return reading_; }
    Gtk::Button* setupButton() { return setup_; }
    Gtk::Button* openWebButton() { return openWeb_; }
    Gtk::Switch* autoSwitch() { return auto_; }
    Gtk::Label* configuredLabel() { return configured_; }
    Gtk::Label* noDriveLabel() { return noDrive_; }
    std::vector<StickTile*> tiles() const { return tiles_; }
    UsbSection* usb() { return usb_; }
    // The controller's error at the end of the column; empty when none.
    std::string errorText() const;
    // The open marking dialog, or null.
    StickMarkDialog* markDialog() const;
    // How often the column was built.
    int builds() const { return builds_; }

    // Opens the marking dialog for a drive.
    void mark(const core::StickInfo& info);

  private:
    void queueRebuild();
    void rebuild();
    void buildConfigured(StickController& controller);
    void buildSetup(StickController& controller);
    void buildMissing();
    // Remembers a control under a name, so the focus finds it again after
    // the next rebuild.
    void focusable(Gtk::Widget& widget, const std::string& key);
    // The name of the control that has the focus: empty when another
    // widget has it; `returning_` when nothing has it, which is so after
    // the focused control went with a rebuild.
    std::string focusedKey() const;

    Gtk::ScrolledWindow scroller_;
    WidthClamp clamp_{760};
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    DialogSlot dialog_;
    bool rebuildQueued_ = false;
    int builds_ = 0;
    std::map<std::string, Gtk::Widget*> focusables_;
    // A control that had the focus and is gone for a while (a drive's "Sync
    // now" while its sync runs): it gets the focus back when it returns.
    std::string returning_;

    Notice* notice_ = nullptr;
    bool reading_ = false;
    Gtk::Button* setup_ = nullptr;
    Gtk::Button* openWeb_ = nullptr;
    Gtk::Switch* auto_ = nullptr;
    Gtk::Label* configured_ = nullptr;
    Gtk::Label* noDrive_ = nullptr;
    Gtk::Label* error_ = nullptr;
    std::vector<StickTile*> tiles_;
    UsbSection* usb_ = nullptr;
    ScopedConnection leaving_;  // the frame's page stack shows another page
};

}  // namespace tavlo::ui
