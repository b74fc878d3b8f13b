// A document's file as its preview takes it: what the bytes are (never the
// file's name), whether a picture is cut short, the size its header claims
// and a JPEG's orientation; then the renderer opening them on a worker (a
// PDF with poppler, a picture with gdk-pixbuf or libtiff), every page's size,
// the zoom that fits them into the pane, the first page rendered, and the
// column of pages laid out at the zooms the preview steps through.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "fuzz_input.h"
#include "logic/file_format.h"
#include "logic/pdf_layout.h"
#include "render/renderer.h"

extern "C" const tavlo::render::Renderer* tavlo_render_module(int version);

// Fontconfig, which poppler asks for fonts, and gdk-pixbuf's loader modules
// stay for the life of the process; that is no leak of a preview.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:gdk_pixbuf_init_modules\nleak:_gdk_pixbuf_load_module\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace logic = tavlo::logic;
    namespace render = tavlo::render;
    auto bytes = std::make_shared<const std::string>(tavlo::fuzz::text(data, size));
    const logic::FileFormat format = logic::detectFormat(*bytes);
    const int orientation = logic::jpegOrientation(*bytes);
    check(orientation >= 1 && orientation <= 8, "an orientation is one of the eight");
    if (const auto claimed = logic::claimedSize(format, *bytes))
        check(claimed->width >= 0 && claimed->height >= 0, "a claimed size is no negative size");
    (void)logic::looksComplete(format, *bytes);
    if (format == logic::FileFormat::Unknown)
        return 0;

    const render::Renderer* renderer = tavlo_render_module(render::k_interface_version);
    check(renderer != nullptr, "the renderer serves its own version");
    GCancellable* cancellable = g_cancellable_new();
    const tavlo::core::StopToken stop(cancellable);
    render::RenderedPage first;
    try {
        first = renderer->renderPage({bytes, 0, true, 360, 1.0, 1}, stop);
    } catch (const render::DocumentError&) {
        g_object_unref(cancellable);
        return 0;
    }
    g_object_unref(cancellable);
    check(!first.sizes.empty(), "a document that opens has pages");
    for (const auto& page : first.sizes)
        check(page.width > 0 && page.height > 0, "every page has a size");
    check(first.page == 0 && first.surface != nullptr, "the first page is drawn");
    check(first.zoom >= logic::PdfLayout::k_min_zoom && first.zoom <= logic::PdfLayout::k_max_zoom,
          "the fitting zoom is one the preview allows");
    logic::PdfLayout layout(first.sizes);
    for (const double zoom : {first.zoom, logic::PdfLayout::zoomIn(first.zoom),
                              logic::PdfLayout::k_max_zoom, logic::PdfLayout::k_min_zoom}) {
        layout.place(zoom, 360);
        check(layout.rects().size() == first.sizes.size(), "every page has its place");
        for (const auto& rect : layout.rects()) {
            const auto [wide, high] = logic::PdfLayout::renderSize(rect.width, rect.height, 2);
            check(static_cast<std::int64_t>(wide) * high <= logic::PdfLayout::k_max_render_pixels,
                  "a render stays within its pixel budget");
        }
        (void)layout.wanted(0, 700);
    }
    return 0;
}
