// What the backup stick page shows from the controller's state, without a
// display: the block, each drive's lines and control, and the USB section.

#include "logic/stick_page.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::StickInfo;
using core::SyncReport;
using core::UsbDevice;

// Builds plain values, passes them to the stick page's view functions and compares the texts,
// controls and flags that come back. drive() supplies the StickInfo, with one fixed mount path so
// that rows differ just in their state, and texts() flattens a tile into strings. The expectations
// are worded in English first; several tests then switch to German and call the functions again,
// so the language is state shared between tests and the fixture sets it before and after each one.
StickInfo drive(bool marked, bool same, bool encrypted = true,
                std::optional<std::string> lastSync = std::nullopt,
                std::optional<std::string> server = std::nullopt) {
    StickInfo info;
    info.root = "/media/anna/BACKUP";
    info.marked = marked;
    info.same_server = same;
    info.encrypted = encrypted;
    // Without a time last_sync stays unset, which the tile words as "never synced".
    if (lastSync)
        info.last_sync = core::parseDateTime(*lastSync);
    info.server = std::move(server);
    return info;
}

// Puts "!" before an error line, so one vector comparison checks the order, the wording and the
// error flag together: an error line "kaputt" becomes "!kaputt".
std::vector<std::string> texts(const StickTileView& view) {
    std::vector<std::string> lines;
    for (const auto& line : view.lines)
        lines.push_back(line.error ? "!" + line.text : line.text);
    return lines;
}

class StickPageLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setLanguage("en");
        // dateTime() shows local time; the expectations are in UTC.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Some tests end in German; without this reset the language would leak into whatever runs next
    // in the process.
    void TearDown() override { core::setLanguage("en"); }
};

TEST_F(StickPageLogic, OneBlockBelowTheIntroduction) {
    // A missing tool outranks the other flags, even a configured status. With the tool there but
    // no status, the error decides between Reading and NotSetUp. Once there is a status,
    // configured decides, and an error beside it no longer hides the configured block.
    const struct {
        bool tool, status, error, configured;
        StickBlock block;
    } cases[] = {
        {false, false, false, false, StickBlock::ToolMissing},
        {false, true, true, true, StickBlock::ToolMissing},
        {true, false, false, false, StickBlock::Reading},
        {true, false, true, false, StickBlock::NotSetUp},
        {true, true, false, false, StickBlock::NotSetUp},
        {true, true, false, true, StickBlock::Configured},
        {true, true, true, true, StickBlock::Configured},
    };
    // A failing row is named by its four flags run together. gtest prints them as words, so tool
    // and error alone read "truefalsetruefalse".
    for (const auto& c : cases) {
        EXPECT_EQ(stickBlock(c.tool, c.status, c.error, c.configured), c.block)
            << c.tool << c.status << c.error << c.configured;
    }

    // The same status goes to both texts: setupText names its server as a different one,
    // configuredText as the one in use. Which of the two is shown is stickBlock's choice, not
    // theirs.
    core::StickStatus other;
    other.configured = true;
    other.server = "https://tavlo.example";
    EXPECT_EQ(setupText(other),
              "The sync program is set up for another server (https://tavlo.example). Setting it "
              "up again connects it to this one.");
    EXPECT_EQ(configuredText(other), "Set up for https://tavlo.example");
    const std::string fresh =
        "Tavlo creates its own sync key for this computer (can be revoked in the web interface "
        "under Account).";
    // No status and a default one must read alike, as neither names a server to warn about.
    EXPECT_EQ(setupText(std::nullopt), fresh);
    EXPECT_EQ(setupText(core::StickStatus{}), fresh);
}

TEST_F(StickPageLogic, EachDriveShowsItsStateAndOneControl) {
    // The order is files, new or changed, moved to the version archive, as the numbers in `done`
    // show.
    const SyncReport report{74, 12, 3};
    const std::string done =
        "Done: 74 files, 12 new/changed, 3 to the version archive – the stick can be removed.";
    // Empty braces in the three optional columns mean "none". The expected lines keep one order:
    // path, state, then progress or report, then the error. The control follows the state: Mark
    // for an unmarked drive, None for another server's stick, and for our own Progress while a
    // progress text is there, otherwise Sync.
    const struct {
        const char* name;
        StickInfo info;
        std::optional<std::string> progress;
        std::optional<SyncReport> report;
        std::optional<std::string> error;
        std::vector<std::string> lines;
        TileControl control;
    } cases[] = {
        {"not marked",
         drive(false, false),
         {},
         {},
         {},
         {"/media/anna/BACKUP", "not marked"},
         TileControl::Mark},
        {"ours, never synced",
         drive(true, true),
         {},
         {},
         {},
         {"/media/anna/BACKUP", "Backup stick, never synced"},
         TileControl::Sync},
        {"ours, readable, synced",
         drive(true, true, false, "2026-12-17T03:22:39Z"),
         {},
         {},
         {},
         {"/media/anna/BACKUP", "Backup stick (READABLE), last synced 2026-12-17 03:22"},
         TileControl::Sync},
        {"another server's",
         drive(true, false, true, {}, "https://other"),
         {},
         {},
         {},
         {"/media/anna/BACKUP", "Backup stick of another server (https://other)"},
         TileControl::None},
        {"another server's without a name",
         drive(true, false),
         {},
         {},
         {},
         {"/media/anna/BACKUP", "Backup stick of another server (?)"},
         TileControl::None},
        {"a sync runs: its progress, not the older report",
         drive(true, true),
         "haus: 3 Dateien, 3 neu/geändert",
         report,
         {},
         {"/media/anna/BACKUP", "Backup stick, never synced", "haus: 3 Dateien, 3 neu/geändert"},
         TileControl::Progress},
        {"after a sync",
         drive(true, true),
         {},
         report,
         {},
         {"/media/anna/BACKUP", "Backup stick, never synced", done},
         TileControl::Sync},
        {"a failure stays while the next sync starts",
         drive(true, true),
         "starting …",
         {},
         "Sync-Schlüssel ungültig",
         {"/media/anna/BACKUP", "Backup stick, never synced", "starting …",
          "!Sync-Schlüssel ungültig"},
         TileControl::Progress},
        {"a failure after an older report",
         drive(true, true),
         {},
         report,
         "kaputt",
         {"/media/anna/BACKUP", "Backup stick, never synced", done, "!kaputt"},
         TileControl::Sync},
    };
    for (const auto& c : cases) {
        const StickTileView view = stickTile(c.info, c.progress, c.report, c.error);
        // The title is the last part of the mount path, "BACKUP" from "/media/anna/BACKUP", and
        // the rows share that path.
        EXPECT_EQ(view.title, "BACKUP") << c.name;
        EXPECT_EQ(view.marked, c.info.marked) << c.name;
        EXPECT_EQ(texts(view), c.lines) << c.name;
        EXPECT_EQ(view.control, c.control) << c.name;
    }
    // The question uses the same short name as the tile's title, not the whole path.
    EXPECT_EQ(markTitle(drive(false, false)), "Mark BACKUP as backup stick?");

    // The language is read when the view is built, so the switch must come before the call. It
    // changes the date's form as well as the words: 2026-12-17 becomes 17.12.2026.
    core::setLanguage("de");
    const StickTileView german =
        stickTile(drive(true, true, true, "2026-12-17T03:22:39Z"), {}, report, {});
    EXPECT_EQ(texts(german),
              (std::vector<std::string>{"/media/anna/BACKUP",
                                        "Backup-Stick, zuletzt abgeglichen 17.12.2026 03:22",
                                        "Fertig: 74 Dateien, 12 neu/geändert, 3 ins "
                                        "Versionsarchiv – Stick kann ab."}));
}

TEST_F(StickPageLogic, ACheckShowsOnItsTileWhileItRunsAndAfter) {
    // The counts in the rows add up: files is the sum of ok, damaged, missing and fresh, as in
    // 1300 = 1234 + 66 or 9 = 5 + 3 + 1. fresh counts files that had no earlier checksum to
    // compare with.
    const auto check = [](long long files, long long ok, std::vector<std::string> damaged,
                          std::vector<std::string> missing, long long fresh) {
        return core::StickCheck{files, ok, std::move(damaged), std::move(missing), fresh};
    };
    const std::string root = "/media/anna/BACKUP";
    const std::string state = "Backup stick, never synced";
    // A TileCheck is written as running flag, result, error. While the flag is set the result
    // stays hidden: the running row carries 5 of 5 intact files and still shows only the running
    // text. Damage takes two error lines, the counts and then the file names, of which three are
    // spelled out and the rest counted.
    const struct {
        const char* name;
        TileCheck check;
        std::optional<std::string> progress;
        std::vector<std::string> lines;
        TileControl control;
        bool offersCheck;
    } cases[] = {
        {"never checked", {}, {}, {root, state}, TileControl::Sync, true},
        {"a check runs",
         {true, check(5, 5, {}, {}, 0), {}},
         {},
         {root, state, "Checking every file on the stick …"},
         TileControl::Progress,
         false},
        {"all intact",
         {false, check(1234, 1234, {}, {}, 0), {}},
         {},
         {root, state, "All 1,234 files intact"},
         TileControl::Sync,
         true},
        {"nothing to check",
         {false, check(0, 0, {}, {}, 0), {}},
         {},
         {root, state, "No files to check yet."},
         TileControl::Sync,
         true},
        {"older copies without checksums",
         {false, check(1300, 1234, {}, {}, 66), {}},
         {},
         {root, state, "1,234 files intact, 66 without an earlier checksum – recorded now"},
         TileControl::Sync,
         true},
        {"damaged and missing, named",
         {false, check(9, 5, {"haus/a.pdf", "haus/b.pdf", "haus/c.pdf"}, {"haus/z.pdf"}, 0), {}},
         {},
         {root, state, "!3 damaged, 1 missing – the next sync fetches them again",
          "!haus/a.pdf, haus/b.pdf, haus/c.pdf and 1 more"},
         TileControl::Sync,
         true},
        {"one missing",
         {false, check(9, 8, {}, {"haus/z.pdf"}, 0), {}},
         {},
         {root, state, "!0 damaged, 1 missing – the next sync fetches them again", "!haus/z.pdf"},
         TileControl::Sync,
         true},
        {"a failed check",
         {false, {}, "/media/anna/BACKUP wird gerade abgeglichen"},
         {},
         {root, state, "!/media/anna/BACKUP wird gerade abgeglichen"},
         TileControl::Sync,
         true},
        {"no check while a sync runs",
         {},
         "starting …",
         {root, state, "starting …"},
         TileControl::Progress,
         false},
    };
    for (const auto& c : cases) {
        // Report and sync error are left empty, so the lines after the state come from the
        // progress or the check alone.
        const StickTileView view = stickTile(drive(true, true), c.progress, {}, {}, c.check);
        EXPECT_EQ(texts(view), c.lines) << c.name;
        EXPECT_EQ(view.control, c.control) << c.name;
        // view.check tells whether the tile offers a check, not how one ended. It is off while a
        // sync or a check runs.
        EXPECT_EQ(view.check, c.offersCheck) << c.name;
    }
    // Nothing runs on these two drives, so the refusal comes from the drive's state alone.
    EXPECT_FALSE(stickTile(drive(false, false), {}, {}, {}).check) << "an unmarked drive";
    EXPECT_FALSE(stickTile(drive(true, false), {}, {}, {}).check) << "another server's stick";

    core::setLanguage("de");
    // The thousands separator follows the language too: 1,234 in English, 1.234 in German.
    EXPECT_EQ(checkText(check(1234, 1234, {}, {}, 0)), "Alle 1.234 Dateien in Ordnung");
    EXPECT_EQ(checkText(check(9, 5, {"a", "b", "c"}, {"z"}, 0)),
              "3 beschädigt, 1 fehlen – der nächste Abgleich holt sie neu");
    // Damaged files are listed before missing ones and share the limit of three names: a, b, c, d
    // and z make five, so two are left to count.
    EXPECT_EQ(checkFiles(check(9, 4, {"a", "b", "c", "d"}, {"z"}, 0)), "a, b, c und 2 weitere");
}

TEST_F(StickPageLogic, TheUsbSectionListsReportsAndFails) {
    // The two ids are the same for each device, so a row that falls back to them reads "USB
    // 0781:5581".
    const auto device = [](std::optional<std::string> vendor, std::optional<std::string> product,
                           std::optional<std::string> serial) {
        UsbDevice d;
        d.vendor = std::move(vendor);
        d.product = std::move(product);
        d.serial = std::move(serial);
        d.vendor_id = "0781";
        d.product_id = "5581";
        return d;
    };
    // No list means nobody has looked yet; an empty list means a look found nothing. The two must
    // not be merged.
    EXPECT_EQ(usbSection(std::nullopt, std::nullopt, std::nullopt, false).placeholder,
              "Not looked yet.");
    EXPECT_EQ(usbSection(std::vector<UsbDevice>{}, std::nullopt, std::nullopt, false).placeholder,
              "No USB device found.");

    // The devices cover a full name, a blank vendor, no data at all and a serial number outside
    // ASCII. The blank vendor is dropped without leaving a space before "Keyboard". The
    // three-character serial "123" counts as none, while the four-character ones are shown.
    const std::vector<UsbDevice> devices = {
        device("SanDisk", "Extreme", "4C53"),
        device(" ", "Keyboard", "123"),
        device(std::nullopt, std::nullopt, std::nullopt),
        device("Hama", "Hub", "äöüß"),
    };
    core::UsbReport report;
    report.found = 4;
    report.newCount = 1;
    // One known asset with three fields. The result line counts the entries of this list, hence
    // "known assets: 1".
    report.known = {{{"name", "Drucker"}, {"tenant", "haus"}, {"url", "/inventar/3"}}};
    // Result, error and running flag are given together to show that none of them hides the device
    // rows or another one.
    const UsbSectionView view = usbSection(devices, report, "Tavlo antwortet mit 500", true);
    EXPECT_FALSE(view.placeholder.has_value());
    const std::string noSerial = "without serial number – recognised by model and computer";
    EXPECT_EQ(view.rows, (std::vector<UsbRow>{
                             {"SanDisk Extreme", "Serial number 4C53"},
                             {"Keyboard", noSerial},
                             {"USB 0781:5581", noSerial},
                             {"Hama Hub", "Serial number äöüß"},
                         }));
    EXPECT_EQ(view.result, "Reported: 4, new in “Detected devices”: 1, known assets: 1");
    EXPECT_EQ(view.error, "Tavlo antwortet mit 500");
    EXPECT_FALSE(view.reportEnabled) << "a report runs";
    // With the same devices and no report running, the button is enabled again.
    EXPECT_TRUE(usbSection(devices, std::nullopt, std::nullopt, false).reportEnabled);
    EXPECT_FALSE(usbSection(devices, std::nullopt, std::nullopt, false).result.has_value());
}

}  // namespace
}  // namespace tavlo::logic
