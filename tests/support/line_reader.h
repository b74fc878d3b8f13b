#pragma once

// What a test reads from a child process it started: the program's output
// from a pipe, line by line, waiting with a deadline for the line it expects
// ("… listening on URL", a start-up report, the tool's progress). Everything
// read is kept, so a failing test can show it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tavlo::testing {

class LineReader {
  public:
    // Reads from fd (not owned; the caller closes it after the reader).
    explicit LineReader(int fd = -1) : fd_(fd) {}
    void setFd(int fd) { fd_ = fd; }

    // The first complete line not seen before for which match() holds, read
    // within `limit`; absent when the time is up or the pipe ended first.
    // Lines passed over are seen and not offered again.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit);
    // True once the output read so far holds `text`, within `limit`.
    bool waitForText(const std::string& text, std::chrono::milliseconds limit);

    // Called with every complete line as it is read (e.g. to echo it).
    void onLine(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }

    const std::string& text() const { return text_; }
    bool ended() const { return ended_; }

  private:
    // Reads what is there, waiting at most `wait`; false when nothing came.
    bool readSome(std::chrono::milliseconds wait);

    int fd_;
    std::string text_;
    std::size_t scanned_ = 0;  // text_ up to here is split into seen lines
    std::size_t offered_ = 0;  // lines up to here were offered to a match
    bool ended_ = false;
    std::function<void(const std::string&)> echo_;
};

}  // namespace tavlo::testing
