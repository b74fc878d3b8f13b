#pragma once

// What the frame's tests share: GTK under the test display, a temporary
// configuration folder behind the fake platform, an AppState with a made-up
// session (no server: the frame only reads roles and counts), a window to
// put views in, and screenshots of it.

#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "ui/app_state.h"
#include "ui/theme_gtk.h"

namespace tavlo::ui::testing {

// False (and the reason in why) when there is no display to test on.
bool startGtk(std::string& why);

// A made-up signed-in session: tenants as (code, role).
core::LoginResult session(const std::string& user,
                          std::vector<std::pair<std::string, std::string>> tenants);

// Fake platform services, a temporary XDG configuration folder and an
// AppState in English. Removes the folder at the end.
class ShellEnvironment {
  public:
    ShellEnvironment();
    ~ShellEnvironment();

    core::fakes::FakePlatform platform;
    std::string configFolder;
    std::unique_ptr<AppState> state;
};

// A window of the given size; shown and drawn once waitDrawn() returns.
class TestWindow : public Gtk::Window {
  public:
    TestWindow(int width, int height);
    // Resizes and turns the loop until the window has the new width.
    bool resizeTo(int width, int height);
    // Turns the loop until the window has been drawn since the last call.
    bool waitDrawn();
    // Turns the loop until pending work (idle callbacks) is done.
    static void settle();
    // Writes the window's pixels as PNG to the build folder; returns the path.
    std::string screenshot(const std::string& fileName);

  private:
    bool drawn_ = false;
};

// Renders the window's widgets into a PNG at `path`, independent of what
// covers the window on screen: GUI tests run in parallel on one X server, so
// reading the screen back could show another test's window. Returns `path`,
// or an empty text when the window has no size or the file was not written.
std::string renderPng(Gtk::Window& window, const std::string& path);

}  // namespace tavlo::ui::testing
