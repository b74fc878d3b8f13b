#include "core/config.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/platform.h"

namespace tavlo::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown inside load when a key holds a value of the wrong type.
struct WrongType {};

// A JSON null counts as missing.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw WrongType{};
    }
    return value->get<std::string>();
}

std::optional<bool> optionalFlag(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throw WrongType{};
    }
    return value->get<bool>();
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

AppConfig decode(const json& object) {
    AppConfig config;
    config.server = optionalText(object, "server").value_or("");
    config.username = optionalText(object, "username").value_or("");
    config.device_token = optionalText(object, "device_token");
    config.notifications = optionalFlag(object, "notifications").value_or(true);
    config.last_tenant = optionalText(object, "last_tenant");
    config.dark = optionalFlag(object, "dark");
    config.stick_auto = optionalFlag(object, "stick_auto").value_or(false);
    config.usb_auto = optionalFlag(object, "usb_auto").value_or(true);
    // Any other language value is dropped without spoiling the rest.
    if (const json* language = member(object, "language");
        language != nullptr && language->is_string() && (*language == "en" || *language == "de")) {
        config.language = language->get<std::string>();
    }
    return config;
}

ordered_json encode(const AppConfig& config) {
    ordered_json object;
    object["server"] = config.server;
    object["username"] = config.username;
    if (config.device_token) {
        object["device_token"] = *config.device_token;
    }
    object["notifications"] = config.notifications;
    if (config.last_tenant) {
        object["last_tenant"] = *config.last_tenant;
    }
    if (config.dark) {
        object["dark"] = *config.dark;
    }
    object["stick_auto"] = config.stick_auto;
    object["usb_auto"] = config.usb_auto;
    if (config.language) {
        object["language"] = *config.language;
    }
    return object;
}

}  // namespace

AppConfig AppConfig::load() {
    const std::optional<std::string> text = readWholeFile(file());
    if (!text) {
        return {};
    }
    return parse(*text);
}

AppConfig AppConfig::parse(std::string_view text) {
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return {};
    }
    try {
        return decode(document);
    } catch (const WrongType&) {
        return {};
    }
}

std::string AppConfig::text() const {
    // Text that is not valid UTF-8 (it cannot come from a JSON file or the
    // server, but a field is public) is written with replacement characters
    // rather than failing the save.
    return encode(*this).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

void AppConfig::save() const {
    const std::string dir = folder();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw ConfigError(dir + ": " + error.message());
    }
    try {
        replaceFile(file(), text(), {.suffix = ".tmp", .mode = 0600});
    } catch (const std::system_error& error) {
        throw ConfigError(error.what());
    }
}

std::string AppConfig::folder() {
    Environment& env = environment();
    if (const auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        return *xdg + "/tavlo";
    }
    // An empty HOME is treated like a missing one: "" would put the folder at
    // the root of the file system.
    std::string home = env.get("HOME").value_or("");
    if (home.empty()) {
        home = ".";
    }
    return home + "/.config/tavlo";
}

std::string AppConfig::file() {
    return folder() + "/companion.json";
}

}  // namespace tavlo::core
