#pragma once

// The app's persisted settings: one small JSON file per desktop user, loaded
// once at start-up and saved whole after every change.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlo::core {

// A failed save. what() is a ready display text naming the file and the
// system's reason, so callers can show it as it is.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AppConfig {
    std::string server;                       // base address of the last sign-in
    std::string username;                     // as the server returned it
    std::optional<std::string> device_token;  // remembered-device cookie
    bool notifications = true;
    std::optional<std::string> last_tenant;  // target of the last upload
    std::optional<bool> dark;                // absent: follow the desktop
    bool stick_auto = false;
    bool usb_auto = true;
    std::optional<std::string> language;  // "en" or "de"; absent: the desktop's

    // Never fails: a missing or damaged file gives the defaults, and a file
    // is never repaired by loading it.
    static AppConfig load();
    // The same for the file's text: the settings it holds, or the defaults
    // when it is no object or a known key holds a value of the wrong type.
    static AppConfig parse(std::string_view text);
    // The file's text for these settings, as save() writes it.
    std::string text() const;

    // Replaces the file atomically (temporary file, mode 600, rename). Throws
    // ConfigError; the object and the old file are then left as they were.
    void save() const;

    // $XDG_CONFIG_HOME/tavlo, or $HOME/.config/tavlo.
    static std::string folder();
    // folder() + "/companion.json".
    static std::string file();

    bool operator==(const AppConfig&) const = default;
};

}  // namespace tavlo::core
