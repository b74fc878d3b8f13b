#pragma once

// Small pictures made by the test: four coloured quarters, so the colour in
// each corner of what the preview shows proves the picture upright; stored
// as a camera stores a turned photo (the EXIF orientation in the JPEG's APP1
// segment, the Orientation tag in a TIFF); encoded as PNG, JPEG, TIFF pages
// (libtiff), WebP and HEIC (where the system's tools can write them).

#include <cairomm/surface.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/widget.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::ui::testing {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colours of an upright picture's corners: top left, top right, bottom
// left, bottom right.
inline constexpr std::array<Rgb, 4> k_corner_colours{
    {{220, 30, 30}, {30, 170, 40}, {30, 60, 210}, {240, 200, 20}}};

// An upright picture of width × height in four quarters of those colours.
// With `transparentCorner` its top left quarter is fully transparent.
Glib::RefPtr<Gdk::Pixbuf> quarters(int width, int height, bool transparentCorner = false);

// The pixels as they are stored for an EXIF/TIFF orientation (1 to 8): the
// upright picture turned back, read from the meaning of each orientation
// (where the stored first row and first column belong).
Glib::RefPtr<Gdk::Pixbuf> storedAs(const Glib::RefPtr<Gdk::Pixbuf>& upright, int orientation);

// Encoded by gdk-pixbuf: "png", "jpeg", "webp".
std::string encode(const Glib::RefPtr<Gdk::Pixbuf>& pixels, const std::string& type);

// A JPEG with an EXIF APP1 segment right after its start that gives the
// orientation.
std::string withExifOrientation(const std::string& jpeg, int orientation);

// A TIFF with one page per picture, each with the Orientation tag, written
// by libtiff.
std::string tiff(const std::vector<Glib::RefPtr<Gdk::Pixbuf>>& pages, int orientation = 1);

// A HEIC made by heif-enc, or nothing with the reason in `why`.
std::optional<std::string> heic(const Glib::RefPtr<Gdk::Pixbuf>& pixels, std::string& why);

// True when an installed gdk-pixbuf loader reads this MIME type.
bool loaderReads(const std::string& mimeType);

// The widget as drawn, and one pixel of it.
Cairo::RefPtr<Cairo::ImageSurface> drawnPixels(Gtk::Widget& widget);
Rgb pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y);
// Each channel within `tolerance` (JPEG and scaling blur a little).
bool near(const Rgb& seen, const Rgb& wanted, int tolerance = 40);
std::string describe(const Rgb& colour);

}  // namespace tavlo::ui::testing
