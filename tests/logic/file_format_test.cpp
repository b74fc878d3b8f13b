// What a file is by its first bytes, and where a JPEG's EXIF data says its
// pixels belong, without a display.

#include "logic/file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::logic {
namespace {

using namespace std::string_literals;

// The "ftyp" box an ISO media file starts with: its size, its major brand, a
// minor version and its compatible brands.
std::string ftyp(const std::string& major, const std::string& compatible) {
    const auto size = static_cast<char>(16 + compatible.size());
    return std::string{0, 0, 0, size} + "ftyp" + major + std::string(4, '\0') + compatible;
}

TEST(FileFormat, TheBytesDecideNotTheName) {
    struct Case {
        const char* what;
        std::string bytes;
        FileFormat format;
    };
    const std::vector<Case> cases{
        {"PDF", "%PDF-1.7\n...", FileFormat::Pdf},
        {"four bytes of a PDF", "%PDF", FileFormat::Unknown},
        {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, FileFormat::Png},
        {"PNG signature cut short", "\x89PNG\r\n", FileFormat::Unknown},
        {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, FileFormat::Jpeg},
        {"TIFF, Intel order", "II*\0\x08\0\0\0"s, FileFormat::Tiff},
        {"TIFF, Motorola order", "MM\0*\0\0\0\x08"s, FileFormat::Tiff},
        {"BigTIFF", "II+\0\x08\0\0\0"s, FileFormat::Tiff},
        {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, FileFormat::WebP},
        {"RIFF that is no WebP (a WAV)", "RIFF\x24\0\0\0WAVEfmt "s, FileFormat::Unknown},
        {"HEIC by its major brand", ftyp("heic", "mif1heic"), FileFormat::Heif},
        {"HEIC by a compatible brand", ftyp("abcd", "mif1heic"), FileFormat::Heif},
        {"AVIF", ftyp("avif", "avifmif1miaf"), FileFormat::Heif},
        // A brand past the end of the ftyp box belongs to the next box.
        {"MP4 video", ftyp("isom", "mp41") + "heic", FileFormat::Unknown},
        {"e-invoice XML", "<?xml version=\"1.0\"?><Invoice/>", FileFormat::Unknown},
        {"MT940 statement", ":20:STARTUMS\n:25:12345678/0\n", FileFormat::Unknown},
        {"GIF", "GIF89a\x01\0\x01\0"s, FileFormat::Unknown},
        {"empty", "", FileFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detectFormat(c.bytes), c.format);
        EXPECT_EQ(isPicture(detectFormat(c.bytes)),
                  c.format != FileFormat::Unknown && c.format != FileFormat::Pdf);
    }
}

// A JPEG's start: SOI, then `segments`, then the start of its picture data.
std::string jpeg(const std::string& segments) {
    return "\xFF\xD8"s + segments + "\xFF\xDA\0\x08\x01\x01\0\0\x3F\0"s;
}

std::string segment(unsigned char marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return "\xFF"s + static_cast<char>(marker) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + payload;
}

// EXIF data with one directory entry: tag, type, count and a SHORT value,
// in the byte order given.
std::string exif(bool intel, int tag, int type, int count, int value) {
    const auto two = [&](int v) {
        return intel ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                     : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    const auto four = [&](int v) { return intel ? two(v) + two(0) : two(0) + two(v); };
    std::string tiff = intel ? "II"s : "MM"s;
    tiff += two(42) + four(8);  // header, first directory at 8
    tiff += two(1) + two(tag) + two(type) + four(count) + two(value) + two(0) + four(0);
    return "Exif\0\0"s + tiff;
}

TEST(FileFormat, JpegOrientationComesFromItsExifData) {
    const std::string jfif = segment(0xE0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
    const std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s);
    struct Case {
        const char* what;
        std::string bytes;
        int orientation;
    };
    std::vector<Case> cases;
    for (int value = 1; value <= 8; ++value) {
        cases.push_back({"Intel order", jpeg(segment(0xE1, exif(true, 274, 3, 1, value))), value});
        cases.push_back({"Motorola order after JFIF and XMP",
                         jpeg(jfif + xmp + segment(0xE1, exif(false, 274, 3, 1, value))), value});
    }
    cases.push_back({"no EXIF data", jpeg(jfif), 1});
    cases.push_back({"fill bytes before a marker",
                     jpeg("\xFF\xFF"s + segment(0xE1, exif(true, 274, 3, 1, 6))), 6});
    cases.push_back({"another tag only", jpeg(segment(0xE1, exif(true, 271, 3, 1, 6))), 1});
    cases.push_back({"a value out of range", jpeg(segment(0xE1, exif(true, 274, 3, 1, 9))), 1});
    cases.push_back({"zero", jpeg(segment(0xE1, exif(true, 274, 3, 1, 0))), 1});
    cases.push_back({"not a SHORT", jpeg(segment(0xE1, exif(true, 274, 4, 1, 6))), 1});
    cases.push_back({"no value", jpeg(segment(0xE1, exif(true, 274, 3, 0, 6))), 1});
    // EXIF after the picture data belongs to nothing.
    cases.push_back(
        {"after the picture data", jpeg("") + segment(0xE1, exif(true, 274, 3, 1, 6)), 1});
    const std::string whole = jpeg(segment(0xE1, exif(true, 274, 3, 1, 6)));
    for (std::size_t cut : {3u, 6u, 12u, 20u, 30u})
        cases.push_back({"cut short", whole.substr(0, cut), 1});
    cases.push_back({"a length that reaches past the end",
                     "\xFF\xD8\xFF\xE1\xFF\xF0"s + exif(true, 274, 3, 1, 6), 1});
    cases.push_back(
        {"a length below two", "\xFF\xD8\xFF\xE1\0\x01"s + exif(true, 274, 3, 1, 6), 1});
    cases.push_back({"no JPEG", "\x89PNG\r\n\x1a\n"s, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(c.orientation));
        EXPECT_EQ(jpegOrientation(c.bytes), c.orientation);
    }
}

TEST(FileFormat, QuarterTurnsSwapTheSides) {
    for (int orientation = 0; orientation <= 9; ++orientation) {
        SCOPED_TRACE(orientation);
        EXPECT_EQ(swapsSides(orientation), orientation >= 5 && orientation <= 8);
    }
}

}  // namespace
}  // namespace tavlo::logic
