// app_startup_bench: start-up to the first frame of tavlo_companion (median of
// 10 fresh starts) with the number of shared libraries loaded by then, and
// its resident memory after a sign-in, each beside the same figure for a
// plain gtkmm window with one label. Needs a display: run
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/app_startup_bench

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "launcher_process.h"

using tavlo::launcher::testing::LauncherProcess;

namespace {

constexpr int k_starts = 10;

struct Start {
    double milliseconds = 0;  // from starting the program to its first drawn frame
    int libraries = 0;        // shared libraries loaded by then
};

Start startToFirstFrame(const std::string& program, const std::string& config) {
    LauncherProcess process(program, {},
                            {{"XDG_CONFIG_HOME", config}, {"LANG", "C.UTF-8"}, {"LANGUAGE", ""}});
    auto frame = process.waitFor("first-frame");
    auto libraries = process.waitFor("libraries");
    if (!frame || !libraries) {
        std::cerr << program << " drew no frame:\n" << process.output() << "\n";
        std::exit(1);
    }
    return {static_cast<double>(std::stoll(*frame) - process.startedAt()) / 1000.0,
            std::stoi(*libraries)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double residentMiB(const std::string& program, const std::vector<std::string>& arguments) {
    LauncherProcess process(program, arguments, {{"LANG", "C.UTF-8"}, {"LANGUAGE", ""}});
    auto rss = process.waitFor("rss", std::chrono::seconds(120));
    if (!rss) {
        std::cerr << program << " reported no memory:\n" << process.output() << "\n";
        std::exit(1);
    }
    return std::stod(*rss) / 1024.0;  // reported in kB
}

}  // namespace

int main() {
    if (getenv("DISPLAY") == nullptr) {
        std::cerr << "app_startup_bench needs a display: run it under xvfb-run\n";
        return 2;
    }
    std::string config = (std::filesystem::temp_directory_path() / "tavlo-bench-XXXXXX").string();
    if (mkdtemp(config.data()) == nullptr) {
        return 2;
    }

    // Alternate the two, so a busy moment of the machine hits both alike.
    std::vector<double> app, floor, ratios;
    startToFirstFrame(TAVLO_LAUNCHER_BIN, config);  // warms the file cache once
    startToFirstFrame(TAVLO_FLOOR_BIN, config);
    int appLibraries = 0, floorLibraries = 0;
    for (int i = 0; i < k_starts; ++i) {
        const Start appStart = startToFirstFrame(TAVLO_LAUNCHER_BIN, config);
        const Start floorStart = startToFirstFrame(TAVLO_FLOOR_BIN, config);
        app.push_back(appStart.milliseconds);
        floor.push_back(floorStart.milliseconds);
        ratios.push_back(appStart.milliseconds / floorStart.milliseconds);
        appLibraries = appStart.libraries;
        floorLibraries = floorStart.libraries;
    }
    const double appStart = median(app), floorStart = median(floor);

    const double appMemory = residentMiB(TAVLO_SIGNED_IN_BIN, {});
    const double floorMemory = residentMiB(TAVLO_FLOOR_BIN, {"--rss"});
    std::filesystem::remove_all(config);

    std::printf("start-up to first frame (median of %d starts, each beside one of the floor)\n",
                k_starts);
    std::printf("  tavlo_companion   %8.1f ms  %3d shared libraries loaded\n", appStart,
                appLibraries);
    std::printf("  plain gtkmm label %8.1f ms  %3d shared libraries loaded (floor)\n", floorStart,
                floorLibraries);
    std::printf("  ratio             %8.2f    (median of the pairs' ratios; target at most 1.15)\n",
                median(ratios));
    std::printf("resident memory\n");
    std::printf("  app, signed in    %8.1f MiB (target under 80)\n", appMemory);
    std::printf("  plain gtkmm label %8.1f MiB (floor)\n", floorMemory);
    return 0;
}
