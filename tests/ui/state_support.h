#pragma once

// Test helpers of the application state, message bar and settings dialog
// tests (GTK start-up comes from the frame's helpers): a temporary settings folder, the recording
// desktop fakes, the stand-in server and an AppState that signs in to it.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async.h"
#include "dev_server.h"
#include "fake_platform.h"
#include "shell_support.h"
#include "ui/app_state.h"

namespace Gtk {
class Window;
}

namespace tavlo::ui::testing {

class StateEnvironment {
  public:
    StateEnvironment();
    ~StateEnvironment();

    // Signs in through the state and waits for the outcome; the error's
    // display text, or nothing on success.
    std::optional<std::string> signIn(const std::string& user, const std::string& password,
                                      bool remember = false);
    // Waits until the state has answered `count` more polls after calling poll().
    void pollAndWait();

    // The requests the server has logged, oldest first.
    nlohmann::json log() const;
    int countRequests(const std::string& method, const std::string& path) const;
    // Waits until the log holds at least `count` such requests.
    bool waitForRequests(const std::string& method, const std::string& path, int count = 1) const;

    // The settings file as JSON (null when there is none).
    nlohmann::json configFile() const;

    std::string configFolder;
    core::fakes::FakePlatform platform;
    tavlo::testing::DevServer server;
    std::unique_ptr<AppState> state;
    int polls = 0;
    core::Scope scope;
};

// Turns the loop until every pending redraw of window is done, then writes a
// PNG of it to the build folder; returns the path ("" when it failed).
std::string screenshot(Gtk::Window& window, const std::string& name);

}  // namespace tavlo::ui::testing
