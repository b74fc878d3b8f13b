// What the overview shows from its answers, without a display: the counts of
// a tenant card with their colours and taps, and the rows of open invoices
// and deadlines.

#include "logic/overview.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/document_title.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Builds small server answers as JSON and checks the cards, sums, rows and titles made from them.
// Answers may lack keys or hold null or values of another type, and the expected result is then a
// zero, a dash or a shorter line instead of an exception. Rows depend on the language for dates,
// money and state words, so the fixture sets English before each test and restores it afterwards.
class OverviewLogic : public ::testing::Test {
  protected:
    void SetUp() override { core::setLanguage("en"); }
    void TearDown() override { core::setLanguage("en"); }
};

TEST_F(OverviewLogic, TenantCardCountsColoursAndTaps) {
    // A missing count, a null and the text "7" all become 0. In the last row that also means no
    // colour, as text is not converted even when it looks like a number.
    const struct {
        const char* name;
        Json summary;
        std::vector<long long> counts;  // review, open, overdue
        bool overdueColoured;
    } cases[] = {
        {"all counts",
         {{"tenant", "haus"}, {"review", 3}, {"unpaid", 2}, {"overdue", 1}},
         {3, 2, 1},
         true},
        {"missing counts", {{"tenant", "firma"}}, {0, 0, 0}, false},
        {"null counts",
         {{"tenant", "verein"}, {"review", nullptr}, {"unpaid", nullptr}, {"overdue", nullptr}},
         {0, 0, 0},
         false},
        {"overdue zero",
         {{"tenant", "x"}, {"review", 12}, {"unpaid", 4}, {"overdue", 0}},
         {12, 4, 0},
         false},
        {"a count that is no number", {{"tenant", "y"}, {"overdue", "7"}}, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TenantCard card = tenantCard(c.summary);
        // The summary is const here, and reading a missing key of a const Json is not allowed, so
        // each row needs a "tenant".
        EXPECT_EQ(card.code, c.summary["tenant"].get<std::string>());
        // Fatal, because the lines below index three entries.
        ASSERT_EQ(card.counts.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(card.counts[i].count, c.counts[i]) << i;
        // These are translation keys and not texts, so they hold in whatever language is set.
        EXPECT_EQ(card.counts[0].labelKey, "nav.review");
        EXPECT_EQ(card.counts[1].labelKey, "overview.open_invoices");
        EXPECT_EQ(card.counts[2].labelKey, "overview.overdue");
        // Only the review count leads somewhere; only the overdue count is coloured.
        EXPECT_EQ(card.counts[0].tap, CountLine::Tap::Review);
        EXPECT_EQ(card.counts[1].tap, CountLine::Tap::None);
        EXPECT_EQ(card.counts[2].tap, CountLine::Tap::None);
        EXPECT_FALSE(card.counts[0].coloured());
        EXPECT_FALSE(card.counts[1].coloured());
        EXPECT_EQ(card.counts[2].coloured(), c.overdueColoured);
    }
}

TEST_F(OverviewLogic, SummariesComeInTheServersOrder) {
    // The 7 in the middle is no tenant object. It is skipped without disturbing the order of its
    // neighbours, and an answer without the list gives no summaries at all.
    const Json overview = {
        {"tenants", Json::array({{{"tenant", "verein"}}, 7, {{"tenant", "haus"}}})}};
    const std::vector<Json> summaries = tenantSummaries(overview);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0]["tenant"], "verein");
    EXPECT_EQ(summaries[1]["tenant"], "haus");
    EXPECT_TRUE(tenantSummaries(Json{{"user", "demo"}}).empty());
}

TEST_F(OverviewLogic, ThePollSumsReviewAndOverdueOverTheTenants) {
    // For the two tenants review is 3 + 4 = 7 and overdue 1 + 0 = 1; unpaid is not part of the
    // sum. In the mixed row null and the text "2" add nothing, 2.9 is cut to 2 rather than rounded
    // to 3, and the entry that is no object is passed over, which leaves 2 and 5.
    const struct {
        const char* name;
        Json overview;
        PollCounts counts;
    } cases[] = {
        {"two tenants",
         {{"tenants",
           {{{"tenant", "a"}, {"review", 3}, {"overdue", 1}, {"unpaid", 9}},
            {{"tenant", "b"}, {"review", 4}, {"overdue", 0}}}}},
         {7, 1}},
        {"missing, null, text and fractional counts",
         {{"tenants",
           {{{"tenant", "a"}, {"review", nullptr}, {"overdue", "2"}},
            {{"tenant", "b"}, {"review", 2.9}},
            "not a tenant",
            {{"tenant", "c"}, {"overdue", 5}}}}},
         {2, 5}},
        {"no list", {{"tenants", "none"}}, {0, 0}},
        {"not an object", Json::array({1, 2}), {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pollCounts(c.overview), c.counts);
    }
}

TEST_F(OverviewLogic, InvoiceRows) {
    // The first row doubles as the German example after the loop, so it has to stay first. Amounts
    // arrive as text and are shown with two decimals: "1234.5" becomes €1,234.50, while a currency
    // such as CHF follows the number by its code. Only the state "overdue" changes the icon;
    // "partial" keeps the receipt.
    const struct {
        const char* name;
        Json invoice;
        OverviewRow expected;
    } cases[] = {
        {"overdue",
         {{"id", "d17"},
          {"tenant", "haus"},
          {"correspondent_name", "Stadtwerke"},
          {"type", "REC"},
          {"number", "R-17"},
          {"due", "2024-03-05"},
          {"payment_status", "overdue"},
          {"amount", "1234.5"},
          {"currency", "EUR"}},
         {OverviewRow::Icon::Overdue, "Stadtwerke · REC · R-17", "haus · due 2024-03-05 · overdue",
          "€1,234.50", "d17"}},
        {"partly paid, other currency",
         {{"id", "d18"},
          {"tenant", "firma"},
          {"correspondent", "acme"},
          {"title", "Lizenz"},
          {"due", "2024-12-01"},
          {"payment_status", "partial"},
          {"amount", "12"},
          {"currency", "CHF"}},
         {OverviewRow::Icon::Receipt, "acme · Lizenz", "firma · due 2024-12-01 · partly paid",
          "12.00 CHF", "d18"}},
        {"without due date, amount and state",
         {{"id", "d19"}, {"tenant", "haus"}, {"original_filename", "scan.pdf"}},
         {OverviewRow::Icon::Receipt, "scan.pdf", "haus · due –", "–", "d19"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoiceRow(c.invoice), c.expected);
    }
    // The same invoice again: the language is looked up when the row is built, so date order,
    // state word, separators and the place of the currency sign all change.
    core::setLanguage("de");
    const OverviewRow german = invoiceRow(cases[0].invoice);
    EXPECT_EQ(german.subtitle, "haus · fällig 05.03.2024 · überfällig");
    EXPECT_EQ(german.trailing, "1.234,50 €");
}

TEST_F(OverviewLogic, DeadlineRows) {
    // The state is shown for "proposed" but not for "open", the ordinary case, nor when it is
    // missing. The kind is shown as the server sends it, untranslated.
    const struct {
        const char* name;
        Json deadline;
        OverviewRow expected;
    } cases[] = {
        {"proposed, with document",
         {{"title", "Kündigungsfrist"},
          {"tenant", "haus"},
          {"kind", "contract"},
          {"status", "proposed"},
          {"due_date", "2024-05-01"},
          {"document_id", "d4"}},
         {OverviewRow::Icon::Deadline, "Kündigungsfrist", "haus · contract · proposed",
          "2024-05-01", "d4"}},
        {"open, without document",
         {{"title", "Steuererklärung"},
          {"tenant", "firma"},
          {"kind", "tax"},
          {"status", "open"},
          {"due_date", "2024-07-31"},
          {"document_id", nullptr}},
         {OverviewRow::Icon::Deadline, "Steuererklärung", "firma · tax", "2024-07-31",
          std::nullopt}},
        {"a title that is a number",
         {{"title", 2024},
          {"tenant", "verein"},
          {"kind", "x"},
          {"due_date", nullptr},
          {"document_id", 42}},
         {OverviewRow::Icon::Deadline, "2024", "verein · x", "–", "42"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row checks conversion: a title of 2024 and a document id of 42 arrive as
        // numbers and come out as text. A null id gives no id at all, so the row has no document
        // to lead to.
        EXPECT_EQ(deadlineRow(c.deadline), c.expected);
    }
}

TEST_F(OverviewLogic, DocumentTitles) {
    // The parts are tried in order. The correspondent's name comes before its key, and null or
    // empty text counts as missing. Type and number follow, and the title "Strom" is used only
    // when neither is there. With none of these the last part of the path is taken, so
    // "2024/Rechnungen/a.pdf" gives "a.pdf", then the original file name, and at the end a generic
    // word.
    const struct {
        Json document;
        const char* expected;
    } cases[] = {
        {{{"correspondent_name", "Stadtwerke Musterstadt"},
          {"correspondent", "stadtwerke"},
          {"type", "REC"},
          {"number", "R-1"},
          {"title", "Strom"}},
         "Stadtwerke Musterstadt · REC · R-1"},
        {{{"correspondent_name", nullptr},
          {"correspondent", "stadtwerke"},
          {"number", nullptr},
          {"title", "Strom"}},
         "stadtwerke · Strom"},
        {{{"correspondent_name", ""}, {"path", "2024/Rechnungen/a.pdf"}}, "a.pdf"},
        {{{"path", nullptr}, {"original_filename", "IMG_1.png"}}, "IMG_1.png"},
        {Json::object(), "Document"},
    };
    // The rows have no names, so the document itself is printed to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(title(c.document), c.expected) << c.document.dump();
}

}  // namespace
}  // namespace tavlo::logic
