// The web pages the app opens in the browser.

#include <gtest/gtest.h>

#include <regex>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Requests the web pages as a browser would, with form posts and a session cookie, and checks
// redirects, access and the HTML. A test signs in through the form at /anmelden, keeps the cookie
// from the answer and hands it to later page requests. Some tests also use the JSON interface on
// the same server, to change a document or to see whether a sync key still works.
class Pages : public ::testing::Test {
  protected:
    DevServer server;

    // The body goes into the call as given, so callers must percent-encode the values themselves,
    // as in next=%2Fdokumente%2F1001. An empty cookie means an anonymous request.
    Reply form(const std::string& path, const std::string& body, const std::string& cookie = {}) {
        Call call;
        call.method = "POST";
        call.path = path;
        call.contentType = "application/x-www-form-urlencoded";
        call.body = body;
        if (!cookie.empty())
            call.headers = {"Cookie: " + cookie};
        return send(server.url(), call);
    }
    Reply page(const std::string& path, const std::string& cookie = {}) {
        Call call;
        call.path = path;
        if (!cookie.empty())
            call.headers = {"Cookie: " + cookie};
        return send(server.url(), call);
    }
    // Signs in on the web; returns the cookie "tavlo_web=…".
    std::string webSignIn(const std::string& user) {
        // The test accounts use their user name as password, so one argument serves for both.
        const Reply reply = form("/anmelden", "username=" + user + "&password=" + user);
        EXPECT_EQ(reply.status, 303) << reply.body;
        const std::string cookie = reply.header("Set-Cookie").at(0);
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        // Everything from the first semicolon on is attributes such as HttpOnly, which a client
        // doesn't send back.
        return cookie.substr(0, cookie.find(';'));
    }
};

TEST_F(Pages, AskForASignInAndReturnToTheAskedPage) {
    const Reply anonymous = page("/dokumente/1001");
    EXPECT_EQ(anonymous.status, 303);
    // The page asked for travels along in "next", percent-encoded, so the sign-in can lead back to
    // it.
    EXPECT_EQ(anonymous.header("Location").at(0), "/anmelden?next=%2Fdokumente%2F1001");

    const Reply wrong = form("/anmelden", "username=demo&password=nope&next=%2Fdokumente%2F1001");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.header("Set-Cookie").empty());

    const Reply signedIn =
        form("/anmelden", "username=demo&password=demo&next=%2Fdokumente%2F1001");
    ASSERT_EQ(signedIn.status, 303);
    EXPECT_EQ(signedIn.header("Location").at(0), "/dokumente/1001");
    const std::string cookie = signedIn.header("Set-Cookie")
                                   .at(0)
                                   .substr(0, signedIn.header("Set-Cookie").at(0).find(';'));
    for (const std::string path : {"/dokumente/1001", "/konto", "/einstellungen/mandanten"}) {
        SCOPED_TRACE(path);
        const Reply shown = page(path, cookie);
        EXPECT_EQ(shown.status, 200);
        EXPECT_NE(shown.body.find("not the Tavlo server"), std::string::npos);
    }
    EXPECT_NE(page("/dokumente/1001", cookie).body.find("Abschlagsrechnung Strom"),
              std::string::npos);
    EXPECT_NE(page("/einstellungen/mandanten", cookie).body.find("Sportverein"), std::string::npos);
}

TEST_F(Pages, SignInNeverRedirectsToAnotherSite) {
    for (const std::string next :
         {"%2F%2Fevil.example", "https%3A%2F%2Fevil.example", "%2F%5Cevil"}) {
        const Reply reply = form("/anmelden", "username=demo&password=demo&next=" + next);
        // A refused target doesn't stop the sign-in: it leads to the account page instead.
        EXPECT_EQ(reply.header("Location").at(0), "/konto") << next;
    }
}

TEST_F(Pages, DocumentsOfTenantsWithoutRoleAreNotFound) {
    // admin has no role in the document's tenant and gets the same 404 as for an id that doesn't
    // exist, so the answer doesn't reveal that the document is there.
    EXPECT_EQ(page("/dokumente/1001", webSignIn("admin")).status, 404);
    EXPECT_EQ(page("/dokumente/999999", webSignIn("demo")).status, 404);
}

TEST_F(Pages, SyncKeyIsRevokedOnTheAccountPage) {
    const std::string key = syncKey(server);
    const std::string cookie = webSignIn("demo");
    const Reply account = page("/konto", cookie);
    ASSERT_NE(account.body.find("Test-PC"), std::string::npos);
    // action[0] is the whole match and serves as the path to post to, while token[1] is only the
    // hex value inside the quotes.
    std::smatch action, token;
    ASSERT_TRUE(std::regex_search(account.body, action,
                                  std::regex("/konto/sync-schluessel/([0-9]+)/widerrufen")));
    ASSERT_TRUE(std::regex_search(account.body, token,
                                  std::regex("name=\"form_token\" value=\"([0-9a-f]+)\"")));
    // Without the page's form token (a post from another site) nothing happens.
    EXPECT_EQ(form(action[0], "form_token=forged", cookie).status, 403);
    // The key still works, so the refused post really changed nothing.
    EXPECT_EQ(get(server, "/api/v1/sync/hallo", key).status, 200);
    EXPECT_EQ(form(action[0], "form_token=" + token[1].str(), cookie).status, 303);
    // Revoking takes effect with the next request that uses the key.
    EXPECT_EQ(get(server, "/api/v1/sync/hallo", key).status, 401);
}

TEST_F(Pages, TextIsEscaped) {
    const std::string token = signIn(server, "demo", "demo");
    // The title is accepted with its tags, so the page has to escape it when it is shown.
    ASSERT_EQ(put(server, "/api/v1/documents/1001/details",
                  {{"title", "<script>alert(1)</script>"}, {"learn", false}}, token)
                  .status,
              200);
    const std::string html = page("/dokumente/1001", webSignIn("demo")).body;
    // This searches the whole page, so a plain script tag in the page's own markup would fail the
    // test too.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::testing
