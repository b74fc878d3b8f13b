#pragma once

// The frame of the dialogs that change a document: a title, the dialog's
// own inputs (scrolling when taller than the window), a line for a failure,
// and the buttons "common.cancel" and the dialog's action ("edit.save").
// Saving sends one request; on success the dialog closes and hands its
// confirmation text to whoever opened it, on failure it stays open with the
// failure's text below the inputs, which keep their values. While a save runs
// both buttons are off; the inputs stay editable.
//
// A dialog supplies its inputs (packed into fields()) and save(), which checks
// them (throwing logic::Invalid before anything is sent) and sends the
// request under the dialog's scope, answering through `saved` with the
// confirmation or the failure.

#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>
#include <vector>

#include "core/api.h"
#include "ui/foundation/dialogs.h"

namespace tavlo::ui {

class LabelledField;
class FilterSelect;

// A scrolled column whose natural height is its content's height at the
// width it gets, up to a limit: GTK 3's scrolled window asks for the
// content's height at its narrowest, which wrapping labels make far too tall.
class FittedScroll : public Gtk::ScrolledWindow {
  public:
    explicit FittedScroll(Gtk::Widget& content);
    void setMaxHeight(int height);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

  private:
    Gtk::Widget& content_;
    int maxHeight_ = 480;
};

class EditDialog : public ScreenDialog {
  public:
    using Saved = std::function<void(core::Result<std::string> confirmation)>;
    using Confirmed = std::function<void(const std::string& confirmation)>;

    ~EditDialog() override;

    // Runs once the dialog has closed after a successful save; a cancelled
    // dialog never runs it.
    void onConfirmed(Confirmed confirmed) { confirmed_ = std::move(confirmed); }

    // What the action button does: check, send, then close or show the failure.
    void submit();

    bool busy() const { return busy_; }
    // The failure shown below the inputs; empty when none.
    std::string errorText() const { return error_.get_visible() ? error_.get_text() : ""; }
    Gtk::Button& saveButton() { return save_; }
    Gtk::Button& cancelButton() { return cancel_; }
    const std::string& documentId() const { return documentId_; }

  protected:
    // width: of the inputs' column, in logical pixels.
    EditDialog(AppState& state, std::string documentId, std::string titleKey,
               std::string actionKey = "edit.save", int width = 420);

    // The column of the dialog's inputs, top to bottom.
    Gtk::Box& fields() { return fields_; }
    void fitted(int width, int height) override;
    virtual void save(Saved saved) = 0;

    // A server answer turned into the confirmation by `confirm`, or its failure.
    static std::function<void(core::Result<core::Json>)> answer(
        Saved saved, std::function<std::string(const core::Json&)> confirm);

    // Blocks the dialogs share. A field without a label key is labelled by
    // its dialog.
    LabelledField& addField(LabelledField& field, std::string labelKey,
                            const std::string& placeholder = {});
    Gtk::Label& addHint(Gtk::Label& hint);
    // A selector as wide as the dialog, labelled in the current language.
    FilterSelect& addSelector(FilterSelect& select, std::string labelKey);
    // A wrapping row of chips; each press runs pressed with its text.
    static void fillChips(Gtk::FlowBox& row, const std::vector<std::string>& texts,
                          const std::function<void(const std::string&)>& pressed);
    static void setUpChips(Gtk::FlowBox& row);
    // The chips' texts as shown, and a press on the chip with that text
    // (false when none shows it).
    static std::vector<std::string> chipTexts(const Gtk::FlowBox& row);
    static bool pressChip(Gtk::FlowBox& row, const std::string& text);

  private:
    void finished(core::Result<std::string> confirmation);
    void setBusy(bool busy);

    std::string documentId_;
    bool busy_ = false;
    Confirmed confirmed_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    FittedScroll scroll_{column_};
    Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label error_;
    Gtk::Button cancel_;
    Gtk::Button save_;
};

}  // namespace tavlo::ui
