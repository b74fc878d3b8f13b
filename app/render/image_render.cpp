#include "render/image_render.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::render {

namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectRelease>;
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectRelease>;

Pixbuf owned(GdkPixbuf* pixels) {
    if (pixels == nullptr)
        throw std::bad_alloc();
    return Pixbuf(pixels);
}

std::string messageOf(GError* error, const char* otherwise) {
    std::string message = error != nullptr ? error->message : otherwise;
    g_clear_error(&error);
    return message;
}

// The stored pixels turned upright; `orientation` tells where the stored
// first row and column belong (1 top and left … 8 left and bottom).
Pixbuf upright(Pixbuf pixels, int orientation) {
    switch (orientation) {
        case 2:
            return owned(gdk_pixbuf_flip(pixels.get(), TRUE));
        case 3:
            return owned(gdk_pixbuf_rotate_simple(pixels.get(), GDK_PIXBUF_ROTATE_UPSIDEDOWN));
        case 4:
            return owned(gdk_pixbuf_flip(pixels.get(), FALSE));
        case 5:
            return owned(gdk_pixbuf_flip(
                owned(gdk_pixbuf_rotate_simple(pixels.get(), GDK_PIXBUF_ROTATE_CLOCKWISE)).get(),
                TRUE));
        case 6:
            return owned(gdk_pixbuf_rotate_simple(pixels.get(), GDK_PIXBUF_ROTATE_CLOCKWISE));
        case 7:
            return owned(gdk_pixbuf_flip(
                owned(gdk_pixbuf_rotate_simple(pixels.get(), GDK_PIXBUF_ROTATE_CLOCKWISE)).get(),
                FALSE));
        case 8:
            return owned(
                gdk_pixbuf_rotate_simple(pixels.get(), GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE));
        default:
            return pixels;
    }
}

// The answer of a job before anything is rendered: page -1, the job's zoom
// and scale.
RenderedPage unrendered(const PageJob& job) {
    RenderedPage result;
    result.scale = job.scale;
    result.zoom = job.zoom;
    return result;
}

// Places page `index` of `pages` for the job into `result`: every page's
// size and the zoom that fits the width when the job asks for them, and the
// page's size at that zoom in logical pixels.
void placePage(const PageJob& job, const std::vector<logic::PageSize>& pages, int index,
               RenderedPage& result) {
    result.zoom = job.zoom;
    if (job.sizes) {
        result.sizes = pages;
        if (job.fitWidth > 0)
            result.zoom = logic::PdfLayout::fitZoom(pages, job.fitWidth);
    }
    logic::PdfLayout layout({pages.at(static_cast<std::size_t>(index))});
    layout.place(result.zoom, 0);
    result.width = layout.rects().front().width;
    result.height = layout.rects().front().height;
}

// The size in device pixels the placed page is drawn at.
std::pair<int, int> devicePixels(const RenderedPage& page) {
    return logic::PdfLayout::renderSize(page.width, page.height, page.scale);
}

// Stored pixels scaled so that, once upright, they fill the placed page.
Pixbuf scaledFor(Pixbuf pixels, int orientation, const RenderedPage& page) {
    auto [wide, high] = devicePixels(page);
    if (logic::swapsSides(orientation))
        std::swap(wide, high);
    if (gdk_pixbuf_get_width(pixels.get()) == wide && gdk_pixbuf_get_height(pixels.get()) == high)
        return pixels;
    return owned(gdk_pixbuf_scale_simple(pixels.get(), wide, high, GDK_INTERP_BILINEAR));
}

// The pixels on white paper, as the cairo image the column draws. Alpha is
// straight, as gdk-pixbuf keeps it.
SurfacePtr onPaper(const GdkPixbuf* pixels, const RenderedPage& page) {
    const int wide = gdk_pixbuf_get_width(pixels);
    const int high = gdk_pixbuf_get_height(pixels);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide, high));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::bad_alloc();
    cairo_surface_flush(surface.get());
    unsigned char* out = cairo_image_surface_get_data(surface.get());
    const int outStride = cairo_image_surface_get_stride(surface.get());
    const guint8* in = gdk_pixbuf_read_pixels(pixels);
    const int inStride = gdk_pixbuf_get_rowstride(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixels);
    for (int y = 0; y < high; ++y) {
        const guint8* from = in + static_cast<std::ptrdiff_t>(y) * inStride;
        auto* to =
            reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * outStride);
        for (int x = 0; x < wide; ++x, from += channels) {
            std::uint32_t red = from[0], green = from[1], blue = from[2];
            if (hasAlpha && from[3] != 255) {
                const std::uint32_t a = from[3];
                const auto blend = [a](std::uint32_t c) {
                    return (c * a + 255 * (255 - a) + 127) / 255;
                };
                red = blend(red);
                green = blend(green);
                blue = blend(blue);
            }
            to[x] = (red << 16) | (green << 8) | blue;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    cairo_surface_set_device_scale(surface.get(), double(wide) / page.width,
                                   double(high) / page.height);
    return surface;
}

// --- PNG, JPEG, WebP, HEIF through a gdk-pixbuf loader ---

const char* mimeTypeOf(logic::FileFormat format) {
    switch (format) {
        case logic::FileFormat::Png:
            return "image/png";
        case logic::FileFormat::Jpeg:
            return "image/jpeg";
        case logic::FileFormat::WebP:
            return "image/webp";
        case logic::FileFormat::Heif:
            return "image/heif";
        default:
            return "application/octet-stream";
    }
}

// What the loader's size-prepared handler decides, on the stack of the job.
struct Decode {
    Decode(const PageJob& job, RenderedPage& result) : job(job), result(result) {}
    const PageJob& job;
    RenderedPage& result;
    int orientation = 1;
    bool scalesOnLoad = false;
    bool placed = false;
    bool tooLarge = false;
    std::exception_ptr failure;
};

void place(Decode& decode, int storedWidth, int storedHeight) {
    logic::PageSize shown{double(storedWidth), double(storedHeight)};
    if (logic::swapsSides(decode.orientation))
        std::swap(shown.width, shown.height);
    placePage(decode.job, logic::PdfLayout::picturePages({shown}), 0, decode.result);
    decode.placed = true;
}

// Once the loader knows the stored size: place the page and ask for the
// pixels at the size it is shown, before any are decoded.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& decode = *static_cast<Decode*>(data);
    if (width <= 0 || height <= 0)
        return;
    // For formats whose header is not read beforehand (HEIF).
    if (!decode.scalesOnLoad && static_cast<long long>(width) * height > k_max_picture_pixels) {
        decode.tooLarge = true;
        return;
    }
    try {
        place(decode, width, height);
        auto [wide, high] = devicePixels(decode.result);
        if (logic::swapsSides(decode.orientation))
            std::swap(wide, high);
        gdk_pixbuf_loader_set_size(loader, wide, high);
    } catch (...) {
        decode.failure = std::current_exception();  // never through the loader's C frames
    }
}

RenderedPage renderWithLoader(const PageJob& job, logic::FileFormat format,
                              const core::StopToken& stop) {
    RenderedPage result = unrendered(job);
    if (job.page != 0 || stop.stopRequested())
        return result;
    if (!logic::looksComplete(format, *job.bytes))
        throw DocumentError("the picture is cut short");
    // Refused by its header, before a loader allocates what it claims.
    if (const auto size = logic::claimedSize(format, *job.bytes);
        size && size->width * size->height > k_max_picture_pixels)
        throw DocumentError("the picture is too large to show");
    Decode decode(job, result);
    decode.orientation = format == logic::FileFormat::Jpeg ? logic::jpegOrientation(*job.bytes) : 1;
    decode.scalesOnLoad = format == logic::FileFormat::Jpeg;
    GError* error = nullptr;
    Loader loader(gdk_pixbuf_loader_new_with_mime_type(mimeTypeOf(format), &error));
    if (!loader)
        throw DocumentError(messageOf(error, "no loader for this picture"));
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &decode);
    // In pieces, so a job that is no longer wanted, or a picture found too
    // large by its header, stops early.
    constexpr std::size_t k_piece = 256 * 1024;
    const std::string& bytes = *job.bytes;
    bool writing = true;
    for (std::size_t at = 0; at < bytes.size(); at += k_piece) {
        if (stop.stopRequested() || decode.tooLarge || decode.failure)
            break;
        const auto* data = reinterpret_cast<const guchar*>(bytes.data()) + at;
        writing = gdk_pixbuf_loader_write(loader.get(), data, std::min(k_piece, bytes.size() - at),
                                          &error);
        if (!writing)
            break;  // the loader has closed itself
    }
    const bool complete = writing && !stop.stopRequested() && !decode.tooLarge && !decode.failure;
    if (writing && !gdk_pixbuf_loader_close(loader.get(), complete ? &error : nullptr))
        writing = false;
    if (decode.failure)
        std::rethrow_exception(decode.failure);
    if (stop.stopRequested())
        return result;
    if (decode.tooLarge)
        throw DocumentError("the picture is too large to show");
    if (!writing)
        throw DocumentError(messageOf(error, "damaged picture"));
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (loaded == nullptr)
        throw DocumentError("no picture in the file");
    Pixbuf pixels(GDK_PIXBUF(g_object_ref(loaded)));
    loader.reset();
    // A loader that never told its size has decoded at the stored size.
    if (!decode.placed)
        place(decode, gdk_pixbuf_get_width(pixels.get()), gdk_pixbuf_get_height(pixels.get()));
    pixels = upright(scaledFor(std::move(pixels), decode.orientation, result), decode.orientation);
    result.surface = onPaper(pixels.get(), result);
    result.page = 0;
    return result;
}

// --- TIFF through libtiff, a page per directory ---

// The bytes as a file libtiff reads, and the first error it reports.
struct TiffSource {
    std::string_view bytes;
    toff_t at = 0;
    std::string error;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto& source = *static_cast<TiffSource*>(handle);
    if (size <= 0 || source.at >= source.bytes.size())
        return 0;
    const auto count =
        std::min<std::size_t>(static_cast<std::size_t>(size), source.bytes.size() - source.at);
    std::copy_n(source.bytes.data() + source.at, count, static_cast<char*>(buffer));
    source.at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;  // read only
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto& source = *static_cast<TiffSource*>(handle);
    const toff_t base = whence == SEEK_CUR   ? source.at
                        : whence == SEEK_END ? source.bytes.size()
                                             : 0;
    // Offsets are unsigned: one "before the start" wraps around past the end.
    const auto target = static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(offset);
    if (whence != SEEK_SET && target < base && static_cast<std::int64_t>(offset) >= 0)
        return static_cast<toff_t>(-1);
    source.at = target;
    return source.at;
}

int tiffClose(thandle_t) {
    return 0;
}

toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->bytes.size();
}

int tiffMap(thandle_t handle, void** base, toff_t* size) {
    auto& source = *static_cast<TiffSource*>(handle);
    *base = const_cast<char*>(source.bytes.data());  // read only: libtiff never writes here
    *size = source.bytes.size();
    return 1;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
    auto& source = *static_cast<TiffSource*>(data);
    if (source.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source.error = std::string(module != nullptr ? module : "TIFF") + ": " + text;
    }
    return 1;  // handled: nothing on standard error
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // files with unknown tags are common and shown all the same
}

struct TiffRelease {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffRelease>;

Tiff openTiff(TiffSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &source);
    // No single buffer of libtiff's own beyond what the largest picture takes.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, k_max_picture_pixels * 4);
    Tiff tiff(TIFFClientOpenExt("preview", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap, options));
    TIFFOpenOptionsFree(options);
    if (!tiff)
        throw DocumentError(source.error.empty() ? "no TIFF" : source.error);
    return tiff;
}

struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int orientation = 1;
};

TiffPage currentPage(TIFF* tiff) {
    TiffPage page;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    page.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return page;
}

RenderedPage renderTiff(const PageJob& job, const core::StopToken& stop) {
    RenderedPage result = unrendered(job);
    if (stop.stopRequested())
        return result;
    TiffSource source;
    source.bytes = *job.bytes;
    const Tiff tiff = openTiff(source);
    // Every page's shape, since the widest page sets the scale of all.
    std::vector<TiffPage> pages;
    do {
        pages.push_back(currentPage(tiff.get()));
    } while (!stop.stopRequested() && TIFFReadDirectory(tiff.get()));
    if (stop.stopRequested())
        return result;
    if (job.page < 0 || job.page >= static_cast<int>(pages.size()))
        return result;
    std::vector<logic::PageSize> shown;
    for (const TiffPage& page : pages) {
        const bool swapped = logic::swapsSides(page.orientation);
        shown.push_back({double(swapped ? page.height : page.width),
                         double(swapped ? page.width : page.height)});
    }
    placePage(job, logic::PdfLayout::picturePages(shown), job.page, result);

    const TiffPage page = pages[static_cast<std::size_t>(job.page)];
    const auto pixelCount = static_cast<long long>(page.width) * page.height;
    if (page.width == 0 || page.height == 0 || pixelCount > k_max_picture_pixels)
        throw DocumentError("the page is empty or too large to show");
    if (!TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(job.page)))
        throw DocumentError(source.error.empty() ? "page missing" : source.error);
    auto raster =
        std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(pixelCount));
    // In the file's own orientation, so libtiff flips nothing; the turn
    // upright is the same as for a JPEG's.
    if (!TIFFReadRGBAImageOriented(tiff.get(), page.width, page.height, raster.get(),
                                   page.orientation, 1))
        throw DocumentError(source.error.empty() ? "damaged TIFF page" : source.error);
    if (stop.stopRequested())
        return result;
    // libtiff packs a pixel as A B G R from the high byte down, its colours
    // already multiplied by the alpha; a pixbuf wants the bytes R G B A, so
    // the page goes onto white paper here, before it is scaled.
    auto* bytes = reinterpret_cast<guint8*>(raster.get());
    for (long long i = 0; i < pixelCount; ++i) {
        const std::uint32_t pixel = raster[static_cast<std::size_t>(i)];
        const std::uint32_t paper = 255 - TIFFGetA(pixel);
        bytes[4 * i] = static_cast<guint8>(std::min<std::uint32_t>(255, TIFFGetR(pixel) + paper));
        bytes[4 * i + 1] =
            static_cast<guint8>(std::min<std::uint32_t>(255, TIFFGetG(pixel) + paper));
        bytes[4 * i + 2] =
            static_cast<guint8>(std::min<std::uint32_t>(255, TIFFGetB(pixel) + paper));
        bytes[4 * i + 3] = 255;
    }
    Pixbuf stored = owned(gdk_pixbuf_new_from_data(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(page.width),
        static_cast<int>(page.height), static_cast<int>(page.width) * 4, nullptr, nullptr));
    Pixbuf pixels =
        upright(scaledFor(std::move(stored), page.orientation, result), page.orientation);
    result.surface = onPaper(pixels.get(), result);
    result.page = job.page;
    return result;
}

}  // namespace

RenderedPage renderPicture(const PageJob& job, logic::FileFormat format,
                           const core::StopToken& stop) {
    if (format == logic::FileFormat::Tiff)
        return renderTiff(job, stop);
    return renderWithLoader(job, format, stop);
}

}  // namespace tavlo::render
