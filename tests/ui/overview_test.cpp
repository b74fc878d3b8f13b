// The overview page against the stand-in server: the three requests of a
// load, the tenant cards with their counts, the invoice and deadline rows,
// where they lead, the all-or-nothing load with its retry, and pictures of
// the page.

#include "ui/overview/overview.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/i18n.h"
#include "page_helpers.h"
#include "screen_fixture.h"
#include "ui/document/document.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

using testing::labelTexts;
using testing::listRows;
using testing::Shot;

// Holds the page under test. The window only shows it, which is why the window is closed before
// the page is released, here and in the screenshot loop.
class OverviewTest : public testing::ScreenTest {
  protected:
    void TearDown() override {
        closeWindow();
        page.reset();
        ScreenTest::TearDown();
    }

    // Shows a new page and returns once it is loaded and drawn, so that callers can read allocated
    // sizes. A failed ASSERT leaves only this helper, and the calling test goes on.
    void open(int width = 1000) {
        page = std::make_unique<OverviewPage>(state());
        show(*page, width, 760);
        ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
        ASSERT_TRUE(window().waitDrawn());
    }

    std::unique_ptr<OverviewPage> page;
};

TEST_F(OverviewTest, ShowsTenantCardsInvoicesAndDeadlinesFromThreeRequests) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Drops the requests made by signing in, so the counts below belong to the page's load alone.
    clearLog();
    open();
    EXPECT_EQ(countRequests("GET", "/api/v1/overview"), 1);
    EXPECT_EQ(countRequests("GET", "/api/v1/invoices/open"), 1);
    EXPECT_EQ(countRequests("GET", "/api/v1/deadlines"), 1);
    for (const auto& entry : log()) {
        if (entry["path"] == "/api/v1/deadlines") {
            // The same 60 days are named in the text shown when there are no deadlines.
            EXPECT_EQ(entry["query"], "days=60");
        }
    }

    // One card per tenant in the server's order, each 260 pixels wide.
    const std::vector<Gtk::Widget*> cards = page->tenantCards().get_children();
    ASSERT_EQ(cards.size(), 3u);
    const std::vector<std::string> haus = labelTexts(*cards[0]);
    // Seven labels are the tenant's name at 0 and three captions at 1, 3 and 5, each followed by
    // one more text. Those at 2, 4 and 6 are not compared.
    ASSERT_EQ(haus.size(), 7u) << ::testing::PrintToString(haus);
    EXPECT_EQ(haus[0], "haus");
    EXPECT_EQ(haus[1], "Review");
    EXPECT_EQ(haus[3], "Open invoices");
    EXPECT_EQ(haus[5], "Overdue");
    EXPECT_EQ(labelTexts(*cards[1])[0], "firma");
    EXPECT_EQ(labelTexts(*cards[2])[0], "verein");
    // Three cards take 3 × 260 = 780 of the window's 1000 pixels, which leaves 220 for gaps and
    // margins. The equal y of the first and last card below shows that none wrapped.
    for (Gtk::Widget* card : cards)
        EXPECT_EQ(card->get_allocated_width(), 260);
    // Three cards fit side by side in a wide window.
    EXPECT_EQ(cards[0]->get_allocation().get_y(), cards[2]->get_allocation().get_y());

    const std::vector<ListRow*> invoices = listRows(page->invoiceList());
    ASSERT_FALSE(invoices.empty());
    EXPECT_FALSE(page->noInvoices().get_visible());
    bool overdueShown = false;
    for (ListRow* row : invoices) {
        EXPECT_NE(row->subtitle().find(" · due "), std::string::npos) << row->subtitle();
        // Collected over all rows with |=, because one marked row is enough and its position is
        // left open.
        overdueShown |= row->icon().get_style_context()->has_class("error-text");
    }
    EXPECT_TRUE(overdueShown) << "the demo has one overdue invoice";

    const std::vector<ListRow*> deadlines = listRows(page->deadlineList());
    // Stops the test here if the number differs, since the checks below index up to 4.
    ASSERT_EQ(deadlines.size(), 6u);
    EXPECT_EQ(deadlines[0]->title(), "Zahlung Werkstattrechnung (Rest)");
    // A proposed deadline carries its state as a third part; the next row has only two parts.
    EXPECT_EQ(deadlines[3]->subtitle(), "haus · Einspruch · proposed");
    EXPECT_EQ(deadlines[4]->subtitle(), "haus · Termin");
    EXPECT_TRUE(deadlines[0]->get_activatable());
    EXPECT_FALSE(deadlines[4]->get_activatable()) << "a deadline without a document";
}

TEST_F(OverviewTest, RowsOpenTheirDocumentsAndTheReviewCountSwitchesThePage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    // The document page a row pushed, or none.
    const auto shown = [&]() -> std::string {
        // The cast gives null for an empty navigator as well as for another kind of page. Both
        // become an empty string, which never equals an id waited for.
        auto* document = dynamic_cast<DocumentPage*>(navigator().top());
        return document ? document->documentId() : "";
    };

    const std::vector<ListRow*> deadlines = listRows(page->deadlineList());
    ASSERT_EQ(deadlines.size(), 6u);
    deadlines[1]->activate();
    ASSERT_TRUE(waitFor([&] { return shown() == "1114"; }));
    ASSERT_TRUE(navigator().pop());
    deadlines[4]->activate();  // no document
    // Nothing is expected to happen, so there is no condition to wait for. The test gives a page
    // the time to appear and then checks that none did.
    idle(std::chrono::milliseconds(100));
    EXPECT_EQ(navigator().depth(), 0u);

    // The invoice's own id, as the server listed it.
    std::optional<std::vector<core::Json>> invoices;
    // Asks the server directly for the same list the page shows. The optional stays empty until
    // the answer is in, which tells "no answer yet" from "no invoices".
    state().call(scope, &core::TavloApi::openInvoices,
                 [&](core::Result<std::vector<core::Json>> r) { invoices = r.get(); });
    ASSERT_TRUE(waitFor([&] { return invoices.has_value(); }));
    const std::vector<ListRow*> rows = listRows(page->invoiceList());
    // The last row is matched to the last invoice by position, which only works if both lists have
    // the same length.
    ASSERT_EQ(rows.size(), invoices->size());
    rows.back()->activate();
    ASSERT_TRUE(waitFor([&] { return shown() == invoices->back()["id"].get<std::string>(); }));
    ASSERT_TRUE(navigator().pop());
    EXPECT_TRUE(platform().urlLauncher->opened.empty()) << "the app's own page, not the browser";

    // The review count of a card leads to the review page.
    Gtk::Widget* card = page->tenantCards().get_children().at(1);
    std::vector<Gtk::Button*> buttons;
    // Looks at the card's direct children only; a button nested deeper would not be counted. A
    // card that is no container makes the reference cast throw, which fails the test.
    for (Gtk::Widget* line : dynamic_cast<Gtk::Container&>(*card).get_children()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(line))
            buttons.push_back(button);
    }
    ASSERT_EQ(buttons.size(), 1u) << "only the review count is a button";
    Gtk::Button* reviewCount = buttons[0];
    // The first 7 characters are "Review" and the space after it; what follows is not compared.
    EXPECT_EQ(reviewCount->get_accessible()->get_name().substr(0, 7), "Review ");
    // Makes sure the 1 below comes from the click.
    EXPECT_EQ(state().page, 0);
    reviewCount->clicked();
    EXPECT_EQ(state().page, 1);
}

TEST_F(OverviewTest, OneFailedRequestFailsTheLoadAndRetryRefreshesAndPolls) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // With "times" at 1 the first load uses the fault up, so the retry needs no clean-up to
    // succeed.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/deadlines", "status": 503, "times": 1})");
    // Built by hand, because open() waits for a loaded page and this load is meant to fail.
    page = std::make_unique<OverviewPage>(state());
    show(*page);
    ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Failed; }));
    auto& indicator = const_cast<Loader&>(page->view()).indicator();
    EXPECT_FALSE(indicator.errorText().empty());
    EXPECT_FALSE(page->view().showsContent()) << "no partial data";
    ASSERT_NE(indicator.retryButton(), nullptr);
    EXPECT_EQ(indicator.retryButton()->get_label(), "Try again");

    clearLog();
    // The local hides the fixture's method of the same name, hence this->. It is read before the
    // click so that the retry's poll counts as new.
    const int polls = this->polls();
    indicator.retryButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    EXPECT_TRUE(page->view().showsContent());
    // The retry is a refresh: a new load, and a poll for the review badge.
    ASSERT_TRUE(waitFor([&] { return this->polls() > polls; }));
    // One request is the page's load and the other the poll. Counted before the poll was seen, it
    // could still be 1.
    EXPECT_EQ(countRequests("GET", "/api/v1/overview"), 2);

    // A failed reload replaces what was shown; F5 tries again.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/invoices/open", "status": 500, "times": 1})");
    EXPECT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Failed; }));
    EXPECT_FALSE(page->view().showsContent());
    // The single fault is spent, so the same key now loads the page from its failed state.
    EXPECT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
}

TEST_F(OverviewTest, AReloadKeepsTheDataShownUntilItsAnswers) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    const std::size_t rows = listRows(page->invoiceList()).size();
    server().hook("POST", "/__test__/invoices/add-overdue", R"({"tenant": "haus", "count": 2})");
    // Only the overview's answer is held back for 400 ms. The invoices can answer earlier, and
    // their two new rows still have to wait for the whole load.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/overview", "delay_ms": 400, "times": 1})");
    page->refresh();
    // Read straight after the refresh, without a wait: the phase changes at once while the old
    // content stays.
    EXPECT_EQ(page->view().phase(), Loader::Phase::Loading);
    EXPECT_TRUE(page->view().showsContent());
    EXPECT_EQ(listRows(page->invoiceList()).size(), rows);
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    EXPECT_EQ(listRows(page->invoiceList()).size(), rows + 2);
}

TEST_F(OverviewTest, WithoutInvoicesAndDeadlinesTheirTextsShow) {
    // This user has no tenants, so cards, invoices and deadlines are all empty.
    ASSERT_EQ(signIn("admin"), std::nullopt);
    open();
    EXPECT_TRUE(page->tenantCards().get_children().empty());
    EXPECT_TRUE(page->noInvoices().get_visible());
    EXPECT_EQ(page->noInvoices().get_text(), "No open invoices.");
    EXPECT_TRUE(page->noDeadlines().get_visible());
    EXPECT_EQ(page->noDeadlines().get_text(), "No deadlines in the next 60 days.");
    EXPECT_FALSE(page->invoiceList().get_visible());
    state().setLanguage("de");
    // There is no wait after the change of language, so the text has to be replaced within
    // setLanguage.
    EXPECT_EQ(page->noDeadlines().get_text(), "Keine Fristen in den nächsten 60 Tagen.");
}

TEST_F(OverviewTest, TextsFollowTheLanguage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    const std::vector<ListRow*> before = listRows(page->deadlineList());
    EXPECT_EQ(before[3]->subtitle(), "haus · Einspruch · proposed");
    state().setLanguage("de");
    // The rows are fetched again and the old pointers are not used any more, as a change of
    // language may build new rows.
    const std::vector<ListRow*> after = listRows(page->deadlineList());
    ASSERT_EQ(after.size(), 6u);
    // Only the state is translated. The tenant and the kind of deadline read the same in both
    // languages.
    EXPECT_EQ(after[3]->subtitle(), "haus · Einspruch · Vorschlag");
    EXPECT_EQ(labelTexts(*page->tenantCards().get_children().at(0))[3], "Offene Rechnungen");
    EXPECT_EQ(page->header().title(), "Übersicht");
}

TEST_F(OverviewTest, Screenshots) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    auto settings = Gtk::Settings::get_default();
    // Without animations no picture is taken halfway through a transition.
    settings->property_gtk_enable_animations() = false;
    for (const Shot& shot : {Shot{"overview-wide.png", 1000, "en", Brightness::Light},
                             Shot{"overview-compact.png", 600, "en", Brightness::Light},
                             Shot{"overview-wide-de.png", 1000, "de", Brightness::Light},
                             Shot{"overview-compact-de-dark.png", 600, "de", Brightness::Dark}}) {
        SCOPED_TRACE(shot.file);
        state().setLanguage(shot.language);
        // Applied before the page is opened, so its first drawing already has the right colours,
        // and kept until the page is gone at the end of the round.
        ThemeProvider theme;
        theme.apply(shot.brightness);
        open(shot.width);
        // Checks only that a picture was made; it is not compared with an earlier one.
        EXPECT_FALSE(screenshot(shot.file).empty());
        // The next open() replaces the page, so the window must have let go of the old one by
        // then.
        closeWindow();
        page.reset();
    }
}

}  // namespace
}  // namespace tavlo::ui
