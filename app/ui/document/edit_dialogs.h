#pragma once

// The dialogs that edit a document's fields and language, and its tags. Each
// sends one request and closes with the server's confirmation.

#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logic/edit_forms.h"
#include "ui/document/edit_dialog.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class FieldsDialog : public EditDialog {
  public:
    // values: the document's fields by name; tenantChoices: the choices of
    // the document's tenant, with the field names and languages offered.
    FieldsDialog(AppState& state, std::string documentId, std::map<std::string, std::string> values,
                 std::optional<std::string> documentLanguage, const core::Json& tenantChoices);
    ~FieldsDialog() override;

    // The input of a field name; null when the tenant does not offer it.
    LabelledField* field(const std::string& name);
    FilterSelect& languageSelector() { return language_; }

  protected:
    void save(Saved saved) override;

  private:
    logic::FieldsForm form_;
    Gtk::Label hint_;
    std::vector<std::unique_ptr<LabelledField>> inputs_;
    FilterSelect language_;
};

class TagsDialog : public EditDialog {
  public:
    TagsDialog(AppState& state, std::string documentId, const std::vector<std::string>& tags,
               std::vector<std::string> knownTags);
    ~TagsDialog() override;

    LabelledField& tagsField() { return text_; }
    // The chips offered now, as shown ("#auto").
    std::vector<std::string> chips() const;
    // Presses the chip of a tag, as a user does; false when none is shown.
    bool pressChip(const std::string& tag);

  protected:
    void save(Saved saved) override;

  private:
    void showChips();

    std::vector<std::string> known_;
    LabelledField text_;
    Gtk::FlowBox chips_;
};

}  // namespace tavlo::ui
