#pragma once

// A fixture for runs of the built tavlo-sync on a temporary stick against
// the stand-in server: set up, mark, sync, check, and what the stick and the
// server hold afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marker.h"
#include "sync.h"
#include "tool_harness.h"

namespace synctest {

class StickRun : public ::testing::Test {
  protected:
    tavlo::testing::DevServer server;
    TempDir base;
    // Built from base, so base has to stay declared above it. This is only a path; SetUp creates
    // the folder.
    std::string stick = base / "stick";
    TempDir home;
    ToolEnv env{home.path(), {{"TZ", "Europe/Berlin"}}};
    // A computer that was never set up: no configuration at all.
    TempDir elsewhere;
    // setUp() never receives this environment, so a run with it can use nothing that was
    // configured under home.
    ToolEnv offline{elsewhere.path(), {}};
    std::string key;

    void SetUp() override {
        std::filesystem::create_directories(stick);
        key = setUp(server, env);
    }

    // A failed assertion here leaves only this helper, not the calling test, which then goes on
    // with an unmarked stick.
    void mark(bool readable, const std::string& root = {}) {
        std::vector<std::string> args{"markieren", root.empty() ? stick : root};
        if (readable)
            args.insert(args.end(), {"--lesbar", "--ja-ich-weiss"});
        const auto r = runTool(args, env);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // The exit code is left unchecked, since many tests expect the run to fail.
    ToolResult sync(bool json = true, const std::string& root = {}) {
        std::vector<std::string> args{"abgleichen", root.empty() ? stick : root};
        if (json)
            args.push_back("--json");
        return runTool(args, env);
    }
    // pruefen on a computer without configuration.
    ToolResult check(bool json, const std::string& root = {}) {
        std::vector<std::string> args{"pruefen", root.empty() ? stick : root};
        if (json)
            args.push_back("--json");
        return runTool(args, offline);
    }
    static Json report(const ToolResult& r) {
        const auto lines = r.jsonLines();
        EXPECT_FALSE(lines.empty());
        // EXPECT_FALSE lets the test continue, so this return keeps back() from being called on an
        // empty list.
        if (lines.empty())
            return Json();
        EXPECT_EQ(lines.back()["event"], "done") << r.out << r.err;
        return lines.back()["report"];
    }
    void putFile(const std::string& path, const std::string& content,
                 const std::string& mtime = "1") {
        putSyncFile(server, path, content, mtime);
    }
    void deleteFile(const std::string& path) { deleteSyncFile(server, path); }
    void fault(const Json& spec) { server.hook("POST", "/__test__/faults", spec.dump()); }

    Json state(const std::string& root = {}) const {
        return Json::parse(readText(syncstick::statePath(root.empty() ? stick : root)));
    }
    Json checksums(const std::string& root = {}) const {
        return Json::parse(readText(syncstick::checksumPath(root.empty() ? stick : root)));
    }
    std::string copy(const std::string& path, bool encrypted, const std::string& root = {}) const {
        return syncstick::local(root.empty() ? stick : root, path, encrypted);
    }
    std::string docs(const std::string& tenant = "haus") const {
        return stick + "/Tavlo/" + tenant + "/Dokumente";
    }
    // The paths the server lists for a tenant, in byte order.
    std::vector<std::string> listed(const std::string& tenant = "haus") const {
        const Json manifest = Json::parse(
            server.request("GET", "/api/v1/sync/manifest", {}, {"Authorization: Bearer " + key})
                .body);
        std::vector<std::string> paths;
        for (const auto& t : manifest["tenants"]) {
            if (t["code"] == tenant) {
                for (const auto& f : t["files"])
                    paths.push_back(f["path"]);
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The server paths of the files fetched since the log was cleared.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& entry : Json::parse(server.hook("GET", "/__test__/log"))) {
            if (entry["path"] != "/api/v1/sync/datei")
                continue;
            const std::string query = entry["query"];
            const std::string start = "pfad=";
            // The query has to begin with "pfad=". In "pfad=haus%2Fa&verschluesselt=true" the & is
            // at 13, and 13 - 5 leaves the 8 characters "haus%2Fa".
            std::string escaped = query.substr(start.size(), query.find('&') - start.size());
            std::string path;
            for (size_t i = 0; i < escaped.size(); ++i) {
                // Decodes only when two digits follow: "%2F" becomes 47, a slash. Skipping two
                // here and one in the loop header passes the whole escape.
                if (escaped[i] == '%' && i + 2 < escaped.size()) {
                    path += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    // In form data a plus stands for a space.
                    path += escaped[i] == '+' ? ' ' : escaped[i];
                }
            }
            paths.push_back(path);
        }
        // Same order as listed(), so the two can be compared; a path fetched twice stays in twice.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    void clearLog() { server.hook("DELETE", "/__test__/log"); }
};

}  // namespace synctest
