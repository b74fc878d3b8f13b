// The stick marker, the path rules and the candidate folders.
#include "marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "error.h"
#include "tool_harness.h"

namespace {

using namespace syncstick;
using synctest::TempDir;

TEST(Safe, TableOfPaths) {
    // A path passes here when its first segment and at least one more are there. Empty, "." and
    // ".." segments fail wherever they stand, so "haus//x.pdf" and "haus/2024/" are out, but
    // "haus/a..b" passes because only a whole segment counts. Backslashes fail in both places
    // tried.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"haus/2024/rechnung.pdf", true},
        {"haus/2024/12:30 Termin.pdf", true},  // a colon after the tenant code is fine
        {"haus/a", true},
        {"haus/.versteckt", true},
        {"haus/a..b", true},
        {"", false},
        {"/haus/2024/x.pdf", false},
        {"haus", false},
        {"haus\\2024/x.pdf", false},
        {"haus/2024\\x.pdf", false},
        {"C:/2024/x.pdf", false},
        {"haus/../x.pdf", false},
        {"haus/2024/..", false},
        {"../haus/x.pdf", false},
        {"haus//x.pdf", false},
        {"haus/2024/", false},
        {"haus/./x.pdf", false},
        {"./haus/x.pdf", false},
        {"haus/.", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(safe(path), expected) << path;
    }
}

TEST(PlainName, TenantCodes) {
    EXPECT_TRUE(plainName("haus"));
    EXPECT_TRUE(plainName("Verein e.V."));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:"})
        EXPECT_FALSE(plainName(bad)) << bad;
}

TEST(Local, EncryptedAndReadablePlaces) {
    // The first segment becomes the folder below Tavlo, and Dokumente is put between it and the
    // rest. The encrypted place differs only by the .enc at its end.
    EXPECT_EQ(local("/media/stick", "haus/2024/x.pdf", true),
              "/media/stick/Tavlo/haus/Dokumente/2024/x.pdf.enc");
    EXPECT_EQ(local("/media/stick", "haus/2024/x.pdf", false),
              "/media/stick/Tavlo/haus/Dokumente/2024/x.pdf");
    // A slash at the end of the root must not become a double slash in the result.
    EXPECT_EQ(local("/media/stick/", "haus/x.pdf", false),
              "/media/stick/Tavlo/haus/Dokumente/x.pdf");
    EXPECT_EQ(local("stick", "haus/2024/x", false), "stick/Tavlo/haus/Dokumente/2024/x");
}

TEST(Marker, MarkWritesFileAndKeepsIdOnRemark) {
    TempDir stick;
    // Two slashes at the end, so that cutting just one would still fail the check of Server.
    const StickMarker first = Mark(stick.path(), "http://tavlo.local//", true);
    EXPECT_TRUE(std::regex_match(first.ID, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(first.Server, "http://tavlo.local");
    EXPECT_TRUE(std::regex_match(first.Marked, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

    const std::string file = stick / ".tavlo-stick";
    // Compared byte for byte: key order, the two-space indent and the absence of a final line
    // break are all fixed by this.
    EXPECT_EQ(synctest::readText(file),
              "{\n  \"id\": \"" + first.ID +
                  "\",\n  \"server\": \"http://tavlo.local\",\n  \"encrypted\": true,\n"
                  "  \"marked\": \"" +
                  first.Marked + "\"\n}");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Marking again replaces the server and the encryption choice but takes the ID over from the
    // marker already there.
    const StickMarker again = Mark(stick.path(), "http://other", false);
    EXPECT_EQ(again.ID, first.ID);
    const auto read = ReadMarker(stick.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Server, "http://other");
    EXPECT_FALSE(read->encrypted());
    // The unnamed TempDir lives to the end of the full expression, so Mark still has its folder to
    // write to.
    EXPECT_NE(Mark(TempDir().path(), "http://x", true).ID, first.ID);
    // No stray temporary files next to the marker.
    EXPECT_EQ(synctest::tree(stick.path()).size(), 1u);
}

TEST(Marker, NotAFolderIsAToolError) {
    TempDir dir;
    synctest::writeText(dir / "datei", "x");
    for (const std::string& root : {dir / "datei", dir / "fehlt"}) {
        try {
            Mark(root, "http://x", true);
            // Reached only when Mark returns without throwing. An exception of a type the handler
            // does not take leaves the test body, which also fails the test.
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.Msg(), root + " ist kein Ordner/Laufwerk.");
        }
    }
}

TEST(Marker, InvalidMarkersMeanNoStick) {
    TempDir stick;
    const std::vector<std::string> invalid = {"",
                                              "{",
                                              "[]",
                                              R"({"id":"","server":"http://x"})",
                                              R"({"server":"http://x"})",
                                              R"({"id":5,"server":"http://x"})",
                                              R"({"id":"ab","encrypted":"ja"})"};
    for (const auto& content : invalid) {
        synctest::writeText(stick / ".tavlo-stick", content);
        EXPECT_FALSE(ReadMarker(stick.path())) << content;
    }
    // The id "ab" is accepted, so reading does not insist on the 32 hex digits that Mark writes.
    synctest::writeText(stick / ".tavlo-stick", R"({"id":"ab","server":"http://x","marked":"m"})");
    const auto marker = ReadMarker(stick.path());
    ASSERT_TRUE(marker);
    // The field itself stays unset, so "not stated" can be told from true; encrypted() fills in
    // the default.
    EXPECT_FALSE(marker->Encrypted.has_value());
    EXPECT_TRUE(marker->encrypted());  // absent counts as encrypted
    EXPECT_FALSE(ReadMarker(stick / "fehlt"));
}

TEST(CandidateRoots, FoldersInNameOrderLinksAndFilesLeftOut) {
    TempDir media;
    std::filesystem::create_directories(media / "user/STICK B");
    std::filesystem::create_directories(media / "user/A");
    synctest::writeText(media / "user/datei", "x");
    // The link points to a folder that is listed anyway, so following it would add a second entry.
    std::filesystem::create_symlink(media / "user/A", media / "user/link");
    std::filesystem::create_directories(media / "mnt/usb");
    // The order of the arguments comes first, then the names within each: A before STICK B,
    // although it was created later, and mnt/usb last. The missing folder is passed over without
    // an error.
    const auto roots = CandidateRoots({media / "user", media / "fehlt", media / "mnt"});
    EXPECT_EQ(roots, (std::vector<std::string>{media / "user/A", media / "user/STICK B",
                                               media / "mnt/usb"}));
}

TEST(Quote, EscapesLikeTheCommandLineShowsIt) {
    EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
    // The expected text is a raw string: it holds a backslash and letters, not the control bytes
    // themselves.
    EXPECT_EQ(quote("\n\x01"), R"("\n\x01")");
    EXPECT_EQ(quote("grün"), "\"grün\"");
    // The byte 0xff occurs in no valid UTF-8 text, so it is shown as an escape, whereas the ü
    // above passes unchanged.
    EXPECT_EQ(quote("\xff"), R"("\xff")");
}

}  // namespace
