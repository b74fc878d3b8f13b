#include "sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "batch.h"
#include "error.h"
#include "files.h"
#include "marker.h"

namespace syncstick {

namespace fs = std::filesystem;

namespace {

constexpr mode_t k_folder_mode = 0755;
constexpr mode_t k_state_mode = 0644;

using Json = nlohmann::json;

// Follows the manifest's shape while the parser walks it, so a manifest of
// many thousand files never exists as a JSON tree in memory.
class ManifestReader : public nlohmann::json_sax<Json> {
  public:
    explicit ManifestReader(Manifest& into) : out_(into) {}

    bool null() override {
        if (skip_ > 0)
            return true;
        switch (slot()) {
            case Slot::TenantItem:
                out_.tenants.emplace_back();
                break;
            case Slot::FileItem:
                out_.tenants.back().files.emplace_back();
                break;
            default:
                break;  // a null text or list stays empty
        }
        return true;
    }
    bool boolean(bool) override { return scalar("ein Wahrheitswert"); }
    bool number_integer(number_integer_t value) override { return number(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return number(text); }
    bool string(string_t& value) override {
        if (skip_ > 0)
            return true;
        switch (slot()) {
            case Slot::Code:
                out_.tenants.back().code = value;
                return true;
            case Slot::Path:
                out_.tenants.back().files.back().path = value;
                return true;
            case Slot::Ignore:
                return true;
            default:
                return wrong("ein Text");
        }
    }
    bool binary(binary_t&) override { return scalar("Binärdaten"); }
    bool start_object(std::size_t) override {
        if (skip_ > 0)
            return ++skip_, true;
        switch (slot()) {
            case Slot::Root:
                stack_.push_back(At::Root);
                return true;
            case Slot::TenantItem:
                out_.tenants.emplace_back();
                stack_.push_back(At::Tenant);
                return true;
            case Slot::FileItem:
                out_.tenants.back().files.emplace_back();
                stack_.push_back(At::File);
                return true;
            case Slot::Ignore:
                skip_ = 1;
                return true;
            default:
                return wrong("ein Objekt");
        }
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (skip_ > 0)
            return ++skip_, true;
        switch (slot()) {
            case Slot::Tenants:
                out_.tenants.clear();
                stack_.push_back(At::Tenants);
                return true;
            case Slot::Files:
                out_.tenants.back().files.clear();
                stack_.push_back(At::Files);
                return true;
            case Slot::Ignore:
                skip_ = 1;
                return true;
            default:
                return wrong("eine Liste");
        }
    }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (skip_ == 0)
            key_ = name;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        throw std::runtime_error(notJSON(position));
    }

  private:
    enum class At { Root, Tenants, Tenant, Files, File };
    enum class Slot { Root, Tenants, TenantItem, Code, Files, FileItem, Path, Size, Mtime, Ignore };

    Slot slot() const {
        if (stack_.empty())
            return Slot::Root;
        switch (stack_.back()) {
            case At::Root:
                return key_ == "tenants" ? Slot::Tenants : Slot::Ignore;
            case At::Tenants:
                return Slot::TenantItem;
            case At::Tenant:
                return key_ == "code" ? Slot::Code : key_ == "files" ? Slot::Files : Slot::Ignore;
            case At::Files:
                return Slot::FileItem;
            case At::File:
                return key_ == "path"    ? Slot::Path
                       : key_ == "size"  ? Slot::Size
                       : key_ == "mtime" ? Slot::Mtime
                                         : Slot::Ignore;
        }
        return Slot::Ignore;
    }
    bool number(const std::string& text) {
        if (skip_ > 0)
            return true;
        switch (slot()) {
            case Slot::Size:
                out_.tenants.back().files.back().size = text;
                return true;
            case Slot::Mtime:
                out_.tenants.back().files.back().mtime = text;
                return true;
            case Slot::Ignore:
                return true;
            default:
                return wrong("eine Zahl");
        }
    }
    bool scalar(const char* what) {
        if (skip_ > 0 || slot() == Slot::Ignore)
            return true;
        return wrong(what);
    }
    bool close() {
        if (skip_ > 0) {
            --skip_;
        } else if (!stack_.empty()) {
            stack_.pop_back();
        }
        return true;
    }
    bool wrong(const char* what) const {
        const std::string where = key_.empty() ? "Manifest" : "\"" + key_ + "\"";
        throw std::runtime_error(std::string("unerwartet ") + what + " bei " + where);
    }

    Manifest& out_;
    std::vector<At> stack_;
    std::string key_;
    int skip_ = 0;  // depth inside a value the tool does not use
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads the state file as it is parsed, straight into the file list: a
// stick with many thousand files would otherwise hold the list twice, once as
// a JSON tree. Anything but an object with a boolean "encrypted" and an
// object "files" of texts makes the whole file unusable.
class StateReader : public nlohmann::json_sax<Json> {
  public:
    explicit StateReader(StickState& into) : out_(into) {}

    bool usable() const { return kind_.has_value() && files_ && !broken_; }
    bool kind() const { return *kind_; }
    // Entries were left out: the file is not what the state holds.
    bool dropped() const { return dropped_; }

    bool null() override { return value("null"); }
    bool boolean(bool v) override {
        if (skip_ == 0 && depth_ == 1 && key_ == "encrypted") {
            kind_ = v;
            return true;
        }
        return value("bool");
    }
    bool number_integer(number_integer_t) override { return value("number"); }
    bool number_unsigned(number_unsigned_t) override { return value("number"); }
    bool number_float(number_float_t, const string_t&) override { return value("number"); }
    bool string(string_t& text) override {
        if (skip_ == 0 && depth_ == 2) {
            // Anyone holding the stick can edit this file, and its paths
            // decide what gets moved: only sound paths of a tenant survive.
            if (pathOfTenant(key_))
                out_.Files.insert_or_assign(out_.Files.end(), std::move(key_), std::move(text));
            else
                dropped_ = true;
            return true;
        }
        return value("string");
    }
    bool binary(binary_t&) override { return value("binary"); }
    bool start_object(std::size_t) override {
        if (skip_ > 0 || depth_ == 2 || (depth_ == 1 && key_ != "files")) {
            broken_ = broken_ || depth_ == 2 || (depth_ == 1 && key_ == "encrypted");
            ++skip_;
            return true;
        }
        if (depth_ == 1) {
            files_ = true;
            out_.Files.clear();  // a repeated key: the last one counts
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) {
            --skip_;
        } else {
            --depth_;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_ == 0) {
            if (depth_ == 0 || depth_ == 2 || key_ == "encrypted")
                broken_ = true;
            if (depth_ == 1 && key_ == "files")
                files_ = false;
        }
        ++skip_;
        return true;
    }
    bool end_array() override {
        --skip_;
        return true;
    }
    bool key(string_t& name) override {
        if (skip_ == 0)
            key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value other than the ones the state uses, at its place.
    bool value(const char*) {
        if (skip_ > 0)
            return true;
        if (depth_ == 0 || depth_ == 2 || key_ == "encrypted")
            broken_ = true;
        if (depth_ == 1 && key_ == "files")
            files_ = false;
        return true;
    }

    StickState& out_;
    std::optional<bool> kind_;
    bool files_ = false;
    bool broken_ = false;
    bool dropped_ = false;
    int depth_ = 0;  // 1 inside the state object, 2 inside "files"
    int skip_ = 0;   // depth inside a value the state does not use
    std::string key_;
};

// The newest move of a day takes its name in that day's archive: an older
// copy there is replaced, and so is what an older move of the same day left
// where this one needs a folder (a file) or a file (a folder), which happens
// when a file turns into a folder of the same name or back.
void moveToArchive(const std::string& root, const std::string& place, const std::string& docs,
                   const std::string& day) {
    const fs::path dayFolder = fs::path(docs) / k_archive_folder / day;
    const fs::path target = dayFolder / fs::path(place).lexically_relative(docs);
    refuseLinks(root, target.string());
    fs::path folder = dayFolder;
    for (const auto& part : target.parent_path().lexically_relative(dayFolder)) {
        folder /= part;
        if (isRegularFile(folder.string()) && ::unlink(folder.c_str()) != 0)
            throwSys("remove", folder.string(), errno);
    }
    makeDirs(target.parent_path().string(), k_folder_mode);
    if (isFolder(target.string())) {
        std::error_code error;
        fs::remove_all(target, error);  // does not follow links inside
        if (error)
            throwSys("remove", target.string(), error.value());
    }
    if (::rename(place.c_str(), target.c_str()) != 0)
        throwSys("rename", place, errno);
}

}  // namespace

nlohmann::ordered_json Report::toJSON() const {
    nlohmann::ordered_json json;
    json["ok"] = OK;
    json["files"] = Files;
    json["copied"] = Copied;
    json["removed"] = Removed;
    json["bytes"] = Bytes;
    json["encrypted"] = Encrypted;
    json["error"] = Error ? nlohmann::ordered_json(*Error) : nullptr;
    return json;
}

bool pathOfTenant(const std::string& path) {
    const size_t slash = path.find('/');
    return safe(path) && slash != std::string::npos && plainName(path.substr(0, slash)) &&
           !inArchive(path);
}

std::unique_ptr<nlohmann::json_sax<Json>> manifestReader(Manifest& into) {
    return std::make_unique<ManifestReader>(into);
}

Manifest parseManifest(const std::string& text) {
    Manifest manifest;
    ManifestReader reader(manifest);
    if (!Json::sax_parse(text, &reader, Json::input_format_t::json, false)) {
        throw std::runtime_error("unerwarteter Aufbau");
    }
    return manifest;
}

std::string cutText(const std::string& text, size_t limit) {
    size_t points = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each code point starts with a byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (points == limit)
                return text.substr(0, i);
            ++points;
        }
    }
    return text;
}

std::optional<StickState> parseState(std::string_view text, bool encrypted) {
    StickState state;
    state.Encrypted = encrypted;
    StateReader reader(state);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || !reader.usable() || reader.kind() != encrypted)
        return std::nullopt;
    state.Loaded = !reader.dropped();
    return state;
}

// The state file is rewritten at every checkpoint, so it is written by hand
// rather than through a JSON tree. Paths and fingerprints come from a parsed
// manifest and are valid UTF-8 already.
std::string stateText(const StickState& state) {
    std::string text =
        std::string("{\"encrypted\":") + (state.Encrypted ? "true" : "false") + ",\"files\":{";
    text.reserve(text.size() + state.Files.size() * 64);
    bool first = true;
    for (const auto& [path, fingerprint] : state.Files) {
        if (!first)
            text += ',';
        first = false;
        appendJSONText(text, path);
        text += ':';
        appendJSONText(text, fingerprint);
    }
    text += "}}";
    return text;
}

namespace {

// ".tavlo-stand.json" -> ".tavlo-stand.tmp": a fixed name, so a run that
// was stopped leaves no more than one.
std::string temporaryFor(const std::string& target) {
    return target.substr(0, target.size() - 5) + ".tmp";
}

}  // namespace

StickState loadState(const std::string& root, bool encrypted) {
    const auto content = readFile(statePath(root), k_max_state_bytes);
    if (content) {
        if (auto state = parseState(*content, encrypted))
            return std::move(*state);
    }
    StickState fresh;
    fresh.Encrypted = encrypted;
    return fresh;
}

void storeState(const std::string& root, const StickState& state) {
    const std::string target = statePath(root);
    AtomicFile::store(target, stateText(state), k_state_mode, temporaryFor(target));
}

void storeRecords(const OpenFolder& tool, const std::string& root, const StickState& state,
                  const Checksums& checksums) {
    AtomicFile stateFile(statePath(root), k_state_mode, temporaryFor(statePath(root)));
    stateFile.write(stateText(state));
    stateFile.close();
    AtomicFile sumsFile(checksumPath(root), k_state_mode, temporaryFor(checksumPath(root)));
    sumsFile.write(checksumsText(checksums));
    sumsFile.close();
    // One flush for both: each of their own flushes would cost the device a
    // commit of its journal, at every checkpoint of a run.
    tool.syncFileSystem();
    stateFile.rename();
    sumsFile.rename();
    syncFolder(tool.path());
}

void saveState(const std::string& root, const StickState& state) {
    try {
        storeState(root, state);
    } catch (const std::exception&) {
        // The previous state stays; the next run only fetches more again.
    }
}

std::string checksumPath(const std::string& root) {
    return (fs::path(root) / k_tool_folder / k_checksum_file).string();
}

Checksums loadChecksums(const std::string& root, const StickState& state) {
    Checksums sums;
    sums.Encrypted = state.Encrypted;
    const auto content = readFile(checksumPath(root), k_max_checksum_bytes);
    if (!content)
        return sums;
    std::optional<Checksums> read = parseChecksums(*content);
    if (!read || read->Encrypted != state.Encrypted)
        return sums;
    // Both lists are in path order: one pass keeps what the state lists in
    // the same version.
    auto listed = state.Files.begin();
    for (auto it = read->Files.begin(); it != read->Files.end();) {
        while (listed != state.Files.end() && listed->first < it->first)
            ++listed;
        if (listed != state.Files.end() && listed->first == it->first &&
            listed->second == it->second.fingerprint) {
            ++it;
        } else {
            it = read->Files.erase(it);
        }
    }
    return std::move(*read);
}

void storeChecksums(const std::string& root, const Checksums& checksums) {
    const std::string target = checksumPath(root);
    AtomicFile::store(target, checksumsText(checksums), k_state_mode, temporaryFor(target));
}

void pruneArchive(const std::string& archive, Clock::time_point now) {
    const std::string oldest = localDayBefore(now, k_archive_days);
    for (const auto& name : sortedEntries(archive)) {
        const std::string path = (fs::path(archive) / name).string();
        if (!isDay(name) || name >= oldest || !isFolder(path))
            continue;
        std::error_code ignored;
        fs::remove_all(path, ignored);  // does not follow links inside
    }
}

void thinExports(const std::string& folder, const std::string& tenant) {
    const std::string prefix = tenant + "_";
    const std::string suffix = ".json.enc";
    std::vector<std::string> exports;
    for (const auto& name : sortedEntries(folder)) {
        if (name.size() >= prefix.size() + suffix.size() && startsWith(name, prefix) &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            exports.push_back(name);
        }
    }
    if (exports.size() <= k_exports_kept)
        return;
    for (size_t i = 0; i + k_exports_kept < exports.size(); ++i) {
        ::remove((fs::path(folder) / exports[i]).c_str());
    }
}

namespace {

// ".tavlo-" and the six letters or digits of mkostemp: a file being fetched.
bool isTemporaryName(const std::string& name) {
    static const std::string prefix = ".tavlo-";
    if (name.size() != prefix.size() + 6 || !startsWith(name, prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A document of the state under a name that looks temporary (possible on a
// readable stick only) is no leftover. `rel` is the folder below "Tavlo".
bool isTrackedDocument(const StickState& state, const std::string& rel, const std::string& name) {
    const size_t slash = rel.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string tenant = rel.substr(0, slash);
    std::string rest = rel.substr(slash + 1);
    if (!startsWith(rest, "Dokumente"))
        return false;
    rest.erase(0, 9);
    if (!rest.empty() && rest[0] != '/')
        return false;
    return state.Files.count(tenant + rest + "/" + name) > 0;
}

// Files of runs that ended before their batch was complete (killed, or the
// stick pulled out) stay behind under temporary names; nothing else would
// ever remove them. Links are not followed.
void removeLeftovers(const std::string& folder, const std::string& rel, const StickState& state) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            folders.push_back(name);
        } else if (type == DT_REG && isTemporaryName(name) &&
                   !isTrackedDocument(state, rel, name)) {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::closedir(dir);  // one folder open at a time, however deep the tree
    for (const auto& name : folders) {
        removeLeftovers(folder + "/" + name, rel.empty() ? name : rel + "/" + name, state);
    }
}

// Only one run at a time may remove temporary files, and only while no other
// run on the same stick is fetching: each run holds a shared lock on the
// tool's folder, and the one that gets it exclusively first cleans up.
void cleanUpAlone(const OpenFolder& tool, const StickState& state) {
    if (::flock(tool.fd(), LOCK_EX | LOCK_NB) == 0)
        removeLeftovers(tool.path(), "", state);
    // Turning the lock shared may wait for another run's clean-up; a file
    // system without locks leaves it at that.
    while (::flock(tool.fd(), LOCK_SH) != 0 && errno == EINTR) {
    }
}

// A tenant's wanted files: its manifest entries, filtered and sorted in
// place. A manifest of many thousand files is not copied: in a run without
// changes, building and touching a second list costs more than the checks.
using Wanted = std::deque<ManifestFile>;

// What a document's body must come to: exactly what its manifest entry
// promised, so a body that runs on is stopped at once and one that ends
// early is not taken for the document. An entry without a size promises
// nothing a fetch could be held to.
Expected promised(const std::string& path, const std::string& size, bool encrypted) {
    const auto bytes = promisedBytes(size, encrypted);
    if (!bytes) {
        throw fail("Manifest nennt für %s keine gültige Größe (%q) – Datei nicht geholt.",
                   {path, size});
    }
    return {*bytes, true, path};
}

bool byPath(const ManifestFile& a, const ManifestFile& b) {
    return a.path < b.path;
}

// Keeps the tenant's accepted paths in ascending byte order; of a path
// listed twice the later entry counts. Gives the number of paths left out
// because they lie in the version archive.
size_t keepWanted(ManifestTenant& tenant, const std::string& prefix) {
    Wanted& files = tenant.files;
    std::set<std::string> archived;
    size_t kept = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        ManifestFile& file = files[i];
        if (!safe(file.path) || !startsWith(file.path, prefix))
            continue;
        if (inArchive(file.path)) {
            archived.insert(std::move(file.path));
            continue;
        }
        if (kept != i)
            files[kept] = std::move(file);
        ++kept;
    }
    files.resize(kept);
    // Servers list their files in order: sorting is then only a check.
    if (!std::is_sorted(files.begin(), files.end(), byPath))
        std::stable_sort(files.begin(), files.end(), byPath);
    kept = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size() && files[i + 1].path == files[i].path)
            continue;
        if (kept != i)
            files[kept] = std::move(files[i]);
        ++kept;
    }
    files.resize(kept);
    return archived.size();
}

std::string fingerprintOf(const ManifestFile& file) {
    return file.size + ":" + file.mtime;
}

// Whether a recorded fingerprint is the file's, without building it.
bool sameFingerprint(std::string_view recorded, const ManifestFile& file) {
    return recorded.size() == file.size.size() + 1 + file.mtime.size() &&
           recorded.substr(0, file.size.size()) == file.size && recorded[file.size.size()] == ':' &&
           recorded.substr(file.size.size() + 1) == file.mtime;
}

Wanted::const_iterator firstFrom(const Wanted& wanted, std::string_view path) {
    return std::lower_bound(
        wanted.begin(), wanted.end(), path,
        [](const ManifestFile& w, std::string_view p) { return std::string_view(w.path) < p; });
}

bool isWanted(const Wanted& wanted, std::string_view path) {
    const auto it = firstFrom(wanted, path);
    return it != wanted.end() && it->path == path;
}

// Whether a wanted path begins with `folder` (which ends with "/").
bool wantedBelow(const Wanted& wanted, std::string_view folder) {
    const auto it = firstFrom(wanted, folder);
    return it != wanted.end() && std::string_view(it->path).substr(0, folder.size()) == folder;
}

// Whether some folder of the path (below the tenant) is the place of a wanted
// file: the path's place is inside a file's place. `suffix` is what the
// stick's kind appends to a file's name.
bool belowWantedFile(const Wanted& wanted, const std::string& path, size_t from,
                     const std::string& suffix) {
    for (size_t slash = path.find('/', from); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string_view folder(path.data(), slash);
        if (folder.size() < suffix.size() ||
            folder.substr(folder.size() - suffix.size()) != suffix) {
            continue;
        }
        folder.remove_suffix(suffix.size());
        if (isWanted(wanted, folder))
            return true;
    }
    return false;
}

// The wanted files whose place on the stick other wanted files need as a
// folder ("a" and "a/b" on a readable stick, "a" and "a.enc/b" on an
// encrypted one), in path order. A folder and a file cannot share a name;
// the folder wins, since it may hold any number of files. Only the folders
// of the list are looked at, so this costs one pass and a search per folder.
std::vector<std::string> placesNeededAsFolders(const Wanted& wanted, size_t prefixSize,
                                               const std::string& suffix) {
    std::set<std::string_view> folders;
    std::string_view previous;
    for (const auto& file : wanted) {
        const std::string_view folder(file.path.data(), file.path.rfind('/'));
        if (folder == previous)
            continue;
        previous = folder;
        for (size_t slash = folder.find('/', prefixSize); slash != std::string_view::npos;
             slash = folder.find('/', slash + 1)) {
            folders.insert(folder.substr(0, slash));
        }
        if (folder.size() > prefixSize)
            folders.insert(folder);
    }
    std::vector<std::string> taken;
    for (std::string_view folder : folders) {
        if (folder.size() < suffix.size() ||
            folder.substr(folder.size() - suffix.size()) != suffix) {
            continue;
        }
        folder.remove_suffix(suffix.size());
        if (isWanted(wanted, folder))
            taken.emplace_back(folder);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

// The paths named in a message: the first few, then how many more.
std::string pathList(const std::vector<std::string>& paths) {
    constexpr size_t k_named = 5;
    std::string text;
    for (size_t i = 0; i < paths.size() && i < k_named; ++i) {
        if (i > 0)
            text += ", ";
        text += paths[i];
    }
    if (paths.size() > k_named)
        text += format(" und %d weitere", {std::to_string(paths.size() - k_named)});
    return text;
}

// One run over the manifest: what it works on, and what it changed.
class Run {
  public:
    Run(const OpenFolder& tool, const std::string& root, API& client, Clock::time_point now,
        bool kind, StickState& state, Report& report, const Progress& progress, Batch& batch)
        : tool_(tool),
          root_(root),
          client_(client),
          now_(now),
          kind_(kind),
          suffix_(kind ? ".enc" : ""),
          state_(state),
          report_(report),
          progress_(progress),
          batch_(batch),
          changed_(!state.Loaded) {}

    // Every tenant of the manifest. Throws when a request, a download, an
    // archive move or an export failed, and at the end when wanted files
    // could not be put on the stick.
    void tenants();
    // A file of a batch that became durable.
    void record(const Batch::Stored& file);
    // Commits the batch; saves the state and the checksums when it recorded.
    void checkpoint();
    // At the end: the changed state and checksums are saved; an unchanged
    // state gets only the run's time, its "last sync".
    void finish();
    // Archive moves (and folders removed) wait for the final flush.
    bool unflushed() const { return unflushed_; }

  private:
    void tenant(ManifestTenant& tenant, const std::string& day);
    // The checksums, read once something changes: a run without changes
    // has no use for them, and reading them costs as much as the state.
    Checksums& sums();
    void save();
    void forget(const std::string& path);
    // Moves a listed file's copy into today's archive, if it is there, and
    // drops the path from the state.
    void archive(const std::string& path, const std::string& docs, const std::string& day);
    // Whether a file can take its place: what lies there may be replaced
    // (a file, or an empty folder), and the folders on the way are folders.
    // Creates those folders.
    bool placeFree(const std::string& place);

    const OpenFolder& tool_;
    const std::string& root_;
    API& client_;
    const Clock::time_point now_;
    const bool kind_;
    const std::string suffix_;
    StickState& state_;
    std::optional<Checksums> sums_;
    Report& report_;
    const Progress& progress_;
    Batch& batch_;
    const Batch::Record stored_ = [this](const Batch::Stored& file) { record(file); };
    bool changed_;  // the state or the checksums differ from their files
    bool unflushed_ = false;
    std::vector<std::string> blocked_;  // wanted files that cannot be on the stick
};

void Run::record(const Batch::Stored& file) {
    report_.Bytes += file.bytes;
    report_.Copied += 1;
    sums().Files[file.path] = Checksum{file.fingerprint, file.sha256};
    state_.Files[file.path] = file.fingerprint;
    changed_ = true;
}

void Run::forget(const std::string& path) {
    sums().Files.erase(path);
    state_.Files.erase(path);
    changed_ = true;
}

Checksums& Run::sums() {
    if (!sums_)
        sums_ = loadChecksums(root_, state_);
    return *sums_;
}

void Run::save() {
    try {
        storeRecords(tool_, root_, state_, sums());
        changed_ = false;
    } catch (const std::exception&) {
        // The previous files stay; the next run only fetches more again.
    }
}

void Run::checkpoint() {
    // A recorded file is durable: the state is saved only right after a
    // batch became so.
    if (batch_.empty())
        return;
    batch_.commit(stored_);
    save();
}

void Run::finish() {
    // Without changes only the time of the run, the stick's "last sync", is
    // new: rewriting the state of a large stick would cost more than the
    // rest of such a run.
    if (!changed_ &&
        ::utimensat(AT_FDCWD, statePath(root_).c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    save();
}

void Run::archive(const std::string& path, const std::string& docs, const std::string& day) {
    const std::string place = local(root_, path, kind_);
    refuseLinks(root_, place);
    if (isRegularFile(place)) {
        moveToArchive(root_, place, docs, day);
        unflushed_ = true;
    }
    forget(path);
}

bool Run::placeFree(const std::string& place) {
    if (isFolder(place)) {
        // Empty folders are what archive moves leave; anything else in
        // them is not the tool's to move.
        if (!removeEmptyFolders(place))
            return false;
        unflushed_ = true;
    }
    try {
        makeDirs(fs::path(place).parent_path().string(), k_folder_mode, NewFolders::FlushedLater);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::not_a_directory)
            return false;  // a file stands where a folder is needed
        throw;
    }
    return true;
}

void Run::tenant(ManifestTenant& tenant, const std::string& day) {
    const std::string prefix = tenant.code + "/";
    const size_t inArchive = keepWanted(tenant, prefix);
    const Wanted& wanted = tenant.files;
    report_.Files += static_cast<int64_t>(wanted.size());
    if (inArchive > 0 && progress_) {
        progress_(
            format("%s: %d Dateien in %s übersprungen – der Ordner gehört dem Versionsarchiv.",
                   {tenant.code, std::to_string(inArchive), k_archive_folder}));
    }
    const fs::path tenantDir = fs::path(root_) / k_tool_folder / tenant.code;
    // local() for every path of the tenant at the cost of one: a safe
    // path has no "." or ".." parts, so only this folder needs normalising.
    const std::string docs = (tenantDir / "Dokumente").lexically_normal().string();
    RegularFiles onStick(docs);

    // Files the server no longer lists. Those in the way of a wanted file
    // (a file where a folder is wanted now, anything in a folder whose name
    // a file wants now) move into the archive before anything is fetched;
    // the others after, so a failed fetch leaves them in place.
    std::vector<std::string> gone;
    auto listed = wanted.begin();
    for (auto it = state_.Files.lower_bound(prefix);
         it != state_.Files.end() && startsWith(it->first, prefix); ++it) {
        while (listed != wanted.end() && listed->path < it->first)
            ++listed;
        if (listed == wanted.end() || listed->path != it->first)
            gone.push_back(it->first);
    }
    std::vector<std::string> later;
    for (const auto& path : gone) {
        if (wantedBelow(wanted, path + suffix_ + "/") ||
            belowWantedFile(wanted, path, prefix.size(), suffix_)) {
            archive(path, docs, day);
            report_.Removed += 1;
        } else {
            later.push_back(path);
        }
    }

    const std::vector<std::string> folders = placesNeededAsFolders(wanted, prefix.size(), suffix_);
    auto known = state_.Files.lower_bound(prefix);
    for (const ManifestFile& file : wanted) {
        const std::string& path = file.path;
        while (known != state_.Files.end() && known->first < path)
            ++known;
        const bool listedBefore = known != state_.Files.end() && known->first == path;
        if (!folders.empty() && std::binary_search(folders.begin(), folders.end(), path)) {
            blocked_.push_back(path);
            if (listedBefore) {
                ++known;  // before its entry goes
                archive(path, docs, day);
            }
            continue;
        }
        const std::string_view name = std::string_view(path).substr(prefix.size());
        if (listedBefore && sameFingerprint(known->second, file) &&
            onStick.contains(name, suffix_)) {
            continue;
        }
        const std::string place = docs + "/" + std::string(name) + suffix_;
        refuseLinks(root_, place);
        if (!placeFree(place)) {
            blocked_.push_back(path);
            continue;
        }
        const std::string query =
            "pfad=" + queryEscape(path) + "&verschluesselt=" + (kind_ ? "true" : "false");
        API::Fetched fetched = client_.Fetch("/api/v1/sync/datei?" + query, place,
                                             promised(path, file.size, kind_));
        batch_.add(std::move(fetched.file),
                   {path, fingerprintOf(file), fetched.bytes, fetched.sha256});
        if (batch_.full())
            checkpoint();
    }
    checkpoint();

    for (const auto& path : later) {
        archive(path, docs, day);
        report_.Removed += 1;
    }

    const std::string archiveDir = (fs::path(docs) / k_archive_folder).string();
    try {
        refuseLinks(root_, archiveDir);
        pruneArchive(archiveDir, now_);
    } catch (const std::exception&) {
        // Pruning is housekeeping; the next run tries again.
    }

    const std::string exportDir = (tenantDir / "Mandant").string();
    const std::string exportFile =
        (fs::path(exportDir) / (tenant.code + "_" + day + ".json.enc")).string();
    refuseLinks(root_, exportFile);
    report_.Bytes += client_.Download("/api/v1/sync/export/" + pathEscape(tenant.code), exportFile,
                                      {k_max_export_bytes, false, "Export von " + tenant.code});
    thinExports(exportDir, tenant.code);

    if (progress_) {
        progress_(
            format("%s: %d Dateien, %d neu/geändert",
                   {tenant.code, std::to_string(wanted.size()), std::to_string(report_.Copied)}));
    }
}

void Run::tenants() {
    Manifest manifest;
    auto reader = manifestReader(manifest);
    client_.JSON("/api/v1/sync/manifest", *reader);
    const std::string day = localDay(now_);
    for (auto& tenant : manifest.tenants) {
        if (plainName(tenant.code))
            this->tenant(tenant, day);
    }
    if (!blocked_.empty()) {
        // Everything else is on the stick; these fail every run alike until
        // the server's names change.
        throw fail(
            "Nicht auf dem Stick: %s – eine Datei und ein Ordner können dort nicht denselben Namen "
            "haben.",
            {pathList(blocked_)});
    }
}

}  // namespace

Report Sync(const std::string& root, API& client, Clock::time_point now, const Progress& progress) {
    const auto marker = ReadMarker(root);
    if (!marker)
        throw fail("%s ist kein markierter Stick (tavlo-sync markieren …).", {root});
    const bool kind = marker->encrypted();
    const std::string toolPath = (fs::path(root) / k_tool_folder).string();
    refuseLinks(root, toolPath);
    makeDirs(toolPath, k_folder_mode);
    const OpenFolder tool(toolPath);

    StickState state = loadState(root, kind);
    cleanUpAlone(tool, state);
    Report report;
    report.Encrypted = kind;
    std::exception_ptr failure;
    Batch batch(tool);
    Run run(tool, root, client, now, kind, state, report, progress, batch);
    try {
        run.tenants();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        run.checkpoint();  // files fetched before a failure still count
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (run.unflushed()) {
        try {
            // Archive moves too are on the device before the user is told
            // the stick can be removed.
            tool.syncFileSystem();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    run.finish();
    if (failure) {
        report.Error = cutText(errText(failure), k_report_error_chars);
    } else {
        report.OK = true;
    }
    try {
        client.Post("/api/v1/sync/bericht", report.toJSON(), false);
    } catch (const std::exception&) {
        // The report is a courtesy to the server; the stick is what counts.
    }
    if (failure) {
        if (isToolError(failure))
            std::rethrow_exception(failure);
        throw Error(errText(failure));
    }
    return report;
}

}  // namespace syncstick
