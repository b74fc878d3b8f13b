#include "api.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "atomic_file.h"
#include "config.h"
#include "error.h"
#include "files.h"

namespace syncstick {

namespace {

constexpr long k_request_timeout_seconds = 600;  // each whole request, body included
constexpr long k_max_redirects = 10;
constexpr long k_receive_buffer = 128 * 1024;
constexpr mode_t k_download_dir_mode = 0755;
constexpr mode_t k_download_file_mode = 0644;

constexpr const char* k_bad_key =
    "Sync-Schlüssel ungültig oder widerrufen – in Tavlo unter Konto → Backup-Stick einen neuen "
    "anlegen.";

// The decoder's failure in German: where the text stops being JSON. Other
// failures (the manifest reader's own) already speak German.
std::string decoderMessage(const std::exception& e) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e))
        return notJSON(parse->byte);
    // A number beyond what a JSON number holds ("1e999").
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&e))
        return "kein gültiges JSON (Zahl zu groß)";
    return e.what();
}

// Only blocks that really hold a certificate count, as a trust pool would
// take them; everything else in the file is ignored.
std::string certificateBlocks(const std::string& pem) {
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    std::string blocks;
    size_t at = 0;
    while ((at = pem.find(begin, at)) != std::string::npos) {
        const size_t stop = pem.find(end, at + begin.size());
        if (stop == std::string::npos)
            break;
        const std::string block = pem.substr(at, stop + end.size() - at) + "\n";
        at = stop + end.size();
        BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        if (!bio)
            continue;
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (cert) {
            X509_free(cert);
            blocks += block;
        }
    }
    return blocks;
}

std::string escape(const std::string& text, bool query) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (query && c == ' ') {
            out += '+';
        } else if (!query &&
                   (c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Transfer {
    CURL* curl = nullptr;
    const std::function<void(const char*, size_t)>* sink = nullptr;
    std::exception_ptr failure;
    uint64_t limit = 0;
    uint64_t received = 0;  // body bytes, whatever the status
    bool overLimit = false;
    bool headDone = false;  // the final answer's head is complete
    bool encoded = false;   // its length is that of the encoded body
    bool stalled = false;
    std::chrono::steady_clock::time_point windowStart{};
    curl_off_t atWindowStart = 0;
};

bool success(long status) {
    return status >= 200 && status < 300;
}

// The limit of the answer's body: the caller's for a success, the one of a
// JSON answer for an error page (which is not kept anyway).
uint64_t limitOf(const Transfer& transfer, long status) {
    return success(status) ? transfer.limit : k_max_json_answer;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (n > limitOf(*transfer, status) - transfer->received) {
        transfer->overLimit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->received += n;
    if (!success(status))
        return n;  // an error answer's body is not needed
    try {
        (*transfer->sink)(data, n);
    } catch (...) {
        transfer->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Watches for the end of the final head: a length it announces above the
// limit ends the request before the body, and the body's stall window starts.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->headDone = false;
        transfer->encoded = false;
    } else if (line.size() > 17 && strncasecmp(line.data(), "content-encoding:", 17) == 0) {
        transfer->encoded = line.find("identity") == std::string_view::npos;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && !transfer->headDone) {
            transfer->headDone = true;
            transfer->windowStart = std::chrono::steady_clock::now();
            transfer->atWindowStart = 0;
            curl_off_t length = -1;
            if (!transfer->encoded &&
                curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0 && static_cast<uint64_t>(length) > limitOf(*transfer, status)) {
                transfer->overLimit = true;
                return 0;
            }
        }
    }
    return n;
}

// curl asks at least once a second, data or not.
int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->headDone)
        return 0;
    const auto at = std::chrono::steady_clock::now();
    if (at - transfer->windowStart < k_stall_window)
        return 0;
    if (now - transfer->atWindowStart < static_cast<curl_off_t>(k_min_body_progress)) {
        transfer->stalled = true;
        return 1;
    }
    transfer->windowStart = at;
    transfer->atWindowStart = now;
    return 0;
}

// A certificate refused for its name rather than its issuer. libcurl gives
// no code of its own for it, only its words ("no alternative certificate
// subject name matches target host name", "certificate subject name … does
// not match target host name").
bool namesAnotherHost(const std::string& curlText) {
    return curlText.find("subject name") != std::string::npos;
}

// The transport's failure in German; libcurl's own text only where there
// is nothing clearer to say.
std::string transportReason(CURLcode rc, const std::string& curlText) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Servername nicht gefunden";
        case CURLE_COULDNT_CONNECT:
            return "keine Verbindung möglich";
        case CURLE_OPERATION_TIMEDOUT:
            return format("keine vollständige Antwort innerhalb von %d Sekunden",
                          {std::to_string(k_request_timeout_seconds)});
        case CURLE_PARTIAL_FILE:
            return "Verbindung brach ab, während die Antwort gelesen wurde";
        case CURLE_RECV_ERROR:
            return "Verbindung brach ab";
        case CURLE_GOT_NOTHING:
            return "Verbindung ohne Antwort geschlossen";
        case CURLE_BAD_CONTENT_ENCODING:
            return "Antwort lässt sich nicht entpacken";
        case CURLE_TOO_MANY_REDIRECTS:
            return format("mehr als %d Weiterleitungen", {std::to_string(k_max_redirects)});
        case CURLE_PEER_FAILED_VERIFICATION:
            if (namesAnotherHost(curlText))
                return "das Zertifikat des Servers gilt nicht für diesen Namen";
            return "dem Zertifikat des Servers wird nicht vertraut (" + curlText + ")";
        default:
            return curlText;
    }
}

std::string jsonTooLarge(const std::string& path) {
    return format("Antwort von Tavlo auf %s ist größer als %d MiB – abgebrochen.",
                  {path, std::to_string(k_max_json_answer >> 20)});
}

}  // namespace

struct API::Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::string trust;  // PEM blocks of the CA file, when one is configured
    ~Handle() {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

std::optional<uint64_t> promisedBytes(std::string_view sizeText, bool encrypted) {
    uint64_t bytes = 0;
    const char* end = sizeText.data() + sizeText.size();
    const auto [stop, error] = std::from_chars(sizeText.data(), end, bytes);
    if (error != std::errc() || stop != end) {
        // JSON may also write a whole number as "1.2e3" or "1200.0".
        double value = 0;
        const auto [at, failed] = std::from_chars(sizeText.data(), end, value);
        if (failed != std::errc() || at != end || !(value >= 0) || value != std::floor(value) ||
            value >= 18446744073709551616.0) {
            return std::nullopt;
        }
        bytes = static_cast<uint64_t>(value);
    }
    if (encrypted) {
        if (bytes > UINT64_MAX - k_encryption_overhead)
            return std::nullopt;
        bytes += k_encryption_overhead;
    }
    return bytes;
}

std::string queryEscape(const std::string& text) {
    return escape(text, true);
}
std::string pathEscape(const std::string& text) {
    return escape(text, false);
}

API::API(const std::string& server, std::string token, const std::optional<std::string>& caFile)
    : server_(trimSlashes(server)), token_(std::move(token)), handle_(new Handle) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    CURL* curl = handle_->curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init fehlgeschlagen");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, k_request_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, k_user_agent);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, k_receive_buffer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, k_max_redirects);
    // Never follow an https server down to plain http: the key would travel in clear.
    const bool tls = server_.rfind("https:", 0) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, tls ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Undo whatever content encoding the server applied, so a file is never
    // stored in its transfer form and a broken encoding fails; the request
    // itself asks for none (its "Accept-Encoding" header is left out).
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

    if (caFile && !caFile->empty()) {
        std::string pem;
        try {
            pem = readWholeFile(*caFile);
        } catch (const std::exception& e) {
            throw fail("CA-Datei nicht lesbar: %v", {e.what()});
        }
        handle_->trust = certificateBlocks(pem);
        if (handle_->trust.empty())
            throw fail("CA-Datei enthält kein Zertifikat: %s", {*caFile});
        curl_blob blob{handle_->trust.data(), handle_->trust.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    }
}

API::~API() = default;

void API::request(const std::string& path, const std::string* body, const Sink& sink,
                  uint64_t limit, const std::string& tooLarge) {
    const std::string url = server_ + path;
    {
        CURLU* parsed = curl_url();
        const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
        curl_url_cleanup(parsed);
        if (rc != CURLUE_OK)
            throw fail("Ungültige Server-Adresse: %v", {curl_url_strerror(rc)});
    }
    CURL* curl = handle_->curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_slist* headers = nullptr;
    const std::string auth = "Authorization: Bearer " + token_;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Accept-Encoding:");
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = &sink;
    transfer.limit = limit;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    handle_->error[0] = '\0';
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.overLimit && success(status))
        throw Error(tooLarge);
    if (status == 401)
        throw Error(k_bad_key);
    if (status >= 400)
        throw fail("Tavlo antwortet mit %d auf %s", {std::to_string(status), path});
    if (transfer.stalled) {
        throw fail("Tavlo nicht erreichbar (%s): %v",
                   {server_, format("die Antwort kam nicht mehr an (weniger als %d Bytes in %d "
                                    "Sekunden)",
                                    {std::to_string(k_min_body_progress),
                                     std::to_string(k_stall_window.count())})});
    }
    if (rc != CURLE_OK) {
        const std::string why = handle_->error[0] ? handle_->error : curl_easy_strerror(rc);
        throw fail("Tavlo nicht erreichbar (%s): %v", {server_, transportReason(rc, why)});
    }
    // A redirect that was not followed or an informational answer is no file.
    if (!success(status)) {
        throw fail("Tavlo antwortet mit %d auf %s", {std::to_string(status), path});
    }
}

std::string API::getText(const std::string& path) {
    std::string text;
    CURL* curl = handle_->curl;
    request(
        path, nullptr,
        [&text, curl](const char* data, size_t n) {
            if (text.empty()) {
                // A manifest of many thousand files runs to megabytes: one
                // allocation instead of a copy at every doubling. The
                // length is within the limit, or the request has ended.
                curl_off_t length = -1;
                if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                        CURLE_OK &&
                    length > 0) {
                    text.reserve(static_cast<size_t>(length));
                }
            }
            text.append(data, n);
        },
        k_max_json_answer, jsonTooLarge(path));
    return text;
}

nlohmann::json firstValue(const std::string& text) {
    std::istringstream in(text);
    nlohmann::json value;
    try {
        in >> value;  // reads one value; what follows it is left alone
    } catch (const std::exception& e) {
        throw std::runtime_error(decoderMessage(e));
    }
    return value;
}

nlohmann::json API::JSON(const std::string& path) {
    const std::string text = getText(path);
    try {
        return firstValue(text);
    } catch (const std::runtime_error& e) {
        throw fail("Antwort von Tavlo unlesbar: %v", {e.what()});
    }
}

void API::JSON(const std::string& path, nlohmann::json_sax<nlohmann::json>& handler) {
    const std::string text = getText(path);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json,
                                       /*strict=*/false);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw fail("Antwort von Tavlo unlesbar: %v", {decoderMessage(e)});
    }
    if (!ok)
        throw fail("Antwort von Tavlo unlesbar: %v", {"unerwarteter Aufbau"});
}

API::Fetched API::fetchInto(const std::string& path, const std::string& destination,
                            NewFolders folders, const Expected& expected, Sha256* sum) {
    const auto folder = std::filesystem::path(destination).parent_path();
    if (!folder.empty())
        makeDirs(folder.string(), k_download_dir_mode, folders);
    Fetched fetched;
    const std::string larger =
        expected.exact ? format("%s ist größer als angekündigt (%d Bytes) – Abruf abgebrochen.",
                                {expected.name, std::to_string(expected.bytes)})
                       : format("%s ist größer als %d MiB – abgebrochen.",
                                {expected.name, std::to_string(expected.bytes >> 20)});
    request(
        path, nullptr,
        [&](const char* data, size_t n) {
            if (!fetched.file) {
                fetched.file = std::make_unique<AtomicFile>(destination, k_download_file_mode);
            }
            if (sum)
                sum->update(data, n);
            fetched.file->write(data, n);
            fetched.bytes += n;
        },
        expected.bytes, larger);
    // A body cut short under a length that said so fails in transport; one
    // that was short all along fails here. Either way the temporary file goes.
    if (expected.exact && fetched.bytes != expected.bytes) {
        throw fail("%s ist kleiner als angekündigt (%d statt %d Bytes) – nicht übernommen.",
                   {expected.name, std::to_string(fetched.bytes), std::to_string(expected.bytes)});
    }
    if (!fetched.file) {
        fetched.file = std::make_unique<AtomicFile>(destination, k_download_file_mode);
    }
    if (sum)
        fetched.sha256 = sum->finish();
    return fetched;
}

API::Fetched API::Fetch(const std::string& path, const std::string& destination,
                        const Expected& expected) {
    Sha256 sum;
    return fetchInto(path, destination, NewFolders::FlushedLater, expected, &sum);
}

uint64_t API::Download(const std::string& path, const std::string& destination,
                       const Expected& expected) {
    Fetched fetched = fetchInto(path, destination, NewFolders::Durable, expected, nullptr);
    fetched.file->commit();
    return fetched.bytes;
}

std::optional<nlohmann::json> API::Post(const std::string& path,
                                        const nlohmann::ordered_json& value, bool wantAnswer) {
    const std::string body =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string answer;
    request(
        path, &body,
        [&](const char* data, size_t n) {
            if (wantAnswer)
                answer.append(data, n);
        },
        k_max_json_answer, jsonTooLarge(path));
    if (!wantAnswer)
        return std::nullopt;
    return firstValue(answer);
}

}  // namespace syncstick
