/*
 * Turns raw requests into checked values and writes the answers. Errors leave a handler as a
 * thrown HttpError with a status and a JSON detail, so code after a fail call does not run.
 * BodyReader parses in its constructor, queues type problems while members are read and throws
 * them together in done(), which has to come before the values are used. The helpers for tokens,
 * cookies, forms, base64 and multipart bodies share no changing state and report bad input through
 * their result.
 */
#include "http.h"

#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <regex>

namespace tavlo::devserver {

void fail(int status, const std::string& detail) {
    throw HttpError{status, detail};
}

void failCoded(int status, const std::string& code, const std::string& message) {
    Json detail;
    detail["code"] = code;
    detail["message"] = message;
    throw HttpError{status, detail};
}

// The detail is a list even for a single problem, the same shape BodyReader::done throws for
// several.
void failValidation(const std::vector<std::string>& loc, const std::string& msg,
                    const std::string& type) {
    Json item;
    item["type"] = type;
    item["loc"] = loc;
    item["msg"] = msg;
    throw HttpError{422, Json::array({item})};
}

// An absent parameter gives fallback, which is not checked against the range. For "12abc" stol
// stops after 2 of 5 characters, and the mismatch gives a 422. Empty text and numbers too big for
// long make stol throw, which ends the same way.
int queryInt(const Ctx& ctx, const std::string& name, int fallback, int min, int max) {
    if (!ctx.req.has_param(name))
        return fallback;
    const std::string text = ctx.req.get_param_value(name);
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) {
        failValidation({"query", name}, "Input should be a valid integer", "int_parsing");
    }
    // Compared as long, so a value beyond int is refused before the cast could change it.
    if (value < min || value > max) {
        failValidation(
            {"query", name},
            "Input should be between " + std::to_string(min) + " and " + std::to_string(max),
            "value_error");
    }
    return static_cast<int>(value);
}

// dump throws for strings that are not valid UTF-8, so binary data has to be encoded first, for
// example with base64Encode.
void sendJson(Ctx& ctx, int status, const Json& value) {
    ctx.res.status = status;
    ctx.res.set_content(value.dump(), "application/json");
}

void sendHtml(Ctx& ctx, int status, const std::string& html) {
    ctx.res.status = status;
    ctx.res.set_content(html, "text/html; charset=utf-8");
}

// With exceptions off, parse marks broken or empty input as discarded. Both failures throw at once
// instead of waiting for done(), because without an object there are no members to read.
BodyReader::BodyReader(const Ctx& ctx) {
    const std::string& body = ctx.req.body;
    body_ = Json::parse(body, nullptr, false);
    if (body_.is_discarded()) {
        failValidation({"body"}, "JSON decode error", "json_invalid");
    }
    if (!body_.is_object()) {
        failValidation({"body"}, "Input should be a valid dictionary", "dict_type");
    }
}

void BodyReader::problem(const std::string& key, const std::string& msg, const std::string& type) {
    Json item;
    item["type"] = type;
    item["loc"] = Json::array({"body", key});
    item["msg"] = msg;
    errors_.push_back(item);
}

// The pointer leads into body_ and is valid as long as the reader. A JSON null counts as present,
// so each typed reader decides what null means.
const Json* BodyReader::member(const std::string& key, bool required) {
    auto it = body_.find(key);
    if (it == body_.end()) {
        if (required)
            problem(key, "Field required", "missing");
        return nullptr;
    }
    return &*it;
}

// nullopt means absent or of the wrong type, null included. Callers can fill in any default for a
// bad member, since done() throws before it is used.
std::optional<std::string> BodyReader::text(const std::string& key, bool required) {
    const Json* v = member(key, required);
    if (!v)
        return std::nullopt;
    if (!v->is_string()) {
        problem(key, "Input should be a valid string", "string_type");
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<bool> BodyReader::flag(const std::string& key, bool required) {
    const Json* v = member(key, required);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean()) {
        problem(key, "Input should be a valid boolean", "bool_type");
        return std::nullopt;
    }
    return v->get<bool>();
}

// With nullable, null reads as absent even for a required member. 5.0 is refused, because the
// parser stores it as a floating-point number.
std::optional<long long> BodyReader::integer(const std::string& key, bool required, bool nullable) {
    const Json* v = member(key, required);
    if (!v || (nullable && v->is_null()))
        return std::nullopt;
    if (!v->is_number_integer()) {
        problem(key, "Input should be a valid integer", "int_type");
        return std::nullopt;
    }
    return v->get<long long>();
}

const Json* BodyReader::object(const std::string& key, bool required) {
    const Json* v = member(key, required);
    if (v && !v->is_object()) {
        problem(key, "Input should be a valid dictionary", "dict_type");
        return nullptr;
    }
    return v;
}

// In addFault, {"path": 1, "hang": "x"} gives one 422 with two entries in the order of reading.
// Without this call the problems would be lost and the defaults used.
void BodyReader::done() const {
    if (!errors_.empty())
        throw HttpError{422, errors_};
}

std::string textOf(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The scheme is matched in any case, so "bearer abc" gives "abc". A missing header, another scheme
// or nothing after the scheme gives an empty string.
std::string bearerToken(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (auth.size() <= prefix.size())
        return {};
    if (strncasecmp(auth.c_str(), prefix.c_str(), prefix.size()) != 0)
        return {};
    return auth.substr(prefix.size());
}

// Goes through all Cookie headers and keeps the last match: "a=1; b=2; a=3" gives "3" for a. The
// value is not decoded, and an absent cookie looks the same as an empty one.
std::string cookieValue(const httplib::Request& req, const std::string& name) {
    std::string found;
    const auto range = req.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& line = it->second;
        size_t pos = 0;
        while (pos < line.size()) {
            size_t end = line.find(';', pos);
            if (end == std::string::npos)
                end = line.size();
            std::string pair = line.substr(pos, end - pos);
            const size_t first = pair.find_first_not_of(' ');
            pair = first == std::string::npos ? std::string() : pair.substr(first);
            const size_t eq = pair.find('=');
            if (eq != std::string::npos && pair.substr(0, eq) == name) {
                found = pair.substr(eq + 1);
            }
            pos = end + 1;
        }
    }
    return found;
}

// One pass over the input, so the "&" of an entity just written is not escaped again.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Escapes bytes, not characters: a UTF-8 "ä" (C3 A4) becomes "%C3%A4". The loop variable is
// unsigned so that c >> 4 stays within 0 to 15.
std::string urlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// "a+b%21" becomes "a b!". A percent sign without two hex digits after it is kept, so "100%" stays
// unchanged.
std::string formDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(text[i + 1]) &&
                   isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Pairs are split before decoding, so an encoded %26 or %3D stays part of its value. "a=1&a=2&b"
// gives a = "2" and b = "", as the last value wins.
std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (!pair.empty()) {
            if (eq == std::string::npos) {
                out[formDecode(pair)] = "";
            } else {
                out[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
            }
        }
        pos = end + 1;
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    // EVP_EncodeBlock also writes a closing zero byte, hence the extra 1. For 5 bytes the buffer
    // has 4 * 2 + 1 = 9, n is 8, and the resize cuts the zero off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Whitespace is dropped first, so wrapped text decodes too. Empty text gives an empty string, not
// nullopt. Padding is required: "QQ" fails on its length.
std::optional<std::string> base64Decode(const std::string& text) {
    std::string clean;
    for (char c : text) {
        if (!isspace(static_cast<unsigned char>(c)))
            clean += c;
    }
    if (clean.size() % 4 != 0)
        return std::nullopt;
    if (clean.empty())
        return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0)
        return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as data bytes.
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=')
        --len;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=')
        --len;
    // For "QQ==" n is 3, the two padding signs bring len down to 1, and the result is "A".
    out.resize(len);
    return out;
}

// Decodes each sequence to its code point, because a correct bit pattern alone does not make it
// valid.
bool isUtf8(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses forms longer than needed (C0 80 decodes to 0, below 0x80), values past 0x10FFFF,
        // and surrogates (ED A0 80 decodes to 0xD800).
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// The whole text has to match, so "01", "+1", ".5" and "1." fail. The size of the number is not
// limited.
bool isJsonNumberText(const std::string& text) {
    static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    return std::regex_match(text, number);
}

long long epochNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// gmtime_r gives UTC, so the literal Z is right whatever the host's time zone.
std::string isoDate(long long epochSeconds) {
    const time_t t = static_cast<time_t>(epochSeconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buf;
}

std::string isoNow() {
    return isoDate(epochNow());
}

namespace {

// Searches a lower-case copy but cuts the value from the original, so a boundary keeps its case.
// Pass name in lower case.
std::string headerParam(const std::string& header, const std::string& name) {
    // name="value" or name=value, case-insensitive name.
    std::string lower = header;
    for (auto& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t pos = 0;
    // A hit counts only at the start or after a space or semicolon, or a search for "name" would
    // stop inside "filename=".
    while ((pos = lower.find(name + "=", pos)) != std::string::npos) {
        if (pos == 0 || lower[pos - 1] == ' ' || lower[pos - 1] == ';')
            break;
        pos += name.size();
    }
    if (pos == std::string::npos)
        return {};
    pos += name.size() + 1;
    if (pos < header.size() && header[pos] == '"') {
        const size_t end = header.find('"', pos + 1);
        return header.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    }
    const size_t end = header.find(';', pos);
    return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace

// Walks from delimiter to delimiter, with pos on one at the top of each round. Text before the
// first and after the closing one is ignored. If a boundary, blank line or next delimiter is
// missing, the parts already read are dropped.
std::optional<std::vector<FormPart>> parseMultipart(const std::string& contentType,
                                                    const std::string& body) {
    const std::string boundary = headerParam(contentType, "boundary");
    if (boundary.empty())
        return std::nullopt;
    const std::string delimiter = "--" + boundary;
    std::vector<FormPart> parts;
    size_t pos = body.find(delimiter);
    if (pos == std::string::npos)
        return std::nullopt;
    while (true) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0)
            return parts;  // closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0)
            return std::nullopt;
        pos += 2;
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos)
            return std::nullopt;
        FormPart part;
        part.contentType = "application/octet-stream";
        size_t line = pos;
        while (line < headEnd) {
            size_t eol = body.find("\r\n", line);
            if (eol == std::string::npos || eol > headEnd)
                eol = headEnd;
            const std::string header = body.substr(line, eol - line);
            const size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                for (auto& c : name)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                std::string value = header.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (name == "content-disposition") {
                    part.name = headerParam(value, "name");
                    part.filename = headerParam(value, "filename");
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            line = eol + 2;
        }
        const size_t dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the data, so it is
        // part of the search.
        const size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string::npos)
            return std::nullopt;
        part.data = body.substr(dataStart, next - dataStart);
        parts.push_back(std::move(part));
        // Skips only that line break, leaving pos on the "--" where the next round expects it.
        pos = next + 2;
    }
}

}  // namespace tavlo::devserver
