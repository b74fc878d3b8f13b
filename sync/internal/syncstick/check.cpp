#include "check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "checksums.h"
#include "error.h"
#include "files.h"
#include "marker.h"
#include "sync.h"

namespace syncstick {

namespace {

namespace fs = std::filesystem;

constexpr size_t k_read_buffer = 256 * 1024;

// Opens the copies below the tool's folder without ever following a link:
// the stick is outside input, and a link could lead the check to a device or
// a pipe that never ends. Copies come in path order, so the folder of the
// last one is kept open for the next.
class CopyReader {
  public:
    explicit CopyReader(int tool) : tool_(tool) {}
    ~CopyReader() { closeFolder(); }
    CopyReader(const CopyReader&) = delete;
    CopyReader& operator=(const CopyReader&) = delete;

    enum class Found { Regular, Missing };
    // Whether a regular file stands at `relative` (below the tool's folder),
    // with its size. Throws the platform failure of anything but a missing
    // entry or something other than a folder on the way.
    Found find(const std::string& relative, off_t& size) {
        const size_t slash = relative.rfind('/');
        const std::string folder = relative.substr(0, slash);
        name_ = relative.substr(slash + 1);
        if (!folderFd_ || folder != folder_) {
            closeFolder();
            folder_ = folder;
            folderFd_ = openFolder(folder);
        }
        if (*folderFd_ < 0)
            return Found::Missing;
        struct stat st {};
        if (::fstatat(*folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (absent(errno))
                return Found::Missing;
            throwSys("stat", relative, errno);
        }
        if (!S_ISREG(st.st_mode))
            return Found::Missing;
        size = st.st_size;
        return Found::Regular;
    }

    // The SHA-256 of the file find() found last, `size` bytes long when
    // find() looked; nothing when its bytes cannot be read back (the device
    // reports an error).
    std::optional<Digest> digest(const std::string& relative, off_t size) {
        const int fd =
            ::openat(*folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throwSys("open", relative, errno);
        if (size > static_cast<off_t>(k_read_buffer))
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        off_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer_.get(), k_read_buffer);
            if (n > 0) {
                sum_.update(buffer_.get(), static_cast<size_t>(n));
                got += n;
                // A short read of the whole size is the end: most copies are
                // small, and asking again would cost a call each.
                if (static_cast<size_t>(n) < k_read_buffer && got == size) {
                    ::close(fd);
                    return sum_.finish();
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            if (n == 0)
                return sum_.finish();
            sum_.finish();  // starts over for the next file
            if (err == EIO)
                return std::nullopt;
            throwSys("read", relative, err);
        }
    }

  private:
    static bool absent(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

    // The folder below the tool's folder, part by part, no part a link; -1
    // when a part is missing or no folder.
    int openFolder(const std::string& folder) {
        int current = ::dup(tool_);
        if (current < 0)
            throwSys("open", folder, errno);
        for (const auto& part : fs::path(folder)) {
            const int next =
                ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int err = errno;
            ::close(current);
            if (next < 0) {
                if (absent(err))
                    return -1;
                throwSys("open", folder, err);
            }
            current = next;
        }
        return current;
    }
    void closeFolder() {
        if (folderFd_ && *folderFd_ >= 0)
            ::close(*folderFd_);
        folderFd_.reset();
    }

    const int tool_;
    std::string folder_;
    std::optional<int> folderFd_;
    std::string name_;
    Sha256 sum_;
    std::unique_ptr<char[]> buffer_{new char[k_read_buffer]};
};

// The copy's place below the tool's folder, as local() builds it below the
// root.
std::string relativePlace(const std::string& path, bool encrypted) {
    const size_t slash = path.find('/');
    return path.substr(0, slash) + "/Dokumente/" + path.substr(slash + 1) +
           (encrypted ? ".enc" : "");
}

// Whether the fingerprint's size text disagrees with a size. Sizes the
// manifest wrote other than as plain digits cannot be compared.
bool sizeDiffers(const std::string& fingerprint, off_t size) {
    const std::string text = fingerprint.substr(0, fingerprint.find(':'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return text != std::to_string(size);
}

}  // namespace

nlohmann::ordered_json CheckResult::toJSON() const {
    nlohmann::ordered_json json;
    json["files"] = Files;
    json["ok"] = OK;
    json["damaged"] = Damaged;
    json["missing"] = Missing;
    json["new"] = New;
    return json;
}

CheckResult Check(const std::string& root, const CheckProgress& progress) {
    const auto marker = ReadMarker(root);
    if (!marker)
        throw fail("%s ist kein markierter Stick (tavlo-sync markieren …).", {root});
    const bool kind = marker->encrypted();
    CheckResult result;
    const std::string toolPath = (fs::path(root) / k_tool_folder).string();
    refuseLinks(root, toolPath);
    if (!isFolder(toolPath))
        return result;  // never synced: nothing to check
    const OpenFolder tool(toolPath);
    // A sync holds a shared lock for its whole run; the check changes the
    // state, so it works alone, and a sync started meanwhile waits for it.
    if (::flock(tool.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw fail("%s wird gerade abgeglichen oder geprüft – danach noch einmal versuchen.",
                       {root});
        // A file system without locks: nothing to wait for.
    }

    StickState state = loadState(root, kind);
    Checksums sums = loadChecksums(root, state);
    result.Files = static_cast<int64_t>(state.Files.size());
    CopyReader reader(tool.fd());
    bool forgot = false;
    bool recorded = false;
    int64_t checked = 0;
    auto sum = sums.Files.begin();
    for (auto it = state.Files.begin(); it != state.Files.end();) {
        const std::string& path = it->first;
        const std::string& fingerprint = it->second;
        while (sum != sums.Files.end() && sum->first < path)
            ++sum;
        const bool hasSum = sum != sums.Files.end() && sum->first == path;
        const std::string relative = relativePlace(path, kind);
        off_t size = 0;
        bool damaged = false;
        bool missing = reader.find(relative, size) == CopyReader::Found::Missing;
        if (!missing) {
            // An encrypted copy holds the server's ciphertext, whose size
            // the fingerprint does not give.
            damaged = !kind && sizeDiffers(fingerprint, size);
            if (!damaged) {
                const std::optional<Digest> digest = reader.digest(relative, size);
                if (!digest) {
                    damaged = true;
                } else if (!hasSum) {
                    sums.Files.emplace_hint(sum, path, Checksum{fingerprint, *digest});
                    recorded = true;
                    ++result.New;
                } else if (sum->second.sha256 != *digest) {
                    damaged = true;
                } else {
                    ++result.OK;
                }
            }
        }
        if (damaged || missing) {
            (damaged ? result.Damaged : result.Missing).push_back(path);
            if (hasSum)
                sum = sums.Files.erase(sum);
            it = state.Files.erase(it);
            forgot = true;
        } else {
            ++it;
        }
        if (progress)
            progress(++checked, result.Files);
    }
    // The state first: a checksum is only ever kept for what it lists.
    if (forgot) {
        // The state's time is the stick's last sync, which a check is not.
        struct stat before {};
        const bool dated = ::stat(statePath(root).c_str(), &before) == 0;
        storeState(root, state);
        if (dated) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, statePath(root).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (forgot || recorded)
        storeChecksums(root, sums);
    return result;
}

}  // namespace syncstick
