/*
 * Builds the tool's German failure messages and sorts caught exceptions into tool failures and
 * others. fail fills a pattern through format, which calls quote for "%q", and wraps the text in
 * an Error without throwing it; the caller throws. throwSys is the counterpart for failed system
 * calls and does throw. isToolError and errText later look at a caught exception by rethrowing it
 * inside their own try block, so they need a pointer that is not null.
 */
#include "error.h"

#include <cstdio>
#include <system_error>

namespace syncstick {

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not valid.
size_t utf8Length(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    if (c < 0x80)
        return 1;
    // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. 0xC0 and 0xC1
    // are refused because they could only encode ASCII in a longer form, and leads above 0xF4 lie
    // beyond Unicode.
    if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
        n = 2;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8Length(text, i);
        // Whole multi-byte characters pass unchanged, so umlauts stay readable. ASCII (1) and
        // invalid bytes (0) go on to the switch one byte at a time: a stray 0xFF becomes \xff.
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string format(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A lone percent sign at the very end has no verb and is copied as it is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char verb = pattern[++i];
        if (verb == '%') {
            out += '%';
        } else if (next == args.end()) {
            // Too few arguments show up in the text instead of reading past the list: a second
            // "%s" with one argument gives "%!s(MISSING)".
            out += "%!";
            out += verb;
            out += "(MISSING)";
        } else {
            // Verbs other than q insert the text unchanged, so numbers must arrive as text.
            // Inserted text is not scanned again, and a percent sign in a file name does no harm.
            out += verb == 'q' ? quote(*next) : *next;
            ++next;
        }
    }
    return out;
}

std::string notJSON(std::size_t byte) {
    return format("kein gültiges JSON (Byte %d)", {std::to_string(byte)});
}

Error fail(std::string_view pattern, std::initializer_list<std::string> args) {
    return Error(format(pattern, args));
}

bool isToolError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        return true;
    } catch (const std::nested_exception& wrapper) {
        // Follows the chain of wrapped exceptions inward until an Error or an end is found. The
        // pointer is null when the wrapper was made while no exception was being handled.
        return wrapper.nested_ptr() && isToolError(wrapper.nested_ptr());
    } catch (...) {
        return false;
    }
}

// Gives the outermost text only; unlike isToolError it does not look into wrapped exceptions.
std::string errText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.Msg();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

void throwSys(const std::string& operation, const std::string& path, int err) {
    throw std::system_error(err, std::generic_category(), operation + " " + path);
}

}  // namespace syncstick
