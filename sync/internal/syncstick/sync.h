#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "checksums.h"
#include "local_time.h"

namespace syncstick {

inline constexpr int k_archive_days = 30;
inline constexpr size_t k_exports_kept = 5;
inline constexpr size_t k_report_error_chars = 300;
// The state lists what the manifest listed, so it may be as large as a
// manifest may be; a larger file on the stick is not read.
inline constexpr size_t k_max_state_bytes = 128 * 1024 * 1024;

// The outcome of one sync, posted to the server and printed by the command.
struct Report {
    bool OK = false;
    int64_t Files = 0;
    int64_t Copied = 0;
    int64_t Removed = 0;
    uint64_t Bytes = 0;
    bool Encrypted = true;
    std::optional<std::string> Error;

    nlohmann::ordered_json toJSON() const;
};

using Progress = std::function<void(const std::string&)>;

// Brings one marked stick up to date. Throws an Error when the run failed
// (after saving the state and posting the report), the platform failure when
// the tool's folder cannot be created.
Report Sync(const std::string& root, API& client, Clock::time_point now,
            const Progress& progress = {});

// Pieces of the run, open for tests.
struct ManifestFile {
    std::string path;
    std::string size;  // exact JSON number texts
    std::string mtime;
};
struct ManifestTenant {
    std::string code;
    std::deque<ManifestFile> files;  // grows without moving what it holds
};
struct Manifest {
    std::vector<ManifestTenant> tenants;
};
// Decodes a manifest keeping the number texts; throws on malformed input.
Manifest parseManifest(const std::string& text);
// SAX reader behind parseManifest and the manifest request.
std::unique_ptr<nlohmann::json_sax<nlohmann::json>> manifestReader(Manifest& into);

struct StickState {
    bool Encrypted = true;
    std::map<std::string, std::string> Files;  // server path -> "size:mtime"
    // Read from the stick's state file exactly as it stands there; false
    // when the state started over (no file, a damaged one, one of the other
    // kind) or entries of the file were left out.
    bool Loaded = false;
};
// Reads the state file; entries whose path is not safe for its tenant (or
// lies in its version archive) are dropped, since the stick is outside input.
// A missing, damaged or oversized file, or one of the other kind, gives an
// empty state of `encrypted`.
StickState loadState(const std::string& root, bool encrypted);
// Writes the state file atomically; storeState throws the platform failure,
// saveState leaves the previous file in place on one.
void storeState(const std::string& root, const StickState& state);
void saveState(const std::string& root, const StickState& state);
// The two halves of the above without the file: the state in a state file's
// text (nothing when the text is unusable), and the text of a state.
std::optional<StickState> parseState(std::string_view text, bool encrypted);
std::string stateText(const StickState& state);

// "Tavlo/.tavlo-pruefsummen.json" below the root.
std::string checksumPath(const std::string& root);
// The checksums of the files the state lists, taken of the version the state
// lists (same fingerprint) and of the state's kind; none for a missing or
// unusable file.
Checksums loadChecksums(const std::string& root, const StickState& state);
// Writes the checksum file atomically; throws the platform failure.
void storeChecksums(const std::string& root, const Checksums& checksums);
// Writes state and checksum file atomically, made durable together: one
// flush of the stick (`tool`, its "Tavlo" folder) for the data of both, the
// renames (the state first), one flush of the folder. Their order on the
// device does not matter: a checksum counts only for the fingerprint the
// state lists, so a power cut between the renames leaves at most files
// without a checksum, which the next check records. Throws the platform
// failure; the previous files then stay.
void storeRecords(const OpenFolder& tool, const std::string& root, const StickState& state,
                  const Checksums& checksums);

// Whether a usable server path of a tenant: safe, with a plain tenant code,
// outside the version archive.
bool pathOfTenant(const std::string& path);

// Deletes archive day folders dated before the day `k_archive_days` before now.
void pruneArchive(const std::string& archive, Clock::time_point now);
// Keeps only the newest `k_exports_kept` exports of the tenant.
void thinExports(const std::string& folder, const std::string& tenant);
// The first `limit` code points of a UTF-8 text.
std::string cutText(const std::string& text, size_t limit);

}  // namespace syncstick
