/*
 * Builds new contents under a temporary name and swaps them in by rename. The constructor opens
 * the temporary file, write() fills it, and commit() flushes, closes, renames and syncs the folder
 * in that order. A caller handling many files calls close() and rename() itself. While done_ is
 * unset, the destructor still discards the temporary file.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "error.h"
#include "files.h"

namespace syncstick {

AtomicFile::AtomicFile(std::string destination, mode_t mode, std::string tempPath)
    : destination_(std::move(destination)), temp_(std::move(tempPath)) {
    if (temp_.empty()) {
        const auto folder = std::filesystem::path(destination_).parent_path();
        temp_ = (folder / ".tavlo-XXXXXX").string();
        fd_ = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            temp_.clear();
            throwSys("open", (folder / ".tavlo-*").string(), err);
        }
    } else {
        // A fixed name could be a planted link; remove whatever is there and
        // create the file anew so nothing outside is ever opened for writing.
        if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            const std::string path = temp_;
            temp_.clear();
            throwSys("remove", path, err);
        }
        // O_EXCL makes this fail if something reappears at the path after the unlink.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ < 0) {
            const int err = errno;
            const std::string path = temp_;
            temp_.clear();
            throwSys("open", path, err);
        }
    }
    // mkostemp creates the file as 0600 and open() applies the umask, so the exact mode is set
    // here.
    if (::fchmod(fd_, mode) != 0) {
        const int err = errno;
        // The destructor does not run when a constructor throws, so the cleanup must happen here;
        // errno is saved first because close and unlink may change it.
        discard();
        throwSys("chmod", destination_, err);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        discard();
        throwSys("stat", temp_, err);
    }
    device_ = st.st_dev;
}

AtomicFile::~AtomicFile() {
    if (!done_)
        discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    done_ = true;
}

void AtomicFile::write(const char* data, size_t size) {
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at byte 4 with 6
    // left.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSys("write", temp_, errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void AtomicFile::flush() {
    if (::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        throwSys("sync", temp_, err);
    }
}

void AtomicFile::close() {
    const int closed = ::close(fd_);
    // Cleared before the error check so that discard() cannot close the same descriptor number
    // twice.
    fd_ = -1;
    if (closed != 0) {
        const int err = errno;
        discard();
        throwSys("close", temp_, err);
    }
}

void AtomicFile::rename() {
    if (fd_ >= 0)
        close();
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) {
        const int err = errno;
        discard();
        throwSys("rename", destination_, err);
    }
    done_ = true;
}

void AtomicFile::commit() {
    flush();
    close();
    rename();
    // A bare name such as "a.txt" has no parent path, so the working directory is synced.
    const auto folder = std::filesystem::path(destination_).parent_path();
    syncFolder(folder.empty() ? "." : folder.string());
}

void AtomicFile::store(const std::string& destination, std::string_view content, mode_t mode,
                       const std::string& tempPath) {
    AtomicFile file(destination, mode, tempPath);
    file.write(content);
    file.commit();
}

}  // namespace syncstick
