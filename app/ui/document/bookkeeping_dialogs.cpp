/*
 * Fills four edit dialogs from page data and sends what the user entered to the server. The
 * selectors here work with positions in a list, so the tax and employer dialogs translate between
 * a position and the key or id kept in their form. That only holds while the entries stay in the
 * order of the form's own list. Text entries are not mirrored in the form; save() reads them
 * directly. The Saved callback given to save() travels with the request and gets its outcome.
 */
#include "ui/document/bookkeeping_dialogs.h"

#include "core/i18n.h"
#include "logic/login_form.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

// --- PaidDialog ---

PaidDialog::PaidDialog(AppState& state, std::string documentId)
    : EditDialog(state, std::move(documentId), "edit.paid") {
    addField(date_, "edit.paid_date");
    addField(note_, "edit.paid_note");
    // Registered on date_ only, yet it refreshes the placeholder of the note as well.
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
    // Shows the row with its title and switch, since GTK 3 creates widgets hidden.
    switchRow_.show_all();
    translate(relevant_, [this] {
        const std::string title = core::t("edit.tax_relevant");
        switchTitle_.set_text(title);
        setAccessibleName(relevant_, title);
    });
    // Set before the signal is connected, so the handler sees changes made later and not this
    // first value.
    relevant_.set_active(form_.relevant);
    relevant_.property_active().signal_changed().connect([this] {
        form_.relevant = relevant_.get_active();
        showRelevant();
    });

    addSelector(category_, "edit.tax_category");
    // Visibility belongs to showRelevant(); without this, a show_all() on a parent would reveal
    // the selector even with the switch off.
    category_.set_no_show_all(true);
    std::vector<std::string> entries;
    // Stays empty when the form has no category or its key is not in the list. Should a key occur
    // twice, the last match wins because the loop runs to the end.
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < form_.categories.size(); ++i) {
        entries.push_back(form_.categories[i].label);
        if (form_.category == form_.categories[i].key)
            selected = i;
    }
    category_.setEntries(std::move(entries));
    category_.setSelected(selected);
    category_.signalChosen().connect([this](std::optional<std::size_t> index) {
        // Entries were added in the order of form_.categories, so the index fits both lists. With
        // no index the category becomes empty.
        form_.category =
            index ? std::optional<std::string>(form_.categories[*index].key) : std::nullopt;
    });

    addField(year_, "edit.tax_year", "2026");
    year_.set_no_show_all(true);
    year_.entry().set_text(form_.year);
    // A keyboard with digits where the desktop has one on screen.
    year_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    showRelevant();
}

TaxDialog::~TaxDialog() = default;

// Changes visibility only; the chosen category and the typed year survive while hidden.
void TaxDialog::showRelevant() {
    category_.set_visible(form_.relevant);
    year_.set_visible(form_.relevant);
}

void TaxDialog::save(Saved saved) {
    const logic::TaxRequest request =
        logic::taxRequest(form_.relevant, form_.category, year_.entry().get_text());
    // The lambda copies the relevance out of the local request, which no longer exists when the
    // answer comes.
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
    addSelector(employer_, "edit.employer");
    // "edit.employer_none" is the first entry and stands for no employer.
    employer_.setOffersNone(false);
    // Rebuilds the labels and works out the selected position again from form_.selected, so a
    // choice made before a rebuild is kept.
    translate(employer_, [this] {
        std::vector<std::string> entries = {core::t("edit.employer_none")};
        // Position 0 is "no employer" and remains selected when no id matches; an empty
        // form_.selected equals none of them.
        std::size_t selected = 0;
        for (std::size_t i = 0; i < form_.choices.size(); ++i) {
            entries.push_back(form_.choices[i].name);
            if (form_.selected == form_.choices[i].id)
                selected = i + 1;
        }
        employer_.setEntries(std::move(entries));
        employer_.setSelected(selected);
    });
    employer_.signalChosen().connect([this](std::optional<std::size_t> index) {
        // Undoes the shift: position 2 reads choices[1], while 0 or no index empties the
        // selection. The test for > 0 must come before the subtraction, because an unsigned 0 - 1
        // would wrap round to a huge index.
        form_.selected = index && *index > 0
                             ? std::optional<long long>(form_.choices[*index - 1].id)
                             : std::nullopt;
    });
}

EmployerDialog::~EmployerDialog() = default;

void EmployerDialog::save(Saved saved) {
    // The result has no JSON to build a confirmation from, so success is reported with a fixed
    // text and failure with the result's error.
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
    // Pressing a chip writes its place into the entry, which is the one source save() reads.
    fillChips(places_, form_.known, [this](const std::string& place) {
        place_.entry().set_text(place);
        // Moves the cursor to the end of the text just filled in.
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
