/*
 * Checks how the desktop's light or dark preference is worked out and followed, first as a pure
 * function over a table, then live over D-Bus. For the live part a fake settings portal runs on a
 * private bus, whose address is put into the environment before the watchers look for the session
 * bus. Portal and watchers live in the same thread, so requests, answers and change signals move
 * only while the main loop is iterated. The tests share one portal and therefore set what it
 * offers before they create a watcher.
 */
#include "ui/foundation/theme_gtk.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::ui {
namespace {

// A portal value of 1 means dark and 2 means light, whatever GTK's settings say. With 0, with 7 or
// with no value at all, the dark flag or the theme name decides. A name counts as dark by its
// suffix in either case, so "Yaru-Dark" and "Adwaita:dark" do, while "darkness" does not.
TEST(DesktopBrightness, PortalDecidesWhenItHasAPreference) {
    struct Case {
        std::optional<std::uint32_t> portal;
        bool prefersDark;
        const char* theme;
        Brightness expected;
    };
    const Brightness L = Brightness::Light;
    const Brightness D = Brightness::Dark;
    const std::vector<Case> cases = {
        {1u, false, "Adwaita", D},
        {2u, true, "Adwaita-dark", L},
        {0u, false, "Adwaita", L},
        {0u, false, "Adwaita-dark", D},
        {std::nullopt, true, "Adwaita", D},
        {std::nullopt, false, "Yaru-Dark", D},
        {std::nullopt, false, "Adwaita:dark", D},
        {std::nullopt, false, "darkness", L},
        {std::nullopt, false, "", L},
        {7u, false, "Adwaita", L},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveDesktopBrightness(c.portal, c.prefersDark, c.theme), c.expected)
            << (c.portal ? std::to_string(*c.portal) : "none") << " " << c.prefersDark << " "
            << c.theme;
    }
}

// Stands in for the desktop's settings portal on a private session bus: a
// real dbus-daemon, the real protocol, only the desktop itself is missing.
class FakePortal {
  public:
    // Starts the daemon, reads its address, connects, exports the settings object and claims the
    // portal's name, in that order. When one of the checked steps fails, failure_ holds the reason
    // and the constructor returns early; the members not reached keep their null values, which the
    // destructor tests for.
    FakePortal() {
        dir_ = g_dir_make_tmp("tavlo-bus-XXXXXX", nullptr);
        const std::string config = std::string(dir_) + "/bus.conf";
        // The bus listens on a socket in the temporary directory, and its policy lets a client own
        // names, which the request for the portal's name depends on. The stream is a temporary, so
        // the file is written and closed at the end of this statement, before the daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                                 "Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                 "busconfig.dtd\">\n<busconfig><type>session</type>"
                                 "<listen>unix:dir="
                              << dir_
                              << "</listen><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        const std::string configArg = "--config-file=" + config;
        // Without forking, the daemon stays the process that pid_ names, so the destructor can
        // stop it. The printed address arrives through the stdout pipe opened below.
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address",
                              nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_, nullptr, &out,
                                      nullptr, &error)) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        // The daemon prints its address once it listens.
        std::string line;
        char c = 0;
        // Blocks until the daemon has written a full line. If it exits first, read() reports the
        // end of the pipe and an empty line leads to the failure below.
        while (read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out);
        if (line.empty()) {
            failure_ = "dbus-daemon printed no address";
            return;
        }
        address_ = line;
        // A connection of its own, apart from the shared session bus connection the watchers use,
        // so the two sides really talk through the daemon. The message bus flag makes GIO send the
        // greeting a bus requires of a new client.
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        static const char* k_xml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(k_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, nullptr, nullptr, {}};
        // The object is exported before the name is requested, so a caller who sees the name also
        // finds the object. The callback gets this pointer, so the portal must stay at its address
        // while it is registered.
        g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        g_variant_unref(reply);
    }

    // Copes with a portal that was only partly set up. The connection is closed while the daemon
    // still runs, and only then is the daemon told to end.
    ~FakePortal() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (info_) {
            g_dbus_node_info_unref(info_);
        }
        if (pid_) {
            kill(pid_, SIGTERM);
            g_spawn_close_pid(pid_);
        }
        if (dir_) {
            g_free(dir_);
        }
    }

    const std::string& failure() const { return failure_; }
    const std::string& address() const { return address_; }
    // Changes what the next read returns without telling anyone. Use emitChange() when running
    // watchers should hear of it.
    void setScheme(std::uint32_t scheme) { scheme_ = scheme; }
    void offerReadOne(bool offer) { withReadOne_ = offer; }
    int reads() const { return reads_; }

    // Stores the value before sending, so a read made after the signal gives the same answer. The
    // null destination broadcasts it. Flushing only gets the message out to the bus; the receivers
    // still need the main loop to run before they react.
    void emitChange(std::uint32_t scheme) {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(scheme)),
                                      nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

  private:
    // Runs from the main loop, not from a thread of its own. A blocking call to the portal from a
    // test would wait in vain, because the thread that has to answer would be the one waiting.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self) {
        auto* portal = static_cast<FakePortal*>(self);
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // The ampersands borrow the strings from the parameters, so they must not be freed.
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        // Counted before the checks, so a refused ReadOne is a read as well.
        ++portal->reads_;
        const bool readOne = g_strcmp0(method, "ReadOne") == 0;
        if (readOne && !portal->withReadOne_) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
            return;
        }
        if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 ||
            g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "unknown setting");
            return;
        }
        // With scheme 1, ReadOne answers with a variant holding the number 1, and Read with a
        // variant holding a variant holding 1. The new values are floating references that the
        // reply takes over, so nothing is released here.
        GVariant* value = g_variant_new_uint32(portal->scheme_);
        // The old Read wraps the value in one more variant.
        if (!readOne) {
            value = g_variant_new_variant(value);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    bool withReadOne_ = true;
    gchar* dir_ = nullptr;
    GPid pid_ = 0;
    std::string address_;
    // Empty means that the portal is ready for use; the fixture decides by it.
    std::string failure_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::uint32_t scheme_ = 0;
    int reads_ = 0;
};

// Runs the default main loop until `done` holds or a generous limit passes.
template <typename Done>
bool iterateUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Does not block when nothing is pending, so the time limit is still checked on a silent
        // bus. The short sleep keeps the loop from using a full processor core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// GIO keeps one session bus connection per process, so all watcher tests
// share one daemon and switch what the portal offers.
class DesktopColorSchemeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!g_find_program_in_path("dbus-daemon")) {
            return;
        }
        // Stays null when the daemon is not installed, which skips the tests in SetUp. A daemon
        // that is there but fails to start makes them fail instead.
        portal_ = new FakePortal();
        if (portal_->failure().empty()) {
            // Has to happen before the first use of the session bus, because GIO would keep a
            // connection made to another address.
            setenv("DBUS_SESSION_BUS_ADDRESS", portal_->address().c_str(), 1);
        }
        // This variable would override the theme, and with it the result when the portal has no
        // preference.
        unsetenv("GTK_THEME");
    }

    static void TearDownTestSuite() {
        // GIO ends the process when its session bus goes away, unless told.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            // Must come before the portal is deleted, since that ends the daemon and closes this
            // connection.
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        delete portal_;
        portal_ = nullptr;
    }

    void SetUp() override {
        if (!portal_) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(portal_->failure().empty()) << portal_->failure();
    }

    static FakePortal* portal_;
};

FakePortal* DesktopColorSchemeTest::portal_ = nullptr;

TEST_F(DesktopColorSchemeTest, FollowsThePortalLive) {
    FakePortal& portal = *portal_;
    portal.offerReadOne(true);
    portal.setScheme(1);

    // Declared outside the block, so it outlives the watcher whose callback fills it.
    std::vector<Brightness> changes;
    {
        DesktopColorScheme watcher([&](Brightness b) { changes.push_back(b); });
        ASSERT_TRUE(iterateUntil([&] { return watcher.portalAnswered(); }));
        EXPECT_EQ(watcher.current(), Brightness::Dark);

        portal.emitChange(2);
        ASSERT_TRUE(iterateUntil([&] { return watcher.current() == Brightness::Light; }));
        portal.emitChange(1);
        ASSERT_TRUE(iterateUntil([&] { return watcher.current() == Brightness::Dark; }));
        // No preference: GTK's settings decide, and they are not dark here.
        portal.emitChange(0);
        ASSERT_TRUE(iterateUntil([&] { return watcher.current() == Brightness::Light; }));
    }
    // Four entries: the first answer of 1 turns the initial light to dark, then 2, 1 and 0 each
    // bring one change.
    EXPECT_EQ(changes, (std::vector<Brightness>{Brightness::Dark, Brightness::Light,
                                                Brightness::Dark, Brightness::Light}));
}

TEST_F(DesktopColorSchemeTest, DestroyedWatcherIsNeverCalled) {
    FakePortal& portal = *portal_;
    portal.offerReadOne(true);
    portal.setScheme(2);
    bool called = false;
    // Held in an optional so that it can be destroyed in the middle of the test. Scheme 2 is
    // light, as the watcher is at the start, so its first answer must not call back either.
    std::optional<DesktopColorScheme> gone(std::in_place, [&](Brightness) { called = true; });
    ASSERT_TRUE(iterateUntil([&] { return gone->portalAnswered(); }));
    portal.setScheme(1);
    // Its change subscription is live when it goes.
    gone.reset();
    DesktopColorScheme alive(nullptr);
    portal.emitChange(1);
    // Whatever was sent to the first one has arrived once the second has
    // seen both its read and the change.
    ASSERT_TRUE(iterateUntil([&] { return alive.portalAnswered(); }));
    ASSERT_TRUE(iterateUntil([&] { return alive.current() == Brightness::Dark; }));
    EXPECT_FALSE(called);
}

TEST_F(DesktopColorSchemeTest, ReadsOldPortalsThroughRead) {
    FakePortal& portal = *portal_;
    portal.offerReadOne(false);
    portal.setScheme(1);
    // The portal is shared and its counter is not reset between tests, so only the difference
    // counts.
    const int readsBefore = portal.reads();
    DesktopColorScheme watcher(nullptr);
    ASSERT_TRUE(iterateUntil([&] { return watcher.portalAnswered(); }));
    EXPECT_EQ(watcher.current(), Brightness::Dark);
    EXPECT_EQ(portal.reads() - readsBefore, 2);  // ReadOne refused, then Read
}

TEST_F(DesktopColorSchemeTest, AppThemeFollowsTheDesktopUnlessFixed) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        GTEST_SKIP() << "needs an X display: run under xvfb-run (scripts/test does)";
    }
    // Keeps GTK from starting its accessibility bridge, and so has to be set before GTK is
    // initialised.
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The C call above prepares GTK alone. As no gtkmm application object is created here, gtkmm's
    // wrapper types have to be registered separately.
    Gtk::Main::init_gtkmm_internals();
    FakePortal& portal = *portal_;
    portal.offerReadOne(true);
    portal.setScheme(1);

    AppTheme theme(std::nullopt);
    ASSERT_TRUE(iterateUntil([&] { return theme.brightness() == Brightness::Dark; }));

    // Fixed by the user: the desktop no longer counts.
    theme.setPreference(false);
    EXPECT_EQ(theme.brightness(), Brightness::Light);
    // A theme that stays as it is gives nothing to wait for, so a second watcher that does follow
    // the portal is waited on in its place.
    DesktopColorScheme probe(nullptr);
    ASSERT_TRUE(iterateUntil([&] { return probe.portalAnswered(); }));
    portal.emitChange(1);
    ASSERT_TRUE(iterateUntil([&] { return probe.current() == Brightness::Dark; }));
    EXPECT_EQ(theme.brightness(), Brightness::Light);

    // Back to the desktop's choice, and live again.
    theme.setPreference(std::nullopt);
    // Checked without iterating the loop: the desktop's dark must apply as soon as the preference
    // is cleared.
    EXPECT_EQ(theme.brightness(), Brightness::Dark);
    portal.emitChange(2);
    ASSERT_TRUE(iterateUntil([&] { return theme.brightness() == Brightness::Light; }));
    // The portal says light at this point, so dark can come only from the fixed choice.
    theme.setPreference(true);
    EXPECT_EQ(theme.brightness(), Brightness::Dark);
}

}  // namespace
}  // namespace tavlo::ui
