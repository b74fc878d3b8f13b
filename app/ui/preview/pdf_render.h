#pragma once

// The worker side of the PDF preview: opens a PDF held in memory with poppler
// and renders one page into a cairo image, on a thread of the background pool
// (core::runInBackground), never on the main loop. Nothing here touches GTK.
//
// Each job opens the bytes itself and lets go of the document before it
// returns, so a poppler document never leaves the thread that made it. And
// since poppler builds some process-wide state lazily and unguarded, the
// poppler work of all jobs of the process takes one lock: two previews never
// render at the same moment.

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/background.h"
#include "logic/pdf_layout.h"

namespace tavlo::ui {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// One job: a page of the bytes at a size. The first job of a document asks
// for the page sizes as well and, with fitWidth, for the zoom that fits the
// widest page into that width; its page is then placed at that zoom.
struct PageJob {
    std::shared_ptr<const std::string> bytes;
    int page = 0;
    bool sizes = false;
    int fitWidth = 0;  // > 0: zoom to fit this width, for the first job
    double zoom = 1.0;
    int scale = 1;  // the window's scale factor
};

struct RenderedPage {
    std::vector<logic::PageSize> sizes;  // every page's, when asked
    int page = -1;                       // -1: no page was rendered (stopped)
    double zoom = 1.0;
    int scale = 1;
    int width = 0;  // the page's place in the layout at this zoom, logical pixels
    int height = 0;
    // In device pixels, with the device scale set so that its logical size
    // is the page's place in the layout.
    SurfacePtr surface;
};

// The bytes are no PDF poppler can read (damaged, encrypted, empty).
class PdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the job; throws PdfError when the bytes cannot be opened. Gives up
// before rendering when stop is requested.
RenderedPage renderPage(const PageJob& job, const core::StopToken& stop);

// True for bytes a PDF starts with: more than four of them, and "%PDF-".
bool looksLikePdf(const std::string& bytes);

}  // namespace tavlo::ui
