/*
 * Wraps the POSIX calls for reading files, creating and removing folders, listing them and
 * flushing them to the device. Failures take one of two routes: functions that change or flush
 * something throw through throwSys, while the optional reads, listings and type checks answer with
 * nothing, empty or false. Type checks here use lstat or its equivalent, so a symbolic link does
 * not count as the file or folder it points to; makeDirs is the exception and follows links. errno
 * is saved before a close that could overwrite it.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "error.h"

namespace syncstick {

namespace fs = std::filesystem;

std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwSys("open", path, errno);
    // The state of a large stick runs to megabytes: growing the text step
    // by step would copy it several times over.
    std::string content;
    // The size is only a hint for reserve; the loop reads until read returns 0, so a file that
    // grows or reports size 0 is still read to its end.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; nothing is lost by trying again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throwSys("read", path, err);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

// An empty file gives an empty text, not nullopt, so callers can tell it from a failure.
std::optional<std::string> readFile(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> readFile(const std::string& path, size_t limit) {
    // Without O_NONBLOCK opening a pipe would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        content.emplace();
        char buffer[65536];
        for (;;) {
            // Asks for at most one byte beyond the limit, enough to notice a file that is too
            // long. With limit 10, a file of 10 bytes fills the text and the next read of 1 byte
            // returns 0; a file of 11 bytes arrives as 11 and is rejected. The size never exceeds
            // the limit here, so room is at least 1.
            const size_t room = std::min(sizeof buffer, limit + 1 - content->size());
            const ssize_t n = ::read(fd, buffer, room);
            if (n < 0 && errno == EINTR)
                continue;
            // The error test must come first, as a negative n would turn into a huge size_t.
            if (n < 0 || content->size() + static_cast<size_t>(n) > limit) {
                content.reset();
                break;
            }
            if (n == 0)
                break;
            content->append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return content;
}

// Works from the top down: the recursion stops at the first ancestor that exists, then each
// missing level is made on the way back.
void makeDirs(const std::string& path, mode_t mode, NewFolders flush) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throwSys("mkdir", path, ENOTDIR);
    }
    const fs::path p(path);
    // Ends the recursion at "/", which is its own parent, and at a single relative name, whose
    // parent is empty.
    const bool hasParent = p.has_parent_path() && p.parent_path() != p && !p.parent_path().empty();
    if (hasParent)
        makeDirs(p.parent_path().string(), mode, flush);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Someone else may have created it since the stat. A path ending in "/" comes here too:
        // for "a/b/" the parent is "a/b", which the recursion has just made.
        if (errno == EEXIST)
            return;
        throwSys("mkdir", path, errno);
    }
    // A new folder's name is an entry in its parent, so the parent is what needs flushing; for a
    // single relative name that is the current folder.
    if (flush == NewFolders::Durable)
        syncFolder(hasParent ? p.parent_path().string() : ".");
}

void syncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwSys("open", path, errno);
    int rc = ::fsync(fd);
    // Taken before close can change errno; it only counts when rc is not 0.
    int err = errno;
    // EINVAL is the one answer that means "this file system cannot flush a
    // single folder" (fsync(2): the descriptor "does not support
    // synchronization"; some FUSE and network file systems). Flushing the
    // whole file system writes every folder's entries too, and reports the
    // write errors since this descriptor was opened, so the rename is as
    // durable as after a folder flush. Every other error (EIO, ENOSPC,
    // EDQUOT, EROFS after the file system turned read-only) means entries
    // may not be on the device: a failure.
    if (rc != 0 && err == EINVAL) {
        rc = ::syncfs(fd);
        err = errno;
    }
    ::close(fd);
    if (rc != 0)
        throwSys("sync", path, err);
}

// Holds the folder open for the object's lifetime. O_NOFOLLOW makes the open fail when the last
// part of the path is a symbolic link.
OpenFolder::OpenFolder(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throwSys("open", path_, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor has to be closed
        // here.
        const int err = errno;
        ::close(fd_);
        throwSys("stat", path_, err);
    }
    device_ = st.st_dev;
}

OpenFolder::~OpenFolder() {
    ::close(fd_);
}

// Flushes the whole file system the folder is on, not just the folder, through the descriptor held
// since construction.
void OpenFolder::syncFileSystem() const {
    if (::syncfs(fd_) != 0)
        throwSys("sync", path_, errno);
}

std::vector<std::string> sortedEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one to the caller.
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir returns names in no particular order; sorting by byte makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Tells whether the file "relative" plus "suffix" exists below base_, listing a folder on its
// first query instead of asking the system per file. "a/b" with suffix ".x" looks for "b.x" in the
// listing of "a". This method does not reread a listed folder, so later changes on disk go
// unnoticed.
bool RegularFiles::contains(std::string_view relative, std::string_view suffix) {
    const size_t slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    // Consecutive names from one folder skip the map lookup. The null test forces the first lookup
    // even when the folder is the empty one.
    if (last_ == nullptr || folder != lastFolder_) {
        lastFolder_ = folder;
        auto [at, added] = folders_.try_emplace(lastFolder_);
        Names& names = at->second;
        if (added) {
            const std::string path = folder.empty() ? base_ : base_ + "/" + lastFolder_;
            DIR* dir = ::opendir(path.c_str());
            while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
                bool regular = entry->d_type == DT_REG;
                // Some file systems leave the type out of the entry; only then is a stat needed.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    regular =
                        ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode);
                }
                if (regular)
                    names.emplace_back(entry->d_name);
            }
            if (dir)
                ::closedir(dir);
            // binary_search below relies on this order. A folder that could not be opened keeps an
            // empty list and answers false.
            std::sort(names.begin(), names.end());
        }
        last_ = &names;
    }
    name_.assign(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    name_.append(suffix);
    return std::binary_search(last_->begin(), last_->end(), name_);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes the folder if its tree holds nothing but folders, and returns false once anything else
// turns up. Subfolders removed before that stay removed: with an empty "b" and a file in "c", "b"
// may be gone while "c" and the parent remain.
bool removeEmptyFolders(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwSys("open", folder, errno);
    // On success the stream owns fd and closedir closes it; after a failure it is still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        throwSys("open", folder, err);
    }
    std::vector<std::string> folders;
    bool onlyFolders = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            // An entry whose type cannot be found out counts as a non-folder, so the tree is kept.
            isDir =
                ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir) {
            onlyFolders = false;
            break;
        }
        folders.push_back(name);
    }
    ::closedir(dir);  // one folder open at a time, however deep the tree
    if (!onlyFolders)
        return false;
    for (const auto& name : folders) {
        if (!removeEmptyFolders(folder + "/" + name))
            return false;
    }
    if (::rmdir(folder.c_str()) != 0) {
        // Something was created here after the listing; POSIX allows either code for a folder that
        // is not empty.
        if (errno == ENOTEMPTY || errno == EEXIST)
            return false;
        throwSys("remove", folder, errno);
    }
    return true;
}

// Checks the path part by part below base, base itself excluded: for "/m" and "/m/a/b" it looks at
// "/m/a", then "/m/a/b". It has to run before the write it guards.
void refuseLinks(const std::string& base, const std::string& path) {
    const fs::path rel = fs::path(path).lexically_relative(base);
    fs::path current(base);
    for (const auto& part : rel) {
        // A path equal to base yields ".", and a trailing slash yields an empty part; neither
        // names anything to check.
        if (part.empty() || part == ".")
            continue;
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0)
            return;  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) {
            throw fail("%s ist ein symbolischer Link – der Stick wird dort nicht beschrieben.",
                       {current.string()});
        }
    }
}

}  // namespace syncstick
