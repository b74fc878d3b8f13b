#pragma once

// How the HTTP engine reads an answer (internal to app/core): the lines of
// its head, its body kept within a limit, and a failed transfer told in the
// user's words. Plain functions over the engine's data, so the engine's own
// file keeps to driving curl and the loop.

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_transport.h"

namespace tavlo::core::http {

// What a transfer knew when it failed.
struct FailedTransfer {
    CURL* easy = nullptr;  // asked for the system's error of a socket failure
    CURLcode code = CURLE_OK;
    const char* error = "";  // libcurl's error buffer; empty: its code's text
    std::string host;        // named by the timeout and certificate messages
    bool headComplete = false;
    bool overLimit = false;  // the body was refused for its size
    std::size_t maxBody = 0;
};

// The failure as the server client shows it: ApiException (status 0) before
// the answer's head, TransferError with a catalogue text once the body was
// being read or was refused for its size.
std::exception_ptr failureOf(const FailedTransfer& failed);
std::exception_ptr timeoutError(const std::string& host);
// A body that stopped coming in.
std::exception_ptr stalledError();
// A request of a closed client, and one curl would not take.
std::exception_ptr closedError();
std::exception_ptr addFailure(CURLMcode code);

// The number a Content-Length header gives; absent when it gives none, and
// SIZE_MAX for a number beyond it.
std::optional<std::size_t> contentLength(
    const std::vector<std::pair<std::string, std::string>>& headers);

// One line of a head, as curl hands it over (with its line end). A status
// line starts a new head (an interim 1xx one or the final one) and sets
// `status`; a header line is added to `response` with its name in lower
// case, unless the final head is `complete` (trailers are not the head's).
// True for the empty line that ends a head.
bool readHeadLine(std::string_view line, bool complete, HttpResponse& response, long& status);

// Appends a piece of the body unless the body would pass `limit`; the buffer
// grows by doubling as a string would, but never past the limit, so it never
// holds more memory than the limit allows.
bool appendWithin(std::string& body, std::string_view piece, std::size_t limit);

// Whether a body that just reached the length its head announced has more
// bytes waiting behind it on `socket`: a server that says less than it
// sends. Such a connection is out of step with its server and must not carry
// another request. False while the length is not reached or when the body
// came encoded (the head's length then counts the encoded bytes).
bool strayBytesAfter(const HttpResponse& response, std::optional<std::size_t> announced,
                     curl_socket_t socket);

}  // namespace tavlo::core::http
