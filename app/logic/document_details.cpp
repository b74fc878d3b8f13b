#include "logic/document_details.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/edit_forms.h"

namespace tavlo::logic {

namespace {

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

// The part of a "/"-separated path after its last "/".
std::string lastPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const core::Json& memberOf(const core::Json& object, const char* key) {
    static const core::Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::string joinTexts(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

void attachPage(core::Json& document, core::Json page) {
    document[k_page_key] = std::move(page);
}

const core::Json* pageData(const core::Json& document) {
    const core::Json& page = memberOf(document, k_page_key);
    return page.is_object() ? &page : nullptr;
}

std::string textOf(const core::Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

std::optional<std::string> textMember(const core::Json& object, const char* key) {
    const core::Json& value = memberOf(object, key);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool canEdit(const core::Json& document, const std::vector<std::string>& editorTenants) {
    if (const core::Json* page = pageData(document))
        return memberOf(*page, "can_edit") == true;
    const auto tenant = textMember(document, "tenant");
    return tenant &&
           std::find(editorTenants.begin(), editorTenants.end(), *tenant) != editorTenants.end();
}

bool canCorrect(const core::Json& document, const std::vector<std::string>& editorTenants) {
    if (memberOf(document, "status") != "filed" || !canEdit(document, editorTenants))
        return false;
    const core::Json* page = pageData(document);
    return page == nullptr || memberOf(*page, "gobd").is_null();
}

const core::Json* pageObject(const core::Json& document, const char* key) {
    const core::Json* page = pageData(document);
    if (page == nullptr)
        return nullptr;
    const core::Json& value = memberOf(*page, key);
    return value.is_object() ? &value : nullptr;
}

std::vector<EditEntry> editEntries(const core::Json& document,
                                   const std::vector<std::string>& editorTenants) {
    std::vector<EditEntry> entries;
    if (canCorrect(document, editorTenants))
        entries.push_back(EditEntry::Correct);
    entries.push_back(EditEntry::Fields);
    entries.push_back(EditEntry::Tags);
    const core::Json& payment = memberOf(document, "payment_status");
    if (!payment.is_null() && payment != "paid" && payment != "refunded")
        entries.push_back(EditEntry::Paid);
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
    const auto add = [&rows](const char* key, std::string value) {
        if (!value.empty() && value != core::kMissing)
            rows.push_back({core::t(key), std::move(value)});
    };
    const core::Json* page = pageData(document);

    std::string tenant = textOf(memberOf(document, "tenant"));
    if (const core::Json& area = memberOf(document, "area"); !area.is_null())
        tenant += " / " + textOf(area);
    add("document.tenant", tenant);
    const core::Json& name = memberOf(document, "correspondent_name");
    add("document.correspondent",
        textOf(name.is_null() ? memberOf(document, "correspondent") : name));
    add("document.type", textOf(memberOf(document, "type")));
    add("document.date", core::date(memberOf(document, "doc_date")));
    add("document.number", textOf(memberOf(document, "number")));
    add("document.status", textOf(memberOf(document, "status")));
    if (const core::Json& payment = memberOf(document, "payment_status"); !payment.is_null())
        add("document.payment", core::payment(payment).value_or(""));
    if (const core::Json& paid = memberOf(document, "paid_on"); !paid.is_null())
        add("document.paid_on", core::date(paid));
    add("document.path", textOf(memberOf(document, "path")));
    add("document.original", textOf(memberOf(document, "original_filename")));
    if (const core::Json& language = memberOf(document, "language"); !language.is_null())
        add("edit.language", languageLabel(textOf(language)));

    if (const core::Json* employer = pageObject(document, "employer")) {
        if (const core::Json& current = memberOf(*employer, "current"); current.is_object())
            add("edit.employer", textOf(memberOf(current, "name")));
    }
    if (const core::Json* paper = pageObject(document, "paper")) {
        if (const core::Json& original = memberOf(*paper, "original"); original.is_object()) {
            // A place without an archive number yet still shows the place.
            add("edit.paper", joinTexts({textOf(memberOf(original, "label")),
                                         textOf(memberOf(original, "location"))},
                                        " \u00b7 "));
        }
    }
    if (const core::Json* tax = pageObject(document, "tax");
        tax != nullptr && memberOf(*tax, "relevant") == true) {
        std::vector<std::string> parts = {core::t("edit.tax_yes")};
        const core::Json& category = memberOf(*tax, "category");
        if (const core::Json& categories = memberOf(*tax, "categories"); categories.is_array()) {
            const auto match =
                std::find_if(categories.begin(), categories.end(), [&](const core::Json& entry) {
                    return entry.is_object() && entry.contains("key") && entry["key"] == category;
                });
            if (match != categories.end())
                parts.push_back(textOf(memberOf(*match, "label")));
        }
        if (const core::Json& year = memberOf(*tax, "year"); !year.is_null())
            parts.push_back(textOf(year));
        add("edit.tax", joinTexts(parts, " \u00b7 "));
    }

    // The document's recognised fields, each overridden (or joined at the end)
    // by the page data's list, which holds the corrected values.
    std::vector<std::pair<std::string, std::string>> fields;
    const auto set = [&fields](const std::string& field, std::string value) {
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& entry) { return entry.first == field; });
        if (it != fields.end())
            it->second = std::move(value);
        else
            fields.emplace_back(field, std::move(value));
    };
    if (const core::Json& own = memberOf(document, "fields"); own.is_object()) {
        for (const auto& [field, value] : own.items())
            set(field, textOf(value));
    }
    if (page != nullptr) {
        if (const core::Json& list = memberOf(*page, "fields"); list.is_array()) {
            for (const core::Json& entry : list) {
                if (auto field = textMember(entry, "name"))
                    set(*field, textOf(memberOf(entry, "value")));
            }
        }
    }
    for (const auto& [field, value] : fields) {
        if (!value.empty() && value != core::kMissing)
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
    if (const core::Json* page = pageData(document)) {
        if (const core::Json& list = memberOf(*page, "fields"); list.is_array()) {
            for (const core::Json& entry : list) {
                if (auto field = textMember(entry, "name"))
                    values[*field] = textOf(memberOf(entry, "value"));
            }
        }
        return values;
    }
    if (const core::Json& own = memberOf(document, "fields"); own.is_object()) {
        for (const auto& [field, value] : own.items())
            values[field] = textOf(value);
    }
    return values;
}

std::vector<std::string> documentTags(const core::Json& document) {
    return texts(memberOf(document, "tags"));
}

std::vector<std::string> knownTags(const core::Json& document) {
    const core::Json* page = pageData(document);
    return page == nullptr ? std::vector<std::string>() : texts(memberOf(*page, "known_tags"));
}

}  // namespace tavlo::logic
