/*
 * Holds the logic behind the edit dialogs for fields and language, tags, payment, tax, employer
 * and paper original. Most dialogs follow the same path: a form is read from the server's JSON,
 * the user's input is turned into a request, and a confirmation text is taken from the answer.
 * Malformed list entries are skipped while reading, whereas a date or year that cannot be parsed
 * throws Invalid with a translated message. FieldsForm is the one part that keeps state, since it
 * compares the typed texts with the values it started from.
 */
#include "logic/edit_forms.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/document_details.h"
#include "logic/login_form.h"

namespace tavlo::logic {

std::string fieldLabel(const std::string& name) {
    // Names in this list are translated under "field." plus the name, so a name added here also
    // needs that translation key. Names not listed are shown as they are.
    static const char* const known[] = {"invoice_number",    "customer_number", "contract_number",
                                        "mandate_reference", "amount_gross",    "amount_net",
                                        "currency",          "due_date",        "period"};
    if (name == "iban")
        return "IBAN";
    for (const char* field : known) {
        if (name == field)
            return core::t(std::string("field.") + field);
    }
    return name;
}

std::string languageLabel(const std::optional<std::string>& code,
                          const std::optional<std::string>& label) {
    // A code listed here is translated even if the server supplied a label. For other codes the
    // label is used, and the bare code when there is none.
    if (!code)
        return std::string(core::k_missing);
    for (const char* known : {"deu", "eng", "fra", "swe", "jpn"}) {
        if (*code == known)
            return core::t(std::string("lang.") + known);
    }
    return label ? *label : *code;
}

std::string savedMessage(const core::Json& answer) {
    return textMember(answer, "message").value_or(core::t("edit.saved"));
}

// --- fields and language ---

FieldsForm::FieldsForm(std::map<std::string, std::string> values,
                       std::optional<std::string> documentLanguage, const core::Json& tenantChoices)
    : language(documentLanguage),
      values_(std::move(values)),
      documentLanguage_(std::move(documentLanguage)) {
    // The names listed here decide which fields changes can report; a stored value whose name is
    // not listed is never sent. Entries that are not texts are skipped.
    if (const core::Json& names = member(tenantChoices, "fields"); names.is_array()) {
        for (const core::Json& name : names) {
            if (name.is_string())
                names_.push_back(name.get<std::string>());
        }
    }
    if (const core::Json& languages = member(tenantChoices, "languages"); languages.is_array()) {
        for (const core::Json& entry : languages) {
            if (auto key = textMember(entry, "key"))
                languages_.push_back({*key, textMember(entry, "label")});
        }
    }
}

std::string FieldsForm::initialText(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

std::optional<std::string> FieldsForm::hint(const std::string& name) {
    if (name == "amount_gross" || name == "amount_net")
        return "1.234,56";
    if (name == "due_date")
        return core::t("review.date_hint");
    if (name == "currency")
        return "EUR";
    return std::nullopt;
}

core::Json FieldsForm::changes(const std::map<std::string, std::string>& texts) const {
    core::Json changed = core::Json::object();
    for (const std::string& name : names_) {
        const auto typed = texts.find(name);
        // A name without a typed text falls back to its starting value. Changing "period" from
        // "2024" to " 2025 " yields {"period": "2025"}; clearing it yields an empty text, which is
        // sent as a change.
        const std::string text = trimmed(typed == texts.end() ? initialText(name) : typed->second);
        if (text != initialText(name))
            changed[name] = text;
    }
    return changed;
}

std::optional<std::string> FieldsForm::languageToSend() const {
    // An unset selection means nothing to send, so this form can switch a document's language but
    // not remove it.
    if (!language || language == documentLanguage_)
        return std::nullopt;
    return language;
}

std::optional<FieldsRequest> FieldsForm::request(
    const std::map<std::string, std::string>& texts) const {
    FieldsRequest request;
    request.fields = changes(texts);
    request.language = languageToSend();
    // Absent tells the caller that neither the fields nor the language changed, so there is no
    // request to make.
    if (request.fields.empty() && !request.language)
        return std::nullopt;
    return request;
}

// --- tags ---

std::vector<std::string> currentTags(const std::string& text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    // The bound includes the text's size, so an empty text or one ending in a comma still yields a
    // last, empty piece, which is dropped below. The loop ends because start moves to one past the
    // end after the last piece. "#car, tax,," gives "car" and "tax".
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string tag = trimmed(text.substr(start, end - start));
        if (!tag.empty() && tag.front() == '#')
            tag.erase(0, 1);
        if (!tag.empty())
            tags.push_back(std::move(tag));
        start = end + 1;
    }
    return tags;
}

std::vector<std::string> tagSuggestions(const std::vector<std::string>& known,
                                        const std::string& text) {
    const std::vector<std::string> current = currentTags(text);
    std::vector<std::string> offered;
    for (const std::string& tag : known) {
        // The comparison is exact, including case. With "car" and "tax" known and "#car" typed,
        // only "tax" is offered, because currentTags has already removed the mark.
        if (std::find(current.begin(), current.end(), tag) == current.end())
            offered.push_back(tag);
    }
    return offered;
}

std::string withTag(const std::string& text, const std::string& tag) {
    // The text is rebuilt from its parsed tags, which also tidies it: adding "tax" to "#car ,home"
    // gives "car, home, tax".
    std::vector<std::string> tags = currentTags(text);
    tags.push_back(tag);
    return joined(tags, ", ");
}

// --- paid ---

PaidRequest paidRequest(const std::string& dateText, const std::string& noteText) {
    PaidRequest request;
    request.date = core::parseDate(dateText);
    // An empty date is allowed and leaves the request's date absent; only text that cannot be read
    // as a date is refused.
    if (!request.date && !trimmed(dateText).empty())
        throw Invalid(core::t("review.date_invalid"));
    request.note = trimmed(noteText);
    return request;
}

std::string paidConfirmation(const core::Json& answer) {
    return core::t("edit.paid_done", {{"date", core::date(member(answer, "paid_on"))}});
}

// --- tax ---

TaxForm taxForm(const core::Json& tax) {
    TaxForm form;
    form.relevant = member(tax, "relevant") == true;
    form.category = textMember(tax, "category");
    // An empty category counts as none chosen. This mirrors taxRequest, which sends an empty text
    // when no category is selected.
    if (form.category && form.category->empty())
        form.category.reset();
    form.year = valueText(member(tax, "year"));
    if (const core::Json& categories = member(tax, "categories"); categories.is_array()) {
        for (const core::Json& entry : categories) {
            if (auto key = textMember(entry, "key"))
                form.categories.push_back({*key, textMember(entry, "label").value_or(*key)});
        }
    }
    return form;
}

TaxRequest taxRequest(bool relevant, const std::optional<std::string>& category,
                      const std::string& yearText) {
    TaxRequest request;
    request.relevant = relevant;
    // Returns before the year is read, so leftover text in that field cannot block unmarking a
    // document. Year and category keep their defaults.
    if (!relevant)
        return request;
    const std::string year = trimmed(yearText);
    if (!year.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), value);
        // from_chars stops at the first character that does not fit, so the end has to be checked
        // too: "2025a" parses as 2025 but leaves the "a" and is refused. A number too large for
        // int sets the error.
        if (error != std::errc() || end != year.data() + year.size())
            throw Invalid(core::t("edit.tax_year_invalid"));
        request.year = value;
    }
    request.category = category.value_or("");
    return request;
}

std::string taxConfirmation(bool relevant) {
    return core::t(relevant ? "edit.tax_marked" : "edit.tax_unmarked");
}

// --- employer ---

EmployerForm employerForm(const core::Json& employer) {
    EmployerForm form;
    if (const core::Json& choices = member(employer, "choices"); choices.is_array()) {
        for (const core::Json& entry : choices) {
            const core::Json& id = member(entry, "id");
            if (id.is_number_integer())
                form.choices.push_back({id.get<long long>(), valueText(member(entry, "name"))});
        }
    }
    const core::Json& current = member(employer, "current");
    if (const core::Json& id = member(current, "id"); id.is_number_integer()) {
        const long long selected = id.get<long long>();
        const bool listed = std::any_of(form.choices.begin(), form.choices.end(),
                                        [&](const EmployerChoice& c) { return c.id == selected; });
        // A current employer missing from the choices is appended, so the selected id is always
        // found in the list: choices 1 and 2 with current 7 become 1, 2, 7 with 7 selected.
        // Without an integer id, nothing is selected.
        if (!listed)
            form.choices.push_back({selected, valueText(member(current, "name"))});
        form.selected = selected;
    }
    return form;
}

// --- paper original ---

PaperForm paperForm(const core::Json& paper) {
    PaperForm form;
    const core::Json& original = member(paper, "original");
    // The label stays optional, since its absence means that no number has been given yet and
    // makes paperInfo choose the text for a new one. A missing location simply becomes empty.
    form.label = textMember(original, "label");
    form.location = textMember(original, "location").value_or("");
    if (const core::Json& places = member(paper, "locations"); places.is_array()) {
        for (const core::Json& place : places) {
            if (place.is_string())
                form.known.push_back(place.get<std::string>());
        }
    }
    return form;
}

std::string paperInfo(const PaperForm& form) {
    if (!form.label)
        return core::t("edit.paper_new");
    return core::t("edit.paper_number", {{"label", *form.label}});
}

std::string paperConfirmation(const core::Json& answer) {
    // The label sits inside the answer's "original" object; without it the general saved text is
    // used.
    if (auto label = textMember(member(answer, "original"), "label"))
        return core::t("edit.paper_done", {{"label", *label}});
    return core::t("edit.saved");
}

}  // namespace tavlo::logic
