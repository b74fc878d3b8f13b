#include "core/format.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/i18n.h"

namespace tavlo::core {
namespace {

using nlohmann::json;
using SysClock = std::chrono::system_clock;

bool german() {
    return currentLanguage() == "de";
}

// What a value that cannot be formatted shows: its own text.
std::string textForm(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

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

// Both ends trimmed of white space, the inside kept as it is.
std::string_view trimSpace(std::string_view text) {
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

// ---- ISO 8601 ---------------------------------------------------------------

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long nanos = 0;
    bool zoned = false;
    int offsetSeconds = 0;  // east of UTC
};

// Reads exactly n digits at pos.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
    if (pos + n > s.size()) {
        return false;
    }
    int value = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(s[pos + i])) {
            return false;
        }
        value = value * 10 + (s[pos + i] - '0');
    }
    pos += n;
    out = value;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool isLeapYear(long long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(long long year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : k_days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A date ("2024-03-05"), or a date and time of day separated by "T" or a blank
// ("2024-03-05T14:07", with optional seconds, a fraction after "." or "," and
// a zone "Z" or an offset "+01:00", "+0100" or "+01").
std::optional<Stamp> parseIsoText(std::string_view s) {
    Stamp st;
    std::size_t pos = 0;
    if (!digits(s, pos, 4, st.year) || !expect(s, pos, '-') || !digits(s, pos, 2, st.month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, st.day)) {
        return std::nullopt;
    }
    if (st.month < 1 || st.month > 12 || st.day < 1 || st.day > daysInMonth(st.year, st.month)) {
        return std::nullopt;
    }
    if (pos == s.size()) {
        return st;
    }
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') {
        return std::nullopt;
    }
    ++pos;
    if (!digits(s, pos, 2, st.hour) || !expect(s, pos, ':') || !digits(s, pos, 2, st.minute)) {
        return std::nullopt;
    }
    if (expect(s, pos, ':')) {
        if (!digits(s, pos, 2, st.second)) {
            return std::nullopt;
        }
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            const std::size_t start = pos;
            long scale = 100000000;
            while (pos < s.size() && isDigit(s[pos])) {
                st.nanos += (s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            if (pos == start) {
                return std::nullopt;
            }
        }
    }
    if (st.hour > 23 || st.minute > 59 || st.second > 59) {
        return std::nullopt;
    }
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        st.zoned = true;
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int hours = 0;
        int minutes = 0;
        if (!digits(s, pos, 2, hours)) {
            return std::nullopt;
        }
        if (pos < s.size()) {
            expect(s, pos, ':');
            if (!digits(s, pos, 2, minutes)) {
                return std::nullopt;
            }
        }
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        st.zoned = true;
        st.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    return st;
}

std::optional<Stamp> parseIso(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return parseIsoText(value.get_ref<const std::string&>());
}

// The stamp's wall-clock fields in local time. A stamp without zone already
// is local time and stays exactly as written.
Stamp toLocal(const Stamp& st) {
    if (!st.zoned) {
        return st;
    }
    const long long utc = daysFromCivil(st.year, st.month, st.day) * 86400 + st.hour * 3600 +
                          st.minute * 60 + st.second - st.offsetSeconds;
    const std::time_t when = static_cast<std::time_t>(utc);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return st;
    }
    Stamp out = st;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
}

SysClock::time_point toTimePoint(const Stamp& st) {
    long long seconds = 0;
    if (st.zoned) {
        seconds = daysFromCivil(st.year, st.month, st.day) * 86400 + st.hour * 3600 +
                  st.minute * 60 + st.second - st.offsetSeconds;
    } else {
        std::tm local{};
        local.tm_year = st.year - 1900;
        local.tm_mon = st.month - 1;
        local.tm_mday = st.day;
        local.tm_hour = st.hour;
        local.tm_min = st.minute;
        local.tm_sec = st.second;
        local.tm_isdst = -1;  // let the zone rules decide summer time
        seconds = std::mktime(&local);
    }
    return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(st.nanos)));
}

std::string dateText(const Stamp& local) {
    if (german()) {
        return two(local.day) + "." + two(local.month) + "." + std::to_string(local.year);
    }
    return std::to_string(local.year) + "-" + two(local.month) + "-" + two(local.day);
}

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

Clock& clock() {
    static Clock current;
    return current;
}

}  // namespace

std::string two(long long n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

std::string date(const json& text) {
    if (text.is_null() || (text.is_string() && text.get_ref<const std::string&>().empty())) {
        return std::string(k_missing);
    }
    const std::optional<Stamp> stamp = parseIso(text);
    if (!stamp) {
        return textForm(text);
    }
    return dateText(toLocal(*stamp));
}

std::string dateTime(const json& text) {
    if (text.is_null() || (text.is_string() && text.get_ref<const std::string&>().empty())) {
        return std::string(k_missing);
    }
    const std::optional<Stamp> stamp = parseIso(text);
    if (!stamp) {
        return textForm(text);
    }
    const Stamp local = toLocal(*stamp);
    return dateText(local) + " " + two(local.hour) + ":" + two(local.minute);
}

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

std::string ago(const json& text) {
    const std::optional<Stamp> stamp = parseIso(text);
    if (!stamp) {
        return std::string(k_missing);
    }
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clockNow() - toTimePoint(*stamp)).count();
    if (seconds < 60) {
        return t("time.just_now");
    }
    if (seconds < 3600) {
        return t("time.minutes_ago", {{"n", std::to_string(seconds / 60)}});
    }
    if (seconds < 86400) {
        return t("time.hours_ago", {{"n", std::to_string(seconds / 3600)}});
    }
    const long long days = seconds / 86400;
    if (days == 1) {
        return t("time.day_ago");
    }
    return t("time.days_ago", {{"n", std::to_string(days)}});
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

std::optional<std::string> parseDate(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Splits "a<sep>b<sep>c" into three runs of digits of the given lengths.
    const auto split = [&](char separator, std::pair<int, int> first, std::pair<int, int> second,
                           std::pair<int, int> third, int(&out)[3]) {
        const std::pair<int, int> lengths[3] = {first, second, third};
        std::size_t pos = 0;
        for (int part = 0; part < 3; ++part) {
            if (part > 0 && !expect(trimmed, pos, separator)) {
                return false;
            }
            const std::size_t start = pos;
            int value = 0;
            while (pos < trimmed.size() && isDigit(trimmed[pos]) &&
                   static_cast<int>(pos - start) < lengths[part].second) {
                value = value * 10 + (trimmed[pos++] - '0');
            }
            const int length = static_cast<int>(pos - start);
            if (length < lengths[part].first ||
                (length != lengths[part].first && length != lengths[part].second)) {
                return false;
            }
            out[part] = value;
        }
        return pos == trimmed.size();
    };
    int year = 0;
    int month = 0;
    int day = 0;
    int parts[3] = {};
    if (split('-', {4, 4}, {1, 2}, {1, 2}, parts)) {
        year = parts[0];
        month = parts[1];
        day = parts[2];
    } else if (split('.', {1, 2}, {1, 2}, {2, 4}, parts)) {
        day = parts[0];
        month = parts[1];
        year = parts[2] < 100 ? parts[2] + 2000 : parts[2];
    } else {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    return std::to_string(year) + "-" + two(month) + "-" + two(day);
}

std::optional<SysClock::time_point> parseDateTime(std::string_view text) {
    // A date alone names a day, not a point in time.
    if (text.size() <= 10) {
        return std::nullopt;
    }
    const std::optional<Stamp> stamp = parseIsoText(text);
    if (!stamp) {
        return std::nullopt;
    }
    return toTimePoint(*stamp);
}

std::string isoText(SysClock::time_point when) {
    const std::time_t seconds = SysClock::to_time_t(when);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return {};
    }
    char buffer[32] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

void setClock(Clock clock_) {
    clock() = std::move(clock_);
}

SysClock::time_point clockNow() {
    return clock() ? clock()() : SysClock::now();
}

}  // namespace tavlo::core
