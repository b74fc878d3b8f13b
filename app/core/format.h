#pragma once

// Display texts for the raw values the server sends (ISO 8601 texts, decimal
// texts, byte counts, state words) in the current language, and the parser
// for dates the user types. None of them fails on bad input: what cannot be
// read is shown as it came, or as k_missing.
//
// Values are taken as JSON values, the way they come out of a server answer:
// null stands for an absent value, and a key missing from an object can be
// passed as nlohmann::json() (null).

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::core {

// The display text of a missing value: an en dash.
inline constexpr std::string_view k_missing = "\u2013";

// 05.03.2024 (German) or 2024-03-05 (English), in local time.
std::string date(const nlohmann::json& text);
// date() followed by the local time of day, 24-hour clock: "05.03.2024 14:07".
std::string dateTime(const nlohmann::json& text);
// 1.234,50 € (German), €1,234.50 (English), 12,00 CHF; without a currency
// (or with null) the amount is in euro.
std::string money(const nlohmann::json& amount);
std::string money(const nlohmann::json& amount, const nlohmann::json& currency);
// A count with thousands separators: 1,234 (English), 1.234 (German).
std::string count(long long n);
// 1023 B, 1.5 KB, 1,0 MB (German), up to TB.
std::string bytes(const nlohmann::json& n);
// "just now", "3 min ago", "1 day ago" … relative to clockNow().
std::string ago(const nlohmann::json& text);
// The display word of a payment state; absent for null, other values as text.
std::optional<std::string> payment(const nlohmann::json& state);
// An HTML fragment as one line of plain text.
std::string plain(const nlohmann::json& html);
// A typed date (2024-3-5, 5.3.24, 05.03.2024) as the server's 2024-03-05;
// absent when the text is no date of the calendar.
std::optional<std::string> parseDate(std::string_view text);
// An ISO 8601 date and time of day (with "Z" or an offset; without one it is
// local time) as a point in time; absent for anything else, a date alone too.
std::optional<std::chrono::system_clock::time_point> parseDateTime(std::string_view text);
// A point in time as ISO 8601 text in UTC to the second ("2024-03-05T13:07:00Z"),
// the form date(), dateTime() and ago() read.
std::string isoText(std::chrono::system_clock::time_point when);
// At least two digits: 5 gives "05".
std::string two(long long n);

// The clock behind ago(). Tests fix it; an empty function restores the
// system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void setClock(Clock clock);
std::chrono::system_clock::time_point clockNow();

}  // namespace tavlo::core
