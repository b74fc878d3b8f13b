#pragma once

// What the six edit dialogs of a document decide, without any widget: the
// labels of field names and language codes, each dialog's starting state
// taken from the document page's data, the checks of the typed input (which
// raise Invalid before anything is sent), the request each dialog sends and
// the confirmation it closes with.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// An input check failed; nothing was sent. The message is a display text in
// the language current when the check ran, and also the text form.
class Invalid : public std::runtime_error {
  public:
    explicit Invalid(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// "field.invoice_number" and its kin for the known names, "IBAN" for "iban",
// any other name as it is.
std::string fieldLabel(const std::string& name);
// "lang.deu" and its kin for the known codes, "–" without a code, otherwise
// the label when given, else the code.
std::string languageLabel(const std::optional<std::string>& code,
                          const std::optional<std::string>& label = std::nullopt);

// The confirmation of a save: the answer's "message", or "edit.saved".
std::string savedMessage(const core::Json& answer);

// --- fields and language ---

struct LanguageChoice {
    std::string key;
    std::optional<std::string> label;  // the server's label, if any
    bool operator==(const LanguageChoice&) const = default;
};

struct FieldsRequest {
    core::Json fields = core::Json::object();  // changed name → new text
    std::optional<std::string> language;       // only when it changed
};

class FieldsForm {
  public:
    FieldsForm(std::map<std::string, std::string> values,
               std::optional<std::string> documentLanguage, const core::Json& tenantChoices);

    // The field names offered, in the tenant's order.
    const std::vector<std::string>& names() const { return names_; }
    // What the name's field starts with: its stored value, or empty.
    std::string initialText(const std::string& name) const;
    // The input hint of a name's field; absent for most names.
    static std::optional<std::string> hint(const std::string& name);
    const std::vector<LanguageChoice>& languages() const { return languages_; }
    const std::optional<std::string>& documentLanguage() const { return documentLanguage_; }

    // The selected language; starts as the document's.
    std::optional<std::string> language;

    // texts: the fields' texts by name. Each trimmed text that differs from
    // the stored value (empty when absent) is recorded; an emptied field is
    // recorded as the empty text, which removes the value.
    core::Json changes(const std::map<std::string, std::string>& texts) const;
    // The selected language unless it is none or the document's own.
    std::optional<std::string> languageToSend() const;
    // What a save sends; absent when nothing changed and nothing is sent.
    std::optional<FieldsRequest> request(const std::map<std::string, std::string>& texts) const;

  private:
    std::map<std::string, std::string> values_;
    std::optional<std::string> documentLanguage_;
    std::vector<std::string> names_;
    std::vector<LanguageChoice> languages_;
};

// --- tags ---

// The tags in the text: split at ",", each trimmed and without its first
// "#", empty ones left out, in order.
std::vector<std::string> currentTags(const std::string& text);
// The known tags not yet in the text, in their order, as chips offer them.
std::vector<std::string> tagSuggestions(const std::vector<std::string>& known,
                                        const std::string& text);
// The text after pressing a chip: the current tags and the chip's tag,
// joined with ", ".
std::string withTag(const std::string& text, const std::string& tag);

// --- paid ---

struct PaidRequest {
    std::optional<std::string> date;  // YYYY-MM-DD; absent: the server takes today
    std::string note;
    bool operator==(const PaidRequest&) const = default;
};

// Throws Invalid ("review.date_invalid") for a date that is typed but no date.
PaidRequest paidRequest(const std::string& dateText, const std::string& noteText);
// "edit.paid_done" with the answer's "paid_on" as a display date.
std::string paidConfirmation(const core::Json& answer);

// --- tax ---

struct TaxCategory {
    std::string key;
    std::string label;
    bool operator==(const TaxCategory&) const = default;
};

struct TaxForm {
    bool relevant = false;
    std::optional<std::string> category;
    std::string year;  // the year field's starting text
    std::vector<TaxCategory> categories;
};

TaxForm taxForm(const core::Json& tax);

struct TaxRequest {
    std::string category;  // empty when none, and whenever not relevant
    bool relevant = false;
    std::optional<int> year;  // only while relevant
    bool operator==(const TaxRequest&) const = default;
};

// Throws Invalid ("edit.tax_year_invalid") for a relevant document whose year
// is typed but no whole number.
TaxRequest taxRequest(bool relevant, const std::optional<std::string>& category,
                      const std::string& yearText);
// "edit.tax_marked" or "edit.tax_unmarked".
std::string taxConfirmation(bool relevant);

// --- employer ---

struct EmployerChoice {
    long long id = 0;
    std::string name;
    bool operator==(const EmployerChoice&) const = default;
};

struct EmployerForm {
    std::optional<long long> selected;
    // The tenant's employers; the current one is added at the end when the
    // tenant's list lacks it, so the selector shows what a save would send.
    std::vector<EmployerChoice> choices;
};

EmployerForm employerForm(const core::Json& employer);

// --- paper original ---

struct PaperForm {
    std::optional<std::string> label;  // the archive number, once it has one
    std::string location;              // the place field's starting text
    std::vector<std::string> known;    // storage places used before
};

PaperForm paperForm(const core::Json& paper);
// "edit.paper_new", or "edit.paper_number" with the label.
std::string paperInfo(const PaperForm& form);
// "edit.paper_done" with the answer's archive number, or "edit.saved".
std::string paperConfirmation(const core::Json& answer);

}  // namespace tavlo::logic
