#pragma once

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace syncstick {

// The tool's own failure: configuration, server, stick or sync. The command
// line exits with 1 for it and with 2 for everything else, so it must stay a
// type of its own.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& msg) : std::runtime_error(msg) {}
    std::string Msg() const { return what(); }
};

// Fills "%s", "%d", "%v" and "%q" in order with the given texts ("%q" quotes
// its text, "%%" is a percent sign).
std::string format(std::string_view pattern, std::initializer_list<std::string> args);
Error fail(std::string_view pattern, std::initializer_list<std::string> args = {});

// "kein gültiges JSON (Byte N)": the decoder's failure on a text that stops
// being JSON at byte N, in the tool's language.
std::string notJSON(std::size_t byte);

// A text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string quote(std::string_view text);

// True when the failure is a tool Error or wraps one (std::nested_exception).
bool isToolError(const std::exception_ptr& failure);
// The failure's display text: an Error's Msg, otherwise what() of the failure.
std::string errText(const std::exception_ptr& failure);

// Platform failures read like "open /path: No such file or directory".
[[noreturn]] void throwSys(const std::string& operation, const std::string& path, int err);

}  // namespace syncstick
