#include "screen_fixture.h"

#include <gdk/gdk.h>
#include <gtkmm/main.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/http_transport.h"
#include "core/i18n.h"
#include "ui/foundation/timings.h"
#include "x11_keys.h"

namespace tavlo::ui::testing {

namespace {

// The key press pressKey() sent last, until GTK has handled it.
struct SentKey {
    guint16 keycode = 0;
    bool arrived = false;  // GTK has handled it
    bool reached = false;  // some widget was offered it
    bool passed = false;   // a window let it through untaken
};
SentKey* sentKey = nullptr;

gboolean keyOffered(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    if (sentKey != nullptr)
        sentKey->reached = true;
    return TRUE;  // stays installed
}

gboolean keyPassed(GtkWidget*, GdkEventKey*, gpointer key) {
    static_cast<SentKey*>(key)->passed = true;
    return FALSE;
}

// GDK's event handler in the tests: GTK's own, which also learns for the
// fixture's key press whether anything took it. GTK gives a key to the
// window of its widget's group that holds the grab (a modal dialog, an open
// menu), whichever that is: a handler that runs after every other handler of
// a window's key-press-event runs only when none of them took the key.
void dispatch(GdkEvent* event, gpointer) {
    SentKey* key = sentKey;
    if (key == nullptr || key->arrived || event->type != GDK_KEY_PRESS || !event->key.send_event ||
        event->key.hardware_keycode != key->keycode) {
        gtk_main_do_event(event);
        return;
    }
    // The test's window was made the active one before the key was sent, but
    // on the shared display without a window manager another test program's
    // window may have taken the X focus since (one mapped under the pointer).
    // A user's key goes to the window they type into, which is active: so the
    // window is active again when its key is handled.
    gpointer owner = nullptr;
    gdk_window_get_user_data(gdk_window_get_toplevel(event->any.window), &owner);
    if (owner != nullptr && GTK_IS_WINDOW(owner) && !gtk_window_is_active(GTK_WINDOW(owner))) {
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        focus->focus_change.window =
            GDK_WINDOW(g_object_ref(gdk_window_get_toplevel(event->any.window)));
        focus->focus_change.send_event = TRUE;
        focus->focus_change.in = TRUE;
        gdk_event_set_device(focus, gdk_event_get_device(event));
        gtk_main_do_event(focus);
        gdk_event_free(focus);
    }
    std::vector<std::pair<GtkWidget*, gulong>> watches;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next) {
        auto* window = GTK_WIDGET(g_object_ref(at->data));
        watches.emplace_back(
            window, g_signal_connect_after(window, "key-press-event", G_CALLBACK(keyPassed), key));
    }
    g_list_free(windows);
    gtk_main_do_event(event);
    key->arrived = true;
    for (const auto& [window, watch] : watches) {
        // A key that closed its window took the handler along.
        if (g_signal_handler_is_connected(window, watch))
            g_signal_handler_disconnect(window, watch);
        g_object_unref(window);
    }
}

}  // namespace

DisplayState startGtk() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return DisplayState::Unset;
    static const bool started = [] {
        // Both are replaced later, while GTK's and the stand-in server's
        // threads read the environment: only adding a variable moves the
        // environment under them, so both exist before any thread does
        // (the launcher does the same for LANGUAGE).
        setenv("LANGUAGE", "", 0);
        setenv("TAVLO_MODULE_DIR", TAVLO_MODULE_DIR, 1);
        // pressKey() sends keys as core X events to the test's own window,
        // which GDK reads only while it takes its input from core events
        // rather than from XInput 2.
        gdk_disable_multidevice();
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        Gtk::Main::init_gtkmm_internals();
        // No CSS transitions: pictures and checks see the final state.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        gdk_event_handler_set(dispatch, nullptr, nullptr);
        g_signal_add_emission_hook(g_signal_lookup("key-press-event", GTK_TYPE_WIDGET), 0,
                                   keyOffered, nullptr, nullptr);
        return true;
    }();
    return started ? DisplayState::Ready : DisplayState::Unusable;
}

std::string displayProblem(DisplayState display) {
    switch (display) {
        case DisplayState::Unset:
            return "needs an X display: run under xvfb-run (scripts/test does)";
        case DisplayState::Unusable:
            return std::string("GTK cannot open the display ") + std::getenv("DISPLAY") +
                   ": is its X server running?";
        case DisplayState::Ready:
            break;
    }
    return {};
}

core::LoginResult session(const std::string& user,
                          std::vector<std::pair<std::string, std::string>> tenants) {
    core::LoginResult result;
    result.user = user;
    result.tenants = std::move(tenants);
    return result;
}

tavlo::testing::DevServer& sharedServer(const tavlo::testing::DevServerOptions& options) {
    static std::map<std::vector<std::string>, std::unique_ptr<tavlo::testing::DevServer>> servers;
    auto& server = servers[options.extraArgs];
    if (!server)
        server = std::make_unique<tavlo::testing::DevServer>(options);
    return *server;
}

// --- TestWindow ---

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
    drawn_ = false;
    queue_draw();
    const bool done = core::fakes::runUntil([&] { return drawn_ && get_mapped(); });
    settle();
    return done;
}

std::string TestWindow::screenshot(const std::string& fileName) {
    return testing::screenshot(*this, fileName);
}

bool TestWindow::press(const std::string& accel) {
    return pressKey(*this, accel);
}

bool pressKey(Gtk::Window& window, const std::string& accel) {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
    GdkWindow* target = window.get_window() ? window.get_window()->gobj() : nullptr;
    if (keyval == 0 || target == nullptr || !gdk_window_is_viewable(target)) {
        ADD_FAILURE() << "no key " << accel << " for a window that is not shown";
        return false;
    }
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(target));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) || count == 0) {
        ADD_FAILURE() << "the keyboard has no key " << accel;
        return false;
    }
    // A character on the shifted level ("?", "+") is typed with Shift.
    const bool shifted = keys[0].level == 1;
    const auto keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);

    // A user types into the active window; with no window manager on the
    // test display, the test's windows have to be told which one that is.
    // GTK moves the focus from control to control only in an active window.
    if (!window.is_active()) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at != nullptr; at = at->next) {
            auto* other = GTK_WINDOW(at->data);
            if (other != window.gobj() && gtk_window_is_active(other) &&
                gtk_widget_get_window(GTK_WIDGET(other)) != nullptr)
                sendFocus(gtk_widget_get_window(GTK_WIDGET(other)), false);
        }
        g_list_free(windows);
        sendFocus(target, true);
    }

    SentKey key;
    key.keycode = keycode;
    sentKey = &key;
    sendKey(target, keycode, GdkModifierType(mods | (shifted ? GDK_SHIFT_MASK : 0)));
    const bool arrived = core::fakes::runUntil([&] { return key.arrived; }, 10s);
    sentKey = nullptr;
    if (!arrived)
        ADD_FAILURE() << "the key " << accel << " never reached the window";
    TestWindow::settle();
    return arrived && key.reached && !key.passed;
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

std::string screenshot(Gtk::Window& window, const std::string& name) {
    core::fakes::runUntil([&] { return window.get_mapped(); });
    bool drawn = false;
    auto watch = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        true);
    window.queue_draw();
    core::fakes::runUntil([&] { return drawn; });
    watch.disconnect();
    TestWindow::settle();
    return renderPng(window, (std::filesystem::path(TAVLO_SCREENSHOT_DIR) / name).string());
}

// --- ScreenTest ---

void ScreenTest::SetUp() {
    if (needsDisplay()) {
        TAVLO_NEED_DISPLAY();
    } else {
        startGtk();  // the state's tests need no display, but may use one
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-screen-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    configFolder_ = pattern;
    // The screens link the app's code into the test program, far from the
    // modules the build puts beside the app library; a test may point this
    // elsewhere, the next one starts from here again.
    setenv("TAVLO_MODULE_DIR", TAVLO_MODULE_DIR, 1);
    platform_ = std::make_unique<core::fakes::FakePlatform>();
    platform_->environment->variables["XDG_CONFIG_HOME"] = configFolder_;
    platform_->environment->variables["HOME"] = configFolder_;
    server_ = &sharedServer(serverOptions());
    server_->hook("POST", "/__test__/reset");
    beforeState();
    core::AppConfig config;
    config.language = "en";
    state_ = std::make_unique<AppState>(config);
    state_->polled.connect([this] { ++polls_; });
}

void ScreenTest::TearDown() {
    scope.cancel();
    closeWindow();
    state_.reset();
    TestWindow::settle();
    platform_.reset();
    timings() = Timings{};
    core::setLanguage("en");
    if (!configFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(configFolder_, ignored);
    }
}

std::optional<std::string> ScreenTest::signIn(const std::string& user, std::string password,
                                              bool remember) {
    if (password.empty())
        password = user;
    bool finished = false;
    std::optional<std::string> failure;
    const int pollsBefore = polls_;
    state_->signIn(scope, server_->url(), user, password, std::nullopt, remember, std::nullopt,
                   [&](core::Result<void> result) {
                       finished = true;
                       if (!result.ok())
                           failure = core::errorText(result.error());
                   });
    if (!waitFor([&] { return finished; }))
        return "sign-in did not finish";
    // A successful sign-in polls at once; let that first answer arrive.
    if (!failure && !waitFor([&] { return polls_ > pollsBefore; }))
        return "the first poll did not finish";
    return failure;
}

void ScreenTest::fakeSession(const std::string& user,
                             std::vector<std::pair<std::string, std::string>> tenants, bool admin) {
    state_->session = session(user, std::move(tenants));
    state_->admin = admin;
    state_->changed.emit();
}

void ScreenTest::pollAndWait() {
    const int before = polls_;
    state_->poll();
    waitFor([&] { return polls_ > before; });
}

TestWindow& ScreenTest::showAlone(Gtk::Widget& widget, int width, int height) {
    closeWindow();
    window_ = std::make_unique<TestWindow>(width, height);
    window_->add(widget);
    window_->show_all();
    EXPECT_TRUE(window_->waitDrawn());
    return *window_;
}

TestWindow& ScreenTest::show(Gtk::Widget& widget, int width, int height) {
    closeWindow();
    window_ = std::make_unique<TestWindow>(width, height);
    navigator_ = Gtk::manage(new Navigator());
    auto* screen = dynamic_cast<Screen*>(&widget);
    navigator_->setRoot(widget, [screen] { return screen; });
    window_->add(*navigator_);
    window_->show_all();
    EXPECT_TRUE(window_->waitDrawn());
    return *window_;
}

void ScreenTest::closeWindow() {
    if (!window_)
        return;
    // The shown widget stays the test's; only the navigator goes with the window.
    if (navigator_ != nullptr) {
        navigator_->clear();
        if (Gtk::Widget* root = navigator_->get_child_by_name("root"))
            navigator_->remove(*root);
    } else if (Gtk::Widget* child = window_->get_child()) {
        window_->remove();
        (void)child;
    }
    navigator_ = nullptr;
    window_.reset();
    TestWindow::settle();
}

bool ScreenTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return core::fakes::runUntil(done, limit);
}

void ScreenTest::idle(std::chrono::milliseconds time) {
    core::fakes::runUntil([] { return false; }, time);
}

nlohmann::json ScreenTest::log() const {
    return nlohmann::json::parse(server_->hook("GET", "/__test__/log"));
}

int ScreenTest::countRequests(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& entry : log()) {
        if (entry.value("method", "") == method && entry.value("path", "") == path)
            ++count;
    }
    return count;
}

bool ScreenTest::waitForRequests(const std::string& method, const std::string& path, int count) {
    return waitFor([&] { return countRequests(method, path) >= count; });
}

bool ScreenTest::waitForAnswers(const std::string& method, const std::string& path) {
    // At least one such request must have reached the server: a wait for
    // none would pass at once, and turn false once one arrives.
    const bool answered = waitFor([&] {
        bool any = false;
        for (const auto& entry : log()) {
            if (entry.value("method", "") != method || entry.value("path", "") != path)
                continue;
            if (!entry.value("answered", false))
                return false;
            any = true;
        }
        return any;
    });
    // The answer is on the loopback socket: the loop takes it in, unless its
    // request was given up, and whatever it sets off runs.
    const bool takenIn = waitFor([] { return core::httpTransfersInFlight() == 0; });
    TestWindow::settle();
    return answered && takenIn;
}

nlohmann::json ScreenTest::configFile() const {
    std::ifstream in(configFolder_ + "/tavlo/companion.json");
    if (!in)
        return nullptr;
    return nlohmann::json::parse(in);
}

}  // namespace tavlo::ui::testing
