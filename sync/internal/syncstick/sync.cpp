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
#include <filesystem>
#include <optional>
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
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        throw std::runtime_error(e.what());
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

bool pathOfTenant(const std::string& path) {
    const size_t slash = path.find('/');
    return safe(path) && slash != std::string::npos && plainName(path.substr(0, slash));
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
    int depth_ = 0;  // 1 inside the state object, 2 inside "files"
    int skip_ = 0;   // depth inside a value the state does not use
    std::string key_;
};

// The state file is rewritten at every checkpoint, so it is written by hand
// rather than through a JSON tree. Paths and fingerprints come from a parsed
// manifest and are valid UTF-8 already.
void appendJSONText(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void moveToArchive(const std::string& root, const std::string& place, const std::string& docs,
                   const std::string& day) {
    const fs::path target =
        fs::path(docs) / "_Versionen" / day / fs::path(place).lexically_relative(docs);
    refuseLinks(root, target.string());
    makeDirs(target.parent_path().string(), k_folder_mode);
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

StickState loadState(const std::string& root, bool encrypted) {
    StickState fresh;
    fresh.Encrypted = encrypted;
    const auto content = readFile(statePath(root));
    if (!content)
        return fresh;
    StickState state;
    state.Encrypted = encrypted;
    StateReader reader(state);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(*content, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || !reader.usable() || reader.kind() != encrypted)
        return fresh;
    return state;
}

void saveState(const std::string& root, const StickState& state) {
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
    const std::string target = statePath(root);
    const std::string temp = target.substr(0, target.size() - 5) + ".tmp";
    try {
        AtomicFile::store(target, text, k_state_mode, temp);
    } catch (const std::exception&) {
        // The previous state stays; the next run only fetches more again.
    }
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

// A wanted file of a tenant: server path and fingerprint.
using Wanted = std::pair<std::string, std::string>;

// The tenant's accepted paths in ascending byte order; of a path listed
// twice the later entry counts. Takes the paths out of the manifest.
std::vector<Wanted> wantedFiles(ManifestTenant& tenant, const std::string& prefix) {
    std::vector<Wanted> wanted;
    wanted.reserve(tenant.files.size());
    for (auto& file : tenant.files) {
        if (safe(file.path) && startsWith(file.path, prefix))
            wanted.emplace_back(std::move(file.path), file.size + ":" + file.mtime);
    }
    const auto byPath = [](const Wanted& a, const Wanted& b) { return a.first < b.first; };
    std::stable_sort(wanted.begin(), wanted.end(), byPath);
    size_t kept = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i + 1 < wanted.size() && wanted[i + 1].first == wanted[i].first)
            continue;
        if (kept != i)
            wanted[kept] = std::move(wanted[i]);
        ++kept;
    }
    wanted.resize(kept);
    return wanted;
}

bool isWanted(const std::vector<Wanted>& wanted, const std::string& path) {
    const auto it =
        std::lower_bound(wanted.begin(), wanted.end(), path,
                         [](const Wanted& w, const std::string& p) { return w.first < p; });
    return it != wanted.end() && it->first == path;
}

void tenantLoop(const std::string& root, API& client, Clock::time_point now, bool kind,
                StickState& state, Report& report, const Progress& progress, Batch& batch,
                const Batch::Record& stored) {
    Manifest manifest;
    auto reader = manifestReader(manifest);
    client.JSON("/api/v1/sync/manifest", *reader);
    const std::string day = localDay(now);
    // A recorded file is durable: the state is saved only right after a
    // batch became so.
    const auto checkpoint = [&] {
        if (batch.empty())
            return;
        batch.commit(stored);
        saveState(root, state);
    };

    for (auto& tenant : manifest.tenants) {
        if (!plainName(tenant.code))
            continue;
        const std::string prefix = tenant.code + "/";
        const std::vector<Wanted> wanted = wantedFiles(tenant, prefix);
        report.Files += static_cast<int64_t>(wanted.size());
        const fs::path tenantDir = fs::path(root) / k_tool_folder / tenant.code;
        // local() for every path of the tenant at the cost of one: a safe
        // path has no "." or ".." parts, so only this folder needs normalising.
        const std::string docs = (tenantDir / "Dokumente").lexically_normal().string();
        RegularFiles onStick(docs);

        for (const auto& [path, fingerprint] : wanted) {
            const std::string rest = path.substr(prefix.size()) + (kind ? ".enc" : "");
            const auto known = state.Files.find(path);
            if (known != state.Files.end() && known->second == fingerprint &&
                onStick.contains(rest)) {
                continue;
            }
            const std::string place = docs + "/" + rest;
            refuseLinks(root, place);
            const std::string query =
                "pfad=" + queryEscape(path) + "&verschluesselt=" + (kind ? "true" : "false");
            API::Fetched fetched = client.Fetch("/api/v1/sync/datei?" + query, place);
            batch.add(std::move(fetched.file), {path, fingerprint, fetched.bytes});
            if (batch.full())
                checkpoint();
        }
        checkpoint();

        std::vector<std::string> gone;
        for (auto it = state.Files.lower_bound(prefix);
             it != state.Files.end() && startsWith(it->first, prefix); ++it) {
            if (!isWanted(wanted, it->first))
                gone.push_back(it->first);
        }
        for (const auto& path : gone) {
            const std::string place = local(root, path, kind);
            refuseLinks(root, place);
            if (isRegularFile(place))
                moveToArchive(root, place, docs, day);
            report.Removed += 1;
            state.Files.erase(path);
        }

        const std::string archive = (fs::path(docs) / "_Versionen").string();
        try {
            refuseLinks(root, archive);
            pruneArchive(archive, now);
        } catch (const std::exception&) {
            // Pruning is housekeeping; the next run tries again.
        }

        const std::string exportDir = (tenantDir / "Mandant").string();
        const std::string exportFile =
            (fs::path(exportDir) / (tenant.code + "_" + day + ".json.enc")).string();
        refuseLinks(root, exportFile);
        report.Bytes +=
            client.Download("/api/v1/sync/export/" + pathEscape(tenant.code), exportFile);
        thinExports(exportDir, tenant.code);

        if (progress) {
            progress(format(
                "%s: %d Dateien, %d neu/geändert",
                {tenant.code, std::to_string(wanted.size()), std::to_string(report.Copied)}));
        }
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
    const Batch::Record stored = [&state, &report](const Batch::Stored& file) {
        report.Bytes += file.bytes;
        report.Copied += 1;
        state.Files[file.path] = file.fingerprint;
    };
    try {
        tenantLoop(root, client, now, kind, state, report, progress, batch, stored);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        batch.commit(stored);  // files fetched before a failure still count
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        // Archive moves and removals too are on the device before the user
        // is told the stick can be removed.
        tool.syncFileSystem();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    saveState(root, state);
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
