// The floor of the app's start-up figures: a plain gtkmm window with one
// label, reporting its first drawn frame, the shared libraries loaded by then
// and, with --rss, its resident memory
// the way tavlo_companion reports under TAVLO_STARTUP_REPORT.

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstring>
#include <iostream>
#include <string>

#include "core/loaded_libraries.h"
#include "loop_meter.h"

int main(int argc, char** argv) {
    const bool rss = argc > 1 && std::strcmp(argv[1], "--rss") == 0;
    int gtkArgc = 1;
    auto app = Gtk::Application::create(gtkArgc, argv, "io.tavlo.bench_floor",
                                        Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Tavlo");
    window.set_default_size(1280, 720);
    Gtk::Label label("Tavlo");
    window.add(label);
    label.show();
    bool reported = false;
    window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            if (!reported) {
                reported = true;
                std::cerr << "tavlo-startup: first-frame " << g_get_monotonic_time() << std::endl;
                std::cerr << "tavlo-startup: libraries " << tavlo::core::loadedLibraries()
                          << std::endl;
                if (rss) {
                    Glib::signal_idle().connect_once([] {
                        std::cerr << "tavlo-startup: rss " << tavlo::bench::residentKiB()
                                  << std::endl;
                    });
                }
            }
            return false;
        },
        false);
    return app->run(window);
}
