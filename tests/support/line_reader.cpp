#include "line_reader.h"

#include <poll.h>
#include <unistd.h>

namespace tavlo::testing {

bool LineReader::readSome(std::chrono::milliseconds wait) {
    if (ended_ || fd_ < 0)
        return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(std::max<long long>(wait.count(), 0))) <= 0)
        return false;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    text_.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = text_.find('\n', scanned_)) != std::string::npos) {
        if (echo_)
            echo_(text_.substr(scanned_, end - scanned_));
        scanned_ = end + 1;
    }
    return true;
}

std::optional<std::string> LineReader::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::size_t end;
        while ((end = text_.find('\n', offered_)) != std::string::npos && end < scanned_) {
            std::string line = text_.substr(offered_, end - offered_);
            offered_ = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (match(line))
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ended_ || fd_ < 0)
            return std::nullopt;
        readSome(left);
    }
}

bool LineReader::waitForText(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ended_ || fd_ < 0)
            return false;
        readSome(left);
    }
    return true;
}

}  // namespace tavlo::testing
