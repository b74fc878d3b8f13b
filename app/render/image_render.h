#pragma once

// Pictures inside the renderer module: decodes a PNG, JPEG, WebP or HEIF held
// in memory with gdk-pixbuf and its loaders, and the pages of a TIFF with
// libtiff, straight to the size the page is shown at (a JPEG is decoded
// scaled by libjpeg itself), turned upright as the file's orientation says,
// onto white paper. A picture's page is as wide as an A4 page
// (logic::PdfLayout::picturePages), so zoom means the same as for a PDF.

#include "logic/file_format.h"
#include "render/renderer.h"

namespace tavlo::render {

// A picture is refused when decoding it whole would take more pixels than
// this (400 MB at four bytes each: a large-format scan, not a bomb of a few
// bytes that claims a size of millions). A JPEG is exempt, since libjpeg
// decodes it at a fraction of its size.
inline constexpr long long k_max_picture_pixels = 100LL * 1000 * 1000;

// Runs the job for a picture of `format`; throws DocumentError when the
// bytes cannot be shown (damaged, cut short, too large, or of a kind no
// installed loader reads). Gives up before decoding when stop is requested.
RenderedPage renderPicture(const PageJob& job, logic::FileFormat format,
                           const core::StopToken& stop);

}  // namespace tavlo::render
