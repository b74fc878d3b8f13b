#pragma once

// What the document page decides from the document object it loaded (the
// server's document answer with its page data under "_page"): who may edit
// or correct it, which entries the edit menu offers, the rows of its details,
// its tag chips, the name a download proposes and the field values the
// fields dialog starts with. The view only shows these.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// The key under which the document object keeps its page data.
inline constexpr const char* k_page_key = "_page";

// Stores the page data in the document object; null when it could not be
// loaded.
void attachPage(core::Json& document, core::Json page);
// The page data, or null when the document has none (not loaded, or failed).
const core::Json* pageData(const core::Json& document);

// A JSON value as the page writes it: a text as it is, null as the empty
// text, anything else in its JSON form (2025, 842.17, true).
std::string valueText(const core::Json& value);
// The text member `key` of an object; absent when it is missing or no text.
std::optional<std::string> textMember(const core::Json& object, const char* key);

// Page data decides; without it, the user's role in the document's tenant
// (editorTenants: the tenants where the user is editor or owner).
bool canEdit(const core::Json& document, const std::vector<std::string>& editorTenants);
// Filed, editable, and not locked for audit-proof archiving ("gobd").
bool canCorrect(const core::Json& document, const std::vector<std::string>& editorTenants);

enum class EditEntry { Correct, Fields, Tags, Paid, Tax, Employer, Paper };

// The edit menu's entries for the document, in menu order.
std::vector<EditEntry> editEntries(const core::Json& document,
                                   const std::vector<std::string>& editorTenants);
const char* entryLabelKey(EditEntry entry);
const char* entryIcon(EditEntry entry);

// One row of the details: a small label above its value.
struct FactRow {
    std::string label;
    std::string value;
    bool operator==(const FactRow&) const = default;
};

// The document's details in the current language, in order; rows without a
// value are left out.
std::vector<FactRow> documentFacts(const core::Json& document);
// "#tag" for each of the document's tags, in order.
std::vector<std::string> tagChips(const core::Json& document);

// The file name a download proposes: the last part of the filed path, else
// the name the file came in with, else "document.default_name".
std::string downloadName(const core::Json& document);

// The fields dialog's starting values: the page data's fields list, or the
// document's own fields when it has no page data.
std::map<std::string, std::string> fieldValues(const core::Json& document);
// The document's tags, and the tags already used in its tenant.
std::vector<std::string> documentTags(const core::Json& document);
std::vector<std::string> knownTags(const core::Json& document);
// The page data's object member `key` ("tax", "employer", "paper"), or null.
const core::Json* pageObject(const core::Json& document, const char* key);

}  // namespace tavlo::logic
