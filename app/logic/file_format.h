#pragma once

// What a document's file is, read from its first bytes, never from its name:
// a server may store a photo as "scan.pdf", and an e-invoice may be called
// "receipt.png". The preview decides from this whether it can show the file
// at all and which decoder gets the bytes. Small and free of GTK, so it is
// tested (and fuzzed) on bytes alone.

#include <optional>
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

// False when the bytes plainly end before the picture does: a PNG whose
// chunks stop before its IEND chunk, a JPEG without the end marker after its
// picture data. Decoders show such a picture half grey or half transparent
// without complaint; it counts as damaged. True for every other format,
// whose decoders report a file cut short themselves.
bool looksComplete(FileFormat format, std::string_view bytes);

// The pixels a PNG or WebP header claims, before anything is decoded: a
// few bytes can claim billions, and gdk-pixbuf's PNG loader clears a buffer
// of that size before it reads a row. Nothing for other formats, or for a
// header cut short.
struct PixelSize {
    long long width = 0;
    long long height = 0;
};
std::optional<PixelSize> claimedSize(FileFormat format, std::string_view bytes);

// The orientation a JPEG's EXIF data gives for its pixels, as the TIFF
// "Orientation" tag counts (1 upright … 8); 1 when the file says nothing,
// or nothing readable.
int jpegOrientation(std::string_view bytes);

// True for the orientations that turn the picture by a quarter: its shown
// width is its stored height.
bool swapsSides(int orientation);

}  // namespace tavlo::logic
