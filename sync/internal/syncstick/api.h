#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "checksums.h"
#include "files.h"

namespace syncstick {

class AtomicFile;

inline constexpr const char* k_user_agent = "tavlo-sync/2.0";

// Limits on what an answer may cost. Every answer is counted as it arrives
// and ends the request the moment it passes its limit, so a server (or
// anything between a plain-http server and the tool) that sends without end
// neither fills the memory nor the stick.
//
// A JSON answer is held whole: the manifest, the largest, lists every file of
// the stick in about a hundred bytes, so this allows a good million files.
inline constexpr uint64_t k_max_json_answer = uint64_t{128} << 20;  // 128 MiB
// A tenant's export is stored, not read, and no manifest promises its size.
inline constexpr uint64_t k_max_export_bytes = uint64_t{1} << 30;  // 1 GiB
// A document comes to exactly the size its manifest entry promises, plus
// this much on an encrypted stick: magic (10 bytes), nonce (12) and tag (16).
inline constexpr uint64_t k_encryption_overhead = 38;
// A body that brings fewer bytes than this in a whole stall window is given
// up: a server that drips its answer would otherwise hold the run for the
// request's ten minutes, file after file.
inline constexpr uint64_t k_min_body_progress = 1024;
inline constexpr std::chrono::seconds k_stall_window{30};

// What a fetched body must come to; `name` says whose body it is in the
// message of a body that breaks it.
struct Expected {
    uint64_t bytes = 0;
    bool exact = false;  // fewer bytes fail too; otherwise only a ceiling
    std::string name;
};

// The bytes a manifest entry's size text promises for the stick's kind;
// nothing when the text is no size (not a whole number of at least 0).
std::optional<uint64_t> promisedBytes(std::string_view sizeText, bool encrypted);

// The tool's client for the archive server: bearer sync key, one connection
// kept open for all requests of a run, and one time limit for each whole
// request. All of its failures are Errors except those of the local disk.
class API {
  public:
    // NewAPI: an empty or absent CA file means the system's trust store.
    API(const std::string& server, std::string token,
        const std::optional<std::string>& caFile = std::nullopt);
    ~API();
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    const std::string& Server() const { return server_; }
    const std::string& Token() const { return token_; }

    // GET and decode the first JSON value of the answer (text after it is
    // ignored).
    nlohmann::json JSON(const std::string& path);
    // The same through a SAX handler, for callers that keep number texts.
    void JSON(const std::string& path, nlohmann::json_sax<nlohmann::json>& handler);
    // GET into `destination` through a temporary file, durable on return
    // (with the folders it created); returns bytes written. A body that
    // breaks `expected` fails with an Error, and nothing of it stays.
    uint64_t Download(const std::string& path, const std::string& destination,
                      const Expected& expected);
    // The same up to the flush: the complete temporary file, not yet
    // committed, so the caller can flush many at once. The caller's flush of
    // the whole file system also makes the folders created here durable.
    // The SHA-256 of the bytes is taken as they are written.
    struct Fetched {
        std::unique_ptr<AtomicFile> file;
        uint64_t bytes = 0;
        Digest sha256{};
    };
    Fetched Fetch(const std::string& path, const std::string& destination,
                  const Expected& expected);
    // POST `value` as compact JSON. With `wantAnswer` the answer is decoded
    // and returned; its decoding failure is not an Error.
    std::optional<nlohmann::json> Post(const std::string& path, const nlohmann::ordered_json& value,
                                       bool wantAnswer);

  private:
    using Sink = std::function<void(const char*, size_t)>;
    // GET, or POST when there is a body; feeds a successful answer's body to
    // `sink`. Any body (an error page too) that passes `limit` bytes ends the
    // request with the Error `tooLarge`.
    void request(const std::string& path, const std::string* body, const Sink& sink, uint64_t limit,
                 const std::string& tooLarge);
    std::string getText(const std::string& path);
    Fetched fetchInto(const std::string& path, const std::string& destination, NewFolders folders,
                      const Expected& expected, Sha256* sum);

    struct Handle;
    std::string server_;
    std::string token_;
    std::unique_ptr<Handle> handle_;
};

// The first JSON value of an answer's text; what follows it is ignored.
// Throws std::runtime_error with the decoder's message.
nlohmann::json firstValue(const std::string& text);

// Query encoding as form data: blanks as "+", everything but letters, digits
// and "-_.~" as "%XX" with upper-case hex digits.
std::string queryEscape(const std::string& text);
// Escaping of one path segment ("/" and "?" travel as "%XX").
std::string pathEscape(const std::string& text);

}  // namespace syncstick
