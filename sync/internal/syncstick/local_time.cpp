/*
 * Turns points in time into local date and time texts and checks day texts. Zero-padded fields,
 * largest first, make days with four-digit years sort as text in calendar order, which
 * pruneArchive() relies on when it compares folder names with localDayBefore().
 */
#include "local_time.h"

#include <cstdio>

namespace syncstick {

namespace {

std::tm localParts(std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    return parts;
}

std::string dayOf(const std::tm& parts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return buf;
}

}  // namespace

std::string localStamp(Clock::time_point when) {
    const std::tm parts = localParts(Clock::to_time_t(when));
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return dayOf(parts) + buf;
}

std::string localDay(Clock::time_point when) {
    return dayOf(localParts(Clock::to_time_t(when)));
}

std::string localDayBefore(Clock::time_point when, int days) {
    std::tm parts = localParts(Clock::to_time_t(when));
    // Noon keeps a daylight-saving jump from moving the result to another day.
    parts.tm_hour = 12;
    parts.tm_min = parts.tm_sec = 0;
    // The day may drop below 1, since mktime carries it into earlier months: 1 March 2024 less 2
    // days is day -1, which becomes 28 February.
    parts.tm_mday -= days;
    // Leaves it to mktime to find out whether daylight saving applies on the new day.
    parts.tm_isdst = -1;
    const std::time_t moved = std::mktime(&parts);
    return dayOf(localParts(moved));
}

std::string rfc3339(std::time_t when) {
    const std::tm parts = localParts(when);
    char buf[64];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string text = dayOf(parts) + buf;
    const long offset = parts.tm_gmtoff;
    if (offset == 0)
        return text + "Z";
    // The sign is written apart from the digits: -12600 seconds give 210 minutes and so "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text + buf;
}

bool isDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // With digits alone in these places, std::stoi below cannot throw.
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1)
        return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : lengths[month - 1];
    return day <= length;
}

}  // namespace syncstick
