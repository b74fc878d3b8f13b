// Prints how tavlo-sync compares with the floor of what it must do, done by
// standard tools, and how much memory it needs at its peak.
//
//   sync_bench [STICK_PARENT [SCENARIOS]]
//   STICK_PARENT: default the system's temporary folder; SCENARIOS: digits of
//   the parts to run, default "1234"
//
// 1. first sync of 2,000 files of 64 KiB (checksums taken while fetching) vs
//    curl -K with url/output pairs, followed by one sync -f of the file
//    system (the durable floor) and alone
// 2. sync with nothing changed over 50,000 files of 1 KiB vs curl of the
//    manifest plus one stat of every file (find -printf), with the share of
//    the exports and the report; pruefen over the same stick
// 3. peak RSS for the 50,000-file manifest and for one file of 1 GiB
// 4. pruefen over 2,000 files of 1 MiB with a warm page cache vs sha256sum
//    over the same files (one process, the file list on its command line)
// 5. as 1, with 50,000 files of 1 KiB: the cost per file rather than per byte
//    (not in the default run; it takes minutes)
//
// Each timed figure is paired with its floor in the same round, the rounds
// alternate, and the median of the ratios is printed: the machine is shared,
// so absolute times drift while ratios hold.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "api.h"
#include "tool_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using synctest::Json;
using tavlo::testing::DevServer;

constexpr int k_rounds = 5;

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    int code = -1;
};

// Runs a program with its output discarded; wall time and the child's peak
// resident memory from wait4.
Measured measure(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv = args;
    std::vector<std::string> envv = env;
    std::vector<char*> a, e;
    for (auto& s : argv)
        a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envv)
        e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, a.data(), e.data()) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

// A server with one extra tenant of generated files, a configured tool and
// an environment for the runs.
struct Setup {
    DevServer server;
    synctest::TempDir home;
    synctest::ToolEnv env{home.path(), {}};
    std::vector<std::string> environment;
    std::string key;

    Setup(int count, long long size) {
        server.hook("POST", "/__test__/tenants",
                    R"({"code":"bench","name":"Bench","roles":{"demo":"owner"}})");
        server.hook(
            "POST", "/__test__/sync/generate",
            Json({{"tenant", "bench"}, {"count", count}, {"size", size}, {"prefix", "bench/g/"}})
                .dump());
        key = synctest::setUp(server, env);
        environment = synctest::environmentFor(env);
    }
    Measured tool(const std::vector<std::string>& args) {
        std::vector<std::string> full{synctest::toolPath()};
        full.insert(full.end(), args.begin(), args.end());
        const Measured m = measure(full, environment);
        if (m.code != 0)
            throw std::runtime_error("tavlo-sync " + args[0] + " failed");
        return m;
    }
    Json manifest() const {
        return Json::parse(
            server.request("GET", "/api/v1/sync/manifest", {}, {"Authorization: Bearer " + key})
                .body);
    }
};

std::string fileSystemOf(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0)
        return "?";
    switch (info.f_type) {
        case 0x01021994:
            return "tmpfs";
        case 0xEF53:
            return "ext4";
        case 0x794c7630:
            return "overlayfs";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        default:
            return "other";
    }
}

// Whatever earlier rounds left unwritten is on the device before a timed run.
void settle(const std::string& folder, const std::vector<std::string>& env) {
    measure({"sync", "-f", folder}, env);
}

void firstSync(const std::string& parent, const char* title, int count, long long size) {
    std::cout << "\n"
              << title << " (encrypted stick, checksums taken), " << k_rounds
              << " rounds, median of the ratios pair by pair\n";
    Setup s(count, size);
    const Json manifest = s.manifest();
    std::vector<double> toolTimes, curlTimes, floorTimes, toFloor, toCurl;
    long toolPeak = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const std::string stick = parent + "/bench-stick-tool";
        const std::string copy = parent + "/bench-stick-curl";
        fs::remove_all(stick);
        fs::remove_all(copy);
        fs::create_directories(stick);
        fs::create_directories(copy);
        s.tool({"markieren", stick});
        settle(parent, s.environment);
        const Measured t = s.tool({"abgleichen", stick});
        toolTimes.push_back(t.seconds);
        toolPeak = std::max(toolPeak, t.peakKiB);

        // The same requests for curl: manifest, every file, every export.
        const std::string config = parent + "/bench-curl.cfg";
        {
            std::ofstream out(config);
            out << "header = \"Authorization: Bearer " << s.key << "\"\n"
                << "user-agent = \"curl-bench\"\ncreate-dirs\nsilent\nfail\n";
            out << "url = \"" << s.server.url() << "/api/v1/sync/manifest\"\noutput = \"" << copy
                << "/manifest.json\"\n";
            for (const auto& tenant : manifest["tenants"]) {
                const std::string code = tenant["code"];
                for (const auto& f : tenant["files"]) {
                    const std::string path = f["path"];
                    out << "url = \"" << s.server.url()
                        << "/api/v1/sync/datei?pfad=" << syncstick::queryEscape(path)
                        << "&verschluesselt=true\"\noutput = \"" << copy << "/Tavlo/" << code
                        << "/Dokumente/" << path.substr(code.size() + 1) << ".enc\"\n";
                }
                out << "url = \"" << s.server.url() << "/api/v1/sync/export/" << code
                    << "\"\noutput = \"" << copy << "/Tavlo/" << code << "/Mandant/" << code
                    << "_export.json.enc\"\n";
            }
        }
        settle(parent, s.environment);
        const Measured c = measure({"curl", "-K", config}, s.environment);
        // The durable floor: the same bytes, then one flush of the file system.
        const Measured f = measure({"sync", "-f", copy}, s.environment);
        if (c.code != 0 || f.code != 0)
            throw std::runtime_error("curl or sync failed");
        curlTimes.push_back(c.seconds);
        floorTimes.push_back(c.seconds + f.seconds);
        toCurl.push_back(t.seconds / c.seconds);
        toFloor.push_back(t.seconds / (c.seconds + f.seconds));
        fs::remove_all(stick);
        fs::remove_all(copy);
        fs::remove(config);
    }
    std::printf("   tavlo-sync abgleichen      %7.2f s   peak RSS %6.1f MB\n", median(toolTimes),
                toolPeak / 1024.0);
    std::printf("   curl -K + sync -f (floor)  %7.2f s\n", median(floorTimes));
    std::printf("   curl -K (keep-alive)       %7.2f s\n", median(curlTimes));
    std::printf("   ratio tool/floor           %7.2f   (target <= 1.15)\n", median(toFloor));
    std::printf("   ratio tool/curl            %7.2f\n", median(toCurl));
}

// curl config lines that fetch every tenant's export and post a report, as
// the tool does at the end of a run without changes.
std::string exportsAndReport(const Setup& s, const Json& manifest, const std::string& folder) {
    std::ostringstream out;
    out << "header = \"Authorization: Bearer " << s.key << "\"\nsilent\nfail\n";
    for (const auto& tenant : manifest["tenants"]) {
        const std::string code = tenant["code"];
        out << "url = \"" << s.server.url() << "/api/v1/sync/export/" << code << "\"\noutput = \""
            << folder << "/" << code << ".json.enc\"\n";
    }
    // The report as the tool posts it, quoted for curl's configuration.
    const std::string report = R"({\"ok\":true,\"files\":50000,\"copied\":0,\"removed\":0,)"
                               R"(\"bytes\":0,\"encrypted\":true,\"error\":null})";
    out << "next\nheader = \"Authorization: Bearer " << s.key
        << "\"\nheader = \"Content-Type: application/json\"\nsilent\nfail\nurl = \""
        << s.server.url() << "/api/v1/sync/bericht\"\ndata = \"" << report
        << "\"\noutput = \"/dev/null\"\n";
    return out.str();
}

void unchangedSync(const std::string& parent) {
    std::cout << "\n2. Sync with nothing changed, 50,000 files of 1 KiB, " << k_rounds
              << " rounds, median of the ratios pair by pair\n";
    Setup s(50000, 1024);
    const std::string stick = parent + "/bench-stick-50k";
    const std::string side = parent + "/bench-exports";
    fs::remove_all(stick);
    fs::remove_all(side);
    fs::create_directories(stick);
    fs::create_directories(side);
    s.tool({"markieren", stick});
    const Measured first = s.tool({"abgleichen", stick});
    const std::string config = parent + "/bench-exports.cfg";
    std::ofstream(config) << exportsAndReport(s, s.manifest(), side);
    std::vector<double> toolTimes, baseTimes, ratios, shareTimes, withoutShare;
    long peak = 0;
    for (int round = 0; round < k_rounds; ++round) {
        settle(parent, s.environment);
        const Measured t = s.tool({"abgleichen", stick});
        toolTimes.push_back(t.seconds);
        peak = std::max(peak, t.peakKiB);
        const Measured m = measure({"curl", "-s", "--fail", "-H", "Authorization: Bearer " + s.key,
                                    "-o", "/dev/null", s.server.url() + "/api/v1/sync/manifest"},
                                   s.environment);
        const Measured f =
            measure({"find", stick, "-type", "f", "-printf", "%s %T@\\n"}, s.environment);
        const Measured e = measure({"curl", "-K", config}, s.environment);
        if (m.code != 0 || f.code != 0 || e.code != 0)
            throw std::runtime_error("baseline failed");
        const double floor = m.seconds + f.seconds;
        baseTimes.push_back(floor);
        ratios.push_back(t.seconds / floor);
        shareTimes.push_back(e.seconds);
        withoutShare.push_back((t.seconds - e.seconds) / floor);
    }
    std::vector<double> checkTimes;
    long checkPeak = 0;
    for (int round = 0; round < 3; ++round) {
        const Measured c = s.tool({"pruefen", stick});
        checkTimes.push_back(c.seconds);
        checkPeak = std::max(checkPeak, c.peakKiB);
    }
    std::printf("   first sync (50,000 new) %7.2f s   peak RSS %6.1f MB\n", first.seconds,
                first.peakKiB / 1024.0);
    std::printf("   tavlo-sync unchanged    %7.2f s   peak RSS %6.1f MB\n", median(toolTimes),
                peak / 1024.0);
    std::printf("   curl manifest + find    %7.2f s   (the floor)\n", median(baseTimes));
    std::printf("   ratio tool/floor        %7.2f   (target <= 1.3)\n", median(ratios));
    std::printf("   exports + report (curl) %7.2f s   = %.0f%% of the tool's time\n",
                median(shareTimes), 100 * median(shareTimes) / median(toolTimes));
    std::printf("   ratio without them      %7.2f\n", median(withoutShare));
    std::printf("   pruefen, 50,000 files   %7.2f s   peak RSS %6.1f MB (target < 64 MB)\n",
                median(checkTimes), checkPeak / 1024.0);
    std::printf("3a. peak RSS, 50,000-file manifest: %.1f MB (target < 64 MB)\n",
                std::max(first.peakKiB, peak) / 1024.0);
    fs::remove_all(stick);
    fs::remove_all(side);
    fs::remove(config);
}

void checkSpeed(const std::string& parent) {
    std::cout << "\n4. pruefen, 2,000 files of 1 MiB (encrypted stick), warm page cache, "
              << k_rounds << " rounds, median of the ratios pair by pair\n";
    Setup s(2000, 1 << 20);
    const std::string stick = parent + "/bench-stick-check";
    fs::remove_all(stick);
    fs::create_directories(stick);
    s.tool({"markieren", stick});
    s.tool({"abgleichen", stick});
    std::vector<std::string> sums{"sha256sum"};
    for (const auto& entry : fs::recursive_directory_iterator(stick + "/Tavlo/bench/Dokumente")) {
        if (entry.is_regular_file())
            sums.push_back(entry.path().string());
    }
    std::sort(sums.begin() + 1, sums.end());
    s.tool({"pruefen", stick});  // warms the page cache
    std::vector<double> toolTimes, sumTimes, ratios;
    for (int round = 0; round < k_rounds; ++round) {
        const Measured t = s.tool({"pruefen", stick});
        const Measured h = measure(sums, s.environment);
        if (h.code != 0)
            throw std::runtime_error("sha256sum failed");
        toolTimes.push_back(t.seconds);
        sumTimes.push_back(h.seconds);
        ratios.push_back(t.seconds / h.seconds);
    }
    std::printf("   tavlo-sync pruefen      %7.2f s   (%zu files)\n", median(toolTimes),
                sums.size() - 1);
    std::printf("   sha256sum               %7.2f s\n", median(sumTimes));
    std::printf("   ratio tool/sha256sum    %7.2f   (target <= 1.15)\n", median(ratios));
    fs::remove_all(stick);
}

void bigFile(const std::string& parent) {
    std::cout << "\n3b. One file of 1 GiB (encrypted stick)\n";
    Setup s(1, 1073741824LL);
    const std::string stick = parent + "/bench-stick-1g";
    fs::remove_all(stick);
    fs::create_directories(stick);
    s.tool({"markieren", stick});
    const Measured t = s.tool({"abgleichen", stick});
    std::printf("   tavlo-sync abgleichen   %7.2f s   peak RSS %6.1f MB (target < 64 MB)\n",
                t.seconds, t.peakKiB / 1024.0);
    fs::remove_all(stick);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string parent = argc > 1 ? argv[1] : fs::temp_directory_path().string();
    const std::string parts = argc > 2 ? argv[2] : "1234";
    std::cout << "sync_bench: tavlo-sync vs curl against tavlo-devserver on loopback\n"
              << "sticks below " << parent << " (" << fileSystemOf(parent)
              << "); the tool makes every file durable, curl alone does not\n"
              << "load average at the start: " << load() << "\n";
    try {
        if (parts.find('1') != std::string::npos)
            firstSync(parent, "1. First sync, 2,000 files of 64 KiB", 2000, 65536);
        if (parts.find('2') != std::string::npos)
            unchangedSync(parent);
        if (parts.find('3') != std::string::npos)
            bigFile(parent);
        if (parts.find('4') != std::string::npos)
            checkSpeed(parent);
        if (parts.find('5') != std::string::npos)
            firstSync(parent, "5. First sync, 50,000 files of 1 KiB", 50000, 1024);
    } catch (const std::exception& e) {
        std::cerr << "sync_bench: " << e.what() << '\n';
        return 1;
    }
    std::cout << "\nload average at the end: " << load() << "\n";
    return 0;
}
