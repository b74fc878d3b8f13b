#include "render/pdf_render.h"

#include <poppler.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace tavlo::render {

namespace {

std::mutex& popplerLock() {
    static std::mutex lock;
    return lock;
}

// A worker may still be inside poppler when the process ends (a preview
// closed with the window leaves its last page to finish). poppler tears its
// own tables down as the process exits, so exit waits for the page being
// drawn and keeps the lock: no render starts after that. Registered after
// poppler was loaded, so it runs before poppler's own teardown.
void closeAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { popplerLock().lock(); }); });
}

struct DocumentRelease {
    void operator()(PopplerDocument* document) const { g_object_unref(document); }
};
struct PageRelease {
    void operator()(PopplerPage* page) const { g_object_unref(page); }
};

// The bytes as GBytes without a copy: the GBytes keeps the shared text alive.
GBytes* bytesOf(const std::shared_ptr<const std::string>& text) {
    auto* keep = new std::shared_ptr<const std::string>(text);
    return g_bytes_new_with_free_func(
        text->data(), text->size(),
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keep);
}

std::unique_ptr<PopplerDocument, DocumentRelease> open(
    const std::shared_ptr<const std::string>& bytes) {
    GBytes* data = bytesOf(bytes);
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, &error);
    g_bytes_unref(data);
    if (document == nullptr) {
        std::string message = error != nullptr ? error->message : "no PDF";
        g_clear_error(&error);
        throw DocumentError(message);
    }
    return std::unique_ptr<PopplerDocument, DocumentRelease>(document);
}

SurfacePtr draw(PopplerPage* page, const logic::PageSize& size, int width, int height, int scale) {
    const auto [pixelsWide, pixelsHigh] = logic::PdfLayout::renderSize(width, height, scale);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide, pixelsHigh));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::bad_alloc();
    cairo_t* cr = cairo_create(surface.get());
    // Pages are transparent where nothing is printed: paper is white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, pixelsWide / size.width, pixelsHigh / size.height);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    cairo_surface_set_device_scale(surface.get(), double(pixelsWide) / width,
                                   double(pixelsHigh) / height);
    return surface;
}

}  // namespace

RenderedPage renderPdfPage(const PageJob& job, const core::StopToken& stop) {
    RenderedPage result;
    result.scale = job.scale;
    result.zoom = job.zoom;
    if (stop.stopRequested())
        return result;
    closeAtExit();
    std::lock_guard<std::mutex> hold(popplerLock());
    // The wait may have been long: the preview may be gone by now.
    if (stop.stopRequested())
        return result;
    const auto document = open(job.bytes);
    const int count = poppler_document_get_n_pages(document.get());
    if (count <= 0)
        throw DocumentError("no pages");
    const auto sizeOf = [&](int index) {
        std::unique_ptr<PopplerPage, PageRelease> page(
            poppler_document_get_page(document.get(), index));
        logic::PageSize size;
        if (page)
            poppler_page_get_size(page.get(), &size.width, &size.height);
        // A page without a usable size takes the room of an A4 page.
        if (!(size.width > 0) || !(size.height > 0))
            size = {595, 842};
        return size;
    };
    if (job.sizes) {
        for (int i = 0; i < count; ++i)
            result.sizes.push_back(sizeOf(i));
        if (job.fitWidth > 0)
            result.zoom = logic::PdfLayout::fitZoom(result.sizes, job.fitWidth);
    }
    if (job.page < 0 || job.page >= count || stop.stopRequested())
        return result;
    const logic::PageSize size =
        job.sizes ? result.sizes[static_cast<std::size_t>(job.page)] : sizeOf(job.page);
    logic::PdfLayout layout({size});
    layout.place(result.zoom, 0);
    const logic::PageRect& rect = layout.rects().front();
    std::unique_ptr<PopplerPage, PageRelease> page(
        poppler_document_get_page(document.get(), job.page));
    if (!page)
        throw DocumentError("page missing");
    result.surface = draw(page.get(), size, rect.width, rect.height, job.scale);
    result.page = job.page;
    result.width = rect.width;
    result.height = rect.height;
    return result;
}

}  // namespace tavlo::render
