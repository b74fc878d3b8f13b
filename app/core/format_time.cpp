/*
 * Every text is first parsed into a Stamp of plain calendar fields, and what is shown or compared
 * derives from those. For display, date() and dateTime() send the stamp through toLocal() and
 * print the fields; ago() and parseDateTime() turn it into a point on the system clock with
 * toTimePoint(). Parsing is all or nothing: one field out of range or one character left over
 * voids the whole text. parseDate() stands apart, with its own splitter and no zone conversion.
 * The only shared state is the function held by clock(), which setClock() replaces and clockNow()
 * consults on each call.
 */
#include "core/format.h"

// Dates and times: ISO 8601 stamps from the server shown in local time, the
// dates a user types, and the clock that tests set.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/format_detail.h"
#include "core/i18n.h"

namespace tavlo::core {
namespace {

using nlohmann::json;
using SysClock = std::chrono::system_clock;
using namespace format_detail;

// ---- ISO 8601 ---------------------------------------------------------------

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // 0 to 999999999; fraction digits past the ninth are dropped.
    long nanos = 0;
    // False means the fields are local time already, which sends toTimePoint() through mktime()
    // instead of its own arithmetic.
    bool zoned = false;
    int offsetSeconds = 0;  // east of UTC
};

// Reads exactly n digits at pos.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
    // Checked up front so the loop can index freely. Both pos and out change only when all n
    // digits were read, so a failed call leaves them as they were.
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

// Steps over c if it comes next and otherwise leaves pos alone, so it serves optional separators
// as well as required ones.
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

// The month indexes the table and must be 1 to 12; callers test it earlier in the same condition,
// and short-circuiting keeps a bad month out of here.
int daysInMonth(long long year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : k_days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives
    // era -1 and yoe 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // For 2024-03-05, era is 5, yoe 24 and doy 4, so doe is 8760 + 6 - 0 + 4 = 8770 and the result
    // 730485 + 8770 - 719468 = 19787.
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
    // A fraction is looked for only after seconds, so "14:07.5" is refused by the check for
    // leftovers at the end.
    if (expect(s, pos, ':')) {
        if (!digits(s, pos, 2, st.second)) {
            return std::nullopt;
        }
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            const std::size_t start = pos;
            // The first digit counts tenths of a second: ".25" gives 200000000 + 50000000. After
            // nine digits the scale is 0, so further ones are consumed without effect.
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
    // "24:00" and a leap second written as 60 are both refused.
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
            // The result is ignored because the colon is optional; "+01:" still fails, since
            // minutes must follow it.
            expect(s, pos, ':');
            if (!digits(s, pos, 2, minutes)) {
                return std::nullopt;
            }
        }
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        st.zoned = true;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
        st.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    return st;
}

// The type test must come first, as get_ref() throws for a value that is no string. Null and
// numbers simply yield no stamp.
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
    // The offset is subtracted because it counts east of UTC: 14:07+01:00 is 13:07 UTC.
    const long long utc = daysFromCivil(st.year, st.month, st.day) * 86400 + st.hour * 3600 +
                          st.minute * 60 + st.second - st.offsetSeconds;
    const std::time_t when = static_cast<std::time_t>(utc);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return st;
    }
    // The copy still carries zoned and offsetSeconds, so the result is for printing only;
    // toTimePoint() would subtract the offset from fields that are already local.
    Stamp out = st;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
}

// A zoned stamp gives the same point on any machine; one without a zone depends on the local zone
// rules that mktime() applies.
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
    // A time point spans about 292 years either side of 1970 (nanoseconds
    // in 64 bits). A stamp is kept within half of that, about 1824 to 2116,
    // so that it and its distance to now ("ago") never overflow; one beyond
    // stays at that end.
    constexpr long long span =
        std::chrono::duration_cast<std::chrono::seconds>(SysClock::duration::max()).count() / 2;
    // Must happen before the cast below, whose conversion to the finer unit multiplies the seconds
    // and could overflow.
    seconds = std::clamp(seconds, -span, span);
    return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(st.nanos)));
}

std::string dateText(const Stamp& local) {
    if (german()) {
        return two(local.day) + "." + two(local.month) + "." + std::to_string(local.year);
    }
    return std::to_string(local.year) + "-" + two(local.month) + "-" + two(local.day);
}

// A static inside the function exists from its first use on, whatever the order in which other
// globals are set up. It starts out empty, which means the system clock.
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
    // An empty string counts as absent; without this test it would fail to parse and be shown as
    // an empty text.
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
    // Converted before the date is printed, since the day itself may change: 23:30Z on 5 March is
    // 00:30 on 6 March one hour east of UTC. A date without a time shows 00:00.
    const Stamp local = toLocal(*stamp);
    return dateText(local) + " " + two(local.hour) + ":" + two(local.minute);
}

std::string ago(const json& text) {
    // Unlike date(), anything unreadable gives k_missing here, not its own text; null takes this
    // path too.
    const std::optional<Stamp> stamp = parseIso(text);
    if (!stamp) {
        return std::string(k_missing);
    }
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clockNow() - toTimePoint(*stamp)).count();
    // Also catches stamps in the future, whose distance is negative.
    if (seconds < 60) {
        return t("time.just_now");
    }
    if (seconds < 3600) {
        // Whole units, rounded down: 3599 seconds are 59 minutes.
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

std::optional<std::string> parseDate(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Splits "a<sep>b<sep>c" into three runs of digits of the given lengths.
    const auto split = [&](char separator, std::pair<int, int> first, std::pair<int, int> second,
                           std::pair<int, int> third, int(&out)[3]) {
        // Each pair holds the two lengths allowed, not a range: {2, 4} takes "24" and "2024" but
        // not "202".
        const std::pair<int, int> lengths[3] = {first, second, third};
        std::size_t pos = 0;
        for (int part = 0; part < 3; ++part) {
            if (part > 0 && !expect(trimmed, pos, separator)) {
                return false;
            }
            const std::size_t start = pos;
            int value = 0;
            // Stops at the longer length, so a surplus digit fails at the next separator or at the
            // end, and value stays far below overflow.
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
    // A failed attempt may leave some parts written; that does no harm, as the second one fills
    // all three before it returns true.
    if (split('-', {4, 4}, {1, 2}, {1, 2}, parts)) {
        year = parts[0];
        month = parts[1];
        day = parts[2];
    } else if (split('.', {1, 2}, {1, 2}, {2, 4}, parts)) {
        day = parts[0];
        month = parts[1];
        // Two digits mean this century: 24 becomes 2024 and 99 becomes 2099.
        year = parts[2] < 100 ? parts[2] + 2000 : parts[2];
    } else {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    // Always four digits: "0999-01-01", never "999-01-01".
    std::string yearText = std::to_string(year);
    // The min() keeps the unsigned subtraction from wrapping; 999 gets 4 - 3 = 1 zero.
    yearText.insert(0, 4 - std::min<std::size_t>(4, yearText.size()), '0');
    return yearText + "-" + two(month) + "-" + two(day);
}

std::optional<SysClock::time_point> parseDateTime(std::string_view text) {
    // A date alone names a day, not a point in time.
    if (text.size() <= 10) {
        // Ten characters are the length of "2024-03-05", which parseIsoText() would accept as
        // midnight.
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
    // A time the C library cannot break down into fields gives an empty text.
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return {};
    }
    char buffer[32] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

void setClock(Clock clock_) {
    // The parameter's trailing underscore keeps it from hiding the clock() function called here.
    clock() = std::move(clock_);
}

SysClock::time_point clockNow() {
    // The first pair of parentheses fetches the stored function, the second calls it; calling an
    // empty one would throw, hence the test.
    return clock() ? clock()() : SysClock::now();
}

}  // namespace tavlo::core
