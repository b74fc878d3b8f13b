// The sync tool's side: manifest with exact number texts, plain and
// encrypted files, exports, reports, USB inventory and keep-alive.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Each test runs against its own DevServer and its own sync key, so files, reports or devices that
// one test adds stay out of the others.
class Sync : public ::testing::Test {
  protected:
    DevServer server;
    // Must be declared after server: members are initialised in declaration order, and syncKey()
    // already sends requests to the running server.
    std::string key = syncKey(server);

    // The path is percent-encoded as a whole, slashes included, so names with spaces or umlauts
    // arrive intact in the query. The flag is passed as text, exactly as it appears in the URL.
    Reply file(const std::string& path, const std::string& encrypted) {
        return get(
            server,
            "/api/v1/sync/datei?pfad=" + percentEncode(path) + "&verschluesselt=" + encrypted, key);
    }
    Json manifest() { return get(server, "/api/v1/sync/manifest", key).json(); }
};

TEST_F(Sync, ManifestListsTheFiledDocumentsOfOwnedTenants) {
    // The raw body is kept beside the parsed one because parsing turns 1704283200.50 into a double
    // and loses the trailing zero.
    const Reply raw = get(server, "/api/v1/sync/manifest", key);
    ASSERT_EQ(raw.status, 200);
    // Times with a fraction keep their text, e.g. ".50", never "0.5".
    EXPECT_NE(raw.body.find("\"mtime\":1704283200.50}"), std::string::npos);
    const Json m = raw.json();
    ASSERT_EQ(m["tenants"].size(), 1u);
    EXPECT_EQ(m["tenants"][0]["code"], "haus");
    // Exactly the filed documents of the demo data, below the tenant's code.
    const Json demo = demoData();
    std::set<std::string> filed;
    for (const auto& doc : demo["documents"]) {
        // Documents still in review are left out of the expected set. The demo data stores paths
        // without the tenant's code, while the manifest puts it in front, hence the prefix.
        if (doc["tenant"] == "haus" && doc["status"] != "review")
            filed.insert("haus/" + doc["path"].get<std::string>());
    }
    std::set<std::string> listed;
    for (const auto& f : m["tenants"][0]["files"]) {
        listed.insert(f["path"].get<std::string>());
        EXPECT_TRUE(f["size"].is_number_unsigned());
    }
    EXPECT_EQ(listed, filed);
    // The set above swallows duplicates, so a path listed twice would pass the set comparison;
    // comparing the counts catches it.
    EXPECT_EQ(m["tenants"][0]["files"].size(), filed.size()) << "each path once";
}

TEST_F(Sync, PlainAndEncryptedFilesCarryTheSameBytes) {
    // Copied by value, since manifest() returns a temporary. The index needs at least six files in
    // the tenant's list.
    const Json f = manifest()["tenants"][0]["files"][5];
    const Reply plain = file(f["path"], "false");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.body.substr(0, 5), "%PDF-");
    EXPECT_EQ(plain.body.size(), f["size"].get<size_t>());
    const Reply sealed = file(f["path"], "true");
    ASSERT_EQ(sealed.status, 200);
    // The encrypted layout adds 10 bytes of magic, a 12-byte nonce and a 16-byte tag, 38 in all;
    // GCM itself does not change the length of the content.
    EXPECT_EQ(sealed.body.size(), plain.body.size() + 38);
    EXPECT_EQ(openEncrypted(tenantKey("haus"), sealed.body), plain.body);
    // A fresh nonce every time.
    EXPECT_NE(file(f["path"], "true").body, sealed.body);
    // Ciphertext starts at byte 22, after magic and nonce, so byte 40 lies inside it. The layout
    // check still passes and it is the tag that has to reject the flipped bit.
    std::string tampered = sealed.body;
    tampered[40] ^= 1;
    EXPECT_THROW(openEncrypted(tenantKey("haus"), tampered), std::runtime_error);
}

TEST_F(Sync, ExportIsTheTenantsEncryptedJson) {
    const Reply sealed = get(server, "/api/v1/sync/export/haus", key);
    ASSERT_EQ(sealed.status, 200);
    const Json exported = Json::parse(openEncrypted(tenantKey("haus"), sealed.body));
    EXPECT_EQ(exported["tenant"]["code"], "haus");
    EXPECT_EQ(exported["format"], "tavlo-export");
    EXPECT_GT(exported["documents"].size(), 60u);
    for (const auto& doc : exported["documents"])
        EXPECT_EQ(doc["tenant"], "haus");
}

TEST_F(Sync, HookFilesKeepTheirExactNumberTexts) {
    // Size and mtime go in as strings so that their exact text survives; the manifest then prints
    // them as bare numbers, with the final zero of .50 intact.
    server.hook("PUT", "/__test__/sync/file",
                Json{{"tenant", "haus"},
                     {"path", "haus/2024/Neu/x ä.pdf"},
                     {"content_base64", "aGVsbG8="},
                     {"size", "5"},
                     {"mtime", "1700000000.50"}}
                    .dump());
    const Reply raw = get(server, "/api/v1/sync/manifest", key);
    EXPECT_NE(raw.body.find(R"({"path":"haus/2024/Neu/x ä.pdf","size":5,"mtime":1700000000.50})"),
              std::string::npos);
    EXPECT_EQ(file("haus/2024/Neu/x ä.pdf", "false").body, "hello");
    EXPECT_EQ(openEncrypted(tenantKey("haus"), file("haus/2024/Neu/x ä.pdf", "true").body),
              "hello");
    server.hook("DELETE", "/__test__/sync/file",
                R"({"tenant": "haus", "path": "haus/2024/Neu/x ä.pdf"})");
    // After the removal both views must agree: the download answers 404 and the manifest no longer
    // names the file.
    EXPECT_EQ(file("haus/2024/Neu/x ä.pdf", "false").status, 404);
    EXPECT_EQ(get(server, "/api/v1/sync/manifest", key).body.find("x ä.pdf"), std::string::npos);
    // An mtime of "1.5.0" is not a number; it would break the manifest's JSON if it were copied
    // there as text, so 422 is expected.
    const auto bad = server.request("PUT", "/__test__/sync/file",
                                    R"({"tenant": "haus", "path": "haus/y", "mtime": "1.5.0"})");
    EXPECT_EQ(bad.status, 422);
}

TEST_F(Sync, GeneratedFilesStreamTheSameBytesEachTime) {
    server.hook("POST", "/__test__/sync/generate",
                R"({"tenant": "haus", "count": 3, "size": 300001, "prefix": "haus/bench/"})");
    size_t generated = 0;
    const Json files = manifest()["tenants"][0]["files"];
    for (const auto& f : files) {
        // rfind with position 0 is a starts-with test; it skips the demo files that share the
        // manifest with the generated ones.
        if (f["path"].get<std::string>().rfind("haus/bench/", 0) != 0)
            continue;
        ++generated;
        EXPECT_EQ(f["size"], 300001);
        const Reply one = file(f["path"], "false");
        ASSERT_EQ(one.body.size(), 300001u);
        EXPECT_EQ(file(f["path"], "false").body, one.body);
        EXPECT_EQ(openEncrypted(tenantKey("haus"), file(f["path"], "true").body), one.body);
    }
    // Without this count the test would also pass if no listed path had the prefix and the loop
    // checked nothing.
    EXPECT_EQ(generated, 3u);
    EXPECT_NE(file("haus/bench/f000000.bin", "false").body,
              file("haus/bench/f000001.bin", "false").body);
}

TEST_F(Sync, AccessIsLimitedToTheKeysOwnedTenants) {
    // Picks a document that really exists under another tenant. Entries whose path is not a string
    // are skipped.
    const std::string firmaPath = [&] {
        const Json data = demoData();
        for (const auto& t : data["documents"]) {
            if (t["tenant"] == "firma" && t["path"].is_string()) {
                return "firma/" + t["path"].get<std::string>();
            }
        }
        return std::string();
    }();
    // A foreign file answers 404 just like one that does not exist, while exporting a foreign
    // tenant answers 403 and an unknown one 404. The /hallo case expects 401, so the key is judged
    // before the unknown route.
    struct Case {
        std::string path;
        std::string token;
        long status;
    } cases[] = {
        {"/api/v1/sync/datei?pfad=" + percentEncode(firmaPath) + "&verschluesselt=false", key, 404},
        {"/api/v1/sync/datei?pfad=haus/nicht-da.pdf&verschluesselt=false", key, 404},
        {"/api/v1/sync/datei?pfad=haus/x.pdf&verschluesselt=ja", key, 422},
        {"/api/v1/sync/datei?verschluesselt=true", key, 422},
        {"/api/v1/sync/export/firma", key, 403},
        {"/api/v1/sync/export/gibtsnicht", key, 404},
        {"/api/v1/sync/manifest", "", 401},
        {"/api/v1/sync/manifest", "tsk_wrong", 401},
        {"/api/v1/sync/hallo", "tsk_wrong", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(server, c.path, c.token).status, c.status);
    }
}

TEST_F(Sync, ReportsAreKeptAsReceived) {
    const Json report = {{"ok", false},
                         {"files", 71},
                         {"copied", 3},
                         {"removed", 1},
                         {"bytes", 123456},
                         {"encrypted", true},
                         {"error", "Tavlo antwortet mit 500"}};
    const Reply answer = post(server, "/api/v1/sync/bericht", report, key);
    EXPECT_EQ(answer.status, 200);
    // Compared as parsed values, so key order and spacing do not matter, but the list must hold
    // exactly this one report.
    EXPECT_EQ(Json::parse(server.hook("GET", "/__test__/sync/reports")), Json::array({report}));
    EXPECT_EQ(post(server, "/api/v1/sync/bericht", report, "tsk_wrong").status, 401);
}

TEST_F(Sync, DevicesAreMatchedAgainstTheInventory) {
    const Json devices = {{"devices",
                           {{{"vendor", "SanDisk"},
                             {"product", "Extreme"},
                             {"serial", "4C530001231122109452"},
                             {"vendor_id", "0781"},
                             {"product_id", "5581"},
                             {"capacity", 64023257088LL}},
                            {{"vendor", nullptr},
                             {"product", "USB Keyboard"},
                             {"serial", nullptr},
                             {"vendor_id", "046d"},
                             {"product_id", "c31c"},
                             {"capacity", nullptr}}}}};
    // Of the two devices one matches the inventory and the other is new, so found is 2, new is 1
    // and known has one entry.
    const Json first = post(server, "/api/v1/sync/geraete", devices, key).json();
    EXPECT_EQ(first["found"], 2);
    EXPECT_EQ(first["new"], 1);
    ASSERT_EQ(first["known"].size(), 1u);
    EXPECT_EQ(first["known"][0]["tenant"], "haus");
    EXPECT_EQ(first["known"][0]["url"].get<std::string>().rfind("/inventar/", 0), 0u);
    // Sending the same list again finds nothing new. Both reports are stored below, yet the inbox
    // still holds a single entry.
    EXPECT_EQ(post(server, "/api/v1/sync/geraete", devices, key).json()["new"], 0);
    const Json stored = Json::parse(server.hook("GET", "/__test__/sync/devices"));
    ASSERT_EQ(stored["reports"].size(), 2u);
    EXPECT_EQ(stored["reports"][0]["body"], devices);
    EXPECT_EQ(stored["inbox"].size(), 1u);
    // A vendor_id given as a number instead of text is refused.
    EXPECT_EQ(post(server, "/api/v1/sync/geraete", {{"devices", {{{"vendor_id", 5}}}}}, key).status,
              422);
}

// libcurl takes a return value other than the full byte count as a write error and aborts the
// transfer, so the size is reported although the data is dropped.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

TEST_F(Sync, ManyDownloadsShareOneConnection) {
    // One handle serves the whole loop because libcurl keeps its open connections in the handle.
    // send() creates a new handle per call and could not show any reuse.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const Json files = manifest()["tenants"][0]["files"];
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + key).c_str());
    long connects = 0;
    for (int i = 0; i < 60; ++i) {
        // The index wraps around when there are fewer than 60 files: with 25, round 30 fetches
        // file 5 again.
        const std::string url =
            server.url() + "/api/v1/sync/datei?pfad=" +
            percentEncode(files[static_cast<size_t>(i) % files.size()]["path"]) +
            "&verschluesselt=true";
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
        long status = 0, fresh = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        // Counts the new connections of the last transfer only: 1 when it had to connect, 0 when
        // it reused one. The sum over all rounds must therefore be 1.
        curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &fresh);
        ASSERT_EQ(status, 200);
        connects += fresh;
    }
    // libcurl does not copy the header list, so it can be freed only after the last transfer.
    curl_slist_free_all(headers);
    EXPECT_EQ(connects, 1);
}

}  // namespace
}  // namespace tavlo::testing
