/*
 * Maps the state of the sync tool, a drive, a stick check and the USB search to texts and flags
 * for display. The functions keep nothing between calls, so the same input gives the same view as
 * long as the language stays the same. stickTile stacks the lines of one drive, taking them from
 * stateLine, checkText and checkFiles, and then chooses the single control from the same inputs.
 * usbSection does the like for the device list, with a placeholder where there are no rows.
 */
#include "logic/stick_page.h"

#include <glib.h>

#include "core/format.h"
#include "core/i18n.h"

namespace tavlo::logic {

namespace {

// Serial numbers shorter than this are no real serial numbers (many devices
// report "0" or "123"); the server then recognises the device by its model.
constexpr long k_min_serial_length = 4;
// How many damaged or missing files a check's tile names.
constexpr std::size_t k_named_files = 3;

// The tests run from the most basic obstacle to the normal case: a stick of another server says so
// even if it has a last sync time. An unknown server name becomes "?".
std::string stateLine(const core::StickInfo& info) {
    if (!info.marked)
        return core::t("stick.not_marked");
    if (!info.same_server)
        return core::t("stick.other_server", {{"server", info.server.value_or("?")}});
    const std::string stick = core::t(info.encrypted ? "stick.label" : "stick.label_readable");
    if (!info.last_sync)
        return core::t("stick.never", {{"stick", stick}});
    return core::t("stick.last",
                   {{"stick", stick}, {"time", core::dateTime(core::isoText(*info.last_sync))}});
}

}  // namespace

// A failed first status must count as an answer: with hasError set and hasStatus false the page
// leaves Reading and, if configured is false, lands on NotSetUp instead of waiting on.
StickBlock stickBlock(bool toolFound, bool hasStatus, bool hasError, bool configured) {
    if (!toolFound)
        return StickBlock::ToolMissing;
    if (!hasStatus && !hasError)
        return StickBlock::Reading;
    return configured ? StickBlock::Configured : StickBlock::NotSetUp;
}

// Takes a configured status to mean another server, without comparing names itself; the caller
// must ask only while this server is not the one set up.
std::string setupText(const std::optional<core::StickStatus>& status) {
    if (status && status->configured)
        return core::t("stick.setup_other", {{"server", status->server}});
    return core::t("stick.setup_text");
}

std::string configuredText(const core::StickStatus& status) {
    return core::t("stick.configured", {{"server", status.server}});
}

// Trouble outranks the rest: a check that is not intact mentions neither its new files nor the
// good ones. Of the intact outcomes, an empty stick is told first, then new files, then the plain
// count.
std::string checkText(const core::StickCheck& check) {
    if (!check.intact()) {
        return core::t("stick.check_bad",
                       {{"damaged", core::count(static_cast<long long>(check.damaged.size()))},
                        {"missing", core::count(static_cast<long long>(check.missing.size()))}});
    }
    if (check.files == 0)
        return core::t("stick.check_empty");
    if (check.newCount > 0) {
        return core::t("stick.check_new",
                       {{"ok", core::count(check.ok)}, {"new", core::count(check.newCount)}});
    }
    return core::t("stick.check_ok", {{"files", core::count(check.files)}});
}

// Damaged files come before missing ones. With 2 damaged and 3 missing, the text names both
// damaged files and the first missing one, and n is 5 - 3 = 2.
std::string checkFiles(const core::StickCheck& check) {
    std::vector<std::string> paths = check.damaged;
    paths.insert(paths.end(), check.missing.begin(), check.missing.end());
    std::string named;
    for (std::size_t i = 0; i < paths.size() && i < k_named_files; ++i)
        named += (i > 0 ? ", " : "") + paths[i];
    // Also keeps the unsigned subtraction below from wrapping when there are fewer paths than the
    // limit.
    if (paths.size() <= k_named_files)
        return named;
    return core::t("stick.check_more",
                   {{"files", named},
                    {"n", core::count(static_cast<long long>(paths.size() - k_named_files))}});
}

// The order of the push_back calls is the order on the tile: root, state, sync, sync error, check,
// check error.
StickTileView stickTile(const core::StickInfo& info, const std::optional<std::string>& progress,
                        const std::optional<core::SyncReport>& report,
                        const std::optional<std::string>& syncError, const TileCheck& check) {
    StickTileView view;
    view.marked = info.marked;
    view.title = info.label();
    view.lines.push_back({info.root});
    view.lines.push_back({stateLine(info)});
    // A running sync hides the report of the previous one, so old numbers never stand beside new
    // progress.
    if (progress) {
        view.lines.push_back({*progress});
    } else if (report) {
        view.lines.push_back(
            {core::t("stick.done", {{"files", std::to_string(report->files)},
                                    {"copied", std::to_string(report->copied)},
                                    {"removed", std::to_string(report->removed)}})});
    }
    // Not part of the chain above: the failure can stand below the last report, which is then
    // still shown.
    if (syncError)
        view.lines.push_back({*syncError, true});
    // As with the sync, a running check hides the result of the one before.
    if (check.running) {
        view.lines.push_back({core::t("stick.checking")});
    } else if (check.result) {
        view.lines.push_back({checkText(*check.result), !check.result->intact()});
        if (!check.result->intact())
            view.lines.push_back({checkFiles(*check.result), true});
    }
    if (check.error)
        view.lines.push_back({*check.error, true});
    // Work in progress comes first, so neither button can start a second run on the drive
    // meanwhile. A marked stick of another server matches no branch and keeps TileControl::None.
    if (progress || check.running)
        view.control = TileControl::Progress;
    else if (!info.marked)
        view.control = TileControl::Mark;
    else if (info.same_server)
        view.control = TileControl::Sync;
    // Follows from the control, so it is also off during a sync or a check and for sticks that
    // cannot be synced here.
    view.check = view.control == TileControl::Sync;
    return view;
}

std::string markTitle(const core::StickInfo& info) {
    return core::t("stick.mark_title", {{"name", info.label()}});
}

// An absent list and an empty one differ: the first means nobody has searched yet, the second that
// a search found nothing.
UsbSectionView usbSection(const std::optional<std::vector<core::UsbDevice>>& devices,
                          const std::optional<core::UsbReport>& report,
                          const std::optional<std::string>& error, bool busy) {
    UsbSectionView view;
    if (!devices) {
        view.placeholder = core::t("usb.not_looked");
    } else if (devices->empty()) {
        view.placeholder = core::t("usb.none");
    } else {
        for (const auto& device : *devices) {
            // Counts characters, not bytes: "ÄÖ1" takes 5 bytes but has 3 characters and is too
            // short, while "1234" just passes.
            const bool hasSerial =
                device.serial &&
                g_utf8_strlen(device.serial->c_str(), static_cast<gssize>(device.serial->size())) >=
                    k_min_serial_length;
            view.rows.push_back(
                {device.label(), hasSerial ? core::t("usb.serial", {{"serial", *device.serial}})
                                           : core::t("usb.no_serial")});
        }
    }
    // Result and error are set independently of the rows, so an earlier answer can stay visible
    // beside a new failure.
    if (report) {
        view.result = core::t("usb.result", {{"found", std::to_string(report->found)},
                                             {"new", std::to_string(report->newCount)},
                                             {"known", std::to_string(report->known.size())}});
    }
    view.error = error;
    view.reportEnabled = !busy;
    return view;
}

}  // namespace tavlo::logic
