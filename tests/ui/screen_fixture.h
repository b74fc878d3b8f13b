#pragma once

// The one fixture of every screen test: GTK under the test display (the test
// is skipped when DISPLAY is unset and fails when it cannot be opened), recording fakes of the
// desktop services, a temporary settings folder, a fresh AppState in English, the test program's
// stand-in server put back to its start, and a window with a navigator to
// show screens in; with helpers to sign in, wait, press keys, look at the
// server's request log and take screenshots.
//
//     class OverviewTest : public testing::ScreenTest {};
//
//     TEST_F(OverviewTest, ShowsTheTenants) {
//         ASSERT_EQ(signIn("demo"), std::nullopt);
//         OverviewPage page(state());
//         show(page);
//         ASSERT_TRUE(waitFor([&] { return page.loaded(); }));
//         ...
//     }

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "dev_server.h"
#include "fake_platform.h"
#include "ui/state/app_state.h"
#include "ui/foundation/navigation.h"

namespace tavlo::ui::testing {

using namespace std::chrono_literals;

// The display the tests run on: GTK runs on it, or DISPLAY names none, or
// it names one GTK cannot open (a dead Xvfb).
enum class DisplayState { Ready, Unset, Unusable };
// Starts GTK once per process on DISPLAY.
DisplayState startGtk();
// Why a test cannot run on the display.
std::string displayProblem(DisplayState display);

// In SetUp or a test body: skips the test, saying why, when DISPLAY is unset,
// and fails it when DISPLAY names a display GTK cannot open, so a run whose
// X server died is never green with its screen tests skipped.
#define TAVLO_NEED_DISPLAY()                                                    \
    do {                                                                        \
        const auto tavloDisplay = ::tavlo::ui::testing::startGtk();             \
        if (tavloDisplay == ::tavlo::ui::testing::DisplayState::Unset)          \
            GTEST_SKIP() << ::tavlo::ui::testing::displayProblem(tavloDisplay); \
        if (tavloDisplay == ::tavlo::ui::testing::DisplayState::Unusable)       \
            FAIL() << ::tavlo::ui::testing::displayProblem(tavloDisplay);       \
    } while (false)

// A made-up signed-in session: tenants as (code, role).
core::LoginResult session(const std::string& user,
                          std::vector<std::pair<std::string, std::string>> tenants);

// The stand-in server of this test program for these options: started at
// first use, shared by every test that asks for the same options.
tavlo::testing::DevServer& sharedServer(const tavlo::testing::DevServerOptions& options = {});

// A window of the given size; shown and drawn once waitDrawn() returns.
class TestWindow : public Gtk::Window {
  public:
    TestWindow(int width, int height);
    // Resizes and turns the loop until the window has the new size.
    bool resizeTo(int width, int height);
    // Turns the loop until the window has been drawn since the last call.
    bool waitDrawn();
    // Turns the loop until pending work (idle callbacks) is done.
    static void settle();
    // Writes the window's pixels as PNG to the build folder; returns the path.
    std::string screenshot(const std::string& fileName);
    // The key press a user makes ("<Control>2", "F5", "Escape"), given to
    // the window as the keyboard would; true when something took it.
    bool press(const std::string& accel);

  private:
    bool drawn_ = false;
};

// The key press a user makes in any window (a dialog), as TestWindow::press.
bool pressKey(Gtk::Window& window, const std::string& accel);

// Renders the window's widgets into a PNG at `path`, independent of what
// covers the window on screen: GUI tests run in parallel on one X server, so
// reading the screen back could show another test's window. Returns `path`,
// or an empty text when the window has no size or the file was not written.
std::string renderPng(Gtk::Window& window, const std::string& path);
// The same for the build folder, after every pending redraw.
std::string screenshot(Gtk::Window& window, const std::string& name);

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The options of this suite's server; a suite with options of its own
    // gets a server of its own.
    virtual tavlo::testing::DevServerOptions serverOptions() const { return {}; }
    // Suites of views skip without a display; the state's tests need none.
    virtual bool needsDisplay() const { return true; }
    // Runs after the fakes and the server are ready and before the AppState
    // is made: the place for what the state reads when it is made (the sync
    // tool it finds through the environment).
    virtual void beforeState() {}

    AppState& state() { return *state_; }
    tavlo::testing::DevServer& server() { return *server_; }
    core::fakes::FakePlatform& platform() { return *platform_; }
    const std::string& configFolder() const { return configFolder_; }

    // Signs in at the server (the password is the user name unless given)
    // and waits for the first poll; the error's text on failure.
    std::optional<std::string> signIn(const std::string& user, std::string password = {},
                                      bool remember = false);
    // A made-up session for views that only read roles and counts; nothing
    // is sent to the server.
    void fakeSession(const std::string& user,
                     std::vector<std::pair<std::string, std::string>> tenants, bool admin = false);
    // Polls and waits for the answer.
    void pollAndWait();
    // How many polls have been answered (or failed) since the test began.
    int polls() const { return polls_; }

    // Puts widget into the test window as the navigator's root and shows the
    // window at width × height; returns the window once it is drawn. The
    // navigator sends keys to the widget when it is a screen.
    TestWindow& show(Gtk::Widget& widget, int width = 1000, int height = 700);
    // The same without a navigator, for views that bring their own (the
    // frame, the root view).
    TestWindow& showAlone(Gtk::Widget& widget, int width = 1000, int height = 700);
    TestWindow& window() { return *window_; }
    Navigator& navigator() { return *navigator_; }
    // Closes the window and lets what it freed go.
    void closeWindow();

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
    // Turns the loop for a while: only to show that nothing happens meanwhile.
    void idle(std::chrono::milliseconds time);
    bool press(const std::string& accel) { return window_ && window_->press(accel); }
    std::string screenshot(const std::string& name) { return window_->screenshot(name); }

    // The requests the server has logged, oldest first.
    nlohmann::json log() const;
    int countRequests(const std::string& method, const std::string& path) const;
    bool waitForRequests(const std::string& method, const std::string& path, int count = 1);
    // Turns the loop until at least one such request has reached the server
    // and the server has written its answer to every one so far (a delayed
    // one too), no request of the app is on its way any more, and what came
    // back has run: for checking that an answer nobody waits for any more
    // changes nothing.
    bool waitForAnswers(const std::string& method, const std::string& path);
    void clearLog() { server_->hook("DELETE", "/__test__/log"); }
    // The settings file as JSON (null when there is none).
    nlohmann::json configFile() const;

    // For calls the test makes itself.
    core::Scope scope;

  private:
    std::string configFolder_;
    std::unique_ptr<core::fakes::FakePlatform> platform_;
    tavlo::testing::DevServer* server_ = nullptr;
    std::unique_ptr<AppState> state_;
    int polls_ = 0;
    std::unique_ptr<TestWindow> window_;
    Navigator* navigator_ = nullptr;
};

}  // namespace tavlo::ui::testing
