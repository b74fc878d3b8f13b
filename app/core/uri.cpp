/*
 * Splits a base address into parts and builds request addresses from them. parseBaseUri lets
 * libcurl judge whether the text is an address, but cuts origin, path and query out of the text
 * itself; buildUri puts them back together with a request path and parameters. Paths and queries
 * follow different escaping rules: a path keeps escapes it already has, while formEncode encodes
 * every "%". Text escaped by pathSegment can therefore be placed in a path and pass through
 * buildUri without being escaped twice.
 */
#include "core/uri.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tavlo::core {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the part's text, so it is copied and then released with curl_free. A part the
// address lacks comes back as an error code and so as nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Writes the byte's upper and lower four bits as hex digits: 0xC3 gives "%C3". The byte must be
// unsigned, as a negative char would index outside the table.
void appendEscape(std::string& out, unsigned char c) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    out += '%';
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0F];
}

// As a whole path: "/" separates segments and existing escapes stay. As one
// segment (an id from an answer): "/" and "%" are encoded too, and a segment
// of dots is escaped, so no id can climb to another route.
std::string encodePathChars(std::string_view text, bool segment) {
    // Dots are unreserved, so the loop below would let these two through unchanged.
    if (segment && (text == "." || text == ".."))
        return text == "." ? "%2E" : "%2E%2E";
    static constexpr std::string_view k_path_extra = "!$&'()*+,;=:@";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isUnreserved(c) || k_path_extra.find(static_cast<char>(c)) != std::string_view::npos ||
            (c == '/' && !segment)) {
            out += static_cast<char>(c);
        } else if (c == '%' && !segment && i + 2 < text.size() && isHex(text[i + 1]) &&
                   isHex(text[i + 2])) {
            // Only the "%" is added here; its two hex digits follow in the next rounds as
            // unreserved characters. "%2F" stays as it is, while "100%" becomes "100%25".
            out += '%';
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string textForm(const QueryValue::Variant& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<long long>(&value))
        return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    return {};
}

// An empty text still gives "key=", whereas an absent value or an empty list adds nothing. A list
// of x and y under a gives "a=x&a=y".
std::string buildQuery(const Query& query) {
    std::string out;
    auto add = [&out](const std::string& key, const std::string& value) {
        if (!out.empty())
            out += '&';
        out += formEncode(key);
        out += '=';
        out += formEncode(value);
    };
    for (const auto& [key, value] : query) {
        const auto& v = value.value();
        // Without this skip textForm would turn the absent value into an empty text and the key
        // would be sent.
        if (std::holds_alternative<std::monostate>(v))
            continue;
        if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
            for (const auto& element : *list)
                add(key, element);
        } else {
            add(key, textForm(v));
        }
    }
    return out;
}

}  // namespace

std::optional<BaseUri> parseBaseUri(const std::string& text) {
    UrlHandle url(curl_url());
    // The flag lets libcurl parse schemes it does not support, which leaves the choice to the
    // http/https test below.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    for (auto& c : *scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*scheme != "http" && *scheme != "https")
        return std::nullopt;
    // libcurl also takes "http:/host" or "http:host"; the parts below are cut
    // at the "://" after the scheme, so an address must have it there.
    if (text.compare(scheme->size(), 3, "://") != 0)
        return std::nullopt;
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    BaseUri base{text, *scheme, *host, {}, {}, {}};
    // The parts are cut from the text itself, so escapes and letter case
    // stay exactly as typed.
    const auto authority = scheme->size() + 3;
    const auto pathStart = std::min(text.find_first_of("/?#", authority), text.size());
    base.origin = text.substr(0, pathStart);
    const auto pathEnd = std::min(text.find_first_of("?#", pathStart), text.size());
    base.path = text.substr(pathStart, pathEnd - pathStart);
    if (pathEnd < text.size() && text[pathEnd] == '?') {
        const auto queryEnd = std::min(text.find('#', pathEnd), text.size());
        base.query = text.substr(pathEnd + 1, queryEnd - pathEnd - 1);
    }
    // The root shows as "/" but adds nothing in front of the request paths.
    if (base.path == "/")
        base.path.clear();
    return base;
}

// No slash is put between the pieces, so `path` has to begin with "/": base path "/app" and "docs"
// would give "/appdocs". Parameters replace the base's own query rather than joining it.
std::string buildUri(const BaseUri& base, std::string_view path, const Query& query) {
    std::string uri = base.origin + encodePath(base.path + std::string(path));
    const std::string params = buildQuery(query);
    if (!params.empty()) {
        uri += "?" + params;
    } else if (!base.query.empty()) {
        uri += "?" + base.query;
    }
    return uri;
}

// Works byte by byte, so "ä" in UTF-8 becomes "%C3%A4". A real plus becomes "%2B", which keeps it
// apart from an encoded space.
std::string formEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string encodePath(std::string_view path) {
    return encodePathChars(path, false);
}

std::string pathSegment(std::string_view text) {
    return encodePathChars(text, true);
}

}  // namespace tavlo::core
