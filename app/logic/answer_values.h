#pragma once

// Reading server answers key by key, the same way on every screen: a missing
// member reads as null, only the boolean true counts as yes, counts that are
// null or no number count 0, and values shown as they are appear in their
// text form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// The member `key` of `object`; null when object is no object or lacks it.
const core::Json& member(const core::Json& object, std::string_view key);
// True only when the member is the boolean true.
bool flag(const core::Json& object, std::string_view key);
// The value when it is a text.
std::optional<std::string> textOf(const core::Json& value);
// The value when it is a text that is not empty.
std::optional<std::string> nonEmptyText(const core::Json& value);
// A value shown as it is: a text unchanged, a number or a flag in its JSON
// form, null as the missing-value dash.
std::string shown(const core::Json& value);
// A whole number; null, texts and other values count 0, fractions are cut.
long long countOf(const core::Json& value);
// The part of a path after its last "/".
std::string lastPart(const std::string& path);
// The elements of an array that are objects, in order; empty for anything else.
std::vector<core::Json> objects(const core::Json& list);
// Texts joined with `separator`, empty ones left out.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace tavlo::logic
