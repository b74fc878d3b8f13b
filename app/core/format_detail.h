#pragma once

// Small pieces the formatting files of the core share (format.cpp for
// numbers and texts, format_time.cpp for dates and times); nothing outside
// them uses these.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/i18n.h"

namespace tavlo::core::format_detail {

inline bool german() {
    return currentLanguage() == "de";
}

// What a value that cannot be formatted shows: its own text.
inline std::string textForm(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both ends trimmed of white space, the inside kept as it is.
std::string_view trimSpace(std::string_view text);

}  // namespace tavlo::core::format_detail
