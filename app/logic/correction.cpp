/*
 * Compares the correction form's values with the loaded document and builds a JSON body holding
 * just the differences. The overload taking JSON choices converts them and hands over to the typed
 * one, which looks up the stored correspondent's id by its short name. Creating a document type is
 * a separate path: newDocType normalises and checks the input, createdType merges it with the
 * server's answer, and typeChoice turns that JSON into a selector entry. No state is kept between
 * calls.
 */
#include "logic/correction.h"

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/document_details.h"
#include "logic/edit_forms.h"
#include "logic/login_form.h"

namespace tavlo::logic {

namespace {

// The document's stored text value of `key`; a missing one counts as empty.
std::string stored(const core::Json& document, const char* key) {
    return textMember(document, key).value_or("");
}

// The id, as text, of the last correspondent whose short name is the
// document's correspondent; absent when none is.
std::optional<std::string> currentCorrespondent(const core::Json& document,
                                                const TenantChoices& choices) {
    const auto shortName = textMember(document, "correspondent");
    std::optional<std::string> current;
    if (!shortName)
        return current;
    for (const CorrespondentChoice& entry : choices.correspondents) {
        if (entry.short_name == *shortName)
            current = std::to_string(entry.id);
    }
    return current;
}

}  // namespace

core::Json correctionChanges(const core::Json& document, const core::Json& choices,
                             const CorrectionInput& input) {
    return correctionChanges(document, tenantChoices(choices), input);
}

core::Json correctionChanges(const core::Json& document, const TenantChoices& choices,
                             const CorrectionInput& input) {
    core::Json body = core::Json::object();
    // The body gets at most one of the two correspondent members. The selected id is compared as
    // text with an optional: with stored id 7, selecting 7 sends nothing and selecting 9 sends 9.
    // If no listed correspondent matches the document, the optional is absent and differs from
    // every id, so a selection is sent.
    if (!input.newCorrespondent.empty()) {
        body["new_correspondent"] = input.newCorrespondent;
    } else if (input.correspondent &&
               std::to_string(*input.correspondent) != currentCorrespondent(document, choices)) {
        body["correspondent_id"] = *input.correspondent;
    }
    if (input.type && *input.type != stored(document, "type"))
        body["type"] = *input.type;
    if (input.date && *input.date != stored(document, "doc_date"))
        body["doc_date"] = *input.date;
    // Trimming comes before the comparison, so " 42 " typed over a stored "42" is no change.
    if (const std::string number = trimmed(input.number);
        !number.empty() && number != stored(document, "number"))
        body["number"] = number;
    if (const std::string title = trimmed(input.title);
        !title.empty() && title != stored(document, "title"))
        body["title"] = title;
    if (input.area && *input.area != stored(document, "area"))
        body["area"] = *input.area;
    return body;
}

std::string correctionMessage(const core::Json& answer) {
    return textMember(answer, "message").value_or(core::t("correct.saved"));
}

NewDocType newDocType(const std::string& code, const std::string& folder,
                      const std::string& content, const std::string& retention) {
    NewDocType type;
    type.code = trimmed(code);
    // Raises ASCII letters only, whatever the locale: "inv" becomes "INV". Other bytes stay as
    // they are and fail the letter test below.
    for (char& c : type.code) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    type.folder = trimmed(folder);
    type.description = trimmed(content);
    type.retention = trimmed(retention);
    const bool letters =
        type.code.size() == 3 && std::all_of(type.code.begin(), type.code.end(),
                                             [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!letters || type.folder.empty() || type.description.empty())
        throw Invalid(core::t("correct.type_incomplete"));
    return type;
}

core::Json createdType(const core::Json& answer, const NewDocType& entered) {
    core::Json type = core::Json::object();
    type["code"] = textMember(answer, "code").value_or(entered.code);
    type["folder"] = entered.folder;
    type["description"] = entered.description;
    return type;
}

TypeChoice typeChoice(const core::Json& created) {
    return {textMember(created, "code").value_or(""), textMember(created, "folder").value_or(""),
            textMember(created, "description").value_or("")};
}

}  // namespace tavlo::logic
