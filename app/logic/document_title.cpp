/*
 * Builds a document's display title from the parts that have text, and tries the path, the
 * original file name and a translated default in turn only when no part has any.
 */
#include "logic/document_title.h"

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/answer_values.h"

namespace tavlo::logic {

namespace {

// The first key's value, or the second's when the first is null or missing.
const core::Json& orElse(const core::Json& document, const char* key, const char* fallback) {
    const core::Json& value = member(document, key);
    return value.is_null() ? member(document, fallback) : value;
}

}  // namespace

std::string title(const core::Json& document) {
    std::vector<std::string> parts;
    // The list holds pointers to the JSON values, so nothing is copied until a text is kept. Each
    // part is judged alone: a document with only a type and a title is shown as those two, joined.
    for (const core::Json* candidate :
         {&orElse(document, "correspondent_name", "correspondent"), &member(document, "type"),
          &orElse(document, "number", "title")}) {
        if (auto text = nonEmptyText(*candidate))
            parts.push_back(std::move(*text));
    }
    if (!parts.empty())
        return joined(parts, " · ");
    if (auto path = nonEmptyText(member(document, "path")); path && !lastPart(*path).empty())
        return lastPart(*path);
    if (auto name = nonEmptyText(member(document, "original_filename")))
        return *name;
    return core::t("common.document");
}

}  // namespace tavlo::logic
