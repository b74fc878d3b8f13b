// Address normalisation and request URI building of the server client.

#include <gtest/gtest.h>

#include "core/api.h"
#include "core/i18n.h"
#include "core/uri.h"

namespace tavlo::core {
namespace {

// Every expected message here is literal text, so the language is pinned before each test; this
// also undoes the switch to German that one test makes.
class ApiUri : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
};

// Exactly one of `normalized` and `message` is set in a case, and a null `normalized` selects the
// branch that expects an exception.
struct NormalizeCase {
    const char* typed;
    const char* normalized;  // nullptr: rejected with `message`
    const char* message;
};

TEST_F(ApiUri, NormalizeUrlCases) {
    const NormalizeCase cases[] = {
        {"  archive.local:8000/ ", "http://archive.local:8000", nullptr},
        {"https://Tavlo.Example.org//", "https://Tavlo.Example.org", nullptr},
        {"HTTPS://host", "HTTPS://host", nullptr},
        {"http://host/tavlo/", "http://host/tavlo", nullptr},
        {"\t192.168.1.5\n", "http://192.168.1.5", nullptr},
        {"http://[::1]:8080", "http://[::1]:8080", nullptr},
        {"ftp://archive.local", nullptr, "Invalid address: ftp://archive.local"},
        {"http://", nullptr, "Invalid address: http://"},
        {" http:// ", nullptr, "Invalid address:  http:// "},
        {"http://host:99999", nullptr, "Invalid address: http://host:99999"},
        // Found by fuzzing: without its trailing slashes this is "http:/http:",
        // which has no "://" after its scheme and read back as another address.
        {"http:/http:///", nullptr, "Invalid address: http:/http:///"},
        {"   ", nullptr, "Please enter the address of the server."},
        {"", nullptr, "Please enter the address of the server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.normalized != nullptr) {
            EXPECT_EQ(TavloApi::normalizeUrl(c.typed), c.normalized);
            continue;
        }
        try {
            TavloApi::normalizeUrl(c.typed);
            // Records the failure without throwing, so the catch below is not entered and the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ApiException& e) {
            // Status 0 and an absent code mark an address refused locally, before there was any
            // server response to take them from.
            EXPECT_EQ(e.status(), 0);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_FALSE(e.code());
        }
    }
}

TEST_F(ApiUri, ConstructorRejectsBadAddressInTheCurrentLanguage) {
    // The switch has to come before the constructor, since the message text is fixed when the
    // exception is made.
    setLanguage("de");
    try {
        TavloApi api("ftp://x");
        ADD_FAILURE() << "accepted";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "Ungültige Adresse: ftp://x");
    }
}

struct UriCase {
    const char* base;
    const char* path;
    Query query;
    const char* expected;
};

// The query and the path encode differently: a space becomes "+" in the query but %20 in the path.
// Parameters without a value vanish along with their "?", a list repeats its key, and "ä" becomes
// its two UTF-8 bytes, %C3%A4. An escape already in the path, such as %41, is not encoded a second
// time, and a query in the base address survives.
TEST_F(ApiUri, RequestUriCases) {
    const UriCase cases[] = {
        {"localhost:8000", "/api/v1/overview", {}, "http://localhost:8000/api/v1/overview"},
        {"https://h.example/tavlo/", "/api/v1/review", {}, "https://h.example/tavlo/api/v1/review"},
        {"h", "/api/v1/deadlines", {{"days", 60}}, "http://h/api/v1/deadlines?days=60"},
        {"h",
         "/s",
         {{"q", "invoice 2024"}, {"limit", 50}, {"offset", 50}},
         "http://h/s?q=invoice+2024&limit=50&offset=50"},
        {"h", "/s", {{"tag", std::vector<std::string>{"a", "b c"}}}, "http://h/s?tag=a&tag=b+c"},
        {"h", "/s", {{"q", std::nullopt}, {"x", QueryValue()}}, "http://h/s"},
        {"h", "/s", {{"q", QueryValue()}, {"n", 1}}, "http://h/s?n=1"},
        {"h", "/s", {{"on", true}, {"off", false}}, "http://h/s?on=true&off=false"},
        {"h", "/s", {{"q", "ä&=/?+%~._-*"}}, "http://h/s?q=%C3%A4%26%3D%2F%3F%2B%25~._-%2A"},
        {"h/?keep=1", "/s", {}, "http://h/s?keep=1"},
        {"h", "/api/v1/documents/a b\"<>", {}, "http://h/api/v1/documents/a%20b%22%3C%3E"},
        {"h", "/api/v1/documents/%41", {}, "http://h/api/v1/documents/%41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.path);
        TavloApi api(c.base);
        EXPECT_EQ(api.uri(c.path, c.query), c.expected);
    }
}

// A slash inside a value turns into %2F, so the value stays one segment. Unlike uri(),
// pathSegment() encodes a percent sign too: "100%" gives "100%25".
TEST_F(ApiUri, PathSegmentsCannotReachAnotherRoute) {
    EXPECT_EQ(pathSegment("doc-17"), "doc-17");
    EXPECT_EQ(pathSegment("a/../../admin"), "a%2F..%2F..%2Fadmin");
    EXPECT_EQ(pathSegment(".."), "%2E%2E");
    EXPECT_EQ(pathSegment("100%"), "100%25");
    EXPECT_EQ(pathSegment("x?y#z"), "x%3Fy%23z");
}

// The host comes without port and, for IPv6, without brackets, while baseText() keeps the full
// address.
TEST_F(ApiUri, BaseKeepsTheHostWithoutPort) {
    TavloApi api("https://archive.example:8443/tavlo");
    EXPECT_EQ(api.base().host, "archive.example");
    EXPECT_EQ(api.base().path, "/tavlo");
    EXPECT_EQ(api.baseText(), "https://archive.example:8443/tavlo");
    TavloApi v6("http://[::1]:8000");
    EXPECT_EQ(v6.base().host, "::1");
}

}  // namespace
}  // namespace tavlo::core
