// tavlo-sync against a stand-in server that misbehaves: endless and dripping
// bodies, lengths that lie, broken gzip, cut or misshapen JSON, HTML, a
// redirect loop and a certificate for another name. Each run ends with one
// German message, its memory stays bounded, nothing on the stick or in the
// configuration changes, and the next run against a sound server works.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "api.h"
#include "marker.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using synctest::base64;
using synctest::Json;
using synctest::readText;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;
using synctest::ToolResult;

// One fault on one request of the tool, and the run's whole standard error.
struct Misbehaviour {
    // Label for SCOPED_TRACE, so that a failed check tells which round of the loop it belongs to.
    const char* name;
    const char* path;
    Json fault;       // merged with {"path": path}
    std::string err;  // the exact message, or its start when `prefix`
    // For messages whose end is not fixed; expectMessage then compares the start and still demands
    // a single line.
    bool prefix = false;
};

class MisbehavingServer : public ::testing::Test {
  protected:
    static constexpr const char* k_changed = "haus/fehler/geaendert.bin";

    tavlo::testing::DevServer server;
    // Members are initialised in the order they are declared: base has to come before stick, and
    // home before env, because their initialisers use them.
    TempDir base;
    std::string stick = base / "stick";
    TempDir home;
    ToolEnv env{home.path(), {{"TZ", "Europe/Berlin"}}};
    // As long as the old version from SetUp, so the two differ in their bytes and time but not in
    // size.
    std::string content = std::string(20000, 'n');

    // The order matters: the tool is set up and the stick marked before the old version is synced,
    // and the new version is put on the server only after that. Each test thus starts with an old
    // file on the stick and a newer one waiting. A failed ASSERT in here keeps the test body from
    // running.
    void SetUp() override {
        fs::create_directories(stick);
        synctest::setUp(server, env);
        // Marked as readable, so files lie on the stick as plain bytes and the last check of the
        // fault test can compare them directly.
        ASSERT_EQ(runTool({"markieren", stick, "--lesbar", "--ja-ich-weiss"}, env).code, 0);
        putFile(std::string(20000, 'a'), "1700000000");
        ASSERT_EQ(sync().code, 0);
        // The next run has this file to fetch.
        putFile(content, "1700000001");
    }

    void putFile(const std::string& bytes, const std::string& mtime) {
        server.hook("PUT", "/__test__/sync/file",
                    Json({{"tenant", "haus"},
                          {"path", k_changed},
                          {"content_base64", base64(bytes)},
                          {"mtime", mtime}})
                        .dump());
    }
    // The spec is taken by value, so adding the path leaves the caller's table as it is. The loops
    // remove a fault with DELETE after its run, before the next one is set.
    void fault(const char* path, Json spec) {
        spec["path"] = path;
        server.hook("POST", "/__test__/faults", spec.dump());
    }
    ToolResult sync() { return runTool({"abgleichen", stick, "--json"}, env); }
    // Everything below the stick and the configuration, byte for byte.
    std::map<std::string, std::string> everything() const {
        auto files = synctest::tree(stick);
        // The configuration gets a key of its own in the map, so one comparison covers it together
        // with the stick.
        files["<config>"] = readText(env.configFile());
        return files;
    }
    void expectMessage(const ToolResult& r, const Misbehaviour& c) {
        EXPECT_EQ(r.code, 1) << r.err;
        if (c.prefix) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // "starts with" check.
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            // The first line break has to be the last byte: a second line fails, and so does a
            // message without a break.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
};

TEST_F(MisbehavingServer, EachFaultEndsWithOneMessageAndLeavesTheStickAsItWas) {
    const std::string changedSize = std::to_string(content.size());
    const std::string unreachable = "Fehler: Tavlo nicht erreichbar (" + server.url() + "): ";
    // The file cases are built around the 20000 bytes the manifest promises. A head of 30000 is
    // over that and is refused as too large; a head of 5 falls short and is reported as "5 statt
    // 20000"; cut_after 5000 breaks off in the middle. An endless file is stopped by the promised
    // size, an endless manifest by the general limit of 128 MiB. The manifest cut after 40 bytes
    // is compared only up to the byte position in its message.
    const Misbehaviour cases[] = {
        {"an endless manifest",
         "/api/v1/sync/manifest",
         {{"endless", true}},
         "Fehler: Antwort von Tavlo auf /api/v1/sync/manifest ist größer als 128 MiB – "
         "abgebrochen.\n"},
        {"an endless file",
         "/api/v1/sync/datei",
         {{"endless", true}},
         "Fehler: " + std::string(k_changed) + " ist größer als angekündigt (" + changedSize +
             " Bytes) – Abruf abgebrochen.\n"},
        {"a file whose head claims more than the manifest promised",
         "/api/v1/sync/datei",
         {{"content_length", 30000}},
         "Fehler: " + std::string(k_changed) + " ist größer als angekündigt (" + changedSize +
             " Bytes) – Abruf abgebrochen.\n"},
        {"a manifest whose head claims more than it sends",
         "/api/v1/sync/manifest",
         {{"content_length", 1000000}},
         unreachable + "Verbindung brach ab, während die Antwort gelesen wurde\n"},
        {"a file whose head claims less than it holds",
         "/api/v1/sync/datei",
         {{"content_length", 5}},
         "Fehler: " + std::string(k_changed) + " ist kleiner als angekündigt (5 statt " +
             changedSize + " Bytes) – nicht übernommen.\n"},
        {"a manifest in gzip that is none",
         "/api/v1/sync/manifest",
         {{"gzip_broken", true}},
         unreachable + "Antwort lässt sich nicht entpacken\n"},
        {"a file in gzip that is none",
         "/api/v1/sync/datei",
         {{"gzip_broken", true}},
         unreachable + "Antwort lässt sich nicht entpacken\n"},
        {"a manifest cut short",
         "/api/v1/sync/manifest",
         {{"truncate", 40}},
         "Fehler: Antwort von Tavlo unlesbar: kein gültiges JSON (Byte ",
         true},
        {"a manifest of the wrong shape",
         "/api/v1/sync/manifest",
         {{"status", 200},
          {"body", R"({"tenants":{"haus":[]}})"},
          {"content_type", "application/json"}},
         "Fehler: Antwort von Tavlo unlesbar: unerwartet ein Objekt bei \"tenants\"\n"},
        {"a page of HTML with 200",
         "/api/v1/sync/manifest",
         {{"status", 200},
          {"body", "<html><body>Wartung</body></html>"},
          {"content_type", "text/html"}},
         "Fehler: Antwort von Tavlo unlesbar: kein gültiges JSON (Byte 1)\n"},
        {"a redirect loop",
         "/api/v1/sync/manifest",
         {{"redirect_loop", true}},
         unreachable + "mehr als 10 Weiterleitungen\n"},
        {"a file cut off mid-transfer",
         "/api/v1/sync/datei",
         {{"cut_after", 5000}},
         unreachable + "Verbindung brach ab, während die Antwort gelesen wurde\n"},
    };
    // Taken once, with the old version of the file on the stick. Every round is held against this
    // same state, so a change made by one fault cannot become the starting point of the next.
    const auto before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fault(c.path, c.fault);
        const ToolResult r = sync();
        // Removed before the checks, so a check that fails cannot leave the fault in place for the
        // next round.
        server.hook("DELETE", "/__test__/faults");
        expectMessage(r, c);
        // Has to stop the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(r.jsonLines().empty()) << r.out;
        // A failed run still closes its JSON output with an event of its own, besides the message
        // on standard error.
        EXPECT_EQ(r.jsonLines().back()["event"], "error");
        // Nothing partial under a final name, no leftovers, the state and
        // the configuration as they were.
        EXPECT_EQ(everything(), before);
        // An endless answer stops at its limit. The tool keeps the memory it
        // frees (keepFreedMemory), so the buffers the answer grew through on
        // its way to the limit (together less than the limit) stay with the
        // process: at most about twice the limit, never the gigabytes an
        // unlimited read would reach.
        EXPECT_LT(r.maxRssKiB * 1024, static_cast<long>(3 * syncstick::k_max_json_answer));
    }
    // A sound server again: the run works and fetches the file.
    const ToolResult r = sync();
    // No fault is set any more, and the newer version is still waiting because none of the failed
    // runs took it over.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readText(stick + "/Tavlo/haus/Dokumente/fehler/geaendert.bin"), content);
}

TEST_F(MisbehavingServer, ADrippingAnswerIsGivenUpOnceItStalls) {
    const auto before = everything();
    // Needs no DELETE: the server is a member of the fixture, and each test gets a fixture of its
    // own.
    fault("/api/v1/sync/manifest", {{"drip", true}});
    const ToolResult r = sync();
    EXPECT_EQ(r.code, 1);
    // The message gives the rule: fewer than 1024 bytes within 30 seconds. Expect this test to
    // take at least about that long.
    EXPECT_EQ(r.err, "Fehler: Tavlo nicht erreichbar (" + server.url() +
                         "): die Antwort kam nicht mehr an (weniger als 1024 Bytes in 30 "
                         "Sekunden)\n");
    EXPECT_EQ(everything(), before);
}

TEST_F(MisbehavingServer, TheSetUpKeepsTheConfigurationWhateverTheServerSends) {
    // SetUp has already configured the tool, so each run below is a repeated set-up that has
    // something to lose.
    const std::string saved = readText(env.configFile());
    const std::string key = synctest::syncKey(server);
    // The third answer is valid JSON with text where a list belongs, so parsing alone would let it
    // through and only the check of its shape refuses it.
    const Misbehaviour cases[] = {
        {"an endless answer",
         "/api/v1/sync/hallo",
         {{"endless", true}},
         "Fehler: Antwort von Tavlo auf /api/v1/sync/hallo ist größer als 128 MiB – "
         "abgebrochen.\n"},
        {"HTML with 200",
         "/api/v1/sync/hallo",
         {{"status", 200}, {"body", "<html>Anmelden</html>"}, {"content_type", "text/html"}},
         "Fehler: Antwort von Tavlo unlesbar: kein gültiges JSON (Byte 1)\n"},
        {"JSON of the wrong shape",
         "/api/v1/sync/hallo",
         {{"status", 200}, {"body", R"({"user":"demo","tenants":"haus"})"}},
         "Fehler: Antwort von Tavlo unlesbar: tenants ist keine Liste\n"},
        {"a redirect loop",
         "/api/v1/sync/hallo",
         {{"redirect_loop", true}},
         "Fehler: Tavlo nicht erreichbar (" + server.url() + "): mehr als 10 Weiterleitungen\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fault(c.path, c.fault);
        const ToolResult r =
            runTool({"einrichten", "--server", server.url(), "--schluessel", key}, env);
        server.hook("DELETE", "/__test__/faults");
        expectMessage(r, c);
        // Checked after each round: a set-up that writes its configuration before it has accepted
        // the answer would fail here.
        EXPECT_EQ(readText(env.configFile()), saved);
    }
}

TEST(MisbehavingTls, ACertificateForAnotherNameIsRefusedInGerman) {
    // Declared before the server, so it is destroyed after it and the certificate files outlast
    // their use.
    TempDir pki;
    const auto tls = synctest::makeTls(pki.path());
    tavlo::testing::DevServerOptions options;
    options.tlsCert = tls.otherNameCert;
    options.tlsKey = tls.otherNameKey;
    options.caFile = tls.caFile;
    tavlo::testing::DevServer server(options);
    TempDir home;
    ToolEnv env{home.path(), {}};
    // The tool is given the test's own CA file, which leaves the name in the certificate as the
    // reason to refuse. The key is arbitrary, since the connection fails before any request could
    // carry it.
    const ToolResult r = runTool({"einrichten", "--server", server.url(), "--schluessel",
                                  "tsk_egal", "--ca-datei", tls.caFile},
                                 env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fehler: Tavlo nicht erreichbar (" + server.url() +
                         "): das Zertifikat des Servers gilt nicht für diesen Namen\n");
    // This home was never set up, so the file must not exist at all; being unchanged is not enough
    // here.
    EXPECT_FALSE(synctest::exists(env.configFile()));
}

TEST(SyncLimits, AManifestSizePromisesItsBytesPlusTheEncryption) {
    // Sizes come in as text and may be written in any way that yields a whole number: "1.2e3"
    // gives 1200, and "1200.0" encrypted gives 1200 + 38 = 1238. Fractions, negative or huge
    // values, empty text and trailing blanks give no size. With the largest 64-bit value the 38
    // extra bytes would wrap round to 37, a tiny limit instead of an error.
    const struct {
        const char* size;
        bool encrypted;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"48211", false, 48211},
        {"48211", true, 48211 + 38},
        {"0", false, 0},
        {"1.2e3", false, 1200},
        {"1200.0", true, 1238},
        {"18446744073709551615", false, UINT64_MAX},
        {"18446744073709551615", true, std::nullopt},  // no room for the overhead
        {"1.5", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"1e400", false, std::nullopt},
        {"", false, std::nullopt},
        {"12 ", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(syncstick::promisedBytes(c.size, c.encrypted), c.bytes)
            << c.size << (c.encrypted ? " encrypted" : "");
    }
}

TEST(SyncLimits, AMarkerThatIsNoSmallRegularFileIsNoMarker) {
    TempDir drives;
    TempDir home;
    const ToolEnv env{home.path(), {}};
    const std::string marker =
        R"({"id":"7bda456ff157a111f289d17bea988804","server":"http://x","marked":"2026"})";
    // The control case: the same marker text is accepted here, so the other two folders are turned
    // down for the kind or size of their file and not for its content.
    fs::create_directories(drives / "gut");
    synctest::writeText(drives / "gut/.tavlo-stick", marker);
    // A pipe would block a plain read until somebody writes to it.
    fs::create_directories(drives / "pipe");
    ASSERT_EQ(mkfifo((drives / "pipe/.tavlo-stick").c_str(), 0644), 0);
    // A valid marker, but padded beyond any marker's size.
    fs::create_directories(drives / "riesig");
    // JSON allows blanks after the value, so this text would still parse. Its length is the limit
    // plus the marker itself, which leaves the size as the only ground for refusing it.
    synctest::writeText(drives / "riesig/.tavlo-stick",
                        marker + std::string(syncstick::k_max_marker_bytes, ' '));
    // The folders are named on the command line and reported in that order, which the indexes
    // below rely on.
    const ToolResult r =
        runTool({"status", "--json", drives / "gut", drives / "pipe", drives / "riesig"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    // at(0) throws when the run printed no line, so the test fails instead of reading past the
    // end.
    const Json sticks = r.jsonLines().at(0)["sticks"];
    ASSERT_EQ(sticks.size(), 3u);
    EXPECT_EQ(sticks[0]["marked"], true);
    EXPECT_EQ(sticks[1]["marked"], false);
    EXPECT_EQ(sticks[2]["marked"], false);
}

}  // namespace
