/*
 * Fills two dialogs from a document's current values and turns their inputs into a server call.
 * The base dialog runs save(), which gathers the texts and starts the call under the dialog's
 * scope; answer() then passes the result back to the base. FieldsDialog leaves it to its form
 * which inputs exist and whether there is anything to send, while the chips in TagsDialog only
 * edit the text that is sent whole.
 */
#include "ui/document/edit_dialogs.h"

#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/document_details.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// "#tag" as a chip shows it.
std::string chipText(const std::string& tag) {
    return "#" + tag;
}

}  // namespace

// --- FieldsDialog ---

FieldsDialog::FieldsDialog(AppState& state, std::string documentId,
                           std::map<std::string, std::string> values,
                           std::optional<std::string> documentLanguage,
                           const core::Json& tenantChoices)
    : EditDialog(state, std::move(documentId), "edit.fields"),
      form_(std::move(values), std::move(documentLanguage), tenantChoices) {
    bindText(hint_, "edit.fields_hint");
    addHint(hint_);
    // inputs_ gets one entry per form name in the same order; field() and save() pair the two
    // lists by index. The inputs sit behind pointers because the translate callback keeps a
    // reference, which must survive the vector growing.
    for (const std::string& name : form_.names()) {
        auto& input = *inputs_.emplace_back(std::make_unique<LabelledField>());
        addField(input, "");
        translate(input, [&input, name] {
            input.setLabel(logic::fieldLabel(name));
            input.entry().set_placeholder_text(logic::FieldsForm::hint(name).value_or(""));
        });
        input.entry().set_text(form_.initialText(name));
    }

    addSelector(language_, "edit.language");
    // Language names follow the language; the selection stays.
    translate(language_, [this] {
        std::vector<std::string> entries;
        // Stays empty when the form's language is not among those offered; the selector then shows
        // no choice, but form_.language keeps its value.
        std::optional<std::size_t> selected;
        const auto& languages = form_.languages();
        for (std::size_t i = 0; i < languages.size(); ++i) {
            entries.push_back(logic::languageLabel(languages[i].key, languages[i].label));
            if (form_.language == languages[i].key)
                selected = i;
        }
        language_.setEntries(std::move(entries));
        language_.setSelected(selected);
    });
    // The entries were added in the order of form_.languages(), so index 2 in the selector is
    // languages()[2] there. No index clears the form's language.
    language_.signalChosen().connect([this](std::optional<std::size_t> index) {
        form_.language =
            index ? std::optional<std::string>(form_.languages()[*index].key) : std::nullopt;
    });
}

FieldsDialog::~FieldsDialog() = default;

LabelledField* FieldsDialog::field(const std::string& name) {
    const auto& names = form_.names();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? nullptr
                             : inputs_[static_cast<std::size_t>(it - names.begin())].get();
}

void FieldsDialog::save(Saved saved) {
    std::map<std::string, std::string> texts;
    for (std::size_t i = 0; i < form_.names().size(); ++i)
        texts[form_.names()[i]] = inputs_[i]->entry().get_text();
    const std::optional<logic::FieldsRequest> request = form_.request(texts);
    // Without a request saved() must still run, because submit() has set the dialog busy and
    // finished() is what ends that. The dialog closes as after a save, with this text as its
    // confirmation.
    if (!request) {
        saved(core::t("edit.nothing"));
        return;
    }
    state().call(scope(), &core::TavloApi::setFields, documentId(), request->fields,
                 request->language, answer(std::move(saved), logic::savedMessage));
}

// --- TagsDialog ---

TagsDialog::TagsDialog(AppState& state, std::string documentId,
                       const std::vector<std::string>& tags, std::vector<std::string> knownTags)
    : EditDialog(state, std::move(documentId), "edit.tags"), known_(std::move(knownTags)) {
    addField(text_, "edit.tags_label", "steuer, werkstatt");
    text_.entry().set_text(logic::joined(tags, ", "));
    setUpChips(chips_);
    chips_.set_no_show_all(true);
    fields().pack_start(chips_, Gtk::PACK_SHRINK);
    // The first fill is done by hand, since the change handler is connected only after the text
    // was set.
    showChips();
    // The chips follow the text; they are rebuilt from the loop, because a
    // chip's own press changes the text and must not be destroyed inside
    // its handler.
    keep(text_.entry().signal_changed().connect(
        [this] { core::runLater(scope(), [this] { showChips(); }); }));
}

TagsDialog::~TagsDialog() = default;

void TagsDialog::showChips() {
    std::vector<std::string> texts;
    for (const std::string& tag : logic::tagSuggestions(known_, text_.entry().get_text()))
        texts.push_back(chipText(tag));
    // The press gets the chip's text, so substr(1) drops the sign chipText() put in front:
    // "#steuer" becomes "steuer". Setting the text fires the change handler, which schedules the
    // next fill.
    fillChips(chips_, texts, [this](const std::string& chip) {
        text_.entry().set_text(logic::withTag(text_.entry().get_text(), chip.substr(1)));
        // Position -1 is the end of the text, so typing goes on after the added tag.
        text_.entry().set_position(-1);
    });
}

std::vector<std::string> TagsDialog::chips() const {
    return chipTexts(chips_);
}

bool TagsDialog::pressChip(const std::string& tag) {
    // Takes the bare tag and compares it as shown, so "steuer" finds the chip "#steuer". The base
    // class must be named because this method hides the one it calls.
    return EditDialog::pressChip(chips_, chipText(tag));
}

void TagsDialog::save(Saved saved) {
    // The text as typed: the server splits it.
    state().call(scope(), &core::TavloApi::setTags, documentId(),
                 std::string(text_.entry().get_text()),
                 answer(std::move(saved), logic::savedMessage));
}

}  // namespace tavlo::ui
