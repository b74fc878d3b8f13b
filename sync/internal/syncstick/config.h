#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace syncstick {

// The tool's configuration file: which server, this computer's sync key and
// optionally a CA file for servers with their own certificate authority.
struct Config {
    std::string Server;
    std::string Token;
    std::optional<std::string> CAFile;
};

inline constexpr const char* k_not_configured =
    "Noch nicht eingerichtet: tavlo-sync einrichten --server … --schluessel …";

std::string ConfigDir();
// An empty path means "config.json" in ConfigDir(). Throws Error.
Config LoadConfig(const std::string& path = {});
// Returns the path written; throws the platform failure.
std::string SaveConfig(const Config& config, const std::string& path = {});
// The two halves of the above without the file: the configuration in a
// file's text (throws the Error naming `file` when it is unreadable), and the
// text written for a configuration.
Config parseConfig(std::string_view text, const std::string& file);
std::string configText(const Config& config);

// The address without any trailing "/".
std::string trimSlashes(std::string address);

}  // namespace syncstick
