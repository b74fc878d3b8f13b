// The document page's answers (cut at NUL bytes): the document, its page
// data and its tenant's choices, read as the page and its edit dialogs read
// them: title, details, menu, download name, and each dialog's start.

#include "app_fuzz.h"
#include "logic/answer_values.h"
#include "logic/correction.h"
#include "logic/document_details.h"
#include "logic/document_title.h"
#include "logic/edit_forms.h"
#include "logic/review_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace core = tavlo::core;
    namespace logic = tavlo::logic;
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 3);
    // TavloApi::document and ::page hand over objects only; anything else
    // fails the request before the page sees it.
    auto document = tavlo::fuzz::answer(parts[0]);
    if (!document || !document->is_object())
        return 0;
    if (parts.size() > 1) {
        if (auto page = tavlo::fuzz::answer(parts[1]); page && page->is_object())
            logic::attachPage(*document, std::move(*page));
    }
    const std::vector<std::string> editor = {"haus", "firma"};
    check(!logic::title(*document).empty(), "a document has a title");
    for (const auto& row : logic::documentFacts(*document))
        check(!row.value.empty(), "rows without a value are left out");
    (void)logic::tagChips(*document);
    (void)logic::downloadName(*document);
    (void)logic::canCorrect(*document, editor);
    for (const auto entry : logic::editEntries(*document, editor)) {
        (void)logic::entryLabelKey(entry);
        (void)logic::entryIcon(entry);
    }
    (void)logic::tagSuggestions(logic::knownTags(*document),
                                logic::joined(logic::documentTags(*document), ", "));
    if (const core::Json* tax = logic::pageObject(*document, "tax"))
        (void)logic::taxForm(*tax);
    if (const core::Json* employer = logic::pageObject(*document, "employer"))
        (void)logic::employerForm(*employer);
    if (const core::Json* paper = logic::pageObject(*document, "paper"))
        (void)logic::paperInfo(logic::paperForm(*paper));

    const auto choices = parts.size() > 2 ? tavlo::fuzz::answer(parts[2]) : std::nullopt;
    const core::Json tenantChoices = choices.value_or(core::Json());
    const logic::FieldsForm fields(logic::fieldValues(*document),
                                   logic::textMember(*document, "language"), tenantChoices);
    for (const auto& name : fields.names()) {
        (void)logic::fieldLabel(name);
        (void)fields.initialText(name);
    }
    for (const auto& language : fields.languages())
        (void)logic::languageLabel(language.key, language.label);
    (void)fields.request({{"iban", "DE02 1203 0000 0000 2020 51"}});
    // The correction starts from the document like the review form.
    logic::ReviewFormState correction(*document, logic::tenantChoices(tenantChoices));
    if (const auto checked = correction.check())
        (void)correction.changes(*checked).dump();
    return 0;
}
