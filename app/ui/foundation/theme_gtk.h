#pragma once

// Puts the theme on screen and follows the desktop's light/dark preference.

#include <gtkmm/cssprovider.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "theme/material_color.h"

namespace tavlo::ui {

// Holds the app's CSS provider on the default screen, at application
// priority so it wins over the GTK theme. Needs an initialised GTK.
class ThemeProvider {
  public:
    ThemeProvider() = default;
    ~ThemeProvider();
    ThemeProvider(const ThemeProvider&) = delete;
    ThemeProvider& operator=(const ThemeProvider&) = delete;

    // Shows the theme of this brightness, replacing the one shown before.
    // The CSS transitions animate the change.
    void apply(Brightness brightness);
    std::optional<Brightness> current() const { return current_; }

  private:
    Glib::RefPtr<Gtk::CssProvider> provider_;
    std::optional<Brightness> current_;
};

// The desktop's light/dark choice from what can be read: the settings
// portal's org.freedesktop.appearance color-scheme (0 no preference, 1 dark,
// 2 light) decides when it states a preference; otherwise GTK's own settings:
// gtk-application-prefer-dark-theme, or a theme name ending in "-dark" (or
// the ":dark" variant of GTK_THEME).
Brightness resolveDesktopBrightness(std::optional<std::uint32_t> portalColorScheme,
                                    bool gtkPrefersDark, const std::string& gtkThemeName);

// Watches the desktop's light/dark preference: the settings portal over the
// session bus (Read/ReadOne and its SettingChanged signal), and GtkSettings
// for desktops without the portal. Calls onChange on the main loop whenever
// the resulting brightness changes. Works without a display (then only the
// portal counts) and without a session bus (then only GtkSettings counts).
class DesktopColorScheme {
  public:
    explicit DesktopColorScheme(std::function<void(Brightness)> onChange);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    Brightness current() const;
    // True once the portal answered with a colour scheme.
    bool portalAnswered() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The theme the app shows: light or dark when the user fixed one, otherwise
// the desktop's, followed live. Needs an initialised GTK.
class AppTheme {
  public:
    // dark: true or false fixes the brightness; nothing follows the desktop.
    explicit AppTheme(std::optional<bool> dark);
    AppTheme(const AppTheme&) = delete;
    AppTheme& operator=(const AppTheme&) = delete;

    void setPreference(std::optional<bool> dark);
    Brightness brightness() const;

  private:
    void refresh();

    std::optional<bool> dark_;
    ThemeProvider provider_;
    // Declared last: goes first, so its callback never sees a half-destroyed theme.
    DesktopColorScheme desktop_;
};

}  // namespace tavlo::ui
