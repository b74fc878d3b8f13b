// Resident memory of the app after a sign-in: the root view in a 1280×720
// window with the launcher's native services, signed in as "demo" at the
// stand-in server through the sign-in screen, left to load its first page.
// Reports "tavlo-startup: rss <kB>" on standard error for app_startup_bench.

#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <libnotify/notify.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "core/config.h"
#include "dev_server.h"
#include "loop_meter.h"
#include "main.h"
#include "native_services.h"
#include "ui/frame/shell.h"
#include "ui/signin/login.h"
#include "ui/state/app_state.h"

int main(int argc, char** argv) {
    using namespace tavlo;
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "app_signed_in: needs a display (run under xvfb-run)\n";
        return 2;
    }
    Gtk::Main::init_gtkmm_internals();
    std::string folder = (std::filesystem::temp_directory_path() / "tavlo-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 2;
    }
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    {
        tavlo::testing::DevServer server;
        Gtk::Window window;
        window.set_default_size(1280, 720);
        core::registerPlatform({core::systemEnvironment(), launcher::makeDesktopNotifier(),
                                launcher::makeGioUrlLauncher(),
                                launcher::makeGtkFileDialogs(GTK_WIDGET(window.gobj())),
                                launcher::makeGtkDropTargets()});
        notify_init("Tavlo");
        core::AppConfig config;
        config.server = server.url();
        config.username = "demo";
        auto state = std::make_unique<ui::AppState>(config);
        auto root = std::make_unique<app::TavloApp>(*state);
        window.add(*root);
        root->show();
        window.show();

        auto* login = dynamic_cast<ui::LoginScreen*>(root->home());
        if (login == nullptr) {
            return 2;
        }
        login->passwordEntry().set_text("demo");
        login->submitButton().clicked();
        if (!bench::turnUntil([&] { return dynamic_cast<ui::Shell*>(root->home()) != nullptr; })) {
            std::cerr << "app_signed_in: the sign-in did not finish\n";
            return 1;
        }
        // Let the first page load and draw.
        bench::turnFor(3000);
        std::cerr << "tavlo-startup: rss " << bench::residentKiB() << std::endl;
        root.reset();
        state.reset();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
