/*
 * Reads and writes the text of a checksum file and computes the digests it holds. parseChecksums
 * feeds the text to ChecksumReader, which fills the Checksums list while parsing and tracks
 * whether the file's outer frame was right; the list is handed out only if it was. checksumsText
 * writes the same layout by hand, with toHex for the digests that fromHex reads back. Sha256 keeps
 * one OpenSSL context for its whole life, and finish() readies it for the next run of bytes.
 */
#include "checksums.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace syncstick {

namespace {

using Json = nlohmann::json;

// Follows the checksum file while it is parsed, straight into the list: a
// stick of many thousand files would otherwise hold a JSON tree of them too.
class ChecksumReader : public nlohmann::json_sax<Json> {
  public:
    explicit ChecksumReader(Checksums& into) : out_(into) {}

    // Meaningful once parsing has ended. kind() reads an optional without a check, so it may be
    // called only after this returned true.
    bool usable() const { return kind_.has_value() && files_ && !broken_; }
    bool kind() const { return *kind_; }

    bool null() override { return value(); }
    bool boolean(bool v) override {
        if (skip_ == 0 && depth_ == 1 && key_ == "encrypted") {
            kind_ = v;
            return true;
        }
        return value();
    }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    // A digest that fromHex refuses leaves sha256_ empty, and end_object() then drops the entry.
    // Strings under other keys of an entry have no effect.
    bool string(string_t& text) override {
        if (skip_ == 0 && depth_ == 3) {
            if (key_ == "fingerprint")
                fingerprint_ = std::move(text);
            else if (key_ == "sha256")
                sha256_ = fromHex(text);
            return true;
        }
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // Objects inside an entry, or under a top-level key other than "files", are only counted
        // in skip_ until they close. One standing where the boolean "encrypted" belongs also makes
        // the file unusable.
        if (skip_ > 0 || depth_ == 3 || (depth_ == 1 && key_ != "files")) {
            broken_ = broken_ || (skip_ == 0 && depth_ == 1 && key_ == "encrypted");
            ++skip_;
            return true;
        }
        if (depth_ == 1) {
            files_ = true;
            out_.Files.clear();  // a repeated key: the last one counts
        } else if (depth_ == 2) {
            // Starting each entry with both parts empty keeps it from inheriting the fingerprint
            // or digest of the entry before.
            path_ = std::move(key_);
            fingerprint_.reset();
            sha256_.reset();
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        // An incomplete entry vanishes without failing the file. If a path appears twice, the
        // later complete entry replaces the earlier one.
        if (depth_ == 3 && fingerprint_ && sha256_)
            out_.Files.insert_or_assign(std::move(path_),
                                        Checksum{std::move(*fingerprint_), *sha256_});
        --depth_;
        return true;
    }
    // value() judges the array as it would a number at the same place, so an array as the whole
    // file, or under "encrypted", breaks the frame. Everything inside it is then skipped.
    bool start_array(std::size_t) override {
        value();
        ++skip_;
        return true;
    }
    bool end_array() override {
        --skip_;
        return true;
    }
    // Keys inside a skipped value must not replace the one that the current depth is working with.
    bool key(string_t& name) override {
        if (skip_ == 0)
            key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value other than the ones the file uses, at its place. An entry
    // that is no object is passed over; the file's frame must be right.
    bool value() {
        if (skip_ > 0)
            return true;
        // broken_ is final, while files_ can be set again by a later "files" object.
        if (depth_ == 0 || (depth_ == 1 && key_ == "encrypted"))
            broken_ = true;
        if (depth_ == 1 && key_ == "files")
            files_ = false;
        return true;
    }

    Checksums& out_;
    std::optional<bool> kind_;
    bool files_ = false;
    bool broken_ = false;
    int depth_ = 0;  // 1 in the file's object, 2 in "files", 3 in an entry
    int skip_ = 0;   // depth inside a value the file does not use
    std::string key_;
    std::string path_;
    std::optional<std::string> fingerprint_;
    std::optional<Digest> sha256_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// The destructor does not run when a constructor throws, so the context is freed here.
// EVP_MD_CTX_free accepts null.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 nicht verfügbar");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(const void* data, size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_, data, size) != 1)
        throw std::runtime_error("SHA-256 fehlgeschlagen");
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    // A finalised context takes no more data until it is initialised again, hence the second call.
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 fehlgeschlagen");
    }
    return digest;
}

std::string toHex(const Digest& digest) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// The length is checked first, so the loop can index two characters per byte. "4f" gives 4 and 15,
// and 4 << 4 | 15 is 79.
std::optional<Digest> fromHex(std::string_view text) {
    Digest digest{};
    if (text.size() != digest.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

std::optional<Checksums> parseChecksums(std::string_view text) {
    Checksums checksums;
    ChecksumReader reader(checksums);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;  // invalid UTF-8 and the like
    }
    if (!parsed || !reader.usable())
        return std::nullopt;
    // The list starts out as encrypted, so the kind read from the file has to be copied over.
    checksums.Encrypted = reader.kind();
    return checksums;
}

void appendJSONText(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string checksumsText(const Checksums& checksums) {
    std::string text =
        std::string("{\"encrypted\":") + (checksums.Encrypted ? "true" : "false") + ",\"files\":{";
    // An estimate to avoid repeated growth; longer entries still fit, since the string grows as
    // needed.
    text.reserve(text.size() + checksums.Files.size() * 140);
    bool first = true;
    for (const auto& [path, sum] : checksums.Files) {
        if (!first)
            text += ',';
        first = false;
        appendJSONText(text, path);
        text += ":{\"fingerprint\":";
        appendJSONText(text, sum.fingerprint);
        text += ",\"sha256\":\"";
        text += toHex(sum.sha256);
        text += "\"}";
    }
    text += "}}";
    return text;
}

}  // namespace syncstick
