#pragma once

// TavloApi: the app's client for the archive server below "/api/v1/". One
// instance serves one server address and, once signed in, one session.
//
// Every operation that talks to the server is asynchronous (see async.h): it
// takes the caller's Scope and a Callback, returns at once, and the result or
// the error arrives later from the main loop. Errors are ApiException with a
// ready display text, except for answers of the wrong shape (AnswerTypeError)
// and failures while a body was read or an answer over its limit
// (TransferError); those carry a ready display text too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_exception.h"
#include "core/async.h"
#include "core/uri.h"

namespace tavlo::core {

class HttpClient;

// Server answers keep their key order.
using Json = nlohmann::ordered_json;

// The most an answer may hold. Both kinds are held whole in memory (a JSON
// answer to decode it, a document's file to show or save it), so a server,
// or anything between a plain-http server and the app, that sends without
// end would otherwise grow the app until it dies. A larger answer fails with
// TransferError "api.too_large" without ever holding more than the limit.
inline constexpr std::size_t k_max_json_answer = std::size_t{32} << 20;   // 32 MiB
inline constexpr std::size_t k_max_file_answer = std::size_t{512} << 20;  // 512 MiB
// The deepest nesting of lists and objects a JSON answer may have. The app's
// answers go a few levels deep; copying or printing a JSON value recurses
// once per level, so an answer nested a hundred thousand levels deep (a few
// hundred kilobytes of brackets) would overflow the stack.
inline constexpr std::size_t k_max_json_depth = 256;

// An answer of send(): status, head and the whole body, not decoded yet.
struct Answer {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::vector<std::pair<std::string, std::string>> cookies;  // set by the answer: name, value
    std::string body;
};

// One request for send(). `json` is encoded during the send() call, so it
// only has to live until send() returns.
struct SendRequest {
    std::string method;
    std::string path;
    const Json* json = nullptr;       // JSON body (charset=utf-8) when set
    std::optional<std::string> body;  // otherwise these bytes, when set
    std::string contentType;          // the content type of `body`
    Query query;
    std::size_t maxAnswer = k_max_json_answer;  // the most the answer may hold
};

struct LoginResult {
    std::string user;
    std::vector<std::pair<std::string, std::string>> tenants;  // code, role; answer order
    std::optional<std::string> device_token;
};

struct AppLoginStart {
    std::string user_code;
    std::string poll_token;
    std::string verify_url;
    std::chrono::seconds interval{3};
    std::chrono::seconds expires_in{600};
};

struct UploadFile {
    std::string name;   // file name without folder
    std::string bytes;  // content
};

class TavloApi {
  public:
    static constexpr std::chrono::milliseconds k_default_timeout{30000};

    // Normalises `address` (throws its ApiException for a bad one). Without a
    // client, one with default settings (system certificate store) is made.
    explicit TavloApi(const std::string& address, std::shared_ptr<HttpClient> client = nullptr,
                      std::chrono::milliseconds timeout = k_default_timeout);
    // Closes the client: running requests are aborted.
    ~TavloApi();
    TavloApi(const TavloApi&) = delete;
    TavloApi& operator=(const TavloApi&) = delete;

    // The address with "http://" added when no scheme was typed and trailing
    // slashes removed; throws ApiException (status 0) when it is empty or not
    // an http/https address with a host.
    static std::string normalizeUrl(const std::string& text);

    const BaseUri& base() const { return base_; }
    // The text form of base, as stored in the settings.
    const std::string& baseText() const { return base_.text; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    const std::optional<std::string>& token() const;
    void setToken(std::optional<std::string> token);
    const std::optional<std::string>& device_token() const;
    void setDeviceToken(std::optional<std::string> token);

    // The request address for a path below base and a query.
    std::string uri(const std::string& path, const Query& query = {}) const;

    // --- transport ---
    void send(Scope& scope, const SendRequest& request, Callback<Answer> done);
    void get(Scope& scope, const std::string& path, const Query& query, Callback<Json> done);
    void get(Scope& scope, const std::string& path, Callback<Json> done);
    // POST always carries a JSON body, "{}" when none is given.
    void post(Scope& scope, const std::string& path, const Json& body, Callback<Json> done);
    void post(Scope& scope, const std::string& path, Callback<Json> done);
    void put(Scope& scope, const std::string& path, const Json& body, Callback<Json> done);

    // The decoded body for a status below 300 (null for an empty body, a text
    // for a body that is not JSON); throws ApiException for 400 and above and
    // for a redirect (the client follows none: a server that sends the app
    // elsewhere is named, so the user can fix the address), TransferError
    // for a body that is not UTF-8, AnswerTypeError for JSON nested deeper
    // than k_max_json_depth.
    static Json decode(const Answer& answer);
    // A copy of every element of a JSON array of objects; AnswerTypeError for
    // any other shape.
    static std::vector<Json> list(const Json& value);
    // list() of the "items" member of a JSON object.
    static std::vector<Json> items(const Json& value);

    // Aborts every running request at once and fails every later one.
    void close();
    bool closed() const;

    // --- sign-in ---
    void login(Scope& scope, const std::string& username, const std::string& password,
               const std::optional<std::string>& recoveryCode,
               const std::optional<std::string>& rememberDevice,
               const std::optional<std::string>& totp, Callback<LoginResult> done);
    // Never fails with an ApiException; clears the token in any case.
    void logout(Scope& scope, Callback<void> done);
    void startAppLogin(Scope& scope, const std::string& device, Callback<AppLoginStart> done);
    // A result once the browser sign-in is approved; absent while it is not.
    void pollAppLogin(Scope& scope, const std::string& pollToken,
                      Callback<std::optional<LoginResult>> done);

    // --- archive ---
    void overview(Scope& scope, Callback<Json> done);
    void deadlines(Scope& scope, Callback<std::vector<Json>> done);
    void openInvoices(Scope& scope, Callback<std::vector<Json>> done);
    void review(Scope& scope, Callback<std::vector<Json>> done);
    void approve(Scope& scope, const std::string& id, const Json& changes, Callback<Json> done);
    void correct(Scope& scope, const std::string& id, const Json& changes, Callback<Json> done);
    void choices(Scope& scope, const std::string& tenant, Callback<Json> done);
    void createDocType(Scope& scope, const std::string& code, const std::string& description,
                       const std::string& folder, const std::string& retention,
                       Callback<Json> done);
    void document(Scope& scope, const std::string& id, Callback<Json> done);
    void page(Scope& scope, const std::string& id, Callback<Json> done);
    // The raw bytes of the document's file.
    void file(Scope& scope, const std::string& id, Callback<std::string> done);
    void search(Scope& scope, const std::string& text, long long offset, Callback<Json> done);
    void upload(Scope& scope, const std::string& tenant, const std::vector<UploadFile>& files,
                Callback<std::vector<Json>> done);
    void serverStatus(Scope& scope, Callback<Json> done);
    void requestBackup(Scope& scope, const std::string& tenant, bool archive, Callback<void> done);
    void requestRestoreTest(Scope& scope, const std::string& tenant, Callback<void> done);
    // The new sync key ("token" of the answer).
    void createSyncClient(Scope& scope, const std::string& name, Callback<std::string> done);
    void setFields(Scope& scope, const std::string& id, const Json& fields,
                   const std::optional<std::string>& language, Callback<Json> done);
    void setTags(Scope& scope, const std::string& id, const std::string& tags, Callback<Json> done);
    void markPaid(Scope& scope, const std::string& id, const std::optional<std::string>& date,
                  const std::string& note, Callback<Json> done);
    void setTax(Scope& scope, const std::string& id, const std::string& category, bool relevant,
                std::optional<int> year, Callback<Json> done);
    // Absent removes the employer (JSON null).
    void setEmployer(Scope& scope, const std::string& id, std::optional<long long> employerId,
                     Callback<void> done);
    void assignPaper(Scope& scope, const std::string& id, const std::string& location,
                     Callback<Json> done);

    // The multipart body of upload() for a boundary, byte for byte.
    static std::string multipartBody(const std::string& boundary,
                                     const std::vector<UploadFile>& files);

  private:
    // What continuations may still touch after the instance is gone.
    struct Session {
        std::optional<std::string> token;
        std::optional<std::string> device_token;
    };

    void sendJson(Scope& scope, const std::string& method, const std::string& path,
                  const Json* body, const Query& query, Callback<Json> done);

    BaseUri base_;
    std::shared_ptr<HttpClient> client_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Session> session_;
};

}  // namespace tavlo::core
