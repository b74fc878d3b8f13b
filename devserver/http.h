#pragma once
// Request context, error answers and the small text helpers every handler
// of the stand-in server uses.

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::devserver {

using Json = nlohmann::ordered_json;

// One request as the handlers see it.
struct Ctx {
    const httplib::Request& req;
    httplib::Response& res;
    std::vector<std::string> params;  // groups of the route's pattern
    std::string contentType;          // as the client sent it
};

// Thrown by handlers; the dispatcher turns it into {"detail": detail}.
struct HttpError {
    int status;
    Json detail;
};

[[noreturn]] void fail(int status, const std::string& detail);
[[noreturn]] void failCoded(int status, const std::string& code, const std::string& message);
// A FastAPI-like validation failure: 422 with [{"loc", "msg", "type"}].
[[noreturn]] void failValidation(const std::vector<std::string>& loc, const std::string& msg,
                                 const std::string& type);

// An integer query parameter within [min, max]; 422 otherwise.
int queryInt(const Ctx& ctx, const std::string& name, int fallback, int min, int max);

void sendJson(Ctx& ctx, int status, const Json& value);
void sendHtml(Ctx& ctx, int status, const std::string& html);

// Reads a JSON body member by member and collects every type problem, so one
// 422 names all bad members at once.
class BodyReader {
  public:
    explicit BodyReader(const Ctx& ctx);  // 422 when the body is not a JSON object
    std::optional<std::string> text(const std::string& key, bool required);
    std::optional<bool> flag(const std::string& key, bool required);
    std::optional<long long> integer(const std::string& key, bool required, bool nullable);
    const Json* object(const std::string& key, bool required);
    bool has(const std::string& key) const { return body_.contains(key); }
    const Json& json() const { return body_; }
    // Throws the collected 422, if any.
    void done() const;

  private:
    const Json* member(const std::string& key, bool required);
    void problem(const std::string& key, const std::string& msg, const std::string& type);
    Json body_;
    Json errors_ = Json::array();
};

// The text member `key` of an object, or `fallback` when it is missing or no text.
std::string textOf(const Json& object, const char* key, const std::string& fallback = "");

std::string bearerToken(const httplib::Request& req);
std::string cookieValue(const httplib::Request& req, const std::string& name);
std::string htmlEscape(const std::string& text);
std::string urlEncode(const std::string& text);
std::map<std::string, std::string> parseForm(const std::string& body);
std::string base64Encode(const std::string& bytes);
std::optional<std::string> base64Decode(const std::string& text);
bool isUtf8(const std::string& text);
// True for the text of a JSON number ("12", "1700000000.50", "1e3").
bool isJsonNumberText(const std::string& text);
std::string isoNow();
std::string isoDate(long long epochSeconds);
long long epochNow();

// A part of a multipart/form-data body.
struct FormPart {
    std::string name, filename, contentType, data;
};
// Splits a multipart body; nullopt when it is malformed.
std::optional<std::vector<FormPart>> parseMultipart(const std::string& contentType,
                                                    const std::string& body);

}  // namespace tavlo::devserver
