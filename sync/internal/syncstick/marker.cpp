/*
 * Reads and writes the marker that makes a folder a backup stick, and maps server paths to places
 * on it. Mark() reads an existing marker before it stores the new one. Server paths are judged as
 * text: safe(), inArchive() and plainName() decide whether a path or tenant code is used, and the
 * sync run asks them before it builds places below the tool's folder.
 */
#include "marker.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "atomic_file.h"
#include "config.h"
#include "error.h"
#include "files.h"
#include "local_time.h"

namespace syncstick {

namespace fs = std::filesystem;

namespace {

constexpr mode_t k_marker_mode = 0644;

std::string envOr(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// Keys come out in the order they are set because the JSON type is the ordered one. Bytes that are
// not valid UTF-8 are replaced, where the default handling would throw.
std::string StickMarker::toJSON(int indent) const {
    nlohmann::ordered_json json;
    json["id"] = ID;
    json["server"] = Server;
    if (Encrypted)
        json["encrypted"] = *Encrypted;
    json["marked"] = Marked;
    return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text that is no JSON, a value of the wrong type and a missing or empty "id" all give the same
// answer, nothing. The other keys may be absent or null.
std::optional<StickMarker> parseMarker(std::string_view text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object())
            return std::nullopt;
        StickMarker marker;
        auto textOf = [&json](const char* key) {
            const auto it = json.find(key);
            if (it == json.end() || it->is_null())
                return std::string();
            return it->get<std::string>();  // throws for another type
        };
        marker.ID = textOf("id");
        marker.Server = textOf("server");
        marker.Marked = textOf("marked");
        const auto it = json.find("encrypted");
        if (it != json.end() && !it->is_null())
            marker.Encrypted = it->get<bool>();
        if (marker.ID.empty())
            return std::nullopt;
        return marker;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<StickMarker> ReadMarker(const std::string& root) {
    const auto content = readFile((fs::path(root) / k_marker_file).string(), k_max_marker_bytes);
    if (!content)
        return std::nullopt;
    return parseMarker(*content);
}

std::string randomID() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what it has.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSys("getrandom", "", errno);
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xA7 becomes "a7".
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

StickMarker Mark(const std::string& root, const std::string& server, bool encrypted) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw fail("%s ist kein Ordner/Laufwerk.", {root});
    }
    StickMarker marker;
    const auto old = ReadMarker(root);
    // Marking a stick again keeps its ID, while server, kind and time are replaced; a folder
    // without a valid marker gets a new ID.
    marker.ID = old ? old->ID : randomID();
    marker.Server = trimSlashes(server);
    marker.Encrypted = encrypted;
    marker.Marked = localStamp(Clock::now());
    AtomicFile::store((fs::path(root) / k_marker_file).string(), marker.toJSON(2), k_marker_mode);
    return marker;
}

// With root "/mnt/s", the path "t1/a/b.pdf" on an encrypted stick becomes
// "/mnt/s/Tavlo/t1/Dokumente/a/b.pdf.enc". Normalising resolves ".." and an absolute rest would
// replace everything before it, so a path must have passed safe() to stay below the tenant's
// folder.
std::string local(const std::string& root, const std::string& serverPath, bool encrypted) {
    const size_t slash = serverPath.find('/');
    const std::string tenant = serverPath.substr(0, slash);
    std::string rest = slash == std::string::npos ? "" : serverPath.substr(slash + 1);
    if (encrypted)
        rest += ".enc";
    std::string joined =
        (fs::path(root) / k_tool_folder / tenant / "Dokumente" / rest).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/')
        joined.pop_back();
    return joined;
}

bool safe(const std::string& serverPath) {
    if (serverPath.empty() || serverPath.front() == '/')
        return false;
    if (serverPath.find('\\') != std::string::npos)
        return false;
    const size_t slash = serverPath.find('/');
    if (slash == std::string::npos)
        return false;
    // A colon counts in the tenant part alone: "C:/x" is refused, "t1/a:b" passes. Without a colon
    // find gives npos, which is never below slash.
    if (serverPath.find(':') < slash)
        return false;
    // Part by part, without copies: a manifest holds many thousand paths.
    const std::string_view path(serverPath);
    for (size_t start = 0;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // An empty part stands for a doubled or trailing slash, as in "t1//a" or "t1/a/".
        if (part.empty() || part == ".." || part == ".")
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

bool inArchive(const std::string& serverPath) {
    const size_t slash = serverPath.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string_view archive(k_archive_folder);
    const std::string_view rest = std::string_view(serverPath).substr(slash + 1);
    const std::string_view first = rest.substr(0, rest.find('/'));
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Given both ends, equal also compares lengths: "_VERSIONEN" matches, "_Versionen2" does not.
    return std::equal(first.begin(), first.end(), archive.begin(), archive.end(),
                      [&](char a, char b) { return folded(a) == folded(b); });
}

bool plainName(const std::string& code) {
    return !code.empty() && code != "." && code != ".." &&
           code.find_first_of("/\\:") == std::string::npos;
}

std::vector<std::string> CandidateRoots(const std::vector<std::string>& mountFolders) {
    std::vector<std::string> roots;
    for (const auto& folder : mountFolders) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = (fs::path(folder) / name).string();
            // Some file systems report no entry type; then the entry itself is asked. A link has a
            // type of its own and is left out.
            const bool folderEntry =
                entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isFolder(path));
            if (folderEntry)
                names.push_back(name);
        }
        ::closedir(dir);
        // readdir promises no order; sorting per mount folder keeps the result stable and the
        // order of mountFolders intact.
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
            roots.push_back((fs::path(folder) / name).string());
    }
    return roots;
}

std::vector<std::string> CandidateRoots() {
    std::string user = envOr("USER");
    if (user.empty())
        user = envOr("LOGNAME");
    // Folders that cannot be opened are skipped by the call, so places missing on this system do
    // no harm. The user's own come first.
    return CandidateRoots({(fs::path("/media") / user).string(),
                           (fs::path("/run/media") / user).string(), "/media", "/mnt"});
}

std::string statePath(const std::string& root) {
    return (fs::path(root) / k_tool_folder / k_state_file).string();
}

}  // namespace syncstick
