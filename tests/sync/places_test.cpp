// Where a server path lands on the stick, and what happens when that place
// is taken: a path in the version archive, and a file and a folder of the
// same name. The built tavlo-sync against the stand-in server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "stick_run.h"

namespace {

namespace fs = std::filesystem;
using synctest::Json;
using synctest::readText;
using synctest::StickRun;
using synctest::ToolResult;
using synctest::writeText;

class StickPlaces : public StickRun {
  protected:
    std::string today() const { return syncstick::localDay(syncstick::Clock::now()); }
    std::string blocked(const std::string& paths) const {
        return "Nicht auf dem Stick: " + paths +
               " – eine Datei und ein Ordner können dort nicht denselben Namen haben.";
    }
};

TEST_F(StickPlaces, PathsInTheVersionArchiveAreNeitherFetchedNorCounted) {
    mark(true);
    // An archived copy of an older run, which a listed path must not touch.
    const std::string archived = docs() + "/_Versionen/" + today() + "/alt.txt";
    writeText(archived, "archiviert");
    const size_t before = listed().size();
    putFile("haus/_Versionen/" + today() + "/alt.txt", "vom Server");
    putFile("haus/_versionen/x.txt", "klein geschrieben");
    putFile("haus/_VERSIONEN", "eine Datei dieses Namens");
    putFile("haus/Akten/_Versionen/y.txt", "tiefer: ein gewöhnlicher Ordner");
    clearLog();
    const ToolResult r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = r.jsonLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], Json({{"event", "log"},
                              {"text",
                               "haus: 3 Dateien in _Versionen übersprungen – der Ordner "
                               "gehört dem Versionsarchiv."}}));
    EXPECT_EQ(report(r)["files"], before + 1);
    EXPECT_EQ(fetched().size(), before + 1);
    EXPECT_EQ(readText(docs() + "/Akten/_Versionen/y.txt"), "tiefer: ein gewöhnlicher Ordner");
    EXPECT_EQ(readText(archived), "archiviert");
    EXPECT_FALSE(synctest::exists(docs() + "/_versionen/x.txt"));
    for (const auto& [path, fingerprint] : state()["files"].items())
        EXPECT_EQ(path.find("haus/_"), std::string::npos) << path;

    // A state that lists such a path (edited by hand) moves nothing there.
    Json edited = state();
    edited["files"]["haus/_Versionen/" + today() + "/alt.txt"] = "10:1";
    writeText(syncstick::statePath(stick), edited.dump());
    deleteFile("haus/_Versionen/" + today() + "/alt.txt");
    const ToolResult again = sync();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(report(again)["removed"], 0);
    EXPECT_EQ(readText(archived), "archiviert");
}

TEST_F(StickPlaces, AFileAndAFolderOfTheSameNameFailOnlyTheFileEveryRunAlike) {
    struct Case {
        const char* name;
        bool readable;
        std::vector<std::string> paths;
        std::vector<std::string> blocked;  // in path order; empty: all of them fit
    };
    const std::vector<Case> cases = {
        {"readable", true, {"haus/k/a", "haus/k/a/b", "haus/k/a-b", "haus/k/a/c/d"}, {"haus/k/a"}},
        {"encrypted, names differ by .enc", false, {"haus/k/a", "haus/k/a/b"}, {}},
        {"encrypted", false, {"haus/k/a", "haus/k/a.enc/b"}, {"haus/k/a"}},
        {"two at once", true, {"haus/k", "haus/k/a", "haus/k/a/b"}, {"haus/k", "haus/k/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.hook("POST", "/__test__/reset");
        key = synctest::setUp(server, env);
        fs::remove_all(stick);
        fs::create_directories(stick);
        mark(c.readable);
        for (const auto& path : c.paths)
            putFile(path, "inhalt von " + path);
        std::string named;
        for (const auto& path : c.blocked)
            named += (named.empty() ? "" : ", ") + path;
        const size_t total = listed().size();
        const size_t fit = total - c.blocked.size();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const ToolResult r = sync();
            if (c.blocked.empty()) {
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(report(r)["files"], total);
            } else {
                EXPECT_EQ(r.code, 1);
                EXPECT_EQ(r.jsonLines().back(),
                          Json({{"event", "error"}, {"text", blocked(named)}}));
                EXPECT_EQ(r.err, "Fehler: " + blocked(named) + "\n");
                const Json sent = Json::parse(server.hook("GET", "/__test__/sync/reports")).back();
                EXPECT_EQ(sent["files"], total);
                EXPECT_EQ(sent["copied"], run == 1 ? fit : 0);
            }
            EXPECT_EQ(state()["files"].size(), fit);
            for (const auto& path : c.paths) {
                if (std::find(c.blocked.begin(), c.blocked.end(), path) != c.blocked.end())
                    continue;
                if (c.readable) {
                    EXPECT_EQ(readText(copy(path, false)), "inhalt von " + path) << path;
                } else {
                    EXPECT_TRUE(fs::is_regular_file(copy(path, true))) << path;
                }
            }
        }
    }
}

TEST_F(StickPlaces, AFileThatBecomesAFolderAndBackMovesTheOldOneAsideFirst) {
    mark(true);
    putFile("haus/w/a", "erst eine Datei");
    ASSERT_EQ(sync().code, 0);
    // The server now lists a folder of that name, the file is gone.
    deleteFile("haus/w/a");
    putFile("haus/w/a/b/c", "dann ein Ordner");
    ToolResult r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(report(r)["copied"], 1);
    EXPECT_EQ(report(r)["removed"], 1);
    EXPECT_EQ(readText(docs() + "/w/a/b/c"), "dann ein Ordner");
    EXPECT_EQ(readText(docs() + "/_Versionen/" + today() + "/w/a"), "erst eine Datei");
    // And back: the folder's files go to the archive, the empty folders
    // give way to the file.
    deleteFile("haus/w/a/b/c");
    putFile("haus/w/a", "wieder eine Datei");
    r = sync();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readText(docs() + "/w/a"), "wieder eine Datei");
    EXPECT_EQ(readText(docs() + "/_Versionen/" + today() + "/w/a/b/c"), "dann ein Ordner");

    // A file still listed whose name a new folder needs: its copy moves to
    // the archive, the folder's files come, and the file is named.
    putFile("haus/w/a/neu", "neu");
    r = sync();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: " + blocked("haus/w/a") + "\n");
    EXPECT_EQ(readText(docs() + "/w/a/neu"), "neu");
    EXPECT_FALSE(state()["files"].contains("haus/w/a"));
    EXPECT_EQ(sync().err, "Fehler: " + blocked("haus/w/a") + "\n");

    // What the user keeps in a folder of that name is not the tool's: the
    // file cannot come, everything else does.
    deleteFile("haus/w/a/neu");
    putFile("haus/w/eigen", "vom Server");
    writeText(docs() + "/w/eigen/notiz.txt", "meins");
    putFile("haus/w/z", "dahinter");
    r = sync();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: " + blocked("haus/w/eigen") + "\n");
    EXPECT_EQ(readText(docs() + "/w/eigen/notiz.txt"), "meins");
    EXPECT_EQ(readText(docs() + "/w/z"), "dahinter");
    EXPECT_EQ(readText(docs() + "/w/a"), "wieder eine Datei");
}

}  // namespace
