// Checksums taken while fetching and the command that checks a stick with
// them: the built tavlo-sync on temporary sticks, and the pieces.
#include "check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "checksums.h"
#include "stick_run.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using synctest::Json;
using synctest::readText;
using synctest::runTool;
using synctest::StickRun;
using synctest::TempDir;
using synctest::ToolResult;
using synctest::writeText;

std::string sha256Of(const std::string& bytes) {
    Sha256 sum;
    sum.update(bytes.data(), bytes.size());
    return toHex(sum.finish());
}

TEST(Checksums, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // In pieces, and once more with the same context.
    Sha256 sum;
    sum.update("in", 2);
    sum.update("halt", 4);
    EXPECT_EQ(toHex(sum.finish()),
              "494ae86f3433cc1bf42ce17b7bdad9c7af03ff2c87cb5a6ac25a53e419ada74b");
    sum.update("abc", 3);
    EXPECT_EQ(toHex(sum.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Checksums, FileTextReadsBackAndBadEntriesAreLeftOut) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Checksums sums;
    sums.Encrypted = false;
    sums.Files["haus/\"b\"\n"] = {"2:3", *fromHex(abc)};
    sums.Files["haus/a"] = {"1:2.50", *fromHex(abc)};
    const std::string text = checksumsText(sums);
    EXPECT_EQ(text,
              R"({"encrypted":false,"files":{"haus/\"b\"\u000a":{"fingerprint":"2:3","sha256":")" +
                  abc + R"("},"haus/a":{"fingerprint":"1:2.50","sha256":")" + abc + "\"}}}");
    const auto back = parseChecksums(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->Encrypted);
    EXPECT_EQ(back->Files, sums.Files);

    // Entries of the wrong shape go; the rest stays, in any key order.
    const auto mixed = parseChecksums(
        R"({"x":[{"files":1}],"files":{"haus/kurz":{"fingerprint":"1:1","sha256":"abc"},)"
        R"("haus/zahl":{"fingerprint":1,"sha256":")" +
        abc +
        R"("},"haus/ohne":{"fingerprint":"1:1"},"haus/liste":["1:1"],"haus/text":"x",)"
        R"("haus/gross":{"sha256":")" +
        std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD") +
        R"(","extra":{"a":[1]},"fingerprint":"4:4"}},"encrypted":true})");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->Encrypted);
    ASSERT_EQ(mixed->Files.size(), 1u);
    EXPECT_EQ(mixed->Files.at("haus/gross"), (Checksum{"4:4", *fromHex(abc)}));

    for (const char* bad :
         {"", "kaputt", R"(["haus/a"])", R"({"files":{}})", R"({"encrypted":true})",
          R"({"encrypted":null,"files":{}})", R"({"encrypted":true,"files":[]})",
          R"({"encrypted":{"x":1},"files":{}})", R"({"encrypted":true,"files":{}} danach)",
          R"({"encrypted":true,"files":{},"files":null})"}) {
        EXPECT_FALSE(parseChecksums(bad)) << bad;
    }
    EXPECT_FALSE(fromHex(abc.substr(1)));
    EXPECT_FALSE(fromHex(abc.substr(1) + "g"));
}

class CheckStick : public StickRun {
  protected:
    const std::string target = "haus/pruef/b.txt";

    void SetUp() override {
        StickRun::SetUp();
        putFile("haus/pruef/a.txt", "inhalt");
        putFile(target, "zweiter inhalt", "1700000000.50");
        putFile("haus/pruef/c.txt", "dritter");
    }
    // A marked, synced stick in its own folder.
    std::string syncedStick(const std::string& name, bool readable) {
        const std::string root = base / name;
        fs::create_directories(root);
        mark(readable, root);
        const auto r = sync(true, root);
        EXPECT_EQ(r.code, 0) << r.err;
        return root;
    }
};

TEST_F(CheckStick, FetchingRecordsTheChecksumOfTheBytesWritten) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "readable" : "encrypted");
        const std::string root = syncedStick(readable ? "lesbar" : "verschluesselt", readable);
        const Json sums = checksums(root);
        EXPECT_EQ(sums["encrypted"], !readable);
        const Json files = state(root)["files"];
        ASSERT_EQ(sums["files"].size(), files.size());
        for (const auto& [path, fingerprint] : files.items()) {
            EXPECT_EQ(sums["files"][path]["fingerprint"], fingerprint) << path;
            EXPECT_EQ(sums["files"][path]["sha256"],
                      sha256Of(readText(copy(path, !readable, root))))
                << path;
        }
        if (readable) {
            EXPECT_EQ(sums["files"]["haus/pruef/a.txt"]["sha256"],
                      "494ae86f3433cc1bf42ce17b7bdad9c7af03ff2c87cb5a6ac25a53e419ada74b");
        }
        // The state file keeps its format.
        EXPECT_EQ(state(root)["files"][target], "14:1700000000.50");
        EXPECT_EQ(state(root).size(), 2u);
    }
}

TEST_F(CheckStick, EveryKindOfDamageHasItsOutputJsonAndExitCode) {
    enum class Outcome { Intact, Damaged, Missing, New };
    struct Case {
        const char* name;
        bool readable;
        std::function<void(const std::string& copy, const std::string& root)> change;
        Outcome outcome;
    };
    const auto flip = [](const std::string& file, const std::string&) {
        std::string bytes = readText(file);
        bytes[bytes.size() / 2] ^= 0x01;
        writeText(file, bytes);
    };
    const auto cut = [](const std::string& file, const std::string&) {
        fs::resize_file(file, fs::file_size(file) - 1);
    };
    const std::vector<Case> cases = {
        {"intact", false, [](const std::string&, const std::string&) {}, Outcome::Intact},
        {"byte flipped, encrypted", false, flip, Outcome::Damaged},
        {"byte flipped, readable", true, flip, Outcome::Damaged},
        {"cut short, readable", true, cut, Outcome::Damaged},
        {"cut short, encrypted", false, cut, Outcome::Damaged},
        {"deleted", false, [](const std::string& file, const std::string&) { fs::remove(file); },
         Outcome::Missing},
        {"replaced by a folder", true,
         [](const std::string& file, const std::string&) {
             fs::remove(file);
             fs::create_directories(file + "/innen");
         },
         Outcome::Missing},
        {"replaced by a link to the same bytes", true,
         [this](const std::string& file, const std::string&) {
             writeText(base / "anderswo.txt", readText(file));
             fs::remove(file);
             fs::create_symlink(base / "anderswo.txt", file);
         },
         Outcome::Missing},
        {"fetched before checksums existed", false,
         [this](const std::string&, const std::string& root) {
             Json sums = checksums(root);
             sums["files"].erase(target);
             writeText(checksumPath(root), sums.dump());
         },
         Outcome::New},
        {"cut short before checksums existed, readable: the size tells", true,
         [this, cut](const std::string& file, const std::string& root) {
             Json sums = checksums(root);
             sums["files"].erase(target);
             writeText(checksumPath(root), sums.dump());
             cut(file, root);
         },
         Outcome::Damaged},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = syncedStick("fall" + std::to_string(++number), c.readable);
        const std::string file = copy(target, !c.readable, root);
        c.change(file, root);
        const int n = static_cast<int>(state(root)["files"].size());
        const std::string files = std::to_string(n);
        const bool bad = c.outcome == Outcome::Damaged || c.outcome == Outcome::Missing;
        const int ok = c.outcome == Outcome::Intact ? n : n - 1;
        const std::string summary = "Geprüft: " + files + " Dateien, " + std::to_string(ok) +
                                    " in Ordnung, " + (c.outcome == Outcome::Damaged ? "1" : "0") +
                                    " beschädigt, " + (c.outcome == Outcome::Missing ? "1" : "0") +
                                    " fehlen, " + (c.outcome == Outcome::New ? "1" : "0") +
                                    " neu erfasst.\n";
        const std::string line = c.outcome == Outcome::Damaged   ? "beschädigt: " + target + "\n"
                                 : c.outcome == Outcome::Missing ? "fehlt: " + target + "\n"
                                                                 : "";
        const std::string json =
            R"({"files":)" + files + R"(,"ok":)" + std::to_string(ok) + R"(,"damaged":[)" +
            (c.outcome == Outcome::Damaged ? "\"" + target + "\"" : "") + R"(],"missing":[)" +
            (c.outcome == Outcome::Missing ? "\"" + target + "\"" : "") + R"(],"new":)" +
            (c.outcome == Outcome::New ? "1" : "0") + "}\n";
        const std::string failure =
            bad ? "Fehler: 1 Dateien beschädigt oder fehlend – der nächste Abgleich holt sie neu.\n"
                : "";
        const std::string savedState = readText(statePath(root));
        const std::string savedSums = readText(checksumPath(root));

        const ToolResult text = check(false, root);
        EXPECT_EQ(text.out, line + summary);
        EXPECT_EQ(text.err, failure);
        EXPECT_EQ(text.code, bad ? 1 : 0);
        // The same stick once more, as it was, in JSON.
        writeText(statePath(root), savedState);
        writeText(checksumPath(root), savedSums);
        const ToolResult machine = check(true, root);
        EXPECT_EQ(machine.out, json);
        EXPECT_EQ(machine.err, failure);
        EXPECT_EQ(machine.code, bad ? 1 : 0);

        // What is damaged or missing leaves state and checksums; its copy
        // stays until the next sync replaces it. A new checksum is kept.
        EXPECT_EQ(state(root)["files"].contains(target), !bad);
        EXPECT_EQ(checksums(root)["files"].contains(target), !bad);
        if (c.outcome == Outcome::Damaged) {
            EXPECT_TRUE(fs::is_regular_file(file));
        }
        if (c.outcome == Outcome::New) {
            EXPECT_EQ(checksums(root)["files"][target]["sha256"], sha256Of(readText(file)));
            EXPECT_EQ(check(true, root).out, R"({"files":)" + files + R"(,"ok":)" + files +
                                                 R"(,"damaged":[],"missing":[],"new":0})" + "\n");
        }
    }
}

TEST_F(CheckStick, AfterDamageTheNextSyncFetchesExactlyWhatWasFoundAndAllIsIntactAgain) {
    mark(false);
    ASSERT_EQ(sync().code, 0);
    const std::string flipped = "haus/pruef/a.txt";
    std::string bytes = readText(copy(flipped, true));
    bytes[0] ^= 0x40;
    writeText(copy(flipped, true), bytes);
    fs::remove(copy("haus/pruef/c.txt", true));
    const auto lastSync = fs::last_write_time(statePath(stick));

    const ToolResult found = check(false);
    EXPECT_EQ(found.code, 1);
    const int n = static_cast<int>(listed().size());
    EXPECT_EQ(found.out, "beschädigt: haus/pruef/a.txt\nfehlt: haus/pruef/c.txt\nGeprüft: " +
                             std::to_string(n) + " Dateien, " + std::to_string(n - 2) +
                             " in Ordnung, 1 beschädigt, 1 fehlen, 0 neu erfasst.\n");
    EXPECT_EQ(found.err,
              "Fehler: 2 Dateien beschädigt oder fehlend – der nächste Abgleich holt sie neu.\n");
    EXPECT_EQ(fs::last_write_time(statePath(stick)), lastSync) << "a check is no sync";

    clearLog();
    const ToolResult again = sync();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(fetched(), (std::vector<std::string>{"haus/pruef/a.txt", "haus/pruef/c.txt"}));
    EXPECT_EQ(report(again)["copied"], 2);
    const ToolResult clean = check(true);
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.out, R"({"files":)" + std::to_string(n) + R"(,"ok":)" + std::to_string(n) +
                             R"(,"damaged":[],"missing":[],"new":0})" + "\n");
}

TEST_F(CheckStick, WhatIsNoSyncedStickIsToldApart) {
    // No marker: the same failure as a sync's.
    const ToolResult plain = check(true);
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err,
              "Fehler: " + stick + " ist kein markierter Stick (tavlo-sync markieren …).\n");
    // Marked, never synced: nothing to check, and nothing written.
    mark(false);
    const ToolResult never = check(false);
    EXPECT_EQ(never.code, 0) << never.err;
    EXPECT_EQ(never.out,
              "Geprüft: 0 Dateien, 0 in Ordnung, 0 beschädigt, 0 fehlen, 0 neu erfasst.\n");
    EXPECT_FALSE(synctest::exists(stick + "/Tavlo"));
    // A stick synced by a version without checksums: all new, then all intact.
    ASSERT_EQ(sync().code, 0);
    fs::remove(checksumPath(stick));
    const int n = static_cast<int>(state()["files"].size());
    EXPECT_EQ(check(true).out, R"({"files":)" + std::to_string(n) +
                                   R"(,"ok":0,"damaged":[],"missing":[],"new":)" +
                                   std::to_string(n) + "}\n");
    EXPECT_EQ(check(true).out, R"({"files":)" + std::to_string(n) + R"(,"ok":)" +
                                   std::to_string(n) + R"(,"damaged":[],"missing":[],"new":0})" +
                                   "\n");
    // Checksums of the other kind of copies, or of another version of a
    // file, do not count.
    Json sums = checksums();
    sums["files"][target]["fingerprint"] = "1:1";
    writeText(checksumPath(stick), sums.dump());
    EXPECT_EQ(runTool({"pruefen", stick, "--json"}, offline).jsonLines().at(0)["new"], 1);
    sums = checksums();
    sums["encrypted"] = false;
    writeText(checksumPath(stick), sums.dump());
    EXPECT_EQ(runTool({"pruefen", stick, "--json"}, offline).jsonLines().at(0)["new"], n);
}

TEST_F(CheckStick, ACheckDoesNotRunWhileASyncWorksOnTheStick) {
    mark(false);
    ASSERT_EQ(sync().code, 0);
    putFile("haus/pruef/neu.txt", "neu");
    fault({{"path", "/api/v1/sync/datei"}, {"hang", true}});
    clearLog();
    synctest::ToolProcess running({"abgleichen", stick}, env);
    for (int i = 0; i < 3000 && fetched().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ToolResult during = check(false);
    EXPECT_EQ(during.code, 1);
    EXPECT_EQ(during.out, "");
    EXPECT_EQ(during.err, "Fehler: " + stick +
                              " wird gerade abgeglichen oder geprüft – danach noch einmal "
                              "versuchen.\n");
    running.stop(SIGKILL);
    server.hook("DELETE", "/__test__/faults");
    EXPECT_EQ(check(false).code, 0);
}

}  // namespace
