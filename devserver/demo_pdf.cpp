/*
 * Draws demo letters as PDF and text images as PNG with cairo, entirely in memory. Both renderers
 * split their text with lines and place each line at a fixed distance below the last, without
 * wrapping long ones. Cairo hands over the finished bytes in pieces through appendBytes, which
 * collects them in the string that is returned.
 */
#include "demo_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <sstream>

namespace tavlo::devserver {
namespace {

// A4 in PDF points of 1/72 inch, the unit of all positions on the page.
constexpr double k_a4_width = 595.0;
constexpr double k_a4_height = 842.0;

// The closure is the std::string given to cairo together with this function, and it must stay
// alive until the last write.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Blank lines are kept, so they leave a gap on the page. A newline at the very end adds no extra
// line, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

void drawPage(cairo_t* cr, const std::string& letterhead, const std::string& text, size_t number,
              size_t count) {
    cairo_set_source_rgb(cr, 0.18, 0.37, 0.54);
    cairo_rectangle(cr, 0, 0, k_a4_width, 6);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, 56, 64);
    cairo_show_text(cr, letterhead.c_str());
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    double y = 120;
    for (const auto& line : lines(text)) {
        cairo_move_to(cr, 56, y);
        cairo_show_text(cr, line.c_str());
        y += 16;
        // Keeps the text clear of the footer. Baselines run from 120 in steps of 16 up to 760, so
        // a page holds 41 lines and the rest is left out.
        if (y > k_a4_height - 80)
            break;
    }
    cairo_set_font_size(cr, 8);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    const std::string footer = "Seite " + std::to_string(number) + " von " + std::to_string(count) +
                               "  ·  Demo-Dokument des Entwicklungs-Servers, kein echtes Schreiben";
    cairo_move_to(cr, 56, k_a4_height - 40);
    cairo_show_text(cr, footer.c_str());
}

}  // namespace

std::string renderPdf(const std::string& letterhead, const std::vector<std::string>& pages) {
    std::string out;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(appendBytes, &out, k_a4_width, k_a4_height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "tavlo-devserver");
    // A fixed date keeps the time of rendering out of the file.
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2024-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, letterhead.c_str());
    cairo_t* cr = cairo_create(surface);
    for (size_t i = 0; i < pages.size(); ++i) {
        drawPage(cr, letterhead, pages[i], i + 1, pages.size());
        // Ends the page; without it the next letter would be drawn over this one.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the remaining bytes into out, so it has to happen before the string is
    // returned.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

std::string renderPng(const std::string& heading, const std::string& text) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 420, 640);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.97, 0.96, 0.92);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, 24, 48);
    cairo_show_text(cr, heading.c_str());
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    double y = 90;
    // There is no cut-off here: the 28th line sits at 630, and from the 29th, at 650, the baseline
    // lies below the 640-pixel image.
    for (const auto& line : lines(text)) {
        cairo_move_to(cr, 24, y);
        cairo_show_text(cr, line.c_str());
        y += 20;
    }
    cairo_destroy(cr);
    std::string out;
    // The surface must still exist here, as the PNG is encoded from its pixels; the drawing
    // context is no longer needed.
    cairo_surface_write_to_png_stream(surface, appendBytes, &out);
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace tavlo::devserver
