/*
 * Gathers four texts for a new document type, sends them to the server in one call and keeps what
 * comes back. The constructor sets up the fields and the capitals rule for the code; save() builds
 * the type from the fields, and its answer callback fills created_.
 */
#include "ui/document/new_doc_type.h"

#include <glibmm/ustring.h>

#include "core/i18n.h"
#include "logic/correction.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

constexpr int k_width = 360;
constexpr int k_code_length = 3;

}  // namespace

NewDocTypeDialog::NewDocTypeDialog(AppState& state)
    : EditDialog(state, "", "correct.new_type_title", "correct.type_create", k_width) {
    // The hints are examples in the archive's own words, the same in every language.
    addField(code_, "correct.type_code", "TRN");
    addField(folder_, "correct.type_folder", "Lehrgaenge");
    addField(content_, "correct.type_description", "Lehrgang, Schulung, Training");
    addField(retention_, "correct.type_retention", "10 Jahre");
    Gtk::Entry& code = code_.entry();
    code.set_max_length(k_code_length);
    code.set_width_chars(k_code_length + 1);
    // Every letter typed (or pasted) is a capital.
    keep(code.signal_changed().connect([&code] {
        const Glib::ustring text = code.get_text();
        const Glib::ustring upper = text.uppercase();
        // Setting the text emits the changed signal again; that second run finds only capitals and
        // stops here.
        if (upper != text) {
            // Replacing the text moves the cursor, so its place is put back afterwards.
            const int position = code.get_position();
            // Capitals can be longer than what was typed: "aßb" becomes "ASSB", cut to "ASS".
            code.set_text(upper.substr(0, k_code_length));
            code.set_position(position);
        }
    }));
}

NewDocTypeDialog::~NewDocTypeDialog() = default;

void NewDocTypeDialog::save(Saved saved) {
    const logic::NewDocType type =
        logic::newDocType(code_.entry().get_text(), folder_.entry().get_text(),
                          content_.entry().get_text(), retention_.entry().get_text());
    state().call(
        scope(), &core::TavloApi::createDocType, type.code, type.description, type.folder,
        type.retention, answer(std::move(saved), [this, type](const core::Json& answer) {
            // Stored first, since the confirmation reads the code from it.
            created_ = logic::createdType(answer, type);
            return core::t("correct.type_created", {{"code", created_["code"].get<std::string>()}});
        }));
}

}  // namespace tavlo::ui
