// Stick synchronisation end to end: the built tavlo-sync against the
// stand-in server on temporary folders as sticks, plus the pure pieces.
#include "sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "atomic_file.h"
#include "batch.h"
#include "checksums.h"
#include "error.h"
#include "files.h"
#include "marker.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using synctest::base64;
using synctest::Json;
using synctest::readText;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;
using synctest::ToolResult;
using synctest::writeText;

// Used for both the tool's environment and the test process, so the two name the same local day.
constexpr const char* k_zone = "Europe/Berlin";

// The test process computes dates in the zone the tool runs in.
class PinnedZone : public ::testing::Environment {
  public:
    // tzset makes the C library take up the new value. Without it, today() could name another day
    // than the tool near midnight, and the archive paths built from it would not match.
    void SetUp() override {
        setenv("TZ", k_zone, 1);
        tzset();
    }
};
// googletest owns the registered object and deletes it. Registering from a namespace-scope
// initialiser puts it in place before any test runs.
const auto* const k_zone_env = ::testing::AddGlobalTestEnvironment(new PinnedZone);

// Each test gets a new server, stick and home, so neither files nor recorded state carry over from
// one test to the next.
class StickSync : public ::testing::Test {
  protected:
    tavlo::testing::DevServer server;
    TempDir base;
    std::string stick = base / "stick";
    TempDir home;
    ToolEnv env{home.path(), {{"TZ", k_zone}}};
    std::string key;

    void SetUp() override {
        fs::create_directories(stick);
        key = synctest::setUp(server, env);
    }

    // May be called again on a stick that already has files, which is how a test switches from
    // encrypted to readable.
    void mark(bool readable) {
        std::vector<std::string> args{"markieren", stick};
        if (readable)
            args.insert(args.end(), {"--lesbar", "--ja-ich-weiss"});
        const auto r = runTool(args, env);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    ToolResult sync(bool json = true) {
        std::vector<std::string> args{"abgleichen", stick};
        if (json)
            args.push_back("--json");
        return runTool(args, env);
    }
    // For successful runs with --json only: a failed run ends with an error event, which has no
    // report.
    Json report(const ToolResult& r) {
        const auto lines = r.jsonLines();
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["event"], "done") << r.out << r.err;
        return lines.back()["report"];
    }
    // The time is passed as text because its exact spelling is part of what the tool compares:
    // "1.50" and "1.5" are different values here.
    void putFile(const std::string& path, const std::string& content, const std::string& mtime) {
        synctest::putSyncFile(server, path, content, mtime);
    }
    void deleteFile(const std::string& path) { synctest::deleteSyncFile(server, path); }
    void fault(const Json& spec) { server.hook("POST", "/__test__/faults", spec.dump()); }
    // Kept as raw text for parseManifest. Going through Json would turn a time such as
    // 1700000000.50 into a floating-point number and lose its last zero.
    std::string manifestText() const {
        return server.request("GET", "/api/v1/sync/manifest", {}, {"Authorization: Bearer " + key})
            .body;
    }
    Json manifest() const { return Json::parse(manifestText()); }
    // Fetches from the same endpoint as the tool does, so a test that counts the tool's requests
    // calls this beforehand and then clears the log.
    std::string plainBytes(const std::string& path) const {
        return server
            .request("GET",
                     "/api/v1/sync/datei?pfad=" + queryEscape(path) + "&verschluesselt=false", {},
                     {"Authorization: Bearer " + key})
            .body;
    }
    std::string docs(const std::string& tenant = "haus") const {
        return stick + "/Tavlo/" + tenant + "/Dokumente";
    }
    Json state() const { return Json::parse(readText(statePath(stick))); }
    Json reports() const { return Json::parse(server.hook("GET", "/__test__/sync/reports")); }
    // Matches by prefix: rfind with position 0 can only succeed at the very start. A path that
    // ends in a tenant code therefore also matches longer codes that begin with it.
    Json requests(const std::string& path) const {
        Json out = Json::array();
        for (const auto& entry : Json::parse(server.hook("GET", "/__test__/log"))) {
            if (entry["path"].get<std::string>().rfind(path, 0) == 0)
                out.push_back(entry);
        }
        return out;
    }
    // Searches all of base, not just the stick, so a temporary file written beside the stick is
    // found as well. The three excluded names are files that stay on a stick for good. Directory
    // links are not followed by the iterator.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(base.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".tavlo-", 0) == 0 && name != ".tavlo-stick" &&
                name != ".tavlo-stand.json" && name != k_checksum_file) {
                found.push_back(e.path().string());
            }
        }
        return found;
    }
    std::string today() const { return localDay(Clock::now()); }

    // The generated paths start with the tenant's code, as server paths do, so countOf(code + "/")
    // finds them in the state.
    void addTenant(const std::string& code, int count, int size) {
        server.hook("POST", "/__test__/tenants",
                    Json({{"code", code}, {"name", code}, {"roles", {{"demo", "owner"}}}}).dump());
        server.hook(
            "POST", "/__test__/sync/generate",
            Json({{"tenant", code}, {"count", count}, {"size", size}, {"prefix", code + "/gen/"}})
                .dump());
    }
    // The next `passed` file requests are answered, the one after hangs.
    void hangFileAfter(int passed) {
        // A fault that has only a count changes nothing about the answers, it just uses up that
        // many requests before the next fault applies. With 3 passed, requests one to three are
        // answered and the fourth hangs. For zero the entry is left out altogether.
        if (passed > 0)
            fault({{"path", "/api/v1/sync/datei"}, {"times", passed}});
        fault({{"path", "/api/v1/sync/datei"}, {"hang", true}});
    }
    // Polls 3000 times with 20 ms between, so it gives up after about a minute. FAIL returns from
    // this helper only; the caller still goes on to stop its process.
    void waitForRequests(const std::string& path, int count) const {
        for (int i = 0; i < 3000; ++i) {
            if (requests(path).size() >= static_cast<size_t>(count))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "no " << count << " requests of " << path;
    }
    // Adds one for each path that begins with the prefix. Callers include the slash, so "cp/" does
    // not count a tenant whose code merely starts with cp.
    int countOf(const std::string& prefix) const {
        const Json saved = state();
        int n = 0;
        for (const auto& [path, fingerprint] : saved["files"].items())
            n += path.rfind(prefix, 0) == 0;
        return n;
    }
    // The tenant's documents under their final names (server path -> bytes)
    // on a readable stick.
    std::map<std::string, std::string> finalFiles(const std::string& tenant) const {
        std::map<std::string, std::string> files;
        // A run stopped before its first batch closed may not have created the folder, which
        // counts as no files.
        if (!synctest::exists(docs(tenant)))
            return files;
        for (const auto& [rel, bytes] : synctest::tree(docs(tenant))) {
            // Temporary files lie in the folder they will be renamed in, so they have to be left
            // out by name.
            if (fs::path(rel).filename().string().rfind(".tavlo-", 0) != 0)
                files[tenant + "/" + rel] = bytes;
        }
        return files;
    }
};

// A folder that refuses every change while set, also to root.
class ImmutableFolder {
  public:
    // Finds out by trying: the flag is set and cleared once. That needs a file system that
    // supports it and the privilege to change it, and a test can skip when either is lacking.
    explicit ImmutableFolder(std::string path) : path_(std::move(path)) {
        possible_ = change(true) && change(false);
    }
    // The flag has to be gone before the temporary folder is deleted, since an immutable folder
    // does not let its entries be removed. This also covers a test that ends early.
    ~ImmutableFolder() {
        if (possible_)
            change(false);
    }
    bool possible() const { return possible_; }
    void set(bool on) { ASSERT_TRUE(change(on)); }

  private:
    // Reads the current flags first and changes one bit, so the folder's other flags survive. If
    // reading fails, ok stays false and the second ioctl is never made, so no made-up flags are
    // written.
    bool change(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    std::string path_;
    bool possible_ = false;
};

// Covers a whole encrypted run from both ends: the printed lines, the files and state on the
// stick, and the requests and report the server received. A second run then shows what is repeated
// when nothing changed.
TEST_F(StickSync, FirstSyncFetchesEverythingEncryptedAndReports) {
    mark(false);
    // The name has a space, an umlaut and an ampersand, each of which needs escaping in a query,
    // and the time ends in a zero that number parsing would drop.
    putFile("haus/2024/Rechnung März & Co.pdf", "inhalt", "1700000000.50");
    server.hook("DELETE", "/__test__/log");
    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;

    const Json files = manifest()["tenants"][0]["files"];
    ASSERT_EQ(manifest()["tenants"][0]["code"], "haus");
    const auto lines = r.jsonLines();
    // One log line for the only tenant and one closing line.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces are
    // checked too.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              Json({{"event", "log"},
                    {"text", "haus: " + std::to_string(files.size()) + " Dateien, " +
                                 std::to_string(files.size()) + " neu/geändert"}})
                  .dump());
    const std::string done = r.out.substr(r.out.find('\n') + 1);
    // The beginning is fixed up to the byte count, whose value is left open; the check after it
    // takes up again behind that number.
    EXPECT_EQ(done.rfind("{\"event\":\"done\",\"report\":{\"ok\":true,\"files\":" +
                             std::to_string(files.size()) + ",\"copied\":" +
                             std::to_string(files.size()) + ",\"removed\":0,\"bytes\":",
                         0),
              0u)
        << done;
    EXPECT_NE(done.find(",\"encrypted\":true,\"error\":null}}\n"), std::string::npos) << done;

    Json expectedState = Json::object();
    // Parsed with the tool's own reader, because the expected fingerprints need the size and time
    // exactly as the server wrote them.
    const Manifest exact = parseManifest(manifestText());
    for (const auto& f : exact.tenants.at(0).files) {
        EXPECT_TRUE(fs::is_regular_file(local(stick, f.path, true))) << f.path;
        expectedState[f.path] = f.size + ":" + f.mtime;
    }
    EXPECT_EQ(state(), Json({{"encrypted", true}, {"files", expectedState}}));
    // "inhalt" is 6 bytes, followed by the time with its final zero intact.
    EXPECT_EQ(state()["files"]["haus/2024/Rechnung März & Co.pdf"], "6:1700000000.50");
    // The export goes into a folder of its own beside the documents, under a name that carries the
    // local day.
    EXPECT_TRUE(fs::is_regular_file(stick + "/Tavlo/haus/Mandant/haus_" + today() + ".json.enc"));
    EXPECT_TRUE(leftovers().empty());
    // The server must have been sent the very report that was printed.
    EXPECT_EQ(reports().back(), lines.back()["report"]);

    // Every file request names the path as form data, with the key and agent.
    const Json fetched = requests("/api/v1/sync/datei");
    ASSERT_EQ(fetched.size(), files.size());
    bool sawSpecial = false;
    for (const auto& req : fetched) {
        EXPECT_EQ(req["headers"]["authorization"], "Bearer " + key);
        EXPECT_EQ(req["headers"]["user-agent"], "tavlo-sync/2.0");
        // Form encoding at work: slashes become %2F, spaces a plus, the umlaut its two UTF-8 bytes
        // %C3%A4, and the ampersand %26. Unescaped, the ampersand would end the path early.
        if (req["query"] ==
            "pfad=haus%2F2024%2FRechnung+M%C3%A4rz+%26+Co.pdf&verschluesselt=true") {
            sawSpecial = true;
        }
    }
    EXPECT_TRUE(sawSpecial);

    // Nothing changed: no document is fetched, the export is.
    server.hook("DELETE", "/__test__/log");
    const auto again = sync();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(report(again)["copied"], 0);
    EXPECT_EQ(report(again)["removed"], 0);
    EXPECT_TRUE(requests("/api/v1/sync/datei").empty());
    EXPECT_EQ(requests("/api/v1/sync/export/haus").size(), 1u);
}

// A file counts as current only if its size and time match the recorded text character by
// character and its copy is still on the stick. Each step here changes just one of these.
TEST_F(StickSync, ExactNumberTextsDecideWhatIsCurrent) {
    mark(true);
    ASSERT_EQ(sync().code, 0);
    putFile("haus/zahlen/a.txt", "eins", "1700000000.50");
    auto r = sync();
    EXPECT_EQ(report(r)["copied"], 1);
    EXPECT_EQ(state()["files"]["haus/zahlen/a.txt"], "4:1700000000.50");
    // The same moment written differently is another fingerprint.
    putFile("haus/zahlen/a.txt", "zwei", "1700000000.5");
    r = sync();
    EXPECT_EQ(report(r)["copied"], 1);
    EXPECT_EQ(readText(docs() + "/zahlen/a.txt"), "zwei");
    // Too large for a 64-bit integer, and a double could not hold it exactly, so it only survives
    // if it is kept as text.
    putFile("haus/zahlen/b.txt", "x", "17000000000000000000001");
    r = sync();
    EXPECT_EQ(report(r)["copied"], 1);
    EXPECT_EQ(state()["files"]["haus/zahlen/b.txt"], "1:17000000000000000000001");
    // A copy deleted by hand is fetched again.
    fs::remove(docs() + "/zahlen/a.txt");
    r = sync();
    EXPECT_EQ(report(r)["copied"], 1);
    EXPECT_EQ(readText(docs() + "/zahlen/a.txt"), "zwei");
}

TEST_F(StickSync, FilesNoLongerListedMoveIntoTheDatedArchive) {
    mark(true);
    putFile("haus/alt/tief/b.txt", "bbb", "1");
    putFile("haus/alt/c.txt", "ccc", "1");
    ASSERT_EQ(sync().code, 0);
    EXPECT_EQ(readText(docs() + "/alt/tief/b.txt"), "bbb");
    deleteFile("haus/alt/tief/b.txt");
    deleteFile("haus/alt/c.txt");
    // The state still has this entry. The run must drop it without failing on the missing copy.
    fs::remove(docs() + "/alt/c.txt");  // already gone from the stick
    const auto r = sync(false);
    ASSERT_EQ(r.code, 0) << r.err;
    // Counted after the deletions, so the two removed files are not among them.
    const auto files = manifest()["tenants"][0]["files"].size();
    // The summary says 2 although only one copy was there to be moved: a file that was already
    // gone counts as removed too.
    EXPECT_EQ(r.out, "haus: " + std::to_string(files) +
                         " Dateien, 0 neu/geändert\nFertig: " + std::to_string(files) +
                         " Dateien, 0 neu/geändert, 2 ins Versionsarchiv. Stick kann ab.\n");
    EXPECT_EQ(readText(docs() + "/_Versionen/" + today() + "/alt/tief/b.txt"), "bbb");
    EXPECT_FALSE(synctest::exists(docs() + "/alt/tief/b.txt"));
    EXPECT_FALSE(synctest::exists(docs() + "/_Versionen/" + today() + "/alt/c.txt"));
    EXPECT_FALSE(state()["files"].contains("haus/alt/c.txt"));
    EXPECT_FALSE(state()["files"].contains("haus/alt/tief/b.txt"));
}

// The same stick is named in two roundabout ways, first with "./" and a trailing slash, then
// through the parent folder. Archive paths must come out the same as for the plain name.
TEST_F(StickSync, ArchiveMovesStayInTheArchiveHoweverTheFolderIsWritten) {
    mark(true);
    putFile("haus/alt/x.txt", "alt", "1");
    putFile("haus/alt/y.txt", "alt", "1");
    const std::string spelled = base / "./stick/";
    ASSERT_EQ(runTool({"abgleichen", spelled}, env).code, 0);
    deleteFile("haus/alt/x.txt");
    deleteFile("haus/alt/y.txt");
    // The slash operator binds before the plus, so base is joined with "../" first and the rest is
    // appended, giving a path like /tmp/x/../x/stick.
    const auto r = runTool(
        {"abgleichen", base / "../" + fs::path(base.path()).filename().string() + "/stick"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> found;
    // Searches the whole stick instead of checking two expected places, so a copy left behind or
    // moved to a wrong folder shows up as well.
    for (const auto& e : fs::recursive_directory_iterator(stick)) {
        if (e.path().filename() == "x.txt" || e.path().filename() == "y.txt")
            found.push_back(fs::relative(e.path(), stick).string());
    }
    std::sort(found.begin(), found.end());
    const std::string day = "Tavlo/haus/Dokumente/_Versionen/" + today() + "/alt/";
    EXPECT_EQ(found, (std::vector<std::string>{day + "x.txt", day + "y.txt"}));
}

TEST_F(StickSync, OldArchiveDaysAndExportsAreThinnedOut) {
    mark(true);
    const auto now = Clock::now();
    // The last day that is kept and the first that goes: an archive folder exactly 30 days old
    // stays, one of 31 days is removed.
    const std::string kept = localDayBefore(now, 30);
    const std::string gone = localDayBefore(now, 31);
    const std::string archive = docs() + "/_Versionen/";
    writeText(archive + kept + "/x.txt", "30");
    writeText(archive + gone + "/y/x.txt", "31");
    // Only this one of the five old names is removed. The next, February 30, is no calendar day,
    // Notizen is no date at all, and 2001-01-02 is a valid day but a file, not a folder.
    writeText(archive + "2001-01-01/x.txt", "alt");
    writeText(archive + "2001-02-30/x.txt", "kein Datum");
    writeText(archive + "Notizen/x.txt", "kein Datum");
    writeText(archive + "2001-01-02", "eine Datei");
    const std::string exports = stick + "/Tavlo/haus/Mandant/";
    // With the export this run adds there are eight of them. Keeping the five newest leaves
    // today's and days 4 to 7, so days 1 to 3 go.
    for (int day = 1; day <= 7; ++day) {
        writeText(exports + "haus_2020-01-0" + std::to_string(day) + ".json.enc", "e");
    }
    // Neither name fits the tenant's export pattern, one by its prefix and one by its ending, so
    // both stay and do not count towards the five.
    writeText(exports + "firma_2020-01-01.json.enc", "fremd");
    writeText(exports + "haus_notiz.txt", "fremd");

    ASSERT_EQ(sync().code, 0);
    EXPECT_TRUE(synctest::exists(archive + kept + "/x.txt"));
    EXPECT_FALSE(synctest::exists(archive + gone));
    EXPECT_FALSE(synctest::exists(archive + "2001-01-01"));
    for (const char* stays : {"2001-02-30/x.txt", "Notizen/x.txt", "2001-01-02"}) {
        EXPECT_TRUE(synctest::exists(archive + stays)) << stays;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(exports))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"firma_2020-01-01.json.enc", "haus_2020-01-04.json.enc",
                                        "haus_2020-01-05.json.enc", "haus_2020-01-06.json.enc",
                                        "haus_2020-01-07.json.enc", "haus_" + today() + ".json.enc",
                                        "haus_notiz.txt"}));
}

// State recorded for the other kind of stick counts as empty, so each file is fetched again even
// though no fingerprint changed.
TEST_F(StickSync, SwitchingToReadableFetchesEverythingAgainWithoutEnc) {
    mark(false);
    ASSERT_EQ(sync().code, 0);
    // Taken before the switch, since afterwards the folder holds both the encrypted and the
    // readable copies.
    const auto encrypted = synctest::tree(docs());
    mark(true);
    const auto r = sync();
    const auto files = manifest()["tenants"][0]["files"];
    EXPECT_EQ(report(r)["copied"], files.size());
    EXPECT_EQ(report(r)["encrypted"], false);
    for (const auto& f : files) {
        const std::string path = f["path"];
        EXPECT_EQ(readText(local(stick, path, false)), plainBytes(path)) << path;
        EXPECT_TRUE(synctest::exists(local(stick, path, true))) << "old .enc copy stays";
    }
    EXPECT_EQ(state()["encrypted"], false);
    EXPECT_EQ(encrypted.size(), files.size());
}

// The state file decides what gets moved to the archive, so an entry the server does not list is a
// request to move that path. Entries that lead out of the tenant's folder must be dropped without
// any move.
TEST_F(StickSync, TamperedStateNeverMovesAnythingOutsideTheStick) {
    mark(true);
    ASSERT_EQ(sync().code, 0);
    writeText(base / "outside/sentinel.txt", "bleibt");
    // Lies in the stick's root, outside the documents folder, to check that staying on the stick
    // is not enough.
    writeText(stick + "/.tavlo-stick.keep", "bleibt auch");
    Json tampered = state();
    // From Tavlo/haus/Dokumente, four steps up reach the folder that holds the stick, so the first
    // entry would name outside/sentinel.txt; three steps reach the stick's root, as in the last
    // one. Those between spell an escape with an absolute path, doubled slashes, a dot,
    // backslashes or a colon.
    const std::vector<std::string> evil = {"haus/../../../../outside/sentinel.txt",
                                           "../outside/sentinel.txt",
                                           "/" + base / "outside/sentinel.txt",
                                           "haus//../../../../outside/sentinel.txt",
                                           "haus/./../../../../outside/sentinel.txt",
                                           "haus\\..\\..\\..\\..\\outside\\sentinel.txt",
                                           "..:/outside/sentinel.txt",
                                           "haus/../../../.tavlo-stick.keep"};
    // The size matches "bleibt", which is 6 bytes long, so for the sentinel entries the path alone
    // has to be the reason nothing happens.
    for (const auto& path : evil)
        tampered["files"][path] = "6:1";
    writeText(statePath(stick), tampered.dump());

    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    // Such entries are not an error and not counted as removed files; the run just leaves them out
    // of the state it saves.
    EXPECT_EQ(report(r)["removed"], 0);
    EXPECT_EQ(readText(base / "outside/sentinel.txt"), "bleibt");
    EXPECT_EQ(synctest::tree(base / "outside").size(), 1u);
    EXPECT_EQ(readText(stick + "/.tavlo-stick.keep"), "bleibt auch");
    for (const auto& path : evil)
        EXPECT_FALSE(state()["files"].contains(path)) << path;
}

// Three ways a link could lead a run out of the stick: moving an old file to the archive, storing
// a new one, and pruning old archive days. The first two end the run with an error, the third
// leaves the link alone.
TEST_F(StickSync, LinksOnTheStickNeverLeadOutside) {
    mark(true);
    ASSERT_EQ(sync().code, 0);
    writeText(base / "outside/victim.txt", "meins");
    fs::create_directory_symlink(base / "outside", docs() + "/verlinkt");

    // A state entry through the link that the server no longer lists.
    Json tampered = state();
    // The path itself has no dots and looks ordinary; only the folder on the stick is a link. As
    // the server does not list it, the run would move it to the archive.
    tampered["files"]["haus/verlinkt/victim.txt"] = "5:1";
    writeText(statePath(stick), tampered.dump());
    auto r = sync();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(docs() + "/verlinkt ist ein symbolischer Link"), std::string::npos)
        << r.err;
    EXPECT_EQ(readText(base / "outside/victim.txt"), "meins");

    // A new server file below the link.
    writeText(statePath(stick), "{}");
    putFile("haus/verlinkt/neu.txt", "neu", "1");
    r = sync();
    EXPECT_EQ(r.code, 1);
    // Still just victim.txt: neither the new file nor a temporary one was written through the
    // link.
    EXPECT_EQ(synctest::tree(base / "outside").size(), 1u);
    EXPECT_TRUE(leftovers().empty());

    // An archive folder that is a link is not pruned through.
    deleteFile("haus/verlinkt/neu.txt");
    // Removes the link itself and leaves the folder it points to untouched.
    fs::remove(docs() + "/verlinkt");
    // The name is a real day far older than 30 days, so it would be deleted if the pruning went
    // through the link.
    writeText(base / "elsewhere/2000-01-01/alt.txt", "alt");
    fs::create_directories(docs());
    fs::create_directory_symlink(base / "elsewhere", docs() + "/_Versionen");
    r = sync();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readText(base / "elsewhere/2000-01-01/alt.txt"), "alt");
}

TEST_F(StickSync, RejectedKeyEndsTheRunAndIsReported) {
    mark(true);
    fault({{"path", "/api/v1/sync/manifest"}, {"status", 401}});
    auto r = sync();
    const std::string message =
        "Sync-Schlüssel ungültig oder widerrufen – in Tavlo unter Konto → Backup-Stick einen "
        "neuen anlegen.";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: " + message + "\n");
    // With --json the error appears twice, as an event on standard output and as plain text on the
    // error stream.
    EXPECT_EQ(r.out, Json({{"event", "error"}, {"text", message}}).dump() + "\n");
    const Json last = reports().back();
    EXPECT_EQ(last["ok"], false);
    EXPECT_EQ(last["error"], message);
    // The run ended before it had a manifest, so there was nothing to count, yet the report is
    // still sent.
    EXPECT_EQ(last["files"], 0);

    // The 401 fault has no count and would go on answering the next run.
    server.hook("DELETE", "/__test__/faults");
    fault({{"path", "/api/v1/sync/manifest"}, {"status", 403}});
    r = sync(false);
    EXPECT_EQ(r.code, 1);
    // Only 401 gets the advice about a new key. Another status is reported with its number and the
    // request path.
    EXPECT_EQ(r.err, "Fehler: Tavlo antwortet mit 403 auf /api/v1/sync/manifest\n");
    // Without --json the error goes to the error stream alone.
    EXPECT_EQ(r.out, "");
}

TEST_F(StickSync, BrokenDownloadKeepsTheOldFile) {
    mark(true);
    const std::string first(100000, 'a');
    putFile("haus/gross/datei.bin", first, "1");
    ASSERT_EQ(sync().code, 0);
    putFile("haus/gross/datei.bin", std::string(100000, 'b'), "2");
    // Half of the new version arrives before the connection ends. The fault applies once, so the
    // later run gets the whole file.
    fault({{"path", "/api/v1/sync/datei"}, {"cut_after", 50000}, {"times", 1}});
    const auto r = sync();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Tavlo nicht erreichbar (" + server.url() + "): ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.jsonLines().back()["event"], "error");
    EXPECT_EQ(readText(docs() + "/gross/datei.bin"), first);
    EXPECT_TRUE(leftovers().empty());
    // The old fingerprint has to stay along with the old bytes. It differs from the server's
    // "100000:2", and that difference is what makes the next run fetch the file.
    EXPECT_EQ(state()["files"]["haus/gross/datei.bin"], "100000:1");
    // The next run fetches it.
    const auto again = sync();
    EXPECT_EQ(report(again)["copied"], 1);
    EXPECT_EQ(readText(docs() + "/gross/datei.bin"), std::string(100000, 'b'));
}

TEST_F(StickSync, LongErrorTextIsCutInTheReportOnly) {
    mark(true);
    const std::string part(100, '0');  // sorts first, so it is the file that fails
    // The length is spread over several folders because one name may have at most 255 bytes on
    // common Linux file systems.
    putFile("haus/" + part + "/" + part + "/" + part + "/" + part + ".txt", "x", "1");
    fault({{"path", "/api/v1/sync/datei"}, {"status", 500}});
    const auto r = sync();
    EXPECT_EQ(r.code, 1);
    // Takes off "Fehler: ", 8 characters, in front and the newline behind, 9 in all.
    const std::string full = r.err.substr(8, r.err.size() - 9);
    EXPECT_GT(full.size(), 400u);
    EXPECT_EQ(full.rfind("Tavlo antwortet mit 500 auf /api/v1/sync/datei?pfad=haus%2F", 0), 0u);
    EXPECT_EQ(r.jsonLines().back()["text"], full);
    // The escaped path is plain ASCII, so the limit of 300 characters is also 300 bytes here.
    EXPECT_EQ(reports().back()["error"], full.substr(0, 300));
}

// Without a marker the run stops early: nothing is reported to the server and no Tavlo folder is
// created in what may be the wrong place.
TEST_F(StickSync, UnmarkedFolderFailsWithoutReport) {
    const auto r = sync();
    const std::string message = stick + " ist kein markierter Stick (tavlo-sync markieren …).";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Json({{"event", "error"}, {"text", message}}).dump() + "\n");
    EXPECT_EQ(r.err, "Fehler: " + message + "\n");
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(synctest::exists(stick + "/Tavlo"));
}

TEST_F(StickSync, StateIsSavedWheneverABatchBecameDurable) {
    server.hook("DELETE", "/__test__/tenants/haus");
    // More than one batch, so that the first tenant has files left over after a full one.
    const int many = static_cast<int>(k_batch_files) + 20;
    addTenant("cp", many, 64);
    addTenant("cq", 60, 64);
    mark(true);
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. The faults are cleared
    // afterwards, or the next run would hang at the same place, and the log so that the next wait
    // counts only new requests.
    const auto interrupted = [this](const std::function<void()>& waitForStop) {
        synctest::ToolProcess tool({"abgleichen", stick}, env);
        waitForStop();
        tool.stop(SIGKILL);
        server.hook("DELETE", "/__test__/faults");
        server.hook("DELETE", "/__test__/log");
    };

    // Stopped while fetching in the middle of the first tenant: what the
    // state lists is exactly what lies under its final name, the rest of the
    // fetched files are still temporary.
    const int fetched = static_cast<int>(k_batch_files) + 10;
    hangFileAfter(fetched);
    // One more than the answered ones, because the hanging request is in the log too. By then the
    // tool has dealt with all answers before it.
    interrupted([&] { waitForRequests("/api/v1/sync/datei", fetched + 1); });
    const Json saved = state()["files"];
    EXPECT_GT(saved.size(), 0u) << "a full batch is saved before the next one is fetched";
    // A range and not an exact number, since a batch can also close after some time has passed,
    // before it is full.
    EXPECT_LE(saved.size(), static_cast<size_t>(fetched));
    const auto onStick = finalFiles("cp");
    EXPECT_EQ(onStick.size(), saved.size());
    for (const auto& [path, fingerprint] : saved.items()) {
        EXPECT_TRUE(onStick.count(path)) << path;
    }
    // What was fetched but not recorded is still there under temporary names. If just the full
    // batch was saved, that is 10 files; the hanging request adds none.
    EXPECT_EQ(leftovers().size(), static_cast<size_t>(fetched) - saved.size());

    // Stopped while a tenant's export hangs: all of its files are recorded,
    // since its last batch became durable before the export.
    const auto atExport = [&](const std::string& code) {
        // The export is requested after the tenant's documents, so a run that hangs here has
        // finished with all of them.
        fault({{"path", "/api/v1/sync/export/" + code}, {"hang", true}});
        interrupted([&] { waitForRequests("/api/v1/sync/export/" + code, 1); });
    };
    atExport("cp");
    EXPECT_EQ(countOf("cp/"), many);
    EXPECT_TRUE(leftovers().empty()) << "the run removed what the stopped one left";
    // This run gets past the export of cp, which no longer hangs, and stops at that of cq.
    atExport("cq");
    EXPECT_EQ(countOf("cp/"), many);
    EXPECT_EQ(countOf("cq/"), 60);
    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(report(r)["copied"], 0);
}

// Kills the tool at chosen and then at random moments on one and the same stick. After each stop
// it compares files, state and checksums with the server's bytes, and finally lets a run finish
// the job.
TEST_F(StickSync, InterruptedRunsLeaveOnlyCompleteFilesAndTrueRecords) {
    server.hook("DELETE", "/__test__/tenants/haus");
    const size_t batch = k_batch_files;
    // Two full batches and 100 files more, so that there is something left for the random stops
    // after the fixed ones.
    const size_t count = 2 * batch + 100;
    addTenant("iv", static_cast<int>(count), 3000);
    mark(true);  // readable: the server's plain bytes are what the stick holds
    std::map<std::string, std::string> expected;
    const Json listed = manifest()["tenants"][0]["files"];
    // Fetched once at the start, before the first log is cleared, so these downloads are not
    // mistaken for the tool's own.
    for (const auto& f : listed) {
        const std::string path = f["path"];
        expected[path] = plainBytes(path);
    }
    ASSERT_EQ(expected.size(), count);

    std::set<std::string> recorded;  // by the runs so far
    // What a stopped run leaves: complete files or none under final names,
    // and a state that lists only files whose bytes are there. The server's
    // log holds only the stopped run's own requests.
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        for (const auto& [path, bytes] : finalFiles("iv")) {
            // An assertion in the lambda ends only this check; the test itself goes on to the next
            // stop.
            ASSERT_TRUE(expected.count(path)) << path;
            EXPECT_EQ(bytes, expected[path]) << path;
        }
        // Before any batch has closed there is no state yet, which is fine; the files were checked
        // above.
        if (!synctest::exists(statePath(stick)))
            return;
        const auto onStick = finalFiles("iv");
        std::set<std::string> fetched;
        for (const auto& req : requests("/api/v1/sync/datei"))
            fetched.insert(req["query"].get<std::string>());
        // Has to come before this run's entries are added to recorded below. Otherwise each file
        // it fetched and recorded itself would look like a repeated download.
        for (const auto& path : recorded) {
            // Built with the same escaping as the tool's requests, so whole queries can be
            // compared; false because the stick is readable.
            EXPECT_FALSE(fetched.count("pfad=" + queryEscape(path) + "&verschluesselt=false"))
                << path << " was recorded before and fetched again";
        }
        const Json saved = state();
        for (const auto& [path, fingerprint] : saved["files"].items()) {
            EXPECT_TRUE(onStick.count(path)) << path << " is recorded but not on the stick";
            recorded.insert(path);
        }
        // A checksum is only ever recorded for a complete file under its
        // name, and it is the checksum of the server's bytes.
        if (!synctest::exists(checksumPath(stick)))
            return;
        const Json sums = Json::parse(readText(checksumPath(stick)));
        for (const auto& [path, sum] : sums["files"].items()) {
            // A checksum belongs to one version of a file, so its fingerprint must be the one the
            // state holds.
            EXPECT_EQ(sum["fingerprint"], saved["files"][path]) << path;
            ASSERT_TRUE(onStick.count(path)) << path << " has a checksum but is not on the stick";
            // Calculated here from the bytes the server gave, not from the file on the stick, so a
            // damaged copy with a matching checksum would be noticed.
            Sha256 expectedSum;
            expectedSum.update(expected[path].data(), expected[path].size());
            EXPECT_EQ(sum["sha256"], toHex(expectedSum.finish())) << path;
        }
    };
    // Starts a run with an empty request log and stops it once `stop` says so.
    const auto interrupted = [&](const std::function<void()>& stop, const std::string& when) {
        // Cleared before the start, so that waiting and counting see this run's requests only.
        server.hook("DELETE", "/__test__/log");
        synctest::ToolProcess tool({"abgleichen", stick}, env);
        stop();
        tool.stop(SIGKILL);
        server.hook("DELETE", "/__test__/faults");
        check(when);
    };
    // The run's next file request after `answered` ones hangs; it is stopped
    // there. `recordedAfter` tells where that is: how many files the state
    // lists then (a batch also closes after 3 s, which a run of 500 small
    // files on loopback never takes).
    struct KillPoint {
        const char* where;
        size_t answered;
        size_t recordedAfter;
    };
    // The first three stops record nothing, so each following run starts from the beginning. The
    // fourth leaves one batch recorded. The fifth run fetches from the remaining files: one batch
    // closes, the 50 after it are lost, and the total is two batches. That leaves 100 files for
    // the random stops.
    const KillPoint points[] = {
        {"at the first file of the first batch", 1, 0},
        {"in the middle of the first batch", batch / 2, 0},
        {"at the last file of the first batch", batch - 1, 0},
        {"right after the first batch closed", batch, batch},
        // This run fetches what the earlier ones did not record: its first
        // batch closes, and it is stopped inside its second.
        {"inside a later batch", batch + 50, 2 * batch},
    };
    for (const auto& point : points) {
        hangFileAfter(static_cast<int>(point.answered));
        interrupted(
            [&] { waitForRequests("/api/v1/sync/datei", static_cast<int>(point.answered) + 1); },
            point.where);
        // An exact count shows that files are requested one after another, with none asked for
        // ahead of time.
        EXPECT_EQ(requests("/api/v1/sync/datei").size(), point.answered + 1)
            << point.where << ": the run asked for the files it was answered and one more";
        EXPECT_EQ(recorded.size(), point.recordedAfter) << point.where;
    }

    // Anywhere else, also while a batch is flushed and renamed: a random
    // number of answered files and a random moment after that. The seed is
    // printed; TAVLO_KILL_SEED repeats the points.
    const char* fixed = std::getenv("TAVLO_KILL_SEED");
    const uint64_t seed = fixed ? std::stoull(fixed) : std::random_device{}();
    std::cout << "kill points: seed " << seed << " (TAVLO_KILL_SEED=" << seed << " repeats them)\n";
    RecordProperty("kill_seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    for (int i = 0; i < 4; ++i) {
        // A run requests only what is not yet recorded. Waiting for more than that would never
        // end, so this is the upper limit for the random number.
        const size_t left = count - recorded.size();
        if (left == 0)
            break;
        const size_t answered = std::uniform_int_distribution<size_t>(1, left)(random);
        const int ms = std::uniform_int_distribution<int>(0, 50)(random);
        interrupted(
            [&] {
                // No fault is set here: the tool keeps working during the wait and the pause, and
                // may have closed a batch or even finished when it is stopped.
                waitForRequests("/api/v1/sync/datei", static_cast<int>(answered));
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            },
            "stopped " + std::to_string(ms) + " ms after the " + std::to_string(answered) +
                ". file (seed " + std::to_string(seed) + ")");
    }

    server.hook("DELETE", "/__test__/log");
    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    // The same checks hold for a run that ends normally, including that nothing recorded earlier
    // was fetched again.
    check("complete run");
    EXPECT_EQ(finalFiles("iv").size(), expected.size());
    EXPECT_EQ(state()["files"].size(), expected.size());
    EXPECT_TRUE(leftovers().empty());
    // With everything recorded, one more run has nothing to copy.
    EXPECT_EQ(report(sync())["copied"], 0);
}

// Files of two folders share one batch. If the renames in the first folder fail, those of the
// second must not be recorded either, even though nothing is wrong with them.
TEST_F(StickSync, AFolderRefusingWritesFailsTheBatchAndRecordsNoneOfIt) {
    server.hook("DELETE", "/__test__/tenants/haus");
    server.hook("POST", "/__test__/tenants",
                Json({{"code", "fx"}, {"name", "fx"}, {"roles", {{"demo", "owner"}}}}).dump());
    for (const auto& [prefix, count] : {std::pair{"fx/a/", 30}, std::pair{"fx/b/", 5}}) {
        server.hook(
            "POST", "/__test__/sync/generate",
            Json({{"tenant", "fx"}, {"count", count}, {"size", 64}, {"prefix", prefix}}).dump());
    }
    mark(true);
    const std::string folder = docs("fx") + "/a";
    // Created ahead of the run so that the flag can be tried on it before anything depends on it.
    fs::create_directories(folder);
    ImmutableFolder refusing(folder);
    if (!refusing.possible())
        GTEST_SKIP() << "this file system cannot make a folder refuse writes";

    // While the first file of "b" is on its way, "a" starts refusing
    // writes: its files wait in the batch, renamed only at its end.
    fault({{"path", "/api/v1/sync/datei"}, {"times", 30}});
    fault({{"path", "/api/v1/sync/datei"}, {"delay_ms", 3000}, {"times", 1}});
    // Filled by the other thread, because sync() only returns when the tool has ended. It may be
    // read only after the join.
    std::optional<ToolResult> run;
    std::thread tool([&] { run = sync(); });
    // Request 31 in the log means that all files of "a" are already written under temporary names,
    // which the flag would have prevented.
    waitForRequests("/api/v1/sync/datei", 31);
    refusing.set(true);
    tool.join();
    // Without this the second run could neither clear away the temporary files nor store anything
    // in the folder.
    refusing.set(false);

    EXPECT_EQ(run->code, 1);
    // Names the first file of the batch, so the renames go in the order of fetching and stop at
    // the first failure. The flag gives "Operation not permitted", even to root.
    const std::string message = "rename " + folder + "/f000000.bin: Operation not permitted";
    EXPECT_EQ(run->err, "Fehler: " + message + "\n");
    EXPECT_EQ(run->jsonLines().back(), Json({{"event", "error"}, {"text", message}}));
    EXPECT_EQ(reports().back()["copied"], 0);
    EXPECT_EQ(reports().back()["error"], message);
    EXPECT_EQ(countOf("fx/"), 0);
    EXPECT_TRUE(finalFiles("fx").empty());

    server.hook("DELETE", "/__test__/faults");
    const auto again = sync();
    ASSERT_EQ(again.code, 0) << again.err;
    // All 30 and 5 files again, as none of the failed batch was recorded.
    EXPECT_EQ(report(again)["copied"], 35);
    EXPECT_EQ(countOf("fx/"), 35);
    EXPECT_TRUE(leftovers().empty());
}

TEST(SyncPieces, ManifestKeepsNumberTextsAndSkipsUnknownParts) {
    // Unknown keys stand at each level, with nested values that have to be skipped as a whole.
    // Added to that are a null among the files, a null in place of a file list, and text after the
    // closing brace.
    const Manifest m = parseManifest(
        R"({"x":{"tenants":[1]},"tenants":[{"code":"haus","name":"Haus","extra":[{"a":[]}],)"
        R"("files":[{"path":"haus/a","size":12,"mtime":1700000000.50,"hash":"h"},)"
        R"({"path":"haus/b","size":18446744073709551615,"mtime":-1e3},null]},)"
        R"({"code":"leer","files":null}]} und danach Text)");
    ASSERT_EQ(m.tenants.size(), 2u);
    ASSERT_EQ(m.tenants[0].files.size(), 3u);
    EXPECT_EQ(m.tenants[0].files[0].size, "12");
    EXPECT_EQ(m.tenants[0].files[0].mtime, "1700000000.50");
    // The largest unsigned 64-bit value; a signed number or a double could not hold it exactly.
    EXPECT_EQ(m.tenants[0].files[1].size, "18446744073709551615");
    EXPECT_EQ(m.tenants[0].files[1].mtime, "-1e3");
    // The null entry is not left out: it becomes a file with an empty path, which is why three are
    // counted above.
    EXPECT_EQ(m.tenants[0].files[2].path, "");
    EXPECT_TRUE(m.tenants[1].files.empty());
    // A known key with a value of the wrong type is an error, unlike an unknown key or a null
    // list. So is text that ends too early or is empty.
    for (const char* bad : {R"({"tenants":{}})", R"({"tenants":[{"code":5}]})",
                            R"({"tenants":[{"files":[{"size":"12"}]}]})", "{", ""}) {
        EXPECT_THROW(parseManifest(bad), std::exception) << bad;
    }
}

TEST(SyncPieces, ArchivePruneKeepsTheDayThirtyDaysBack) {
    TempDir archive;
    // 2024-03-31 in Berlin: 30 days back crosses the change to summer time.
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so this is March 31, 2024, at half past
    // midnight.
    parts.tm_year = 124;
    parts.tm_mon = 2;
    parts.tm_mday = 31;
    parts.tm_hour = 0;
    parts.tm_min = 30;
    // Lets mktime work out from the zone whether summer time applies.
    parts.tm_isdst = -1;
    const auto now = Clock::from_time_t(std::mktime(&parts));
    EXPECT_EQ(localDay(now), "2024-03-31");
    // 31 - 30 = 1, so the limit is the first of March. The leap day before it is 31 days back and
    // goes.
    EXPECT_EQ(localDayBefore(now, 30), "2024-03-01");
    // The last name sorts before the limit but has a month 13, so it is no day and must stay.
    for (const char* day : {"2024-02-29", "2024-03-01", "2024-03-31", "2023-13-01"}) {
        fs::create_directories(archive / day);
    }
    pruneArchive(archive.path(), now);
    EXPECT_FALSE(synctest::exists(archive / "2024-02-29"));
    EXPECT_TRUE(synctest::exists(archive / "2024-03-01"));
    EXPECT_TRUE(synctest::exists(archive / "2024-03-31"));
    EXPECT_TRUE(synctest::exists(archive / "2023-13-01"));
    pruneArchive(archive / "fehlt", now);  // a missing archive is no failure
}

TEST(SyncPieces, DaysAndTexts) {
    // 2000 is a leap year because it divides by 400. 1900, in the list below, divides only by 100
    // and is not.
    for (const char* day : {"2024-02-29", "2000-02-29", "1999-12-31"})
        EXPECT_TRUE(isDay(day)) << day;
    // Besides impossible dates there are wrong shapes: a short year, a month of one digit,
    // slashes, and a character too many at the end.
    for (const char* no : {"2023-02-29", "1900-02-29", "2024-04-31", "2024-00-10", "24-01-01",
                           "2024-1-01", "2024/01/01", "2024-01-01x"}) {
        EXPECT_FALSE(isDay(no)) << no;
    }
    // The limit counts characters, not bytes: each of these letters takes two bytes in UTF-8, and
    // cutting after two bytes would leave only one.
    EXPECT_EQ(cutText("äöü", 2), "äö");
    EXPECT_EQ(cutText(std::string(301, 'x'), 300), std::string(300, 'x'));
    EXPECT_EQ(cutText(std::string(300, 'x'), 300), std::string(300, 'x'));
    std::string umlauts;
    for (int i = 0; i < 400; ++i)
        umlauts += "ü";
    // 300 characters of two bytes each.
    EXPECT_EQ(cutText(umlauts, 300).size(), 600u);
}

TEST(SyncPieces, ExportsKeepTheFiveNewestNames) {
    TempDir folder;
    // Seven of the names fit the pattern for "t". The one with nothing after the underscore is
    // among them and sorts first, since a dot comes before the digits. Two have to go, so it is
    // removed along with t_1; tt_9 and t_7.json do not fit and stay.
    for (const char* name :
         {"t_1.json.enc", "t_2.json.enc", "t_3.json.enc", "t_4.json.enc", "t_5.json.enc",
          "t_6.json.enc", "t_.json.enc", "tt_9.json.enc", "t_7.json"}) {
        writeText(folder / name, "x");
    }
    thinExports(folder.path(), "t");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t_2.json.enc", "t_3.json.enc", "t_4.json.enc",
                                               "t_5.json.enc", "t_6.json.enc", "t_7.json",
                                               "tt_9.json.enc"}));
}

TEST(SyncPieces, StateOfAnotherKindOrDamagedStartsOver) {
    TempDir stick;
    // Only the first path is usable: the second contains a step upwards, and the third has no
    // tenant folder in front.
    writeText(statePath(stick.path()),
              R"({"encrypted":true,"files":{"haus/a":"1:1","haus/../x":"1:1","x":"1:1"}})");
    const StickState same = loadState(stick.path(), true);
    EXPECT_EQ(same.Files, (std::map<std::string, std::string>{{"haus/a", "1:1"}}));
    // Keys the state does not use are passed over, in any order and depth.
    writeText(statePath(stick.path()),
              R"({"x":[1,{"encrypted":false}],"files":{"haus/b":"2:2","haus/a":"1:1"},)"
              R"("y":{"files":{}},"encrypted":true})");
    EXPECT_EQ(loadState(stick.path(), true).Files,
              (std::map<std::string, std::string>{{"haus/a", "1:1"}, {"haus/b", "2:2"}}));
    // The file is intact but belongs to an encrypted stick, so for a readable one nothing in it
    // counts.
    EXPECT_TRUE(loadState(stick.path(), false).Files.empty());
    // Each is wrong in one place: a key missing, null or given twice, a value of another type,
    // text after the end, or no object at all. The outcome is an empty state and not an exception,
    // so a damaged file costs a full fetch but does not stop the run.
    for (const char* bad :
         {R"({"files":{"haus/a":"1:1"}})", R"({"encrypted":true})",
          R"({"encrypted":true,"files":{"haus/a":1}})", "kaputt",
          R"({"encrypted":null,"files":{"haus/a":"1:1"}})", R"({"encrypted":true,"files":[]})",
          R"({"encrypted":true,"files":{"haus/a":{"x":"1:1"}}})",
          R"({"encrypted":true,"files":{"haus/a":["1:1"]}})",
          R"({"encrypted":true,"files":{"haus/a":"1:1"}} danach)", R"(["haus/a"])",
          R"({"encrypted":true,"files":{"haus/a":"1:1"},"files":null})"}) {
        writeText(statePath(stick.path()), bad);
        EXPECT_TRUE(loadState(stick.path(), true).Files.empty()) << bad;
    }
    StickState state;
    state.Encrypted = false;
    // The map sorts by bytes, and a quotation mark comes before the letter a, so this entry is
    // written first. It also has to be escaped.
    state.Files = {{"haus/\"b\"", "2:3"}, {"haus/a", "1:2.50"}};
    saveState(stick.path(), state);
    EXPECT_EQ(readText(statePath(stick.path())),
              R"({"encrypted":false,"files":{"haus/\"b\"":"2:3","haus/a":"1:2.50"}})");
    EXPECT_FALSE(synctest::exists(stick / "Tavlo/.tavlo-stand.tmp"));
}

}  // namespace

namespace {

// Temporary files, by name, below a folder.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    // Unlike leftovers(), this makes no exceptions, because these folders never hold a marker,
    // state or checksum file.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().rfind(".tavlo-", 0) == 0)
            found.push_back(e.path().string());
    }
    return found;
}

// Checks the two halves of storing a file: add() leaves it under a temporary name, and commit()
// gives all of them their names and then calls record for each.
TEST(Batch, FilesTakeTheirNamesOnlyWhenTheBatchIsDurable) {
    TempDir dir;
    const OpenFolder stick(dir.path());
    std::vector<std::string> recorded;
    const Batch::Record record = [&](const Batch::Stored& s) { recorded.push_back(s.path); };
    Batch batch(stick);
    EXPECT_TRUE(batch.empty());
    // Must not call record either: the count of exactly 40 further down would be off.
    batch.commit(record);  // nothing to do
    for (int i = 0; i < 40; ++i) {
        // Spread over three folders, for instance f4 in sub1, so that one commit has to deal with
        // more than one folder.
        const std::string name = "sub" + std::to_string(i % 3) + "/f" + std::to_string(i);
        fs::create_directories(fs::path(dir / name).parent_path());
        auto file = std::make_unique<AtomicFile>(dir / name, 0644);
        file->write("x" + std::to_string(i));
        // The batch takes over the file object and keeps it until the commit, so nothing here may
        // use it afterwards.
        batch.add(std::move(file), {name, "fp", 2});
    }
    EXPECT_FALSE(batch.full());
    EXPECT_EQ(temporaryFiles(dir.path()).size(), 40u);
    EXPECT_FALSE(synctest::exists(dir / "sub0/f0"));
    batch.commit(record);
    ASSERT_EQ(recorded.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "sub" + std::to_string(i % 3) + "/f" + std::to_string(i);
        // Files are recorded in the order in which they were added, also across folders.
        EXPECT_EQ(recorded[static_cast<size_t>(i)], name);
        EXPECT_EQ(readText(dir / name), "x" + std::to_string(i));
        EXPECT_EQ(fs::status(dir / name).permissions(), static_cast<fs::perms>(0644));
    }
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    EXPECT_TRUE(batch.empty());
}

TEST(Batch, IsFullByCountOrBytes) {
    TempDir dir;
    const OpenFolder stick(dir.path());
    Batch byCount(stick);
    // Checked before each file is added, so the batch must not be full any earlier than at the
    // last one.
    for (size_t i = 0; i < k_batch_files; ++i) {
        EXPECT_FALSE(byCount.full()) << i;
        byCount.add(std::make_unique<AtomicFile>(dir / ("c" + std::to_string(i)), 0644),
                    {"c", "fp", 1});
    }
    EXPECT_TRUE(byCount.full());
    Batch byBytes(stick);
    // Nothing is ever written to these files. The batch adds up the sizes it is told, so one byte
    // below the limit and then one more are enough to test it.
    byBytes.add(std::make_unique<AtomicFile>(dir / "b1", 0644), {"b1", "fp", k_batch_bytes - 1});
    EXPECT_FALSE(byBytes.full());
    byBytes.add(std::make_unique<AtomicFile>(dir / "b2", 0644), {"b2", "fp", 1});
    EXPECT_TRUE(byBytes.full());
}

TEST(Batch, AFailedCommitRecordsNoneOfItsFiles) {
    TempDir dir;
    // The folder is not empty, and a file cannot be renamed onto a folder.
    fs::create_directories(dir / "blocked/inside");  // a rename onto it fails
    const OpenFolder stick(dir.path());
    std::vector<std::string> recorded;
    const Batch::Record record = [&](const Batch::Stored& s) { recorded.push_back(s.path); };
    Batch batch(stick);
    for (int i = 0; i < 12; ++i) {
        // The eighth of twelve files fails, so there are some before it that were renamed and some
        // after it that were not.
        const std::string name = i == 7 ? "blocked" : "f" + std::to_string(i);
        auto file = std::make_unique<AtomicFile>(dir / name, 0644);
        file->write("x" + std::to_string(i));
        batch.add(std::move(file), {name, "fp", 2});
    }
    try {
        batch.commit(record);
        // Reached only if commit() returns normally. It notes the failure and still lets the
        // checks below run.
        ADD_FAILURE() << "the failed rename must be reported";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("rename " + dir / "blocked"), std::string::npos)
            << e.what();
    }
    // Not even f0 to f6, which already have their names. They are complete but unrecorded, so a
    // later sync would fetch them again, which costs time but loses nothing.
    EXPECT_TRUE(recorded.empty());
    // The failed commit gave up its files and removed their temporary copies, so they cannot be
    // committed a second time.
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    // Files renamed before the failure hold their complete contents; the
    // rest never appear under their names.
    EXPECT_EQ(readText(dir / "f6"), "x6");
    EXPECT_FALSE(synctest::exists(dir / "f8"));
    // The batch goes on with new files.
    auto file = std::make_unique<AtomicFile>(dir / "later", 0644);
    file->write("l");
    batch.add(std::move(file), {"later", "fp", 1});
    batch.commit(record);
    // Only the new file: nothing of the failed batch is recorded belatedly.
    EXPECT_EQ(recorded, std::vector<std::string>{"later"});
}

}  // namespace
