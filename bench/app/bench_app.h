#pragma once

// The set-up the app benchmarks that drive screens share: GTK under the
// display with settings in a folder of their own and the build's renderer
// module (TAVLO_MODULE_DIR, from the build), the parts named on the
// command line, and a sign-in as the administrator into a tenant "bench" of
// its own at a stand-in server put back to its start.

#include <gtkmm.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/async.h"
#include "dev_server.h"
#include "loop_meter.h"
#include "ui/state/app_state.h"

namespace tavlo::bench {

// Starts GTK for the program `name`, or ends it when there is no display;
// the settings folder, to be removed at the end.
inline std::filesystem::path startGtk(int& argc, char**& argv, const std::string& name) {
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", name.c_str());
        std::exit(2);
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavlo-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // The views are linked in here; the renderer module stays in the build's
    // app folder.
    setenv("TAVLO_MODULE_DIR", TAVLO_MODULE_DIR, 0);
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return folder;
}

// True when the part `name` should run: without arguments every part runs.
inline bool wanted(int argc, char** argv, const std::string& name) {
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == name)
            return true;
    }
    return false;
}

// Each part works in a tenant of its own, as the administrator, who sees no
// other document.
inline void signInAlone(testing::DevServer& server, ui::AppState& state, core::Scope& scope) {
    server.hook("POST", "/__test__/reset");
    server.hook("POST", "/__test__/tenants",
                R"({"code": "bench", "name": "Bench", "roles": {"admin": "owner"}})");
    bool done = false;
    state.signIn(scope, server.url(), "admin", "admin", std::nullopt, false, std::nullopt,
                 [&](core::Result<void> result) {
                     result.get();
                     done = true;
                 });
    if (!turnUntil([&] { return done; })) {
        std::fprintf(stderr, "could not sign in at the stand-in server\n");
        std::exit(1);
    }
}

}  // namespace tavlo::bench
