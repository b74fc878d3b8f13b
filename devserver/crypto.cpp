/*
 * Wraps OpenSSL for the sign-in code and for encrypted backups. Random bytes feed the tokens and
 * nonces, and digests come back as lower-case hex so that they can serve as map keys and be
 * compared with sameText. TOTP checking builds on totpCode, which totpStep calls for neighbouring
 * time steps. GcmEncryptor holds the state of one encrypted stream: the header is written first,
 * then the output of each update in order, and finish comes last and once.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tavlo::devserver {

std::string randomBytes(size_t bytes) {
    std::string out(bytes, '\0');
    // RAND_bytes returns 1 on success. Throwing here keeps a string of zero bytes from being used
    // as a token or nonce.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return out;
}

namespace {

std::string toHex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
    const std::string raw = randomBytes(bytes);
    return toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Turns each 6 bits into one character and adds no padding. 32 bytes are 256 bits: 42 full
// characters plus one for the last 4 bits, 43 in all.
std::string randomUrlToken(size_t bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string raw = randomBytes(bytes);
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (unsigned char c : raw) {
        // Old bits are pushed out at the top of the unsigned buffer. That does no harm, as only
        // the lowest bits, counted by bits, are still unread.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += alphabet[(buffer >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // The remaining 2 or 4 bits are filled up with zeros on the right to form a last character.
    if (bits > 0)
        out += alphabet[(buffer << (6 - bits)) & 63];
    return out;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    return toHex(digest, len);
}

std::string hexDecode(const std::string& hex) {
    if (hex.size() % 2 != 0)
        return {};
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Both digits are tested first because std::stoi would read "1g" as 1 and throw on "gg".
        if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
            !isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return {};
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

bool sameText(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp needs equal lengths. A different length returns at once, so only the contents
    // are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The 32 bytes come back as 64 hex digits, the form that checkSignIn compares with the stored
// password hash.
std::string pbkdf2Hex(const std::string& password, const std::string& saltHex, int iterations) {
    const std::string salt = hexDecode(saltHex);
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out);
    return toHex(out, sizeof out);
}

std::optional<std::string> base32Decode(const std::string& text) {
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (char raw : text) {
        const char c = static_cast<char>(toupper(static_cast<unsigned char>(raw)));
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        } else if (c == '=' || c == ' ' || c == '-') {
            continue;
        } else {
            return std::nullopt;
        }
        // Each character adds 5 bits, and a byte is taken as soon as 8 are there. "MY" gives 12
        // and 24, so the buffer is 12 * 32 + 24 = 408; shifted right by 2 that is 102, the letter
        // f. Bits left at the end are dropped.
        buffer = (buffer << 5) | static_cast<unsigned int>(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// The secret is used as raw key bytes; base32 text has to be decoded before it gets here.
std::string totpCode(const std::string& secret, long long unixSeconds, int stepOffset) {
    const unsigned long long counter =
        static_cast<unsigned long long>(unixSeconds / 30 + stepOffset);
    unsigned char message[8];
    // The counter goes into the HMAC with its highest byte first, as the standard demands; another
    // order would give codes that no authenticator app shows.
    for (int i = 7; i >= 0; --i)
        message[7 - i] = static_cast<unsigned char>(counter >> (i * 8));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message, sizeof message,
         digest, &len);
    // The low four bits of the last byte choose a start from 0 to 15. Four bytes are read from
    // there, at most up to index 18 of the 20-byte SHA-1 digest.
    const int offset = digest[len - 1] & 0x0F;
    // Clearing the top bit leaves a 31-bit number, the same whether read as signed or unsigned.
    const unsigned int binary = (static_cast<unsigned int>(digest[offset] & 0x7F) << 24) |
                                (static_cast<unsigned int>(digest[offset + 1]) << 16) |
                                (static_cast<unsigned int>(digest[offset + 2]) << 8) |
                                static_cast<unsigned int>(digest[offset + 3]);
    char code[8];
    // Leading zeros belong to the code: 5000042 becomes "000042".
    snprintf(code, sizeof code, "%06u", binary % 1000000);
    return code;
}

std::optional<long long> totpStep(const std::string& secret, const std::string& code,
                                  long long unixSeconds) {
    std::optional<long long> step;
    // Allows for clocks that differ by one step: at second 90 the steps 2, 3 and 4 are tried. The
    // loop does not stop at a match, so if two steps share a code the later one is returned.
    for (int offset = -1; offset <= 1; ++offset) {
        if (sameText(totpCode(secret, unixSeconds, offset), code))
            step = unixSeconds / 30 + offset;
    }
    return step;
}

// Defined here so that the header needs no OpenSSL types. The nonce is kept because header() has
// to return it.
struct GcmEncryptor::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    std::string nonce;
};

GcmEncryptor::GcmEncryptor(const std::string& key) : impl_(std::make_unique<Impl>()) {
    if (key.size() != 32)
        throw std::runtime_error("backup key must be 32 bytes");
    // Each object draws its own nonce. Using one twice with the same key would break GCM, so every
    // stream needs a new GcmEncryptor.
    impl_->nonce = randomBytes(k_enc_nonce_size);
    impl_->ctx = EVP_CIPHER_CTX_new();
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded.
    if (!impl_->ctx ||
        EVP_EncryptInit_ex(impl_->ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(impl_->ctx, EVP_CTRL_GCM_SET_IVLEN, k_enc_nonce_size, nullptr) != 1 ||
        EVP_EncryptInit_ex(impl_->ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(impl_->nonce.data())) != 1) {
        throw std::runtime_error("AES-256-GCM set-up failed");
    }
}

GcmEncryptor::~GcmEncryptor() {
    EVP_CIPHER_CTX_free(impl_->ctx);
}

std::string GcmEncryptor::header() const {
    return std::string(k_enc_magic) + impl_->nonce;
}

// May be called many times, and the pieces must be joined in call order. size has to fit an int,
// the type OpenSSL takes.
std::string GcmEncryptor::update(const char* data, size_t size) {
    std::string out(size + 16, '\0');
    int len = 0;
    if (EVP_EncryptUpdate(impl_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(data),
                          static_cast<int>(size)) != 1) {
        throw std::runtime_error("AES-256-GCM encryption failed");
    }
    out.resize(static_cast<size_t>(len));
    return out;
}

// The tag covers all data passed to update and can be read only after the final call. No further
// update may follow.
std::string GcmEncryptor::finish() {
    unsigned char rest[16];
    int len = 0;
    EVP_EncryptFinal_ex(impl_->ctx, rest, &len);  // GCM writes nothing here
    std::string tag(k_enc_tag_size, '\0');
    EVP_CIPHER_CTX_ctrl(impl_->ctx, EVP_CTRL_GCM_GET_TAG, k_enc_tag_size, tag.data());
    return std::string(reinterpret_cast<char*>(rest), static_cast<size_t>(len)) + tag;
}

// The result is 10 + 12 + 16 = 38 bytes longer than the input, so 100 bytes become 138.
std::string encryptWhole(const std::string& key, const std::string& plain) {
    GcmEncryptor enc(key);
    std::string out = enc.header();
    out += enc.update(plain.data(), plain.size());
    out += enc.finish();
    return out;
}

}  // namespace tavlo::devserver
