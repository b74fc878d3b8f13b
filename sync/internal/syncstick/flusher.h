#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace syncstick {

class AtomicFile;

// Flushing a file to the device costs more than fetching it over a fast
// connection, and the file system commits concurrent flushes together. So
// fetched files are flushed and renamed by a few helper threads while the
// next file is fetched; requests stay one at a time and in order. A file
// counts as stored only once drain() reported it.
class Flusher {
  public:
    struct Stored {
        std::string path;
        std::string fingerprint;
        uint64_t bytes = 0;
    };
    using Record = std::function<void(const Stored&)>;

    Flusher();
    ~Flusher();
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    // Takes a complete, not yet committed file; waits while too many are open.
    void add(std::unique_ptr<AtomicFile> file, Stored what);
    // Waits for every file handed in, reports the stored ones in the order
    // they were added and then throws the first failure, if any.
    void drain(const Record& record);
    // True once a flush failed; the caller drains to learn which.
    bool failed();

  private:
    struct Job {
        std::unique_ptr<AtomicFile> file;
        Stored what;
        std::exception_ptr error;
        bool done = false;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable work_;  // workers wait for jobs
    std::condition_variable idle_;  // the fetching thread waits for room
    std::deque<std::shared_ptr<Job>> waiting_;
    std::vector<std::shared_ptr<Job>> jobs_;  // since the last drain, in order
    std::vector<std::thread> workers_;
    size_t open_ = 0;
    bool failed_ = false;
    bool stop_ = false;
};

}  // namespace syncstick
