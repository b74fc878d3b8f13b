/*
 * Turns a tenant's choices answer and a document's JSON item into editable form state, and that
 * state back into a request body. The constructor preselects a correspondent, type or area only if
 * the choices hold it, and setChoices applies the same test when new choices arrive. A request
 * starts with check(), whose Checked result carries the parsed date and the trimmed new
 * correspondent into approveBody or changes; the other values are read from the public input
 * fields. begin and finish bracket the request, and check and finish report through the same error
 * field.
 */
#include "logic/review_form.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/api_exception.h"
#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/correction.h"
#include "logic/login_form.h"

namespace tavlo::logic {

namespace {

// The fallback array is static because a reference to it is returned and must outlive the call. A
// value of another kind under the key, such as an object, counts as an empty list too.
const core::Json& listOf(const core::Json& answer, const char* key) {
    static const core::Json empty = core::Json::array();
    const core::Json& list = member(answer, key);
    return list.is_array() ? list : empty;
}

// For members where absent and empty mean the same. Where a missing text must leave an entry out
// or a selection unset, textOf is called directly.
std::string textIn(const core::Json& object, const char* key) {
    return textOf(member(object, key)).value_or("");
}

}  // namespace

TenantChoices tenantChoices(const core::Json& answer) {
    TenantChoices choices;
    for (const core::Json& entry : listOf(answer, "correspondents")) {
        const core::Json& id = member(entry, "id");
        // Tested before get<long long>(), which would throw on a text id and cut 7.5 down to 7.
        if (!id.is_number_integer())
            continue;
        choices.correspondents.push_back(
            {id.get<long long>(), textIn(entry, "short_name"), textIn(entry, "name")});
    }
    for (const core::Json& entry : listOf(answer, "types")) {
        if (auto code = textOf(member(entry, "code")))
            choices.types.push_back({*code, textIn(entry, "folder"), textIn(entry, "description")});
    }
    for (const core::Json& area : listOf(answer, "areas")) {
        if (auto text = textOf(area))
            choices.areas.push_back(*text);
    }
    return choices;
}

std::string filedPath(const core::Json& answer) {
    return textIn(answer, "path");
}

std::string choiceLabel(const CorrespondentChoice& choice) {
    return choice.short_name + " – " + choice.name;
}

std::string choiceLabel(const TypeChoice& choice) {
    return choice.code + " – " + choice.folder;
}

// Both parameters are moved from before the body runs, so the body reads item_ and choices_
// instead.
ReviewFormState::ReviewFormState(core::Json item, TenantChoices choices)
    : item_(std::make_shared<const core::Json>(std::move(item))), choices_(std::move(choices)) {
    const core::Json& doc = *item_;
    if (const auto suggested = textOf(member(doc, "correspondent"))) {
        for (const CorrespondentChoice& entry : choices_.correspondents) {
            if (entry.short_name == *suggested)
                correspondent = entry.id;  // the last match wins
        }
    }
    // The proposal is taken only when no correspondent matched, so the form does not start with
    // both. approveBody would let the proposed name win over the match.
    if (!correspondent) {
        const core::Json& proposal = member(member(doc, "suggestions"), "new_correspondent");
        newCorrespondent = textIn(proposal, "short_name");
    }
    // A code the tenant does not offer leaves the type unset, and approveBody then sends no
    // "type".
    if (const auto code = textOf(member(doc, "type"))) {
        if (std::any_of(choices_.types.begin(), choices_.types.end(),
                        [&](const TypeChoice& t) { return t.code == *code; }))
            type = *code;
    }
    if (const auto given = textOf(member(doc, "area"))) {
        if (std::find(choices_.areas.begin(), choices_.areas.end(), *given) != choices_.areas.end())
            area = *given;
    }
    // Without a stored date the field stays empty, which check() accepts as no date.
    if (nonEmptyText(member(doc, "doc_date")))
        date = core::date(member(doc, "doc_date"));
    number = textIn(doc, "number");
    title = textIn(doc, "title");
}

void ReviewFormState::setChoices(TenantChoices choices) {
    // Replaced first, because typeEntries() below reads choices_ and must see the new types.
    choices_ = std::move(choices);
    // Compared by id, so a correspondent whose names changed stays selected.
    if (correspondent &&
        std::none_of(choices_.correspondents.begin(), choices_.correspondents.end(),
                     [&](const CorrespondentChoice& entry) { return entry.id == *correspondent; }))
        correspondent.reset();
    if (type) {
        // The combined list, not choices_.types alone: otherwise a type added in this form would
        // be cleared here.
        const std::vector<TypeChoice> types = typeEntries();
        if (std::none_of(types.begin(), types.end(),
                         [&](const TypeChoice& entry) { return entry.code == *type; }))
            type.reset();
    }
    if (area &&
        std::find(choices_.areas.begin(), choices_.areas.end(), *area) == choices_.areas.end())
        area.reset();
}

std::string ReviewFormState::id() const {
    return textIn(item(), "id");
}

std::string ReviewFormState::tenant() const {
    return textIn(item(), "tenant");
}

std::optional<std::string> ReviewFormState::fileName() const {
    return textOf(member(item(), "original_filename"));
}

std::vector<std::string> ReviewFormState::checkLines() const {
    std::vector<std::string> lines;
    for (const core::Json& check : objects(member(item(), "checks"))) {
        const core::Json& message = member(check, "message");
        // Only a null message falls back to the kind; an empty text still counts as the message. A
        // check with neither gives no line.
        const core::Json& line = message.is_null() ? member(check, "kind") : message;
        if (!line.is_null())
            lines.push_back(shown(line));
    }
    return lines;
}

std::vector<std::string> ReviewFormState::fieldLines() const {
    std::vector<std::string> lines;
    const core::Json& fields = member(item(), "fields");
    // items() on an array would give the positions as keys, so anything but an object yields no
    // lines.
    if (!fields.is_object())
        return lines;
    for (const auto& [key, value] : fields.items())
        lines.push_back(key + ": " + shown(value));
    return lines;
}

core::Json ReviewFormState::changes(const Checked& checked) const {
    // The braces fill the values by position, so their order must match the members of the type
    // correctionChanges takes.
    return correctionChanges(
        item(), choices_,
        {correspondent, checked.newCorrespondent, type, checked.date, number, title, area});
}

std::vector<TypeChoice> ReviewFormState::typeEntries() const {
    std::vector<TypeChoice> entries = choices_.types;
    entries.insert(entries.end(), addedTypes.begin(), addedTypes.end());
    return entries;
}

// The typed name has to go when an entry is chosen, since approveBody prefers it: with id 7 chosen
// and a name left over, the name would be sent and the 7 ignored.
void ReviewFormState::chooseCorrespondent(std::optional<long long> id) {
    correspondent = id;
    if (id)
        newCorrespondent.clear();
}

std::optional<ReviewFormState::Checked> ReviewFormState::check() {
    Checked checked;
    checked.date = core::parseDate(date);
    // parseDate gives nothing for an empty field and for unreadable text alike; the trimmed text
    // tells them apart. Blanks pass as no date, "soon" is an error.
    if (!checked.date && !trimmed(date).empty()) {
        error = core::t("review.date_invalid");
        return std::nullopt;
    }
    // A name of blanks only becomes empty, so approveBody falls back to the selected
    // correspondent.
    checked.newCorrespondent = trimmed(newCorrespondent);
    return checked;
}

// Sends at most one of the two correspondent keys and leaves unset values out. Correspondent 7,
// type "REC", no date, number " 12 " and no area give correspondent_id 7, type "REC", number "12"
// and learn.
core::Json ReviewFormState::approveBody(const Checked& checked) const {
    core::Json body = core::Json::object();
    if (!checked.newCorrespondent.empty())
        body["new_correspondent"] = checked.newCorrespondent;
    else if (correspondent)
        body["correspondent_id"] = *correspondent;
    if (type)
        body["type"] = *type;
    if (checked.date)
        body["doc_date"] = *checked.date;
    body["number"] = trimmed(number);
    if (area)
        body["area"] = *area;
    body["learn"] = learn;
    return body;
}

void ReviewFormState::begin() {
    busy = true;
    error.reset();
}

// A null failure means success and leaves the error as it is, which after begin() is none.
void ReviewFormState::finish(std::exception_ptr failure) {
    busy = false;
    if (failure)
        error = core::errorText(failure);
}

}  // namespace tavlo::logic
