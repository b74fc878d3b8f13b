// The launcher as the user starts it: a real process on the test display.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "launcher_process.h"

namespace tavlo::launcher::testing {
namespace {

class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_SKIP() << "needs an X display: run under xvfb-run (scripts/test does)";
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavlo-launcher-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // Settings of its own for each test, and the desktop's language fixed.
    std::map<std::string, std::string> environment() const {
        return {
            {"XDG_CONFIG_HOME", folder_}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}};
    }

    std::string folder_;
};

TEST_F(Launcher, HandsItsArgumentsToTheAppInOrderAndShowsTheWindowTitledTavlo) {
    const std::vector<std::string> arguments = {"--verbose", "two words", "", "ümlaut", "--"};
    LauncherProcess app(arguments, environment());

    auto handed = app.waitFor("arguments");
    ASSERT_TRUE(handed) << app.output();
    EXPECT_EQ(nlohmann::json::parse(*handed), nlohmann::json(arguments));

    ASSERT_TRUE(app.waitFor("first-frame")) << app.output();
    auto window = waitForWindow(app.pid(), "Tavlo");
    ASSERT_TRUE(window) << app.output();
    // No window manager on the test display changes the default size.
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 720);
    EXPECT_TRUE(app.running());
}

TEST_F(Launcher, WithoutArgumentsTheAppGetsAnEmptyList) {
    LauncherProcess app({}, environment());
    auto handed = app.waitFor("arguments");
    ASSERT_TRUE(handed) << app.output();
    EXPECT_EQ(*handed, "[]");
}

TEST_F(Launcher, TwoStartsGiveTwoProcessesWithAWindowEach) {
    LauncherProcess first({"first"}, environment());
    ASSERT_TRUE(first.waitFor("first-frame")) << first.output();
    LauncherProcess second({"second"}, environment());
    ASSERT_TRUE(second.waitFor("first-frame")) << second.output();

    EXPECT_NE(first.pid(), second.pid());
    EXPECT_TRUE(waitForWindow(first.pid(), "Tavlo"));
    EXPECT_TRUE(waitForWindow(second.pid(), "Tavlo"));
    // The second did not hand over to the first and end.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(*second.waitFor("arguments"), R"(["second"])");
}

TEST_F(Launcher, AMissingNotificationServiceDoesNotStopStartUp) {
    auto env = environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder_ + "/no-bus-here";
    LauncherProcess app({}, env);
    ASSERT_TRUE(app.waitFor("first-frame")) << app.output();
    EXPECT_TRUE(waitForWindow(app.pid(), "Tavlo")) << app.output();
    EXPECT_TRUE(app.running());
}

TEST_F(Launcher, ANonGnomeWindowManagerGivesAPlainTitleWithoutHeaderBar) {
    // The test display has no window manager at all, so the window is not
    // GNOME Shell's: it gets the plain title and no client-side decoration.
    LauncherProcess app({}, environment());
    ASSERT_TRUE(app.waitFor("first-frame")) << app.output();
    ASSERT_TRUE(waitForWindow(app.pid(), "Tavlo"));
    auto titlebar = app.waitFor("titlebar");
    ASSERT_TRUE(titlebar) << app.output();
    EXPECT_EQ(*titlebar, "plain");
}

}  // namespace
}  // namespace tavlo::launcher::testing
