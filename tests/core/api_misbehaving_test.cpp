// The server client against a stand-in server that misbehaves: endless and
// dripping bodies, lengths that lie, broken gzip, cut or misshapen JSON, a
// page of HTML, a redirect loop and a certificate for another name. Each
// request ends with a catalogue message in the user's language, an endless
// answer costs no more memory than its limit, and the client works again as
// soon as the server does.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api_test_support.h"
#include "core/api.h"
#include "core/http_transport.h"
#include "core/i18n.h"
#include "dev_server.h"
#include "raw_http_server.h"

namespace tavlo::core {
namespace {

using namespace std::chrono_literals;
using testing::await;

// The peak resident memory of this process, in bytes, since the last reset.
class PeakMemory {
  public:
    // Linux resets the peak to the current size when "5" is written here.
    PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
    long growth() const { return read("VmHWM:") - start_; }

  private:
    static long read(const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0)
                return std::stol(line.substr(std::string(field).size())) * 1024;
        }
        return 0;
    }
    long start_ = read("VmRSS:");
};

struct Misbehaviour {
    const char* name;
    const char* path;  // the request the fault hits
    nlohmann::json fault;
    bool file;  // the document's file, else the overview
    const char* english;
    const char* german;
};

const std::string k_document = "1001";

class ApiMisbehaving : public ::testing::Test {
  protected:
    void SetUp() override {
        setLanguage("en");
        // A short stall window, so a dripping body is given up in a second.
        auto client = std::make_shared<HttpClient>(HttpClient::Options{{}, 1000ms});
        api = std::make_unique<TavloApi>(server.url(), client);
        auto result = await<LoginResult>([&](Scope& s, Callback<LoginResult> cb) {
            api->login(s, "demo", "demo", std::nullopt, std::nullopt, std::nullopt, cb);
        });
        ASSERT_TRUE(result.ok()) << errorText(result.error());
    }
    void TearDown() override { setLanguage("en"); }

    void fault(const char* path, nlohmann::json spec) {
        spec["path"] = path;
        server.hook("POST", "/__test__/faults", spec.dump());
    }
    std::exception_ptr failure(bool file,
                               std::chrono::milliseconds limit = testing::k_await_limit) {
        if (file) {
            auto result = await<std::string>(
                [&](Scope& s, Callback<std::string> cb) { api->file(s, k_document, cb); }, limit);
            return result.ok() ? nullptr : result.error();
        }
        auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api->overview(s, cb); });
        return result.ok() ? nullptr : result.error();
    }

    testing::DevServer server;
    std::unique_ptr<TavloApi> api;
};

TEST_F(ApiMisbehaving, EachFaultEndsWithACatalogueMessageInTheUsersLanguage) {
    const char* overview = "/api/v1/overview";
    const std::string file = "/api/v1/documents/" + k_document + "/file";
    const Misbehaviour cases[] = {
        {"an endless JSON answer",
         overview,
         {{"endless", true}},
         false,
         "The server's answer is larger than 32.0 MB and was not accepted.",
         "Die Antwort des Servers ist größer als 32,0 MB und wurde nicht angenommen."},
        {"a body that drips a byte a second",
         overview,
         {{"drip", true}},
         false,
         "The server's answer stopped coming in; the app no longer waits for it.",
         "Die Antwort des Servers kommt nicht mehr an; die App wartet nicht länger darauf."},
        {"a head that claims more than the body holds",
         overview,
         {{"content_length", 100000}},
         false,
         "The connection broke off while the answer was being read.",
         "Die Verbindung brach ab, während die Antwort gelesen wurde."},
        {"a head that claims less than the body holds",
         overview,
         {{"content_length", 5}},
         false,
         "The server sent an answer the app cannot read.",
         "Der Server hat eine Antwort geschickt, die die App nicht lesen kann."},
        {"gzip that does not decode",
         overview,
         {{"gzip_broken", true}},
         false,
         "The server's answer is damaged: it cannot be unpacked.",
         "Die Antwort des Servers ist beschädigt: Sie lässt sich nicht entpacken."},
        {"truncated JSON",
         overview,
         {{"truncate", 30}},
         false,
         "The server sent an answer the app cannot read.",
         "Der Server hat eine Antwort geschickt, die die App nicht lesen kann."},
        {"JSON of the wrong shape",
         overview,
         {{"status", 200}, {"body", "[1,2]"}, {"content_type", "application/json"}},
         false,
         "The server sent an answer the app cannot read.",
         "Der Server hat eine Antwort geschickt, die die App nicht lesen kann."},
        {"a 200 with HTML",
         overview,
         {{"status", 200},
          {"body", "<html><body>Maintenance</body></html>"},
          {"content_type", "text/html"}},
         false,
         "The server sent an answer the app cannot read.",
         "Der Server hat eine Antwort geschickt, die die App nicht lesen kann."},
        {"a redirect loop",
         overview,
         {{"redirect_loop", true}},
         false,
         "The server sends the app elsewhere (/api/v1/overview); please check the server "
         "address.",
         "Der Server leitet die App weiter (/api/v1/overview); bitte die Serveradresse prüfen."},
        {"a body cut off mid-transfer",
         overview,
         {{"cut_after", 10}},
         false,
         "The connection broke off while the answer was being read.",
         "Die Verbindung brach ab, während die Antwort gelesen wurde."},
        {"a file in gzip that is none",
         file.c_str(),
         {{"gzip_broken", true}},
         true,
         "The server's answer is damaged: it cannot be unpacked.",
         "Die Antwort des Servers ist beschädigt: Sie lässt sich nicht entpacken."},
        {"a file cut off mid-transfer",
         file.c_str(),
         {{"cut_after", 100}},
         true,
         "The connection broke off while the answer was being read.",
         "Die Verbindung brach ab, während die Antwort gelesen wurde."},
    };
    for (const auto& c : cases) {
        for (const char* language : {"en", "de"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + language);
            setLanguage(language);
            fault(c.path, c.fault);
            const std::exception_ptr error = failure(c.file);
            server.hook("DELETE", "/__test__/faults");
            ASSERT_TRUE(error) << "the request succeeded";
            EXPECT_EQ(errorText(error), std::string(language) == "de" ? c.german : c.english);
            // The same client works again at once.
            const std::exception_ptr after = failure(c.file);
            EXPECT_FALSE(after) << "not usable after the fault: " << errorText(after);
        }
    }
}

// Found by fuzzing: copying a value recurses once per level, so an answer of
// a few hundred kilobytes of brackets overflowed the stack where a list of
// items is copied out of it.
TEST_F(ApiMisbehaving, AnAnswerNestedBeyondReasonIsRefusedNotFollowed) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    fault("/api/v1/review", {{"status", 200},
                             {"body", R"({"items":[{"fields":)" + deep + "}]}"},
                             {"content_type", "application/json"}});
    auto result = await<std::vector<Json>>(
        [&](Scope& s, Callback<std::vector<Json>> cb) { api->review(s, cb); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorText(result.error()), "The server sent an answer the app cannot read.");
    // An error answer that deep still shows its status.
    fault("/api/v1/overview", {{"status", 502}, {"body", deep}});
    EXPECT_EQ(errorText(failure(false)), "Error 502");
}

TEST_F(ApiMisbehaving, AnEndlessAnswerCostsNoMoreMemoryThanItsLimit) {
    fault("/api/v1/overview", {{"endless", true}});
    PeakMemory peak;
    const std::exception_ptr error = failure(false);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransferError);
    // The body holds the limit at most. Around it: the buffers it grew
    // through (together less than the limit), which AddressSanitizer keeps
    // in quarantine instead of giving them back, its shadow memory, and the
    // allocator's slack. A client without a limit reads on at loopback speed
    // until the server gives up, far past this.
    const long growth = peak.growth();
    EXPECT_LT(growth, static_cast<long>(5 * k_max_json_answer));
    // The figure itself, to see how far a run stays below the bound.
    std::printf("peak memory growth: %ld MiB for an answer limit of %ld MiB\n", growth >> 20,
                static_cast<long>(k_max_json_answer >> 20));
}

TEST_F(ApiMisbehaving, AnEndlessFileStopsAtTheFileLimit) {
    fault(("/api/v1/documents/" + k_document + "/file").c_str(), {{"endless", true}});
    // Half a gigabyte through the client before the limit ends it: under
    // AddressSanitizer on a busy machine that takes well over a minute.
    const std::exception_ptr error = failure(true, std::chrono::minutes(4));
    ASSERT_TRUE(error);
    EXPECT_EQ(errorText(error),
              "The server's answer is larger than 512.0 MB and was not accepted.");
    server.hook("DELETE", "/__test__/faults");
    EXPECT_FALSE(failure(true));
}

TEST(ApiMisbehavingHead, ALengthOverTheLimitEndsTheRequestAtTheHead) {
    setLanguage("en");
    // The head announces more than a JSON answer may hold; the body would
    // only come much later, and then cut short.
    testing::RawReply reply;
    reply.pieces.push_back(
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
         "Content-Length: 40000000\r\n\r\n",
         0ms});
    reply.pieces.push_back({"[1,2,3", 20000ms});
    testing::RawHttpServer server(reply);
    TavloApi api(server.url());
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorText(result.error()),
              "The server's answer is larger than 32.0 MB and was not accepted.");
}

TEST(ApiMisbehavingTls, ACertificateForAnotherNameSaysSo) {
    setLanguage("en");
    const auto certificates = testing::makeCertificates();
    testing::DevServer server{testing::DevServerOptions{
        {}, certificates.otherNameCert, certificates.otherNameKey, certificates.caCert, true, {}}};
    auto client = std::make_shared<HttpClient>(HttpClient::Options{certificates.caCert});
    TavloApi api(server.url(), client);
    auto result = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    const auto error = testing::apiError(result);
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.message(),
              "HTTPS error: the server's certificate is not made out for 127.0.0.1.");
    setLanguage("de");
    auto again = await<Json>([&](Scope& s, Callback<Json> cb) { api.overview(s, cb); });
    EXPECT_EQ(testing::apiError(again).message(),
              "HTTPS-Fehler: Das Zertifikat des Servers ist nicht für 127.0.0.1 ausgestellt.");
    setLanguage("en");
    std::filesystem::remove_all(certificates.folder);
}

}  // namespace
}  // namespace tavlo::core
