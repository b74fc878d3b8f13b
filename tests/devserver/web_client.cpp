/*
 * Sends HTTP requests to the test server through libcurl and recomputes, from the demo data file
 * and OpenSSL, the values the server's answers are checked against. The request helpers fill a
 * Call and end in send(), which uses a fresh handle each time and returns a Reply. Transfer errors
 * are recorded in the Reply instead of thrown, whereas the sign-in, lookup and decryption helpers
 * throw std::runtime_error when they cannot deliver. A sync key takes two steps: a password
 * sign-in, then a request made with the token from it. No state is shared between calls, and the
 * demo data is read anew on each use.
 */
#include "web_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tavlo::testing {
namespace {

// libcurl may deliver one body in many pieces, so each is appended. The data has no terminating
// zero; its length is size times count.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Runs once per header line, status line included. The line ending is cut off, and the blank line
// that closes the header block becomes empty and is dropped.
size_t collectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty())
        static_cast<std::vector<std::string>*>(out)->push_back(line);
    return size * count;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Json Reply::json() const {
    // With exceptions switched off, bad input gives a discarded value, so the error thrown below
    // can quote the start of the body.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded())
        throw std::runtime_error("not JSON: " + body.substr(0, 300));
    return value;
}

std::vector<std::string> Reply::header(const std::string& name) const {
    std::vector<std::string> values;
    // The colon makes the match exact: "set-cookie:" does not match a "Set-Cookie2" line. Lowering
    // keeps the length, so wanted.size() also cuts the original line correctly.
    const std::string wanted = lower(name) + ":";
    for (const auto& line : headers) {
        if (lower(line).rfind(wanted, 0) == 0) {
            std::string value = line.substr(wanted.size());
            // For an empty value find_first_not_of gives npos, and erase then clears the whole
            // string, which is the right result.
            value.erase(0, value.find_first_not_of(' '));
            values.push_back(value);
        }
    }
    return values;
}

DevServerOptions withArgs(std::vector<std::string> args) {
    DevServerOptions options;
    options.extraArgs = std::move(args);
    return options;
}

// Does not throw on a failed transfer: the caller has to look at curlCode, and status stays 0 when
// no answer arrived.
Reply send(const std::string& baseUrl, const Call& call) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Reply reply;
    const std::string url = baseUrl + call.path;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, call.timeoutMs);
    // Bypasses every proxy, including one set in the environment, so the request goes straight to
    // the server.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    // CUSTOMREQUEST changes only the method word. Without NOBODY libcurl would wait for the body
    // that a HEAD answer announces but does not send.
    if (call.method == "HEAD")
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    if (!call.caFile.empty())
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, call.caFile.c_str());
    curl_slist* list = nullptr;
    for (const auto& h : call.headers)
        list = curl_slist_append(list, h.c_str());
    if (!call.token.empty()) {
        list = curl_slist_append(list, ("Authorization: Bearer " + call.token).c_str());
    }
    // POST and PUT take this path even with an empty body, so they still carry a content type and
    // a length of 0.
    if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
        list = curl_slist_append(list, ("Content-Type: " + call.contentType).c_str());
        // libcurl keeps only the pointer, so call.body must outlive the transfer. The explicit
        // size lets bodies contain zero bytes, where strlen would stop early.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    reply.curlCode = curl_easy_perform(curl.get());
    curl_slist_free_all(list);
    reply.curlError = error;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl.get(), CURLINFO_TOTAL_TIME, &reply.seconds);
    return reply;
}

Json member(const Reply& reply, const std::string& key) {
    // Throws when the body is not JSON or the key is absent.
    return reply.json().at(key);
}

Reply get(const DevServer& server, const std::string& path, const std::string& token) {
    Call call;
    call.path = path;
    call.token = token;
    return send(server.url(), call);
}

namespace {

Reply withBody(const DevServer& server, const std::string& method, const std::string& path,
               const Json& body, const std::string& token) {
    Call call;
    call.method = method;
    call.path = path;
    call.body = body.dump();
    call.token = token;
    return send(server.url(), call);
}

}  // namespace

Reply post(const DevServer& server, const std::string& path, const Json& body,
           const std::string& token) {
    return withBody(server, "POST", path, body, token);
}

Reply put(const DevServer& server, const std::string& path, const Json& body,
          const std::string& token) {
    return withBody(server, "PUT", path, body, token);
}

std::string signIn(const DevServer& server, const std::string& user, const std::string& password) {
    const Reply reply =
        post(server, "/api/v1/auth/login", {{"username", user}, {"password", password}});
    if (reply.status != 200) {
        throw std::runtime_error("sign-in of " + user + " answered " +
                                 std::to_string(reply.status) + ": " + reply.body);
    }
    return reply.json().at("token").get<std::string>();
}

std::string syncKey(const DevServer& server, const std::string& user) {
    // The demo accounts use their name as password. This session token only authorises the next
    // request; the key returned comes from that second answer.
    const std::string token = signIn(server, user, user);
    const Reply reply = post(server, "/api/v1/me/sync-clients", {{"name", "Test-PC"}}, token);
    if (reply.status != 200)
        throw std::runtime_error("sync key: " + reply.body);
    return reply.json().at("token").get<std::string>();
}

Json demoData() {
    // The path is a macro set at build time. If the file cannot be opened the text stays empty and
    // the parse throws.
    std::ifstream in(TAVLO_DEMO_DATA);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

std::string demoTotpSecret(const std::string& user) {
    const Json data = demoData();
    for (const auto& u : data["users"]) {
        if (u["name"] == user)
            return u.at("totp_secret").get<std::string>();
    }
    throw std::runtime_error("no user " + user);
}

std::string tenantKey(const std::string& tenant) {
    const Json data = demoData();
    for (const auto& t : data["tenants"]) {
        if (t["code"] != tenant)
            continue;
        const std::string hex = t["backup_key"].get<std::string>();
        std::string key;
        // Two hex digits make one byte, so "0a" becomes the byte 10 and 64 digits give a 32-byte
        // key.
        for (size_t i = 0; i < hex.size(); i += 2) {
            key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return key;
    }
    throw std::runtime_error("no tenant " + tenant);
}

std::string rfc6238(const std::string& base32Secret, long long unixSeconds) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string key;
    unsigned int buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        const size_t v = alphabet.find(static_cast<char>(toupper(static_cast<unsigned char>(c))));
        // Characters outside the alphabet, such as spaces or "=" padding, are skipped.
        if (v == std::string::npos)
            continue;
        // Each character adds 5 bits, and a byte is taken once 8 are there. "ME" is 12 and 4: the
        // buffer holds 388 in 10 bits, 388 >> 2 is 97, and 2 bits remain. Older bits may stay in
        // the buffer, as the 0xFF mask removes them.
        buffer = (buffer << 5) | static_cast<unsigned int>(v);
        bits += 5;
        if (bits >= 8) {
            key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // The code changes every 30 seconds: second 59 gives counter 1, second 60 gives 2. It is
    // hashed as 8 bytes, highest first.
    const unsigned long long counter = static_cast<unsigned long long>(unixSeconds) / 30;
    unsigned char message[8];
    for (int i = 0; i < 8; ++i)
        message[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, 8, mac, &macLen);
    // SHA-1 yields 20 bytes, so index 19 is the last. Its low four bits give an offset of 0 to 15,
    // and the four bytes read from there end at index 18 at most.
    const int offset = mac[19] & 0x0F;
    const unsigned long binary = ((mac[offset] & 0x7FUL) << 24) | (mac[offset + 1] << 16) |
                                 (mac[offset + 2] << 8) | mac[offset + 3];
    char code[7];
    // Leading zeros belong to the code: 1234 becomes "001234".
    snprintf(code, sizeof code, "%06lu", binary % 1000000UL);
    return code;
}

std::string openEncrypted(const std::string& key, const std::string& sealed) {
    const std::string magic = "TAVLOENC1\n";
    // The shortest valid input is 38 bytes, with empty content. Checking this first keeps the
    // unsigned length subtraction below from wrapping around.
    if (sealed.size() < magic.size() + 12 + 16 || sealed.compare(0, magic.size(), magic) != 0) {
        throw std::runtime_error("not the encrypted layout");
    }
    const std::string nonce = sealed.substr(magic.size(), 12);
    const std::string tag = sealed.substr(sealed.size() - 16);
    const std::string cipher =
        sealed.substr(magic.size() + 12, sealed.size() - magic.size() - 12 - 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // The order matters: cipher first, then the nonce length, then key and nonce. OpenSSL reads 32
    // key bytes through a bare pointer, so the key must be that long.
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    std::string plain(cipher.size() + 16, '\0');
    int len = 0;
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                      reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<int>(cipher.size()));
    // Must come before the final step, which overwrites len.
    plain.resize(static_cast<size_t>(len));
    // The expected tag has to be set before EVP_DecryptFinal_ex, which compares it. Until that
    // succeeds the decrypted bytes are unverified, so they are returned only afterwards.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data()));
    unsigned char rest[16];
    if (EVP_DecryptFinal_ex(ctx.get(), rest, &len) != 1) {
        throw std::runtime_error("GCM tag does not verify");
    }
    return plain;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < len; ++i) {
        // The width of two keeps a leading zero, so 10 gives "0a" and the digest comes to 64
        // lower-case digits.
        snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

std::string percentEncode(const std::string& text) {
    std::string out;
    char buf[4];
    // Works on bytes, not characters: a UTF-8 "ä" becomes %C3%A4 and "/" becomes %2F. The unsigned
    // type keeps high bytes from being printed as negative numbers.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Each file becomes a part under the same field name, "files". The boundary must not occur in the
// content, and the caller has to name the same one in the request's content type. With no files
// only the closing boundary remains.
std::string multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    std::string body;
    for (const auto& [name, bytes] : files) {
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

}  // namespace tavlo::testing
