// The watch loop, pass by pass, with replaceable folder and device sources
// against the stand-in server.
#include "watch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "api.h"
#include "marker.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using synctest::Json;
using synctest::TempDir;
using Notes = std::vector<std::pair<std::string, std::string>>;

// The tests play plugging and unplugging by changing the two lists between passes; the callbacks
// read them anew each time.
class WatchLoop : public ::testing::Test {
  protected:
    // The order matters: the key is requested from the running server, and the client needs both.
    tavlo::testing::DevServer server;
    std::string key = synctest::syncKey(server);
    API client{server.url(), key};
    TempDir base;
    std::vector<std::string> plugged;
    std::vector<Device> devices;
    Notes notes;
    std::vector<std::string> opened;

    // The callbacks point to the fixture, so a changed copy of the settings still reads and
    // records here.
    WatchSettings settings() {
        WatchSettings s;
        s.folders = [this] { return plugged; };
        s.devices = [this] { return devices; };
        s.notify = [this](const std::string& t, const std::string& x) { notes.emplace_back(t, x); };
        s.open = [this](const std::string& a) { opened.push_back(a); };
        return s;
    }
    std::string stick(const std::string& name, const std::string& serverAddress) {
        const std::string root = base / name;
        fs::create_directories(root);
        Mark(root, serverAddress, true);
        return root;
    }
    // Counts what reached the server, independent of what the watcher announces.
    size_t reports() const {
        return Json::parse(server.hook("GET", "/__test__/sync/reports")).size();
    }
    size_t usbReports() const {
        return Json::parse(server.hook("GET", "/__test__/sync/devices"))["reports"].size();
    }
    // The two notes of one finished sync, in order: the start, then the result.
    static Notes syncNotes(const std::string& root, const std::string& result) {
        return {{"Tavlo", "Backup-Stick erkannt (" + root + ") – Abgleich läuft …"},
                {"Tavlo", result}};
    }
};

TEST_F(WatchLoop, StickIsSyncedOnceWhilePluggedAndAgainAfterReplug) {
    // A tenant of three files in place of the demo data.
    server.hook("DELETE", "/__test__/tenants/haus");
    // The key belongs to the user demo, who therefore needs a role in the new tenant.
    server.hook("POST", "/__test__/tenants",
                Json({{"code", "wl"}, {"name", "wl"}, {"roles", {{"demo", "owner"}}}}).dump());
    server.hook("POST", "/__test__/sync/generate",
                Json({{"tenant", "wl"}, {"count", 3}, {"size", 10}, {"prefix", "wl/a/"}}).dump());
    // The marker has one slash at the end and the watcher gets two; both must still count as the
    // same server.
    const std::string mine = stick("mine", server.url() + "/");
    const std::string other = stick("other", "http://anderer-server");
    fs::create_directories(base / "leer");
    Watcher watcher(client, server.url() + "//", settings());

    // The unmarked folder and the stick of another server come first, so skipping them must not
    // end the pass.
    plugged = {base / "leer", other, mine};
    watcher.pass();
    EXPECT_EQ(notes, syncNotes(mine, "Fertig – 3 Datei(en) aktualisiert. Stick kann ab."));
    EXPECT_EQ(synctest::tree(mine + "/Tavlo/wl/Dokumente").size(), 3u);
    EXPECT_EQ(reports(), 1u);
    EXPECT_FALSE(synctest::exists(other + "/Tavlo"));

    notes.clear();
    for (int i = 0; i < 3; ++i)
        watcher.pass();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(reports(), 1u);

    // A pass without the stick is what makes the watcher forget it; without this pass the return
    // would go unnoticed.
    plugged = {};
    watcher.pass();
    // Back, and the same stick a second time under another folder.
    const std::string alias = base / "alias";
    fs::create_directories(alias);
    // The copied marker makes both folders the same stick. Only the first one listed is synced,
    // with 0 files because they are already there, so the reports rise from 1 to 2.
    fs::copy_file(mine + "/.tavlo-stick", alias + "/.tavlo-stick");
    plugged = {mine, alias};
    watcher.pass();
    EXPECT_EQ(notes, syncNotes(mine, "Fertig – 0 Datei(en) aktualisiert. Stick kann ab."));
    EXPECT_EQ(reports(), 2u);
}

TEST_F(WatchLoop, FailedSyncIsNotRetriedWhilePlugged) {
    // The server does not know this key, so the sync is refused. Two passes may leave just one
    // pair of notes.
    API revoked(server.url(), "tsk_widerrufen");
    const std::string mine = stick("mine", server.url());
    plugged = {mine};
    Watcher watcher(revoked, server.url(), settings());
    watcher.pass();
    watcher.pass();
    EXPECT_EQ(notes, (Notes{{"Tavlo", "Backup-Stick erkannt (" + mine + ") – Abgleich läuft …"},
                            {"Tavlo – Fehler",
                             "Sync-Schlüssel ungültig oder widerrufen – in Tavlo unter Konto → "
                             "Backup-Stick einen neuen anlegen."}}));
}

TEST_F(WatchLoop, UsbDevicesAreReportedWhenTheyAppear) {
    Device known;  // an inventory item of tenant "haus"
    known.VendorID = "0781";
    known.ProductID = "5581";
    known.Serial = "4C530001231122109452";
    Device keyboard;
    keyboard.VendorID = "046d";
    keyboard.ProductID = "c31c";
    auto s = settings();
    s.usb = true;
    s.openMap = true;
    Watcher watcher(client, server.url(), s);

    // Both keyboards lack a serial and share the id 046d:c31c:. The single report leads to two
    // notes, one for the known stick and one summary.
    devices = {known, keyboard, keyboard};
    watcher.pass();
    EXPECT_EQ(usbReports(), 1u);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, "Tavlo – bekanntes Gerät");
    EXPECT_TRUE(opened.empty()) << "nothing opens in the first pass";

    notes.clear();
    watcher.pass();
    EXPECT_EQ(usbReports(), 1u);  // nothing fresh
    // Taking a device away sends nothing, but it makes the same device fresh when it returns
    // below.
    devices = {keyboard};
    watcher.pass();
    EXPECT_EQ(usbReports(), 1u);
    devices = {keyboard, known};
    watcher.pass();
    EXPECT_EQ(usbReports(), 2u);
    // Only the returned stick is fresh, and this is no longer the first pass, so its page is
    // opened once.
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 tests whether the text starts with the server address.
    EXPECT_EQ(opened[0].rfind(server.url() + "/", 0), 0u);

    // A failed report is a line on standard error and is not repeated.
    server.hook("POST", "/__test__/faults", R"({"path":"/api/v1/sync/geraete","status":500})");
    Device scanner;
    scanner.VendorID = "04c5";
    scanner.ProductID = "1632";
    // Only the scanner is fresh. It has to count as seen although its report fails, or the second
    // pass would print the line again.
    devices = {keyboard, known, scanner};
    ::testing::internal::CaptureStderr();
    watcher.pass();
    watcher.pass();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "USB-Meldung fehlgeschlagen: Tavlo antwortet mit 500 auf /api/v1/sync/geraete\n");
}

TEST_F(WatchLoop, SinglePassModeReturns) {
    const std::string mine = stick("mine", server.url());
    plugged = {mine};
    auto s = settings();
    s.singlePass = true;
    // With an hour between passes, the test would hang if Watch waited after the only one.
    s.interval = std::chrono::hours(1);
    Watch(client, server.url(), s);
    ASSERT_EQ(notes.size(), 2u);
    // Just the beginning is compared, because the number of files depends on the demo data.
    EXPECT_EQ(notes[1].second.rfind("Fertig – ", 0), 0u);
}

}  // namespace
