#pragma once
// A small libcurl client for the stand-in server's tests: full control over
// method, headers, body and time limits, and the answer's headers; plus the
// independent crypto the tests check the server against.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev_server.h"

namespace tavlo::testing {

using Json = nlohmann::json;

struct Call {
    std::string method = "GET";
    std::string path;
    std::string body;
    std::string contentType = "application/json";
    std::string token;  // bearer
    std::vector<std::string> headers;
    long timeoutMs = 60000;
    std::string caFile;
};

struct Reply {
    int curlCode = 0;  // CURLE_OK when the transfer completed
    std::string curlError;
    long status = 0;
    std::string body;
    std::vector<std::string> headers;  // "name: value", as received
    double seconds = 0;
    Json json() const;
    // Values of every header with this name (case-insensitive), in order.
    std::vector<std::string> header(const std::string& name) const;
};

// Options for a server started with extra command-line arguments.
DevServerOptions withArgs(std::vector<std::string> args);

Reply send(const std::string& baseUrl, const Call& call);
// A member of a JSON answer, by value (safe to loop over).
Json member(const Reply& reply, const std::string& key);
Reply get(const DevServer& server, const std::string& path, const std::string& token = {});
Reply post(const DevServer& server, const std::string& path, const Json& body,
           const std::string& token = {});
Reply put(const DevServer& server, const std::string& path, const Json& body,
          const std::string& token = {});

// Password sign-in; fails the test (throws) unless it answers 200.
std::string signIn(const DevServer& server, const std::string& user, const std::string& password);
std::string syncKey(const DevServer& server, const std::string& user = "demo");

Json demoData();
std::string demoTotpSecret(const std::string& user);  // base32, from the demo data file
std::string tenantKey(const std::string& tenant);     // 32 raw bytes, from the demo data file

// RFC 6238 with OpenSSL's HMAC, written apart from the server's code.
std::string rfc6238(const std::string& base32Secret, long long unixSeconds);
// Opens the server's encrypted layout; throws when the tag does not verify.
std::string openEncrypted(const std::string& key, const std::string& sealed);
std::string sha256Hex(const std::string& data);
std::string percentEncode(const std::string& text);
std::string multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tavlo::testing
