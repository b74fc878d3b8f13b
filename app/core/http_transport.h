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
// - reading the body has no limit.
// Either limit failing gives ApiException "api.timeout" with the host.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"

namespace tavlo::core {

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", ...
    std::string url;
    std::vector<std::string> headers;  // "name: value", sent exactly as given
    std::optional<std::string> body;   // absent: no body; POST/PUT still send length 0
    std::chrono::milliseconds timeout{30000};
    std::string host;  // named by the timeout message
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
    };

    HttpClient();
    explicit HttpClient(Options options);
    // Closes: running requests fail as after close().
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the request. `done` gets the answer once its body is complete,
    // or the failure, mapped as the server client shows it: ApiException
    // (status 0) for failures before the answer's head, TransferError for a
    // failure while the body was read.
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
