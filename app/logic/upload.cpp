/*
 * Turns dropped or chosen paths into upload jobs, reads a job's file, and translates the server's
 * answer or an exception into the job's next state. uploadPaths expands folders through a Lister,
 * and its result has the form UploadJobs::add takes. readWholeFile reports trouble as
 * FileReadError, which verdictOfFailure makes an error of that one job without ending the run.
 * UploadJobs orders its jobs by id and keeps a count of the finished ones that has to match their
 * states. It does no locking, so access to one list must be serialised by its users.
 */
#include "logic/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "core/i18n.h"
#include "logic/answer_values.h"

namespace tavlo::logic {

namespace {

// Where a file or folder really is: links to it share it.
using Identity = std::pair<dev_t, ino_t>;

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir needs no special
// case.
struct Closedir {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, Closedir>;

// Serves one uploadPaths call: the identity sets are shared by all given paths, so a folder given
// twice, or given along with its parent, is listed once. stop_ is a reference, so the function
// must outlive the lister.
class Lister {
  public:
    explicit Lister(const std::function<bool()>& stop) : stop_(stop) {}

    // Adds what one given path contributes.
    void take(const std::string& path) {
        struct stat info {};
        // stat follows links: a link to a folder counts as a folder.
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            // The extension filter and the identity sets apply only to what a folder holds; a path
            // given directly passes by both.
            out.push_back(path);
            return;
        }
        listFolder(path, info);
    }

    std::vector<std::string> out;

  private:
    // The counter runs on across folders, so a tree of many small folders still reaches the 256th
    // entry and gets its question asked.
    bool stopped() {
        // Asked every few hundred entries: cheap enough, and soon enough.
        return stop_ && (++asked_ % 256 == 0) && stop_();
    }

    // Depth first, each folder's entries in the file system's order, a
    // subfolder's entries in place of the subfolder.
    void listFolder(const std::string& root, const struct stat& info) {
        // A stack of open folders stands in for recursion, so depth costs heap and one directory
        // descriptor per level, not call stack.
        struct Open {
            std::string path;
            DirHandle dir;
        };
        std::vector<Open> open;
        auto enter = [&](const std::string& path, const struct stat& folder) {
            // Recorded by device and inode before opening, since the same folder can be reached
            // under endless different paths through links.
            if (!folders_.insert({folder.st_dev, folder.st_ino}).second)
                return;  // listed already: a link back into a folder being listed
            DirHandle dir(::opendir(path.c_str()));
            if (!dir) {
                // Kept as a job, whose reading then tells the system's reason.
                out.push_back(path);
                return;
            }
            // Growing the vector moves its elements, so no reference into it may be held across a
            // call of enter; the loop below passes its own copy of the path.
            open.push_back({path, std::move(dir)});
        };
        enter(root, info);
        while (!open.empty()) {
            if (stopped())
                return;
            errno = 0;
            const dirent* entry = ::readdir(open.back().dir.get());
            if (entry == nullptr) {
                // Closes the folder. The parent's stream then goes on after the entry that led
                // here, which puts a subfolder's files in the subfolder's place.
                open.pop_back();
                continue;
            }
            // Copied because the entry belongs to the stream and may be overwritten by its next
            // readdir.
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Avoids a double slash when the given folder ends in one: "/data/" and "a.pdf" make
            // "/data/a.pdf".
            const std::string path = open.back().path.ends_with('/')
                                         ? open.back().path + name
                                         : open.back().path + "/" + name;
            struct stat found {};
            if (::stat(path.c_str(), &found) != 0)
                continue;  // a link to nothing is no file
            if (S_ISDIR(found.st_mode)) {
                enter(path, found);
            } else if (S_ISREG(found.st_mode) && hasAcceptedExtension(path) &&
                       files_.insert({found.st_dev, found.st_ino}).second) {
                // The extension is tested before the identity is recorded. Otherwise a hard link
                // "a.bin" seen first would use up the identity, and "a.pdf" for the same file
                // would be dropped.
                out.push_back(path);
            }
        }
    }

    const std::function<bool()>& stop_;
    std::set<Identity> folders_;
    std::set<Identity> files_;
    unsigned asked_ = 0;
};

std::string systemReason(int error) {
    return std::system_category().message(error);
}

}  // namespace

// Entries must be in lower case and without the dot, because hasAcceptedExtension compares them
// with a lowered extension as they stand.
const std::vector<std::string>& acceptedExtensions() {
    static const std::vector<std::string> extensions = {"pdf",  "jpg", "jpeg", "png",  "tif",
                                                        "tiff", "xml", "sta",  "mt940"};
    return extensions;
}

bool hasAcceptedExtension(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    // Cutting the folders off first keeps the dot in "scans.pdf/readme" from counting.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // "scan.PDF" gives "pdf" and is accepted, as is a file named just ".pdf"; "scan." gives an
    // empty extension, which is not in the list.
    std::string extension(name.substr(dot + 1));
    // Lowers ASCII letters by hand, as tolower depends on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    const auto& accepted = acceptedExtensions();
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

std::vector<std::string> uploadPaths(const std::vector<std::string>& paths,
                                     const std::function<bool()>& stop) {
    Lister lister(stop);
    for (const std::string& path : paths)
        lister.take(path);
    // The explicit move is needed: a member of a local object is not moved by a plain return.
    return std::move(lister.out);
}

std::string readWholeFile(const std::string& path) {
    // Not blocking: opening a named pipe would otherwise wait for a writer
    // that never comes, and keep the run waiting with it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileReadError(systemReason(errno));
    // Closes the descriptor on every way out, including the throws below and a failed allocation.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileReadError(systemReason(errno));
    // Opening a folder for reading succeeds, so its error has to be made here.
    if (S_ISDIR(info.st_mode))
        throw FileReadError(systemReason(EISDIR));
    // Pipes, sockets and devices have no end to send (or one that never
    // comes, as with /dev/zero); only a file's bytes are a document.
    if (!S_ISREG(info.st_mode))
        throw FileReadError(core::t("upload.not_a_file"));
    std::string content;
    // The size is only a hint for the allocation. The loop reads until read returns 0, so a file
    // that grows or reports size 0 is still read to its end.
    if (info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal came before any byte was read; nothing is lost by trying again.
            if (errno == EINTR)
                continue;
            throw FileReadError(systemReason(errno));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

const char* statusKey(JobStatus status) {
    // Without a default label the compiler can warn when a new status has no case here.
    switch (status) {
        case JobStatus::Waiting:
            return "upload.waiting";
        case JobStatus::Running:
            return "upload.running";
        case JobStatus::Accepted:
            return "upload.accepted";
        case JobStatus::Duplicate:
            return "upload.duplicate";
        case JobStatus::Rejected:
            return "upload.rejected";
        case JobStatus::Error:
            break;
    }
    return "upload.error";
}

// UploadJobs counts by this test, so a new status that means work still to do must be added here.
bool finished(JobStatus status) {
    return status != JobStatus::Waiting && status != JobStatus::Running;
}

std::string jobTitle(const Job& job) {
    return lastPart(job.path);
}

std::string jobSubtitle(const Job& job) {
    std::string text = core::t(statusKey(job.status));
    if (job.detail)
        text += " – " + *job.detail;
    return text;
}

// One good part decides: rejected, duplicate and accepted together give Accepted with n = 3. An
// empty answer gives Rejected without detail.
Verdict verdictOf(const std::vector<core::Json>& results) {
    auto any = [&](const char* outcome) {
        return std::any_of(results.begin(), results.end(), [outcome](const core::Json& entry) {
            return textOf(member(entry, "outcome")) == outcome;
        });
    };
    Verdict verdict;
    verdict.status = any("accepted")    ? JobStatus::Accepted
                     : any("duplicate") ? JobStatus::Duplicate
                                        : JobStatus::Rejected;
    // With several entries their single reasons are not shown, only the number of parts.
    if (results.size() >= 2)
        verdict.detail = core::t("upload.parts", {{"n", std::to_string(results.size())}});
    else if (!results.empty())
        verdict.detail = nonEmptyText(member(results.front(), "reason"));
    return verdict;
}

// Rethrows to tell the failure's type apart, so error must hold an exception; a null pointer is
// undefined behaviour.
FailureVerdict verdictOfFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::ApiException& failure) {
        if (failure.status() == 415)
            return {{JobStatus::Rejected, failure.message()}, false};
        const bool expired = failure.status() == 401 && !failure.code();
        return {{JobStatus::Error, failure.message()}, expired};
    } catch (const FileReadError& failure) {
        return {{JobStatus::Error, std::string(failure.what())}, false};
    } catch (...) {
        // Not a refusal of this file: something is wrong with the server or
        // the app. The job shows it rather than staying "running" for good.
        return {{JobStatus::Error, core::errorText(std::current_exception())}, true};
    }
}

// Ids start at 1, so 0, the default of Job::id, never names a listed job, and cleared ids are not
// used again. New jobs wait, so finished_ stays as it is.
std::vector<std::uint64_t> UploadJobs::add(std::vector<std::string> paths) {
    std::vector<std::uint64_t> ids;
    ids.reserve(paths.size());
    for (std::string& path : paths) {
        const std::uint64_t id = ++next_;
        // Ids only grow: every job goes to the end.
        jobs_.emplace_hint(jobs_.end(), id, Job{id, std::move(path), JobStatus::Waiting, {}});
        ids.push_back(id);
    }
    return ids;
}

// Returns a copy of the ids, so the caller may change jobs while going through it.
std::vector<std::uint64_t> UploadJobs::waiting() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, job] : jobs_) {
        if (job.status == JobStatus::Waiting)
            ids.push_back(id);
    }
    return ids;
}

// Map nodes do not move: the pointer stays valid while jobs are added, until clearFinished removes
// this job.
const Job* UploadJobs::find(std::uint64_t id) const {
    const auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : &it->second;
}

bool UploadJobs::set(std::uint64_t id, JobStatus status, std::optional<std::string> detail) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end())
        return false;
    Job& job = it->second;
    // Only crossing the line between open and finished changes the count: Running to Accepted adds
    // one, Error back to Waiting takes one off, Accepted to Error changes nothing.
    if (finished(status) && !finished(job.status))
        ++finished_;
    else if (!finished(status) && finished(job.status))
        --finished_;
    job.status = status;
    // Replaced even when no detail is given, so an old message does not outlive its status.
    job.detail = std::move(detail);
    return true;
}

std::vector<std::uint64_t> UploadJobs::clearFinished() {
    std::vector<std::uint64_t> removed;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (finished(it->second.status)) {
            removed.push_back(it->first);
            // erase returns the next position; the erased iterator itself can no longer be
            // advanced.
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    finished_ = 0;
    return removed;
}

}  // namespace tavlo::logic
