#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace syncstick {

// The checksums of the copies on a stick, in a file of its own next to the
// state file: the state's format stays as older versions and the app read it.
inline constexpr const char* k_checksum_file = ".tavlo-pruefsummen.json";
// A checksum file lists at most what the state lists, each entry with a
// digest more (about twice a state entry); a larger file on the stick is not
// read.
inline constexpr size_t k_max_checksum_bytes = size_t{256} * 1024 * 1024;

using Digest = std::array<unsigned char, 32>;

// SHA-256 of bytes as they pass by (OpenSSL, which uses the processor's
// SHA instructions where it has them).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything given since construction or the last finish();
    // starts over for the next one.
    Digest finish();

  private:
    evp_md_ctx_st* context_;
};

// 64 lower-case hex digits, and back (upper-case digits are read too).
std::string toHex(const Digest& digest);
std::optional<Digest> fromHex(std::string_view text);

// The checksum of a copy, with the fingerprint of the version it was taken
// of: a checksum applies only while the state lists the same fingerprint.
struct Checksum {
    std::string fingerprint;
    Digest sha256{};
    bool operator==(const Checksum&) const = default;
};

struct Checksums {
    bool Encrypted = true;                  // the kind of copies they were taken of
    std::map<std::string, Checksum> Files;  // server path -> checksum
};

// Reads the text of a checksum file: compact JSON
//   {"encrypted":true,"files":{"haus/a.pdf":{"fingerprint":"6:17","sha256":"<64 hex>"}}}
// Nothing when the text is not such a file at all (not JSON, "encrypted" not
// a boolean, "files" not an object); entries of the wrong shape (a checksum
// that is not 64 hex digits, a fingerprint that is no text) are left out,
// keys the file does not use are passed over. The stick is outside input:
// the caller keeps only entries of paths its state lists.
std::optional<Checksums> parseChecksums(std::string_view text);
// The text of a checksum file, in path order.
std::string checksumsText(const Checksums& checksums);

// Appends a JSON string literal of UTF-8 text.
void appendJSONText(std::string& out, std::string_view text);

}  // namespace syncstick
