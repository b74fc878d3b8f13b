#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace syncstick {

using Clock = std::chrono::system_clock;

// Local date and time "2024-03-01T08:05:09" (no zone), as the marker keeps it.
std::string localStamp(Clock::time_point when);
// Local day "2024-03-01".
std::string localDay(Clock::time_point when);
// The local day `days` calendar days before `when` (daylight saving safe).
std::string localDayBefore(Clock::time_point when, int days);
// RFC 3339 to the second with the local offset, "Z" for offset zero.
std::string rfc3339(std::time_t when);
// True for a real calendar day written as four-digit year "-" month "-" day.
bool isDay(const std::string& text);

}  // namespace syncstick
