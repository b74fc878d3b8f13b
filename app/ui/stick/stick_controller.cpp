/*
 * Runs the sync tool and server calls behind the backup stick page and keeps their outcome in
 * public state: status, progress, reports, checks, USB devices and errors. Commands start a call,
 * store what its callback brings, emit changed so the page can redraw, and then run the caller's
 * done. Stick syncs end in a refresh, so the drive list is read again before done runs. A GLib
 * timer repeats the same path unattended: it looks for newly plugged sticks, syncs them one after
 * another, then looks for new USB devices. Without a tool, commands change nothing and only answer
 * done.
 */
#include "ui/stick/stick_controller.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "core/api.h"
#include "core/i18n.h"
#include "core/platform.h"
#include "logic/stick_page.h"
#include "ui/foundation/timings.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// The set drops duplicates, so two devices with the same key count as one when new devices are
// looked for.
std::set<std::string> keysOf(const std::vector<core::UsbDevice>& devices) {
    std::set<std::string> keys;
    for (const auto& device : devices)
        keys.insert(device.key());
    return keys;
}

}  // namespace

StickController::StickController(AppState& appState, std::optional<core::StickTool> found)
    : state(appState), tool(std::move(found)) {}

// The timer holds a raw pointer to this object, so it must be gone before the object is.
StickController::~StickController() {
    stopWatching();
}

std::string StickController::server() const {
    return state.api ? state.api->baseText() : state.config.server;
}

// False until a first status has been read, so nothing is synced or reported automatically before
// that.
bool StickController::configured() const {
    return status && status->configuredFor(server());
}

void StickController::later(Done done) {
    if (done)
        core::runLater(scope_, std::move(done));
}

// --- status, set-up, marking ---

void StickController::refresh(Done done) {
    // Even without a tool done is answered, because tick, setup and syncFinished all continue from
    // it.
    if (!tool) {
        later(std::move(done));
        return;
    }
    // Refreshes overlap (a tick, the page's button, the end of a sync), and
    // their answers may come in any order. The status shown is the newest one
    // read, and the error that of the newest refresh answered: an older
    // answer coming last would bring back a drive list that is no longer
    // true, and a stick seen again would count as newly plugged and be
    // synced twice.
    const std::uint64_t number = ++refreshesStarted_;
    // Say refreshes 4 and 5 are running and 5 answers first: statusNumber_ becomes 5, and when 4
    // arrives its list is dropped. If 5 failed instead, only errorNumber_ becomes 5, so 4 may
    // still deliver its list but cannot clear the newer error. Either way changed is emitted and
    // done runs, so a caller waiting on an outdated answer still continues.
    auto answered = [this, number, done = std::move(done)](core::Result<core::StickStatus> result) {
        try {
            core::StickStatus answer = std::move(result.get());
            if (number > statusNumber_) {
                status = std::move(answer);
                statusNumber_ = number;
            }
            if (number > errorNumber_) {
                error.reset();
                errorNumber_ = number;
            }
        } catch (...) {
            // The last good status stays on screen next to the failure.
            if (number > errorNumber_) {
                error = core::errorText();
                errorNumber_ = number;
            }
        }
        changed.emit();
        if (done)
            done();
    };
    if (folderSource_)
        tool->status(scope_, folderSource_(), std::move(answered));
    else
        tool->status(scope_, std::move(answered));
}

// Three steps, each started by the callback of the one before: the server creates a client key,
// the tool is set up with it, and the status is read again. A failure in either of the first two
// goes to setupFailed, which ends the chain.
void StickController::setup(Done done) {
    if (!tool) {
        later(std::move(done));
        return;
    }
    settingUp = true;
    error.reset();
    changed.emit();
    const std::string name = "Tavlo Companion (" + core::environment().hostName() + ")";
    state.call(scope_, &core::TavloApi::createSyncClient, name,
               [this, done](core::Result<std::string> created) {
                   std::string key;
                   try {
                       key = std::move(created.get());
                   } catch (...) {
                       setupFailed(done);
                       return;
                   }
                   tool->setup(scope_, server(), std::move(key),
                               [this, done](core::Result<std::string> connected) {
                                   try {
                                       connected.get();
                                   } catch (...) {
                                       setupFailed(done);
                                       return;
                                   }
                                   // settingUp stays true until the new status is in. The refresh
                                   // runs this callback on failure too, so the flag is cleared
                                   // either way and the refresh's error remains to be shown.
                                   refresh([this, done] {
                                       settingUp = false;
                                       changed.emit();
                                       if (done)
                                           done();
                                   });
                               });
               });
}

// Called inside a catch block: stores what was caught.
void StickController::setupFailed(Done done) {
    error = core::errorText();
    settingUp = false;
    changed.emit();
    if (done)
        done();
}

void StickController::mark(const std::string& folder, Done done) {
    if (!tool) {
        later(std::move(done));
        return;
    }
    tool->mark(scope_, folder, [this, done](core::Result<void> result) {
        try {
            result.get();
        } catch (...) {
            // Returns without a refresh, since one that succeeds would reset the error just
            // stored.
            error = core::errorText();
            changed.emit();
            if (done)
                done();
            return;
        }
        refresh(done);
    });
}

// --- syncs ---

void StickController::sync(const std::string& folder, bool automatic,
                           std::function<void(std::optional<core::SyncReport>)> done) {
    // A refused sync answers with no report, just as a failed one may, so syncEach moves on to its
    // next folder in both cases.
    if (!tool || busy(folder)) {
        if (done)
            later([done] { done(std::nullopt); });
        return;
    }
    progress[folder] = core::t("stick.starting");
    errors.erase(folder);
    // What a check found is what this sync fetches again: it is no longer true.
    checks.erase(folder);
    checkErrors.erase(folder);
    changed.emit();
    // Shared by the event callback, which fills it, and the completion callback, which reads it;
    // both run after this function has returned.
    auto report = std::make_shared<std::optional<core::SyncReport>>();
    tool->sync(
        scope_, folder,
        [this, folder, report](core::SyncEvent event) {
            // A report or a failure is only stored here, and syncFinished shows it once the call
            // completes. Plain texts replace the progress line at once.
            if (event.report) {
                *report = event.report;
            } else if (event.failed) {
                errors[folder] = event.text.value_or(core::t("common.error"));
            } else if (event.text) {
                progress[folder] = *event.text;
                changed.emit();
            }
        },
        [this, folder, automatic, report, done](core::Result<void> result) {
            // A failed result replaces the text a failure event left; a good result leaves that
            // text in place for syncFinished to find.
            if (!result.ok())
                errors[folder] = core::errorText(result.error());
            syncFinished(folder, automatic, *report, done);
        });
}

void StickController::syncFinished(const std::string& folder, bool automatic,
                                   const std::optional<core::SyncReport>& report,
                                   std::function<void(std::optional<core::SyncReport>)> done) {
    progress.erase(folder);
    if (report)
        reports[folder] = *report;
    // The outcome shows at once; the refresh brings the new "last synced".
    changed.emit();
    // The notification and done wait for this refresh, so in a series the next stick starts only
    // after the status was read again. A report takes precedence over an error, and with neither
    // there is no notification.
    refresh([this, folder, automatic, report, done] {
        const std::string title = core::t("nav.stick");
        const std::string name = core::folderName(folder);
        if (report) {
            // A sync the user did not start always tells that the stick can go.
            state.notify(title,
                         core::t("stick.notify_done", {{"name", name},
                                                       {"copied", std::to_string(report->copied)},
                                                       {"files", std::to_string(report->files)}}),
                         automatic);
        } else if (const auto failed = errors.find(folder); failed != errors.end()) {
            state.notify(title, name + ": " + failed->second, true);
        }
        if (done)
            done(report);
    });
}

// --- checks ---

void StickController::check(const std::string& folder, Done done) {
    if (!tool || busy(folder)) {
        later(std::move(done));
        return;
    }
    // The entry marks the check as running and also gives the start time for its duration.
    checking[folder] = std::chrono::steady_clock::now();
    checkErrors.erase(folder);
    changed.emit();
    // Checks have their own scope, so cancelChecks can end them without touching the syncs and
    // refreshes on scope_.
    tool->check(checkScope_, folder, [this, folder, done](core::Result<core::StickCheck> result) {
        // Must be read before the erase: afterwards the index operator would insert a zero time
        // and list the folder as being checked again.
        const auto took = std::chrono::steady_clock::now() - checking[folder];
        checking.erase(folder);
        std::string text;
        // Starts true so that the catch path counts as a finding; only an intact stick sets it to
        // false.
        bool finding = true;
        try {
            core::StickCheck& found = result.get();
            checks[folder] = found;
            text = logic::checkText(found);
            finding = !found.intact();
        } catch (...) {
            // An earlier good result must not stand beside the new failure.
            checks.erase(folder);
            checkErrors[folder] = text = core::errorText();
        }
        changed.emit();
        // A long check is one the user may have stopped watching; damage
        // and failures always tell, like a failed sync.
        if (took >= timings().stickCheckNotice) {
            state.notify(core::t("nav.stick"), core::folderName(folder) + ": " + text, finding);
        }
        if (done)
            done();
    });
}

void StickController::cancelChecks() {
    if (checking.empty())
        return;
    checkScope_.cancel();
    // Entries are otherwise erased by the check's own callback, so a cancelled check has to be
    // cleared here.
    checking.clear();
    changed.emit();
}

// --- watching ---

void StickController::startWatching() {
    // Makes a restart possible at any time: there is never more than one timer, and if the
    // conditions below fail, none is left running.
    stopWatching();
    const bool signedIn = state.api && state.api->token();
    if (!tool || !signedIn || (!state.config.stick_auto && !state.config.usb_auto))
        return;
    // Sticks in the last status count as seen, so turning the switch on does not sync them. With
    // no status read yet the set stays empty, and the first beat treats each stick it finds as
    // newly plugged.
    seenRoots.clear();
    if (status) {
        for (const auto& stick : status->sticks)
            seenRoots.insert(stick.root);
    }
    const auto period = static_cast<guint>(timings().stickTick.count());
    timer_ = g_timeout_add(
        period,
        [](gpointer self) -> gboolean {
            static_cast<StickController*>(self)->tick();
            return G_SOURCE_CONTINUE;
        },
        this);
    // The timer first fires after a full period, so USB devices are checked once right away.
    if (state.config.usb_auto)
        checkUsb();
}

void StickController::stopWatching() {
    // Zero means no timer. Resetting the id keeps a second call from removing a source that no
    // longer exists.
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
}

void StickController::tick(Done done) {
    // The switches are read at every beat, and again after the sticks.
    auto usb = [this, done] {
        if (state.config.usb_auto)
            checkUsb(done);
        else
            later(done);
    };
    // The USB check is handed on as done, so it runs after the last plugged stick of this beat has
    // been synced.
    if (state.config.stick_auto)
        checkPlugged(usb);
    else
        usb();
}

void StickController::checkPlugged(Done done) {
    refresh([this, done] {
        std::vector<std::string> plugged;
        std::set<std::string> roots;
        if (status) {
            const bool ours = configured();
            for (const auto& stick : status->sticks) {
                roots.insert(stick.root);
                // With A seen and A and B present, only B is synced. Once B is pulled a refresh
                // drops it from the set, so plugging it in again syncs it again. Roots are
                // recorded for unmarked drives too, so marking one later does not by itself start
                // an automatic sync.
                if (ours && stick.marked && stick.same_server && !seenRoots.count(stick.root))
                    plugged.push_back(stick.root);
            }
        }
        // Replaced before the syncs start; otherwise a beat during a long sync would take the same
        // stick for a new one.
        seenRoots = std::move(roots);
        syncEach(std::move(plugged), 0, done);
    });
}

// Each sync's callback starts the next index, so only one stick of the list runs at a time. The
// report is ignored, so a failure does not stop the rest.
void StickController::syncEach(std::vector<std::string> folders, std::size_t next, Done done) {
    if (next >= folders.size()) {
        if (done)
            done();
        return;
    }
    // A copy, because the vector itself is moved into the lambda within the same call.
    const std::string folder = folders[next];
    sync(folder, true,
         [this, folders = std::move(folders), next, done](std::optional<core::SyncReport>) {
             syncEach(folders, next + 1, done);
         });
}

// --- USB devices ---

void StickController::checkUsb(Done done) {
    if (!tool || usbBusy) {
        later(std::move(done));
        return;
    }
    tool->usb(scope_, false, [this, done](core::Result<core::UsbScan> result) {
        try {
            usbListed(std::move(result.get()), done);
        } catch (...) {
            // usbSeen stays: the same devices count as new at the next check.
            usbError = core::errorText();
            changed.emit();
            if (done)
                done();
        }
    });
}

// Any key missing from usbSeen makes the list fresh; an empty list never is. If a and b were seen
// and only a is listed now, a alone is remembered, so b counts as new when it returns.
void StickController::usbListed(core::UsbScan scan, Done done) {
    usbDevices = std::move(scan.devices);
    usbError.reset();
    std::set<std::string> keys = keysOf(*usbDevices);
    bool fresh = false;
    for (const auto& key : keys) {
        if (!usbSeen || !usbSeen->count(key))
            fresh = true;
    }
    // Only a tool set up for this server reports; otherwise the devices stay
    // new until it is.
    auto remember = [this, keys = std::move(keys), done] {
        if (configured())
            usbSeen = keys;
        if (done)
            done();
    };
    // Returns early because reportUsb emits changed itself and runs remember as its done.
    if (fresh && configured()) {
        reportUsb(true, remember);
        return;
    }
    changed.emit();
    remember();
}

void StickController::reportUsb(bool automatic, Done done) {
    if (!tool || usbBusy) {
        later(std::move(done));
        return;
    }
    // Holds off both a second report and the periodic listing until the answer arrives.
    usbBusy = true;
    changed.emit();
    tool->usb(scope_, true, [this, automatic, done](core::Result<core::UsbScan> result) {
        try {
            core::UsbScan& scan = result.get();
            // The keys must be taken before the next line moves the devices away.
            usbSeen = keysOf(scan.devices);
            usbDevices = std::move(scan.devices);
            usbReport = std::move(scan.report);
            usbError.reset();
            if (usbReport && usbReport->newCount > 0) {
                state.notify(
                    core::t("usb.notify_title"),
                    core::t("usb.notify_new", {{"n", std::to_string(usbReport->newCount)}}), true);
            }
            // New devices are announced for every report, known ones only for automatic reports.
            if (usbReport && automatic) {
                for (const auto& known : usbReport->known) {
                    // A field the server left out becomes an empty string, so the notification is
                    // still sent.
                    const auto value = [&known](const char* key) {
                        const auto it = known.find(key);
                        return it == known.end() ? std::string() : it->second;
                    };
                    state.notify(core::t("usb.notify_known_title"),
                                 core::t("usb.notify_known",
                                         {{"name", value("name")}, {"tenant", value("tenant")}}));
                }
            }
        } catch (...) {
            usbError = core::errorText();
        }
        // Reached after success and failure alike, since the catch block falls through; a flag
        // left set would block further USB checks and reports.
        usbBusy = false;
        changed.emit();
        if (done)
            done();
    });
}

// --- switches ---

void StickController::setAuto(bool value) {
    // Set before startWatching, which reads the switches to decide whether the timer is needed at
    // all.
    state.config.stick_auto = value;
    state.saveConfig();
    startWatching();
    changed.emit();
}

// Turning this on also lists the devices at once, through startWatching, if a tool is present and
// the user is signed in.
void StickController::setUsbAuto(bool value) {
    state.config.usb_auto = value;
    state.saveConfig();
    startWatching();
    changed.emit();
}

}  // namespace tavlo::ui
