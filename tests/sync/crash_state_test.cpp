// Crash states of real syncs (see crash_states.h): the tool runs under strace
// against the stand-in server, and every state a power cut could leave on
// the stick is checked:
// - no file under its final name holds bytes that are not complete: a
//   document (or its archived copy) holds exactly the server's bytes of one
//   version of it, every other file what the run had written to it in full;
// - the state file lists no file that is not complete: each listed file holds
//   the bytes of the version recorded (or the newer one this run was putting
//   in its place), or, when the server no longer lists it, lies complete in
//   today's version archive;
// - the next sync brings the stick to the server's content.
// The seed of the random states is printed; TAVLO_CRASH_SEED repeats a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#include "crash_states.h"
#include "files.h"
#include "marker.h"
#include "sync.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using crashstates::Tree;
using synctest::base64;
using synctest::Json;
using synctest::TempDir;
using synctest::ToolEnv;

// Random states per traced run, beside the systematic ones; and at most this
// many distinct states of one run are checked (a seeded sample beyond it),
// which keeps the whole exploration within a few minutes on a slow machine.
constexpr size_t k_random_states = 400;
constexpr size_t k_checked_per_run = 700;

uint64_t seedOfThisRun() {
    if (const char* fixed = std::getenv("TAVLO_CRASH_SEED"))
        return std::stoull(fixed);
    return std::random_device{}();
}

// Bytes of one version of a document: different for every path and version.
std::string documentBytes(const std::string& path, int version, size_t size) {
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(path) + version));
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

bool isFinalName(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.rfind(".tavlo-", 0) != 0 || name == ".tavlo-stick" || name == ".tavlo-stand.json";
}

// ".tavlo-" and six letters or digits: a file being fetched.
bool isFetchTemporary(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.size() == 13 && name.rfind(".tavlo-", 0) == 0 && name != ".tavlo-stick";
}

class CrashStates : public ::testing::Test {
  protected:
    tavlo::testing::DevServer server;
    TempDir base;
    std::string stick = base / "stick";
    TempDir home;
    ToolEnv env{home.path(), {{"TZ", "Europe/Berlin"}}};
    std::string key;
    std::string day;
    uint64_t seed = seedOfThisRun();

    // Every version the server ever gave of a path (fingerprint -> bytes),
    // and the fingerprint it lists now.
    std::map<std::string, std::map<std::string, std::string>> versions;
    std::map<std::string, std::string> listed;

    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        fs::create_directories(stick);
        key = synctest::setUp(server, env);
        server.hook("DELETE", "/__test__/tenants/haus");
        day = localDay(Clock::now());
        std::cout << "crash states: seed " << seed << " (TAVLO_CRASH_SEED=" << seed
                  << " repeats this run)\n";
    }

    void addTenant(const std::string& code) {
        server.hook("POST", "/__test__/tenants",
                    Json({{"code", code}, {"name", code}, {"roles", {{"demo", "owner"}}}}).dump());
    }
    void put(const std::string& path, int version, size_t size) {
        const std::string bytes = documentBytes(path, version, size);
        const std::string mtime = std::to_string(1700000000 + version);
        server.hook("PUT", "/__test__/sync/file",
                    Json({{"tenant", path.substr(0, path.find('/'))},
                          {"path", path},
                          {"content_base64", base64(bytes)},
                          {"mtime", mtime}})
                        .dump());
        const std::string fingerprint = std::to_string(size) + ":" + mtime;
        versions[path][fingerprint] = bytes;
        listed[path] = fingerprint;
    }
    void remove(const std::string& path) {
        server.hook("DELETE", "/__test__/sync/file",
                    Json({{"tenant", path.substr(0, path.find('/'))}, {"path", path}}).dump());
        listed.erase(path);
    }
    void mark() {
        const auto r = synctest::runTool({"markieren", stick, "--lesbar", "--ja-ich-weiss"}, env);
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // Runs the command under strace on the stick as it is; `around` wraps
    // strace (a mount namespace), `extra` adds to the tool's environment.
    crashstates::Trace traced(const std::vector<std::string>& args,
                              const std::vector<std::string>& around = {},
                              const std::vector<std::string>& mounts = {},
                              const std::map<std::string, std::string>& extra = {}) {
        const Tree before = crashstates::snapshot(stick);
        const std::string output = base / "trace.txt";
        std::vector<std::string> wrapper = around;
        for (const auto& part : crashstates::straceCommand(output))
            wrapper.push_back(part);
        ToolEnv tracedEnv = env;
        for (const auto& [name, value] : extra)
            tracedEnv.extra[name] = value;
        const auto r = synctest::runWrapped(wrapper, args, tracedEnv);
        EXPECT_EQ(r.code, 0) << r.err << r.out;
        auto trace = crashstates::Trace::parse(synctest::readText(output), stick, before, mounts);
        fs::remove(output);
        return trace;
    }

    // The server's bytes for a document's server path in any version.
    bool isVersionOf(const std::string& path, const std::string& bytes) const {
        const auto it = versions.find(path);
        if (it == versions.end())
            return false;
        for (const auto& [fingerprint, known] : it->second) {
            if (known == bytes)
                return true;
        }
        return false;
    }

    // The server path of a file below "Tavlo", also of an archived one; empty
    // for files that are no documents.
    static std::string serverPathOf(const std::string& rel) {
        const auto parts = fs::path(rel);
        auto it = parts.begin();
        if (it == parts.end() || *it != "Tavlo" || ++it == parts.end())
            return {};
        const std::string tenant = *it;
        if (++it == parts.end() || *it != "Dokumente")
            return {};
        fs::path rest;
        for (++it; it != parts.end(); ++it)
            rest /= *it;
        auto r = rest.begin();
        if (r != rest.end() && *r == "_Versionen") {
            fs::path inner;
            ++r;
            if (r != rest.end())
                ++r;  // the day
            for (; r != rest.end(); ++r)
                inner /= *r;
            rest = inner;
        }
        return tenant + "/" + rest.string();
    }

    // The three checks on one crash state, materialised in its own folder.
    // Returns the failures (empty when the state is sound).
    std::vector<std::string> check(const Tree& crash, const crashstates::Trace& trace,
                                   API& client) {
        std::vector<std::string> failures;
        TempDir folder;
        crashstates::materialise(crash, folder.path());
        const std::string root = folder.path();

        for (const auto& [rel, bytes] : crash.files) {
            if (!isFinalName(rel))
                continue;
            const std::string path = serverPathOf(rel);
            const auto complete = trace.completeContents(rel);
            const auto before = trace.before().files.find(rel);
            const bool untouched = before != trace.before().files.end() && before->second == bytes;
            const bool whole =
                untouched ||
                (path.empty() ? std::find(complete.begin(), complete.end(), bytes) != complete.end()
                              : isVersionOf(path, bytes));
            if (!whole)
                failures.push_back(rel + " holds " + std::to_string(bytes.size()) +
                                   " bytes that were never complete");
        }

        const StickState state = loadState(root, false);
        for (const auto& [path, fingerprint] : state.Files) {
            const std::string place = local(root, path, false);
            const auto& known = versions[path];
            if (isRegularFile(place)) {
                const std::string bytes = synctest::readText(place);
                const auto recorded = known.find(fingerprint);
                const bool newer = listed.count(path) && known.count(listed[path]) &&
                                   known.at(listed[path]) == bytes;
                if ((recorded == known.end() || recorded->second != bytes) && !newer)
                    failures.push_back("the state lists " + path + " as " + fingerprint +
                                       " but the stick holds other bytes");
                continue;
            }
            const std::string archived = root + "/Tavlo/" + path.substr(0, path.find('/')) +
                                         "/Dokumente/_Versionen/" + day + "/" +
                                         path.substr(path.find('/') + 1);
            const bool moved = !listed.count(path) && known.count(fingerprint) &&
                               isRegularFile(archived) &&
                               synctest::readText(archived) == known.at(fingerprint);
            if (!moved)
                failures.push_back("the state lists " + path + " but it is not on the stick");
        }

        try {
            Sync(root, client, Clock::now());
        } catch (const std::exception& e) {
            failures.push_back(std::string("the next sync failed: ") + e.what());
            return failures;
        }
        std::map<std::string, std::string> wanted;
        for (const auto& [path, fingerprint] : listed)
            wanted[path] = fingerprint;
        const StickState after = loadState(root, false);
        if (after.Files != wanted)
            failures.push_back("after the next sync the state does not list the server's files");
        for (const auto& [path, fingerprint] : wanted) {
            const std::string place = local(root, path, false);
            if (!isRegularFile(place) || synctest::readText(place) != versions[path][fingerprint])
                failures.push_back("after the next sync " + path + " is not the server's");
        }
        for (const auto& [rel, bytes] : crashstates::snapshot(root).files) {
            const std::string path = serverPathOf(rel);
            if (isFetchTemporary(rel)) {
                failures.push_back("after the next sync " + rel + " is left over");
            } else if (!path.empty() && rel.find("/_Versionen/") == std::string::npos &&
                       !wanted.count(path)) {
                failures.push_back("after the next sync " + rel + " is not the server's");
            }
        }
        return failures;
    }

    // Builds the crash states of a trace, checks a sample and prints the
    // figures.
    void explore(const std::string& what, const crashstates::Trace& trace) {
        const auto started = std::chrono::steady_clock::now();
        if (std::getenv("TAVLO_CRASH_OPS")) {  // for whoever hunts a failure
            for (const auto& op : trace.ops())
                std::cout << what << ": " << trace.pathOf(op) << " <- " << op.call << "\n";
        }
        crashstates::Explorer explorer(trace, seed);
        std::vector<Tree> states = explorer.sample(k_random_states);
        const size_t distinct = states.size();
        if (states.size() > k_checked_per_run) {
            std::mt19937_64 pick(seed);
            std::shuffle(states.begin(), states.end(), pick);
            states.resize(k_checked_per_run);
        }
        API client(server.url(), key);
        size_t failed = 0;
        for (const Tree& crash : states) {
            const auto failures = check(crash, trace, client);
            if (failures.empty())
                continue;
            ++failed;
            if (failed <= 3) {
                std::string files;
                for (const auto& [rel, bytes] : crash.files)
                    files += "\n  " + rel + " (" + std::to_string(bytes.size()) + " bytes)";
                std::string reasons;
                for (const auto& f : failures)
                    reasons += "\n  " + f;
                ADD_FAILURE() << what << ": a crash state fails:" << reasons
                              << "\nthe state's files:" << files;
            }
        }
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        char figures[512];
        std::snprintf(figures, sizeof figures,
                      "crash states of %s: %zu operations, %.3Lg states possible, %zu distinct "
                      "sampled, %zu checked, %zu failed, %.1f s (seed %llu)\n",
                      what.c_str(), trace.ops().size(), explorer.possible(), distinct,
                      states.size(), failed, seconds.count(),
                      static_cast<unsigned long long>(seed));
        std::cout << figures;
        RecordProperty(what, figures);
        EXPECT_EQ(failed, 0u) << what;
        EXPECT_GT(trace.ops().size(), 0u) << "the trace recorded nothing of " << what;
    }

    void firstData() {
        addTenant("ca");
        addTenant("cb");
        put("ca/2024/a.pdf", 1, 100);
        put("ca/2024/b.pdf", 1, 40000);  // several writes, cut anywhere
        put("ca/2024/leer.pdf", 1, 0);
        put("ca/2025/q1/c.pdf", 1, 3000);
        put("ca/2025/q1/d.pdf", 1, 5000);
        put("ca/alt/e.pdf", 1, 700);
        put("ca/alt/tief/f.pdf", 1, 900);
        put("cb/x/g.pdf", 1, 1500);
        put("cb/x/h.pdf", 1, 20000);
        put("cb/y.pdf", 1, 10);
    }
};

TEST_F(CrashStates, FirstSyncAndAChangeRunWithArchiveMoves) {
    firstData();
    mark();
    explore("the first sync", traced({"abgleichen", stick}));

    // Changed, new and removed files; an old archive day to prune, exports
    // to thin out and a file an earlier run left half-fetched.
    put("ca/2024/a.pdf", 2, 120);
    put("ca/2024/b.pdf", 2, 30000);
    put("ca/2026/neu.pdf", 1, 2500);
    remove("ca/alt/e.pdf");
    remove("ca/alt/tief/f.pdf");
    put("cb/x/h.pdf", 2, 20001);
    remove("cb/y.pdf");
    synctest::writeText(stick + "/Tavlo/ca/Dokumente/_Versionen/2001-01-01/alt/z.pdf", "alt");
    for (int i = 1; i <= 6; ++i) {
        synctest::writeText(
            stick + "/Tavlo/ca/Mandant/ca_2020-01-0" + std::to_string(i) + ".json.enc", "alt");
    }
    synctest::writeText(stick + "/Tavlo/ca/Dokumente/2024/.tavlo-Ab12cd", "halb");
    explore("a change run", traced({"abgleichen", stick}));
}

// A file system that cannot flush a single folder answers EINVAL; the tool
// then flushes the whole file system, so no rename the state relies on can
// be lost.
TEST_F(CrashStates, AFileSystemThatCannotFlushFoldersIsFlushedWhole) {
    firstData();
    mark();
    explore("a first sync where folders cannot be flushed",
            traced({"abgleichen", stick}, {}, {},
                   {{"LD_PRELOAD", TAVLO_FOLDER_FLUSH_SHIM},
                    {"TAVLO_TEST_FOLDER_FLUSH_ERROR", "EINVAL"}}));
}

// Any other error of a folder flush is a write that failed: the run fails
// and records none of the files renamed in that folder's batch.
TEST_F(CrashStates, AFailingFolderFlushFailsTheRunAndRecordsNothingOfItsBatch) {
    firstData();
    mark();
    fs::create_directories(stick + "/Tavlo");  // its own creation flushes no folder then
    ToolEnv failing = env;
    failing.extra["LD_PRELOAD"] = TAVLO_FOLDER_FLUSH_SHIM;
    failing.extra["TAVLO_TEST_FOLDER_FLUSH_ERROR"] = "EIO";
    const auto r = synctest::runTool({"abgleichen", stick}, failing);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: sync " + stick + "/Tavlo/ca/Dokumente/2024: Input/output error\n");
    const Json last = Json::parse(server.hook("GET", "/__test__/sync/reports")).back();
    EXPECT_EQ(last["ok"], false);
    EXPECT_EQ(last["copied"], 0);
    EXPECT_TRUE(loadState(stick, false).Files.empty());
}

// How a folder inside the stick can hold another file system here: a mount
// namespace of our own, as root or through a user namespace. Empty when
// neither is allowed.
std::vector<std::string> mountNamespace(const std::string& mountPoint) {
    const std::string script = "mount -t tmpfs tmpfs \"$0\" && exec \"$@\"";
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"unshare", "--mount", "--propagation", "private"},
          std::vector<std::string>{"unshare", "--map-root-user", "--mount"}}) {
        std::vector<std::string> around = unshare;
        around.insert(around.end(), {"--", "sh", "-c", script, mountPoint});
        std::vector<std::string> probe = around;
        probe.push_back("true");
        try {
            synctest::runProgram(probe);
            return around;
        } catch (const std::exception&) {
        }
    }
    return {};
}

// Folders created on another file system mounted inside the stick are
// flushed on that file system, not only the stick's.
TEST_F(CrashStates, FoldersOnAnotherFileSystemInsideTheStickAreFlushedOnIt) {
    addTenant("cm");
    put("cm/fremd/a/b/x.pdf", 1, 3000);
    put("cm/fremd/y.pdf", 1, 200);
    put("cm/z.pdf", 1, 100);
    mark();
    const std::string mounted = "Tavlo/cm/Dokumente/fremd";
    fs::create_directories(stick + "/" + mounted);
    const auto around = mountNamespace(stick + "/" + mounted);
    if (around.empty())
        GTEST_SKIP() << "mounting a file system inside the stick needs root or user namespaces";
    explore("a first sync with a folder on another file system",
            traced({"abgleichen", stick}, around, {mounted}));
}

}  // namespace
