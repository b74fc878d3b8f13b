#include "core/format.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/format_detail.h"
#include "core/i18n.h"

namespace tavlo::core {
namespace {

using nlohmann::json;
using namespace format_detail;

// ---- white space ----------------------------------------------------------

// Length of the white-space character at text[pos], 0 if there is none: the
// ASCII blanks and the Unicode space characters (no-break space, the
// typographic spaces, line and paragraph separators, the byte-order mark).
std::size_t spaceAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned c = byte(pos);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    if (c == 0xC2 && byte(pos + 1) == 0xA0) {
        return 2;  // U+00A0
    }
    if (c == 0xE1 && byte(pos + 1) == 0x9A && byte(pos + 2) == 0x80) {
        return 3;  // U+1680
    }
    if (c == 0xE2 && byte(pos + 1) == 0x80) {
        const unsigned d = byte(pos + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) {
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        }
    }
    if (c == 0xE2 && byte(pos + 1) == 0x81 && byte(pos + 2) == 0x9F) {
        return 3;  // U+205F
    }
    if (c == 0xE3 && byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80) {
        return 3;  // U+3000
    }
    if (c == 0xEF && byte(pos + 1) == 0xBB && byte(pos + 2) == 0xBF) {
        return 3;  // U+FEFF
    }
    return 0;
}

// Every run of white space becomes one blank; both ends are trimmed.
std::string collapseSpace(std::string_view text) {
    std::string out;
    bool pending = false;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t n = spaceAt(text, pos); n > 0) {
            pending = !out.empty();
            pos += n;
            continue;
        }
        if (pending) {
            out += ' ';
            pending = false;
        }
        out += text[pos++];
    }
    return out;
}

}  // namespace

std::string_view format_detail::trimSpace(std::string_view text) {
    std::size_t start = 0;
    while (const std::size_t n = spaceAt(text, start)) {
        start += n;
    }
    std::size_t end = start;
    for (std::size_t pos = start; pos < text.size();) {
        const std::size_t n = spaceAt(text, pos);
        pos += n > 0 ? n : 1;
        if (n == 0) {
            end = pos;
        }
    }
    return text.substr(start, end - start);
}

namespace {

// ---- numbers ------------------------------------------------------------------

std::string_view trimAscii(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A decimal number as text: [+-] digits [. digits] [e [+-] digits], with at
// least one digit before the exponent.
struct Decimal {
    bool negative = false;  // the parsed value is below zero
    std::string integer;    // without leading zeros, "0" for none
    std::string fraction;   // all fraction digits
};

std::optional<Decimal> parseDecimal(std::string_view text) {
    std::string_view s = trimAscii(text);
    std::size_t pos = 0;
    bool minus = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        minus = s[pos] == '-';
        ++pos;
    }
    std::string mantissa;
    long long point = -1;
    while (pos < s.size() && (isDigit(s[pos]) || (s[pos] == '.' && point < 0))) {
        if (s[pos] == '.') {
            point = static_cast<long long>(mantissa.size());
        } else {
            mantissa += s[pos];
        }
        ++pos;
    }
    if (mantissa.empty()) {
        return std::nullopt;
    }
    if (point < 0) {
        point = static_cast<long long>(mantissa.size());
    }
    long long exponent = 0;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        int sign = 1;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            sign = s[pos] == '-' ? -1 : 1;
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < s.size() && isDigit(s[pos])) {
            exponent = std::min(exponent * 10 + (s[pos] - '0'), 1000000LL);
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        exponent *= sign;
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    // Finite as a double? (An exponent that large cannot be, whatever the digits.)
    std::string_view unsigned_text = s.substr(s.front() == '+' || s.front() == '-' ? 1 : 0);
    double value = 0;
    const auto [end, error] =
        std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    const std::size_t firstNonZero = mantissa.find_first_not_of('0');
    const bool zero = firstNonZero == std::string::npos;
    if (error == std::errc::result_out_of_range) {
        // Out of range one way or the other: too large is no finite number,
        // too small is zero as a double.
        const long long magnitude =
            zero ? 0 : point - static_cast<long long>(firstNonZero) + exponent;
        if (magnitude > 0) {
            return std::nullopt;
        }
        value = 0;
    } else if (error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    Decimal d;
    d.negative = minus && value != 0;
    // Place the decimal point, then split; only what three fraction digits
    // and the integer part need is kept.
    const long long shifted = point + exponent;
    if (shifted <= 0) {
        d.integer = "0";
        d.fraction = std::string(static_cast<std::size_t>(std::min(-shifted, 4LL)), '0') + mantissa;
    } else if (shifted >= static_cast<long long>(mantissa.size())) {
        d.integer =
            mantissa + std::string(static_cast<std::size_t>(shifted) - mantissa.size(), '0');
    } else {
        d.integer = mantissa.substr(0, static_cast<std::size_t>(shifted));
        d.fraction = mantissa.substr(static_cast<std::size_t>(shifted));
    }
    d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size() - 1));
    return d;
}

// The absolute amount in cents as decimal digits, halves away from zero.
// Rounded on the decimal digits as written, so 1.005 gives 101 cents even
// though the nearest double lies below 1.005.
std::string centsOf(const Decimal& d) {
    std::string fraction = d.fraction;
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    std::string cents = d.integer + fraction.substr(0, 2);
    if (fraction[2] >= '5') {
        std::size_t i = cents.size();
        while (i > 0 && cents[i - 1] == '9') {
            cents[--i] = '0';
        }
        if (i == 0) {
            cents.insert(cents.begin(), '1');
        } else {
            ++cents[i - 1];
        }
    }
    return cents;
}

std::string grouped(const std::string& digits, char separator) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += separator;
        }
        out += digits[i];
    }
    return out;
}

std::string fixed(double value, int decimals) {
    // Halves away from zero; to_chars ignores the process locale, so a German
    // desktop locale cannot slip its decimal comma into the English style.
    const double scale = decimals == 0 ? 1 : 10;
    const double rounded = std::round(value * scale) / scale;
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::optional<double> number(const json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        const std::string_view s = trimAscii(value.get_ref<const std::string&>());
        double parsed = 0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        if (!s.empty() && error == std::errc() && end == s.data() + s.size() &&
            std::isfinite(parsed)) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}
}  // namespace

std::string money(const json& amount) {
    return money(amount, nullptr);
}

std::string money(const json& amount, const json& currency) {
    if (amount.is_null() || (amount.is_string() && amount.get_ref<const std::string&>().empty())) {
        return std::string(k_missing);
    }
    const std::optional<Decimal> decimal = parseDecimal(textForm(amount));
    if (!decimal) {
        return textForm(amount);
    }
    const bool de = german();
    std::string cents = centsOf(*decimal);
    cents.insert(0, std::string(cents.size() < 3 ? 3 - cents.size() : 0, '0'));
    const std::string number = grouped(cents.substr(0, cents.size() - 2), de ? '.' : ',') +
                               (de ? ',' : '.') + cents.substr(cents.size() - 2);
    const std::string sign = decimal->negative ? "-" : "";
    const bool euro = currency.is_null() || currency == "EUR";
    if (!de && euro) {
        return sign + "€" + number;
    }
    return sign + number + " " + (euro ? std::string("€") : textForm(currency));
}

std::string count(long long n) {
    const std::string text = std::to_string(n);
    const bool negative = n < 0;
    return (negative ? "-" : "") + grouped(text.substr(negative ? 1 : 0), german() ? '.' : ',');
}

std::string bytes(const json& n) {
    if (n.is_null()) {
        return std::string(k_missing);
    }
    std::optional<double> value = number(n);
    if (!value) {
        return n.is_string() ? textForm(n) : std::string(k_missing);
    }
    static constexpr const char* k_units[] = {"B", "KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    while (*value >= 1024 && unit + 1 < std::size(k_units)) {
        *value /= 1024;
        ++unit;
    }
    std::string text = fixed(*value, unit == 0 ? 0 : 1);
    if (german()) {
        text = replaceAll(std::move(text), ".", ",");
    }
    return text + " " + k_units[unit];
}

std::optional<std::string> payment(const json& state) {
    if (state.is_null()) {
        return std::nullopt;
    }
    static constexpr std::string_view k_states[] = {"open", "overdue", "partial", "paid",
                                                    "refunded"};
    for (std::string_view known : k_states) {
        if (state.is_string() && state.get_ref<const std::string&>() == known) {
            return t("payment." + std::string(known));
        }
    }
    return textForm(state);
}

std::string plain(const json& html) {
    const std::string source = html.is_null() ? std::string() : textForm(html);
    std::string text;
    text.reserve(source.size());
    for (std::size_t pos = 0; pos < source.size();) {
        const std::size_t close =
            source[pos] == '<' ? source.find('>', pos + 1) : std::string::npos;
        if (close != std::string::npos) {
            pos = close + 1;  // a whole tag; a "<" that never closes stays text
            continue;
        }
        text += source[pos++];
    }
    // "&amp;" first, so an escaped entity such as "&amp;lt;" ends up as "<".
    static constexpr std::pair<std::string_view, std::string_view> k_entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    for (const auto& [entity, character] : k_entities) {
        text = replaceAll(std::move(text), entity, character);
    }
    return collapseSpace(text);
}

}  // namespace tavlo::core
