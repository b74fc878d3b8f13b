#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checksums.h"

namespace syncstick {

class AtomicFile;
class OpenFolder;

// A batch ends after this many files, or once its files hold this many bytes
// or its first file was fetched this long ago, whichever comes first: an
// interrupted run then loses at most a few seconds of fetching and flushing,
// while the cost of a flush is shared by many files.
inline constexpr size_t k_batch_files = 500;
inline constexpr uint64_t k_batch_bytes = 32ull << 20;
inline constexpr std::chrono::seconds k_batch_age{3};

// Fetched files wait under their temporary names until their batch is
// complete. Then one flush of the stick's file system (and of any other file
// system mounted inside it that holds some of them) makes all of their data
// and new folders durable, they are renamed in order, the folders they were
// renamed in are flushed, and only then are they reported as stored.
// Flushing each file on its own costs several times as much on a real
// device.
class Batch {
  public:
    struct Stored {
        std::string path;
        std::string fingerprint;
        uint64_t bytes = 0;
        Digest sha256{};  // of the bytes written
    };
    using Record = std::function<void(const Stored&)>;

    // `stick`: a folder on the stick, opened before anything is written, so
    // its flush also reports write errors of the whole run.
    explicit Batch(const OpenFolder& stick);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Takes a completely written file that was not yet committed.
    void add(std::unique_ptr<AtomicFile> file, Stored what);
    bool empty() const { return files_.empty(); }
    bool full() const;

    // Makes every file of the batch durable and then reports them in the
    // order they were added. On a failure none is reported, the temporary
    // files not yet renamed are removed, and the failure is thrown. The batch
    // is empty afterwards either way.
    void commit(const Record& record);

  private:
    struct Pending {
        std::unique_ptr<AtomicFile> file;
        Stored what;
    };
    const OpenFolder& stick_;
    std::vector<Pending> files_;
    // A folder of each other file system the batch's files live on.
    std::map<dev_t, std::string> elsewhere_;
    uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace syncstick
