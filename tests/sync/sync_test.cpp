// Stick synchronisation end to end: the built tavlo-sync against the
// stand-in server on temporary folders as sticks, plus the pure pieces.
#include "sync.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "atomic_file.h"
#include "error.h"
#include "flusher.h"
#include "marker.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using synctest::Json;
using synctest::readText;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;
using synctest::ToolResult;
using synctest::writeText;

constexpr const char* k_zone = "Europe/Berlin";

// The test process computes dates in the zone the tool runs in.
class PinnedZone : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("TZ", k_zone, 1);
        tzset();
    }
};
const auto* const k_zone_env = ::testing::AddGlobalTestEnvironment(new PinnedZone);

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += table[(n >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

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
    Json report(const ToolResult& r) {
        const auto lines = r.jsonLines();
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["event"], "done") << r.out << r.err;
        return lines.back()["report"];
    }
    void putFile(const std::string& path, const std::string& content, const std::string& mtime) {
        server.hook("PUT", "/__test__/sync/file",
                    Json({{"tenant", path.substr(0, path.find('/'))},
                          {"path", path},
                          {"content_base64", base64(content)},
                          {"mtime", mtime}})
                        .dump());
    }
    void deleteFile(const std::string& path) {
        server.hook("DELETE", "/__test__/sync/file",
                    Json({{"tenant", path.substr(0, path.find('/'))}, {"path", path}}).dump());
    }
    void fault(const Json& spec) { server.hook("POST", "/__test__/faults", spec.dump()); }
    std::string manifestText() const {
        return server.request("GET", "/api/v1/sync/manifest", {}, {"Authorization: Bearer " + key})
            .body;
    }
    Json manifest() const { return Json::parse(manifestText()); }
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
    Json requests(const std::string& path) const {
        Json out = Json::array();
        for (const auto& entry : Json::parse(server.hook("GET", "/__test__/log"))) {
            if (entry["path"].get<std::string>().rfind(path, 0) == 0)
                out.push_back(entry);
        }
        return out;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(base.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".tavlo-", 0) == 0 && name != ".tavlo-stick" &&
                name != ".tavlo-stand.json") {
                found.push_back(e.path().string());
            }
        }
        return found;
    }
    std::string today() const { return localDay(Clock::now()); }
};

TEST_F(StickSync, FirstSyncFetchesEverythingEncryptedAndReports) {
    mark(false);
    putFile("haus/2024/Rechnung März & Co.pdf", "inhalt", "1700000000.50");
    server.hook("DELETE", "/__test__/log");
    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;

    const Json files = manifest()["tenants"][0]["files"];
    ASSERT_EQ(manifest()["tenants"][0]["code"], "haus");
    const auto lines = r.jsonLines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              Json({{"event", "log"},
                    {"text", "haus: " + std::to_string(files.size()) + " Dateien, " +
                                 std::to_string(files.size()) + " neu/geändert"}})
                  .dump());
    const std::string done = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(done.rfind("{\"event\":\"done\",\"report\":{\"ok\":true,\"files\":" +
                             std::to_string(files.size()) + ",\"copied\":" +
                             std::to_string(files.size()) + ",\"removed\":0,\"bytes\":",
                         0),
              0u)
        << done;
    EXPECT_NE(done.find(",\"encrypted\":true,\"error\":null}}\n"), std::string::npos) << done;

    Json expectedState = Json::object();
    const Manifest exact = parseManifest(manifestText());
    for (const auto& f : exact.tenants.at(0).files) {
        EXPECT_TRUE(fs::is_regular_file(local(stick, f.path, true))) << f.path;
        expectedState[f.path] = f.size + ":" + f.mtime;
    }
    EXPECT_EQ(state(), Json({{"encrypted", true}, {"files", expectedState}}));
    EXPECT_EQ(state()["files"]["haus/2024/Rechnung März & Co.pdf"], "6:1700000000.50");
    EXPECT_TRUE(fs::is_regular_file(stick + "/Tavlo/haus/Mandant/haus_" + today() + ".json.enc"));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(reports().back(), lines.back()["report"]);

    // Every file request names the path as form data, with the key and agent.
    const Json fetched = requests("/api/v1/sync/datei");
    ASSERT_EQ(fetched.size(), files.size());
    bool sawSpecial = false;
    for (const auto& req : fetched) {
        EXPECT_EQ(req["headers"]["authorization"], "Bearer " + key);
        EXPECT_EQ(req["headers"]["user-agent"], "tavlo-sync/2.0");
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
    fs::remove(docs() + "/alt/c.txt");  // already gone from the stick
    const auto r = sync(false);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto files = manifest()["tenants"][0]["files"].size();
    EXPECT_EQ(r.out, "haus: " + std::to_string(files) +
                         " Dateien, 0 neu/geändert\nFertig: " + std::to_string(files) +
                         " Dateien, 0 neu/geändert, 2 ins Versionsarchiv. Stick kann ab.\n");
    EXPECT_EQ(readText(docs() + "/_Versionen/" + today() + "/alt/tief/b.txt"), "bbb");
    EXPECT_FALSE(synctest::exists(docs() + "/alt/tief/b.txt"));
    EXPECT_FALSE(synctest::exists(docs() + "/_Versionen/" + today() + "/alt/c.txt"));
    EXPECT_FALSE(state()["files"].contains("haus/alt/c.txt"));
    EXPECT_FALSE(state()["files"].contains("haus/alt/tief/b.txt"));
}

TEST_F(StickSync, OldArchiveDaysAndExportsAreThinnedOut) {
    mark(true);
    const auto now = Clock::now();
    const std::string kept = localDayBefore(now, 30);
    const std::string gone = localDayBefore(now, 31);
    const std::string archive = docs() + "/_Versionen/";
    writeText(archive + kept + "/x.txt", "30");
    writeText(archive + gone + "/y/x.txt", "31");
    writeText(archive + "2001-01-01/x.txt", "alt");
    writeText(archive + "2001-02-30/x.txt", "kein Datum");
    writeText(archive + "Notizen/x.txt", "kein Datum");
    writeText(archive + "2001-01-02", "eine Datei");
    const std::string exports = stick + "/Tavlo/haus/Mandant/";
    for (int day = 1; day <= 7; ++day) {
        writeText(exports + "haus_2020-01-0" + std::to_string(day) + ".json.enc", "e");
    }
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

TEST_F(StickSync, SwitchingToReadableFetchesEverythingAgainWithoutEnc) {
    mark(false);
    ASSERT_EQ(sync().code, 0);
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

TEST_F(StickSync, TamperedStateNeverMovesAnythingOutsideTheStick) {
    mark(true);
    ASSERT_EQ(sync().code, 0);
    writeText(base / "outside/sentinel.txt", "bleibt");
    writeText(stick + "/.tavlo-stick.keep", "bleibt auch");
    Json tampered = state();
    const std::vector<std::string> evil = {"haus/../../../../outside/sentinel.txt",
                                           "../outside/sentinel.txt",
                                           "/" + base / "outside/sentinel.txt",
                                           "haus//../../../../outside/sentinel.txt",
                                           "haus/./../../../../outside/sentinel.txt",
                                           "haus\\..\\..\\..\\..\\outside\\sentinel.txt",
                                           "..:/outside/sentinel.txt",
                                           "haus/../../../.tavlo-stick.keep"};
    for (const auto& path : evil)
        tampered["files"][path] = "6:1";
    writeText(statePath(stick), tampered.dump());

    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(report(r)["removed"], 0);
    EXPECT_EQ(readText(base / "outside/sentinel.txt"), "bleibt");
    EXPECT_EQ(synctest::tree(base / "outside").size(), 1u);
    EXPECT_EQ(readText(stick + "/.tavlo-stick.keep"), "bleibt auch");
    for (const auto& path : evil)
        EXPECT_FALSE(state()["files"].contains(path)) << path;
}

TEST_F(StickSync, LinksOnTheStickNeverLeadOutside) {
    mark(true);
    ASSERT_EQ(sync().code, 0);
    writeText(base / "outside/victim.txt", "meins");
    fs::create_directory_symlink(base / "outside", docs() + "/verlinkt");

    // A state entry through the link that the server no longer lists.
    Json tampered = state();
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
    EXPECT_EQ(synctest::tree(base / "outside").size(), 1u);
    EXPECT_TRUE(leftovers().empty());

    // An archive folder that is a link is not pruned through.
    deleteFile("haus/verlinkt/neu.txt");
    fs::remove(docs() + "/verlinkt");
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
    EXPECT_EQ(r.out, Json({{"event", "error"}, {"text", message}}).dump() + "\n");
    const Json last = reports().back();
    EXPECT_EQ(last["ok"], false);
    EXPECT_EQ(last["error"], message);
    EXPECT_EQ(last["files"], 0);

    server.hook("DELETE", "/__test__/faults");
    fault({{"path", "/api/v1/sync/manifest"}, {"status", 403}});
    r = sync(false);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: Tavlo antwortet mit 403 auf /api/v1/sync/manifest\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(StickSync, BrokenDownloadKeepsTheOldFile) {
    mark(true);
    const std::string first(100000, 'a');
    putFile("haus/gross/datei.bin", first, "1");
    ASSERT_EQ(sync().code, 0);
    putFile("haus/gross/datei.bin", std::string(100000, 'b'), "2");
    fault({{"path", "/api/v1/sync/datei"}, {"cut_after", 50000}, {"times", 1}});
    const auto r = sync();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Tavlo nicht erreichbar (" + server.url() + "): ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.jsonLines().back()["event"], "error");
    EXPECT_EQ(readText(docs() + "/gross/datei.bin"), first);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(state()["files"]["haus/gross/datei.bin"], "100000:1");
    // The next run fetches it.
    const auto again = sync();
    EXPECT_EQ(report(again)["copied"], 1);
    EXPECT_EQ(readText(docs() + "/gross/datei.bin"), std::string(100000, 'b'));
}

TEST_F(StickSync, LongErrorTextIsCutInTheReportOnly) {
    mark(true);
    const std::string part(100, '0');  // sorts first, so it is the file that fails
    putFile("haus/" + part + "/" + part + "/" + part + "/" + part + ".txt", "x", "1");
    fault({{"path", "/api/v1/sync/datei"}, {"status", 500}});
    const auto r = sync();
    EXPECT_EQ(r.code, 1);
    const std::string full = r.err.substr(8, r.err.size() - 9);
    EXPECT_GT(full.size(), 400u);
    EXPECT_EQ(full.rfind("Tavlo antwortet mit 500 auf /api/v1/sync/datei?pfad=haus%2F", 0), 0u);
    EXPECT_EQ(r.jsonLines().back()["text"], full);
    EXPECT_EQ(reports().back()["error"], full.substr(0, 300));
}

TEST_F(StickSync, UnmarkedFolderFailsWithoutReport) {
    const auto r = sync();
    const std::string message = stick + " ist kein markierter Stick (tavlo-sync markieren …).";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, Json({{"event", "error"}, {"text", message}}).dump() + "\n");
    EXPECT_EQ(r.err, "Fehler: " + message + "\n");
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(synctest::exists(stick + "/Tavlo"));
}

TEST_F(StickSync, StateIsSavedEveryFiftiethFetchedFilePerTenant) {
    for (const auto& [code, count] : {std::pair{"cp", 120}, std::pair{"cq", 60}}) {
        server.hook("POST", "/__test__/tenants",
                    Json({{"code", code}, {"name", code}, {"roles", {{"demo", "owner"}}}}).dump());
        server.hook("POST", "/__test__/sync/generate",
                    Json({{"tenant", code},
                          {"count", count},
                          {"size", 64},
                          {"prefix", std::string(code) + "/gen/"}})
                        .dump());
    }
    mark(true);
    const auto countOf = [this](const std::string& prefix) {
        const Json saved = state();
        int n = 0;
        for (const auto& [path, fingerprint] : saved["files"].items()) {
            n += path.rfind(prefix, 0) == 0;
        }
        return n;
    };
    // Stops the run while the tenant's export hangs, i.e. after its files.
    const auto interruptedAt = [this](const std::string& code) {
        server.hook("DELETE", "/__test__/faults");
        fault({{"path", "/api/v1/sync/export/" + code}, {"hang", true}});
        synctest::ToolProcess tool({"abgleichen", stick}, env);
        for (int i = 0; i < 1200 && requests("/api/v1/sync/export/" + code).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(requests("/api/v1/sync/export/" + code).empty());
        tool.stop(SIGKILL);
        server.hook("DELETE", "/__test__/faults");
        server.hook("DELETE", "/__test__/log");
    };
    interruptedAt("cp");
    EXPECT_EQ(countOf("cp/"), 100);  // saved after the 100th, not yet at the end
    interruptedAt("cq");
    EXPECT_EQ(countOf("cp/"), 120);
    EXPECT_EQ(countOf("cq/"), 50);  // positions start at 1 again for each tenant
    const auto r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(report(r)["copied"], 10);
    EXPECT_EQ(countOf("cq/"), 60);
}

TEST(SyncPieces, ManifestKeepsNumberTextsAndSkipsUnknownParts) {
    const Manifest m = parseManifest(
        R"({"x":{"tenants":[1]},"tenants":[{"code":"haus","name":"Haus","extra":[{"a":[]}],)"
        R"("files":[{"path":"haus/a","size":12,"mtime":1700000000.50,"hash":"h"},)"
        R"({"path":"haus/b","size":18446744073709551615,"mtime":-1e3},null]},)"
        R"({"code":"leer","files":null}]} und danach Text)");
    ASSERT_EQ(m.tenants.size(), 2u);
    ASSERT_EQ(m.tenants[0].files.size(), 3u);
    EXPECT_EQ(m.tenants[0].files[0].size, "12");
    EXPECT_EQ(m.tenants[0].files[0].mtime, "1700000000.50");
    EXPECT_EQ(m.tenants[0].files[1].size, "18446744073709551615");
    EXPECT_EQ(m.tenants[0].files[1].mtime, "-1e3");
    EXPECT_EQ(m.tenants[0].files[2].path, "");
    EXPECT_TRUE(m.tenants[1].files.empty());
    for (const char* bad : {R"({"tenants":{}})", R"({"tenants":[{"code":5}]})",
                            R"({"tenants":[{"files":[{"size":"12"}]}]})", "{", ""}) {
        EXPECT_THROW(parseManifest(bad), std::exception) << bad;
    }
}

TEST(SyncPieces, ArchivePruneKeepsTheDayThirtyDaysBack) {
    TempDir archive;
    // 2024-03-31 in Berlin: 30 days back crosses the change to summer time.
    std::tm parts{};
    parts.tm_year = 124;
    parts.tm_mon = 2;
    parts.tm_mday = 31;
    parts.tm_hour = 0;
    parts.tm_min = 30;
    parts.tm_isdst = -1;
    const auto now = Clock::from_time_t(std::mktime(&parts));
    EXPECT_EQ(localDay(now), "2024-03-31");
    EXPECT_EQ(localDayBefore(now, 30), "2024-03-01");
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
    for (const char* day : {"2024-02-29", "2000-02-29", "1999-12-31"})
        EXPECT_TRUE(isDay(day)) << day;
    for (const char* no : {"2023-02-29", "1900-02-29", "2024-04-31", "2024-00-10", "24-01-01",
                           "2024-1-01", "2024/01/01", "2024-01-01x"}) {
        EXPECT_FALSE(isDay(no)) << no;
    }
    EXPECT_EQ(cutText("äöü", 2), "äö");
    EXPECT_EQ(cutText(std::string(301, 'x'), 300), std::string(300, 'x'));
    EXPECT_EQ(cutText(std::string(300, 'x'), 300), std::string(300, 'x'));
    std::string umlauts;
    for (int i = 0; i < 400; ++i)
        umlauts += "ü";
    EXPECT_EQ(cutText(umlauts, 300).size(), 600u);
}

TEST(SyncPieces, ExportsKeepTheFiveNewestNames) {
    TempDir folder;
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
    writeText(statePath(stick.path()),
              R"({"encrypted":true,"files":{"haus/a":"1:1","haus/../x":"1:1","x":"1:1"}})");
    const StickState same = loadState(stick.path(), true);
    EXPECT_EQ(same.Files, (std::map<std::string, std::string>{{"haus/a", "1:1"}}));
    EXPECT_TRUE(loadState(stick.path(), false).Files.empty());
    for (const char* bad : {R"({"files":{"haus/a":"1:1"}})", R"({"encrypted":true})",
                            R"({"encrypted":true,"files":{"haus/a":1}})", "kaputt"}) {
        writeText(statePath(stick.path()), bad);
        EXPECT_TRUE(loadState(stick.path(), true).Files.empty()) << bad;
    }
    StickState state;
    state.Encrypted = false;
    state.Files = {{"haus/\"b\"", "2:3"}, {"haus/a", "1:2.50"}};
    saveState(stick.path(), state);
    EXPECT_EQ(readText(statePath(stick.path())),
              R"({"encrypted":false,"files":{"haus/\"b\"":"2:3","haus/a":"1:2.50"}})");
    EXPECT_FALSE(synctest::exists(stick / "Tavlo/.tavlo-stand.tmp"));
}

}  // namespace

namespace {

TEST(Flusher, StoresInOrderAndReportsTheFirstFailure) {
    TempDir dir;
    std::filesystem::create_directories(dir / "blocked/inside");  // a rename onto it fails
    std::vector<std::string> recorded;
    {
        Flusher flusher;
        for (int i = 0; i < 40; ++i) {
            const std::string name = i == 7 ? "blocked" : "f" + std::to_string(i);
            auto file = std::make_unique<AtomicFile>(dir / name, 0644);
            file->write("x" + std::to_string(i));
            flusher.add(std::move(file), {name, "fp", 2});
        }
        try {
            flusher.drain([&](const Flusher::Stored& s) { recorded.push_back(s.path); });
            ADD_FAILURE() << "the failed rename must be reported";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find("rename"), std::string::npos) << e.what();
        }
        flusher.drain([&](const Flusher::Stored& s) { recorded.push_back(s.path); });
    }
    ASSERT_EQ(recorded.size(), 39u);
    EXPECT_EQ(recorded[6], "f6");
    EXPECT_EQ(recorded[7], "f8");
    EXPECT_EQ(readText(dir / "f39"), "x39");
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".tavlo-", 0), 0u) << e.path();
    }
}

}  // namespace
