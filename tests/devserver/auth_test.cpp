// Sign-in against the stand-in: passwords, TOTP, recovery codes, remembered
// devices, browser sign-in, expiry and sync keys.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Signs in to a demo server in each way it offers and checks which sessions, cookies and keys come
// out and when they stop counting. Each test that needs a server starts its own, so used codes,
// remembered devices and expired sessions do not carry over. TOTP codes are computed here from the
// demo secret and the Unix time in seconds, apart from the server's own calculation. In the
// browser sign-in, the start gives a user code and a poll token: the user code is approved by a
// hook or a form, and the poll token then fetches the session.
long long now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns the reply whatever its status, because most callers want to see a refusal. The headers
// are there for the device cookie.
Reply login(const DevServer& server, const Json& body,
            const std::vector<std::string>& headers = {}) {
    Call call;
    call.method = "POST";
    call.path = "/api/v1/auth/login";
    call.body = body.dump();
    call.headers = headers;
    return send(server.url(), call);
}

// Takes the value between the equals sign and the first semicolon: for "tavlo_device=abc; Path=/"
// the name has 12 characters and the semicolon is at 16, so 16 - 12 - 1 = 3 characters are cut
// out. Without a semicolon the rest of the header is taken. An empty result means that no such
// cookie was set.
std::string cookieFrom(const Reply& reply, const std::string& name) {
    for (const auto& header : reply.header("Set-Cookie")) {
        // The equals sign belongs to the comparison, so a cookie whose name merely starts the same
        // way does not match.
        if (header.rfind(name + "=", 0) == 0) {
            return header.substr(name.size() + 1, header.find(';') - name.size() - 1);
        }
    }
    return {};
}

// The other tests measure the server against this calculation, so it is first checked against
// published values. Otherwise an error in it would look like an error of the server.
TEST(Auth, RfcTestVectorsHoldForTheTestsOwnTotp) {
    // RFC 6238 appendix B, SHA-1, last six digits.
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
    EXPECT_EQ(rfc6238(secret, 59), "287082");
    // This code starts with a zero, so it also shows that codes are text padded to six digits and
    // not plain numbers.
    EXPECT_EQ(rfc6238(secret, 1111111109), "081804");
    EXPECT_EQ(rfc6238(secret, 2000000000), "279037");
}

// Runs a table of sign-ins against one server. The order of the rows matters for the last two: a
// wrong password with the right code must fail without using the code up, as the final row signs
// in with that same code.
TEST(Auth, PasswordAndSecondFactorOutcomes) {
    DevServer server;
    const std::string code = rfc6238(demoTotpSecret("mfa"), now());
    // Picks a code sure to differ from the current one, even in the rare case that the current one
    // is 000000.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    struct Case {
        Json body;
        long status;
        std::string detailCode;  // empty: a text detail or success
    } cases[] = {
        {{{"username", "demo"}, {"password", "demo"}}, 200, ""},
        {{{"username", "demo"}, {"password", "Demo"}}, 401, ""},
        {{{"username", "nobody"}, {"password", "demo"}}, 401, ""},
        {{{"username", "mfa"}, {"password", "mfa"}}, 401, "mfa_required"},
        {{{"username", "mfa"}, {"password", "mfa"}, {"totp", wrong}}, 401, "mfa_invalid"},
        {{{"username", "mfa"}, {"password", "mfa"}, {"recovery_code", "AAAA-BBBB-CCCC"}},
         401,
         "mfa_invalid"},
        {{{"username", "mfa"}, {"password", "wrong"}, {"totp", code}}, 401, ""},
        {{{"username", "mfa"}, {"password", "mfa"}, {"totp", code}}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const Reply reply = login(server, c.body);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        const Json answer = reply.json();
        if (c.status == 200) {
            EXPECT_FALSE(answer["token"].get<std::string>().empty());
            EXPECT_EQ(answer["user"], c.body["username"]);
            // Pairs that start with a text become a JSON object here, not a list of lists, so this
            // compares a map from tenant to role.
            EXPECT_EQ(answer["tenants"],
                      (Json{{"haus", "owner"}, {"firma", "editor"}, {"verein", "reader"}}));
        } else if (c.detailCode.empty()) {
            // A wrong user name or password gives plain text, even when a valid code came with it.
            // Only a correct password leads to the answers with a code that ask for the second
            // factor or reject it.
            EXPECT_TRUE(answer["detail"].is_string()) << reply.body;
        } else {
            EXPECT_EQ(answer["detail"]["code"], c.detailCode);
            EXPECT_TRUE(answer["detail"]["message"].is_string());
        }
    }
}

TEST(Auth, TotpHookGivesTheCodeOfTheSecret) {
    DevServer server;
    const Json hook = Json::parse(server.hook("GET", "/__test__/totp?user=mfa"));
    const std::string secret = demoTotpSecret("mfa");
    const long long t = now();
    // The hook was asked before the clock was read, so a new 30-second step may have begun in
    // between. The code of the step before is therefore accepted too.
    EXPECT_TRUE(hook["code"] == rfc6238(secret, t) || hook["code"] == rfc6238(secret, t - 30))
        << hook;
    const Reply reply =
        login(server, {{"username", "mfa"}, {"password", "mfa"}, {"totp", hook["code"]}});
    EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST(Auth, CodeOfAStepLongAgoIsRefused) {
    DevServer server;
    // 300 seconds are ten steps of 30 seconds, far more than a clock that is slightly off would
    // explain.
    const std::string old = rfc6238(demoTotpSecret("mfa"), now() - 300);
    const Reply reply = login(server, {{"username", "mfa"}, {"password", "mfa"}, {"totp", old}});
    EXPECT_EQ(reply.status, 401);
}

// Sends the same body twice in a row. The second attempt must fail although the code's time step
// may still be running, so the server has to remember which codes were used.
TEST(Auth, TotpCodeCountsOnce) {
    DevServer server;
    const Json body = {
        {"username", "mfa"}, {"password", "mfa"}, {"totp", rfc6238(demoTotpSecret("mfa"), now())}};
    EXPECT_EQ(login(server, body).status, 200);
    const Reply replay = login(server, body);
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.json()["detail"]["code"], "mfa_invalid");
    // The hook then gives a code that still counts.
    const std::string next = Json::parse(server.hook("GET", "/__test__/totp?user=mfa"))["code"];
    EXPECT_EQ(login(server, {{"username", "mfa"}, {"password", "mfa"}, {"totp", next}}).status,
              200);
}

// The code is first given in lower case, then in upper case with a space and one dash missing, so
// the spelling must be evened out before codes are compared and marked as used.
TEST(Auth, RecoveryCodeWorksOnlyOnce) {
    DevServer server;
    const Json body = {
        {"username", "mfa"}, {"password", "mfa"}, {"recovery_code", "q9ze-4byu-2kms"}};
    EXPECT_EQ(login(server, body).status, 200);
    // The same code written another way is still the same, used code.
    const Reply again = login(
        server, {{"username", "mfa"}, {"password", "mfa"}, {"recovery_code", "Q9ZE4BYU 2KMS"}});
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.json()["detail"]["code"], "mfa_invalid");
    // Another code of the list still works.
    EXPECT_EQ(login(server,
                    {{"username", "mfa"}, {"password", "mfa"}, {"recovery_code", "N8CF-6QJA-V2EB"}})
                  .status,
              200);
}

// Signs in once with a code and a device name, then uses the cookie from that reply in place of
// the code.
TEST(Auth, RememberedDeviceSkipsTheSecondFactor) {
    DevServer server;
    const std::string code = Json::parse(server.hook("GET", "/__test__/totp?user=mfa"))["code"];
    const Reply first = login(server, {{"username", "mfa"},
                                       {"password", "mfa"},
                                       {"totp", code},
                                       {"remember_device", "Tavlo Desktop (testhost)"}});
    ASSERT_EQ(first.status, 200);
    const std::string device = cookieFrom(first, "tavlo_device");
    ASSERT_GE(device.size(), 32u);

    const Json plain = {{"username", "mfa"}, {"password", "mfa"}};
    EXPECT_EQ(login(server, plain, {"Cookie: tavlo_device=" + device}).status, 200);
    // An unknown cookie is treated like none at all: the server asks for the second factor and
    // does not report an error of its own.
    EXPECT_EQ(login(server, plain, {"Cookie: tavlo_device=forged"}).json()["detail"]["code"],
              "mfa_required");
    // The cookie remembers the device for its user only, and never the password.
    EXPECT_EQ(
        login(server, {{"username", "mfa"}, {"password", "x"}}, {"Cookie: tavlo_device=" + device})
            .status,
        401);
    // Each remembering gives a new token.
    const Reply second =
        login(server, {{"username", "demo"}, {"password", "demo"}, {"remember_device", "B"}});
    EXPECT_NE(cookieFrom(second, "tavlo_device"), device);
    // A sign-in that merely uses the cookie, without asking to be remembered, must not set a new
    // one.
    EXPECT_TRUE(cookieFrom(login(server, plain, {"Cookie: tavlo_device=" + device}), "tavlo_device")
                    .empty());
}

// Uses EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
// in a function that returns something.
Json startBrowserSignIn(const DevServer& server) {
    const Reply start = post(server, "/api/v1/auth/app-login", {{"device", "Tavlo Companion (t)"}});
    EXPECT_EQ(start.status, 200) << start.body;
    return start.json();
}

// Needs no session, since the poll token alone names the sign-in. The raw reply is returned
// because the status tells the states apart: 200 while pending or just approved, 4xx once the
// token is unknown, expired or used up.
Reply poll(const DevServer& server, const std::string& pollToken) {
    return post(server, "/api/v1/auth/app-login/poll", {{"poll_token", pollToken}});
}

// Plays both sides: the app holds the poll token, while the approval knows only the user code. The
// poll must say pending before the approval and hand over the session after it.
TEST(Auth, BrowserSignInApprovedByHook) {
    DevServer server;
    const Json start = startBrowserSignIn(server);
    EXPECT_EQ(start["verify_url"],
              server.url() + "/app-anmeldung?code=" + start["user_code"].get<std::string>());
    EXPECT_EQ(start["interval"], 3);
    EXPECT_EQ(start["expires_in"], 600);
    EXPECT_EQ(poll(server, start["poll_token"]).json()["status"], "pending");
    server.hook("POST", "/__test__/app-login/approve",
                Json{{"user_code", start["user_code"]}, {"username", "demo"}}.dump());
    // The approved answer is given out once, so it is kept here and all checks, including the use
    // of its session token, read from this copy.
    const Json done = poll(server, start["poll_token"]).json();
    ASSERT_EQ(done["status"], "approved");
    EXPECT_EQ(done["user"], "demo");
    EXPECT_EQ(done["tenants"]["haus"], "owner");
    EXPECT_EQ(get(server, "/api/v1/overview", done["token"]).status, 200);
    // The poll token is used up.
    EXPECT_GE(poll(server, start["poll_token"]).status, 400);
}

// Goes the way a person would: open the page, see the code and the name of the device, then send
// the form.
TEST(Auth, BrowserSignInApprovedThroughTheApprovalPage) {
    DevServer server;
    const Json start = startBrowserSignIn(server);
    const std::string code = start["user_code"];
    Call page;
    page.path = "/app-anmeldung?code=" + code;
    const Reply shown = send(server.url(), page);
    ASSERT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find(code), std::string::npos);
    EXPECT_NE(shown.body.find("Tavlo Companion (t)"), std::string::npos);
    EXPECT_NE(shown.body.find("Stand-in"), std::string::npos);

    Call form;
    form.method = "POST";
    form.path = "/app-anmeldung";
    form.contentType = "application/x-www-form-urlencoded";
    form.body = "user_code=" + code + "&username=demo&password=wrong&action=approve";
    EXPECT_EQ(send(server.url(), form).status, 401);
    // The wrong password must leave the sign-in open, so that the same user code can be approved
    // at the next try.
    EXPECT_EQ(poll(server, start["poll_token"]).json()["status"], "pending");

    // The empty code field is what the form sends for a user without a second factor, and it must
    // not count as a wrong code.
    form.body = "user_code=" + code + "&username=demo&password=demo&code=&action=approve";
    const Reply approved = send(server.url(), form);
    EXPECT_EQ(approved.status, 200) << approved.body;
    const Json done = poll(server, start["poll_token"]).json();
    EXPECT_EQ(done["status"], "approved");
    EXPECT_EQ(done["user"], "demo");
}

// The first form has the right password but no code and is refused with 401. The same user code
// then works once the code is added, and the poll names the user who approved.
TEST(Auth, ApprovalPageAsksMfaUsersForTheirCode) {
    DevServer server;
    const Json start = startBrowserSignIn(server);
    Call form;
    form.method = "POST";
    form.path = "/app-anmeldung";
    form.contentType = "application/x-www-form-urlencoded";
    form.body = "user_code=" + start["user_code"].get<std::string>() +
                "&username=mfa&password=mfa&action=approve";
    EXPECT_EQ(send(server.url(), form).status, 401);
    form.body += "&code=" + rfc6238(demoTotpSecret("mfa"), now());
    EXPECT_EQ(send(server.url(), form).status, 200);
    EXPECT_EQ(poll(server, start["poll_token"]).json()["user"], "mfa");
}

// Separates the failures by status: 404 for a token that was never issued, 422 for a body without
// one, and 410 for a sign-in that has run out.
TEST(Auth, BrowserSignInFailuresAnswer4xx) {
    DevServer server(withArgs({"--app-login-seconds", "1"}));
    EXPECT_EQ(poll(server, "never-issued").status, 404);
    EXPECT_EQ(post(server, "/api/v1/auth/app-login/poll", Json::object()).status, 422);
    const Json start = startBrowserSignIn(server);
    Reply answer;
    // At most 200 rounds with pauses of 50 ms, so about ten seconds for a sign-in that lasts one.
    // A pending poll answers 200; the first other status ends the loop early, and if none comes
    // the check for 410 fails.
    for (int i = 0; i < 200; ++i) {  // until the one-second code has expired
        answer = poll(server, start["poll_token"]);
        if (answer.status != 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer.status, 410);
    EXPECT_THROW(server.hook("POST", "/__test__/app-login/approve",
                             Json{{"user_code", start["user_code"]}, {"username", "demo"}}.dump()),
                 std::runtime_error);
}

// The limit is three seconds without use. The session is first used for four seconds, longer than
// the limit, so it survives only if each request starts the idle time anew. A pause of 3.5 seconds
// then exceeds the limit.
TEST(Auth, IdleSessionExpiresWithoutCodeAndUseKeepsItAlive) {
    DevServer server(withArgs({"--session-idle", "3"}));
    const std::string token = signIn(server, "demo", "demo");
    // Used every 200 ms, it outlives its idle time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(get(server, "/api/v1/overview", token).status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Idle time is the condition here, so only waiting can make it true.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const Reply answer = get(server, "/api/v1/overview", token);
    EXPECT_EQ(answer.status, 401);
    // The detail is plain text here, unlike the object with a code that a missing second factor
    // gives, so the two kinds of 401 can be told apart.
    EXPECT_TRUE(answer.json()["detail"].is_string());
}

// Signs in two users to show that the hook ends the sessions of both and not just of one.
TEST(Auth, ExpireHookEndsEverySessionButKeepsSyncKeys) {
    DevServer server;
    const std::string a = signIn(server, "demo", "demo");
    const std::string b = signIn(server, "admin", "admin");
    const std::string key = syncKey(server);
    server.hook("POST", "/__test__/expire-sessions");
    for (const auto& token : {a, b}) {
        const Reply answer = get(server, "/api/v1/overview", token);
        EXPECT_EQ(answer.status, 401);
        EXPECT_FALSE(answer.json()["detail"].is_object());
    }
    // Has to be asked between the two hook calls: the plain one leaves the key valid, and only the
    // one with sync_keys set ends it.
    EXPECT_EQ(get(server, "/api/v1/sync/hallo", key).status, 200);
    server.hook("POST", "/__test__/expire-sessions", R"({"sync_keys": true})");
    EXPECT_EQ(get(server, "/api/v1/sync/hallo", key).status, 401);
}

// A session that was ended, a token that never existed and a request without any token all get the
// same 401.
TEST(Auth, LogoutEndsTheSession) {
    DevServer server;
    const std::string token = signIn(server, "demo", "demo");
    Call call;
    call.method = "POST";
    call.path = "/api/v1/auth/logout";
    call.token = token;
    EXPECT_EQ(send(server.url(), call).status, 200);
    EXPECT_EQ(get(server, "/api/v1/overview", token).status, 401);
    EXPECT_EQ(get(server, "/api/v1/overview", "made-up").status, 401);
    EXPECT_EQ(get(server, "/api/v1/overview").status, 401);
}

// Asks twice under the same name and must get two different keys, so the name does not identify a
// client.
TEST(Auth, EverySyncClientCallGivesANewKeyForOwnersOnly) {
    DevServer server;
    const std::string demo = signIn(server, "demo", "demo");
    const Reply one = post(server, "/api/v1/me/sync-clients", {{"name", "PC (a)"}}, demo);
    const Reply two = post(server, "/api/v1/me/sync-clients", {{"name", "PC (a)"}}, demo);
    ASSERT_EQ(one.status, 200);
    ASSERT_EQ(two.status, 200);
    EXPECT_NE(one.json()["token"], two.json()["token"]);
    EXPECT_EQ(one.json()["token"].get<std::string>().rfind("tsk_", 0), 0u);
    // Both keys are tried after the second was issued, which shows that a new key does not replace
    // the older one.
    for (const auto& key : {one.json()["token"], two.json()["token"]}) {
        const Json hallo = get(server, "/api/v1/sync/hallo", key).json();
        EXPECT_EQ(hallo["user"], "demo");
        EXPECT_EQ(hallo["client"], "PC (a)");
        // The user demo is owner of haus but only editor of firma and reader of verein, so the key
        // reaches haus alone.
        EXPECT_EQ(hallo["tenants"], Json::array({"haus"}));
    }
    const std::string admin = signIn(server, "admin", "admin");
    EXPECT_EQ(post(server, "/api/v1/me/sync-clients", {{"name", "x"}}, admin).status, 403);
    EXPECT_EQ(post(server, "/api/v1/me/sync-clients", {{"name", 5}}, demo).status, 422);
    // A sync key is no session, and a session no sync key.
    EXPECT_EQ(get(server, "/api/v1/overview", one.json()["token"]).status, 401);
    EXPECT_EQ(get(server, "/api/v1/sync/manifest", demo).status, 401);
}

}  // namespace
}  // namespace tavlo::testing
