#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace syncstick {

inline constexpr const char* k_marker_file = ".tavlo-stick";
inline constexpr const char* k_tool_folder = "Tavlo";
inline constexpr const char* k_state_file = ".tavlo-stand.json";
// The tenant's version archive, directly below its "Dokumente" folder.
inline constexpr const char* k_archive_folder = "_Versionen";
// A marker is a few lines; anything larger is no marker and is not read.
inline constexpr size_t k_max_marker_bytes = 64 * 1024;

// The marker file at the top of a backup stick.
struct StickMarker {
    std::string ID;
    std::string Server;
    std::optional<bool> Encrypted;  // absent counts as encrypted
    std::string Marked;

    bool encrypted() const { return Encrypted.value_or(true); }
    // The marker as written, keys in file order.
    std::string toJSON(int indent) const;
};

// Nothing when the folder carries no valid marker.
std::optional<StickMarker> ReadMarker(const std::string& root);
// The marker in a marker file's text; nothing when the text is no valid marker.
std::optional<StickMarker> parseMarker(std::string_view text);
// Writes the marker; throws an Error when root is no folder, the platform
// failure when writing fails.
StickMarker Mark(const std::string& root, const std::string& server, bool encrypted);

// Where a server path lives on the stick.
std::string local(const std::string& root, const std::string& serverPath, bool encrypted);
// Whether a server path may be used at all.
bool safe(const std::string& serverPath);
// Whether a server path's place lies in its tenant's version archive: its
// first part after the tenant code is the archive folder's name, in any case
// (sticks mostly carry FAT, which does not tell "_versionen" from it). A copy
// there would be pruned or overwritten by archive moves, so such a path is
// never used.
bool inArchive(const std::string& serverPath);
// Whether a tenant code can serve as a folder name.
bool plainName(const std::string& code);

std::vector<std::string> CandidateRoots();
// The same below other mount folders (for tests).
std::vector<std::string> CandidateRoots(const std::vector<std::string>& mountFolders);

// "Tavlo/.tavlo-stand.json" below the root.
std::string statePath(const std::string& root);

// 16 bytes of the system's cryptographic random source as 32 hex digits.
std::string randomID();

}  // namespace syncstick
