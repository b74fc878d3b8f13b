// A document's file as its preview takes it: the check whether the bytes are
// a PDF at all, then poppler opening them on a worker, every page's size,
// the zoom that fits them into the pane, the first page rendered, and the
// column of pages laid out at the zooms the preview steps through.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "fuzz_input.h"
#include "logic/pdf_layout.h"
#include "ui/preview/pdf_render.h"

// Fontconfig, which poppler asks for fonts, keeps its configuration for the
// life of the process; that is no leak of a preview.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace logic = tavlo::logic;
    namespace ui = tavlo::ui;
    auto bytes = std::make_shared<const std::string>(tavlo::fuzz::text(data, size));
    if (!ui::looksLikePdf(*bytes))
        return 0;
    GCancellable* cancellable = g_cancellable_new();
    const tavlo::core::StopToken stop(cancellable);
    ui::RenderedPage first;
    try {
        first = ui::renderPage({bytes, 0, true, 360, 1.0, 1}, stop);
    } catch (const ui::PdfError&) {
        g_object_unref(cancellable);
        return 0;
    }
    g_object_unref(cancellable);
    check(!first.sizes.empty(), "a PDF that opens has pages");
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
