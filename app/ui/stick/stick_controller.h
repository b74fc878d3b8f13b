#pragma once

// StickController: everything the app knows about backup sticks and USB
// devices, and the work behind the backup stick page. It reads the sync
// tool's status, connects this computer to the server with a sync key of its
// own, marks drives, runs syncs and follows their progress, watches for
// sticks and USB devices plugged in while the app runs, reports USB devices
// to the server's inventory and raises desktop notifications.
//
// It reaches the tool only through core::StickTool and the server only
// through AppState::call. There is one controller, created with the
// application state and living as long as it; views listen to `changed` and
// show its fields. Failures of the tool or the server never leave an
// operation: their texts are stored in `error`, `errors` or `usbError`.
// Without a tool every operation does nothing.

#include <sigc++/signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/stick.h"

namespace tavlo::ui {

class AppState;

class StickController {
  public:
    using Done = std::function<void()>;
    // The folders that count as plugged drives. Without one the tool looks
    // for drives itself (below /media, /run/media and /mnt).
    using FolderSource = std::function<std::vector<std::string>()>;

    StickController(AppState& state, std::optional<core::StickTool> tool);
    ~StickController();
    StickController(const StickController&) = delete;
    StickController& operator=(const StickController&) = delete;

    AppState& state;
    const std::optional<core::StickTool> tool;

    std::optional<core::StickStatus> status;  // the last good status answer
    std::optional<std::string> error;         // refresh, set-up or marking failed
    bool settingUp = false;
    std::map<std::string, std::string> progress;      // running syncs: folder → latest text
    std::map<std::string, core::SyncReport> reports;  // the last finished sync per folder
    std::map<std::string, std::string> errors;        // the last sync failure per folder
    std::map<std::string, std::chrono::steady_clock::time_point> checking;  // running checks
    std::map<std::string, core::StickCheck> checks;   // the last check per folder, until a sync
    std::map<std::string, std::string> checkErrors;   // the last check failure per folder
    std::set<std::string> seenRoots;                  // folders at the last look for sticks
    std::optional<std::vector<core::UsbDevice>> usbDevices;  // absent: not looked yet
    std::optional<core::UsbReport> usbReport;
    std::optional<std::string> usbError;
    bool usbBusy = false;                          // a USB report is running
    std::optional<std::set<std::string>> usbSeen;  // device keys at the last check

    // Emitted after every change of the fields above.
    sigc::signal<void()> changed;

    // The signed-in server's address, else the one in the settings.
    std::string server() const;
    // The tool is set up for exactly that server.
    bool configured() const;
    bool running(const std::string& folder) const { return progress.count(folder) != 0; }
    // A sync or a check works on the folder: it takes no other.
    bool busy(const std::string& folder) const {
        return running(folder) || checking.count(folder) != 0;
    }
    bool watching() const { return timer_ != 0; }

    // Each operation's `done` runs from the main loop once it has finished.
    void refresh(Done done = {});
    // Asks the server for a new sync key for this computer and sets the tool
    // up with it; the app keeps no copy of the key.
    void setup(Done done = {});
    // Marks the folder as an encrypted backup stick.
    void mark(const std::string& folder, Done done = {});
    // Synchronises the folder unless a sync of it runs already; gives the
    // report, or none.
    void sync(const std::string& folder, bool automatic = false,
              std::function<void(std::optional<core::SyncReport>)> done = {});

    // Checks every copy on the stick against its checksum, unless a sync or
    // a check works on it; the result (or failure) is kept per folder, and a
    // check that ran long ends with a desktop notification. Damaged and
    // missing files are fetched again by the next sync.
    void check(const std::string& folder, Done done = {});
    // Ends every running check (the page was left, the user signed out):
    // their tools end, and nothing of them is kept; their `done` never runs.
    void cancelChecks();

    // Starts the watch timer when there is a tool, a session and one of the
    // two automatic switches is on; drives present now are not synced
    // automatically. Stops a running timer first.
    void startWatching();
    void stopWatching();
    // One beat of the watch: plugged sticks, then USB devices, as the
    // switches say at this moment.
    void tick(Done done = {});
    void checkPlugged(Done done = {});
    // Lists the USB devices and reports them when new ones came and the tool
    // is set up for this server.
    void checkUsb(Done done = {});
    void reportUsb(bool automatic = false, Done done = {});

    // The page's two switches: save the setting and start or stop watching.
    void setAuto(bool value);
    void setUsbAuto(bool value);

    // Replaces where plugged drives are looked for (tests: a folder of their
    // own instead of the computer's drives).
    void setFolderSource(FolderSource source) { folderSource_ = std::move(source); }

  private:
    void later(Done done);
    void setupFailed(Done done);
    void syncFinished(const std::string& folder, bool automatic,
                      const std::optional<core::SyncReport>& report,
                      std::function<void(std::optional<core::SyncReport>)> done);
    void syncEach(std::vector<std::string> folders, std::size_t next, Done done);
    void usbListed(core::UsbScan scan, Done done);

    FolderSource folderSource_;
    std::uint64_t refreshesStarted_ = 0;
    std::uint64_t statusNumber_ = 0;  // the refresh whose answer `status` is
    std::uint64_t errorNumber_ = 0;   // the newest refresh whose outcome `error` shows
    unsigned timer_ = 0;
    core::Scope checkScope_;  // the running checks, ended on their own
    core::Scope scope_;       // last: the tool runs and requests go first
};

}  // namespace tavlo::ui
