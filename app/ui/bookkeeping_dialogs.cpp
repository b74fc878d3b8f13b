/*
 * Builds four small edit dialogs on a common base. Tax, employer and paper turn a piece of page
 * data into a form struct that fills their widgets, while the paid dialog starts with blank
 * entries. Selectors and the switch write each change back into the form, but text entries are
 * read when save() runs. Each save() sends one request under the dialog's scope and passes on the
 * Saved callback, which receives the confirmation or the error.
 */
#include "ui/bookkeeping_dialogs.h"

#include "core/i18n.h"
#include "logic/login_form.h"
#include "ui/app_state.h"

namespace tavlo::ui {

// --- PaidDialog ---

PaidDialog::PaidDialog(AppState& state, std::string documentId)
    : EditDialog(state, std::move(documentId), "edit.paid") {
    addField(date_, "edit.paid_date");
    addField(note_, "edit.paid_note");
    // One callback sets both placeholders, although it is registered on date_ alone.
    translate(date_, [this] {
        date_.entry().set_placeholder_text(core::t("edit.today"));
        note_.entry().set_placeholder_text(core::t("edit.paid_how"));
    });
}

PaidDialog::~PaidDialog() = default;

void PaidDialog::save(Saved saved) {
    const logic::PaidRequest request =
        logic::paidRequest(date_.entry().get_text(), note_.entry().get_text());
    state().call(scope(), &core::TavloApi::markPaid, documentId(), request.date, request.note,
                 answer(std::move(saved), logic::paidConfirmation));
}

// --- TaxDialog ---

TaxDialog::TaxDialog(AppState& state, std::string documentId, const core::Json& tax)
    : EditDialog(state, std::move(documentId), "edit.tax"), form_(logic::taxForm(tax)) {
    wrapLabel(switchTitle_);
    switchTitle_.set_mnemonic_widget(relevant_);
    relevant_.set_valign(Gtk::ALIGN_CENTER);
    switchRow_.set_spacing(16);
    switchRow_.pack_start(switchTitle_, Gtk::PACK_EXPAND_WIDGET);
    switchRow_.pack_end(relevant_, Gtk::PACK_SHRINK);
    fields().pack_start(switchRow_, Gtk::PACK_SHRINK);
    // GTK 3 widgets start out hidden, so the row and its two children are shown here.
    switchRow_.show_all();
    translate(relevant_, [this] {
        const std::string title = core::t("edit.tax_relevant");
        switchTitle_.set_text(title);
        setAccessibleName(relevant_, title);
    });
    // The starting value is set before the handler is connected, so setting it does not run the
    // handler. The call to showRelevant() at the end brings the fields in line instead.
    relevant_.set_active(form_.relevant);
    relevant_.property_active().signal_changed().connect([this] {
        form_.relevant = relevant_.get_active();
        showRelevant();
    });

    addSelector(categoryBox_, categoryLabel_, category_, "edit.tax_category");
    // Keeps a show_all() on a parent from revealing the category while the switch is off.
    categoryBox_.set_no_show_all(true);
    std::vector<Selector::Entry> entries;
    // Each entry carries its category's key, so a choice comes back as the key itself and no index
    // has to be mapped.
    for (const logic::TaxCategory& category : form_.categories)
        entries.push_back({category.key, category.label});
    category_.setEntries(std::move(entries));
    category_.setActive(form_.category);
    category_.onChosen([this](const std::string& key) { form_.category = key; });

    addField(year_, "edit.tax_year", "2026");
    year_.set_no_show_all(true);
    year_.entry().set_text(form_.year);
    // A keyboard with digits where the desktop has one on screen.
    year_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    showRelevant();
}

TaxDialog::~TaxDialog() = default;

// Hides the two fields without clearing them, so switching off and on again brings back the
// earlier category and year.
void TaxDialog::showRelevant() {
    categoryBox_.set_visible(form_.relevant);
    year_.set_visible(form_.relevant);
}

void TaxDialog::save(Saved saved) {
    const logic::TaxRequest request =
        logic::taxRequest(form_.relevant, form_.category, year_.entry().get_text());
    // The confirmation takes a copy of the relevance that was sent: the local request is gone when
    // the answer arrives, and the switch may have moved by then.
    state().call(scope(), &core::TavloApi::setTax, documentId(), request.category, request.relevant,
                 request.year,
                 answer(std::move(saved), [relevant = request.relevant](const core::Json&) {
                     return logic::taxConfirmation(relevant);
                 }));
}

// --- EmployerDialog ---

EmployerDialog::EmployerDialog(AppState& state, std::string documentId, const core::Json& employer)
    : EditDialog(state, std::move(documentId), "edit.employer"),
      form_(logic::employerForm(employer)) {
    addSelector(box_, label_, employer_, "edit.employer");
    // The list is rebuilt in the callback because its first label is translated. Ids become text:
    // an employer with id 7 gets the value "7".
    translate(employer_, [this] {
        // The first entry, 0, stands for no employer.
        std::vector<Selector::Entry> entries = {{"0", core::t("edit.employer_none")}};
        for (const logic::EmployerChoice& choice : form_.choices)
            entries.push_back({std::to_string(choice.id), choice.name});
        employer_.setEntries(std::move(entries));
    });
    // Selects by value, not by position: no selection gives "0", employer 7 gives "7".
    employer_.setActive(form_.selected ? std::to_string(*form_.selected) : "0");
    employer_.onChosen([this](const std::string& value) {
        // stoll() throws on text that is not a number, so every entry's value has to stay a
        // decimal id. "0" empties the selection, "7" stores 7.
        const long long id = std::stoll(value);
        form_.selected = id == 0 ? std::nullopt : std::optional<long long>(id);
    });
}

EmployerDialog::~EmployerDialog() = default;

void EmployerDialog::save(Saved saved) {
    // This result carries no JSON, so the callback itself picks the confirmation or the error.
    // With no employer chosen, an empty optional is sent.
    state().call(scope(), &core::TavloApi::setEmployer, documentId(), form_.selected,
                 [saved = std::move(saved)](core::Result<void> result) {
                     if (result.ok())
                         saved(core::t("edit.saved"));
                     else
                         saved(result.error());
                 });
}

// --- PaperDialog ---

PaperDialog::PaperDialog(AppState& state, std::string documentId, const core::Json& paper)
    : EditDialog(state, std::move(documentId), "edit.paper"), form_(logic::paperForm(paper)) {
    addHint(info_);
    translate(info_, [this] { info_.set_text(logic::paperInfo(form_)); });
    addField(place_, "edit.paper_place", "Ordner 3");
    place_.entry().set_text(form_.location);
    setUpChips(places_);
    places_.set_no_show_all(true);
    fields().pack_start(places_, Gtk::PACK_SHRINK);
    // A chip only fills the entry. save() reads nothing but the entry, so a picked place can still
    // be edited first.
    fillChips(places_, form_.known, [this](const std::string& place) {
        place_.entry().set_text(place);
        // -1 puts the cursor after the last character, ready for typing on.
        place_.entry().set_position(-1);
    });
}

PaperDialog::~PaperDialog() = default;

bool PaperDialog::pressPlace(const std::string& place) {
    return pressChip(places_, place);
}

void PaperDialog::save(Saved saved) {
    state().call(scope(), &core::TavloApi::assignPaper, documentId(),
                 logic::trimmed(place_.entry().get_text()),
                 answer(std::move(saved), logic::paperConfirmation));
}

}  // namespace tavlo::ui
