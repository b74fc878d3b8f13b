// The search page against the stand-in server: pages of 50 hits with the
// total and the load-more entry, Enter while a search or its next page runs,
// the text of the field at the moment of asking, failures, hits that open
// their documents, the focus, and pictures of the page.

#include "ui/search/search.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/i18n.h"
#include "page_helpers.h"
#include "screen_fixture.h"
#include "ui/document/document.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/frame/shell.h"

namespace tavlo::ui {
namespace {

class SearchTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // A skip or fatal failure in the base SetUp() only leaves that function, so it is checked
        // again here before the sign-in uses the fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(signIn("demo"), std::nullopt);
        clearLog();
    }
    void TearDown() override {
        // The window showing the page closes first, then the page goes, and the base class comes
        // last because the page was built on its state().
        closeWindow();
        page.reset();
        ScreenTest::TearDown();
    }

    // The new page is built before an earlier one in the pointer is destroyed, so a test that
    // opens repeatedly closes the window and resets the page in between, as Screenshots does.
    void open(int width = 1000) {
        page = std::make_unique<SearchPage>(state());
        show(*page, width, 700);
    }

    // Types the text and presses Enter in the field, as a user does.
    void enter(const std::string& text) {
        page->query().set_text(text);
        page->query().activate();
    }

    // The query strings of the search requests, oldest first.
    std::vector<std::string> searches() const {
        // The log is read anew on each call, so this can be polled inside waitFor().
        std::vector<std::string> queries;
        for (const auto& entry : log()) {
            if (entry["path"] == "/api/v1/search")
                queries.push_back(entry["query"]);
        }
        return queries;
    }

    // This works because the busy flag is already up when enter() returns; otherwise the wait
    // could end at once on the old list. A failed search ends it too.
    bool idleAgain() {
        return waitFor([&] { return !page->list().busy(); });
    }

    std::unique_ptr<SearchPage> page;
};

TEST_F(SearchTest, PagesThroughTheArchiveFiftyHitsAtATime) {
    open();
    EXPECT_FALSE(page->totalLine().get_visible()) << "nothing searched yet";
    EXPECT_TRUE(page->hitRows().empty());
    enter("Rechnung");
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(page->hitRows().size(), 50u);
    EXPECT_TRUE(page->totalLine().get_visible());
    // The total comes from the answer, not from counting rows: 50 are shown while 114 exist.
    EXPECT_EQ(page->totalLine().get_text(), "114 hits");
    EXPECT_TRUE(page->offersMore());

    page->moreButton().clicked();
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(page->hitRows().size(), 100u);
    EXPECT_TRUE(page->offersMore());
    page->moreButton().clicked();
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(page->hitRows().size(), 114u);
    EXPECT_FALSE(page->offersMore());
    // The offset is the number of rows already shown: 0, then 50, then 100. The third page brings
    // the remaining 14, and with 114 of 114 shown no more are offered.
    EXPECT_EQ(searches(), (std::vector<std::string>{"q=Rechnung&limit=50&offset=0",
                                                    "q=Rechnung&limit=50&offset=50",
                                                    "q=Rechnung&limit=50&offset=100"}));
    // The load-more entry stays the last one while it is there.
    EXPECT_EQ(page->hitList().get_children().size(), 115u);

    // A new search replaces the list.
    enter("  Stadtwerke ");
    ASSERT_TRUE(idleAgain());
    // Fewer than 50 rows after 114 proves that the list was replaced and not extended.
    EXPECT_LT(page->hitRows().size(), 50u);
    EXPECT_FALSE(page->hitRows().empty());
    EXPECT_EQ(searches().back(), "q=Stadtwerke&limit=50&offset=0");
}

TEST_F(SearchTest, AnEmptyQuerySendsNoTextAndHitsShowTitleAndSubtitle) {
    open();
    enter("   ");
    ASSERT_TRUE(idleAgain());
    // The blanks are trimmed away, and an empty text leaves out the q parameter instead of sending
    // it empty.
    EXPECT_EQ(searches(), (std::vector<std::string>{"limit=50&offset=0"}));
    // Without this check an empty list would pass the loop below untested.
    ASSERT_FALSE(page->hitRows().empty());
    for (ListRow* row : page->hitRows()) {
        EXPECT_FALSE(row->title().empty());
        EXPECT_NE(row->subtitle().find(" · "), std::string::npos) << row->subtitle();
    }
}

TEST_F(SearchTest, LoadMoreAsksWithTheTextTheFieldHoldsNow) {
    open();
    enter("Rechnung");
    ASSERT_TRUE(idleAgain());
    page->query().set_text("Stadtwerke");
    page->moreButton().clicked();
    ASSERT_TRUE(idleAgain());
    // The text changed without Enter, so the old list still stands: q follows the field, while the
    // offset counts the 50 Rechnung rows.
    EXPECT_EQ(searches().back(), "q=Stadtwerke&limit=50&offset=50");
}

TEST_F(SearchTest, EnterSearchesAgainWhileTheButtonsWait) {
    open();
    // The delay applies to one request only, so the second search is answered long before the
    // first.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/search", "delay_ms": 600, "times": 1})");
    enter("Rechnung");
    EXPECT_TRUE(page->list().busy());
    EXPECT_FALSE(page->submitButton().get_sensitive());
    // The first search is at the server, where it waits: a search replaced
    // before it was sent is never sent at all.
    ASSERT_TRUE(waitFor([&] { return searches().size() == 1; }));
    // This click must add no request; the count of two at the end of the test would otherwise be
    // three.
    page->submitButton().clicked();
    EXPECT_EQ(page->list().busy(), true);

    // Enter is never blocked: a second search starts at once and its answer
    // is the list; the slow first answer is dropped when it comes.
    enter("Stadtwerke");
    ASSERT_TRUE(waitFor([&] { return searches().size() == 2; }));
    ASSERT_TRUE(idleAgain());
    EXPECT_TRUE(page->submitButton().get_sensitive());
    const std::size_t shown = page->hitRows().size();
    ASSERT_GT(shown, 0u);
    EXPECT_LT(shown, 50u);
    // The slow answer has to be in before the rows are compared, or the check would pass without
    // testing anything.
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/search"));
    EXPECT_EQ(page->hitRows().size(), shown) << "the replaced search's hits never join";
    EXPECT_EQ(searches().size(), 2u) << "the disabled button sent nothing";
}

TEST_F(SearchTest, ANewSearchWhileMoreLoadsDropsThePageOfTheOldList) {
    open();
    enter("Rechnung");
    ASSERT_TRUE(idleAgain());
    // Posted after the first search is done, so the delay hits the load-more request.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/search", "delay_ms": 600, "times": 1})");
    page->moreButton().clicked();
    // Two requests are the first page and the held next page, so the new search really overtakes
    // one under way.
    ASSERT_TRUE(waitFor([&] { return searches().size() == 2; }));
    enter("Stadtwerke");
    ASSERT_TRUE(idleAgain());
    const std::size_t shown = page->hitRows().size();
    ASSERT_GT(shown, 0u);
    EXPECT_LT(shown, 50u);
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/search"));
    EXPECT_EQ(page->hitRows().size(), shown) << "the old list's next page never joins";
    EXPECT_FALSE(page->list().busy());
    EXPECT_EQ(searches().back(), "q=Stadtwerke&limit=50&offset=0");
}

TEST_F(SearchTest, AFailureShowsItsTextAboveTheHitsThatStay) {
    open();
    enter("Rechnung");
    ASSERT_TRUE(idleAgain());
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/search", "status": 500, "times": 1})");
    page->moreButton().clicked();
    ASSERT_TRUE(idleAgain());
    EXPECT_TRUE(page->errorLine().get_visible());
    EXPECT_FALSE(page->errorLine().get_text().empty());
    EXPECT_TRUE(page->errorLine().get_style_context()->has_class("error-text"));
    EXPECT_EQ(page->hitRows().size(), 50u);
    EXPECT_EQ(page->totalLine().get_text(), "114 hits");
    EXPECT_TRUE(page->offersMore());
    // The fault is used up, so the same entry works as a retry: it clears the error and takes the
    // list from 50 to 100.
    page->moreButton().clicked();
    ASSERT_TRUE(idleAgain());
    EXPECT_FALSE(page->errorLine().get_visible());
    EXPECT_EQ(page->hitRows().size(), 100u);
}

TEST_F(SearchTest, AHitOpensItsDocument) {
    open();
    enter("Stadtwerke");
    ASSERT_TRUE(idleAgain());
    std::optional<core::Json> answer;
    // The same search is asked directly, so that row 1 can be compared with hit 1 of the server's
    // answer.
    state().call(scope, &core::TavloApi::search, std::string("Stadtwerke"), 0LL,
                 [&](core::Result<core::Json> r) { answer = r.get(); });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    const std::vector<ListRow*> rows = page->hitRows();
    ASSERT_GE(rows.size(), 2u);
    // The second row is used, as a page that opened the first hit regardless would pass with the
    // first.
    rows[1]->activate();
    DocumentPage* document = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The cast gives null while another page or none is on top, so the wait goes on until the
        // document is there.
        document = dynamic_cast<DocumentPage*>(navigator().top());
        return document != nullptr;
    }));
    EXPECT_EQ(document->documentId(), (*answer)["hits"][1]["document_id"].get<std::string>());
    ASSERT_TRUE(waitFor([&] { return document->view().phase() == Loader::Phase::Loaded; }));
    EXPECT_TRUE(press("Escape"));
    // Depth 0 after one Escape shows that the document was the only entry on the navigator.
    EXPECT_EQ(navigator().depth(), 0u);
}

TEST_F(SearchTest, TheQueryTakesTheFocusWhenThePageIsShown) {
    Shell shell(state());
    showAlone(shell, 1000, 700);
    auto* search = dynamic_cast<SearchPage*>(shell.page(PageKind::Search));
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(search->query().is_focus());
    state().goTo(2);
    ASSERT_TRUE(waitFor([&] { return search->query().is_focus(); }));
    search->query().set_text("typed");
    state().goTo(0);
    state().goTo(2);
    EXPECT_EQ(search->query().get_text(), "typed") << "the page keeps what was typed";
    // The shell is a local and dies before TearDown() runs, so the window showing it has to close
    // here.
    closeWindow();
}

TEST_F(SearchTest, Screenshots) {
    auto settings = Gtk::Settings::get_default();
    settings->property_gtk_enable_animations() = false;
    using testing::Shot;
    for (const Shot& shot : {Shot{"search-wide.png", 1000, "en", Brightness::Light},
                             Shot{"search-compact.png", 600, "en", Brightness::Light},
                             Shot{"search-wide-de-dark.png", 1000, "de", Brightness::Dark},
                             Shot{"search-compact-de.png", 600, "de", Brightness::Light}}) {
        SCOPED_TRACE(shot.file);
        // Language and theme are set before open(), so the page is built with both in place.
        state().setLanguage(shot.language);
        ThemeProvider theme;
        theme.apply(shot.brightness);
        open(shot.width);
        enter("Rechnung");
        ASSERT_TRUE(idleAgain());
        ASSERT_TRUE(window().waitDrawn());
        // This checks only that a picture came back; its content is not compared here.
        EXPECT_FALSE(screenshot(shot.file).empty());
        closeWindow();
        page.reset();
    }
}

}  // namespace
}  // namespace tavlo::ui
