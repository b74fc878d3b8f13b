#pragma once

// DocumentPage: one archived document on a screen of its own, pushed on top
// of the frame. The app bar holds the edit menu (only where the user may edit
// the document), the download and the web interface; the body shows the PDF
// beside the document's details (wide) or both in two tabs (compact).
//
// The page loads the document with its page data when it is made, again on
// retry, and after every confirmed edit or correction; during a reload the
// document shown before stays. Answers that arrive once the page has gone
// back are dropped: nothing is shown, nothing reloads.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/notebook.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/api.h"
#include "logic/document_details.h"
#include "ui/document/document_facts.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/navigation.h"
#include "ui/foundation/widgets.h"
#include "ui/preview/pdf_preview.h"

namespace tavlo::ui {

class EditDialog;

class DocumentPage : public DetailScreen {
  public:
    DocumentPage(AppState& state, std::string documentId);
    ~DocumentPage() override;

    const std::string& documentId() const { return id_; }
    // The loaded document with its page data under "_page"; null while the
    // first load runs and after a failed one.
    const core::Json& document() const { return document_; }
    Loader& view() { return view_; }
    bool compactLayout() const { return compact_; }

    // Loads the document again (retry, F5, after a confirmed change).
    void load();
    // Asks where to save the file, fetches it and writes it there.
    void download();
    // Opens the dialog or page behind an entry of the edit menu.
    void run(logic::EditEntry entry);

    // For tests: the app bar's buttons, the menu as it was last built (with
    // its entries' labels), the open dialog, the tabs of the compact layout.
    Gtk::MenuButton& editButton() { return editButton_; }
    Gtk::Button& downloadButton() { return downloadButton_; }
    Gtk::Button& webButton() { return webButton_; }
    Gtk::Menu& editMenu() { return menu_; }
    std::vector<std::string> menuLabels() const;
    Gtk::Window* dialog() const { return dialogs_.get(); }
    DocumentFacts& facts() { return facts_; }
    Gtk::Notebook& tabs() { return tabs_; }
    PdfPreview& preview() { return preview_; }

  private:
    void fetch(const Loader::Load& load);
    void loaded(core::Json document);
    void failed(const Loader::Load& load, std::exception_ptr error);
    void showDocument();
    void showTitle();
    void applyLayout(bool compact);
    void fillMenu();
    void editFields();
    void edit(std::unique_ptr<EditDialog> dialog);
    void correct();
    void changed(const std::string& confirmation);
    void saveTo(const std::string& path);
    // False once the page has gone back: late answers then change nothing.
    bool shown();
    std::vector<std::string> editorTenants() const;

    std::string id_;
    core::Json document_;
    bool compact_ = false;

    Gtk::Menu menu_;  // before its button, which detaches it when it goes
    Gtk::MenuButton editButton_;
    Gtk::Button downloadButton_;
    Gtk::Button webButton_;

    // The PDF (wide: left, taking the room; compact: the first tab). Each
    // container comes after what it holds, so it goes first and lets go of
    // its children while they still live.
    PdfPreview preview_;
    DocumentFacts facts_;
    Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box factsColumn_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box wide_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label previewTabLabel_;
    Gtk::Label factsTabLabel_;
    Gtk::Box previewTab_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box factsTab_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Notebook tabs_;
    Gtk::Stack layouts_;
    Loader view_;
    LoadSpinner reloading_;
    CompactWatch watch_;
    DialogSlot dialogs_;
};

}  // namespace tavlo::ui
