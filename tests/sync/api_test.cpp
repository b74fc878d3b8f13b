// Server access of the tool: set-up, headers, addresses, answers that are
// not quite right, transport failures and TLS with a private CA.
#include "api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config.h"
#include "tool_harness.h"

namespace {

using synctest::Json;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;

class ServerAccess : public ::testing::Test {
  protected:
    tavlo::testing::DevServer server;
    TempDir home;
    ToolEnv env{home.path(), {}};

    Json log() const { return Json::parse(server.hook("GET", "/__test__/log")); }
};

TEST_F(ServerAccess, EinrichtenSavesTheConfigurationOwnerOnly) {
    const std::string key = synctest::syncKey(server);
    server.hook("DELETE", "/__test__/log");
    const auto r =
        runTool({"einrichten", "--server=" + server.url() + "//", "--schluessel", key}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Verbunden als demo (Sync-Test), Mandanten: haus. Gespeichert in " +
                         env.configFile() + ".\n");
    EXPECT_EQ(synctest::readText(env.configFile()), "{\n  \"server\": \"" + server.url() +
                                                        "\",\n  \"token\": \"" + key +
                                                        "\",\n  \"ca_file\": null\n}");
    struct stat st {};
    ASSERT_EQ(stat(env.configFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home / "xdg/tavlo-sync").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const Json requests = log();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/v1/sync/hallo");  // one "/" before "api"
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "tavlo-sync/2.0");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + key);
}

TEST_F(ServerAccess, KeyFromStandardInput) {
    const std::string key = synctest::syncKey(server);
    const auto r = runTool({"einrichten", "--server", server.url(), "--schluessel", "-"}, env,
                           "  " + key + "  \nrest");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(synctest::readText(env.configFile()).find("\"token\": \"" + key + "\""),
              std::string::npos);
    // Without a newline the text up to the end of input is the key.
    const auto again =
        runTool({"einrichten", "--server", server.url(), "--schluessel", "-"}, env, key);
    EXPECT_EQ(again.code, 0) << again.err;
}

TEST_F(ServerAccess, RevokedKeyLeavesTheConfigurationAlone) {
    synctest::setUp(server, env);
    const std::string before = synctest::readText(env.configFile());
    const auto r =
        runTool({"einrichten", "--server", server.url(), "--schluessel", "tsk_falsch"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Fehler: Sync-Schlüssel ungültig oder widerrufen – in Tavlo unter Konto → "
              "Backup-Stick einen neuen anlegen.\n");
    EXPECT_EQ(synctest::readText(env.configFile()), before);
}

TEST_F(ServerAccess, AnswersThatAreNotQuiteRight) {
    const std::string key = synctest::syncKey(server);
    const auto fault = [this](const std::string& body, int status) {
        server.hook("DELETE", "/__test__/faults");
        server.hook("POST", "/__test__/faults",
                    Json({{"path", "/api/v1/sync/hallo"},
                          {"status", status},
                          {"body", body},
                          {"content_type", "application/json"}})
                        .dump());
    };
    const std::vector<std::string> args{"einrichten", "--server", server.url(), "--schluessel",
                                        key};

    fault(R"({"user":"demo","client":"Laptop","tenants":[]} und noch Text)", 200);
    auto r = runTool(args, env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find(" Gespeichert")),
              "Verbunden als demo (Laptop), Mandanten: keine (nur als Besitzer).");

    synctest::writeText(env.configFile(), "unverändert");
    fault("<html>kein JSON</html>", 200);
    r = runTool(args, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Antwort von Tavlo unlesbar: ", 0), 0u) << r.err;
    EXPECT_EQ(synctest::readText(env.configFile()), "unverändert");

    fault(R"({"detail":"kaputt"})", 502);
    r = runTool(args, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: Tavlo antwortet mit 502 auf /api/v1/sync/hallo\n");
}

TEST_F(ServerAccess, UnreachableAndMalformedAddresses) {
    auto r =
        runTool({"einrichten", "--server", "http://127.0.0.1:9", "--schluessel", "tsk_x"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Tavlo nicht erreichbar (http://127.0.0.1:9): ", 0), 0u) << r.err;
    r = runTool({"einrichten", "--server", "http://[kaputt", "--schluessel", "tsk_x"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Ungültige Server-Adresse: ", 0), 0u) << r.err;
    EXPECT_FALSE(synctest::exists(env.configFile()));
}

TEST(TlsAccess, PrivateCaIsTrustedAndNothingElse) {
    TempDir pki;
    const auto tls = synctest::makeTls(pki.path());
    tavlo::testing::DevServerOptions options;
    options.tlsCert = tls.cert;
    options.tlsKey = tls.key;
    options.caFile = tls.caFile;
    tavlo::testing::DevServer server(options);
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);
    TempDir home;
    // A proxy in the environment must not be used with a CA file of our own.
    ToolEnv env{home.path(),
                {{"https_proxy", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"}}};
    const std::string key = synctest::syncKey(server);
    const std::vector<std::string> base{"einrichten", "--server", server.url(), "--schluessel",
                                        key};

    auto withCa = [&base](const std::string& ca) {
        auto args = base;
        args.insert(args.end(), {"--ca-datei", ca});
        return args;
    };
    auto r = runTool(withCa(tls.otherCaFile), env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Tavlo nicht erreichbar (" + server.url() + "): ", 0), 0u)
        << r.err;

    // Without a CA file the system's store decides, and it does not know our CA.
    r = runTool(base, ToolEnv{home.path(), {}});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Tavlo nicht erreichbar"), std::string::npos) << r.err;

    synctest::writeText(pki / "leer.pem",
                        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    r = runTool(withCa(pki / "leer.pem"), env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: CA-Datei enthält kein Zertifikat: " + pki / "leer.pem" + "\n");

    r = runTool(withCa(pki / "fehlt.pem"), env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: CA-Datei nicht lesbar: ", 0), 0u) << r.err;
    EXPECT_FALSE(synctest::exists(env.configFile()));

    // Other PEM blocks around the certificate do no harm.
    synctest::writeText(pki / "bundle.pem",
                        synctest::readText(pki / "leer.pem") + synctest::readText(tls.caFile));
    r = runTool(withCa(pki / "bundle.pem"), env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        synctest::readText(env.configFile()).find("\"ca_file\": \"" + pki / "bundle.pem" + "\""),
        std::string::npos);

    TempDir stick;
    ASSERT_EQ(runTool({"markieren", stick.path()}, env).code, 0);
    r = runTool({"abgleichen", stick.path()}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Stick kann ab."), std::string::npos);
}

TEST(QueryEscape, FormAndPathEscaping) {
    EXPECT_EQ(syncstick::queryEscape("haus/2024/Rechnung März & Co.pdf"),
              "haus%2F2024%2FRechnung+M%C3%A4rz+%26+Co.pdf");
    EXPECT_EQ(syncstick::queryEscape("a~b-c_d.e"), "a~b-c_d.e");
    EXPECT_EQ(syncstick::pathEscape("haus"), "haus");
    EXPECT_EQ(syncstick::pathEscape("a b/c?d"), "a%20b%2Fc%3Fd");
}

}  // namespace
