#pragma once

// The upload page without its widgets: which files a drop or a choice makes
// into jobs (folders listed recursively, keeping the accepted kinds), the
// list of jobs with their states, and what the server's answer or a failure
// makes of a job.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// The kinds of files the server takes, in the order the file dialog lists
// them: PDFs, images, e-invoices and bank statements.
const std::vector<std::string>& acceptedExtensions();
// The text after the last "." of the path's file name, in lower case, is one
// of the accepted extensions.
bool hasAcceptedExtension(std::string_view path);

// The paths that become jobs: a folder (also through a link) is listed
// recursively following links, and of what it holds the files with an
// accepted extension are kept, in the order the file system lists them;
// every other path is kept as it is, whether or not something exists there.
// Each folder and each file is listed once per call, so a folder that links
// back into itself ends its listing. A folder that cannot be listed is kept
// as a path of its own: reading it fails later with the system's reason.
// `stop` is asked now and then; once it says true the listing ends early.
std::vector<std::string> uploadPaths(const std::vector<std::string>& paths,
                                     const std::function<bool()>& stop = {});

// A file that could not be read; what() is the system's reason, or that the
// path names no regular file.
class FileReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The whole content of the file at path; FileReadError when it cannot be read.
std::string readWholeFile(const std::string& path);

enum class JobStatus { Waiting, Running, Accepted, Duplicate, Rejected, Error };

// The catalogue key of the status ("upload.waiting", ...).
const char* statusKey(JobStatus status);
// Neither waiting nor running.
bool finished(JobStatus status);

struct Job {
    std::uint64_t id = 0;
    std::string path;
    JobStatus status = JobStatus::Waiting;
    std::optional<std::string> detail;
};

// The file name: the part of the path after its last "/".
std::string jobTitle(const Job& job);
// The status's text, and " – " with the detail when there is one.
std::string jobSubtitle(const Job& job);

// What became of a job.
struct Verdict {
    JobStatus status = JobStatus::Error;
    std::optional<std::string> detail;

    bool operator==(const Verdict&) const = default;
};

// The server's answer to one file: accepted when any document of it was,
// else duplicate when any was, else rejected; the detail is the one entry's
// reason, or "upload.parts" for a file the server split into several.
Verdict verdictOf(const std::vector<core::Json>& results);

// A failure of one job, and whether the run goes on after it.
struct FailureVerdict {
    Verdict verdict;
    bool endsRun = false;

    bool operator==(const FailureVerdict&) const = default;
};

// 415: rejected with the server's message; any other ApiException or a file
// that cannot be read: error with the message. An expired sign-in (401
// without code) and failures of any other kind end the run.
FailureVerdict verdictOfFailure(std::exception_ptr error);

// The jobs of the page, in the order they were added.
class UploadJobs {
  public:
    // Appends one waiting job per path; returns their ids.
    std::vector<std::uint64_t> add(std::vector<std::string> paths);
    // The waiting jobs' ids, in list order.
    std::vector<std::uint64_t> waiting() const;
    // Null when the job is no longer in the list.
    const Job* find(std::uint64_t id) const;
    // False when the job is no longer in the list.
    bool set(std::uint64_t id, JobStatus status, std::optional<std::string> detail = {});
    // Removes the finished jobs; returns their ids.
    std::vector<std::uint64_t> clearFinished();

    bool anyFinished() const { return finished_ > 0; }
    std::size_t size() const { return jobs_.size(); }
    // Oldest first.
    const std::map<std::uint64_t, Job>& all() const { return jobs_; }

  private:
    std::map<std::uint64_t, Job> jobs_;
    std::uint64_t next_ = 0;
    std::size_t finished_ = 0;
};

}  // namespace tavlo::logic
