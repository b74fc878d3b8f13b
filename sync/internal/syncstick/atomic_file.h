#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace syncstick {

// A file that is either its old contents or the complete new contents, never
// half-written: the data goes to a temporary file in the destination's folder
// (so on the same file system), is flushed to the device and then renamed
// over the destination. Without commit() the temporary file is removed again.
class AtomicFile {
  public:
    // tempPath empty: a new ".tavlo-" file with a random part next to the
    // destination. Otherwise that exact path; a file or link already there is
    // replaced, never written through.
    AtomicFile(std::string destination, mode_t mode, std::string tempPath = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }
    // Flushes, closes and renames; on any failure the temporary file is gone
    // and the first failure is thrown.
    void commit();

    const std::string& tempPath() const { return temp_; }

    // Convenience for small files written in one piece.
    static void store(const std::string& destination, std::string_view content, mode_t mode,
                      const std::string& tempPath = {});

  private:
    void discard() noexcept;

    std::string destination_;
    std::string temp_;
    int fd_ = -1;
    bool done_ = false;
};

}  // namespace syncstick
