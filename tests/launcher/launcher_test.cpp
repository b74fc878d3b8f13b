// The launcher as the user starts it: a real process on the test display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "dev_server.h"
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

// Types into the window of another process through the X server: each key a
// press and a release sent to that very window, whichever window has the
// input focus. keys: key names ("Tab", "Return") or single characters.
void typeInto(unsigned long window, const std::vector<std::string>& keys) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (const std::string& name : keys) {
        const KeySym symbol = XStringToKeysym(name.c_str());
        ASSERT_NE(symbol, static_cast<KeySym>(NoSymbol)) << name;
        XKeyEvent event{};
        event.type = KeyPress;
        event.send_event = True;
        event.display = display;
        event.window = window;
        event.root = DefaultRootWindow(display);
        event.time = CurrentTime;
        event.keycode = XKeysymToKeycode(display, symbol);
        event.same_screen = True;
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
        event.type = KeyRelease;
        XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
        XSync(display, False);
    }
    XCloseDisplay(display);
}

TEST_F(Launcher, TheKeyboardReachesTheAppAndTabMovesBetweenItsFields) {
    // The app's sign-in screen starts in the empty user name; Tab goes on to
    // the password and Enter there signs in. A launcher whose view kept the
    // focus for itself would swallow the Tab and everything after it.
    tavlo::testing::DevServer server;
    std::filesystem::create_directories(folder_ + "/tavlo");
    std::ofstream(folder_ + "/tavlo/companion.json")
        << nlohmann::json{{"server", server.url()}}.dump();
    auto env = environment();
    // The keys come as core X events, which GTK reads only without XInput 2.
    env["GDK_CORE_DEVICE_EVENTS"] = "1";
    env["no_proxy"] = "*";
    LauncherProcess app({}, env);
    ASSERT_TRUE(app.waitFor("first-frame")) << app.output();
    auto window = waitForWindow(app.pid(), "Tavlo");
    ASSERT_TRUE(window) << app.output();

    server.hook("DELETE", "/__test__/log");
    typeInto(window->id, {"d", "e", "m", "o", "Tab", "d", "e", "m", "o", "Return"});
    nlohmann::json login;
    for (int tries = 0; tries < 200 && login.is_null(); ++tries) {
        for (const auto& entry : nlohmann::json::parse(server.hook("GET", "/__test__/log"))) {
            if (entry.value("path", "") == "/api/v1/auth/login")
                login = nlohmann::json::parse(entry.value("body", "{}"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(login.is_null()) << "no sign-in was sent\n" << app.output();
    EXPECT_EQ(login.value("username", ""), "demo");
    EXPECT_EQ(login.value("password", ""), "demo");
}

TEST_F(Launcher, AMissingNotificationServiceDoesNotStopStartUp) {
    auto env = environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder_ + "/no-bus-here";
    LauncherProcess app({}, env);
    ASSERT_TRUE(app.waitFor("first-frame")) << app.output();
    EXPECT_TRUE(waitForWindow(app.pid(), "Tavlo")) << app.output();
    EXPECT_TRUE(app.running());
}

TEST_F(Launcher, TheHttpStackAndTheRendererWaitUntilTheyAreNeeded) {
    // The sign-in screen needs neither: libcurl comes with the first
    // request, poppler and libtiff with the first preview.
    LauncherProcess app({}, environment());
    auto libraries = app.waitFor("libraries");
    ASSERT_TRUE(libraries) << app.output();
    EXPECT_GT(std::stoi(*libraries), 0);
    std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("libgtk-3.so"), std::string::npos) << "the maps were read";
    for (const char* later : {"libcurl", "libpoppler", "libtiff", "libtavlo_render"})
        EXPECT_EQ(mapped.find(later), std::string::npos) << later << " loaded at start-up";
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

// Announces a window manager by name the way EWMH window managers do: a
// check window named on the root window and carrying the manager's name.
class PretendWindowManager {
  public:
    PretendWindowManager(const std::string& display, const std::string& name) {
        display_ = XOpenDisplay(display.c_str());
        if (display_ == nullptr) {
            return;
        }
        Window root = DefaultRootWindow(display_);
        Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom wmName = XInternAtom(display_, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        for (Window window : {root, check}) {
            XChangeProperty(display_, window, supporting, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&check), 1);
        }
        XChangeProperty(display_, check, wmName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size()));
        XSync(display_, False);
    }
    ~PretendWindowManager() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool ready() const { return display_ != nullptr; }

  private:
    Display* display_ = nullptr;
};

TEST_F(Launcher, UnderGnomeShellTheWindowBringsItsOwnHeaderBar) {
    const struct {
        const char* manager;
        const char* titlebar;
    } cases[] = {{"GNOME Shell", "header"}, {"Xfwm4", "plain"}};
    for (const auto& c : cases) {
        PrivateDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        PretendWindowManager manager(display.name(), c.manager);
        ASSERT_TRUE(manager.ready());
        auto env = environment();
        env["DISPLAY"] = display.name();
        env["WAYLAND_DISPLAY"] = "";
        LauncherProcess app({}, env);
        auto titlebar = app.waitFor("titlebar");
        ASSERT_TRUE(titlebar) << app.output();
        EXPECT_EQ(*titlebar, c.titlebar) << c.manager;
        EXPECT_TRUE(app.waitFor("first-frame")) << app.output();
    }
}

}  // namespace
}  // namespace tavlo::launcher::testing
