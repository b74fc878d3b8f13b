/*
 * Turns the settings file into a Config and back. LoadConfig resolves the path, reads the text and
 * hands it to parseConfig; SaveConfig goes the other way through configText, creating the folder
 * before it stores the file. An empty path leads both to the same default file, so what one saves
 * the other finds. Parse failures of several kinds leave parseConfig as one Error that names the
 * file.
 */
#include "config.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "error.h"
#include "files.h"

namespace syncstick {

namespace {

// Applies to folders SaveConfig has to create; existing ones keep their mode.
constexpr mode_t k_config_dir_mode = 0700;
constexpr mode_t k_config_file_mode = 0600;  // the file holds the sync key

std::string envOr(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string defaultPath(const std::string& path) {
    return path.empty() ? (std::filesystem::path(ConfigDir()) / "config.json").string() : path;
}

// Missing keys stay empty; a value of the wrong type makes the file unreadable.
std::string textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string()) {
        throw std::runtime_error(std::string("\"") + key + "\" ist kein Text");
    }
    return it->get<std::string>();
}

}  // namespace

// "host//" becomes "host" and "//" becomes empty; the empty test keeps back() off an empty text.
std::string trimSlashes(std::string address) {
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

std::string ConfigDir() {
    const std::string xdg = envOr("XDG_CONFIG_HOME");
    if (!xdg.empty())
        return (std::filesystem::path(xdg) / "tavlo-sync").string();
    return (std::filesystem::path(envOr("HOME")) / ".config" / "tavlo-sync").string();
}

Config parseConfig(std::string_view text, const std::string& file) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object())
            throw std::runtime_error("kein JSON-Objekt");
        Config config;
        config.Server = textMember(json, "server");
        config.Token = textMember(json, "token");
        // A missing or null entry leaves CAFile unset, while "" gives a set but empty value.
        // configText keeps that difference by writing null for an unset one.
        const auto it = json.find("ca_file");
        if (it != json.end() && !it->is_null())
            config.CAFile = textMember(json, "ca_file");
        return config;
    } catch (const nlohmann::json::parse_error& e) {
        // The library's exceptions derive from std::exception, so they must be caught before the
        // general handler, which takes the two runtime_errors thrown above.
        throw fail("Einstellungen unlesbar (%s): %v", {file, notJSON(e.byte)});
    } catch (const nlohmann::json::out_of_range&) {
        throw fail("Einstellungen unlesbar (%s): %v", {file, "kein gültiges JSON (Zahl zu groß)"});
    } catch (const std::exception& e) {
        throw fail("Einstellungen unlesbar (%s): %v", {file, e.what()});
    }
}

std::string configText(const Config& config) {
    nlohmann::ordered_json json;
    json["server"] = config.Server;
    json["token"] = config.Token;
    json["ca_file"] = config.CAFile ? nlohmann::ordered_json(*config.CAFile) : nullptr;
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
    // throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Config LoadConfig(const std::string& path) {
    const std::string file = defaultPath(path);
    const auto content = readFile(file);
    // readFile gives nothing for any failure, so an unreadable file reports the same as a missing
    // one. An empty file does have content and fails in parseConfig.
    if (!content)
        throw Error(k_not_configured);
    return parseConfig(*content, file);
}

std::string SaveConfig(const Config& config, const std::string& path) {
    const std::string file = defaultPath(path);
    const auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty())
        makeDirs(folder.string(), k_config_dir_mode);
    AtomicFile::store(file, configText(config), k_config_file_mode);
    return file;
}

}  // namespace syncstick
