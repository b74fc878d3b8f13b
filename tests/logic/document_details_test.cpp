// The document page's decisions without a display: who may edit and correct,
// the edit menu's entries, the rows of the details, the tag chips, the
// proposed download name and the fields dialog's starting values.

#include "logic/document_details.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Builds documents as Json, joins page data to them with attachPage, and checks what the document
// page derives from both: permissions, menu entries, fact rows, tags, download name and field
// values. Where page data exists it takes precedence over the document or the user's role, and
// null page data counts as none. Labels and default names follow the current language, so the
// fixture sets English before and after each test, even one that ends in German.
class DocumentDetails : public ::testing::Test {
  protected:
    void SetUp() override { core::setLanguage("en"); }
    void TearDown() override { core::setLanguage("en"); }
};

// A null page stands for no page data at all, which differs from an empty object. The tenant haus
// is what the role checks look for in the list of tenants.
Json filed(Json page) {
    Json doc = {{"id", "1001"}, {"tenant", "haus"}, {"status", "filed"}};
    attachPage(doc, std::move(page));
    return doc;
}

TEST_F(DocumentDetails, EditingAndCorrectingFollowThePageDataElseTheRole) {
    // The tenants in which the user may edit. The document belongs to haus, so a list with firma
    // alone grants nothing.
    const std::vector<std::string> editor = {"firma", "haus"};
    const std::vector<std::string> none;
    struct Case {
        const char* what;
        Json document;
        std::vector<std::string> tenants;
        bool edit;
        bool correct;
    };
    // Correcting needs the status filed on top of the right to edit, so this document may be
    // edited but not corrected.
    const Json review = [] {
        Json doc = filed({{"can_edit", true}, {"gobd", nullptr}});
        doc["status"] = "review";
        return doc;
    }();
    // Once page data exists, can_edit must be the boolean true: the text "true" and a missing
    // member both refuse, even for an editor of haus. The gobd member works the other way round:
    // null or missing leaves correcting open, while an object and even false lock it.
    const Case cases[] = {
        {"page says yes", filed({{"can_edit", true}, {"gobd", nullptr}}), none, true, true},
        {"page says no, even to an owner", filed({{"can_edit", false}}), editor, false, false},
        {"only true counts", filed({{"can_edit", "true"}}), editor, false, false},
        {"page without can_edit", filed(Json::object()), editor, false, false},
        {"no page data: editor of the tenant", filed(nullptr), editor, true, true},
        {"no page data: no role", filed(nullptr), {"firma"}, false, false},
        {"locked by gobd", filed({{"can_edit", true}, {"gobd", {{"reason", "x"}}}}), editor, true,
         false},
        {"gobd of any value", filed({{"can_edit", true}, {"gobd", false}}), editor, true, false},
        {"gobd missing", filed({{"can_edit", true}}), editor, true, true},
        {"not filed", review, editor, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canEdit(c.document, c.tenants), c.edit);
        EXPECT_EQ(canCorrect(c.document, c.tenants), c.correct);
    }
}

TEST_F(DocumentDetails, MenuOffersEachEntryWhenItAppliesInItsOrder) {
    using enum EditEntry;
    const std::vector<std::string> editor = {"haus"};
    // Tax, employer and paper are offered because these members are objects. What they contain
    // does not matter here, as relevant is false and the other two hold null.
    const Json all = {{"can_edit", true},
                      {"gobd", nullptr},
                      {"tax", {{"relevant", false}}},
                      {"employer", {{"current", nullptr}}},
                      {"paper", {{"original", nullptr}}}};
    struct Case {
        const char* what;
        Json payment;
        Json page;
        const char* status;
        std::vector<EditEntry> expected;
    };
    // Paid is offered while the payment is open, partial or overdue, and not once it is paid,
    // refunded or null. A document in review loses Correct alone. Without page data the editor
    // role still brings Correct, Fields and Tags, but the three entries that rest on page members
    // are gone.
    const Case cases[] = {
        {"everything", "open", all, "filed", {Correct, Fields, Tags, Paid, Tax, Employer, Paper}},
        {"overdue and partial are open too",
         "partial",
         all,
         "filed",
         {Correct, Fields, Tags, Paid, Tax, Employer, Paper}},
        {"paid", "paid", all, "filed", {Correct, Fields, Tags, Tax, Employer, Paper}},
        {"refunded", "refunded", all, "filed", {Correct, Fields, Tags, Tax, Employer, Paper}},
        {"no payment status", nullptr, all, "filed", {Correct, Fields, Tags, Tax, Employer, Paper}},
        {"in review", "open", all, "review", {Fields, Tags, Paid, Tax, Employer, Paper}},
        {"without page data", "overdue", nullptr, "filed", {Correct, Fields, Tags, Paid}},
        {"page members that are no objects",
         nullptr,
         {{"can_edit", true}, {"tax", nullptr}, {"employer", "x"}, {"paper", Json::array()}},
         "filed",
         {Correct, Fields, Tags}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json doc = filed(c.page);
        // filed() has set the status to filed, so the case's own status has to be written
        // afterwards.
        doc["status"] = c.status;
        doc["payment_status"] = c.payment;
        EXPECT_EQ(editEntries(doc, editor), c.expected);
    }
    // These are a translation key and an icon name, not texts for display.
    EXPECT_STREQ(entryLabelKey(Correct), "correct.title");
    EXPECT_STREQ(entryLabelKey(Paper), "edit.paper");
    EXPECT_STREQ(entryIcon(Paper), "package-x-generic-symbolic");
}

TEST_F(DocumentDetails, FactsInOrderWithoutEmptyRows) {
    // The null correspondent_name makes the row fall back to the short name finanzamt. The field
    // called empty has no text and must not produce a row.
    Json doc = {{"id", "1113"},
                {"tenant", "haus"},
                {"area", "Privat"},
                {"correspondent", "finanzamt"},
                {"correspondent_name", nullptr},
                {"type", "BES"},
                {"doc_date", "2025-06-18"},
                {"number", "123/456"},
                {"status", "filed"},
                {"payment_status", "overdue"},
                {"paid_on", "2025-07-01"},
                {"path", "2025/Steuern/x.pdf"},
                {"original_filename", "scan.pdf"},
                {"language", "deu"},
                {"fields", {{"tax_number", "123"}, {"amount_gross", "12.00"}, {"empty", ""}}},
                {"tags", {"steuer", "2025"}}};
    // amount_gross is in both sources with different values, 12.00 and 13.00, to show which one
    // wins. The tax category is a key that has to be looked up in categories for its label.
    attachPage(doc, {{"can_edit", true},
                     {"fields",
                      {{{"name", "amount_gross"}, {"value", "13.00"}},
                       {{"name", "iban"}, {"value", "DE02"}},
                       {{"name", "count"}, {"value", 3}}}},
                     {"employer", {{"current", {{"id", 1}, {"name", "Muster AG"}}}}},
                     {"paper", {{"original", {{"label", "A-0042"}, {"location", "Ordner 3"}}}}},
                     {"tax",
                      {{"relevant", true},
                       {"category", "werbungskosten"},
                       {"year", 2024},
                       {"categories",
                        {{{"key", "handwerker"}, {"label", "Handwerker"}},
                         {{"key", "werbungskosten"}, {"label", "Werbungskosten"}}}}}}});
    // The rows have a fixed order with the fields last. Names such as amount_gross and iban get a
    // label, while tax_number and count appear as they are. The number 3 is written as text, and
    // the code deu becomes the language's name.
    const std::vector<FactRow> expected = {
        {"Tenant", "haus / Privat"},
        {"Correspondent", "finanzamt"},
        {"Type", "BES"},
        {"Date", "2025-06-18"},
        {"Number", "123/456"},
        {"Status", "filed"},
        {"Payment", "overdue"},
        {"Paid on", "2025-07-01"},
        {"Filed as", "2025/Steuern/x.pdf"},
        {"Received as", "scan.pdf"},
        {"Language", "German"},
        {"Employer", "Muster AG"},
        {"Paper original", "A-0042 \u00b7 Ordner 3"},
        {"Tax", "tax relevant \u00b7 Werbungskosten \u00b7 2024"},
        // The page data's value replaces the document's, new names join at the end.
        {"tax_number", "123"},
        {"Gross amount", "13.00"},
        {"IBAN", "DE02"},
        {"count", "3"},
    };
    EXPECT_EQ(documentFacts(doc), expected);
    EXPECT_EQ(tagChips(doc), (std::vector<std::string>{"#steuer", "#2025"}));

    // The same document in German changes the labels, the language's name and the form of the
    // date, 2025-06-18 becoming 18.06.2025, while the rows keep their places.
    core::setLanguage("de");
    const auto german = documentFacts(doc);
    // This must stop the test, since index 10 below would read past the end of a shorter list.
    ASSERT_GE(german.size(), 11u);
    EXPECT_EQ(german[0], (FactRow{"Mandant", "haus / Privat"}));
    EXPECT_EQ(german[3], (FactRow{"Datum", "18.06.2025"}));
    EXPECT_EQ(german[10], (FactRow{"Sprache", "Deutsch"}));
}

TEST_F(DocumentDetails, FactsLeaveOutWhatIsMissing) {
    struct Case {
        const char* what;
        Json document;
        Json page;
        std::vector<FactRow> expected;
    };
    // Each case expects the complete list, so a stray row fails it. A lone dash counts as empty,
    // and an irrelevant tax gives no row even with category and year. A category without a label
    // is dropped, "unknown" with 2026 giving "tax relevant · 2026", whereas the language code nld
    // is shown as it is. Where one half of a pair is null, the separator goes too.
    const Case cases[] = {
        {"only a tenant", {{"tenant", "haus"}, {"area", nullptr}}, nullptr, {{"Tenant", "haus"}}},
        {"name wins over the short name",
         {{"correspondent_name", "Stadtwerke"}, {"correspondent", "stadtwerke"}},
         nullptr,
         {{"Correspondent", "Stadtwerke"}}},
        {"empty and dash values",
         {{"type", ""}, {"number", "\u2013"}, {"doc_date", nullptr}, {"language", nullptr}},
         nullptr,
         {}},
        {"a tax that is not relevant",
         {{"status", "filed"}},
         {{"tax", {{"relevant", false}, {"category", "x"}, {"year", 2024}}}},
         {{"Status", "filed"}}},
        {"a relevant tax whose category has no label",
         Json::object(),
         {{"tax",
           {{"relevant", true},
            {"category", "unknown"},
            {"year", 2026},
            {"categories", {{{"key", "handwerker"}, {"label", "Handwerker"}}}}}}},
         {{"Tax", "tax relevant \u00b7 2026"}}},
        {"a relevant tax without category and year",
         Json::object(),
         {{"tax", {{"relevant", true}, {"category", nullptr}, {"year", nullptr}}}},
         {{"Tax", "tax relevant"}}},
        {"no current employer, an original without a number",
         Json::object(),
         {{"employer", {{"current", nullptr}}},
          {"paper", {{"original", {{"label", nullptr}, {"location", "Keller"}}}}}},
         {{"Paper original", "Keller"}}},
        {"an original without its place",
         Json::object(),
         {{"paper", {{"original", {{"label", "A-1"}, {"location", nullptr}}}}}},
         {{"Paper original", "A-1"}}},
        {"an unknown language code", {{"language", "nld"}}, nullptr, {{"Language", "nld"}}},
        {"field values written as text",
         {{"fields", {{"due_date", "2026-01-01"}, {"none", nullptr}, {"flag", true}}}},
         nullptr,
         {{"Due on", "2026-01-01"}, {"flag", "true"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // attachPage changes the document it is given, so it works on a copy of the constant case.
        Json doc = c.document;
        attachPage(doc, c.page);
        EXPECT_EQ(documentFacts(doc), c.expected);
    }
}

TEST_F(DocumentDetails, DownloadNameComesFromThePathThenTheOriginal) {
    struct Case {
        Json document;
        std::string english;
        std::string german;
    };
    // The part after the last slash counts, so 2026/Rechnungen/R-17.pdf gives R-17.pdf. The path
    // 2026/ leaves nothing after the slash, so the original name follows, cut the same way:
    // in/scan.pdf gives scan.pdf. With neither, a translated default is used.
    const Case cases[] = {
        {{{"path", "2026/Rechnungen/R-17.pdf"}, {"original_filename", "scan.pdf"}},
         "R-17.pdf",
         "R-17.pdf"},
        {{{"path", "R-17.pdf"}}, "R-17.pdf", "R-17.pdf"},
        {{{"path", nullptr}, {"original_filename", "scan.pdf"}}, "scan.pdf", "scan.pdf"},
        {{{"path", "2026/"}, {"original_filename", "in/scan.pdf"}}, "scan.pdf", "scan.pdf"},
        {{{"path", nullptr}, {"original_filename", nullptr}}, "document.pdf", "dokument.pdf"},
        {Json::object(), "document.pdf", "dokument.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.dump());
        // The previous turn ended in German, so English has to be set again in each one.
        core::setLanguage("en");
        EXPECT_EQ(downloadName(c.document), c.english);
        core::setLanguage("de");
        EXPECT_EQ(downloadName(c.document), c.german);
    }
}

TEST_F(DocumentDetails, FieldValuesComeFromThePageDataWhenThereIsSome) {
    // The 5 among the tags is no text, and documentTags leaves it out.
    Json doc = {{"fields", {{"invoice_number", "R-1"}, {"customer_number", "K-9"}}},
                {"tags", {"a", 5, "b"}}};
    attachPage(doc, nullptr);
    EXPECT_EQ(fieldValues(doc), (std::map<std::string, std::string>{{"invoice_number", "R-1"},
                                                                    {"customer_number", "K-9"}}));
    EXPECT_EQ(documentTags(doc), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(knownTags(doc).empty());

    // Attaching again replaces the earlier page data. fieldValues then reads the page's list
    // alone: invoice_number is R-2 and customer_number is gone. documentFacts differs here, since
    // it merges both sources. The number 12.5 becomes text.
    attachPage(doc, {{"fields",
                      {{{"name", "invoice_number"}, {"value", "R-2"}},
                       {{"name", "amount_net"}, {"value", 12.5}}}},
                     {"known_tags", {"strom", "auto"}}});
    EXPECT_EQ(fieldValues(doc), (std::map<std::string, std::string>{{"invoice_number", "R-2"},
                                                                    {"amount_net", "12.5"}}));
    EXPECT_EQ(knownTags(doc), (std::vector<std::string>{"strom", "auto"}));
}

}  // namespace
}  // namespace tavlo::logic
