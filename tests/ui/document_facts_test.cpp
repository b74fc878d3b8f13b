// The document's details view under the test display: rows and chips from a
// document object, following the language.

#include "ui/document/document_facts.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "logic/document_details.h"
#include "screen_fixture.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

// An empty fixture that gives these tests their own suite name. The state, the window and the
// screenshots come from what it builds on.
class DocumentFactsTest : public testing::ScreenTest {};

// One view goes through three stages in turn: filled in English, switched to German, then emptied.
// Each stage builds on the one before.
TEST_F(DocumentFactsTest, ShowsTheRowsAndTagsAndFollowsTheLanguage) {
    // Declared before the view, so it is destroyed after it.
    ThemeProvider theme;
    theme.apply(Brightness::Light);
    // The document holds stored codes, not display text: "partial" must appear as "partly paid"
    // and "deu" as "German". Tenant and area share one row, "haus / Auto".
    core::Json document = {{"tenant", "haus"},
                           {"area", "Auto"},
                           {"correspondent", "autohaus-lindner"},
                           {"type", "REC"},
                           {"doc_date", "2026-03-05"},
                           {"number", "AL-2026-3317"},
                           {"status", "filed"},
                           {"payment_status", "partial"},
                           {"path", "2026/Rechnungen/2026_autohaus-lindner_AL-2026-3317.pdf"},
                           {"original_filename", "scan_1119.pdf"},
                           {"language", "deu"},
                           {"fields", {{"kennzeichen", "MS-TV 2024"}}},
                           {"tags", {"auto", "werkstatt"}}};
    // The page data supplies the paper original and the gross amount, so it has to be attached
    // before the view gets the document.
    logic::attachPage(document,
                      {{"fields", {{{"name", "amount_gross"}, {"value", "860.00"}}}},
                       {"paper", {{"original", {{"label", "A-0007"}, {"location", "Ordner 3"}}}}}});
    DocumentFacts facts(state());
    facts.set_size_request(340, -1);
    show(facts, 340, 700);
    facts.setDocument(document);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The lists are compared whole and in order, so a missing, extra or swapped row fails. The
    // positions 3 and 9 used further down count from this list.
    const Rows english = {{"Tenant", "haus / Auto"},
                          {"Correspondent", "autohaus-lindner"},
                          {"Type", "REC"},
                          {"Date", "2026-03-05"},
                          {"Number", "AL-2026-3317"},
                          {"Status", "filed"},
                          {"Payment", "partly paid"},
                          {"Filed as", "2026/Rechnungen/2026_autohaus-lindner_AL-2026-3317.pdf"},
                          {"Received as", "scan_1119.pdf"},
                          {"Language", "German"},
                          {"Paper original", "A-0007 \u00b7 Ordner 3"},
                          {"kennzeichen", "MS-TV 2024"},
                          {"Gross amount", "860.00"}};
    EXPECT_EQ(facts.rows(), english);
    EXPECT_EQ(facts.tags(), (std::vector<std::string>{"#auto", "#werkstatt"}));
    EXPECT_FALSE(screenshot("document-facts.png").empty());

    // The document is not set again here: the view has to rebuild its rows by itself when the
    // language changes.
    state().setLanguage(std::string("de"));
    // Stops the test before an empty list is indexed.
    ASSERT_FALSE(facts.rows().empty());
    EXPECT_EQ(facts.rows()[3], (std::pair<std::string, std::string>{"Datum", "05.03.2026"}));
    EXPECT_EQ(facts.rows()[9], (std::pair<std::string, std::string>{"Sprache", "Deutsch"}));

    // A document without tags shows no chips; nothing at all shows nothing.
    document["tags"] = core::Json::array();
    facts.setDocument(document);
    EXPECT_TRUE(facts.tags().empty());
    facts.setDocument(nullptr);
    EXPECT_TRUE(facts.rows().empty());
}

}  // namespace
}  // namespace tavlo::ui
