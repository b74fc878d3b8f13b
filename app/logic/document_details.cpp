/*
 * Reads the loaded document object and its attached page data and derives what the document page
 * shows and offers. attachPage has to run first for the page data to count; pageData and
 * pageObject then give the other functions access to it, and those fall back to the document's own
 * members or leave entries out when it is absent. Reading goes through member, textMember and
 * valueText, so missing or differently typed members become absent or empty values instead of
 * errors. Permissions build on each other: editEntries asks canCorrect, which asks canEdit.
 */
#include "logic/document_details.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/edit_forms.h"

namespace tavlo::logic {

namespace {

// Keeps the text items of a list in order and skips items of other types; anything but an array
// gives an empty list.
std::vector<std::string> texts(const core::Json& list) {
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const core::Json& item : list) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

void attachPage(core::Json& document, core::Json page) {
    document[k_page_key] = std::move(page);
}

// The pointer leads into the document itself, so it must not outlive the document or a change to
// it. A null stored by attachPage after a failed load reads the same as no page data at all.
const core::Json* pageData(const core::Json& document) {
    const core::Json& page = member(document, k_page_key);
    return page.is_object() ? &page : nullptr;
}

std::string valueText(const core::Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    // dump would put a text in quotes, which is why texts are returned before this point.
    return value.dump();
}

std::optional<std::string> textMember(const core::Json& object, const char* key) {
    const core::Json& value = member(object, key);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool canEdit(const core::Json& document, const std::vector<std::string>& editorTenants) {
    // With page data the answer is final: a "can_edit" that is missing or not exactly true
    // refuses, and the tenant list is not consulted.
    if (const core::Json* page = pageData(document))
        return member(*page, "can_edit") == true;
    const auto tenant = textMember(document, "tenant");
    return tenant &&
           std::find(editorTenants.begin(), editorTenants.end(), *tenant) != editorTenants.end();
}

bool canCorrect(const core::Json& document, const std::vector<std::string>& editorTenants) {
    if (member(document, "status") != "filed" || !canEdit(document, editorTenants))
        return false;
    const core::Json* page = pageData(document);
    // Any value of "gobd" other than null locks the document, even false. Without page data the
    // lock does not enter the decision.
    return page == nullptr || member(*page, "gobd").is_null();
}

// Null covers three cases alike: no page data, no such member, or a member that is not an object.
// Callers can therefore test the pointer alone. It points into the document, as pageData's does.
const core::Json* pageObject(const core::Json& document, const char* key) {
    const core::Json* page = pageData(document);
    if (page == nullptr)
        return nullptr;
    const core::Json& value = member(*page, key);
    return value.is_object() ? &value : nullptr;
}

std::vector<EditEntry> editEntries(const core::Json& document,
                                   const std::vector<std::string>& editorTenants) {
    std::vector<EditEntry> entries;
    if (canCorrect(document, editorTenants))
        entries.push_back(EditEntry::Correct);
    entries.push_back(EditEntry::Fields);
    entries.push_back(EditEntry::Tags);
    // A document without a payment status gets no entry; "paid" and "refunded" are settled. Any
    // other status, such as "open", offers the entry.
    const core::Json& payment = member(document, "payment_status");
    if (!payment.is_null() && payment != "paid" && payment != "refunded")
        entries.push_back(EditEntry::Paid);
    // The last three entries depend on objects in the page data, so a document without page data
    // does not offer them.
    if (pageObject(document, "tax"))
        entries.push_back(EditEntry::Tax);
    if (pageObject(document, "employer"))
        entries.push_back(EditEntry::Employer);
    if (pageObject(document, "paper"))
        entries.push_back(EditEntry::Paper);
    return entries;
}

const char* entryLabelKey(EditEntry entry) {
    switch (entry) {
        case EditEntry::Correct:
            return "correct.title";
        case EditEntry::Fields:
            return "edit.fields";
        case EditEntry::Tags:
            return "edit.tags";
        case EditEntry::Paid:
            return "edit.paid";
        case EditEntry::Tax:
            return "edit.tax";
        case EditEntry::Employer:
            return "edit.employer";
        case EditEntry::Paper:
            return "edit.paper";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new entry is not handled here.
    return "";
}

const char* entryIcon(EditEntry entry) {
    // The closest pictures the desktop's icon theme has for: move file, edit
    // note, tag, payment, taxes, work, archive box.
    switch (entry) {
        case EditEntry::Correct:
            return "document-send-symbolic";
        case EditEntry::Fields:
            return "document-edit-symbolic";
        case EditEntry::Tags:
            return "user-bookmarks-symbolic";
        case EditEntry::Paid:
            return "auth-smartcard-symbolic";
        case EditEntry::Tax:
            return "accessories-calculator-symbolic";
        case EditEntry::Employer:
            return "system-users-symbolic";
        case EditEntry::Paper:
            return "package-x-generic-symbolic";
    }
    return "";
}

std::vector<FactRow> documentFacts(const core::Json& document) {
    std::vector<FactRow> rows;
    // Drops empty values and the missing mark in one place, so the calls below can pass whatever
    // they read without testing it first.
    const auto add = [&rows](const char* key, std::string value) {
        if (!value.empty() && value != core::k_missing)
            rows.push_back({core::t(key), std::move(value)});
    };
    const core::Json* page = pageData(document);

    // The area is appended to the tenant in the same row: tenant "home" with area "car" reads
    // "home / car".
    std::string tenant = valueText(member(document, "tenant"));
    if (const core::Json& area = member(document, "area"); !area.is_null())
        tenant += " / " + valueText(area);
    add("document.tenant", tenant);
    // The full name is preferred; the document's "correspondent" member stands in only when the
    // name is null or missing.
    const core::Json& name = member(document, "correspondent_name");
    add("document.correspondent",
        valueText(name.is_null() ? member(document, "correspondent") : name));
    add("document.type", valueText(member(document, "type")));
    add("document.date", core::date(member(document, "doc_date")));
    add("document.number", valueText(member(document, "number")));
    add("document.status", valueText(member(document, "status")));
    if (const core::Json& payment = member(document, "payment_status"); !payment.is_null())
        add("document.payment", core::payment(payment).value_or(""));
    if (const core::Json& paid = member(document, "paid_on"); !paid.is_null())
        add("document.paid_on", core::date(paid));
    add("document.path", valueText(member(document, "path")));
    add("document.original", valueText(member(document, "original_filename")));
    if (const core::Json& language = member(document, "language"); !language.is_null())
        add("edit.language", languageLabel(valueText(language)));

    if (const core::Json* employer = pageObject(document, "employer")) {
        if (const core::Json& current = member(*employer, "current"); current.is_object())
            add("edit.employer", valueText(member(current, "name")));
    }
    if (const core::Json* paper = pageObject(document, "paper")) {
        if (const core::Json& original = member(*paper, "original"); original.is_object()) {
            // A place without an archive number yet still shows the place.
            add("edit.paper", joined({valueText(member(original, "label")),
                                      valueText(member(original, "location"))},
                                     " \u00b7 "));
        }
    }
    // The tax row appears only when "relevant" is exactly true. It starts with the translated yes,
    // then adds the category's label and the year as far as they are known, for example yes, label
    // and 2025 with dots between them.
    if (const core::Json* tax = pageObject(document, "tax");
        tax != nullptr && member(*tax, "relevant") == true) {
        std::vector<std::string> parts = {core::t("edit.tax_yes")};
        const core::Json& category = member(*tax, "category");
        if (const core::Json& categories = member(*tax, "categories"); categories.is_array()) {
            // The page data stores the category as a key, so its label is looked up in the list
            // beside it. A key that is not listed adds nothing to the row. The contains check has
            // to come before the indexing, because reading a missing key of a const JSON object
            // with [] is not allowed.
            const auto match =
                std::find_if(categories.begin(), categories.end(), [&](const core::Json& entry) {
                    return entry.is_object() && entry.contains("key") && entry["key"] == category;
                });
            if (match != categories.end())
                parts.push_back(valueText(member(*match, "label")));
        }
        if (const core::Json& year = member(*tax, "year"); !year.is_null())
            parts.push_back(valueText(year));
        add("edit.tax", joined(parts, " \u00b7 "));
    }

    // The document's recognised fields, each overridden (or joined at the end)
    // by the page data's list, which holds the corrected values.
    std::vector<std::pair<std::string, std::string>> fields;
    // Replaces a value in place, so a corrected field keeps its position, and appends a name not
    // seen before. Own fields a=1, b=2 with page entries b=3, c=4 give a=1, b=3, c=4. The vector
    // keeps this order, which a map would not.
    const auto set = [&fields](const std::string& field, std::string value) {
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& entry) { return entry.first == field; });
        if (it != fields.end())
            it->second = std::move(value);
        else
            fields.emplace_back(field, std::move(value));
    };
    if (const core::Json& own = member(document, "fields"); own.is_object()) {
        for (const auto& [field, value] : own.items())
            set(field, valueText(value));
    }
    if (page != nullptr) {
        if (const core::Json& list = member(*page, "fields"); list.is_array()) {
            for (const core::Json& entry : list) {
                if (auto field = textMember(entry, "name"))
                    set(*field, valueText(member(entry, "value")));
            }
        }
    }
    // Empty values are filtered only after the merge. A field corrected to an empty text thus
    // loses its row; filtering earlier would let the document's old value show again.
    for (const auto& [field, value] : fields) {
        if (!value.empty() && value != core::k_missing)
            rows.push_back({fieldLabel(field), value});
    }
    return rows;
}

std::vector<std::string> tagChips(const core::Json& document) {
    std::vector<std::string> chips;
    for (const std::string& tag : documentTags(document))
        chips.push_back("#" + tag);
    return chips;
}

std::string downloadName(const core::Json& document) {
    if (auto path = textMember(document, "path")) {
        // An empty last part does not end the search; the next source is tried instead.
        if (std::string name = lastPart(*path); !name.empty())
            return name;
    }
    if (auto original = textMember(document, "original_filename")) {
        // Only a name: a folder in it would not be the user's choice.
        if (std::string name = lastPart(*original); !name.empty())
            return name;
    }
    return core::t("document.default_name");
}

std::map<std::string, std::string> fieldValues(const core::Json& document) {
    std::map<std::string, std::string> values;
    // Unlike documentFacts, this does not merge the two sources: once page data exists, the
    // document's own fields are ignored, even if the page's list is missing and the result is
    // empty. If a name occurs twice in the list, the last value wins.
    if (const core::Json* page = pageData(document)) {
        if (const core::Json& list = member(*page, "fields"); list.is_array()) {
            for (const core::Json& entry : list) {
                if (auto field = textMember(entry, "name"))
                    values[*field] = valueText(member(entry, "value"));
            }
        }
        return values;
    }
    if (const core::Json& own = member(document, "fields"); own.is_object()) {
        for (const auto& [field, value] : own.items())
            values[field] = valueText(value);
    }
    return values;
}

std::vector<std::string> documentTags(const core::Json& document) {
    return texts(member(document, "tags"));
}

std::vector<std::string> knownTags(const core::Json& document) {
    const core::Json* page = pageData(document);
    return page == nullptr ? std::vector<std::string>() : texts(member(*page, "known_tags"));
}

}  // namespace tavlo::logic
