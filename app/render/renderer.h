#pragma once

// The document renderer: turns a document's bytes into page images on a
// worker thread (core::runInBackground), never on the main loop. Nothing here
// touches GTK. It renders the pages of a PDF and pictures (PNG, JPEG, the
// pages of a TIFF, WebP and HEIF where a gdk-pixbuf loader reads them), told
// apart by their bytes. It is built as a module of its own
// (libtavlo_render.so) that the app opens the first time a preview needs a
// page (core::moduleEntry), so the renderer's libraries (poppler and
// everything it pulls in, libtiff, the picture loaders) are no part of the
// app's start-up. This header is the whole contract between the app and the
// module; both are always built together, and the module refuses an app
// built against another version of it.
//
// Each job opens the bytes itself and lets go of the document before it
// returns, so a document never leaves the thread that made it.

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/background.h"
#include "logic/pdf_layout.h"

namespace tavlo::render {

// Raised whenever this contract changes, so a module left from another build
// is refused instead of misread.
constexpr int k_interface_version = 2;
// The module's file, in the folder of the app's modules.
constexpr const char* k_module_file = "libtavlo_render.so";
// Its one exported symbol: `const Renderer* tavlo_render_module(int version)`,
// null when `version` is not the module's own k_interface_version.
constexpr const char* k_module_entry = "tavlo_render_module";

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// One job: a page of the bytes at a size. A picture has one page, a TIFF one
// per picture it holds. The first job of a document asks for the page sizes
// as well and, with fitWidth, for the zoom that fits the widest page into
// that width; its page is then placed at that zoom.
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

// The bytes are no document the renderer can read: a damaged, encrypted or
// empty PDF, a damaged or cut-short picture, one too large to show or of a
// kind no installed loader reads, or neither a PDF nor a picture.
class DocumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Renderer {
  public:
    // Runs the job; throws DocumentError when the bytes cannot be opened.
    // Gives up before rendering when stop is requested. Any thread may call
    // it, several at once.
    virtual RenderedPage renderPage(const PageJob& job, const core::StopToken& stop) const = 0;

  protected:
    ~Renderer() = default;  // the module's one instance lives as long as the process
};

}  // namespace tavlo::render
