#pragma once

// ReviewForm: the details of one document before it is filed: correspondent
// (chosen, or a new one typed), type, date, number, area and whether to
// remember the choices as a rule, with the notes and fields recognition
// found. "Confirm and file" (also Ctrl+Enter) sends the approval; the form
// then hands the filed path to its filed handler. A failure shows below the
// fields and keeps every input.
//
// The form lives as long as its document is shown; a request still on its
// way when it goes changes nothing.
//
// Correcting a filed document's details uses the same form and state: the
// handler given decides the mode. What differs lives in a few named places:
// the heading (buildHeading), a row below the type selector and the title
// field beside the date (buildSelectors), the submit button's face
// (buildSubmit) and the request sent once the date passed its check
// (submit hands the checked input to approve).

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <string>
#include <vector>

#include "core/api.h"
#include "logic/review_form.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class ReviewForm : public Gtk::ScrolledWindow, public Screen {
  public:
    // After the server filed the document: its id and the path it got.
    using Filed = std::function<void(const std::string& id, const std::string& path)>;

    // After the server took a correction: its answer.
    using Corrected = std::function<void(const core::Json& answer)>;

    ReviewForm(AppState& state, core::Json item, const core::Json& choices, Filed filed);
    // Correction mode, for a filed document: only the details the user
    // changed are sent, an administrator can add a document type.
    ReviewForm(AppState& state, core::Json document, const core::Json& choices,
               Corrected corrected);
    ~ReviewForm() override;

    // Checks the date and sends the approval; nothing while busy.
    void submit();
    const logic::ReviewFormState& form() const { return form_; }
    // The last submit came from a control of this form (its button goes
    // insensitive while busy and gives the focus up).
    bool submittedFromInside() const { return submittedFromInside_; }
    // The tenant's choices fetched again: the selectors offer them, each
    // selection that they still hold stays, and every typed input stays.
    void setChoices(const core::Json& choices);
    // The keyboard focus into the first field, the correspondent.
    void focusFirstField();
    // Ends the form's work before it goes: an answer still on its way
    // changes nothing.
    void close();

    // The parts a user acts on, for tests.
    Gtk::Label& heading() { return heading_; }
    FilterSelect& correspondentSelect() { return correspondent_; }
    Gtk::Entry& newCorrespondentEntry() { return newCorrespondent_.entry(); }
    FilterSelect& typeSelect() { return type_; }
    Gtk::Entry& dateEntry() { return date_.entry(); }
    Gtk::Entry& numberEntry() { return number_.entry(); }
    // Shown only when the tenant offers two areas or more.
    FilterSelect& areaSelect() { return area_; }
    Gtk::CheckButton& learnCheck() { return learn_; }
    Gtk::Label& errorLabel() { return error_; }
    Gtk::Button& submitButton() { return submit_; }
    // Correction mode: the title written into the PDF, the administrator's
    // button for a new document type (else a hint), its dialog when open.
    Gtk::Entry& titleEntry() { return title_.entry(); }
    Gtk::Button& newTypeButton() { return newType_; }
    Gtk::Label& typeHint() { return typeHint_; }
    Gtk::Window* typeDialog() const { return typeDialog_.get(); }
    // Opens the new-type dialog; a created type is listed and chosen.
    void addType();
    std::vector<std::string> checkTexts() const;
    std::vector<std::string> fieldTexts() const;

  private:
    void start(const char* submitTitleKey);
    void build();
    void buildHeading();
    void buildNotes();
    void buildSelectors();
    void buildFields();
    void buildSubmit();
    void connectInputs();
    void refresh();
    // Review mode's request and its answer.
    void approve(const logic::ReviewFormState::Checked& checked);
    void approved(core::Result<core::Json> result);
    // Correction mode's request and its answer.
    bool correcting() const { return static_cast<bool>(corrected_); }
    void correct(const logic::ReviewFormState::Checked& checked);
    void answered(core::Result<core::Json> result);
    void showCorrespondents();
    void showTypes();
    void showAreas();

    logic::ReviewFormState form_;
    bool submittedFromInside_ = false;
    Filed filed_;
    Corrected corrected_;
    std::vector<logic::TypeChoice> types_;

    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label heading_;
    Gtk::Label tenant_;
    Gtk::Box checks_{Gtk::ORIENTATION_VERTICAL};
    FilterSelect correspondent_;
    LabelledField newCorrespondent_;
    FilterSelect type_;
    Gtk::Box dateRow_{Gtk::ORIENTATION_HORIZONTAL};
    LabelledField date_;
    LabelledField number_;
    LabelledField title_;
    Gtk::Label intro_;
    Gtk::Button newType_;
    Gtk::Label typeHint_;
    FilterSelect area_;
    Gtk::CheckButton learn_;
    Gtk::Box learnTexts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label learnTitle_;
    Gtk::Label learnHint_;
    Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label fieldsCaption_;
    Gtk::Label error_;
    Gtk::Button submit_;
    Gtk::Box submitFace_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Stack submitIcon_;
    Gtk::Spinner submitSpinner_;
    Gtk::Label submitLabel_;
    DialogSlot typeDialog_;
};

}  // namespace tavlo::ui
