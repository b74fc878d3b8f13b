#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "checksums.h"
#include "files.h"

namespace syncstick {

class AtomicFile;

inline constexpr const char* k_user_agent = "tavlo-sync/2.0";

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
    // (with the folders it created); returns bytes written.
    uint64_t Download(const std::string& path, const std::string& destination);
    // The same up to the flush: the complete temporary file, not yet
    // committed, so the caller can flush many at once. The caller's flush of
    // the whole file system also makes the folders created here durable.
    // The SHA-256 of the bytes is taken as they are written.
    struct Fetched {
        std::unique_ptr<AtomicFile> file;
        uint64_t bytes = 0;
        Digest sha256{};
    };
    Fetched Fetch(const std::string& path, const std::string& destination);
    // POST `value` as compact JSON. With `wantAnswer` the answer is decoded
    // and returned; its decoding failure is not an Error.
    std::optional<nlohmann::json> Post(const std::string& path, const nlohmann::ordered_json& value,
                                       bool wantAnswer);

  private:
    using Sink = std::function<void(const char*, size_t)>;
    // GET, or POST when there is a body; feeds a successful answer's body to
    // `sink`.
    void request(const std::string& path, const std::string* body, const Sink& sink);
    std::string getText(const std::string& path);
    Fetched fetchInto(const std::string& path, const std::string& destination, NewFolders folders,
                      Sha256* sum);

    struct Handle;
    std::string server_;
    std::string token_;
    std::unique_ptr<Handle> handle_;
};

// Query encoding as form data: blanks as "+", everything but letters, digits
// and "-_.~" as "%XX" with upper-case hex digits.
std::string queryEscape(const std::string& text);
// Escaping of one path segment ("/" and "?" travel as "%XX").
std::string pathEscape(const std::string& text);

}  // namespace syncstick
