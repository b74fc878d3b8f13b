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
    // The size counts the whole box: 4 bytes of size, 4 of "ftyp", 4 of major brand and 4 of minor
    // version, plus the compatible brands. For "mif1heic" that is 16 + 8 = 24. It goes into the
    // last of four big-endian bytes, so the box has to stay short.
    const auto size = static_cast<char>(16 + compatible.size());
    return std::string{0, 0, 0, size} + "ftyp" + major + std::string(4, '\0') + compatible;
}

TEST(FileFormat, TheBytesDecideNotTheName) {
    struct Case {
        const char* what;
        std::string bytes;
        FileFormat format;
    };
    // Literals with a zero byte inside need the s suffix; as plain C strings they would end at the
    // first zero and test fewer bytes than written. For RIFF files the four letters after the size
    // decide, which is what separates WebP from WAV.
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
        // Derived from the expected format, so a new row checks isPicture as well: everything
        // recognised except PDF is a picture.
        EXPECT_EQ(isPicture(detectFormat(c.bytes)),
                  c.format != FileFormat::Unknown && c.format != FileFormat::Pdf);
    }
}

// A JPEG's start: SOI, then `segments`, then the start of its picture data.
std::string jpeg(const std::string& segments) {
    // The scan header's length of 8 covers its own two bytes and the six that follow.
    return "\xFF\xD8"s + segments + "\xFF\xDA\0\x08\x01\x01\0\0\x3F\0"s;
}

std::string segment(unsigned char marker, const std::string& payload) {
    // A JPEG segment length includes its own two bytes but not the marker, and is written high
    // byte first. The 14-byte JFIF payload below therefore gets 16, written as 00 10.
    const std::size_t length = payload.size() + 2;
    return "\xFF"s + static_cast<char>(marker) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + payload;
}

// EXIF data with one directory entry: tag, type, count and a SHORT value,
// in the byte order given.
std::string exif(bool intel, int tag, int type, int count, int value) {
    // Tag 274 is 0x0112: 12 01 in Intel order, 01 12 in Motorola order.
    const auto two = [&](int v) {
        return intel ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                     : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    // Only fits values of up to 16 bits, as the upper half is filled with zeros.
    const auto four = [&](int v) { return intel ? two(v) + two(0) : two(0) + two(v); };
    std::string tiff = intel ? "II"s : "MM"s;
    tiff += two(42) + four(8);  // header, first directory at 8
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, hence
    // two(value) + two(0). With four(value), a Motorola 6 would be 00 00 00 06 and read as 0. The
    // last four(0) says that no further directory follows.
    tiff += two(1) + two(tag) + two(type) + four(count) + two(value) + two(0) + four(0);
    // The directory offset of 8 counts from the "II" or "MM", not from this six-byte prefix.
    return "Exif\0\0"s + tiff;
}

TEST(FileFormat, JpegOrientationComesFromItsExifData) {
    const std::string jfif = segment(0xE0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
    // XMP uses the same marker 0xE1 as EXIF, so a reader has to look at the payload's prefix and
    // go on to the next segment instead of stopping at the first 0xE1.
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
    // From here on, data that is absent, damaged or out of range has to give 1, the upright
    // orientation, and not an error. Most of these rows carry a 6, so reading it by mistake would
    // show.
    cases.push_back({"no EXIF data", jpeg(jfif), 1});
    cases.push_back({"fill bytes before a marker",
                     jpeg("\xFF\xFF"s + segment(0xE1, exif(true, 274, 3, 1, 6))), 6});
    cases.push_back({"another tag only", jpeg(segment(0xE1, exif(true, 271, 3, 1, 6))), 1});
    cases.push_back({"a value out of range", jpeg(segment(0xE1, exif(true, 274, 3, 1, 9))), 1});
    cases.push_back({"zero", jpeg(segment(0xE1, exif(true, 274, 3, 1, 0))), 1});
    // Type 4 is a LONG, while orientation is defined as a SHORT, type 3.
    cases.push_back({"not a SHORT", jpeg(segment(0xE1, exif(true, 274, 4, 1, 6))), 1});
    cases.push_back({"no value", jpeg(segment(0xE1, exif(true, 274, 3, 0, 6))), 1});
    // EXIF after the picture data belongs to nothing.
    cases.push_back(
        {"after the picture data", jpeg("") + segment(0xE1, exif(true, 274, 3, 1, 6)), 1});
    const std::string whole = jpeg(segment(0xE1, exif(true, 274, 3, 1, 6)));
    // The cuts fall at different depths: 3 is inside the segment's marker, 6 right after its
    // length, 12 after the "Exif" prefix, 20 after the TIFF header, and 30 after the entry's
    // count, just before its value.
    for (std::size_t cut : {3u, 6u, 12u, 20u, 30u})
        cases.push_back({"cut short", whole.substr(0, cut), 1});
    // The length claims 0xFFF0 = 65520 bytes although the EXIF data behind it is intact. The
    // segment is not used, rather than read as far as it goes.
    cases.push_back({"a length that reaches past the end",
                     "\xFF\xD8\xFF\xE1\xFF\xF0"s + exif(true, 274, 3, 1, 6), 1});
    // A length counts itself, so 1 is impossible.
    cases.push_back(
        {"a length below two", "\xFF\xD8\xFF\xE1\0\x01"s + exif(true, 274, 3, 1, 6), 1});
    cases.push_back({"no JPEG", "\x89PNG\r\n\x1a\n"s, 1});
    for (const Case& c : cases) {
        // Several rows share a description; the orientation tells the rows of the loop apart.
        SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(c.orientation));
        EXPECT_EQ(jpegOrientation(c.bytes), c.orientation);
    }
}

// A PNG chunk: length, type, data and a CRC (not checked here).
std::string chunk(const std::string& type, const std::string& data) {
    // Unlike a JPEG segment, a PNG chunk's length counts the data alone: "pixels" gives 6, and the
    // whole chunk takes 12 + 6 = 18 bytes.
    const auto size = static_cast<char>(data.size());
    return std::string{0, 0, 0, size} + type + data + "CRC!";
}

TEST(FileFormat, PicturesCutShortAreSeen) {
    const std::string png = "\x89PNG\r\n\x1a\n"s + chunk("IHDR", std::string(13, '\1')) +
                            chunk("IDAT", "pixels") + chunk("IEND", "");
    // A tiny JPEG of its own, with an end marker that a plain search for FF D9 would find first.
    const std::string thumbnail = "\xFF\xD8\xFF\xDA\0\x02thumb\xFF\xD9"s;
    const std::string jpegStart =
        "\xFF\xD8"s + segment(0xE1, "Exif\0\0"s + thumbnail) + "\xFF\xDA\0\x02"s;
    // FF 00 inside picture data stands for a plain FF byte and is no marker. This variable hides
    // the helper function of the same name for the rest of the test.
    const std::string jpeg = jpegStart + "picture\xFF\0data\xFF\xD9"s;
    struct Case {
        const char* what;
        FileFormat format;
        std::string bytes;
        bool complete;
    };
    // Taking 20 bytes off the PNG removes the 12-byte IEND chunk and 8 bytes of IDAT. Taking off 2
    // only damages the checksum of IEND; the picture data is whole, so that counts as complete.
    // The oversized chunk claims 0x7fffffff bytes with two present.
    const std::vector<Case> cases{
        {"PNG", FileFormat::Png, png, true},
        {"PNG with bytes after its end", FileFormat::Png, png + "junk", true},
        {"PNG cut in its picture data", FileFormat::Png, png.substr(0, png.size() - 20), false},
        {"PNG cut in its last chunk", FileFormat::Png, png.substr(0, png.size() - 2), true},
        {"PNG whose chunk claims more than there is", FileFormat::Png,
         "\x89PNG\r\n\x1a\n\x7f\xff\xff\xffIDATxx"s, false},
        {"JPEG", FileFormat::Jpeg, jpeg, true},
        {"JPEG with bytes after its end", FileFormat::Jpeg, jpeg + "\0\0", true},
        // The end marker of the EXIF thumbnail is not the picture's.
        {"JPEG cut in its picture data", FileFormat::Jpeg, jpegStart + "pict", false},
        {"JPEG without picture data", FileFormat::Jpeg, "\xFF\xD8\xFF\xD9"s, false},
        {"TIFF: libtiff reports its own", FileFormat::Tiff, "II*\0"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(looksComplete(c.format, c.bytes), c.complete);
    }
}

TEST(FileFormat, HeadersTellTheSizeTheyClaim) {
    struct Case {
        const char* what;
        FileFormat format;
        std::string bytes;
        std::optional<PixelSize> size;
    };
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s;
    const std::string riff = "RIFF\0\0\0\0WEBP"s;
    // PNG stores sizes high byte first: 75 30 is 30000. WebP stores them low byte first: a0 0f is
    // 0x0fa0 = 4000. The lossless bits form 0x02edcf9f, whose low 14 bits are 3999 and next 14 are
    // 2999. The extended header also holds each side minus one, in three bytes: 9f 86 01 is 99999,
    // so the width is 100000.
    const std::vector<Case> cases{
        {"PNG", FileFormat::Png, png + "\0\0\x75\x30\0\0\0\x28"s + "rest", PixelSize{30000, 40}},
        {"PNG cut in its header", FileFormat::Png, png + "\0\0\x75"s, std::nullopt},
        {"WebP, lossy", FileFormat::WebP,
         riff + "VP8 \0\0\0\0"s + "\x10\x02\x00\x9d\x01\x2a"s + "\xa0\x0f\xb8\x0b"s + "xx",
         PixelSize{4000, 3000}},
        // 3999 and 2999 in 14 bits each, after the signature byte 0x2f.
        {"WebP, lossless", FileFormat::WebP,
         riff + "VP8L\0\0\0\0"s + "\x2f\x9f\xcf\xed\x02"s + "xxxxx", PixelSize{4000, 3000}},
        {"WebP, extended", FileFormat::WebP,
         riff + "VP8X\0\0\0\0"s + "\0\0\0\0"s + "\x9f\x86\x01"s + "\x3f\x0d\x03"s,
         PixelSize{100000, 200000}},
        {"WebP cut in its header", FileFormat::WebP, riff + "VP8X", std::nullopt},
        {"JPEG: decoded scaled, not asked", FileFormat::Jpeg, "\xFF\xD8\xFF"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = claimedSize(c.format, c.bytes);
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.size->width);
            EXPECT_EQ(size->height, c.size->height);
        }
    }
}

TEST(FileFormat, QuarterTurnsSwapTheSides) {
    // Runs one past the valid range 1 to 8 at both ends; 0 and 9 must not count as turned.
    for (int orientation = 0; orientation <= 9; ++orientation) {
        SCOPED_TRACE(orientation);
        EXPECT_EQ(swapsSides(orientation), orientation >= 5 && orientation <= 8);
    }
}

}  // namespace
}  // namespace tavlo::logic
