#pragma once

// The dialog in which an administrator creates a document type: code, folder,
// content and retention. It closes with the confirmation "correct.type_created"
// and keeps the created type (code, folder, description) for its opener.

#include <nlohmann/json.hpp>
#include <string>

#include "core/api.h"
#include "ui/document/edit_dialog.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class NewDocTypeDialog : public EditDialog {
  public:
    explicit NewDocTypeDialog(AppState& state);
    ~NewDocTypeDialog() override;

    // The type the server created: "code", "folder", "description"; null
    // until then.
    const core::Json& created() const { return created_; }

    LabelledField& codeField() { return code_; }
    LabelledField& folderField() { return folder_; }
    LabelledField& contentField() { return content_; }
    LabelledField& retentionField() { return retention_; }

  protected:
    void save(Saved saved) override;

  private:
    core::Json created_;
    LabelledField code_;
    LabelledField folder_;
    LabelledField content_;
    LabelledField retention_;
};

}  // namespace tavlo::ui
