#pragma once

// The dialogs that record bookkeeping facts about a document: that it was
// paid, whether and how it counts for taxes, its employer, and where its
// paper original is kept. Each sends one request and closes with its
// confirmation.

#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <string>

#include "logic/edit_forms.h"
#include "ui/document/edit_dialog.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class PaidDialog : public EditDialog {
  public:
    PaidDialog(AppState& state, std::string documentId);
    ~PaidDialog() override;

    LabelledField& dateField() { return date_; }
    LabelledField& noteField() { return note_; }

  protected:
    void save(Saved saved) override;

  private:
    LabelledField date_;
    LabelledField note_;
};

class TaxDialog : public EditDialog {
  public:
    // tax: the page data's "tax" object.
    TaxDialog(AppState& state, std::string documentId, const core::Json& tax);
    ~TaxDialog() override;

    Gtk::Switch& relevantSwitch() { return relevant_; }
    FilterSelect& categorySelector() { return category_; }
    LabelledField& yearField() { return year_; }

  protected:
    void save(Saved saved) override;

  private:
    void showRelevant();

    logic::TaxForm form_;
    Gtk::Box switchRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label switchTitle_;
    Gtk::Switch relevant_;
    FilterSelect category_;
    LabelledField year_;
};

class EmployerDialog : public EditDialog {
  public:
    // employer: the page data's "employer" object.
    EmployerDialog(AppState& state, std::string documentId, const core::Json& employer);
    ~EmployerDialog() override;

    FilterSelect& employerSelector() { return employer_; }

  protected:
    void save(Saved saved) override;

  private:
    logic::EmployerForm form_;
    FilterSelect employer_;
};

class PaperDialog : public EditDialog {
  public:
    // paper: the page data's "paper" object.
    PaperDialog(AppState& state, std::string documentId, const core::Json& paper);
    ~PaperDialog() override;

    const Gtk::Label& info() const { return info_; }
    LabelledField& placeField() { return place_; }
    // Presses the chip of a known place, as a user does; false when none.
    bool pressPlace(const std::string& place);

  protected:
    void save(Saved saved) override;

  private:
    logic::PaperForm form_;
    Gtk::Label info_;
    LabelledField place_;
    Gtk::FlowBox places_;
};

}  // namespace tavlo::ui
