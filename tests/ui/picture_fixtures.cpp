/*
 * Makes small pictures as pixels in memory, turns them into encoded bytes, and reads colours back
 * from what a widget draws. A picture usually starts in quarters, may be rearranged by storedAs,
 * and then goes through encode, tiff or heic; withExifOrientation works afterwards on finished
 * JPEG bytes. On the reading side, drawnPixels renders a widget, pixelAt picks one colour from it
 * and near compares that with a wanted one. storedAs copies four bytes per pixel, so it needs a
 * picture with alpha such as quarters returns. tiff and heic work through temporary files named
 * after the process, so two calls of the same function in one process must not overlap.
 */
#include "picture_fixtures.h"

#include <cairomm/context.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <glibmm/spawn.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tavlo::ui::testing {

Glib::RefPtr<Gdk::Pixbuf> quarters(int width, int height, bool transparentCorner) {
    auto pixels = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
    guint8* data = pixels->get_pixels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Corner numbers run 0 to 3 in the order of k_corner_colours. With an odd size the
            // middle row and column go to the lower and right quarters: at width 5, columns 0 and
            // 1 are left, 2 to 4 right.
            const int corner = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            const Rgb& colour = k_corner_colours[static_cast<std::size_t>(corner)];
            guint8* pixel = data + y * pixels->get_rowstride() + x * 4;
            pixel[0] = static_cast<guint8>(colour.red);
            pixel[1] = static_cast<guint8>(colour.green);
            pixel[2] = static_cast<guint8>(colour.blue);
            // Only the alpha changes; the corner keeps its colour bytes, so a writer that drops
            // alpha, as tiff does, still stores the colour.
            pixel[3] = transparentCorner && corner == 0 ? 0 : 255;
        }
    }
    return pixels;
}

Glib::RefPtr<Gdk::Pixbuf> storedAs(const Glib::RefPtr<Gdk::Pixbuf>& upright, int orientation) {
    const int width = upright->get_width();
    const int height = upright->get_height();
    // Orientations 5 to 8 swap the axes: an upright 40 × 20 picture is stored as 20 × 40.
    const bool turned = orientation >= 5;
    const int storedWidth = turned ? height : width;
    const int storedHeight = turned ? width : height;
    auto stored = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, storedWidth, storedHeight);
    for (int row = 0; row < storedHeight; ++row) {
        for (int column = 0; column < storedWidth; ++column) {
            // Where the stored pixel belongs in the upright picture.
            int x = column, y = row;
            // Example for 6 with an upright 40 × 20 picture: stored row 0, column 0 comes from x =
            // 39, y = 0, the top right corner, and stored row 39, column 19 from x = 0, y = 19,
            // the bottom left. Orientation 1 and values outside 2 to 8 copy straight across.
            switch (orientation) {
                case 2:
                    x = width - 1 - column;
                    break;  // top, right
                case 3:
                    x = width - 1 - column;
                    y = height - 1 - row;
                    break;  // bottom, right
                case 4:
                    y = height - 1 - row;
                    break;  // bottom, left
                case 5:
                    x = row;
                    y = column;
                    break;  // left, top
                case 6:
                    x = width - 1 - row;
                    y = column;
                    break;  // right, top
                case 7:
                    x = width - 1 - row;
                    y = height - 1 - column;
                    break;  // right, bottom
                case 8:
                    x = row;
                    y = height - 1 - column;
                    break;  // left, bottom
                default:
                    break;
            }
            // Each picture is addressed with its own rowstride, since rows may be padded and the
            // two widths can differ.
            const guint8* from = upright->get_pixels() + y * upright->get_rowstride() + x * 4;
            guint8* to = stored->get_pixels() + row * stored->get_rowstride() + column * 4;
            std::copy_n(from, 4, to);
        }
    }
    return stored;
}

std::string encode(const Glib::RefPtr<Gdk::Pixbuf>& pixels, const std::string& type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    auto picture = pixels;
    if (type == "jpeg")  // no alpha in a JPEG
        picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, pixels->get_width(),
                                      pixels->get_height());
    // Both check colours are white, so the checkerboard is a plain white ground and a transparent
    // quarter comes out white in the JPEG. Scale 1 with no offset keeps each pixel in its place.
    if (type == "jpeg")
        pixels->composite_color(picture, 0, 0, pixels->get_width(), pixels->get_height(), 0, 0, 1,
                                1, Gdk::INTERP_NEAREST, 255, 0, 0, 8, 0xFFFFFF, 0xFFFFFF);
    std::vector<Glib::ustring> keys, values;
    if (type == "jpeg") {
        keys = {"quality"};
        values = {"95"};
    }
    picture->save_to_buffer(buffer, size, type, keys, values);
    // The size is passed because encoded bytes contain zeros. The string holds a copy, so the
    // buffer GLib allocated can be freed right after.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

std::string withExifOrientation(const std::string& jpeg, int orientation) {
    // "Exif\0\0", then a TIFF structure in Motorola order: header, one
    // directory with the Orientation tag (274, SHORT, one value), no next.
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros, where a plain C string would end at the first. The
    // header's offset 8 points at the directory directly behind it. A SHORT sits in the first two
    // bytes of the four-byte value field, hence the two zeros after the orientation.
    const std::string tiff = "MM\0*\0\0\0\x08"s + "\0\x01"s + "\x01\x12\0\x03\0\0\0\x01"s +
                             static_cast<char>(0) + static_cast<char>(orientation) + "\0\0"s +
                             "\0\0\0\0"s;
    const std::string payload = "Exif\0\0"s + tiff;
    // A JPEG segment length counts its own two bytes but not the marker: 6 bytes of prefix, 26 of
    // TIFF and 2 make 34, written as 0x00 0x22.
    const std::size_t length = payload.size() + 2;
    const std::string segment =
        "\xFF\xE1"s + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload;
    // The first two bytes are the start marker, which has to stay in front. Input shorter than
    // that makes substr throw.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string tiff(const std::vector<Glib::RefPtr<Gdk::Pixbuf>>& pages, int orientation) {
    const std::string path = Glib::build_filename(
        Glib::get_tmp_dir(), "tavlo-fixture-" + std::to_string(getpid()) + ".tif");
    TIFF* file = TIFFOpen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    for (const auto& page : pages) {
        // libtiff starts every directory with fresh tags, so all of them are set again for each
        // page.
        const auto width = static_cast<std::uint32_t>(page->get_width());
        const auto height = static_cast<std::uint32_t>(page->get_height());
        TIFFSetField(file, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(file, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(file, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
        TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(file, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<guint8> row(width * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            const guint8* from = page->get_pixels() + y * page->get_rowstride();
            for (std::uint32_t x = 0; x < width; ++x)
                std::copy_n(from + x * page->get_n_channels(), 3, row.data() + x * 3);
            TIFFWriteScanline(file, row.data(), y, 0);
        }
        TIFFWriteDirectory(file);
    }
    // Closing writes out what libtiff still holds, so the file is read only afterwards.
    TIFFClose(file);
    std::string bytes = Glib::file_get_contents(path);
    std::filesystem::remove(path);
    return bytes;
}

// Compares the whole type exactly, including case.
bool loaderReads(const std::string& mimeType) {
    for (const auto& format : Gdk::Pixbuf::get_formats()) {
        for (const auto& type : format.get_mime_types()) {
            if (type == mimeType)
                return true;
        }
    }
    return false;
}

std::optional<std::string> heic(const Glib::RefPtr<Gdk::Pixbuf>& pixels, std::string& why) {
    const std::string encoder = Glib::find_program_in_path("heif-enc");
    if (encoder.empty()) {
        why = "heif-enc (Debian package libheif-examples) is not installed";
        return std::nullopt;
    }
    const std::string base =
        Glib::build_filename(Glib::get_tmp_dir(), "tavlo-fixture-" + std::to_string(getpid()));
    // PNG is lossless and keeps the alpha, so the HEIC encoder starts from the exact pixels.
    Glib::file_set_contents(base + ".png", encode(pixels, "png"));
    int status = 0;
    std::string out, err;
    Glib::spawn_sync(
        "", std::vector<std::string>{encoder, "-q", "90", "-o", base + ".heic", base + ".png"},
        Glib::SPAWN_DEFAULT, {}, &out, &err, &status);
    std::optional<std::string> bytes;
    // `why` is written only on the paths that return nothing, so a caller reads it only then.
    if (status == 0 && std::filesystem::exists(base + ".heic"))
        bytes = Glib::file_get_contents(base + ".heic");
    else
        why = "heif-enc failed: " + err;
    // Removing a file that does not exist is no error here, so this also serves when the encoder
    // wrote nothing.
    std::filesystem::remove(base + ".png");
    std::filesystem::remove(base + ".heic");
    return bytes;
}

Cairo::RefPtr<Cairo::ImageSurface> drawnPixels(Gtk::Widget& widget) {
    // The widget must already have its size from a layout, as the surface takes the allocated one.
    // The format has no alpha, so parts the widget leaves unpainted stay black.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, widget.get_allocated_width(),
                                               widget.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(widget.gobj(), cr->cobj());
    surface->flush();
    return surface;
}

Rgb pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
    const unsigned char* row = surface->get_data() + y * surface->get_stride();
    // Cairo stores an RGB24 pixel as one 32-bit number in the machine's byte order, so it is read
    // whole and then shifted: 0x00DC1E1E gives 220, 30, 30 on any machine. The position must lie
    // inside the surface.
    std::uint32_t pixel = 0;
    std::copy_n(row + x * 4, 4, reinterpret_cast<unsigned char*>(&pixel));
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

// With the default tolerance of 40 no pixel can match two of the corner colours, since each pair
// lies more than 80 apart in at least one channel.
bool near(const Rgb& seen, const Rgb& wanted, int tolerance) {
    return std::abs(seen.red - wanted.red) <= tolerance &&
           std::abs(seen.green - wanted.green) <= tolerance &&
           std::abs(seen.blue - wanted.blue) <= tolerance;
}

std::string describe(const Rgb& colour) {
    return "rgb(" + std::to_string(colour.red) + ", " + std::to_string(colour.green) + ", " +
           std::to_string(colour.blue) + ")";
}

}  // namespace tavlo::ui::testing
