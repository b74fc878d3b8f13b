/*
 * Turns what libcurl delivers for one request into response data, or its failure into an exception
 * with a catalogue text. readHeadLine() collects the head, contentLength() reads the announced
 * size from it, appendWithin() gathers the body and strayBytesAfter() compares that body with the
 * announcement. Exceptions are built but not thrown here; they are returned as exception_ptr for
 * the caller to pass on. Nothing is remembered between calls: progress lives in the response,
 * status and body the caller hands in.
 */
#include "core/http_answer.h"

#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/api_exception.h"
#include "core/api_internal.h"
#include "core/format.h"
#include "core/i18n.h"

namespace tavlo::core::http {
namespace {

// Includes CURLE_PEER_FAILED_VERIFICATION, so failureOf() has to test for a wrong host name before
// asking this.
bool isTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// For these codes the system's own error may say more than libcurl's text, so failureOf() looks it
// up.
bool isSocketFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return true;
        default:
            return false;
    }
}

std::exception_ptr tooLarge(std::size_t limit) {
    // The limit is wrapped as a JSON value because bytes() takes nothing else.
    return std::make_exception_ptr(
        TransferError(t("api.too_large", {{"limit", bytes(nlohmann::json(limit))}})));
}

}  // namespace

std::exception_ptr timeoutError(const std::string& host) {
    return std::make_exception_ptr(ApiException(0, t("api.timeout", {{"host", host}})));
}

std::exception_ptr stalledError() {
    return std::make_exception_ptr(TransferError(t("api.body_stalled")));
}

std::exception_ptr closedError() {
    return std::make_exception_ptr(
        ApiException(0, t("api.connection", {{"reason", "the connection was closed by the app"}})));
}

std::exception_ptr addFailure(CURLMcode code) {
    return std::make_exception_ptr(
        ApiException(0, t("api.connection", {{"reason", curl_multi_strerror(code)}})));
}

std::exception_ptr failureOf(const FailedTransfer& failed) {
    // Comes first because curl reports a refused body only as a failed write, which would
    // otherwise end up as a broken body below.
    if (failed.overLimit)
        return tooLarge(failed.maxBody);
    const CURLcode code = failed.code;
    const std::string detail =
        failed.error[0] != '\0' ? std::string(failed.error) : curl_easy_strerror(code);
    if (failed.headComplete) {
        // libcurl's own words ("transfer closed with 18436 bytes remaining to
        // read") mean nothing to a user.
        return std::make_exception_ptr(TransferError(
            t(code == CURLE_BAD_CONTENT_ENCODING ? "api.bad_encoding" : "api.body_broken")));
    }
    // Reached only while the head is incomplete; a timeout later on has already been reported as a
    // broken body.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return timeoutError(failed.host);
    if (isSocketFailure(code)) {
        long osError = 0;
        // Needs the easy handle still alive. If the system has no error to offer, osError stays 0
        // and libcurl's text is used.
        curl_easy_getinfo(failed.easy, CURLINFO_OS_ERRNO, &osError);
        const std::string reason = osError != 0 ? g_strerror(static_cast<int>(osError)) : detail;
        return std::make_exception_ptr(ApiException(0, t("api.unreachable", {{"reason", reason}})));
    }
    // A certificate made out for another name than the one the user typed.
    // libcurl gives no code of its own for it, only its words ("no
    // alternative certificate subject name matches target host name").
    if (code == CURLE_PEER_FAILED_VERIFICATION &&
        detail.find("subject name") != std::string::npos) {
        return std::make_exception_ptr(ApiException(0, t("api.tls_name", {{"host", failed.host}})));
    }
    if (isTlsFailure(code)) {
        return std::make_exception_ptr(ApiException(0, t("api.tls", {{"reason", detail}})));
    }
    return std::make_exception_ptr(ApiException(0, t("api.connection", {{"reason", detail}})));
}

std::optional<std::size_t> contentLength(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // Relies on the lower-case names readHeadLine() stores. The first such header decides, even
    // when its value is unusable.
    for (const auto& [name, value] : headers) {
        if (name != "content-length")
            continue;
        std::size_t length = 0;
        if (value.empty())
            return std::nullopt;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = static_cast<std::size_t>(c - '0');
            // Tested before multiplying, so length never wraps. If the maximum were 255, 25
            // followed by 6 would be caught, as 25 > (255 - 6) / 10 = 24.
            if (length > (SIZE_MAX - digit) / 10)
                return SIZE_MAX;  // more than anything a limit allows
            length = length * 10 + digit;
        }
        return length;
    }
    return std::nullopt;
}

bool readHeadLine(std::string_view line, bool complete, HttpResponse& response, long& status) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Drops the headers of an earlier interim head, so only those of the latest one remain.
        response.headers.clear();
        const auto blank = line.find(' ');
        // "HTTP/1.1 200 OK" gives 200, as atol() stops at the blank after the digits. Without a
        // blank the status is 0, which the engine does not take for a final head.
        status = blank == std::string_view::npos
                     ? 0
                     : std::atol(std::string(line.substr(blank + 1)).c_str());
        return false;
    }
    // Tested before `complete`, so the empty line after trailers also returns true; the caller
    // must remember that its head had ended.
    if (line.empty())
        return true;
    if (complete)
        return false;
    // Only the first colon splits, so a value may contain more. A line without one is skipped, and
    // repeated headers stay separate entries.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(detail::trimSpace(line.substr(0, colon)));
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        response.headers.emplace_back(std::move(name),
                                      std::string(detail::trimSpace(line.substr(colon + 1))));
    }
    return false;
}

bool appendWithin(std::string& body, std::string_view piece, std::size_t limit) {
    // Subtracting avoids an overflowing sum but requires that the body is not already past the
    // limit. With limit 10 and 8 bytes held, a piece of 3 is refused whole and the body stays
    // unchanged.
    if (piece.size() > limit - body.size())
        return false;
    if (body.capacity() - body.size() < piece.size())
        body.reserve(std::min(limit, std::max(body.size() + piece.size(), 2 * body.capacity())));
    body.append(piece);
    return true;
}

bool strayBytesAfter(const HttpResponse& response, std::optional<std::size_t> announced,
                     curl_socket_t socket) {
    if (!announced || response.body.size() != *announced || socket == CURL_SOCKET_BAD)
        return false;
    for (const auto& [name, value] : response.headers) {
        if (name == "content-encoding" && value != "identity")
            return false;
    }
    char next = 0;
    // Peeking leaves the byte in place for curl, and the call does not block. Neither a closed
    // connection (0) nor an empty one (-1) counts as stray bytes.
    return recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace tavlo::core::http
