#include "logic/file_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavlo::logic {

namespace {

bool startsWith(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// An ISO media file ("ftyp" box first) whose brands name a HEIF picture.
bool isHeif(std::string_view bytes) {
    if (!startsWith(bytes, "ftyp", 4) || bytes.size() < 16)
        return false;
    static constexpr std::array<std::string_view, 12> k_brands{"heic", "heix", "hevc", "hevx",
                                                               "heim", "heis", "hevm", "hevs",
                                                               "mif1", "msf1", "avif", "avis"};
    const auto known = [&](std::size_t at) {
        for (std::string_view brand : k_brands) {
            if (startsWith(bytes, brand, at))
                return true;
        }
        return false;
    };
    if (known(8))  // the major brand
        return true;
    // The compatible brands follow the minor version, to the end of the box.
    const std::size_t end = std::min<std::size_t>(bigEndian32(bytes, 0), bytes.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        if (known(at))
            return true;
    }
    return false;
}

// Reads numbers of a TIFF structure in its own byte order, within its bounds.
class TiffReader {
  public:
    explicit TiffReader(std::string_view bytes) : bytes_(bytes) {
        if (startsWith(bytes, "II"))
            little_ = true;
        else if (!startsWith(bytes, "MM"))
            bytes_ = {};
    }
    std::optional<std::uint32_t> number(std::size_t at, std::size_t size) const {
        if (bytes_.empty() || at > bytes_.size() || bytes_.size() - at < size)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes_[at + (little_ ? size - 1 - i : i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

  private:
    std::string_view bytes_;
    bool little_ = false;
};

// The Orientation tag (274) of the first directory of a TIFF structure, as
// EXIF data carries one.
std::optional<int> tiffOrientation(std::string_view tiff) {
    const TiffReader read(tiff);
    if (read.number(2, 2) != 42u)
        return std::nullopt;
    const auto directory = read.number(4, 4);
    if (!directory)
        return std::nullopt;
    const auto entries = read.number(*directory, 2);
    if (!entries)
        return std::nullopt;
    constexpr std::uint32_t k_orientation_tag = 274;
    constexpr std::uint32_t k_short = 3;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        const std::size_t entry = std::size_t{*directory} + 2 + std::size_t{i} * 12;
        const auto tag = read.number(entry, 2);
        if (!tag)
            return std::nullopt;
        if (*tag != k_orientation_tag)
            continue;
        if (read.number(entry + 2, 2) != k_short || read.number(entry + 4, 4).value_or(0) < 1)
            return std::nullopt;
        const auto value = read.number(entry + 8, 2);
        if (value && *value >= 1 && *value <= 8)
            return static_cast<int>(*value);
        return std::nullopt;
    }
    return std::nullopt;
}

// Walks the segments of a JPEG before its picture data: a marker, and for
// most of them a length that counts itself. Hands each segment's marker and
// contents to `visit`; the offset of the first scan's marker, or nothing
// when the bytes are no JPEG or end (or break) before a scan.
std::optional<std::size_t> walkJpeg(
    std::string_view bytes, const std::function<void(unsigned char, std::string_view)>& visit) {
    if (!startsWith(bytes, "\xFF\xD8"))
        return std::nullopt;
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA)
            return at;
        if (marker == 0xD9)  // the end, without a picture
            return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (at + 4 > bytes.size())
            return std::nullopt;
        const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
                                   static_cast<unsigned char>(bytes[at + 3]);
        if (length < 2 || bytes.size() - at - 2 < length)  // a segment cut short
            return std::nullopt;
        visit(marker, bytes.substr(at + 4, length - 2));
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

FileFormat detectFormat(std::string_view bytes) {
    if (bytes.size() > 4 && startsWith(bytes, "%PDF-"))
        return FileFormat::Pdf;
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"))
        return FileFormat::Png;
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return FileFormat::Jpeg;
    using namespace std::string_view_literals;
    if (startsWith(bytes, "II*\0"sv) || startsWith(bytes, "MM\0*"sv) ||
        startsWith(bytes, "II+\0"sv) || startsWith(bytes, "MM\0+"sv))
        return FileFormat::Tiff;
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return FileFormat::WebP;
    if (isHeif(bytes))
        return FileFormat::Heif;
    return FileFormat::Unknown;
}

bool isPicture(FileFormat format) {
    return format != FileFormat::Unknown && format != FileFormat::Pdf;
}

bool looksComplete(FileFormat format, std::string_view bytes) {
    if (format == FileFormat::Png) {
        // Chunks after the signature: length, type, data, CRC; IEND is last.
        std::size_t at = 8;
        while (at + 8 <= bytes.size()) {
            const std::size_t length = bigEndian32(bytes, at);
            if (bytes.substr(at + 4, 4) == "IEND")
                return true;
            if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4)
                return false;
            at += 12 + length;
        }
        return false;
    }
    if (format == FileFormat::Jpeg) {
        // Picture data escapes every 0xFF it holds, so the first end marker
        // after the start of the first scan is the end of the picture.
        const auto scan = walkJpeg(bytes, [](unsigned char, std::string_view) {});
        return scan && bytes.find("\xFF\xD9", *scan) != std::string_view::npos;
    }
    return true;
}

std::optional<PixelSize> claimedSize(FileFormat format, std::string_view bytes) {
    const auto byte = [&](std::size_t at) -> long long {
        return static_cast<unsigned char>(bytes[at]);
    };
    const auto little = [&](std::size_t at, int count) {
        long long value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | byte(at + static_cast<std::size_t>(i));
        return value;
    };
    if (format == FileFormat::Png && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR")
        return PixelSize{bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
    if (format != FileFormat::WebP || bytes.size() < 30)
        return std::nullopt;
    const std::string_view kind = bytes.substr(12, 4);
    if (kind == "VP8 ")  // lossy: a key frame's start code, then 14 bits each
        return PixelSize{little(26, 2) & 0x3FFF, little(28, 2) & 0x3FFF};
    if (kind == "VP8L")  // lossless: a signature byte, then 14 bits each, less one
        return PixelSize{(little(21, 4) & 0x3FFF) + 1, ((little(21, 4) >> 14) & 0x3FFF) + 1};
    if (kind == "VP8X")  // extended: the canvas, 24 bits each, less one
        return PixelSize{little(24, 3) + 1, little(27, 3) + 1};
    return std::nullopt;
}

int jpegOrientation(std::string_view bytes) {
    std::optional<int> orientation;
    walkJpeg(bytes, [&](unsigned char marker, std::string_view segment) {
        using namespace std::string_view_literals;
        if (!orientation && marker == 0xE1 && startsWith(segment, "Exif\0\0"sv))
            orientation = tiffOrientation(segment.substr(6));
    });
    return orientation.value_or(1);
}

bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace tavlo::logic
