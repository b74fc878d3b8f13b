/*
 * Puts the theme's CSS on the default screen and follows the desktop's choice between light and
 * dark. DesktopColorScheme starts from GtkSettings, then gets the session bus, subscribes to the
 * portal's changes and reads its present value. Each source ends in State::update, which calls
 * back only when the resolved brightness differs. AppTheme::refresh then loads new CSS, unless a
 * set preference overrules the desktop. All of it relies on a running main loop, where the answers
 * arrive.
 */
#include "ui/foundation/theme_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "theme/theme.h"

namespace tavlo::ui {
namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* k_appearance = "org.freedesktop.appearance";
constexpr const char* k_color_scheme = "color-scheme";
// The portal answers at once or not at all; a start-up must not hang on it.
constexpr int k_portal_timeout_ms = 5000;

// The size is compared first because the subtraction would wrap for a shorter text. For
// "adwaita-dark" it is 12 - 5 = 7, where "-dark" begins.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Old portals wrap the value of Read in one more variant.
std::optional<std::uint32_t> colorSchemeOf(GVariant* value) {
    // Takes a reference of its own, so each layer can be released alike and the caller's value
    // stays the caller's. A value of another type gives no result, and the callers then keep what
    // they had.
    GVariant* current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    std::optional<std::uint32_t> result;
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) {
        result = g_variant_get_uint32(current);
    } else if (g_variant_is_of_type(current, G_VARIANT_TYPE_INT32)) {
        // A negative number becomes 0; the bare cast would turn -1 into 4294967295.
        result = static_cast<std::uint32_t>(std::max(0, g_variant_get_int32(current)));
    }
    g_variant_unref(current);
    return result;
}

}  // namespace

ThemeProvider::~ThemeProvider() {
    if (provider_) {
        if (auto screen = Gdk::Screen::get_default()) {
            Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
        }
    }
}

void ThemeProvider::apply(Brightness brightness) {
    auto screen = Gdk::Screen::get_default();
    if (!screen) {
        // current_ stays as it was, so the next AppTheme::refresh still sees a difference and
        // tries again.
        g_warning("no screen to show the theme on");
        return;
    }
    auto provider = Gtk::CssProvider::create();
    // Connected before the load, which is when the parsing errors are emitted.
    provider->signal_parsing_error().connect(
        [](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
            g_warning("theme CSS line %u: %s", section ? section->get_start_line() + 1 : 0,
                      error.what().c_str());
        });
    try {
        provider->load_from_data(themeCss(brightness));
    } catch (const Glib::Error& error) {
        // Parsing errors were reported above; the provider keeps what it read.
        g_warning("theme CSS: %s", error.what().c_str());
    }
    // The new provider goes in before the old one comes out, so the screen is not without a theme
    // in between.
    Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (provider_) {
        Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
    }
    provider_ = provider;
    current_ = brightness;
}

Brightness resolveDesktopBrightness(std::optional<std::uint32_t> portalColorScheme,
                                    bool gtkPrefersDark, const std::string& gtkThemeName) {
    // An empty optional equals no number, so no answer falls through both checks, as does a 0.
    // With the theme "Adwaita-dark", a portal value of 2 gives Light, but 0 or no answer gives
    // Dark.
    if (portalColorScheme == 1u) {
        return Brightness::Dark;
    }
    if (portalColorScheme == 2u) {
        return Brightness::Light;
    }
    std::string name = gtkThemeName;
    // std::tolower is undefined for negative values, which a plain char can hold; hence the
    // unsigned parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (gtkPrefersDark || endsWith(name, "-dark") || endsWith(name, ":dark")) {
        return Brightness::Dark;
    }
    return Brightness::Light;
}

// Lives as long as the watcher. Asynchronous GIO calls hold only a weak
// reference, because their callbacks also run (cancelled) after it is gone.
struct DesktopColorScheme::State {
    std::function<void(Brightness)> onChange;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint signalId = 0;
    GtkSettings* settings = nullptr;
    gulong preferDarkHandler = 0;
    gulong themeNameHandler = 0;
    std::optional<std::uint32_t> portal;
    bool portalAnswered = false;
    Brightness current = Brightness::Light;

    ~State() {
        // Calls still under way end as cancelled. Their callbacks run later and find the weak
        // reference expired.
        g_cancellable_cancel(cancellable);
        if (bus && signalId) {
            // Needs the connection, so it comes before the unref below. It also has the
            // subscription's weak reference deleted.
            g_dbus_connection_signal_unsubscribe(bus, signalId);
        }
        if (settings) {
            // These handlers hold a plain pointer to this State and must be gone before it is.
            g_signal_handler_disconnect(settings, preferDarkHandler);
            g_signal_handler_disconnect(settings, themeNameHandler);
            g_object_unref(settings);
        }
        if (bus) {
            g_object_unref(bus);
        }
        g_object_unref(cancellable);
    }

    Brightness resolve() const {
        gboolean prefersDark = FALSE;
        gchar* themeName = nullptr;
        if (settings) {
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefersDark,
                         "gtk-theme-name", &themeName, nullptr);
        }
        std::string name = themeName ? themeName : "";
        g_free(themeName);
        // GTK_THEME replaces the theme's name when set and not empty. "Adwaita:dark" gives Dark
        // through its ending, unless the portal says 2.
        if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
            name = forced;
        }
        return resolveDesktopBrightness(portal, prefersDark, name);
    }

    void update() {
        const Brightness next = resolve();
        if (next != current) {
            // Stored before the callback, because AppTheme::refresh reads it back through
            // current().
            current = next;
            if (onChange) {
                onChange(next);
            }
        }
    }
};

namespace {

using WeakState = std::weak_ptr<DesktopColorScheme::State>;

// The caller hands the copy on as user data. One-shot calls free it through takeState; the signal
// subscription, which fires repeatedly, frees it through its destroy function.
void* weakUserData(const std::shared_ptr<DesktopColorScheme::State>& state) {
    return new WeakState(state);
}

std::shared_ptr<DesktopColorScheme::State> takeState(void* userData) {
    std::unique_ptr<WeakState> weak(static_cast<WeakState*>(userData));
    return weak->lock();
}

void onSettingsChanged(GObject*, GParamSpec*, gpointer userData) {
    static_cast<DesktopColorScheme::State*>(userData)->update();
}

void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer userData) {
    // Only locks and does not take, since the next signal needs the same pointer. The lock also
    // keeps the State alive while update runs.
    auto state = static_cast<WeakState*>(userData)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        return;
    }
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings point into parameters and are not freed; value is a new reference, released
    // below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, k_appearance) == 0 && g_strcmp0(key, k_color_scheme) == 0) {
        if (std::optional<std::uint32_t> scheme = colorSchemeOf(value)) {
            state->portal = scheme;
            state->portalAnswered = true;
            state->update();
        }
    }
    g_variant_unref(value);
}

void readColorScheme(const std::shared_ptr<DesktopColorScheme::State>& state, const char* method);

void onRead(GObject* source, GAsyncResult* result, gpointer userData, bool readOne) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Taken before the first return, so the weak reference is freed on failure too.
    auto state = takeState(userData);
    if (error) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        // Portals before version 2 have only Read.
        if (state && !cancelled && readOne) {
            // The second attempt comes back with readOne false, so a failure there ends the chain
            // and GtkSettings goes on deciding.
            readColorScheme(state, "Read");
        }
        return;
    }
    if (state) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (std::optional<std::uint32_t> scheme = colorSchemeOf(value)) {
            state->portal = scheme;
            state->portalAnswered = true;
            state->update();
        }
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

void readColorScheme(const std::shared_ptr<DesktopColorScheme::State>& state, const char* method) {
    // The method selects the callback, which tells onRead whether a fallback is left. The plus
    // signs turn the two lambdas into function pointers of one type, as the conditional needs.
    // state->bus must be set by now.
    const bool readOne = g_strcmp0(method, "ReadOne") == 0;
    g_dbus_connection_call(
        state->bus, k_portal_name, k_portal_path, k_settings_interface, method,
        g_variant_new("(ss)", k_appearance, k_color_scheme), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, k_portal_timeout_ms, state->cancellable,
        readOne ? +[](GObject* s, GAsyncResult* r, gpointer d) { onRead(s, r, d, true); }
                : +[](GObject* s, GAsyncResult* r, gpointer d) { onRead(s, r, d, false); },
        weakUserData(state));
}

void onBus(GObject*, GAsyncResult* result, gpointer userData) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto state = takeState(userData);
    if (error) {
        // No session bus: GtkSettings alone decides.
        g_error_free(error);
        return;
    }
    if (!state) {
        // The watcher went while the bus was being fetched, so no State will release this
        // reference.
        g_object_unref(bus);
        return;
    }
    // The State takes over the reference from g_bus_get_finish and drops it in its destructor.
    state->bus = bus;
    // Subscribed before the read below, so that a change between the two is not missed. The last
    // string limits the signals to those whose first argument is this namespace; the key is
    // checked in the handler.
    state->signalId = g_dbus_connection_signal_subscribe(
        bus, k_portal_name, k_settings_interface, "SettingChanged", k_portal_path, k_appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, weakUserData(state),
        [](gpointer data) { delete static_cast<WeakState*>(data); });
    readColorScheme(state, "ReadOne");
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(std::function<void(Brightness)> onChange)
    : state_(std::make_shared<State>()) {
    state_->settings = gtk_settings_get_default();
    if (state_->settings) {
        // GTK keeps ownership of the default settings, so the State needs a reference of its own
        // to match its unref.
        g_object_ref(state_->settings);
        state_->preferDarkHandler =
            g_signal_connect(state_->settings, "notify::gtk-application-prefer-dark-theme",
                             G_CALLBACK(onSettingsChanged), state_.get());
        state_->themeNameHandler = g_signal_connect(state_->settings, "notify::gtk-theme-name",
                                                    G_CALLBACK(onSettingsChanged), state_.get());
    }
    // The first answer comes from GtkSettings at once, without a callback;
    // the portal may correct it moments later.
    state_->current = state_->resolve();
    state_->onChange = std::move(onChange);
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, onBus, weakUserData(state_));
}

DesktopColorScheme::~DesktopColorScheme() = default;

Brightness DesktopColorScheme::current() const {
    return state_->current;
}

bool DesktopColorScheme::portalAnswered() const {
    return state_->portalAnswered;
}

AppTheme::AppTheme(std::optional<bool> dark)
    : dark_(dark), desktop_([this](Brightness) { refresh(); }) {
    // Needed because the desktop's first answer comes without a callback.
    refresh();
}

void AppTheme::setPreference(std::optional<bool> dark) {
    dark_ = dark;
    refresh();
}

Brightness AppTheme::brightness() const {
    // A set preference wins; an empty one follows the desktop.
    if (dark_) {
        return *dark_ ? Brightness::Dark : Brightness::Light;
    }
    return desktop_.current();
}

void AppTheme::refresh() {
    const Brightness wanted = brightness();
    // Avoids loading the same CSS again. With a preference for dark, a desktop that turns light
    // changes nothing here.
    if (provider_.current() != wanted) {
        provider_.apply(wanted);
    }
}

}  // namespace tavlo::ui
