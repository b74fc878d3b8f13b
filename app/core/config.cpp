#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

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

[[noreturn]] void fail(const std::string& path, int error) {
    throw ConfigError(path + ": " + std::strerror(error));
}

void writeAll(int fd, const std::string& text, const std::string& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes text to path + ".tmp" with mode 600 and renames it over path. On any
// failure the temporary file is removed and the old file stays untouched.
void replaceFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    // A fresh file, never an old one or whatever a link named ".tmp" points to.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        fail(tmp, errno);
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(tmp, errno);
    }
    try {
        // The umask may have taken bits away, never added; set 600 exactly.
        if (::fchmod(fd, 0600) != 0) {
            fail(tmp, errno);
        }
        writeAll(fd, text, tmp);
        if (::fsync(fd) != 0) {
            fail(tmp, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        fail(tmp, error);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        fail(path, error);
    }
    // Make the rename itself durable; the new contents are already synced,
    // and a failure here loses nothing the old file had.
    const std::string dir = std::filesystem::path(path).parent_path().string();
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace

AppConfig AppConfig::load() {
    const std::optional<std::string> text = readWholeFile(file());
    if (!text) {
        return {};
    }
    const json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return {};
    }
    try {
        return decode(document);
    } catch (const WrongType&) {
        return {};
    }
}

void AppConfig::save() const {
    const std::string dir = folder();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw ConfigError(dir + ": " + error.message());
    }
    // Text that is not valid UTF-8 (it cannot come from a JSON file or the
    // server, but a field is public) is written with replacement characters
    // rather than failing the save.
    replaceFile(file(), encode(*this).dump(2, ' ', false, ordered_json::error_handler_t::replace));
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
