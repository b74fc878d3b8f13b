/*
 * Loads one document, shows its PDF beside or in a tab next to its facts, and runs the edits and
 * the download. A load makes two requests in turn, and their combined JSON becomes document_, the
 * state from which the title, the menu and the enabled actions are derived. A failed load sets it
 * to null, which turns those features off again. Edits do not change document_ themselves; once
 * confirmed, they show a message and load anew. Callbacks that may arrive after the user has left
 * check shown() before they touch the page.
 */
#include "ui/document/document.h"

#include <gtkmm/image.h>
#include <gtkmm/menuitem.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/background.h"
#include "core/i18n.h"
#include "core/platform.h"
#include "core/uri.h"
#include "logic/correction.h"
#include "logic/document_title.h"
#include "ui/document/bookkeeping_dialogs.h"
#include "ui/document/correct_page.h"
#include "ui/document/edit_dialogs.h"
#include "ui/foundation/message_bar.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// The details' column beside the PDF, in logical pixels.
constexpr int k_facts_width = 340;

}  // namespace

DocumentPage::DocumentPage(AppState& state, std::string documentId)
    : DetailScreen(state),
      id_(std::move(documentId)),
      preview_(state, id_),
      facts_(state),
      view_(state, layouts_, [this](const Loader::Load& load) { fetch(load); }),
      reloading_(state, view_),
      watch_(*this, [this](bool compact) { applyLayout(compact); }) {
    // App bar: the edit menu, the download, the web interface, then a gap.
    editButton_.set_image_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
    // GTK may hide images in buttons depending on a desktop setting; these buttons have nothing
    // but the image, so it is forced on.
    editButton_.set_always_show_image(true);
    addClass(editButton_, "flat");
    bindTooltip(editButton_, "edit.menu");
    editButton_.set_popup(menu_);
    // Only showDocument() decides whether this button is visible, so show_all_children() must not
    // reveal it.
    editButton_.set_no_show_all(true);
    menu_.set_halign(Gtk::ALIGN_END);
    downloadButton_.set_image_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_BUTTON);
    downloadButton_.set_always_show_image(true);
    addClass(downloadButton_, "flat");
    bindTooltip(downloadButton_, "document.download");
    webButton_.set_image_from_icon_name("web-browser-symbolic", Gtk::ICON_SIZE_BUTTON);
    webButton_.set_always_show_image(true);
    addClass(webButton_, "flat");
    bindTooltip(webButton_, "document.open_web");
    webButton_.set_margin_end(8);
    // A reload (F5, after an edit) keeps the document shown; this says it runs.
    addBarAction(reloading_);
    addBarAction(editButton_);
    addBarAction(downloadButton_);
    addBarAction(webButton_);

    // The shortcut opens the menu by activating the menu button, and does nothing while that
    // button is hidden.
    actions().add({"edit", "edit.menu", {"<Control>e"}}, [this] {
        if (editButton_.get_visible())
            editButton_.set_active(true);
    });
    setCommand(downloadButton_, actions().add({"download", "document.download", {"<Control>s"}},
                                              [this] { download(); }));
    // The id is one path segment, so an id from an answer never leads elsewhere.
    setCommand(webButton_, actions().add({"web", "document.open_web", {"<Control>o"}}, [this] {
        this->state().openWeb("/dokumente/" + core::pathSegment(id_));
    }));
    // Has neither a label nor keys of its own here; it makes load() reachable as an action.
    actions().add({"refresh", "", {}}, [this] { load(); });
    adopt(preview_);  // its zoom keys

    // Body: one PDF and one details view, moved between the two layouts.
    preview_.set_hexpand(true);
    preview_.set_vexpand(true);
    // Fixes only a minimum width; -1 leaves the height to GTK.
    factsColumn_.set_size_request(k_facts_width, -1);
    wide_.pack_start(preview_, Gtk::PACK_EXPAND_WIDGET);
    wide_.pack_start(divider_, Gtk::PACK_SHRINK);
    factsColumn_.pack_start(facts_, Gtk::PACK_EXPAND_WIDGET);
    wide_.pack_start(factsColumn_, Gtk::PACK_SHRINK);
    previewTabLabel_.set_text("PDF");
    bindText(factsTabLabel_, "document.tab_facts");
    tabs_.set_show_border(false);
    tabs_.append_page(previewTab_, previewTabLabel_);
    tabs_.append_page(factsTab_, factsTabLabel_);
    layouts_.add(wide_, "wide");
    layouts_.add(tabs_, "compact");
    body().pack_start(view_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    // The title can be a translated fallback and the menu labels are fixed when the items are
    // made, so both are produced again here.
    translate(*this, [this] {
        showTitle();
        fillMenu();
    });
    // document_ is still null, so this sets the starting state before the first answer: fallback
    // title, no edit button, download disabled.
    showDocument();
    load();
}

DocumentPage::~DocumentPage() = default;

void DocumentPage::load() {
    view_.load();
}

// Requests the document and, only after that has succeeded, its page data. Both run under the
// scope of the given load, which ends in exactly one of done() or fail() when the answers arrive.
void DocumentPage::fetch(const Loader::Load& load) {
    state().call(load.scope(), &core::TavloApi::document, id_,
                 [this, load](core::Result<core::Json> result) {
                     core::Json document;
                     try {
                         document = result.get();
                     } catch (...) {
                         failed(load, std::current_exception());
                         return;
                     }
                     // The page data is optional: without it the page still works,
                     // and the user's role decides about editing.
                     state().call(load.scope(), &core::TavloApi::page, id_,
                                  [this, load, document = std::move(document)](
                                      core::Result<core::Json> page) mutable {
                                      try {
                                          logic::attachPage(document, page.get());
                                      } catch (const core::ApiException&) {
                                          logic::attachPage(document, nullptr);
                                      } catch (...) {
                                          failed(load, std::current_exception());
                                          return;
                                      }
                                      // The page is filled before the load is reported as done.
                                      loaded(std::move(document));
                                      load.done();
                                  });
                 });
}

void DocumentPage::loaded(core::Json document) {
    document_ = std::move(document);
    showDocument();
}

// Drops the document before reporting the error, so no title, menu or edit of an earlier load
// stays usable.
void DocumentPage::failed(const Loader::Load& load, std::exception_ptr error) {
    document_ = nullptr;
    showDocument();
    load.fail(std::move(error));
}

// Brings everything that depends on document_ in line with it. Call it after each change of
// document_, including a change to null.
void DocumentPage::showDocument() {
    const bool present = document_.is_object();
    // Without a document the facts keep their last content; the load's failure is reported
    // separately.
    if (present)
        facts_.setDocument(document_);
    // The menu is made from the document loaded now, so it offers what
    // that document allows whenever it opens.
    fillMenu();
    // The action follows the button, so the shortcut and the menu are available under the same
    // condition. The web command needs only the id and is therefore not switched here.
    editButton_.set_visible(present && logic::canEdit(document_, editorTenants()));
    actions().setEnabled("edit", editButton_.get_visible());
    actions().setEnabled("download", present);
    showTitle();
}

void DocumentPage::showTitle() {
    setTitle(document_.is_object() ? logic::title(document_) : core::t("common.document"));
}

// Moves the one preview and the one facts view into the containers of the wanted layout. Calling
// it again with the same value just puts them back in the same place.
void DocumentPage::applyLayout(bool compact) {
    compact_ = compact;
    // A GTK widget can have only one parent, so each view leaves its old container first. Both are
    // members of the page and outlive the removal.
    if (Gtk::Container* parent = preview_.get_parent())
        parent->remove(preview_);
    if (Gtk::Container* parent = facts_.get_parent())
        parent->remove(facts_);
    if (compact) {
        previewTab_.pack_start(preview_, Gtk::PACK_EXPAND_WIDGET);
        factsTab_.pack_start(facts_, Gtk::PACK_EXPAND_WIDGET);
        layouts_.set_visible_child(tabs_);
    } else {
        wide_.pack_start(preview_, Gtk::PACK_EXPAND_WIDGET);
        // The divider and the facts column never left the box, so pack_start() puts the preview
        // behind them. Moving it to position 0 restores preview, divider, facts.
        wide_.reorder_child(preview_, 0);
        factsColumn_.pack_start(facts_, Gtk::PACK_EXPAND_WIDGET);
        layouts_.set_visible_child(wide_);
    }
}

std::vector<std::string> DocumentPage::editorTenants() const {
    return state().tenants("editor");
}

// Empties the menu and builds it anew from document_ and the tenants in which the user is an
// editor. Without a document it stays empty.
void DocumentPage::fillMenu() {
    // get_children() returns a separate vector, so removing items does not disturb the loop.
    for (Gtk::Widget* item : menu_.get_children())
        menu_.remove(*item);  // managed: the menu held the only reference
    if (!document_.is_object())
        return;
    for (const logic::EditEntry entry : logic::editEntries(document_, editorTenants())) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        row->set_spacing(12);
        row->pack_start(*Gtk::manage(new Gtk::Image(logic::entryIcon(entry), Gtk::ICON_SIZE_MENU)),
                        Gtk::PACK_SHRINK);
        auto* label = Gtk::manage(new Gtk::Label(core::t(logic::entryLabelKey(entry))));
        label->set_xalign(0.0F);
        row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
        auto* item = Gtk::manage(new Gtk::MenuItem());
        item->add(*row);
        // The item holds a box instead of a plain label, so it is given its name explicitly.
        // menuLabels() reads the same name back.
        setAccessibleName(*item, label->get_text());
        // From the loop: the menu closes first, and a dialog it opens takes
        // the focus from a menu that is gone.
        item->signal_activate().connect(
            [this, entry] { core::runLater(scope(), [this, entry] { run(entry); }); });
        menu_.append(*item);
    }
    // The items and the rows inside them are new, and therefore hidden until shown.
    menu_.show_all();
}

std::vector<std::string> DocumentPage::menuLabels() const {
    std::vector<std::string> labels;
    for (const Gtk::Widget* item : menu_.get_children())
        labels.push_back(item->get_accessible()->get_name());
    return labels;
}

// Checks document_ again because the call comes later from the loop, when a load may have failed
// in the meantime. Tax, employer and paper open nothing if their object is absent from the page
// data.
void DocumentPage::run(logic::EditEntry entry) {
    if (!document_.is_object())
        return;
    using logic::EditEntry;
    switch (entry) {
        case EditEntry::Correct:
            correct();
            return;
        case EditEntry::Fields:
            editFields();
            return;
        case EditEntry::Tags:
            edit(std::make_unique<TagsDialog>(state(), id_, logic::documentTags(document_),
                                              logic::knownTags(document_)));
            return;
        case EditEntry::Paid:
            edit(std::make_unique<PaidDialog>(state(), id_));
            return;
        case EditEntry::Tax:
            if (const core::Json* tax = logic::pageObject(document_, "tax"))
                edit(std::make_unique<TaxDialog>(state(), id_, *tax));
            return;
        case EditEntry::Employer:
            if (const core::Json* employer = logic::pageObject(document_, "employer"))
                edit(std::make_unique<EmployerDialog>(state(), id_, *employer));
            return;
        case EditEntry::Paper:
            if (const core::Json* paper = logic::pageObject(document_, "paper"))
                edit(std::make_unique<PaperDialog>(state(), id_, *paper));
            return;
    }
}

// Fetches the choices of the document's tenant before opening the dialog, as the dialog is built
// from them.
void DocumentPage::editFields() {
    const std::string tenant = logic::textMember(document_, "tenant").value_or("");
    state().call(
        scope(), &core::TavloApi::choices, tenant, [this](core::Result<core::Json> result) {
            // While the choices were on their way, the user may have left the page or a reload may
            // have failed.
            if (!shown() || !document_.is_object())
                return;
            // Errors from the request and from building or opening the dialog all end up as a
            // message on this page.
            try {
                const core::Json choices = result.get();
                edit(std::make_unique<FieldsDialog>(state(), id_, logic::fieldValues(document_),
                                                    logic::textMember(document_, "language"),
                                                    choices));
            } catch (...) {
                showError(*this, std::current_exception());
            }
        });
}

// Common path of all edit dialogs: the confirmation handler is attached before the dialog is
// opened and ownership passes to dialogs_.
void DocumentPage::edit(std::unique_ptr<EditDialog> dialog) {
    dialog->onConfirmed([this](const std::string& confirmation) { changed(confirmation); });
    dialogs_.open(std::move(dialog), *this);
}

// The correction page gets its own copy of the document, so a reload here does not change what it
// is working on.
void DocumentPage::correct() {
    navigator()->push(std::make_unique<CorrectPage>(state(), document_), scope(),
                      [this](std::any result) {
                          if (!shown())
                              return;
                          // The pointer form of any_cast gives null for an empty or differently
                          // typed result instead of throwing; the message is then made from null.
                          const auto* answer = std::any_cast<core::Json>(&result);
                          // Replaces whatever the bar showed before.
                          showInfo(*this, logic::correctionMessage(answer ? *answer : nullptr));
                          load();
                      });
}

// Runs after a dialog has confirmed. The message appears at once, and the new values follow with
// the reload.
void DocumentPage::changed(const std::string& confirmation) {
    if (!shown())
        return;
    showInfo(*this, confirmation);
    load();
}

// Works in three asynchronous steps: ask for a path, fetch the file, write it in the background.
// Each step starts from the callback of the one before.
void DocumentPage::download() {
    if (!document_.is_object())
        return;
    core::fileDialogs().saveFile(
        scope(), core::t("document.download"), logic::downloadName(document_),
        [this](core::FileDialogs::Path path) {
            // An empty path means no file was chosen, so nothing is fetched.
            if (!path)
                return;
            // The bytes are fetched again: what is saved is the file as the
            // server holds it now, not whatever the preview kept.
            state().call(
                scope(), &core::TavloApi::file, id_,
                [this, path = *path](core::Result<std::string> result) {
                    try {
                        // The shared pointer lets the background task be copied without copying
                        // the file's bytes.
                        auto bytes = std::make_shared<std::string>(result.get());
                        // Writing and flushing may take a while on a slow
                        // drive: off the loop, with the result brought back.
                        core::runInBackground<bool>(
                            scope(),
                            [path, bytes](const core::StopToken&) {
                                core::replaceFile(path, *bytes);
                                return true;
                            },
                            [this, path](core::Result<bool> written) {
                                // The page may be gone after the write. The file stays written,
                                // and only the message is dropped.
                                if (!shown())
                                    return;
                                // The outer try has already been left when this callback runs, so
                                // a failed write has to be caught here; get() throws its error.
                                try {
                                    written.get();
                                    showInfo(*this, core::t("document.saved", {{"path", path}}));
                                } catch (...) {
                                    showError(*this, std::current_exception());
                                }
                            });
                    } catch (...) {
                        if (shown())
                            showError(*this, std::current_exception());
                    }
                });
        });
}

// True while the page belongs to a navigator. It is asked inside callbacks, since the answer can
// change between a request and its result.
bool DocumentPage::shown() {
    return navigator() != nullptr;
}

}  // namespace tavlo::ui
