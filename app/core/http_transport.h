#pragma once

// The HTTP/HTTPS engine of the server client: libcurl's multi interface driven
// by the GLib main loop (one source watching curl's sockets and carrying its
// timer), so any number of requests run at once on the UI thread without
// blocking it.
//
// Time limits per request:
// - connecting (name lookup, TCP, TLS handshake) must end within `timeout`;
// - from the moment the connection is ready (new or reused) the complete head
//   of the answer (status line, headers, the empty line) must arrive within
//   `timeout`; sending the request body counts against this limit, 1xx interim
//   heads do not end it;
// - reading the body has no time limit, but it must move: a body that brings
//   less than k_min_body_progress bytes in a whole stall window (30 s) is
//   given up ("api.body_stalled"), so a server that drips its answer cannot
//   keep a screen loading for ever.
// Either of the first two failing gives ApiException "api.timeout" with the
// host.
//
// A body may hold at most the request's maxBody bytes: a Content-Length above
// it ends the request at the head, and the bytes themselves end it as soon as
// they pass it ("api.too_large"), so the client never holds more than the
// limit. Content encodings the server applies (gzip, …) are undone, though
// none is asked for; the limit counts the decoded bytes.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"

namespace tavlo::core {

// A body slower than this many bytes per stall window is given up.
inline constexpr std::size_t k_min_body_progress = 1024;
inline constexpr std::chrono::milliseconds k_body_stall_window{30000};

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", ...
    std::string url;
    std::vector<std::string> headers;  // "name: value", sent exactly as given
    std::optional<std::string> body;   // absent: no body; POST/PUT still send length 0
    std::chrono::milliseconds timeout{30000};
    std::string host;  // named by the timeout message
    // The most the answer's body may hold (TavloApi sets it per answer kind).
    std::size_t maxBody = 0;
};

struct HttpResponse {
    long status = 0;
    // Names in lower case, in the order they arrived; repeated names repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One client, shared by every request of one TavloApi. Results arrive on the
// thread-default main loop of the thread that created the client.
class HttpClient {
  public:
    struct Options {
        // A PEM file of trusted certificate authorities; empty: the system's
        // certificate store.
        std::string caFile;
        // How long a body may take for k_min_body_progress bytes; tests
        // shorten it.
        std::chrono::milliseconds stallWindow = k_body_stall_window;
    };

    HttpClient();
    explicit HttpClient(Options options);
    // Closes: running requests fail as after close().
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the request. `done` gets the answer once its body is complete,
    // or the failure, mapped as the server client shows it: ApiException
    // (status 0) for failures before the answer's head, TransferError (with a
    // catalogue text) for a failure while the body was read and for a body
    // over the limit.
    void start(Scope& scope, HttpRequest request, Callback<HttpResponse> done);

    // Aborts every running request at once; each fails with ApiException
    // "api.connection" (delivered later, to callers whose scope still lives).
    // Requests started afterwards fail the same way.
    void close();
    bool closed() const;
    // Requests started and not yet finished.
    std::size_t running() const;

  private:
    std::shared_ptr<class HttpEngine> engine_;
};

// Requests of every client in this process that are on their way: started
// and neither answered nor given up yet. A test that checks that a late
// answer changes nothing waits for this to reach zero once the server has
// answered, so the answer has been taken in (or was never wanted).
std::size_t httpTransfersInFlight();

}  // namespace tavlo::core
