// The review list without a display: entry texts, and which document is
// selected after a load, after filing and when stepping through the list.

#include "logic/review_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n.h"
#include "logic/review_form.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Checks the functions that work on a plain vector of JSON items, with the selection held as an
// optional id and not as an index, so that it survives a reload. settledSelection fits the
// selection to a new list, removeFiled takes a filed item out and names the next one, and
// neighbour steps from the current one. This helper and idsOf translate between ids and items to
// keep the tables short. Entry texts depend on the global language, which the fixture sets back to
// English after each test.
std::vector<Json> itemsWithIds(std::initializer_list<const char*> ids) {
    std::vector<Json> items;
    for (const char* id : ids)
        items.push_back({{"id", id}});
    return items;
}

// Keeps order and duplicates, so comparing the result also shows items that moved or were left
// behind.
std::vector<std::string> idsOf(const std::vector<Json>& items) {
    std::vector<std::string> ids;
    for (const Json& item : items)
        ids.push_back(itemId(item));
    return ids;
}

class ReviewList : public ::testing::Test {
  protected:
    void TearDown() override { core::setLanguage("en"); }
};

// The title is the correspondent's name, then the file name, then the translated word for a
// document; an empty name counts as missing. In the subtitle a missing type becomes "?" and a
// missing date a dash, so those places stay filled. The notes part counts the checks and is left
// out for none or null.
TEST_F(ReviewList, EntriesShowNameTenantTypeDateAndNotes) {
    struct Case {
        const char* language;
        const char* item;
        const char* title;
        const char* subtitle;
    };
    const std::vector<Case> cases = {
        {"en",
         R"({"id": "1", "tenant": "haus", "correspondent_name": "Stadtwerke", "original_filename": "a.pdf",
             "type": "REC", "doc_date": "2026-12-01", "checks": [{"kind": "x"}, {"kind": "y"}]})",
         "Stadtwerke", "haus · REC · 2026-12-01 · 2\u00a0note(s)"},
        {"de",
         R"({"id": "1", "tenant": "haus", "correspondent_name": null, "original_filename": "a.pdf",
             "type": "REC", "doc_date": "2026-12-01", "checks": [{"kind": "x"}]})",
         "a.pdf", "haus · REC · 01.12.2026 · 1\u00a0Hinweis(e)"},
        {"en",
         R"({"id": "2", "tenant": "firma", "correspondent_name": null, "original_filename": null,
             "type": null, "doc_date": null, "checks": []})",
         "Document", "firma · ? · –"},
        {"de", R"({"id": "3", "tenant": "verein", "checks": null})", "Dokument", "verein · ? · –"},
        {"en", R"({"id": "4", "tenant": "haus", "correspondent_name": "", "type": "BES"})",
         "Document", "haus · BES · –"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        core::setLanguage(c.language);
        const ReviewEntry entry = reviewEntry(Json::parse(c.item));
        EXPECT_EQ(entry.title, c.title);
        EXPECT_EQ(entry.subtitle, c.subtitle);
    }
}

TEST_F(ReviewList, ALoadKeepsTheSelectionOrMovesItToTheFirst) {
    const auto items = itemsWithIds({"a", "b", "c"});
    EXPECT_EQ(settledSelection(items, std::string("b")), "b");
    EXPECT_EQ(settledSelection(items, std::string("gone")), "a");
    EXPECT_EQ(settledSelection(items, std::nullopt), "a");
    // With no items the old id must not linger, as it would point to nothing.
    EXPECT_EQ(settledSelection({}, std::string("a")), std::nullopt);
    EXPECT_EQ(shownIndex(items, std::string("c")), 2u);
    // An id that is gone falls back to index 0, matching settledSelection's move to the first
    // item. nullopt is kept for the empty list.
    EXPECT_EQ(shownIndex(items, std::string("gone")), 0u);
    EXPECT_EQ(shownIndex({}, std::nullopt), std::nullopt);
}

// The selection goes to the item after the filed one, or to the last one left if the filed item
// was at the end. In a, b, a, c the first a decides: b follows it and is selected, not the c after
// the second a.
TEST_F(ReviewList, FilingSelectsTheFollowingItemOrTheNewLast) {
    struct Case {
        std::vector<Json> items;
        const char* filed;
        std::vector<std::string> left;
        std::optional<std::string> selected;
    };
    const std::vector<Case> cases = {
        {itemsWithIds({"a", "b", "c"}), "b", {"a", "c"}, "c"},
        {itemsWithIds({"a", "b", "c"}), "a", {"b", "c"}, "b"},
        {itemsWithIds({"a", "b", "c"}), "c", {"a", "b"}, "b"},
        {itemsWithIds({"a"}), "a", {}, std::nullopt},
        // Every item with the id goes.
        {itemsWithIds({"a", "b", "a", "c"}), "a", {"b", "c"}, "b"},
        // An id that is not listed changes nothing but the selection.
        {itemsWithIds({"a", "b"}), "x", {"a", "b"}, "a"},
    };
    // Taken by value because removeFiled changes the vector it is given.
    for (Case c : cases) {
        SCOPED_TRACE(c.filed);
        const auto selected = removeFiled(c.items, c.filed);
        EXPECT_EQ(idsOf(c.items), c.left);
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(ReviewList, StepsStopAtEitherEnd) {
    const auto items = itemsWithIds({"a", "b", "c"});
    EXPECT_EQ(neighbour(items, std::string("a"), 1), "b");
    EXPECT_EQ(neighbour(items, std::string("c"), 1), std::nullopt);
    EXPECT_EQ(neighbour(items, std::string("b"), -1), "a");
    EXPECT_EQ(neighbour(items, std::string("a"), -1), std::nullopt);
    // With no selection the step starts from index 0, the item shownIndex falls back to, so one
    // step on leads to b.
    EXPECT_EQ(neighbour(items, std::nullopt, 1), "b") << "from the item shown first";
    EXPECT_EQ(neighbour({}, std::nullopt, 1), std::nullopt);
}

// filedPath reads the path and filedName cuts it after the last slash. A path that is null, a
// number or missing, or an answer that is an array, gives an empty name and does not throw.
TEST_F(ReviewList, TheFiledNameIsThePathsLastPart) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"path": "2026/Rechnungen/2026-12-01_stadtwerke.pdf"})", "2026-12-01_stadtwerke.pdf"},
        {R"({"path": "plain.pdf"})", "plain.pdf"},
        {R"({"path": ""})", ""},
        {R"({"path": null})", ""},
        {R"({"path": 7})", ""},
        {R"({"message": "filed"})", ""},
        {R"([])", ""},
    };
    for (const auto& [answer, name] : cases)
        EXPECT_EQ(filedName(filedPath(Json::parse(answer))), name) << answer;
}

TEST_F(ReviewList, AnItemsTenantChoosesItsChoices) {
    EXPECT_EQ(itemTenant(Json::parse(R"({"tenant": "haus"})")), "haus");
    EXPECT_EQ(itemTenant(Json::parse(R"({"tenant": null})")), "");
    // A bare string is not an object with a tenant member, even if it spells a tenant's name.
    EXPECT_EQ(itemTenant(Json::parse(R"("haus")")), "");
}

}  // namespace
}  // namespace tavlo::logic
