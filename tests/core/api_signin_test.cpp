// Sign-in, remembered device, sign-out and browser sign-in: the exact request
// bodies and cookie rules on a raw socket, the whole dialogue against the
// stand-in server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_test_support.h"
#include "core/api.h"
#include "core/i18n.h"
#include "dev_server.h"
#include "raw_http_server.h"

namespace tavlo::core {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::DevServer;
using testing::RawHttpServer;
using testing::RawReply;

// Sign-in calls are run to their end by await, which turns the callback into a returned Result;
// the cases then look at that result and at the tokens left in the client. The first group answers
// from a raw socket with a hand-built reply, so request bodies can be compared byte for byte. The
// group built on ApiSignInServer talks to DevServer, whose hooks supply one-time codes, approve a
// browser sign-in, expire sessions and show the request log. The session token and the device
// token are separate state: a refused login leaves the first unset and the second as it was.
constexpr const char* k_login_answer =
    R"({"token":"T1","user":"Demo","tenants":{"verein":"reader","haus":"owner","x":"auditor"}})";

// The blank line that ends the head is four bytes long, so + 4 lands on the first byte of the
// body. The request must contain that blank line: without it find() returns npos, and npos + 4
// wraps round to 3.
std::string bodyOf(const std::string& raw) {
    return raw.substr(raw.find("\r\n\r\n") + 4);
}

RawReply loginReply(const std::vector<std::string>& cookies,
                    const std::string& body = k_login_answer) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // One header line per cookie, in the given order, because the cases with a repeated name
    // depend on which comes last.
    for (const auto& c : cookies)
        head += "Set-Cookie: " + c + "\r\n";
    // The length is taken from the body itself, so a case can pass another answer without touching
    // the head.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    RawReply reply;
    reply.pieces.push_back({head + body, 0ms});
    return reply;
}

// The three optional strings share a type, so swapping two of them would still compile;
// LoginBodyCases pins down which one becomes which member of the request.
Result<LoginResult> login(TavloApi& api, const std::string& user, const std::string& password,
                          std::optional<std::string> recovery = {},
                          std::optional<std::string> remember = {},
                          std::optional<std::string> totp = {}) {
    return await<LoginResult>([&](Scope& s, Callback<LoginResult> cb) {
        api.login(s, user, password, recovery, remember, totp, cb);
    });
}

class ApiSignIn : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
};

// The options stand in the order login() takes them, which is not their order in the JSON: there
// totp comes first, then recovery_code, then remember_device.
struct BodyCase {
    std::optional<std::string> recovery;
    std::optional<std::string> remember;
    std::optional<std::string> totp;
    const char* body;
};

TEST_F(ApiSignIn, LoginBodyCases) {
    // An absent option leaves its member out. An empty recovery code or totp is left out as well,
    // but an empty remember string is sent as "", so for that one absent and empty differ. The
    // blanks around " pw " must survive.
    const BodyCase cases[] = {
        {{}, {}, {}, R"({"username":"demo","password":" pw "})"},
        {"rc-1", {}, {}, R"({"username":"demo","password":" pw ","recovery_code":"rc-1"})"},
        {"", {}, "", R"({"username":"demo","password":" pw "})"},
        {{},
         "Tavlo Desktop (pc)",
         "123456",
         R"j({"username":"demo","password":" pw ","totp":"123456","remember_device":"Tavlo Desktop (pc)"})j"},
        {"rc", "", "1",
         R"({"username":"demo","password":" pw ","totp":"1","recovery_code":"rc","remember_device":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new server for each case, so requests()[0] belongs to this case and the count of one
        // also rules out a repeated request.
        RawHttpServer server(loginReply({}));
        TavloApi api(server.url());
        auto result = login(api, "demo", " pw ", c.recovery, c.remember, c.totp);
        ASSERT_TRUE(result.ok()) << errorText(result.error());
        ASSERT_EQ(server.requests().size(), 1u);
        // Compared as text and not as parsed JSON, so the order of the members counts too.
        EXPECT_EQ(bodyOf(server.requests()[0]), c.body);
    }
}

TEST_F(ApiSignIn, LoginResultKeepsTheAnswersOrderAndSetsTheToken) {
    RawHttpServer server(loginReply({}));
    TavloApi api(server.url());
    auto result = login(api, "demo", "demo");
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get().user, "Demo");
    using Roles = std::vector<std::pair<std::string, std::string>>;
    // The answer names verein before haus, so a container that sorts its keys would fail here.
    EXPECT_EQ(result.get().tenants,
              (Roles{{"verein", "reader"}, {"haus", "owner"}, {"x", "auditor"}}));
    // login() stores the token in the client itself; the caller does not have to pass it on.
    EXPECT_EQ(api.token(), std::optional<std::string>("T1"));
}

// The device token set before the login, and the one expected afterwards in both the result and
// the client.
struct CookieCase {
    std::vector<std::string> setCookies;
    std::optional<std::string> before;
    std::optional<std::string> after;
};

TEST_F(ApiSignIn, DeviceCookieCases) {
    // The last tavlo_device with a value wins: a followed by b gives b. An empty value, as sent to
    // delete a cookie, is passed over, so b or old stays in place. The name must match in case and
    // from its first character, which makes Tavlo_Device and xtavlo_device other cookies.
    const CookieCase cases[] = {
        {{"tavlo_device=new; Path=/; Max-Age=100; HttpOnly"}, "old", "new"},
        {{"tavlo_device=a", "other=x", "tavlo_device=b; Path=/"}, std::nullopt, "b"},
        {{"tavlo_device=b", "tavlo_device=; Max-Age=0"}, "old", "b"},
        {{"tavlo_device=; Max-Age=0"}, "old", "old"},
        {{}, "old", "old"},
        {{}, std::nullopt, std::nullopt},
        {{"Tavlo_Device=nope", "xtavlo_device=no"}, "old", "old"},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the cases without cookies get a label of
        // their own.
        SCOPED_TRACE(c.setCookies.empty() ? "none" : c.setCookies.back());
        RawHttpServer server(loginReply(c.setCookies));
        TavloApi api(server.url());
        api.setDeviceToken(c.before);
        auto result = login(api, "demo", "demo");
        ASSERT_TRUE(result.ok()) << errorText(result.error());
        EXPECT_EQ(result.get().device_token, c.after);
        EXPECT_EQ(api.device_token(), c.after);
        const std::string sent = server.requests().at(0);
        // The cookie has to go out exactly when a token was set before. The cases that set one use
        // "old", so the value can be fixed here.
        EXPECT_EQ(sent.find("cookie: tavlo_device=old\r\n") != std::string::npos,
                  c.before.has_value());
    }
}

TEST_F(ApiSignIn, RefusedLoginKeepsTokensUnset) {
    RawReply refused = RawReply::complete(
        401, "Unauthorized", "application/json",
        R"({"detail":{"code":"mfa_required","message":"Second factor needed"}})");
    RawHttpServer refusing(refused);
    TavloApi api(refusing.url());
    // Set beforehand to show that a refusal keeps a remembered device and does not clear it.
    api.setDeviceToken("old");
    auto result = login(api, "mfa", "mfa");
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.code(), std::optional<std::string>("mfa_required"));
    EXPECT_EQ(error.message(), "Second factor needed");
    EXPECT_FALSE(api.token());
    EXPECT_EQ(api.device_token(), std::optional<std::string>("old"));
}

TEST_F(ApiSignIn, LoginAnswerWithoutMembersIsATypeError) {
    // These come with status 200 but lack token, user or tenants, give a role as a number, or are
    // a list. Several do hold a token and still must leave the client without one, so the answer
    // has to be checked as a whole before the token is stored.
    const char* answers[] = {R"({"user":"u","tenants":{}})", R"({"token":"t","tenants":{}})",
                             R"({"token":"t","user":"u"})",
                             R"({"token":"t","user":"u","tenants":{"a":1}})", R"([])"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        RawHttpServer server(loginReply({}, answer));
        TavloApi api(server.url());
        auto result = login(api, "u", "p");
        // The error travels inside the Result, and get() throws it when the value is asked for.
        EXPECT_THROW(result.get(), AnswerTypeError);
        EXPECT_FALSE(api.token());
    }
}

TEST_F(ApiSignIn, LogoutAgainstAnUnreachableServerClearsTheToken) {
    // Nothing is expected to listen on port 1, so the request fails; signing out still counts as
    // done because the token is dropped locally.
    TavloApi api("http://127.0.0.1:1");
    api.setToken("t");
    auto result = await<void>([&](Scope& s, Callback<void> cb) { api.logout(s, cb); });
    EXPECT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_FALSE(api.token());
}

TEST_F(ApiSignIn, LogoutWithoutTokenSendsNothing) {
    // This server would answer if asked, so its empty request list shows that logout() succeeded
    // without going to the network.
    RawHttpServer server(loginReply({}));
    TavloApi api(server.url());
    auto result = await<void>([&](Scope& s, Callback<void> cb) { api.logout(s, cb); });
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiSignIn, BrowserSignInStartDefaultsAndPollStates) {
    // The answer leaves out the polling interval and the lifetime, so the 3 and 600 seconds
    // checked below are the client's defaults.
    RawHttpServer start(RawReply::complete(
        200, "OK", "application/json",
        R"({"user_code":"AB-12","poll_token":"p","verify_url":"http://h/app-login?c=AB-12"})"));
    TavloApi api(start.url());
    auto begun = await<AppLoginStart>([&](Scope& s, Callback<AppLoginStart> cb) {
        api.startAppLogin(s, "Tavlo Companion (pc)", cb);
    });
    ASSERT_TRUE(begun.ok()) << errorText(begun.error());
    EXPECT_EQ(begun.get().user_code, "AB-12");
    EXPECT_EQ(begun.get().interval, std::chrono::seconds(3));
    EXPECT_EQ(begun.get().expires_in, std::chrono::seconds(600));
    // The delimiter j is needed because the text contains )" after pc, which would end a plain raw
    // string.
    EXPECT_EQ(bodyOf(start.requests().at(0)), R"j({"device":"Tavlo Companion (pc)"})j");

    // The status decides, not the presence of a token, and its case counts: "denied" with a token
    // and "Approved" with a full set of members both give an empty result. None of these answers
    // is an error, so a caller can go on polling.
    const char* notYet[] = {R"({"status":"pending"})", R"({"status":"denied","token":"x"})",
                            R"({"status":"Approved","token":"x","user":"u","tenants":{}})", "{}"};
    for (const char* answer : notYet) {
        SCOPED_TRACE(answer);
        RawHttpServer poll(RawReply::complete(200, "OK", "application/json", answer));
        TavloApi polling(poll.url());
        auto result = await<std::optional<LoginResult>>(
            [&](Scope& s, Callback<std::optional<LoginResult>> cb) {
                polling.pollAppLogin(s, "p", cb);
            });
        ASSERT_TRUE(result.ok()) << errorText(result.error());
        EXPECT_FALSE(result.get().has_value());
        EXPECT_FALSE(polling.token());
        EXPECT_EQ(bodyOf(poll.requests().at(0)), R"({"poll_token":"p"})");
    }
}

// --- against the stand-in server ---

class ApiSignInServer : public ApiSignIn {
  protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own server,
    // without sessions or log entries from another.
    DevServer server;

    // Fetches the user's present one-time code from the server, so no secret or clock arithmetic
    // is needed here.
    std::string totp(const std::string& user) {
        return nlohmann::json::parse(server.hook("GET", "/__test__/totp?user=" + user))
            .at("code")
            .get<std::string>();
    }
    // Fetched anew on each call. Cases read back() as the latest API request, so the hook's own
    // request must not appear in the log.
    nlohmann::json log() { return nlohmann::json::parse(server.hook("GET", "/__test__/log")); }
};

TEST_F(ApiSignInServer, PasswordSignInAndSignOut) {
    TavloApi api(server.url());
    auto result = login(api, "demo", "demo");
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get().user, "demo");
    ASSERT_TRUE(api.token());
    // The overview needs a valid session, so this shows that the server accepts the stored token.
    auto overview = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    ASSERT_TRUE(overview.ok()) << errorText(overview.error());

    auto out = await<void>([&](Scope& s, Callback<void> cb) { api.logout(s, cb); });
    EXPECT_TRUE(out.ok());
    EXPECT_FALSE(api.token());
    const auto entries = log();
    // Guards the back() calls below, which need at least one entry.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()["path"], "/api/v1/auth/logout");
    EXPECT_EQ(entries.back()["body"], "");
}

TEST_F(ApiSignInServer, WrongPasswordIsRefusedWithTheServersText) {
    TavloApi api(server.url());
    const auto error = testing::apiError(login(api, "demo", "wrong"));
    EXPECT_EQ(error.status(), 401);
    // The wording is the server's own, so the check asks just for some text.
    EXPECT_FALSE(error.message().empty());
    EXPECT_FALSE(api.token());
}

TEST_F(ApiSignInServer, SecondFactorAndRememberedDevice) {
    TavloApi first(server.url());
    const auto needed = testing::apiError(login(first, "mfa", "mfa"));
    EXPECT_EQ(needed.status(), 401);
    EXPECT_EQ(needed.code(), std::optional<std::string>("mfa_required"));

    // The same client is used for all three attempts, which shows that a missing and a wrong code
    // leave it able to sign in with the right one.
    const auto invalid = testing::apiError(login(first, "mfa", "mfa", {}, {}, "000000"));
    EXPECT_EQ(invalid.code(), std::optional<std::string>("mfa_invalid"));

    // The code is fetched right before use because one-time codes expire quickly. Passing a device
    // name asks the server to remember this device, and the answer then brings a device token.
    auto ok = login(first, "mfa", "mfa", {}, "Tavlo Desktop (test)", totp("mfa"));
    ASSERT_TRUE(ok.ok()) << errorText(ok.error());
    ASSERT_TRUE(ok.get().device_token);
    EXPECT_EQ(first.device_token(), ok.get().device_token);

    // The remembered device signs in without a second factor.
    TavloApi second(server.url());
    // A new client knows nothing of the first one, so the device token is the sole thing carried
    // over, as after a restart of the app.
    second.setDeviceToken(ok.get().device_token);
    auto again = login(second, "mfa", "mfa");
    ASSERT_TRUE(again.ok()) << errorText(again.error());
    EXPECT_EQ(again.get().device_token, ok.get().device_token);
    // The token travels as a cookie and not in the body; the log shows what the server really
    // received.
    EXPECT_EQ(log().back()["headers"]["cookie"], "tavlo_device=" + *ok.get().device_token);
}

TEST_F(ApiSignInServer, BrowserSignInApprovedInTheBrowser) {
    TavloApi api(server.url());
    auto begun = await<AppLoginStart>([&](Scope& s, Callback<AppLoginStart> cb) {
        api.startAppLogin(s, "Tavlo Companion (test)", cb);
    });
    ASSERT_TRUE(begun.ok()) << errorText(begun.error());
    const auto start = begun.get();
    EXPECT_FALSE(start.user_code.empty());
    // rfind with a start of 0 can match at the very beginning alone, so this checks the prefix;
    // "http" covers https as well.
    EXPECT_EQ(start.verify_url.rfind("http", 0), 0u);

    // Used once before and once after the approval with the same poll token, so the approval is
    // the one thing that changes between the two results.
    auto poll = [&] {
        return await<std::optional<LoginResult>>(
            [&](Scope& s, Callback<std::optional<LoginResult>> cb) {
                api.pollAppLogin(s, start.poll_token, cb);
            });
    };
    auto pending = poll();
    ASSERT_TRUE(pending.ok()) << errorText(pending.error());
    EXPECT_FALSE(pending.get());
    EXPECT_FALSE(api.token());

    // The browser side names the sign-in by user_code while the app polls by poll_token; the
    // server ties the two together.
    nlohmann::json approve = {{"user_code", start.user_code}, {"username", "demo"}};
    server.hook("POST", "/__test__/app-login/approve", approve.dump());
    auto approved = poll();
    ASSERT_TRUE(approved.ok()) << errorText(approved.error());
    // ok() says that the request worked, and the inner optional says whether the sign-in was
    // approved; both are needed before user can be read.
    ASSERT_TRUE(approved.get());
    EXPECT_EQ(approved.get()->user, "demo");
    EXPECT_TRUE(api.token());

    auto overview = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_TRUE(overview.ok()) << errorText(overview.error());
}

TEST_F(ApiSignInServer, UnknownPollTokenIsRefused) {
    TavloApi api(server.url());
    auto result =
        await<std::optional<LoginResult>>([&](Scope& s, Callback<std::optional<LoginResult>> cb) {
            api.pollAppLogin(s, "no-such-token", cb);
        });
    // A status of 400 or more means that the server itself refused; a lost connection would give 0
    // and fail here.
    EXPECT_GE(testing::apiError(result).status(), 400);
}

TEST_F(ApiSignInServer, ExpiredSessionIsA401WithoutCode) {
    TavloApi api(server.url());
    ASSERT_TRUE(login(api, "demo", "demo").ok());
    // The sessions end on the server alone. The client is not told, so its next request still
    // carries the old token.
    server.hook("POST", "/__test__/expire-sessions", "{}");
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 401);
    // The missing code tells an expired session from a login that wants a second factor, which is
    // a 401 too but carries mfa_required or mfa_invalid.
    EXPECT_FALSE(error.code());
}

}  // namespace
}  // namespace tavlo::core
