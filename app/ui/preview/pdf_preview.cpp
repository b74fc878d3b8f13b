/*
 * Fetches a document's file and switches a stack between a loading indicator, notices and the
 * column of pages. The answer to load() goes to showBytes(), which checks the format before
 * PdfPages gets the bytes. What is visible changes only through showPhase(), which keeps phase_,
 * the stack and the zoom commands in step. A new id and a retry both go through reload(), which
 * drops the running request first.
 */
#include "ui/preview/pdf_preview.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/api.h"
#include "core/i18n.h"
#include "logic/file_format.h"
#include "logic/pdf_layout.h"
#include "ui/preview/pdf_pages.h"
#include "ui/preview/pdf_render.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

PdfPreview::PdfPreview(AppState& state, std::string id)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      Screen(state, *this, "preview"),
      id_(std::move(id)),
      indicator_(state, nullptr, [this] { reload(); }),
      pages_(std::make_unique<PdfPages>()) {
    set_hexpand(true);
    set_vexpand(true);
    stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    stack_.add(indicator_, "loading");
    bindText(noPreview_, "document.no_preview");
    stack_.add(noPreview_, "none");
    centredNotice(noPreview_);
    centredNotice(missing_);
    bindText(missing_, "document.renderer_missing", {{"file", render::k_module_file}});
    // The notice joins the stack only when it is needed: a hidden wrapping
    // label in the stack still adds its height for a narrow width to the
    // preview's minimum, which kept compact windows from getting short.
    stack_.add(*pages_, "pages");
    pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
    stack_.show_all();
    // Both can fire after the Pages phase has begun, since the bytes are opened only on the
    // worker; the notice then replaces the pages.
    pages_->unreadable().connect([this] { showPhase(Phase::NoPreview); });
    pages_->rendererMissing().connect([this] { showPhase(Phase::RendererMissing); });

    actions().add(
        {"zoom-in", "shortcuts.zoom_in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        [this] { zoomIn(); });
    actions().add({"zoom-out", "shortcuts.zoom_out", {"<Control>minus", "<Control>KP_Subtract"}},
                  [this] { zoomOut(); });
    actions().add({"zoom-fit", "shortcuts.zoom_fit", {"<Control>0", "<Control>KP_0"}},
                  [this] { fitWidth(); });
    // Comes after the stack's children and the zoom actions exist, because it selects among the
    // first and switches the second.
    showPhase(Phase::Loading);
    load();
}

// Defined here, where PdfPages is a complete type, as the unique_ptr needs for deleting it.
PdfPreview::~PdfPreview() = default;

Gtk::ScrolledWindow& PdfPreview::scroller() {
    return *pages_;
}

void PdfPreview::setDocument(const std::string& id) {
    if (id == id_)
        return;
    id_ = id;
    reload();
}

void PdfPreview::reload() {
    // What is on its way for the document before is of no use now.
    scope().cancel();
    // Cancelling the scope ends the fetch only; renders run in the column's own scope, which
    // clear() cancels.
    pages_->clear();
    load();
}

void PdfPreview::load() {
    showPhase(Phase::Loading);
    state().call(scope(), &core::TavloApi::file, id_, [this](core::Result<std::string> result) {
        // get() throws when the call failed. An exception from a fileArrived_ listener or from
        // showBytes() ends in the same error display.
        try {
            std::string bytes = std::move(result.get());
            fileArrived_.emit();
            showBytes(std::move(bytes));
        } catch (...) {
            indicator_.setError(std::current_exception());
            showPhase(Phase::Failed);
        }
    });
}

void PdfPreview::showBytes(std::string bytes) {
    // By what the bytes are, not by the file's name.
    if (logic::detectFormat(bytes) == logic::FileFormat::Unknown) {
        showPhase(Phase::NoPreview);
        return;
    }
    pages_->open(std::make_shared<const std::string>(std::move(bytes)));
    // open() has only queued its pass, so the column is already the visible child when that pass
    // asks for its width.
    showPhase(Phase::Pages);
}

void PdfPreview::showPhase(Phase phase) {
    phase_ = phase;
    if (phase == Phase::Loading)
        indicator_.setPending();
    if (phase == Phase::RendererMissing && missing_.get_parent() == nullptr) {
        stack_.add(missing_, "missing");
        missing_.show();
    }
    stack_.set_visible_child(phase == Phase::Pages       ? static_cast<Gtk::Widget&>(*pages_)
                             : phase == Phase::NoPreview ? static_cast<Gtk::Widget&>(noPreview_)
                             : phase == Phase::RendererMissing
                                 ? static_cast<Gtk::Widget&>(missing_)
                                 : static_cast<Gtk::Widget&>(indicator_));
    // Enabled from the start of the Pages phase, even before the first page has arrived; until
    // then zoomTo() ignores the commands.
    for (const char* command : {"zoom-in", "zoom-out", "zoom-fit"})
        actions().setEnabled(command, phase == Phase::Pages);
}

// Steps from the zoom in use, also a fitted one, and passing a value ends the fitting.
void PdfPreview::zoomIn() {
    pages_->zoomTo(logic::PdfLayout::zoomIn(pages_->zoom()));
}

void PdfPreview::zoomOut() {
    pages_->zoomTo(logic::PdfLayout::zoomOut(pages_->zoom()));
}

void PdfPreview::fitWidth() {
    pages_->zoomTo(std::nullopt);
}

bool PdfPreview::fitsWidth() const {
    return pages_->fits();
}

double PdfPreview::zoom() const {
    return pages_->zoom();
}

int PdfPreview::pageCount() const {
    return pages_->count();
}

bool PdfPreview::pageDrawn(int index) const {
    return pages_->drawn(index);
}

sigc::signal<void(int)>& PdfPreview::signalPageDrawn() {
    return pages_->pageDrawn();
}

}  // namespace tavlo::ui
