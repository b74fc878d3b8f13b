#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace syncstick {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The whole file; throws the platform failure.
std::string readWholeFile(const std::string& path);

// Creates the folder and its missing parents with the given permissions;
// throws the platform failure.
void makeDirs(const std::string& path, mode_t mode);

// The entry names of a folder in ascending byte order; empty when it cannot
// be listed.
std::vector<std::string> sortedEntries(const std::string& folder);

// By the entry itself: a link is neither a regular file nor a folder here.
bool isRegularFile(const std::string& path);
bool isFolder(const std::string& path);

// Throws an Error when any existing part of `path` below `base` (base itself
// excluded) is a symbolic link. The stick is outside input: a planted link
// must never lead a write, move or delete off the stick.
void refuseLinks(const std::string& base, const std::string& path);

}  // namespace syncstick
