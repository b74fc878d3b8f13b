#pragma once

// Request addresses: the server's base address, form-encoded query strings and
// paths with the characters a URI path does not allow percent-encoded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavlo::core {

// One query value: absent (the key is left out), a text, an integer, a
// boolean ("true"/"false"), or a list (the key repeats once per element).
class QueryValue {
  public:
    using Variant =
        std::variant<std::monostate, std::string, long long, bool, std::vector<std::string>>;

    QueryValue() = default;
    QueryValue(std::nullopt_t) {}
    QueryValue(std::string text) : value_(std::move(text)) {}
    QueryValue(const char* text) : value_(std::string(text)) {}
    QueryValue(int number) : value_(static_cast<long long>(number)) {}
    QueryValue(long long number) : value_(number) {}
    QueryValue(bool flag) : value_(flag) {}
    QueryValue(std::vector<std::string> list) : value_(std::move(list)) {}
    QueryValue(std::optional<std::string> text) {
        if (text)
            value_ = std::move(*text);
    }

    const Variant& value() const { return value_; }

  private:
    Variant value_;
};

// Parameters in the order they are sent.
using Query = std::vector<std::pair<std::string, QueryValue>>;

// A parsed http or https address.
struct BaseUri {
    std::string text;    // the address as accepted
    std::string scheme;  // lower case
    std::string host;    // without port and without IPv6 brackets
    std::string path;    // empty for the server's root
    std::string origin;  // scheme and authority as typed: "https://host:8443"
    std::string query;   // the address's own query, without "?"
};

// Parses an address; absent unless it is a valid URI with a host whose scheme
// is http or https (in any letter case).
std::optional<BaseUri> parseBaseUri(const std::string& text);

// The request address: base's path followed by `path`, and the query built
// from `query` (absent values skipped, lists repeating the key). When no
// parameter is left, base's own query stays and no "?" is added.
std::string buildUri(const BaseUri& base, std::string_view path, const Query& query);

// application/x-www-form-urlencoded for one key or value: UTF-8, unreserved
// characters kept, space as "+", everything else percent-encoded.
std::string formEncode(std::string_view text);

// Percent-encodes every character a URI path does not allow; "%" stays only
// where it already starts an escape.
std::string encodePath(std::string_view path);

// Encodes text for use as one path segment: like encodePath, and "/" and "%"
// as well, and "." or ".." as escapes, so an id can never reach another route.
std::string pathSegment(std::string_view text);

}  // namespace tavlo::core
