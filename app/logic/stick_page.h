#pragma once

// What the backup stick page shows from the stick controller's state: which
// block stands below the introduction, the lines and the control of each
// drive's tile, and the USB section. The page only lays these out.

#include <optional>
#include <string>
#include <vector>

#include "core/stick.h"

namespace tavlo::logic {

// The one block below the introduction.
enum class StickBlock {
    ToolMissing,  // no sync tool: the notice with the link to the web interface
    Reading,      // the first status is still being read
    NotSetUp,     // not set up for this server (or the first status failed)
    Configured,   // set up for this server: switch, drives, USB devices
};

StickBlock stickBlock(bool toolFound, bool hasStatus, bool hasError, bool configured);

// The set-up notice's text: the other server's name when the tool is set up
// for one, else what setting up does.
std::string setupText(const std::optional<core::StickStatus>& status);
// "Set up for {server}".
std::string configuredText(const core::StickStatus& status);

// The one control at the end of a drive's tile.
enum class TileControl { None, Progress, Mark, Sync };

struct TileLine {
    std::string text;
    bool error = false;  // shown in the error colour
    bool operator==(const TileLine&) const = default;
};

struct StickTileView {
    bool marked = false;  // the icon: a stick, or a crossed-out one
    std::string title;
    std::vector<TileLine> lines;
    TileControl control = TileControl::None;
    bool check = false;  // "Check stick" stands beside the sync button
};

// What a drive's tile knows of checking the stick.
struct TileCheck {
    bool running = false;
    std::optional<core::StickCheck> result;  // the last finished check
    std::optional<std::string> error;        // the last check's failure
};

// One drive: its state, the running sync's progress (present while it
// runs), the last report and the last sync failure of its folder, and its
// check.
StickTileView stickTile(const core::StickInfo& info, const std::optional<std::string>& progress,
                        const std::optional<core::SyncReport>& report,
                        const std::optional<std::string>& syncError, const TileCheck& check = {});

// The outcome of a check in one line ("All 1,234 files intact"), and the
// damaged and missing files it names (the first few, then how many more;
// empty when it found none).
std::string checkText(const core::StickCheck& check);
std::string checkFiles(const core::StickCheck& check);

// The marking dialog's title.
std::string markTitle(const core::StickInfo& info);

struct UsbRow {
    std::string title;
    std::string subtitle;
    bool operator==(const UsbRow&) const = default;
};

struct UsbSectionView {
    // "Not looked yet." or "No USB device found." instead of rows.
    std::optional<std::string> placeholder;
    std::vector<UsbRow> rows;
    std::optional<std::string> result;  // the server's answer to the last report
    std::optional<std::string> error;
    bool reportEnabled = true;
};

UsbSectionView usbSection(const std::optional<std::vector<core::UsbDevice>>& devices,
                          const std::optional<core::UsbReport>& report,
                          const std::optional<std::string>& error, bool busy);

}  // namespace tavlo::logic
