#pragma once

// PdfPreview: a document's file, fetched from the server and shown as PDF
// pages or as a picture (PNG, JPEG, the pages of a TIFF, WebP and HEIF where
// a loader reads them), or a notice when it is neither. What the file is
// comes from its bytes (logic/file_format.h). It keeps the file while it
// shows the same document; another document id loads anew.
//
// Every page of the file is in one scrolling column, zoomed to fit the width
// until the user zooms. Pages are rendered lazily, near the viewport first,
// one at a time on a worker by the renderer module (pdf_render.h), at the
// size shown and the window's scale factor so they stay sharp on HiDPI
// screens, again after a zoom; far pages let go of their pixels. A render for
// a document that is no longer shown, or for a preview that is gone, is
// dropped, never drawn.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <memory>
#include <string>

#include "ui/foundation/loader.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class PdfPages;

class PdfPreview : public Gtk::Box, public Screen {
  public:
    // RendererMissing: the renderer module could not be opened (a damaged
    // installation); a notice says so in place of the pages.
    enum class Phase { Loading, Failed, NoPreview, RendererMissing, Pages };

    PdfPreview(AppState& state, std::string id);
    ~PdfPreview() override;

    // Shows another document; the same id again changes nothing.
    void setDocument(const std::string& id);
    const std::string& documentId() const { return id_; }
    // Fetches the file again (the retry button).
    void reload();

    Phase phase() const { return phase_; }

    // Zoom commands; fitting the width is the start and follows the width.
    void zoomIn();
    void zoomOut();
    void fitWidth();
    bool fitsWidth() const;
    double zoom() const;

    int pageCount() const;
    // True once page `index` has been drawn from a render at the current zoom.
    bool pageDrawn(int index) const;
    // After a page was drawn from a render at the current zoom for the
    // first time; with its index.
    sigc::signal<void(int)>& signalPageDrawn();
    // When the file's bytes have arrived, before they are shown.
    sigc::signal<void()>& signalFileArrived() { return fileArrived_; }

    Loading& indicator() { return indicator_; }
    Gtk::Label& noPreviewLabel() { return noPreview_; }
    Gtk::Label& rendererMissingLabel() { return missing_; }
    Gtk::ScrolledWindow& scroller();

  private:
    void load();
    void showBytes(std::string bytes);
    void showPhase(Phase phase);

    std::string id_;
    Phase phase_ = Phase::Loading;
    Gtk::Stack stack_;
    Loading indicator_;
    Gtk::Label noPreview_;
    Gtk::Label missing_;
    std::unique_ptr<PdfPages> pages_;
    sigc::signal<void()> fileArrived_;
};

}  // namespace tavlo::ui
