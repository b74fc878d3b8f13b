#pragma once

// The fixture of the backup-stick tests: the screen fixture with a sync tool
// the app finds through TAVLO_SYNC_BIN. By default that is the recording
// fake (tests/core/fake_stick_tool.h) with helpers that set its status and
// device answers; a suite that wants the real tavlo-sync says so, and then
// gets a folder of its own whose sub-folders stand for the plugged drives.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_stick_tool.h"
#include "screen_fixture.h"
#include "ui/stick/stick_controller.h"

namespace tavlo::ui::testing {

class StickTest : public ScreenTest {
  protected:
    enum class Tool { None, Fake, Real };
    // Which tool the state finds.
    virtual Tool tool() const { return Tool::Fake; }

    void beforeState() override;
    void SetUp() override;
    void TearDown() override;

    StickController& stick() { return *state().stick; }
    tavlo::testing::FakeStickTool& fake() { return fake_; }

    // --- the fake's answers ---

    // One drive of a status answer.
    static nlohmann::json drive(const std::string& root, bool marked, bool sameServer,
                                std::optional<std::string> server = std::nullopt,
                                std::optional<std::string> lastSync = std::nullopt);
    // What `status --json` prints from now on.
    void setStatus(bool configured, const std::string& server,
                   const std::vector<nlohmann::json>& drives = {});
    // Set up for the stand-in server with these drives.
    void setOurStatus(const std::vector<nlohmann::json>& drives = {});
    // What `geraete` prints from now on: the devices, and with a report the
    // server's answer (found = the number of devices).
    void setDevices(const std::vector<nlohmann::json>& devices, long long newCount = 0,
                    const std::vector<nlohmann::json>& known = {});
    static nlohmann::json device(const std::string& vendorId, const std::string& productId,
                                 std::optional<std::string> serial,
                                 std::optional<std::string> vendor = std::nullopt,
                                 std::optional<std::string> product = std::nullopt);
    // How many times the fake ran `command` with `second` as its second word
    // (any when empty).
    int calls(const std::string& command, const std::string& second = {}) const;

    // --- the real tool ---

    // The folder whose sub-folders are the plugged drives (Tool::Real).
    const std::string& media() const { return media_; }
    std::string drivePath(const std::string& name) const { return media_ + "/" + name; }
    // A folder outside the drives, where a stick waits to be plugged in.
    std::string shelf(const std::string& name) const { return shelf_ + "/" + name; }
    // The reports the server has received from syncs.
    int serverReports();

    // Runs the loop until the controller's operation has finished.
    bool await(const std::function<void(StickController::Done)>& start);

  private:
    tavlo::testing::FakeStickTool fake_;
    std::string media_;
    std::string shelf_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace tavlo::ui::testing
