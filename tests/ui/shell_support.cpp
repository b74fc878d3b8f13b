/*
 * Starts GTK for tests and gives them an AppState on a temporary folder, a made-up session and a
 * window that can be drawn and saved. startGtk() has to succeed before a window is made. The
 * environment sets its folder up before it builds the state. The window's methods turn the main
 * loop until a size or a drawing is reached, and its screenshots go through renderPng().
 */
#include "shell_support.h"

#include <gdk/gdk.h>
#include <gtkmm/main.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/i18n.h"

namespace tavlo::ui::testing {

bool startGtk(std::string& why) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        why = "needs an X display: run under xvfb-run (scripts/test does)";
        return false;
    }
    // The static runs its initializer once per process, so later calls get the first result, also
    // when it was a failure.
    static const bool started = [] {
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        // gtk_init_check() starts only the C library; gtkmm's wrapper types need this step as
        // well.
        Gtk::Main::init_gtkmm_internals();
        return true;
    }();
    if (!started)
        why = "GTK could not open the display";
    return started;
}

core::LoginResult session(const std::string& user,
                          std::vector<std::pair<std::string, std::string>> tenants) {
    core::LoginResult result;
    result.user = user;
    result.tenants = std::move(tenants);
    return result;
}

ShellEnvironment::ShellEnvironment() {
    // mkdtemp() writes the final name over the six X in place, so the text must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-shell-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    configFolder = pattern;
    platform.environment->variables["XDG_CONFIG_HOME"] = configFolder;
    platform.environment->variables["HOME"] = configFolder;
    core::AppConfig config;
    config.language = "en";
    state = std::make_unique<AppState>(config);
}

ShellEnvironment::~ShellEnvironment() {
    // The state goes while its folder still exists.
    state.reset();
    // The language is shared by the whole process, so the next test gets English back.
    core::setLanguage("en");
    std::error_code ignored;
    std::filesystem::remove_all(configFolder, ignored);
}

TestWindow::TestWindow(int width, int height) {
    set_default_size(width, height);
    signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            drawn_ = true;
            return false;
        },
        true);
}

void TestWindow::settle() {
    // Layout changes wait for idle time; let them and the redraws they cause run.
    for (int round = 0; round < 3; ++round) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
    }
}

bool TestWindow::resizeTo(int width, int height) {
    resize(width, height);
    const bool done = core::fakes::runUntil(
        [&] { return get_allocated_width() == width && get_allocated_height() == height; });
    settle();
    return done;
}

bool TestWindow::waitDrawn() {
    // Cleared first, so that an earlier drawing does not count.
    drawn_ = false;
    queue_draw();
    const bool done = core::fakes::runUntil([&] { return drawn_ && get_mapped(); });
    settle();
    return done;
}

std::string TestWindow::screenshot(const std::string& fileName) {
    return renderPng(*this,
                     (std::filesystem::path(TAVLO_SHELL_SCREENSHOT_DIR) / fileName).string());
}

std::string renderPng(Gtk::Window& window, const std::string& path) {
    const int width = window.get_allocated_width();
    const int height = window.get_allocated_height();
    if (width <= 0 || height <= 0)
        return {};
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto context = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), context->cobj());
    surface->flush();
    try {
        surface->write_to_png(path);
    } catch (const std::exception&) {
        return {};
    }
    return path;
}

}  // namespace tavlo::ui::testing
