// HTTPS with a private certificate authority made at test time.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Builds a small certificate authority with the openssl command and checks the devserver's HTTPS
// against it. For each test the fixture makes a new directory with a CA, a server key and a
// certificate signed by that CA, and deletes it afterwards. The tests then start a server on these
// files and connect with and without the CA, or offer a key that belongs to another certificate.
void run(const std::string& command) {
    ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

class Https : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavlo-ca-XXXXXX";
        // mkdtemp replaces the X characters in place, so `pattern` must be a writable array and
        // holds the real path afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string d = dir + "/";
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj '/CN=Tavlo Test CA' -keyout " +
            d + "ca.key -out " + d + "ca.pem");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj '/CN=127.0.0.1' -keyout " +
            d + "server.key -out " + d + "server.csr");
        run("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' > " +
            d + "ext.cnf");
        run("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -extfile " + d + "ext.cnf -out " + d + "server.pem");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // `key` is a parameter so that a test can pair the certificate with a wrong key. An empty `ca`
    // leaves caFile at its default.
    DevServerOptions tls(const std::string& key, const std::string& ca) {
        DevServerOptions options;
        options.tlsCert = dir + "/server.pem";
        options.tlsKey = dir + "/" + key;
        if (!ca.empty())
            options.caFile = dir + "/" + ca;
        return options;
    }
    std::string dir;
};

TEST_F(Https, ServesTheApiToClientsThatTrustThePrivateCa) {
    DevServer server(tls("server.key", "ca.pem"));
    EXPECT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u);
    Call login;
    login.method = "POST";
    login.path = "/api/v1/auth/login";
    login.body = R"({"username": "demo", "password": "demo"})";
    login.caFile = dir + "/ca.pem";
    const Reply trusted = send(server.url(), login);
    ASSERT_EQ(trusted.status, 200) << trusted.curlError;
    EXPECT_TRUE(trusted.json()["token"].is_string());
    const Json start =
        Json::parse(server.hook("POST", "/api/v1/auth/app-login", R"({"device": "x"})"));
    // The link for the browser must begin with the server's own https address.
    EXPECT_EQ(start["verify_url"].get<std::string>().rfind(server.url() + "/", 0), 0u);

    login.caFile.clear();  // the system store does not know this CA
    const Reply untrusted = send(server.url(), login);
    EXPECT_EQ(untrusted.curlCode, 60) << untrusted.curlError;  // CURLE_PEER_FAILED_VERIFICATION
    // The TLS handshake fails before any HTTP answer, so there is no status.
    EXPECT_EQ(untrusted.status, 0);
}

TEST_F(Https, RefusesToStartWithAKeyThatDoesNotFit) {
    // This is a well-formed key of the same curve, so the start fails because key and certificate
    // don't match, not because the file can't be read.
    run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " + dir +
        "/other.key");
    EXPECT_THROW(DevServer server(tls("other.key", "")), std::runtime_error);
}

}  // namespace
}  // namespace tavlo::testing
