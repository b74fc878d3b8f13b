#include "core/atomic_file.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tavlo::core {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw std::system_error(error, std::generic_category(), path);
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(path, errno);
        done += static_cast<std::size_t>(n);
    }
}

// The file a write to `given` means: the file a link there points to, so a
// linked file keeps its link.
std::string targetOf(const std::string& given) {
    std::error_code error;
    if (std::filesystem::is_symlink(given, error)) {
        const auto real = std::filesystem::weakly_canonical(given, error);
        if (!error)
            return real.string();
    }
    return given;
}

}  // namespace

void replaceFile(const std::string& given, std::string_view bytes,
                 const AtomicFileOptions& options) {
    const std::string path = targetOf(given);
    std::optional<mode_t> mode = options.mode;
    if (struct stat old{}; !mode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    const std::filesystem::path target(path);
    std::string tmp;
    int fd = -1;
    if (!options.suffix.empty()) {
        tmp = path + options.suffix;
        // A fresh file, never an old one or whatever a link of that name points to.
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
            fail(tmp, errno);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } else {
        tmp =
            (target.parent_path() / ("." + target.filename().string() + ".tavlo-XXXXXX")).string();
        fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        fail(tmp, errno);
    try {
        // The umask may have taken bits away, never added; set them exactly.
        if (mode && ::fchmod(fd, *mode) != 0)
            fail(tmp, errno);
        writeAll(fd, bytes, tmp);
        if (::fsync(fd) != 0)
            fail(tmp, errno);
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
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace tavlo::core
