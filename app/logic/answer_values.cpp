/*
 * Reads JSON answers tolerantly: each helper checks a value's type before converting it, so an
 * unexpected shape gives a fallback instead of an exception. Results of member can be passed
 * straight to the others.
 */
#include "logic/answer_values.h"

#include <nlohmann/json.hpp>

#include "core/format.h"

namespace tavlo::logic {

// The result refers into `object` or to the shared null, so it must not outlive `object`.
const core::Json& member(const core::Json& object, std::string_view key) {
    static const core::Json k_null;
    if (!object.is_object())
        return k_null;
    const auto it = object.find(key);
    return it == object.end() ? k_null : *it;
}

bool flag(const core::Json& object, std::string_view key) {
    const core::Json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

std::optional<std::string> textOf(const core::Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> nonEmptyText(const core::Json& value) {
    std::optional<std::string> text = textOf(value);
    if (text && text->empty())
        return std::nullopt;
    return text;
}

std::string shown(const core::Json& value) {
    if (value.is_null())
        return std::string(core::k_missing);
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

long long countOf(const core::Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        // A count beyond what a whole number holds (1e300) is no count; its
        // conversion would be undefined.
        const double number = value.get<double>();
        // Just below 2^63, about 9.223e18, so the cast stays in range. NaN fails both comparisons
        // and gives 0; -3.7 gives -3.
        constexpr double limit = 9.2e18;
        return number > -limit && number < limit ? static_cast<long long>(number) : 0;
    }
    return 0;
}

// A path ending in "/" gives an empty text.
std::string lastPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<core::Json> objects(const core::Json& list) {
    std::vector<core::Json> out;
    if (!list.is_array())
        return out;
    for (const core::Json& item : list) {
        if (item.is_object())
            out.push_back(item);
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        // Testing the output rather than the position avoids a leading separator when the first
        // parts are empty: "", "a", "b" with ", " gives "a, b".
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

}  // namespace tavlo::logic
