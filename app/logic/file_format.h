#pragma once

// What a document's file is, read from its first bytes, never from its name:
// a server may store a photo as "scan.pdf", and an e-invoice may be called
// "receipt.png". The preview decides from this whether it can show the file
// at all and which decoder gets the bytes. Small and free of GTK, so it is
// tested (and fuzzed) on bytes alone.

#include <string_view>

namespace tavlo::logic {

enum class FileFormat {
    Unknown,  // nothing the preview shows: XML, text, anything else
    Pdf,
    Png,
    Jpeg,
    Tiff,  // classic and BigTIFF, one picture per page
    WebP,
    Heif,  // HEIC and its relatives (AVIF) in an ISO media file
};

FileFormat detectFormat(std::string_view bytes);

// Pictures, as opposed to PDFs and unknown bytes.
bool isPicture(FileFormat format);

// The orientation a JPEG's EXIF data gives for its pixels, as the TIFF
// "Orientation" tag counts (1 upright … 8); 1 when the file says nothing,
// or nothing readable.
int jpegOrientation(std::string_view bytes);

// True for the orientations that turn the picture by a quarter: its shown
// width is its stored height.
bool swapsSides(int orientation);

}  // namespace tavlo::logic
