/*
 * Sends one session's requests to the archive server and turns the raw answers into JSON or typed
 * errors. A call from get, post or put runs through sendJson to send, which adds the session's
 * tokens and hands the request to the client; decode then works on the finished answer before the
 * caller's callback sees it. The tokens are read while send runs, so changing one affects later
 * requests and not those already started. Failed statuses end in raiseFor or raiseRedirect, which
 * pick the text to show. The detail functions at the end check the shape of decoded answers and
 * are shared with the operations built on this class.
 */
#include "core/api.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "core/api_internal.h"
#include "core/http_transport.h"
#include "core/i18n.h"

namespace tavlo::core {
namespace {

constexpr const char* k_user_agent = "Tavlo-Companion/1.0";
constexpr const char* k_device_cookie = "tavlo_device";

// A cookie value as a request may carry it (RFC 6265 cookie-octets): anything
// else could end the cookie or the header line early.
bool isCookieValue(std::string_view value) {
    // The accepted range runs from 0x21 to 0x7E, so spaces, control characters and non-ASCII bytes
    // fail along with the four named characters. An empty value passes.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\')
            return false;
    }
    return true;
}

// A header value must stay on its line.
bool isHeaderValue(std::string_view value) {
    // The cast matters where char is signed: the byte 0xC3 of a UTF-8 letter would otherwise be
    // negative, count as below 0x20 and be refused. As an unsigned 195 it passes. A tab is
    // allowed, a carriage return or line feed is not.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

// Collects name and value from the set-cookie headers and drops the attributes: "tavlo_device=abc;
// Path=/" gives ("tavlo_device", "abc"). The comparison is exact, so it relies on header names
// being lower-case already. Cookies with the same name are all kept, in header order.
std::vector<std::pair<std::string, std::string>> answerCookies(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> cookies;
    for (const auto& [name, value] : headers) {
        if (name != "set-cookie")
            continue;
        std::string_view pair(value);
        pair = pair.substr(0, pair.find(';'));
        // Only the first "=" separates, so "a=b=c" has the value "b=c". A header without one names
        // no cookie and is skipped.
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        cookies.emplace_back(std::string(detail::trimSpace(pair.substr(0, equals))),
                             std::string(detail::trimSpace(pair.substr(equals + 1))));
    }
    return cookies;
}

// A string comes out without JSON quotes, other values as their JSON text: the number 5 becomes
// "5".
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Null means that there is no such key or that the value is not an object at all, so callers need
// no type check first. A key holding JSON null still gives a pointer, which is why callers test
// is_null() as well. The pointer leads into `object` and lasts no longer than it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Makes one line of an error list's element. {"loc": ["body", "name"], "msg": "required"} becomes
// "name: required", as the last step of "loc" is the field itself; {"file": "a.pdf", "reason":
// "empty"} becomes "a.pdf: empty". An element of another shape is shown in its text form.
std::string detailLine(const Json& element) {
    const Json* msg = member(element, "msg");
    if (msg != nullptr && !msg->is_null()) {
        std::string line;
        const Json* loc = member(element, "loc");
        if (loc != nullptr && loc->is_array() && !loc->empty())
            line = textForm(loc->back());
        return line + ": " + textForm(*msg);
    }
    const Json* reason = member(element, "reason");
    if (reason != nullptr && !reason->is_null()) {
        const Json* file = member(element, "file");
        const std::string name = file != nullptr && !file->is_null() ? textForm(*file) : "";
        return name + ": " + textForm(*reason);
    }
    return textForm(element);
}

std::string fallbackMessage(long status) {
    switch (status) {
        case 401:
            return t("api.unauthorized");
        case 403:
            return t("api.forbidden");
        case 404:
            return t("api.not_found");
        default:
            return t("api.status", {{"status", std::to_string(status)}});
    }
}

// Finds code and message in the error body, then throws. For {"detail": {"code": "x", "message":
// "No"}} the code is "x" and the text "No". A body that is not an object is taken as the detail
// itself.
[[noreturn]] void raiseFor(long status, const Json& value) {
    const Json* detail = &value;
    static const Json k_absent;
    if (value.is_object()) {
        detail = member(value, "detail");
        // A JSON null stands in for the missing member, so the tests below need no pointer check:
        // it matches none of them and the message falls back to the status.
        if (detail == nullptr)
            detail = &k_absent;
    }
    std::optional<std::string> code;
    // member() finds nothing in a string or list, so an error in one of those forms carries no
    // code. A numeric code is turned into text.
    if (const Json* c = member(*detail, "code"); c != nullptr && !c->is_null()) {
        code = textForm(*c);
    }
    std::string message;
    if (detail->is_string()) {
        message = detail->get<std::string>();
    } else if (const Json* m = member(*detail, "message"); m != nullptr && m->is_string()) {
        message = m->get<std::string>();
    } else if (detail->is_array() && !detail->empty()) {
        for (const auto& element : *detail) {
            if (!message.empty())
                message += '\n';
            message += detailLine(element);
        }
    }
    // An empty text would show as a blank error; the status says more.
    if (detail::trimSpace(message).empty())
        message = fallbackMessage(status);
    throw ApiException(static_cast<int>(status), std::move(message), std::move(code));
}

// The deepest nesting of lists and objects in a JSON text, counted without
// parsing it; it stops counting once it passes `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    // For [{"a": "]"}] the depth goes 1, 2, 1, 0 and the result is 2. Since depth grows by one at
    // a time, a text that is too deep gives exactly limit + 1.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above zero: the text may not be JSON, and a stray closing bracket would
            // wrap the unsigned counter round to a huge value.
            --depth;
        }
    }
    return deepest;
}

// A redirect is never followed: it would resend the credentials, and a POST
// would arrive as a GET. Its target says what the user should type instead.
[[noreturn]] void raiseRedirect(const Answer& answer) {
    for (const auto& [name, value] : answer.headers) {
        // A target with control characters is passed over, since it is put into the displayed
        // text. Without a usable one the message names just the status.
        if (name == "location" && !value.empty() && isHeaderValue(value)) {
            throw ApiException(static_cast<int>(answer.status),
                               t("api.redirect", {{"location", value}}));
        }
    }
    throw ApiException(static_cast<int>(answer.status), fallbackMessage(answer.status));
}

}  // namespace

// A bad address throws out of the constructor, and then the destructor does not run, so a client
// passed in is not closed.
TavloApi::TavloApi(const std::string& address, std::shared_ptr<HttpClient> client,
                   std::chrono::milliseconds timeout)
    : client_(client ? std::move(client) : std::make_shared<HttpClient>()),
      timeout_(timeout),
      session_(std::make_shared<Session>()) {
    const std::string normalized = normalizeUrl(address);
    // normalizeUrl accepted it, so it parses.
    base_ = *parseBaseUri(normalized);
}

TavloApi::~TavloApi() {
    close();
}

std::string TavloApi::normalizeUrl(const std::string& text) {
    std::string address(detail::trimSpace(text));
    if (address.empty())
        throw ApiException(0, t("api.server_missing"));
    if (address.find("://") == std::string::npos)
        address = "http://" + address;
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    if (!parseBaseUri(address))
        throw ApiException(0, t("api.invalid_address", {{"address", text}}));
    return address;
}

// The reference leads into the session, so a later setToken() changes what it shows. Copy the
// value to keep the old one.
const std::optional<std::string>& TavloApi::token() const {
    return session_->token;
}

// The value is not checked here; send() does that, so an unusable token shows up as a failed
// request. An absent token drops the authorization header.
void TavloApi::setToken(std::optional<std::string> token) {
    session_->token = std::move(token);
}

const std::optional<std::string>& TavloApi::device_token() const {
    return session_->device_token;
}

void TavloApi::setDeviceToken(std::optional<std::string> token) {
    session_->device_token = std::move(token);
}

std::string TavloApi::uri(const std::string& path, const Query& query) const {
    return buildUri(base_, path, query);
}

void TavloApi::send(Scope& scope, const SendRequest& request, Callback<Answer> done) {
    HttpRequest http;
    http.method = request.method;
    http.url = uri(request.path, request.query);
    http.timeout = timeout_;
    http.host = base_.host;
    http.maxBody = request.maxAnswer;
    http.headers = {"accept: application/json", std::string("user-agent: ") + k_user_agent};
    try {
        if (const auto& token = session_->token) {
            if (!isHeaderValue(*token))
                throw std::invalid_argument("invalid bearer token");
            http.headers.push_back("authorization: Bearer " + *token);
        }
        if (const auto& device = session_->device_token) {
            if (!isCookieValue(*device))
                throw std::invalid_argument("invalid cookie value");
            http.headers.push_back(std::string("cookie: ") + k_device_cookie + "=" + *device);
        }
        // `json` wins when both bodies are set. With neither, as in a GET, no content type is
        // sent, while a body that is set but empty still gets one. dump() throws for strings that
        // are not UTF-8, one reason this stands inside the try.
        if (request.json != nullptr) {
            http.body = request.json->dump();
            http.headers.push_back("content-type: application/json; charset=utf-8");
        } else if (request.body) {
            if (!isHeaderValue(request.contentType)) {
                throw std::invalid_argument("invalid content type");
            }
            http.body = request.body;
            http.headers.push_back("content-type: " + request.contentType);
        }
    } catch (...) {
        // Raised unchanged, but like every result: later, from the main loop.
        deliver<Answer>(scope.enter(), std::move(done), std::current_exception());
        // `done` has been given away with the error, so the request must not start as well.
        return;
    }
    client_->start(scope, std::move(http),
                   detail::then<HttpResponse, Answer>(std::move(done), [](HttpResponse& response) {
                       Answer answer;
                       answer.status = response.status;
                       // Has to come before the headers are moved out in the next step. The lambda
                       // captures nothing of the instance, so an answer may arrive after it is
                       // gone.
                       answer.cookies = answerCookies(response.headers);
                       answer.headers = std::move(response.headers);
                       answer.body = std::move(response.body);
                       return answer;
                   }));
}

void TavloApi::sendJson(Scope& scope, const std::string& method, const std::string& path,
                        const Json* body, const Query& query, Callback<Json> done) {
    // The answer limit stays at its default. `body` is passed as a pointer, which is enough
    // because send() encodes it before returning.
    SendRequest request{method, path, body, std::nullopt, {}, query};
    send(scope, request, detail::then<Answer, Json>(std::move(done), [](Answer& answer) {
             return decode(answer);
         }));
}

void TavloApi::get(Scope& scope, const std::string& path, const Query& query, Callback<Json> done) {
    sendJson(scope, "GET", path, nullptr, query, std::move(done));
}

void TavloApi::get(Scope& scope, const std::string& path, Callback<Json> done) {
    get(scope, path, {}, std::move(done));
}

void TavloApi::post(Scope& scope, const std::string& path, const Json& body, Callback<Json> done) {
    sendJson(scope, "POST", path, &body, {}, std::move(done));
}

void TavloApi::post(Scope& scope, const std::string& path, Callback<Json> done) {
    // A default Json is null and would be sent as "null"; the object gives "{}".
    const Json empty = Json::object();
    post(scope, path, empty, std::move(done));
}

void TavloApi::put(Scope& scope, const std::string& path, const Json& body, Callback<Json> done) {
    sendJson(scope, "PUT", path, &body, {}, std::move(done));
}

Json TavloApi::decode(const Answer& answer) {
    const std::string& body = answer.body;
    if (answer.status >= 300 && answer.status < 400)
        raiseRedirect(answer);
    // Comes before parsing and applies to error statuses too. Because the length is passed, a NUL
    // byte in the body also counts as invalid.
    if (!g_utf8_validate_len(body.data(), body.size(), nullptr)) {
        throw TransferError(t("api.not_text"));
    }
    // Measured on the raw text, before a deep value exists that could be copied or printed. A
    // depth of 256 passes, 257 does not. An error status keeps its ApiException: its body is
    // replaced by null, so the text comes from the status.
    if (nestingDepth(body, k_max_json_depth) > k_max_json_depth) {
        if (answer.status < 400)
            throw AnswerTypeError("the answer is nested too deeply");
        raiseFor(answer.status, Json());
    }
    Json value;
    if (!body.empty()) {
        // The false turns parse exceptions off; a failure gives a discarded value, replaced here
        // by the body as a plain string. A cut-off JSON text thus also arrives as a string, and
        // the shape checks further on refuse it.
        value = Json::parse(body, nullptr, false);
        if (value.is_discarded())
            value = body;
    }
    if (answer.status < 400)
        return value;
    raiseFor(answer.status, value);
}

// One element that is not an object fails the whole list, so callers never get part of it. An
// empty array is a valid, empty result.
std::vector<Json> TavloApi::list(const Json& value) {
    if (!value.is_array())
        throw AnswerTypeError("the answer is not a list");
    std::vector<Json> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_object())
            throw AnswerTypeError("the answer's list holds a non-object");
        out.push_back(element);
    }
    return out;
}

// A missing "items" is an error and not an empty list, so an unexpected answer cannot pass for
// "nothing there".
std::vector<Json> TavloApi::items(const Json& value) {
    if (!value.is_object())
        throw AnswerTypeError("the answer is not an object");
    auto it = value.find("items");
    if (it == value.end())
        throw AnswerTypeError("the answer has no \"items\"");
    return list(*it);
}

// Closes the client itself, so others who share it lose it too. The destructor comes here again
// after an explicit close.
void TavloApi::close() {
    client_->close();
}

bool TavloApi::closed() const {
    return client_->closed();
}

namespace detail {

// Returns a view into the caller's text, valid only as long as that text; callers that keep the
// result copy it into a string. The casts are needed because isspace is undefined for negative
// char values.
std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object())
        throw AnswerTypeError(std::string(what) + " is not an object");
    return value;
}

// An empty text is accepted; a missing key, null or a number is not.
std::string requireText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        throw AnswerTypeError(std::string("the answer has no text \"") + key + "\"");
    }
    return value->get<std::string>();
}

// The device token comes from the caller and is passed through, absent or not; the JSON is not
// searched for it. {"user": "u", "tenants": {"a1": "admin"}} gives one tenant, ("a1", "admin"). An
// empty "tenants" object is accepted, but a single role that is not a text fails the whole result.
LoginResult loginResult(const Json& answer, const std::optional<std::string>& deviceToken) {
    LoginResult result;
    result.user = requireText(answer, "user");
    const Json* tenants = member(answer, "tenants");
    if (tenants == nullptr || !tenants->is_object()) {
        throw AnswerTypeError("the answer has no \"tenants\" object");
    }
    for (const auto& [code, role] : tenants->items()) {
        if (!role.is_string())
            throw AnswerTypeError("a role in \"tenants\" is not a text");
        result.tenants.emplace_back(code, role.get<std::string>());
    }
    result.device_token = deviceToken;
    return result;
}

}  // namespace detail
}  // namespace tavlo::core
