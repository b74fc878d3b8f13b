#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace syncstick {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The same for a file of the stick or the device tree, which anyone may have
// put there: nothing unless it is a regular file of at most `limit` bytes, so
// neither a giant file nor a pipe that never ends is ever read.
std::optional<std::string> readFile(const std::string& path, size_t limit);
// The whole file; throws the platform failure.
std::string readWholeFile(const std::string& path);

// Whether a folder that makeDirs creates is flushed into its parent at once,
// or left to a later flush of the whole file system by the caller.
enum class NewFolders { Durable, FlushedLater };

// Creates the folder and its missing parents with the given permissions;
// throws the platform failure.
void makeDirs(const std::string& path, mode_t mode, NewFolders flush = NewFolders::Durable);

// Flushes a folder's entries (names created, renamed or removed in it) to
// the device, so a rename into it survives a power cut; on a file system
// that cannot flush a single folder, the whole file system. Throws the
// platform failure.
void syncFolder(const std::string& path);

// An open folder, for flushing the file system it lives on (syncfs) and for
// locking it against other runs.
class OpenFolder {
  public:
    explicit OpenFolder(std::string path);  // throws the platform failure
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    dev_t device() const { return device_; }
    // Flushes every file and folder of the file system; throws the platform
    // failure, including write errors that happened since the folder was
    // opened.
    void syncFileSystem() const;

  private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
};

// The entry names of a folder in ascending byte order; empty when it cannot
// be listed.
std::vector<std::string> sortedEntries(const std::string& folder);

// By the entry itself: a link is neither a regular file nor a folder here.
bool isRegularFile(const std::string& path);

// Which paths below a folder are regular files (by the entry itself, as
// isRegularFile), answered from one listing of each folder: listing a folder
// costs a fraction of asking for each of its files. A folder is listed the
// first time a path in it is asked for; later changes are not seen.
class RegularFiles {
  public:
    explicit RegularFiles(std::string base) : base_(std::move(base)) {}
    // Whether `relative` followed by `suffix` is a regular file. Asked for
    // many thousand files, folder by folder, it allocates nothing but the
    // listings.
    bool contains(std::string_view relative, std::string_view suffix = {});

  private:
    using Names = std::vector<std::string>;  // sorted
    std::string base_;
    std::unordered_map<std::string, Names> folders_;
    std::string lastFolder_;
    const Names* last_ = nullptr;
    std::string name_;
};
bool isFolder(const std::string& path);

// Removes a folder that holds nothing but empty folders, together with
// them; false when it holds anything else (it then stays, perhaps without
// some of its empty folders). Links are not followed. Throws the platform
// failure of anything but a folder that is not empty.
bool removeEmptyFolders(const std::string& folder);

// Throws an Error when any existing part of `path` below `base` (base itself
// excluded) is a symbolic link. The stick is outside input: a planted link
// must never lead a write, move or delete off the stick.
void refuseLinks(const std::string& base, const std::string& path);

}  // namespace syncstick
