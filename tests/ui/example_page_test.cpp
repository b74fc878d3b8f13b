// The table of destinations with a page of its own: the example page of
// docs/ARCHITECTURE.md added as one row, shown by the frame in the table's
// order, hidden from who the row's role check leaves out, reached by
// Ctrl+digits and following a language change.

#include "example_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/frame/shell.h"

namespace tavlo::ui {
namespace {

using enum PageKind;
using example::k_roles_kind;
using example::RolesPage;

TEST(ExampleRoleLines, OneLinePerTenantSortedWithTheRolesName) {
    const std::vector<logic::example::RoleLine> lines =
        logic::example::roleLines({{"verein", "reader"}, {"haus", "owner"}, {"x", "boss"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].tenant, "haus");
    EXPECT_EQ(lines[0].roleKey, "role.owner");
    EXPECT_EQ(lines[1].tenant, "verein");
    EXPECT_EQ(lines[1].roleKey, "role.reader");
    EXPECT_EQ(lines[2].roleKey, "") << "a role the app does not name is shown as sent";
    EXPECT_EQ(lines[2].role, "boss");
}

class DestinationTableTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A table of the test's own: two of the app's rows around the example.
        table_ = {*findDestination(appDestinations(), Search), example::k_roles_destination,
                  *findDestination(appDestinations(), Overview)};
        state().destinations = table_;
    }

    void TearDown() override {
        closeWindow();
        shell.reset();
        ScreenTest::TearDown();
    }

    void showFrame() {
        shell = std::make_unique<Shell>(state());
        showAlone(*shell, 1000, 640);
    }

    RolesPage* rolesPage() { return dynamic_cast<RolesPage*>(shell->page(k_roles_kind)); }

    std::vector<Destination> table_;
    std::unique_ptr<Shell> shell;
};

TEST_F(DestinationTableTest, ExamplePageIsShownInTheTablesPlaceAndFollowsTheLanguage) {
    fakeSession("demo", {{"verein", "reader"}, {"haus", "owner"}});
    showFrame();
    EXPECT_EQ(shell->destinations(), (std::vector<PageKind>{Search, k_roles_kind, Overview}));
    EXPECT_EQ(shell->railLabel(1), "Tenant");

    ASSERT_TRUE(press("<Control>2"));
    RolesPage* page = rolesPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shell->visiblePage(), page);
    EXPECT_EQ(page->header().title(), "Tenant");
    EXPECT_EQ(page->lines(), (std::vector<std::string>{"haus – owner", "verein – reader"}));

    state().setLanguage("de");
    EXPECT_EQ(shell->railLabel(1), "Mandant");
    EXPECT_EQ(page->header().title(), "Mandant");
    EXPECT_EQ(page->lines(), (std::vector<std::string>{"haus – Besitzer", "verein – Leser"}));
    EXPECT_EQ(rolesPage(), page) << "the page follows the language in place";
    state().setLanguage("en");
}

TEST_F(DestinationTableTest, CtrlDigitsFollowTheTablesOrder) {
    fakeSession("demo", {{"haus", "owner"}});
    showFrame();
    const struct {
        const char* key;
        int index;
        PageKind kind;
    } cases[] = {
        {"<Control>3", 2, Overview}, {"<Control>1", 0, Search}, {"<Control>2", 1, k_roles_kind}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(press(c.key));
        EXPECT_EQ(state().page, c.index);
        EXPECT_EQ(shell->visiblePage(), shell->page(c.kind));
        EXPECT_TRUE(shell->railItem(c.index).get_active());
    }
    // Three rows: no fourth destination to go to.
    EXPECT_FALSE(press("<Control>4"));
    EXPECT_EQ(shell->shortcuts().front().shortcuts.front().first, "<Control>1...<Control>3");
}

TEST_F(DestinationTableTest, RowsRoleCheckHidesTheExampleFromAReader) {
    fakeSession("demo", {{"verein", "reader"}});
    showFrame();
    EXPECT_FALSE(state().mayShow(k_roles_kind));
    EXPECT_EQ(shell->destinations(), (std::vector<PageKind>{Search, Overview}));
    EXPECT_EQ(rolesPage(), nullptr);
    ASSERT_TRUE(press("<Control>2"));
    EXPECT_EQ(shell->visiblePage(), shell->page(Overview)) << "the reader's second destination";
    EXPECT_FALSE(press("<Control>3"));

    // The same reader made an owner: the row comes back in its place.
    state().session = testing::session("demo", {{"verein", "reader"}, {"haus", "owner"}});
    state().goTo(k_roles_kind);
    EXPECT_EQ(shell->destinations(), (std::vector<PageKind>{Search, k_roles_kind, Overview}));
    EXPECT_EQ(state().page, 1);
    EXPECT_EQ(shell->visiblePage(), rolesPage());
}

}  // namespace
}  // namespace tavlo::ui
