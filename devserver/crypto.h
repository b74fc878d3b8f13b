#pragma once
// Random tokens, hashes, password checks, TOTP and the backup encryption.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavlo::devserver {

// n random bytes from OpenSSL's generator, as lower-case hex or base64url.
std::string randomHex(size_t bytes);
std::string randomUrlToken(size_t bytes);
std::string randomBytes(size_t bytes);

std::string sha256Hex(const std::string& data);
std::string hexDecode(const std::string& hex);              // empty on malformed input
bool sameText(const std::string& a, const std::string& b);  // constant time

// PBKDF2-HMAC-SHA256, 32 bytes, lower-case hex.
std::string pbkdf2Hex(const std::string& password, const std::string& saltHex, int iterations);

// RFC 4648 base32 without padding requirements; nullopt on bad characters.
std::optional<std::string> base32Decode(const std::string& text);
// RFC 6238 code (HMAC-SHA1, 30-second steps, 6 digits) for the step that
// holds unixSeconds, shifted by stepOffset steps.
std::string totpCode(const std::string& secret, long long unixSeconds, int stepOffset = 0);
// The time step (unixSeconds / 30, ±1) whose code this is, or nullopt.
std::optional<long long> totpStep(const std::string& secret, const std::string& code,
                                  long long unixSeconds);

// The encrypted form of a file or export:
//   "TAVLOENC1\n" (10 bytes) | nonce (12 bytes) | ciphertext | GCM tag (16 bytes)
// AES-256-GCM with the tenant's 32-byte backup key, no associated data.
constexpr const char* k_enc_magic = "TAVLOENC1\n";
constexpr size_t k_enc_magic_size = 10;
constexpr size_t k_enc_nonce_size = 12;
constexpr size_t k_enc_tag_size = 16;
constexpr size_t k_enc_overhead = k_enc_magic_size + k_enc_nonce_size + k_enc_tag_size;

// Encrypts a stream piece by piece, so large files never sit in memory.
class GcmEncryptor {
  public:
    explicit GcmEncryptor(const std::string& key);
    ~GcmEncryptor();
    GcmEncryptor(const GcmEncryptor&) = delete;
    GcmEncryptor& operator=(const GcmEncryptor&) = delete;
    std::string header() const;  // magic and nonce
    std::string update(const char* data, size_t size);
    std::string finish();  // the tag

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string encryptWhole(const std::string& key, const std::string& plain);

}  // namespace tavlo::devserver
