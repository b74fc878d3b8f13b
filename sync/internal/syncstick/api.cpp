#include "api.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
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
constexpr curl_off_t k_most_reserved = 256 << 20;  // a length the answer only claims
constexpr mode_t k_download_dir_mode = 0755;
constexpr mode_t k_download_file_mode = 0644;

constexpr const char* k_bad_key =
    "Sync-Schlüssel ungültig oder widerrufen – in Tavlo unter Konto → Backup-Stick einen neuen "
    "anlegen.";

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string decoderMessage(const std::exception& e) {
    std::string text = e.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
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
};

bool success(long status) {
    return status >= 200 && status < 300;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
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

void API::request(const std::string& path, const std::string* body, const Sink& sink) {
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
    Transfer transfer{curl, &sink, nullptr};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    handle_->error[0] = '\0';
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401)
        throw Error(k_bad_key);
    if (status >= 400)
        throw fail("Tavlo antwortet mit %d auf %s", {std::to_string(status), path});
    if (rc != CURLE_OK) {
        const std::string why = handle_->error[0] ? handle_->error : curl_easy_strerror(rc);
        throw fail("Tavlo nicht erreichbar (%s): %v", {server_, why});
    }
    // A redirect that was not followed or an informational answer is no file.
    if (!success(status)) {
        throw fail("Tavlo antwortet mit %d auf %s", {std::to_string(status), path});
    }
}

std::string API::getText(const std::string& path) {
    std::string text;
    CURL* curl = handle_->curl;
    request(path, nullptr, [&text, curl](const char* data, size_t n) {
        if (text.empty()) {
            // A manifest of many thousand files runs to megabytes: one
            // allocation instead of a copy at every doubling.
            curl_off_t length = -1;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && length <= k_most_reserved) {
                text.reserve(static_cast<size_t>(length));
            }
        }
        text.append(data, n);
    });
    return text;
}

nlohmann::json API::JSON(const std::string& path) {
    std::istringstream in(getText(path));
    nlohmann::json value;
    try {
        in >> value;  // reads one value; what follows it is left alone
    } catch (const std::exception& e) {
        throw fail("Antwort von Tavlo unlesbar: %v", {decoderMessage(e)});
    }
    return value;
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
                            NewFolders folders, Sha256* sum) {
    const auto folder = std::filesystem::path(destination).parent_path();
    if (!folder.empty())
        makeDirs(folder.string(), k_download_dir_mode, folders);
    Fetched fetched;
    request(path, nullptr, [&](const char* data, size_t n) {
        if (!fetched.file) {
            fetched.file = std::make_unique<AtomicFile>(destination, k_download_file_mode);
        }
        if (sum)
            sum->update(data, n);
        fetched.file->write(data, n);
        fetched.bytes += n;
    });
    if (!fetched.file) {
        fetched.file = std::make_unique<AtomicFile>(destination, k_download_file_mode);
    }
    if (sum)
        fetched.sha256 = sum->finish();
    return fetched;
}

API::Fetched API::Fetch(const std::string& path, const std::string& destination) {
    Sha256 sum;
    return fetchInto(path, destination, NewFolders::FlushedLater, &sum);
}

uint64_t API::Download(const std::string& path, const std::string& destination) {
    Fetched fetched = fetchInto(path, destination, NewFolders::Durable, nullptr);
    fetched.file->commit();
    return fetched.bytes;
}

std::optional<nlohmann::json> API::Post(const std::string& path,
                                        const nlohmann::ordered_json& value, bool wantAnswer) {
    const std::string body =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string answer;
    request(path, &body, [&](const char* data, size_t n) {
        if (wantAnswer)
            answer.append(data, n);
    });
    if (!wantAnswer)
        return std::nullopt;
    std::istringstream in(answer);
    nlohmann::json decoded;
    try {
        in >> decoded;
    } catch (const std::exception& e) {
        throw std::runtime_error(decoderMessage(e));
    }
    return decoded;
}

}  // namespace syncstick
