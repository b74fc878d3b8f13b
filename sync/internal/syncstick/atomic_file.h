#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace syncstick {

// A file that is either its old contents or the complete new contents, never
// half-written: the data goes to a temporary file in the destination's folder
// (so on the same file system), is flushed to the device and then renamed
// over the destination, and the folder is flushed so the rename survives a
// power cut too. Without commit() or rename() the temporary file is removed
// again.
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
    // Flushes, closes, renames and flushes the folder; on any failure before
    // the rename the temporary file is gone, and the first failure is thrown.
    void commit();

    // The same in two steps, for many files made durable together: close()
    // ends writing without flushing; once the caller has flushed the file
    // system, rename() puts the file in place, and the caller flushes the
    // folder.
    void close();
    void rename();

    const std::string& destination() const { return destination_; }
    const std::string& tempPath() const { return temp_; }
    // The device the temporary file lives on.
    dev_t device() const { return device_; }

    // Convenience for small files written in one piece.
    static void store(const std::string& destination, std::string_view content, mode_t mode,
                      const std::string& tempPath = {});

  private:
    void flush();
    void discard() noexcept;

    std::string destination_;
    std::string temp_;
    int fd_ = -1;
    dev_t device_ = 0;
    bool done_ = false;
};

}  // namespace syncstick
