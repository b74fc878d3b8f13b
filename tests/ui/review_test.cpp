// The review page under the test display against the stand-in server:
// filing and what is selected next, failures that keep the inputs, the
// choices cache, the keyboard loop, the narrow detail screen, a file that is
// no PDF, and screenshots. This program also runs under AddressSanitizer, so
// an answer or a rendered page that reaches a view that is gone fails it.

#include "ui/review/review.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/message_bar.h"
#include "ui/preview/pdf_preview.h"
#include "ui/review/review_form.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Holds the page and its message bar for one test. A test signs in, calls openPage, and then
// reaches forms through formOf, which waits for them; what was sent to the server is read back
// from the request log.
class ReviewPageTest : public testing::ScreenTest {
  protected:
    // The window lets go of the page before the page is destroyed, and the base fixture goes last
    // because the page was built on its state().
    void TearDown() override {
        closeWindow();
        page.reset();
        bar.reset();
        ScreenTest::TearDown();
    }

    // The page in a window of this size, its list loaded.
    ReviewPage& openPage(int width = 1280, int height = 800) {
        // A second call destroys the former page here, before its bar is replaced below, so the
        // old bar is no longer packed in a living page.
        page = std::make_unique<ReviewPage>(state());
        bar = std::make_unique<MessageBar>();
        page->pack_end(*bar, false, false);
        show(*page, width, height);
        // EXPECT rather than ASSERT, as the fatal macros work only in functions that return void.
        EXPECT_TRUE(waitFor([&] { return page->loaded(); }));
        return *page;
    }

    // Waits until the form of this document is shown and returns it.
    ReviewForm& formOf(const std::string& id) {
        // The form is null until its document's choices have arrived, so the pointer is checked
        // before the id on every turn of the wait.
        EXPECT_TRUE(waitFor([&] { return page->form() && page->form()->form().id() == id; }))
            << "no form for " << id;
        // The reference is good only while this form stays shown; after filing or selecting
        // another document, call formOf again.
        return *page->form();
    }

    // In list order from the top, so a test can compare the result with the ids in the order they
    // were added.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& item : page->items())
            out.push_back(item["id"].get<std::string>());
        return out;
    }

    // The bodies sent to approve this document, oldest first.
    std::vector<core::Json> approvals(const std::string& id) const {
        std::vector<core::Json> bodies;
        // Refused requests are in the log too, so a document that failed once and was then filed
        // has two bodies here.
        for (const auto& entry : log()) {
            if (entry["method"] == "POST" && entry["path"] == "/api/v1/review/" + id)
                bodies.push_back(core::Json::parse(entry["body"].get<std::string>()));
        }
        return bodies;
    }

    Gtk::Widget* focused() { return window().get_focus(); }

    // A tenant of its own for the administrator, with `count` waiting documents.
    std::vector<std::string> soloTenant(int count) {
        // The tenant has to exist before documents can be added to it. The ids come back in the
        // order the list shows them, which the keyboard test checks before it relies on it.
        server().hook("POST", "/__test__/tenants",
                      R"({"code": "solo", "name": "Solo", "roles": {"admin": "owner"}})");
        const json added = json::parse(
            server().hook("POST", "/__test__/review/add",
                          R"({"tenant": "solo", "count": )" + std::to_string(count) + "}"));
        return added["ids"].get<std::vector<std::string>>();
    }

    // Null until openPage has run; tests use it directly to reach the list, the preview and the
    // form.
    std::unique_ptr<ReviewPage> page;
    std::unique_ptr<MessageBar> bar;
};

TEST_F(ReviewPageTest, ListsEveryTenantsWaitingDocumentsAndSelectsTheFirst) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    EXPECT_EQ(page->items().size(), 12u);
    EXPECT_EQ(page->selectedId(), "1132");
    ASSERT_NE(page->row(0), nullptr);
    EXPECT_EQ(page->row(0)->title(), "Stadtwerke Musterstadt GmbH");
    // Tenant, type and date, then the number of notes only where there are some: row 10 below has
    // none and ends with its date. The no-break space keeps the number and its word on one line.
    EXPECT_EQ(page->row(0)->subtitle(), "haus · REC · 2026-12-01 · 1\u00a0note(s)");
    EXPECT_EQ(page->row(10)->subtitle(), "verein · REC · 2026-12-12");
    EXPECT_EQ(page->list().get_selected_row(), page->row(0));

    ReviewForm& form = formOf("1132");
    EXPECT_EQ(form.heading().get_text(), "Stadtwerke_Jahresabrechnung.pdf");
    EXPECT_EQ(form.correspondentSelect().selectedText(),
              "stadtwerke – Stadtwerke Musterstadt GmbH");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the prefix, whatever the folder name behind it.
    EXPECT_EQ(form.typeSelect().selectedText().rfind("REC – ", 0), 0u);
    EXPECT_EQ(form.dateEntry().get_text(), "2026-12-01");
    EXPECT_EQ(form.numberEntry().get_text(), "SW-2026-J-4471");
    EXPECT_TRUE(form.areaSelect().get_visible()) << "haus offers three areas";
    EXPECT_EQ(form.areaSelect().selectedText(), "Haus");
    EXPECT_EQ(form.checkTexts(),
              (std::vector<std::string>{"Betrag weicht stark vom Vorjahr ab (+38 %)."}));
    EXPECT_EQ(form.correspondentSelect().field().get_accessible()->get_name(), "Correspondent");
    ASSERT_NE(page->preview(), nullptr);
    EXPECT_EQ(page->preview()->documentId(), "1132");
    EXPECT_TRUE(waitFor([&] { return page->preview()->pageDrawn(0); }));
    EXPECT_EQ(page->preview()->pageCount(), 2);

    // Tapping an entry selects it; the list is not fetched again.
    page->row(3)->activate();
    ReviewForm& other = formOf("1135");
    // A correspondent the tenant does not know yet is suggested in the text field, and the
    // selector stays empty.
    EXPECT_EQ(other.newCorrespondentEntry().get_text(), "zahnarzt-lange");
    EXPECT_EQ(other.correspondentSelect().selected(), std::nullopt);
    EXPECT_EQ(page->preview()->documentId(), "1135");
    EXPECT_EQ(countRequests("GET", "/api/v1/review"), 1);
}

TEST_F(ReviewPageTest, FilingSelectsTheNextDocumentAtOnceAndPolls) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    // Taken before filing, so that the check further down can ask for exactly one less.
    const int reviewBefore = state().reviewCount;
    // Starts from the second document, so that the next one, 1134, can be told from a selection
    // that just falls back to the top of the list.
    page->select("1133");
    ReviewForm& form = formOf("1133");
    // Counted just before filing, since the overview may have been fetched any number of times by
    // now; only an increase after this point matters.
    const int polls = countRequests("GET", "/api/v1/overview");
    form.submitButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 11; }));
    EXPECT_EQ(page->selectedId(), "1134");
    const std::vector<std::string> left = ids();
    EXPECT_EQ(left.front(), "1132");
    EXPECT_EQ(std::count(left.begin(), left.end(), "1133"), 0);
    formOf("1134");
    EXPECT_EQ(page->preview()->documentId(), "1134");
    // 1133 stood in row 1; with it gone, 1134 has moved up into that row.
    EXPECT_EQ(page->list().get_selected_row(), page->row(1));
    EXPECT_EQ(bar->text().rfind("Filed: ", 0), 0u) << bar->text();
    EXPECT_NE(bar->text().find(".pdf"), std::string::npos) << "the file name of the filed path";
    EXPECT_EQ(countRequests("GET", "/api/v1/review"), 1) << "the list is not fetched again";
    EXPECT_TRUE(waitFor([&] { return countRequests("GET", "/api/v1/overview") > polls; }));
    EXPECT_TRUE(waitFor([&] { return state().reviewCount == reviewBefore - 1; }));

    const std::vector<core::Json> sent = approvals("1133");
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole text checks the order of the keys as well, and that no other key, such
    // as new_correspondent, was sent. That works because core::Json keeps the order it parsed,
    // while plain nlohmann::json would sort the keys.
    EXPECT_EQ(
        sent[0].dump(),
        R"({"correspondent_id":3,"type":"BES","doc_date":"2026-12-09","number":"123/456/78901","area":"Privat","learn":false})");
}

TEST_F(ReviewPageTest, FiledWithItsButtonTheWorkGoesOnInTheNextForm) {
    const std::vector<std::string> added = soloTenant(2);
    ASSERT_EQ(signIn("admin"), std::nullopt);
    openPage();
    ASSERT_EQ(page->selectedId(), added[0]);
    ReviewForm& form = formOf(added[0]);
    // Tab to the form's button and press it with Enter: the button goes
    // insensitive while the document is filed, and gives the focus up.
    for (int i = 0; i < 20 && !form.submitButton().is_focus(); ++i)
        press("Tab");
    // The loop above gives up after 20 steps, so a button that Tab cannot reach fails here instead
    // of hanging the test.
    ASSERT_TRUE(form.submitButton().is_focus());
    EXPECT_TRUE(press("Return"));
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 1; }));
    ASSERT_EQ(page->selectedId(), added[1]);
    // formOf waits for the next form first; the focus can be compared only once its fields exist.
    EXPECT_EQ(focused(), &formOf(added[1]).correspondentSelect().field())
        << "the work goes on in the next form";
}

TEST_F(ReviewPageTest, TheKeyboardFilesOneDocumentAfterAnotherToTheEmptyList) {
    const std::vector<std::string> added = soloTenant(3);
    ASSERT_EQ(signIn("admin"), std::nullopt);
    openPage();
    ASSERT_EQ(ids(), added);
    // The last document: filing it selects the new last one.
    EXPECT_TRUE(press("<Alt>Down"));
    // Two steps lead from the first of three documents to the last.
    EXPECT_TRUE(press("<Alt>Down"));
    EXPECT_EQ(page->selectedId(), added[2]);
    // Puts the keyboard into the form once. From here on the test never sets the focus itself, so
    // each later check shows that the page moved it.
    formOf(added[2]).focusFirstField();
    EXPECT_TRUE(press("<Control>Return"));
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 2; }));
    // Nothing follows the last document, so the one above it is taken, not the first of the list.
    EXPECT_EQ(page->selectedId(), added[1]);
    ReviewForm& next = formOf(added[1]);
    EXPECT_EQ(focused(), &next.correspondentSelect().field())
        << "the loop goes on in the next form";

    EXPECT_TRUE(press("<Control>Return"));
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 1; }));
    EXPECT_EQ(page->selectedId(), added[0]);
    EXPECT_EQ(focused(), &formOf(added[0]).correspondentSelect().field());

    // The only document: afterwards the list is empty, without form or preview.
    EXPECT_TRUE(press("<Control>Return"));
    ASSERT_TRUE(waitFor([&] { return page->showsEmpty(); }));
    EXPECT_TRUE(page->emptyLabel().is_visible());
    EXPECT_EQ(page->emptyLabel().get_text(), core::t("review.empty"));
    EXPECT_EQ(page->form(), nullptr);
    // A preview object may remain after the last document; what counts is that it is not on
    // screen.
    EXPECT_FALSE(page->preview() != nullptr && page->preview()->is_visible() &&
                 page->preview()->get_mapped());
    EXPECT_FALSE(press("<Control>Return")) << "nothing left to file";
    EXPECT_TRUE(waitFor([&] { return state().reviewCount == 0; }));
    // One request for each document: neither the repeated key presses nor the last one on the
    // empty list sent anything twice.
    for (const std::string& id : added)
        EXPECT_EQ(approvals(id).size(), 1u) << id;
}

TEST_F(ReviewPageTest, AFailedApproveKeepsEveryInput) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Answers the next approval of this document with 409 and is then used up, so the second try
    // below reaches the real handler.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/review/1132", "method": "POST", "status": 409,
                      "body": "{\"detail\": \"Das Archiv ist gerade belegt.\"}",
                      "content_type": "application/json", "times": 1})");
    openPage();
    ReviewForm& form = formOf("1132");
    form.newCorrespondentEntry().set_text("stadtwerke-neu");
    // A short date and a number with spaces around it: both are changed for sending, so the checks
    // after the failure can tell whether the fields kept the raw text.
    form.dateEntry().set_text("3.2.26");
    form.numberEntry().set_text(" SW-9 ");
    form.learnCheck().set_active(true);
    form.submitButton().clicked();
    ASSERT_TRUE(waitFor([&] { return form.errorLabel().is_visible(); }));
    EXPECT_EQ(form.errorLabel().get_text(), "Das Archiv ist gerade belegt.");
    EXPECT_FALSE(form.form().busy);
    EXPECT_TRUE(form.submitButton().get_sensitive());
    // Compares addresses: the page must not have built a new form, which would also leave the
    // reference `form` dangling.
    EXPECT_EQ(page->form(), &form) << "the same form, with its inputs";
    EXPECT_EQ(form.newCorrespondentEntry().get_text(), "stadtwerke-neu");
    EXPECT_EQ(form.dateEntry().get_text(), "3.2.26");
    EXPECT_EQ(form.numberEntry().get_text(), " SW-9 ");
    EXPECT_TRUE(form.learnCheck().get_active());
    EXPECT_EQ(page->items().size(), 12u);
    EXPECT_EQ(page->selectedId(), "1132");

    // Submitting again files it, with what was typed.
    form.submitButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 11; }));
    const std::vector<core::Json> sent = approvals("1132");
    // The refused request and the repeated one; the second is looked at below.
    ASSERT_EQ(sent.size(), 2u);
    // The typed name goes out in place of correspondent_id, 3.2.26 becomes 2026-02-03, and the
    // number loses its outer spaces.
    EXPECT_EQ(
        sent[1].dump(),
        R"({"new_correspondent":"stadtwerke-neu","type":"REC","doc_date":"2026-02-03","number":"SW-9","area":"Haus","learn":true})");
}

TEST_F(ReviewPageTest, AnInvalidDateSendsNothingAndGermanDatesAreRead) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Set before the page is opened, so the form is built with the German date.
    state().setLanguage(std::string("de"));
    openPage();
    ReviewForm& form = formOf("1132");
    EXPECT_EQ(form.dateEntry().get_text(), "01.12.2026") << "the German date form";
    // Has the right shape but names a day that does not exist, so a check of the pattern alone
    // would let it pass.
    form.dateEntry().set_text("30.02.2026");
    form.submitButton().clicked();
    // Checked without waiting: the date is refused while the click is handled, before any request.
    EXPECT_EQ(form.errorLabel().get_text(), "Datum bitte als TT.MM.JJJJ.");
    EXPECT_TRUE(form.errorLabel().is_visible());
    // Gives a request sent by mistake the time to show up in the log, as an empty log right after
    // the click would prove little.
    idle(200ms);
    EXPECT_TRUE(approvals("1132").empty());

    // The other form is accepted as well, whatever the language.
    form.dateEntry().set_text("2026-1-5");
    form.submitButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 11; }));
    // The month and day are padded to two digits. Since the refused try sent nothing, the first
    // body is the one from this click.
    EXPECT_EQ(approvals("1132").at(0)["doc_date"], "2026-01-05");
    EXPECT_EQ(bar->text().rfind("Abgelegt: ", 0), 0u) << bar->text();
}

TEST_F(ReviewPageTest, WhileBusyTheButtonAndCtrlEnterRest) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/review/1132", "method": "POST", "delay_ms": 4000})");
    openPage();
    ReviewForm& form = formOf("1132");
    // The answer waits long enough that it cannot end the busy time before
    // the checks below, however slowly a loaded machine runs them.
    EXPECT_TRUE(press("<Control>Return"));
    // No wait here: the form has to be busy as soon as the key press returns, or a quick second
    // press could file the document twice.
    ASSERT_TRUE(form.form().busy);
    EXPECT_FALSE(form.submitButton().get_sensitive());
    EXPECT_FALSE(press("<Control>Return")) << "the command is off while busy";
    // clicked() emits the signal even on an insensitive button, so this reaches the handler and
    // shows that it holds back by itself while busy.
    form.submitButton().clicked();
    // The fields stay editable meanwhile.
    EXPECT_TRUE(form.numberEntry().get_sensitive());
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 11; }));
    // Two key presses and one click, but a single request.
    EXPECT_EQ(approvals("1132").size(), 1u);
}

TEST_F(ReviewPageTest, AnAnswerForAFormThatWentChangesNothing) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/review/1132", "method": "POST", "delay_ms": 600})");
    openPage();
    formOf("1132").submitButton().clicked();
    // The request must have reached the server before the selection moves; otherwise the test
    // would not cover an answer that is still on its way.
    ASSERT_TRUE(waitForRequests("POST", "/api/v1/review/1132"));
    // Another document before the answer: the form that asked is gone.
    EXPECT_TRUE(press("<Alt>Down"));
    formOf("1133");
    // Waits until the late answer has been given, so the checks below look at the page after it
    // and not before.
    ASSERT_TRUE(waitForAnswers("POST", "/api/v1/review/1132"));
    EXPECT_EQ(page->items().size(), 12u) << "the list changes only on a refresh";
    EXPECT_EQ(page->selectedId(), "1133");
    // Neither a filed message nor an error may appear on behalf of the form that is gone.
    EXPECT_EQ(bar->text(), "");
    EXPECT_EQ(page->form()->errorLabel().get_visible(), false);
}

TEST_F(ReviewPageTest, ChoicesAreFetchedOncePerTenantBetweenRefreshes) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    formOf("1132");
    page->select("1133");
    // Cached: the form is there at once, without waiting.
    ASSERT_NE(page->form(), nullptr);
    // The pointer check before this one must not become a wait: a form that first had to fetch its
    // choices would not be there yet.
    EXPECT_EQ(page->form()->form().id(), "1133");
    page->select("1138");
    formOf("1138");
    page->select("1134");
    formOf("1134");
    page->select("1139");
    formOf("1139");
    // Several forms of both tenants were shown in turn, with jumps from one to the other and back,
    // yet each tenant was asked once.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/haus/choices"), 1);
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/firma/choices"), 1);

    // A refresh empties the cache and keeps the form shown, with its
    // inputs; it fetches the shown form's choices again at once. A failed
    // fetch caches nothing.
    page->form()->numberEntry().set_text("typed before the refresh");
    EXPECT_TRUE(press("F5"));
    // Waits for the second list request first, because loaded() can still be true from the first
    // load when the key press returns.
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/review", 2));
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/tenants/firma/choices", 2));
    // Leaves time for further requests to arrive, so that the counts below would show one too
    // many.
    idle(100ms);
    EXPECT_EQ(page->selectedId(), "1139");
    ASSERT_NE(page->form(), nullptr);
    EXPECT_EQ(page->form()->numberEntry().get_text(), "typed before the refresh");
    // Still the one from the start: the refresh asks again only for the tenant whose form is
    // shown.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/haus/choices"), 1);
    // The other tenant's choices are fetched when a form needs them.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/tenants/haus/choices", "status": 503, "times": 1})");
    // The cache was emptied by the refresh, so this selection has to fetch the choices for haus
    // and meets the 503.
    page->select("1132");
    ASSERT_TRUE(waitFor([&] { return page->choicesIndicator().failed(); }));
    EXPECT_EQ(page->form(), nullptr);
    EXPECT_TRUE(page->choicesIndicator().is_visible());
    EXPECT_EQ(page->choicesIndicator().retryButton(), nullptr) << "no retry of its own";
    // The failed fetch counts as the second request for haus.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/haus/choices"), 2);
    page->select("1139");
    formOf("1139");
    // Still two: the failure for one tenant leaves the cached choices of the other alone.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/firma/choices"), 2);
    page->select("1133");
    formOf("1133");
    // The third request shows that the failure was not kept as an answer; this time it succeeds.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/haus/choices"), 3);
    page->select("1132");
    formOf("1132");
    // Unchanged, since the choices fetched for 1133 now serve 1132 as well.
    EXPECT_EQ(countRequests("GET", "/api/v1/tenants/haus/choices"), 3);
}

TEST_F(ReviewPageTest, RefreshFetchesTheShownFormsChoicesAgainAndKeepsItsInputs) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    ReviewForm& form = formOf("1132");
    // A copy, because the refresh changes the form's own state; the old choices and suggestions
    // are needed afterwards to build the new answer and to compare with.
    const logic::ReviewFormState before = form.form();
    // Both must be set for the test to mean anything: the correspondent is dereferenced below to
    // leave it out, and the type has to survive the refresh.
    ASSERT_TRUE(before.correspondent.has_value()) << "recognition suggests a correspondent";
    ASSERT_TRUE(before.type.has_value()) << "and a type";
    form.numberEntry().set_text("N-typed");
    form.dateEntry().set_text("3.2.26");

    // Meanwhile the tenant lost the suggested correspondent and got a new one.
    json changed = {{"correspondents", json::array()},
                    {"types", json::array()},
                    {"areas", before.choices().areas}};
    for (const auto& c : before.choices().correspondents) {
        if (c.id != *before.correspondent)
            changed["correspondents"].push_back(
                {{"id", c.id}, {"short_name", c.short_name}, {"name", c.name}});
    }
    // The id 990 is the mark the wait below looks for to know that the new choices have arrived.
    changed["correspondents"].push_back({{"id", 990}, {"short_name", "neu"}, {"name", "Neu GmbH"}});
    for (const auto& t : before.choices().types)
        changed["types"].push_back({{"code", t.code}, {"folder", t.folder}});
    // The changed choices are dumped to text first and then placed as a string in the fault, whose
    // own dump escapes them a second time.
    server().hook("POST", "/__test__/faults",
                  json{{"path", "/api/v1/tenants/haus/choices"},
                       {"status", 200},
                       {"body", changed.dump()},
                       {"content_type", "application/json"}}
                      .dump());
    // Without this the wait below would be satisfied at once by the request made when the page was
    // opened.
    clearLog();
    EXPECT_TRUE(press("F5"));
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/tenants/haus/choices"));
    // A logged request does not mean that the form has its answer, so this waits until the new
    // entry is in the form's own choices.
    ASSERT_TRUE(waitFor([&] {
        const auto& now = form.form().choices().correspondents;
        return std::any_of(now.begin(), now.end(), [](const auto& c) { return c.id == 990; });
    }));
    EXPECT_EQ(page->form(), &form) << "the same form, with what was typed";
    EXPECT_EQ(form.numberEntry().get_text(), "N-typed");
    EXPECT_EQ(form.dateEntry().get_text(), "3.2.26");
    // A selection whose id is missing from the new choices is cleared, while the type, still
    // offered, stays selected.
    EXPECT_EQ(form.form().correspondent, std::nullopt) << "the correspondent is gone";
    EXPECT_EQ(form.correspondentSelect().selectedText(), "");
    EXPECT_EQ(form.form().type, before.type) << "the type is still there";
    EXPECT_FALSE(form.typeSelect().selectedText().empty());
    const std::vector<std::string> shown = form.correspondentSelect().shownEntries();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "neu – Neu GmbH"), shown.end());
}

TEST_F(ReviewPageTest, SelectorsFilterWhatIsTypedInAShortMenu) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Declared here so that it lives until the end of the test, past the last screenshot.
    ThemeProvider theme;  // for the screenshots
    theme.apply(Brightness::Light);
    openPage();
    ReviewForm& form = formOf("1132");
    FilterSelect& select = form.correspondentSelect();
    // Typing on the field, reached with Tab, opens its menu with what was typed.
    for (int i = 0; i < 20 && !select.field().is_focus(); ++i)
        press("Tab");
    // The key press below goes to the focused widget, so it opens the menu only if the Tab loop
    // really got to this field.
    ASSERT_TRUE(select.field().is_focus());
    EXPECT_TRUE(press("h"));
    ASSERT_TRUE(waitFor([&] { return select.poppedUp(); }));
    EXPECT_EQ(select.filterEntry().get_text(), "h");
    // The words are looked for one by one and without regard to case: "haus" and "verw" both occur
    // in the entry, though "haus verw" as a whole does not.
    select.filterEntry().set_text("HAUS verw");
    EXPECT_EQ(select.shownEntries(),
              (std::vector<std::string>{"hausverwaltung – Hausverwaltung Berger & Söhne"}));
    select.filterEntry().set_text("");
    // An empty filter shows all the entries again.
    EXPECT_EQ(select.shownEntries().size(), 11u);
    ASSERT_TRUE(window().waitDrawn());
    // A menu taller than its limit trims itself from the loop, after its
    // first frame: on a busy machine that frame may be the one waited for.
    waitFor([&] { return select.menu().get_allocated_height() <= FilterSelect::k_menu_height; });
    // Checked from both sides: the upper limit catches a menu that did not trim itself, the lower
    // one a menu that collapsed.
    const int height = select.menu().get_allocated_height();
    EXPECT_LE(height, FilterSelect::k_menu_height) << "eleven entries scroll in a short menu";
    EXPECT_GT(height, 150);
    EXPECT_FALSE(screenshot("review-selector.png").empty());

    // Enter takes the first entry shown.
    select.filterEntry().set_text("Berger");
    select.filterEntry().activate();
    EXPECT_FALSE(select.poppedUp());
    // The id behind the entry for Berger, the only one left by the filter.
    EXPECT_EQ(form.form().correspondent, 6);
    EXPECT_EQ(select.selectedText(), "hausverwaltung – Hausverwaltung Berger & Söhne");

    // Nothing matches: no correspondent, and a typed new one stays.
    form.newCorrespondentEntry().set_text("stadtwerke-nord");
    select.popup("zzz");
    EXPECT_TRUE(select.shownEntries().empty());
    // Enter with no entry shown takes the selection back instead of keeping the id 6 chosen
    // before.
    select.filterEntry().activate();
    EXPECT_EQ(form.form().correspondent, std::nullopt);
    EXPECT_EQ(select.selectedText(), "");
    EXPECT_EQ(form.newCorrespondentEntry().get_text(), "stadtwerke-nord");

    // Choosing one replaces the typed new one.
    select.popup("telekom");
    select.filterEntry().activate();
    // A form names either a known correspondent or a new one, so the choice empties the text
    // field.
    EXPECT_EQ(form.form().correspondent, 2);
    EXPECT_EQ(form.newCorrespondentEntry().get_text(), "");

    // Types read "code – folder".
    form.typeSelect().popup("bes");
    EXPECT_EQ(form.typeSelect().shownEntries().size(), 1u);
    EXPECT_EQ(form.typeSelect().shownEntries()[0].rfind("BES – ", 0), 0u);
    form.typeSelect().filterEntry().activate();
    EXPECT_EQ(form.form().type, "BES");
}

TEST_F(ReviewPageTest, TheNarrowDetailScreenFilesAndCloses) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ThemeProvider theme;  // for the screenshots
    theme.apply(Brightness::Light);
    openPage(600, 800);
    // Whether the layout is compact is settled only once the window has its width, hence the wait.
    ASSERT_TRUE(waitFor([&] { return page->compactLayout(); }));
    // A form may exist as long as it is not mapped; only what is on screen matters here.
    EXPECT_FALSE(page->form() != nullptr && page->form()->get_mapped())
        << "a narrow window shows the list alone";
    EXPECT_FALSE(page->preview() != nullptr && page->preview()->get_mapped());
    ASSERT_NE(page->row(1), nullptr);
    EXPECT_NE(page->row(1)->trailing(), nullptr) << "a chevron";
    // Sized at the next layout of the window, not at once.
    EXPECT_TRUE(waitFor([&] { return page->row(1)->get_allocated_width() == 600; }))
        << "the list takes the whole width, not " << page->row(1)->get_allocated_width();
    EXPECT_FALSE(screenshot("review-compact.png").empty());

    page->row(1)->activate();
    ASSERT_TRUE(waitFor([&] { return page->detail() != nullptr; }));
    // Good only while the detail is open: filing closes it, so nothing below the Ctrl+Enter press
    // uses this reference.
    ReviewDetail& detail = *page->detail();
    EXPECT_EQ(detail.title(), "Finanzamt Musterstadt");
    EXPECT_EQ(detail.tabs().get_tab_label_text(*detail.tabs().get_nth_page(0)), "Review");
    EXPECT_EQ(detail.tabs().get_tab_label_text(*detail.tabs().get_nth_page(1)), "PDF");
    // The detail opens before its form is ready, as the choices may still have to be fetched.
    ASSERT_TRUE(waitFor([&] { return detail.form() != nullptr; }));
    EXPECT_EQ(detail.form()->form().id(), "1133");
    EXPECT_TRUE(window().waitDrawn());
    EXPECT_FALSE(screenshot("review-detail-form.png").empty());
    detail.tabs().set_current_page(1);
    ASSERT_TRUE(waitFor([&] { return detail.preview().pageDrawn(0); }));
    EXPECT_FALSE(screenshot("review-detail-pdf.png").empty());
    // Back to the form, so that the key press files from the tab with the inputs.
    detail.tabs().set_current_page(0);

    EXPECT_TRUE(press("<Control>Return"));
    ASSERT_TRUE(waitFor([&] { return page->items().size() == 11; }));
    // Depth 0 means that nothing lies on top of the list any more. Here the next document is only
    // selected; its detail does not open by itself.
    EXPECT_EQ(navigator().depth(), 0u) << "the detail closed first";
    EXPECT_EQ(page->selectedId(), "1134");
    EXPECT_EQ(bar->text().rfind("Filed: ", 0), 0u);
    EXPECT_EQ(approvals("1133").size(), 1u);
    // Back on the list, on the row that is next.
    EXPECT_EQ(focused(), page->row(1));

    // Leaving a detail without filing changes nothing.
    page->row(1)->activate();
    ASSERT_TRUE(waitFor([&] { return page->detail() != nullptr; }));
    EXPECT_TRUE(press("Escape"));
    EXPECT_EQ(navigator().depth(), 0u);
    // Time for a request or a change of the list that should not happen.
    idle(100ms);
    EXPECT_EQ(page->items().size(), 11u);
}

TEST_F(ReviewPageTest, ThePhotographedReceiptShowsBesideItsForm) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    page->select("1137");
    // Waiting for a drawn page also covers the loading: the preview may still be busy with the
    // document selected before.
    ASSERT_TRUE(waitFor([&] { return page->preview()->pageDrawn(0); }));
    // The photograph goes the same way as a PDF, as a document of one page, and not into the state
    // without a preview.
    EXPECT_EQ(page->preview()->phase(), PdfPreview::Phase::Pages);
    EXPECT_EQ(page->preview()->pageCount(), 1);
    EXPECT_FALSE(page->preview()->noPreviewLabel().get_mapped());
    ReviewForm& form = formOf("1137");
    EXPECT_EQ(form.newCorrespondentEntry().get_text(), "hornbach");
    EXPECT_FALSE(screenshot("review-receipt.png").empty());
}

TEST_F(ReviewPageTest, StepsAndZoomAreCommandsListedInTheShortcutsWindow) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    openPage();
    formOf("1132");
    std::vector<std::string> rows;
    // Each entry is joined to one text, keys first. Two key combinations for one command stand
    // together, separated by a space, as in "<Control>plus <Control>equal".
    for (const ShortcutGroup& group : page->shortcuts()) {
        EXPECT_EQ(group.title, "Review");
        for (const auto& [accels, title] : group.shortcuts)
            rows.push_back(accels + " " + title);
    }
    // The number pad's keys work too, unlisted.
    for (const char* expected :
         {"<Control>Return Confirm and file the document", "<Alt>Down Next document",
          "<Alt>Up Previous document", "<Control>plus <Control>equal Zoom the PDF in",
          "<Control>minus Zoom the PDF out", "<Control>0 Fit the PDF to the width"}) {
        // Looks for each expected row on its own, so further shortcuts and another order do not
        // fail the test.
        EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
    }

    EXPECT_TRUE(press("<Alt>Down"));
    EXPECT_EQ(page->selectedId(), "1133");
    EXPECT_TRUE(press("<Alt>Up"));
    EXPECT_EQ(page->selectedId(), "1132");
    // press tells whether the key was taken; at the top of the list the command is off, so nobody
    // takes it.
    EXPECT_FALSE(press("<Alt>Up")) << "nothing above the first";
    EXPECT_EQ(page->selectedId(), "1132");

    PdfPreview& preview = *page->preview();
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_TRUE(preview.fitsWidth());
    const double fit = preview.zoom();
    const int width = preview.scroller().get_allocated_width();
    // With a scroller 627 wide, 595 remain for the page and the zoom is 1. The tolerance of two
    // pixels leaves room for rounding.
    EXPECT_NEAR(fit * 595, width - 32, 2.0) << "the page fills the width less its margins";
    EXPECT_TRUE(press("<Control>plus"));
    EXPECT_FALSE(preview.fitsWidth());
    // One step multiplies by 1.25 and at the same time ends fitting to the width.
    EXPECT_DOUBLE_EQ(preview.zoom(), fit * 1.25);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); })) << "drawn anew at the new zoom";
    EXPECT_TRUE(press("<Control>minus"));
    EXPECT_TRUE(press("<Control>minus"));
    // One step up and two down: fit × 1.25 / 1.25 / 1.25 leaves fit / 1.25.
    EXPECT_DOUBLE_EQ(preview.zoom(), fit / 1.25);
    EXPECT_TRUE(press("<Control>0"));
    EXPECT_TRUE(preview.fitsWidth());
    // The scroller has kept its width, so fitting again gives the same zoom as at the start.
    EXPECT_DOUBLE_EQ(preview.zoom(), fit);
    // The number pad's keys, not listed, work alike.
    EXPECT_TRUE(press("<Control>KP_Add"));
    EXPECT_DOUBLE_EQ(preview.zoom(), fit * 1.25);
    EXPECT_TRUE(press("<Control>KP_Subtract"));
    EXPECT_DOUBLE_EQ(preview.zoom(), fit);
}

TEST_F(ReviewPageTest, Screenshots) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    struct Shot {
        const char* file;
        const char* language;
        Brightness brightness;
    };
    // Both languages in light colours and English once more in dark ones; the trace names the
    // picture whose round failed.
    for (const Shot& shot : {Shot{"review-wide-en.png", "en", Brightness::Light},
                             Shot{"review-wide-de.png", "de", Brightness::Light},
                             Shot{"review-wide-dark.png", "en", Brightness::Dark}}) {
        SCOPED_TRACE(shot.file);
        // Made anew in each round, so a theme ends with the picture it was applied for.
        ThemeProvider theme;
        theme.apply(shot.brightness);
        // Comes before openPage, so the page is built in the language of this picture.
        state().setLanguage(std::string(shot.language));
        openPage(1400, 860);
        formOf("1132");
        // The preview draws its pages some time after the form appears; a picture taken earlier
        // would show an empty preview.
        ASSERT_TRUE(waitFor([&] { return page->preview()->pageDrawn(0); }));
        ASSERT_TRUE(window().waitDrawn());
        const std::string path = screenshot(shot.file);
        ASSERT_FALSE(path.empty());
        // A file that merely exists could still be a blank window, which PNG packs very small.
        EXPECT_GT(std::filesystem::file_size(path), 10000u);
        // The same order as in TearDown, window before page, so that the next round starts without
        // either.
        closeWindow();
        page.reset();
    }
}

}  // namespace
}  // namespace tavlo::ui
