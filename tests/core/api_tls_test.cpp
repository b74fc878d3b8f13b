// HTTPS against the stand-in server with a certificate from a private CA made
// at test time: the system store does not know the CA, so the handshake fails
// with its own message; a client trusting the CA gets through.

#include <gtest/gtest.h>

#include <filesystem>

#include "api_test_support.h"
#include "core/api.h"
#include "core/http_transport.h"
#include "core/i18n.h"
#include "dev_server.h"

namespace tavlo::core {
namespace {

using testing::await;

class ApiTls : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
    void TearDown() override { std::filesystem::remove_all(certificates.folder); }

    testing::TestCertificates certificates = testing::makeCertificates();
    testing::DevServer server{testing::DevServerOptions{
        {}, certificates.serverCert, certificates.serverKey, certificates.caCert, true, {}}};
};

TEST_F(ApiTls, UnknownAuthorityFailsWithTheHandshakesMessage) {
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);
    TavloApi api(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    EXPECT_FALSE(error.code());
    EXPECT_EQ(error.message(),
              "HTTPS error: SSL certificate problem: unable to get local issuer certificate");

    setLanguage("de");
    auto again = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_EQ(testing::apiError(again).message(),
              "HTTPS-Fehler: SSL certificate problem: unable to get local issuer certificate");
}

TEST_F(ApiTls, ClientTrustingTheAuthoritySignsIn) {
    auto client = std::make_shared<HttpClient>(HttpClient::Options{certificates.caCert});
    TavloApi api(server.url(), client);
    auto result = await<LoginResult>([&](Scope& s, Callback<LoginResult> cb) {
        api.login(s, "demo", "demo", std::nullopt, std::nullopt, std::nullopt, cb);
    });
    ASSERT_TRUE(result.ok()) << errorText(result.error());
    EXPECT_EQ(result.get().user, "demo");
    auto overview = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_TRUE(overview.ok()) << errorText(overview.error());
}

}  // namespace
}  // namespace tavlo::core
