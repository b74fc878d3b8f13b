// The archive as the app sees it: review and filing, corrections, edits,
// uploads, search, overview, deadlines and open invoices.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// Drives a demo server over HTTP and checks what the archive answers and what it keeps afterwards.
// Each test gets a fresh fixture, and so its own server, sign-in and demo data; whatever a test
// files, edits or uploads is gone for the next one. Within one test the calls build on each other,
// so their order matters: a request changes something, then a second read through another route
// shows whether the change was stored. App routes take the session token, while the sync manifest
// is read with a sync key. The test hooks add review items and overdue invoices where the demo
// data is not enough.
class Archive : public ::testing::Test {
  protected:
    DevServer server;
    // Must stay declared after server: members are initialised in order of declaration, and
    // signing in needs the server to be there.
    std::string token = signIn(server, "demo", "demo");

    // Returns the first item of the review queue that belongs to the tenant. It throws when there
    // is none, so a test stops there instead of going on with an empty id.
    Json reviewItem(const std::string& tenant) {
        for (const auto& item : member(get(server, "/api/v1/review", token), "items")) {
            if (item["tenant"] == tenant)
                return item;
        }
        throw std::runtime_error("no review item in " + tenant);
    }
    // Collects the paths from the first tenant of the manifest only, which is enough because the
    // tests here ask for haus alone. The manifest refuses a session token, hence the sync key.
    Json manifestPaths() {
        Json paths = Json::array();
        const Json m = get(server, "/api/v1/sync/manifest", syncKey(server)).json();
        for (const auto& f : m["tenants"][0]["files"])
            paths.push_back(f["path"]);
        return paths;
    }
    // Compares whole paths, and manifest paths begin with the tenant, so callers put "haus/" in
    // front of the path a document reports.
    bool inManifest(const std::string& path) {
        const Json paths = manifestPaths();
        return std::find(paths.begin(), paths.end(), Json(path)) != paths.end();
    }
    // Sends all files, given as pairs of name and content, in one request. The reply comes back
    // unchecked, because some tests expect a refusal.
    Reply upload(const std::string& tenant,
                 const std::vector<std::pair<std::string, std::string>>& files) {
        Call call;
        call.method = "POST";
        call.path = "/api/v1/tenants/" + tenant + "/inbox";
        call.token = token;
        // The boundary named here has to be the same text that multipart() gets below, or the
        // server cannot split the body into its parts.
        call.contentType = "multipart/form-data; boundary=tavlo-1734390000000000";
        call.body = multipart("tavlo-1734390000000000", files);
        return send(server.url(), call);
    }
};

// Follows one item from the queue into the archive: approve it, see it leave the queue, read it
// back under the same id and find its path in the manifest.
TEST_F(Archive, ApprovingFilesTheItemUnderThePathItAnswers) {
    const Json item = reviewItem("haus");
    const Json choices = get(server, "/api/v1/tenants/haus/choices", token).json();
    // The second correspondent on offer has to be Telekom, as the path and the name checked below
    // depend on it. A change to the order of the demo correspondents breaks this test.
    const Json body = {{"correspondent_id", choices["correspondents"][1]["id"]},
                       {"type", "REC"},
                       {"doc_date", "2026-02-03"},
                       {"number", "R-17"},
                       {"area", "Haus"},
                       {"learn", true}};
    const Reply answer =
        post(server, "/api/v1/review/" + item["id"].get<std::string>(), body, token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string path = answer.json()["path"];
    // The path is built from the approved values: the year of 2026-02-03 gives the folder 2026,
    // REC gives Rechnungen, and the file name joins the date, telekom and R-17.
    EXPECT_EQ(path, "2026/Rechnungen/2026-02-03_telekom_R-17.pdf");

    for (const auto& rest : member(get(server, "/api/v1/review", token), "items")) {
        EXPECT_NE(rest["id"], item["id"]);
    }
    const Json doc =
        get(server, "/api/v1/documents/" + item["id"].get<std::string>(), token).json();
    EXPECT_EQ(doc["status"], "filed");
    EXPECT_EQ(doc["path"], path);
    EXPECT_EQ(doc["correspondent_name"], "Telekom Deutschland GmbH");
    EXPECT_TRUE(inManifest("haus/" + path));
    // Filing twice is refused.
    EXPECT_EQ(post(server, "/api/v1/review/" + item["id"].get<std::string>(), body, token).status,
              409);
}

// Sends one faulty body after another to the same item. As every attempt is refused, the item
// stays in review and can serve all the cases.
TEST_F(Archive, ApproveChecksItsBody) {
    const std::string id = reviewItem("haus")["id"];
    // The body is kept as raw text because the first case is not valid JSON and could not be built
    // as a Json value.
    struct Case {
        std::string body;
        std::string loc;  // last element of the first error's loc
    } cases[] = {
        {"{not json", "body"},
        {"[1, 2]", "body"},
        {R"({"correspondent_id": "7"})", "correspondent_id"},
        {R"({"correspondent_id": 999})", "correspondent_id"},
        {R"({"type": "XYZ"})", "type"},
        {R"({"doc_date": "2026-02-30"})", "doc_date"},
        {R"({"number": 17})", "number"},
        {R"({"area": "Mond"})", "area"},
        {R"({"learn": "ja"})", "learn"},
    };
    // The cases cover different kinds of fault: a correspondent id of the wrong type and one that
    // does not exist, or a date that is well formed but not in the calendar, such as 2026-02-30. A
    // body that is no JSON object is reported against "body" as a whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Call call;
        call.method = "POST";
        call.path = "/api/v1/review/" + id;
        call.token = token;
        call.body = c.body;
        const Reply reply = send(server.url(), call);
        // Stops the test on another status, since the lines below index into a list of errors that
        // only a refusal of this kind carries.
        ASSERT_EQ(reply.status, 422) << reply.body;
        const Json detail = reply.json()["detail"];
        ASSERT_TRUE(detail.is_array());
        EXPECT_TRUE(detail[0]["msg"].is_string());
        EXPECT_EQ(detail[0]["loc"].back(), c.loc);
    }
    // Nothing was filed by the refused attempts.
    EXPECT_EQ(get(server, "/api/v1/documents/" + id, token).json()["status"], "review");
}

// Approves with a name in place of a correspondent id. The name then has to appear as a short_name
// among the choices of the same tenant, so the next item can pick it.
TEST_F(Archive, NewCorrespondentJoinsTheChoices) {
    const std::string id = reviewItem("haus")["id"];
    const Reply answer = post(server, "/api/v1/review/" + id,
                              {{"new_correspondent", "zahnarzt-lange"}, {"type", "REC"}}, token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    bool found = false;
    for (const auto& c :
         member(get(server, "/api/v1/tenants/haus/choices", token), "correspondents")) {
        found |= c["short_name"] == "zahnarzt-lange";
    }
    EXPECT_TRUE(found);
}

// The number is part of the file name, so correcting it moves the document. The id stays the same,
// and the manifest must swap the old path for the new one instead of listing both.
TEST_F(Archive, CorrectionRefilesUnderANewPath) {
    const Json hits =
        get(server, "/api/v1/search?q=Telekom%20Dezember%202024", token).json()["hits"];
    ASSERT_FALSE(hits.empty());
    const std::string id = hits[0]["document_id"];
    const std::string before = get(server, "/api/v1/documents/" + id, token).json()["path"];
    // Makes the later check count: that the old path is missing after the correction proves
    // something only if it was listed before.
    ASSERT_TRUE(inManifest("haus/" + before));
    const Reply answer = put(
        server, "/api/v1/documents/" + id + "/details",
        {{"number", "T-NEU-1"}, {"title", "Telekom Rechnung korrigiert"}, {"learn", false}}, token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string after = answer.json()["path"];
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("T-NEU-1"), std::string::npos);
    EXPECT_FALSE(inManifest("haus/" + before));
    EXPECT_TRUE(inManifest("haus/" + after));
    EXPECT_EQ(get(server, "/api/v1/documents/" + id, token).json()["title"],
              "Telekom Rechnung korrigiert");
    // With learn alone there is no detail to correct, which is answered with 400 and not taken as
    // a correction without effect.
    EXPECT_EQ(put(server, "/api/v1/documents/" + id + "/details", {{"learn", false}}, token).status,
              400);
}

// Looks for a hit that is filed and whose page has a gobd entry, then expects a correction to be
// refused with 409. One such document is enough, so the test returns after the first.
TEST_F(Archive, LockedDocumentCannotBeCorrected) {
    for (const auto& hit : member(get(server, "/api/v1/search?q=Einkommensteuer", token), "hits")) {
        if (hit["status"] != "filed")
            continue;
        const std::string id = hit["document_id"];
        const Json page = get(server, "/api/v1/documents/" + id + "/page", token).json();
        if (page["gobd"].is_null())
            continue;
        EXPECT_EQ(
            put(server, "/api/v1/documents/" + id + "/details", {{"number", "X"}}, token).status,
            409);
        return;
    }
    // Reached only when no hit qualified. Without it the test would pass without having checked
    // anything.
    FAIL() << "the demo data has no locked tax assessment";
}

// Makes all its edits on one overdue invoice, then reads the document and its page again. The
// answers to the edits alone would not show that the values were stored together.
TEST_F(Archive, EditsChangeTheDocument) {
    const Json hits = get(server, "/api/v1/search?q=Sicherungskasten", token).json()["hits"];
    ASSERT_EQ(hits.size(), 1u);
    const std::string id = hits[0]["document_id"];
    const std::string base = "/api/v1/documents/" + id;
    EXPECT_EQ(hits[0]["payment_status"], "overdue");

    // Splitting at the commas gives " handwerk", " #wohnung", an empty piece and "handwerk ".
    // Spaces and the leading # go, the empty piece is dropped and the repeated tag counts once,
    // which leaves two tags in their first order.
    EXPECT_EQ(put(server, base + "/tags", {{"tags", " handwerk, #wohnung,,handwerk "}}, token)
                  .json()["tags"],
              Json::array({"handwerk", "wohnung"}));
    // An empty text removes a field: amount_gross is sent empty here and must be missing from the
    // document further down, not present with an empty value.
    ASSERT_EQ(put(server, base + "/fields",
                  {{"fields", {{"iban", "DE02 1203 0000 0000 2020 51"}, {"amount_gross", ""}}},
                   {"language", "eng"}},
                  token)
                  .status,
              200);
    EXPECT_EQ(put(server, base + "/fields", {{"fields", {{"unknown_field", "1"}}}}, token).status,
              422);
    const Json paid =
        post(server, base + "/paid", {{"note", "Überweisung"}, {"date", "2026-03-01"}}, token)
            .json();
    EXPECT_EQ(paid["paid_on"], "2026-03-01");
    // The invoice is already paid by the call before, so a second payment conflicts with its state
    // and gets 409.
    EXPECT_EQ(post(server, base + "/paid", {{"note", ""}}, token).status, 409);
    EXPECT_EQ(post(server, base + "/tax",
                   {{"relevant", true}, {"category", "handwerker"}, {"year", "2026"}}, token)
                  .status,
              200);
    // Has to come after the accepted tax entry: the page read below must still show relevant and
    // 2026, so a refused call may not overwrite what was stored. The year is sent as text and
    // comes back as a number.
    EXPECT_EQ(
        post(server, base + "/tax", {{"relevant", true}, {"category", ""}, {"year", "20x6"}}, token)
            .status,
        422);
    EXPECT_EQ(put(server, base + "/employer", {{"employer_id", 2}}, token).status, 200);
    const Json paper = put(server, base + "/paper", {{"location", "Ordner 3"}}, token).json();
    // regex_match has to cover the whole label, so A-0001 fits while A-12345 or a label with text
    // around it does not.
    EXPECT_TRUE(
        std::regex_match(paper["original"]["label"].get<std::string>(), std::regex("A-[0-9]{4}")));

    const Json doc = get(server, base, token).json();
    EXPECT_EQ(doc["payment_status"], "paid");
    EXPECT_EQ(doc["language"], "eng");
    EXPECT_EQ(doc["fields"]["iban"], "DE02 1203 0000 0000 2020 51");
    EXPECT_FALSE(doc["fields"].contains("amount_gross"));
    const Json page = get(server, base + "/page", token).json();
    EXPECT_EQ(page["can_edit"], true);
    EXPECT_EQ(page["tax"]["relevant"], true);
    EXPECT_EQ(page["tax"]["year"], 2026);
    EXPECT_EQ(page["employer"]["current"]["name"], "Stadt Musterstadt");
    EXPECT_EQ(page["paper"]["original"]["location"], "Ordner 3");
    // Null takes the employer away again, and the page then shows null for the current one. This
    // has to follow the check of the name above.
    EXPECT_EQ(put(server, base + "/employer", {{"employer_id", nullptr}}, token).status, 200);
    EXPECT_TRUE(get(server, base + "/page", token).json()["employer"]["current"].is_null());
}

// Covers the possible answers to an upload: accepted, duplicate, refused as a whole, one file that
// yields several documents, and a request without files. The steps share one inbox, so what an
// earlier step stored decides what a later one gets.
TEST_F(Archive, UploadOutcomes) {
    const std::string pdf = "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n";
    // The quotation marks in the name test that it survives the quoting in the part's header.
    const Reply first = upload("haus", {{"scan \"1\".pdf", pdf}});
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(first.json().size(), 1u);
    EXPECT_EQ(first.json()[0]["outcome"], "accepted");
    const std::string id = first.json()[0]["document_id"];
    EXPECT_EQ(get(server, "/api/v1/documents/" + id, token).json()["status"], "review");
    EXPECT_EQ(get(server, "/api/v1/documents/" + id + "/file", token).body, pdf);

    // Same bytes under another name: a duplicate is recognised by content, and the answer points
    // to the document that is already there.
    const Reply again = upload("haus", {{"copy.pdf", pdf}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()[0]["outcome"], "duplicate");
    EXPECT_EQ(again.json()[0]["document_id"], id);
    EXPECT_TRUE(again.json()[0]["reason"].is_string());

    // The added "x" makes the second file new content. Had the refused request stored it, the
    // upload that follows would be answered with duplicate instead of accepted.
    const Reply refused = upload("haus", {{"notes.txt", "just text"}, {"ok.pdf", pdf + "x"}});
    EXPECT_EQ(refused.status, 415);
    EXPECT_EQ(refused.json()["detail"][0]["file"], "notes.txt");
    // Nothing of a refused request was stored.
    EXPECT_EQ(upload("haus", {{"ok.pdf", pdf + "x"}}).json()[0]["outcome"], "accepted");

    // Two statements in one file, each starting with its own :20: line, so a single upload answers
    // with two entries.
    const std::string mt940 =
        ":20:STARTUMS\r\n:25:37040044/0532013000\r\n:60F:C261201EUR1000,00\r\n"
        ":20:STARTUMS2\r\n:25:37040044/0532013000\r\n:60F:C261202EUR900,00\r\n";
    const Reply statements = upload("haus", {{"umsaetze.sta", mt940}});
    ASSERT_EQ(statements.status, 200);
    EXPECT_EQ(statements.json().size(), 2u);

    Call empty;
    empty.method = "POST";
    empty.path = "/api/v1/tenants/haus/inbox";
    empty.token = token;
    empty.contentType = "multipart/form-data; boundary=b";
    // Only the closing boundary, which makes a well-formed multipart body without a single part.
    empty.body = "--b--\r\n";
    EXPECT_EQ(send(server.url(), empty).status, 422);
}

// Reads pages of 50 until one comes back short. With 120 hits, offsets 0, 50 and 100 give pages of
// 50, 50 and 20, and the third ends the loop.
TEST_F(Archive, SearchPagesThroughEveryHitOnce) {
    std::set<std::string> seen;
    long total = 0;
    std::vector<size_t> pageSizes;
    for (int offset = 0;; offset += 50) {
        const Json page =
            get(server, "/api/v1/search?q=Rechnung&limit=50&offset=" + std::to_string(offset),
                token)
                .json();
        total = page["total"];
        pageSizes.push_back(page["hits"].size());
        for (const auto& hit : page["hits"]) {
            // insert() reports false for an id already in the set, so a hit repeated on a later
            // page fails here. The size of the set, compared with the total below, shows that none
            // was left out.
            EXPECT_TRUE(seen.insert(hit["document_id"]).second);
            const std::string snippet = hit["snippet"];
            EXPECT_NE(snippet.find("<mark>Rechnung</mark>"), std::string::npos) << snippet;
            // Once the mark tags are taken out, no angle bracket may be left, since text from the
            // document has to arrive escaped.
            const std::string bare =
                std::regex_replace(snippet, std::regex("</?mark>"), std::string());
            EXPECT_EQ(bare.find('<'), std::string::npos) << snippet;
        }
        if (page["hits"].size() < 50)
            break;
    }
    EXPECT_GT(total, 100);
    EXPECT_LE(total, 150);
    EXPECT_EQ(pageSizes.size(), 3u);
    EXPECT_EQ(seen.size(), static_cast<size_t>(total));
    // Whole words only: "Stromrechnung" does not count as "Rechnung", "Strom" finds fewer.
    const long strom = get(server, "/api/v1/search?q=Strom", token).json()["total"];
    EXPECT_GT(strom, 0);
    EXPECT_LT(strom, total);
    EXPECT_EQ(get(server, "/api/v1/search?q=Rechnung&limit=abc", token).status, 422);
}

// The uploaded note contains b tags, an ampersand and quotation marks. All of them must come back
// as entities, while the mark tags around the hit stay real markup. The search word is in lower
// case, but the snippet keeps the spelling of the document.
TEST_F(Archive, SnippetEscapesDocumentText) {
    const std::string xml =
        "<?xml version=\"1.0\"?><Invoice><Note>Zahlungsziel <b>sofort</b> & "
        "\"Skonto\"</Note></Invoice>";
    ASSERT_EQ(upload("haus", {{"e-rechnung.xml", xml}}).status, 200);
    const Json hits = get(server, "/api/v1/search?q=zahlungsziel", token).json()["hits"];
    ASSERT_EQ(hits.size(), 1u);
    const std::string snippet = hits[0]["snippet"];
    EXPECT_NE(
        snippet.find("<mark>Zahlungsziel</mark> &lt;b&gt;sofort&lt;/b&gt; &amp; &quot;Skonto"),
        std::string::npos)
        << snippet;
}

TEST_F(Archive, OverviewCountsFollowNewItems) {
    // Asks the server anew on each call, so before and after are two separate readings of the same
    // tenant.
    auto haus = [&] { return get(server, "/api/v1/overview", token).json()["tenants"][0]; };
    const Json before = haus();
    EXPECT_EQ(before["tenant"], "haus");
    EXPECT_EQ(before["overdue"], 1);
    server.hook("POST", "/__test__/review/add", R"({"tenant": "haus", "count": 2})");
    server.hook("POST", "/__test__/invoices/add-overdue", R"({"tenant": "haus", "count": 1})");
    const Json after = haus();
    EXPECT_EQ(after["review"].get<int>(), before["review"].get<int>() + 2);
    // An overdue invoice is also an unpaid one, so adding one raises both counts by one: overdue
    // goes from 1 to 2.
    EXPECT_EQ(after["overdue"].get<int>(), before["overdue"].get<int>() + 1);
    EXPECT_EQ(after["unpaid"].get<int>(), before["unpaid"].get<int>() + 1);
}

TEST_F(Archive, OpenInvoicesAndDeadlines) {
    std::set<std::string> states;
    for (const auto& invoice : member(get(server, "/api/v1/invoices/open", token), "items")) {
        states.insert(invoice["payment_status"]);
        EXPECT_TRUE(invoice["amount"].is_string());
        EXPECT_TRUE(invoice["due"].is_string());
    }
    // Comparing whole sets checks both ways: each of the three states has to occur, and a paid
    // invoice must not be in the list.
    EXPECT_EQ(states, (std::set<std::string>{"open", "overdue", "partial"}));

    const Json deadlines = get(server, "/api/v1/deadlines?days=60", token).json()["items"];
    bool proposed = false, withoutDocument = false;
    for (const auto& d : deadlines) {
        proposed |= d["status"] == "proposed";
        withoutDocument |= d["document_id"].is_null();
        for (const char* key : {"title", "tenant", "kind", "due_date"})
            EXPECT_TRUE(d.contains(key));
    }
    EXPECT_TRUE(proposed);
    EXPECT_TRUE(withoutDocument);
    // Strictly fewer, so the demo data needs at least one deadline that falls within 60 days but
    // not within 10.
    EXPECT_LT(get(server, "/api/v1/deadlines?days=10", token).json()["items"].size(),
              deadlines.size());
    EXPECT_EQ(get(server, "/api/v1/deadlines?days=x", token).status, 422);
}

// Checks the first bytes of the files and not just the content type the server reports.
TEST_F(Archive, DemoFilesAreRealPdfsAndOnePng) {
    int pngs = 0;
    for (const auto& item : member(get(server, "/api/v1/review", token), "items")) {
        const Reply file =
            get(server, "/api/v1/documents/" + item["id"].get<std::string>() + "/file", token);
        ASSERT_EQ(file.status, 200);
        if (item["content_type"] == "image/png") {
            ++pngs;
            // Starts at the second byte because a PNG signature opens with a byte that is not
            // text, followed by the letters PNG.
            EXPECT_EQ(file.body.substr(1, 3), "PNG");
        } else {
            EXPECT_EQ(file.body.substr(0, 5), "%PDF-");
            EXPECT_GE(item["pages"].get<int>(), 2);
        }
    }
    EXPECT_EQ(pngs, 1);
}

// Compares the page count in two places: the number the document reports and the /Count entry
// inside the PDF itself.
TEST_F(Archive, AddedReviewItemsHaveTheAskedNumberOfPages) {
    for (int pages : {1, 2, 20}) {
        SCOPED_TRACE(pages);
        const Json ids = Json::parse(server.hook(
            "POST", "/__test__/review/add",
            R"({"tenant": "firma", "count": 1, "pages": )" + std::to_string(pages) + "}"))["ids"];
        ASSERT_EQ(ids.size(), 1u);
        const std::string id = ids[0];
        const Json item = get(server, "/api/v1/documents/" + id, token).json();
        EXPECT_EQ(item["pages"], pages);
        EXPECT_EQ(item["status"], "review");
        const Reply file = get(server, "/api/v1/documents/" + id + "/file", token);
        ASSERT_EQ(file.status, 200);
        EXPECT_EQ(file.body.substr(0, 5), "%PDF-");
        EXPECT_NE(file.body.find("/Count " + std::to_string(pages)), std::string::npos);
    }
    // Zero pages is refused, and hook() turns the refusal into an exception.
    EXPECT_THROW(server.hook("POST", "/__test__/review/add", R"({"tenant": "firma", "pages": 0})"),
                 std::runtime_error);
}

}  // namespace
}  // namespace tavlo::testing
