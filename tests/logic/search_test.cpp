// The search page's list without a display: hit titles and subtitles, paging
// by the loaded count, failures. That the answers of a replaced list never
// arrive is the page's loader's part (search_test in tests/ui).

#include "logic/search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Feeds written answers to SearchList and single hits to searchHitRow. SearchList sends nothing
// itself: start() returns the offset to ask for and marks the list busy, and the caller reports
// back through answered() or failed(), which ends busy. start(false) begins a new list and
// start(true) asks for the next page. Row texts depend on the global language, so the fixture sets
// it around each test.
class SearchLogic : public ::testing::Test {
  protected:
    void SetUp() override { core::setLanguage("en"); }
    void TearDown() override { core::setLanguage("en"); }
};

// The ids run from d0 unless from says otherwise. The paging test does not pass it, so its pages
// repeat ids and still add up: hits are appended, not merged by id.
Json hits(int count, int from = 0) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"document_id", "d" + std::to_string(from + i)}, {"status", "filed"}});
    return list;
}

// Parts that are null, missing or of the wrong type are skipped, as with the correspondent 5. The
// title then falls back to the path's last part and at last to "Document".
TEST_F(SearchLogic, HitTitlesAndSubtitles) {
    // In the first snippet the tags go, &amp; becomes & and the line break with its blanks shrinks
    // to one space. A snippet with nothing but markup and blanks adds no quotation. A null date
    // gives a dash, and a date that cannot be read, "x", is shown unchanged.
    const struct {
        const char* name;
        Json hit;
        SearchHitRow expected;
    } cases[] = {
        {"filed with area and snippet",
         {{"document_id", "d1"},
          {"correspondent", "Stadtwerke"},
          {"type_code", "REC"},
          {"number", "R-17"},
          {"tenant", "haus"},
          {"area", "energie"},
          {"doc_date", "2024-03-05"},
          {"status", "filed"},
          {"payment_status", "paid"},
          {"snippet", "<p>Strom&amp;Gas <mark>Rechnung</mark>\n 2024</p>"}},
         {"Stadtwerke · REC · R-17", "haus/energie · 2024-03-05 · paid · “Strom&Gas Rechnung 2024”",
          "d1"}},
        {"no type code, not filed, no payment",
         {{"document_id", "d2"},
          {"correspondent", "Stadtwerke"},
          {"type_code", nullptr},
          {"number", "R-17"},
          {"tenant", "haus"},
          {"area", nullptr},
          {"doc_date", nullptr},
          {"status", "review"},
          {"payment_status", nullptr},
          {"snippet", nullptr}},
         {"Stadtwerke · R-17", "haus · – · not filed yet", "d2"}},
        {"title from the path, snippet only markup",
         {{"document_id", "d3"},
          {"correspondent", 5},
          {"path", "2024/Belege/scan_7.pdf"},
          {"tenant", "firma"},
          {"doc_date", "2024-12-24"},
          {"status", "filed"},
          {"snippet", "<mark> </mark>"}},
         {"scan_7.pdf", "firma · 2024-12-24", "d3"}},
        {"nothing to title it with",
         {{"document_id", "d4"},
          {"path", nullptr},
          {"tenant", "verein"},
          {"status", "filed"},
          {"doc_date", "x"}},
         {"Document", "verein · x", "d4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchHitRow(c.hit), c.expected);
    }
    // The language is read when the row is made, so the same hits now give German words, date and
    // quotation marks.
    core::setLanguage("de");
    EXPECT_EQ(searchHitRow(cases[1].hit).subtitle, "haus · – · noch nicht abgelegt");
    EXPECT_EQ(searchHitRow(cases[0].hit).subtitle,
              "haus/energie · 05.03.2024 · bezahlt · „Strom&Gas Rechnung 2024“");
}

TEST_F(SearchLogic, PagesByTheLoadedCountUntilTheTotal) {
    SearchList list;
    EXPECT_FALSE(list.searched());
    std::vector<long long> offsets;
    auto first = list.start(false);
    ASSERT_TRUE(first);
    offsets.push_back(first->offset);
    EXPECT_TRUE(list.busy());
    // Both requests would ask from the same offset and add the same page twice.
    EXPECT_FALSE(list.start(true)) << "no second page while a request runs";
    list.answered({{"total", 120}, {"hits", hits(50)}});
    EXPECT_FALSE(list.busy());
    EXPECT_TRUE(list.searched());
    EXPECT_EQ(list.total(), 120);
    EXPECT_TRUE(list.canLoadMore());
    // The next offset is the number of hits loaded so far: 50 after the first page, 100 after the
    // second. The last page brings 20, which makes 120 and ends the paging.
    for (int page = 1; page < 3; ++page) {
        auto more = list.start(true);
        ASSERT_TRUE(more);
        offsets.push_back(more->offset);
        EXPECT_EQ(list.hits().size(), static_cast<std::size_t>(page * 50)) << "more keeps the hits";
        list.answered({{"total", 120}, {"hits", hits(page < 2 ? 50 : 20)}});
    }
    EXPECT_EQ(offsets, (std::vector<long long>{0, 50, 100}));
    EXPECT_EQ(list.hits().size(), 120u);
    EXPECT_FALSE(list.canLoadMore());
}

TEST_F(SearchLogic, AnAnswerWithoutTotalOffersNoMore) {
    SearchList list;
    ASSERT_TRUE(list.start(false));
    list.answered({{"hits", hits(3)}});
    // A missing total counts as 0, so the three hits already reach it and no further page is
    // offered.
    EXPECT_EQ(list.total(), 0);
    EXPECT_EQ(list.hits().size(), 3u);
    EXPECT_FALSE(list.canLoadMore());
}

TEST_F(SearchLogic, FailureKeepsHitsAndTotalUntilTheNextAnswer) {
    SearchList list;
    ASSERT_TRUE(list.start(false));
    list.answered({{"total", 80}, {"hits", hits(50)}});
    ASSERT_TRUE(list.start(true));
    // Failing also ends busy; otherwise the start() below would be refused.
    list.failed("Server not reachable");
    EXPECT_EQ(list.error(), "Server not reachable");
    EXPECT_EQ(list.hits().size(), 50u);
    EXPECT_FALSE(list.busy());

    // A new search empties the list and clears the error, the total stays
    // until its answer comes.
    ASSERT_TRUE(list.start(false));
    EXPECT_TRUE(list.hits().empty());
    EXPECT_EQ(list.error(), std::nullopt);
    EXPECT_EQ(list.total(), 80);
    list.answered({{"total", nullptr}, {"hits", Json::array()}});
    // A null total counts as 0 and replaces the 80 kept until now.
    EXPECT_EQ(list.total(), 0);
}

}  // namespace
}  // namespace tavlo::logic
