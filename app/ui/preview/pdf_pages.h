#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glib.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "logic/pdf_layout.h"
#include "ui/foundation/connections.h"
#include "ui/preview/pdf_render.h"

namespace tavlo::ui {

// The scrolling column of pages: a PDF's, or a picture's (a TIFF has a page
// per picture). It owns the file's bytes and the renders, asks the worker for
// one page at a time and draws what it has: a page not rendered yet as blank
// paper, a page rendered at another zoom scaled until its new render arrives.
class PdfPages : public Gtk::ScrolledWindow {
  public:
    PdfPages();

    // Shows these bytes from the top, fitting the width.
    void open(std::shared_ptr<const std::string> bytes);

    // Forgets the document: nothing of it is rendered or drawn any more.
    void clear();

    void zoomTo(std::optional<double> zoom);

    bool fits() const { return fit_; }
    double zoom() const { return layout_.zoom(); }
    int count() const { return layout_.count(); }
    bool drawn(int index) const;
    sigc::signal<void(int)>& pageDrawn() { return pageDrawn_; }
    // The bytes could not be opened as a PDF.
    sigc::signal<void()>& unreadable() { return unreadable_; }
    // The renderer module could not be opened.
    sigc::signal<void()>& rendererMissing() { return rendererMissing_; }

  private:
    // A render reaches the display in strips of about this many bytes,
    // each copied once into a surface of the display (an X pixmap), from
    // which every later frame draws without sending pixels again. What a
    // copy costs grows with its bytes, so a strip is as many rows as fit:
    // a photo at the width of a column takes a few strips, a page zoomed
    // in on a HiDPI screen many thin ones. A frame spends at most
    // k_upload_budget_us copying strips it shows (at least one); the rest
    // follow in the next frames. Between frames, while the loop is idle,
    // the strips of pages near the viewport are copied one at a time ahead
    // of need, so scrolling finds them there.
    static constexpr int k_strip_bytes = 1 << 19;
    static constexpr gint64 k_upload_budget_us = 4000;

    struct Render {
        Cairo::RefPtr<Cairo::Surface> image;  // from the worker, until all strips are copied
        std::vector<Cairo::RefPtr<Cairo::Surface>> strips;
        double zoom = 0;
        int scale = 0;
        int width = 0;  // logical size at its own zoom
        int height = 0;
        int rows = 1;  // logical rows of a strip
        bool drawn = false;
        bool present() const { return image || (!strips.empty() && strips.front()); }
        int stripTop(std::size_t strip) const { return static_cast<int>(strip) * rows; }
        int stripHeight(std::size_t strip) const {
            return std::min(rows, height - stripTop(strip));
        }
    };

    void schedule();

    // The width the column has, or is about to get: its stack gives the
    // shown child the whole of its own width, so a column that has just
    // been shown knows it before the next layout pass allocates it, and the
    // first page need not wait for that frame.
    int columnWidth() const;

    // Follows the width, lets far pages go, and asks for the next page.
    void update();

    std::pair<int, int> viewport();

    bool current(const Render& render) const;

    void startFirst();
    void startNext();
    void run(PageJob job);
    void arrived(RenderedPage page);
    void preload();
    void releaseImage(Render& render);

    // Empties the render. Its pixels are freed on a worker: handing a few
    // megabytes back to the system can take the main loop a frame's time.
    void letGo(Render& render);
    void letGo(Cairo::RefPtr<Cairo::Surface> image);

    void place(double zoom);

    void applySize();

    void restoreAnchor();

    bool draw(const Cairo::RefPtr<Cairo::Context>& cr);

    // A strip of the render as a surface of the display, so the pixels
    // travel there once; an image surface where the display has none. The
    // pixels go through an image of the display's own (in memory shared
    // with the X server where it offers that), which the server reads
    // directly instead of taking every byte through its socket.
    Cairo::RefPtr<Cairo::Surface> copyStrip(const Render& render, std::size_t index);

    static void paintStrip(const Cairo::RefPtr<Cairo::Context>& cr, const Render& render, int top);

    Gtk::DrawingArea canvas_;
    std::shared_ptr<const std::string> bytes_;
    logic::PdfLayout layout_;
    std::vector<Render> renders_;
    bool opened_ = false;
    bool fit_ = true;
    bool inFlight_ = false;
    int width_ = 0;
    std::optional<double> anchor_;
    sigc::signal<void(int)> pageDrawn_;
    sigc::signal<void()> unreadable_;
    sigc::signal<void()> rendererMissing_;
    ScopedConnection pending_;
    ScopedConnection redraw_;
    ScopedConnection preload_;
    core::Scope freeing_;
    core::Scope jobs_;  // last: no render arrives once the column goes
};

}  // namespace tavlo::ui
