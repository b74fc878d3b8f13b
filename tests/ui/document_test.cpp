// The document page under the test display against the stand-in server: its
// layouts, the edit menu by role and document, every dialog saving through
// the server with the page reloading, the download, failures, and answers
// that never reach a page that has gone back (this program also runs under
// AddressSanitizer).

#include "ui/document/document.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/document/bookkeeping_dialogs.h"
#include "ui/document/correct_page.h"
#include "ui/document/edit_dialogs.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/message_bar.h"
#include "ui/document/new_doc_type.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// What lies under a pushed document page: an empty screen, as the frame would be.
class Under : public Gtk::Box, public Screen {
  public:
    // Gtk::Box stands first among the bases, so it is already constructed when Screen receives the
    // reference to this widget.
    explicit Under(AppState& state) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), Screen(state, *this) {}
};

// The helpers follow a user's path: begin signs in and builds the window, open pushes a page, menu
// and choose start an entry, dialogOf waits for its dialog, and saveAndReload finishes it. Pages
// and dialogs are handed out as plain references or pointers that end with the page or dialog, so
// a test must not use them after a pop or a save.
class DocumentPageTest : public testing::ScreenTest {
  protected:
    // The window closes before the widgets in it go. The frame goes before the screen that its
    // navigator's root callback returns, and the theme goes last, after the base fixture has
    // finished.
    void TearDown() override {
        closeWindow();
        frame.reset();
        under.reset();
        ScreenTest::TearDown();
        theme.reset();
    }

    // Signs in and shows a window as the root view has it: the navigator with
    // a screen at its bottom, and the message bar over it.
    void begin(const std::string& user = "demo", int width = 1100, int height = 760) {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void.
        ASSERT_EQ(signIn(user), std::nullopt);
        theme = std::make_unique<ThemeProvider>();
        theme->apply(Brightness::Light);
        under = std::make_unique<Under>(state());
        frame = std::make_unique<Gtk::Overlay>();
        nav = Gtk::manage(new Navigator());
        // The fixture keeps ownership of the bottom screen; the callback only hands out its
        // address.
        nav->setRoot(*under, [this] { return under.get(); });
        frame->add(*nav);
        bar = Gtk::manage(new MessageBar());
        frame->add_overlay(*bar);
        showAlone(*frame, width, height);
        // The tests compare request counts, some with zero, so what signing in has sent must not
        // be among them.
        clearLog();
    }

    // Pushes the page of document id and, unless told otherwise, waits until
    // it shows the document.
    DocumentPage& open(const std::string& id, bool wait = true) {
        auto screen = std::make_unique<DocumentPage>(state(), id);
        // The reference is taken before the move, because the unique_ptr is empty once the
        // navigator owns the page.
        DocumentPage& page = *screen;
        nav->push(std::move(screen));
        if (wait) {
            // With wait set to false the caller waits for itself, as a test does whose load is
            // meant to fail or to be overtaken. EXPECT is used because ASSERT cannot return from a
            // function with a result.
            EXPECT_TRUE(waitFor([&] { return page.view().phase() == Loader::Phase::Loaded; }));
        }
        testing::TestWindow::settle();
        return page;
    }

    // Opens the edit menu with its shortcut and returns its entries' labels;
    // none when the shortcut opens nothing.
    std::vector<std::string> menu(DocumentPage& page) {
        // On the test display, with no window manager and the focus given by
        // sent events, a menu opened right after another one closed can lose
        // its new grab at once (GDK breaks it while the X server still maps
        // the menu) and closes again. Only then is the shortcut pressed again;
        // a menu that never opens still fails.
        bool grabBroken = false;
        // The final false connects the handler ahead of the default one, and returning false lets
        // the event go on. The handler writes to a local variable, so the connection must not
        // outlive this call.
        const ScopedConnection broken(page.editMenu().signal_grab_broken_event().connect(
            [&](GdkEventGrabBroken*) {
                grabBroken = true;
                return false;
            },
            false));
        // An unhandled shortcut means no menu, which is the expected result for a reader, so it is
        // not reported as a failure here.
        if (!press("<Control>e"))
            return {};
        // Either outcome ends the wait; waiting for the mapped menu alone would run into the
        // timeout when the grab breaks first.
        if (!waitFor([&] { return page.editMenu().get_mapped() || grabBroken; }))
            ADD_FAILURE() << "the menu did not open";
        if (!page.editMenu().get_mapped() && grabBroken && !press("<Control>e"))
            return {};
        EXPECT_TRUE(waitFor([&] { return page.editMenu().get_mapped(); }));
        // Every entry has its line in the open menu, not only a place in its list.
        const std::vector<std::string> labels = page.menuLabels();
        EXPECT_TRUE(waitFor([&] {
            // Twenty pixels per entry is a lower bound, not the exact height: seven entries need
            // at least 140. The toplevel is the popup window around the menu.
            return page.editMenu().get_toplevel()->get_allocated_height() >=
                   static_cast<int>(20 * labels.size());
        })) << page.editMenu().get_toplevel()->get_allocated_height();
        return labels;
    }

    // Chooses the entry labelled `label` in the open menu.
    void choose(DocumentPage& page, const std::string& label) {
        for (Gtk::Widget* item : page.editMenu().get_children()) {
            // Entries are matched by their accessible name, so this also checks that assistive
            // technology gets the same label. The menu has to be open already.
            if (item->get_accessible()->get_name() == label) {
                // As a click does: the entry runs and the menu closes.
                page.editMenu().activate_item(*dynamic_cast<Gtk::MenuItem*>(item), true);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << label;
    }

    // Chooses "Correct details" and waits for the correction form.
    CorrectPage* correction(DocumentPage& page, const std::string& entry = "Correct details") {
        menu(page);
        choose(page, entry);
        CorrectPage* correct = nullptr;
        // The correction page can be on top before its form exists, so both are awaited. The
        // pointer is fetched anew at each poll and keeps the last result.
        waitFor([&] {
            correct = dynamic_cast<CorrectPage*>(nav->top());
            return correct != nullptr && correct->form() != nullptr;
        });
        return correct;
    }

    // The dialog the page opened, once it shows; null when none of that kind does.
    template <typename Dialog>
    Dialog* dialogOf(DocumentPage& page) {
        waitFor([&] {
            auto* open = dynamic_cast<Dialog*>(page.dialog());
            return open != nullptr && open->get_mapped();
        });
        testing::TestWindow::settle();
        // Asks the page again instead of keeping the pointer from the wait, since the events
        // handled by settling may have closed the dialog.
        return dynamic_cast<Dialog*>(page.dialog());
    }

    // Saves and waits until the page has loaded the document again.
    void saveAndReload(DocumentPage& page, EditDialog& dialog) {
        // Counted before the click, so that a quick reload cannot slip into the starting number.
        // The phase alone would prove nothing, as it is still Loaded from the previous load; the
        // extra request shows that a new one began. The dialog may be gone when this returns.
        const int loads = countRequests("GET", "/api/v1/documents/" + page.documentId());
        dialog.saveButton().clicked();
        EXPECT_TRUE(waitForRequests("GET", "/api/v1/documents/" + page.documentId(), loads + 1));
        EXPECT_TRUE(waitFor([&] { return page.view().phase() == Loader::Phase::Loaded; }));
    }

    // Labels are looked up in the language currently shown. The text "(none)" tells a missing row
    // from one with an empty value.
    std::string row(DocumentPage& page, const std::string& label) {
        for (const auto& [name, value] : page.facts().rows()) {
            if (name == label)
                return value;
        }
        return "(none)";
    }

    // The file of document id as the server sends it.
    std::string fileOf(const std::string& id) {
        // Asks the server directly with the user's token, past the page's own code, so the result
        // is an independent reference. It needs a signed-in user, as the token is dereferenced.
        const auto answer = server().request("GET", "/api/v1/documents/" + id + "/file", {},
                                             {"Authorization: Bearer " + *state().api->token()});
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }

    // The rules below pair a path with a status or a delay. They carry "times": 1 where the same
    // request has to succeed later in the test.
    void fault(const json& rule) { server().hook("POST", "/__test__/faults", rule.dump()); }

    // Members are destroyed in reverse order, so here too the frame goes before the screen under
    // it and the theme last.
    std::unique_ptr<ThemeProvider> theme;
    std::unique_ptr<Under> under;
    std::unique_ptr<Gtk::Overlay> frame;
    // The frame's widget tree owns the navigator and the message bar through Gtk::manage, so both
    // pointers dangle once the frame is reset.
    Navigator* nav = nullptr;
    MessageBar* bar = nullptr;
};

// The documents are opened one after another in the same window, and each page is popped before
// the next case starts.
TEST_F(DocumentPageTest, TheMenuOffersWhatTheRoleAndTheDocumentAllow) {
    begin();
    // Also fixes the order of the entries, since each case compares the whole list.
    const std::vector<std::string> all = {
        "Correct details", "Fields and language", "Tags", "Mark as paid", "Tax",
        "Employer",        "Paper original"};
    struct Case {
        std::string id;
        std::vector<std::string> entries;
        std::string why;
    };
    // Against the seven entries, the locked document lacks the correction and the payment, which
    // leaves five. The refunded one lacks only the payment, which leaves six.
    const Case cases[] = {
        {"1118", all, "an open invoice of a tenant the user owns"},
        {"1113",
         {"Fields and language", "Tags", "Tax", "Employer", "Paper original"},
         "locked for audit-proof archiving: no correction; no payment"},
        {"1122",
         {"Correct details", "Fields and language", "Tags", "Tax", "Employer", "Paper original"},
         "refunded: no payment entry"},
        {"1129", {}, "a reader of the tenant sees no edit menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + ": " + c.why);
        DocumentPage& page = open(c.id);
        // Button, action and menu must agree. With no entries the button is hidden and the action
        // disabled, so the shortcut is not handled and menu returns an empty list.
        EXPECT_EQ(page.editButton().get_visible(), !c.entries.empty());
        EXPECT_EQ(page.actions().enabled("edit"), !c.entries.empty());
        EXPECT_EQ(menu(page), c.entries);
        // Closes the menu while its page still exists; the pop after it ends the page reference.
        page.editMenu().deactivate();
        nav->pop();
        testing::TestWindow::settle();
    }
}

// All cases work on one page and one document, so their changes add up. The payment comes last
// because it removes an entry from the menu.
TEST_F(DocumentPageTest, EachDialogSavesAndThePageShowsTheNewValue) {
    begin();
    DocumentPage& page = open("1118");
    struct Case {
        std::string entry;
        // Only fills in the dialog; the loop below saves. An empty confirmation means that some
        // text must appear in the bar, without fixing which.
        std::function<void(EditDialog&)> fill;
        std::string confirmation;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Fields and language",
         [](EditDialog& dialog) {
             // A cast to a reference throws std::bad_cast if the entry opened another kind of
             // dialog, so the test fails instead of going on with a null pointer.
             dynamic_cast<FieldsDialog&>(dialog).field("invoice_number")->entry().set_text("T-1");
         },
         "1 field(s) saved.", [&] { EXPECT_EQ(row(page, "Invoice number"), "T-1"); }},
        {"Tags",
         [](EditDialog& dialog) {
             auto& tags = dynamic_cast<TagsDialog&>(dialog);
             // The check after saving expects "#internet" beside "#steuer", so saving must keep
             // the other tag. This ASSERT leaves only the lambda, not the test.
             ASSERT_TRUE(tags.pressChip("steuer"));
         },
         "Tags saved.",
         [&] {
             EXPECT_EQ(page.facts().tags(), (std::vector<std::string>{"#internet", "#steuer"}));
         }},
        {"Tax",
         [](EditDialog& dialog) {
             auto& tax = dynamic_cast<TaxDialog&>(dialog);
             tax.relevantSwitch().set_active(true);
             // The typed text narrows the list and the first remaining choice is taken: "krank"
             // leads to "Krankheitskosten" in the row checked below.
             tax.categorySelector().popup("krank");
             tax.categorySelector().chooseFirstShown();
             tax.yearField().entry().set_text("2026");
         },
         "Marked as tax relevant.",
         [&] { EXPECT_EQ(row(page, "Tax"), "tax relevant · Krankheitskosten · 2026"); }},
        {"Employer",
         [](EditDialog& dialog) {
             auto& employer = dynamic_cast<EmployerDialog&>(dialog).employerSelector();
             employer.popup("stadt");
             employer.chooseFirstShown();
         },
         "Saved.", [&] { EXPECT_EQ(row(page, "Employer"), "Stadt Musterstadt"); }},
        {"Paper original",
         [](EditDialog& dialog) {
             // The check cuts off the first character of the row, so the letter of the label is
             // left open while "-0001 · Keller" is fixed. A missing row gives "none)" and still
             // fails.
             dynamic_cast<PaperDialog&>(dialog).placeField().entry().set_text("Keller");
         },
         "", [&] { EXPECT_EQ(row(page, "Paper original").substr(1), "-0001 · Keller"); }},
        {"Mark as paid", [](EditDialog&) {}, "",
         [&] {
             EXPECT_EQ(row(page, "Payment"), "paid");
             // Only the presence of the row is checked, as no date is entered in this test.
             EXPECT_NE(row(page, "Paid on"), "(none)");
             EXPECT_EQ(menu(page).size(), 6u) << "paid: no payment entry any more";
             page.editMenu().deactivate();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_FALSE(menu(page).empty());
        choose(page, c.entry);
        // The base class is enough here; each fill function casts to the kind it needs.
        auto* shown = dialogOf<EditDialog>(page);
        ASSERT_NE(shown, nullptr);
        EditDialog& dialog = *shown;
        EXPECT_EQ(dialog.heading().get_text(), c.entry);
        c.fill(dialog);
        // From here on the dialog reference is dead, so the remaining checks go through the page
        // and the bar only.
        saveAndReload(page, dialog);
        EXPECT_EQ(page.dialog(), nullptr) << "closed, and freed by the page";
        if (!c.confirmation.empty())
            EXPECT_EQ(bar->text(), c.confirmation);
        else
            EXPECT_FALSE(bar->text().empty());
        EXPECT_FALSE(bar->showsError());
        c.check();
    }
}

TEST_F(DocumentPageTest, TheFieldsDialogWaitsForTheChoicesAndAFailureOpensNone) {
    begin();
    DocumentPage& page = open("1118");
    // Fails once only, so the second attempt further down gets its choices.
    fault({{"path", "/api/v1/tenants/haus/choices"}, {"status", 503}, {"times", 1}});
    menu(page);
    choose(page, "Fields and language");
    // The error has to arrive first. Checked right after the click, the missing dialog would only
    // show that the answer was still on its way.
    ASSERT_TRUE(waitFor([&] { return bar->showsError(); }));
    EXPECT_EQ(page.dialog(), nullptr);

    menu(page);
    choose(page, "Fields and language");
    auto* shown = dialogOf<FieldsDialog>(page);
    ASSERT_NE(shown, nullptr);
    FieldsDialog& dialog = *shown;
    EXPECT_EQ(dialog.field("customer_number")->entry().get_text(), "553 219 884")
        << "the page data's fields";
    EXPECT_EQ(dialog.languageSelector().selectedText(), "German");
    // Nothing changed: the page shows so and loads again.
    saveAndReload(page, dialog);
    EXPECT_EQ(bar->text(), "Nothing changed.");
    EXPECT_EQ(countRequests("PUT", "/api/v1/documents/1118/fields"), 0);
}

// One target file goes through four attempts: cancelled, saved over an older file, refused by the
// server, and aimed at a folder that does not exist.
TEST_F(DocumentPageTest, DownloadWritesTheFilesExactBytesWhereTheUserChose) {
    begin();
    DocumentPage& page = open("1118");
    const std::filesystem::path folder = std::filesystem::path(configFolder()) / "downloads";
    std::filesystem::create_directories(folder);
    const std::string target = (folder / "Telekom Dezember.pdf").string();
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the download starts.
    std::ofstream(target) << "an older file of that name, longer than nothing at all";
    auto& dialogs = *platform().fileDialogs;

    // Cancelled: nothing is fetched, nothing shown.
    dialogs.saveAnswer.reset();
    // Taken as a base instead of expecting zero, because the page may already have fetched the
    // file for its preview.
    const int files = countRequests("GET", "/api/v1/documents/1118/file");
    EXPECT_TRUE(press("<Control>s"));
    ASSERT_TRUE(waitFor([&] { return dialogs.saves.size() == 1; }));
    EXPECT_EQ(dialogs.saves[0].proposedName, "2026_telekom_T-202612-88123.pdf");
    EXPECT_EQ(dialogs.saves[0].title, "Download");
    // A request that must not happen cannot be waited for, so the test gives it 200 ms to show up.
    idle(200ms);
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1118/file"), files);
    EXPECT_EQ(bar->text(), "");

    dialogs.saveAnswer = target;
    page.downloadButton().clicked();
    // The bar was empty until now, so its first text belongs to this download.
    ASSERT_TRUE(waitFor([&] { return !bar->text().empty(); }));
    EXPECT_EQ(bar->text(), "Saved: " + target);
    EXPECT_FALSE(bar->showsError());
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1118/file"), files + 1)
        << "fetched again for the download";
    std::ifstream in(target, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    const std::string expected = fileOf("1118");
    EXPECT_EQ(written.str().size(), expected.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole PDFs. The size check
    // above gives the readable hint.
    EXPECT_TRUE(written.str() == expected) << "the exact bytes";
    // Shows that the reference itself is a PDF; two equal error bodies would pass the comparison
    // above.
    EXPECT_EQ(expected.rfind("%PDF-", 0), 0u);

    // The server fails: an error in the bar, the file as it was.
    fault({{"path", "/api/v1/documents/1118/file"}, {"status", 500}, {"times", 1}});
    page.downloadButton().clicked();
    ASSERT_TRUE(waitFor([&] { return bar->showsError(); }));
    EXPECT_NE(bar->text().find("500"), std::string::npos) << bar->text();
    // A folder that does not exist: the file system's error.
    dialogs.saveAnswer = (folder / "missing" / "x.pdf").string();
    page.downloadButton().clicked();
    // The bar still shows the previous error, so waiting for any error would end at once. The
    // folder's name marks the new one.
    ASSERT_TRUE(waitFor([&] { return bar->text().find("missing") != std::string::npos; }));
    EXPECT_TRUE(bar->showsError());
    // The last attempt had another path, so this shows above all that the server's error left the
    // earlier download untouched.
    std::ifstream again(target, std::ios::binary);
    std::stringstream kept;
    kept << again.rdbuf();
    EXPECT_TRUE(kept.str() == expected);
}

TEST_F(DocumentPageTest, AFailedLoadOffersRetryAndTheWebInterfaceOnly) {
    begin();
    fault({{"path", "/api/v1/documents/1118"}, {"status", 503}, {"times", 1}});
    // Does not wait inside open, because this load never reaches Loaded.
    DocumentPage& page = open("1118", false);
    ASSERT_TRUE(waitFor([&] { return page.view().phase() == Loader::Phase::Failed; }));
    EXPECT_EQ(page.title(), "Document");
    EXPECT_FALSE(page.editButton().get_visible());
    EXPECT_FALSE(page.downloadButton().get_sensitive());
    EXPECT_FALSE(press("<Control>s"));
    EXPECT_TRUE(page.webButton().get_sensitive());
    page.webButton().clicked();
    ASSERT_TRUE(waitFor([&] { return platform().urlLauncher->opened.size() == 1; }));
    // The address needs only the server and the document's id, so the button works without a
    // loaded document.
    EXPECT_EQ(platform().urlLauncher->opened[0], server().url() + "/dokumente/1118");
    EXPECT_FALSE(screenshot("document-failed.png").empty());

    ASSERT_NE(page.view().indicator().retryButton(), nullptr);
    page.view().indicator().retryButton()->clicked();
    // The fault applied once, so the retry reaches the real answer.
    ASSERT_TRUE(waitFor([&] { return page.view().phase() == Loader::Phase::Loaded; }));
    EXPECT_TRUE(page.editButton().get_visible());
    EXPECT_TRUE(page.downloadButton().get_sensitive());
}

TEST_F(DocumentPageTest, WithoutPageDataTheRoleDecidesAndTheExtrasAreNotOffered) {
    begin();
    // The page data comes by a request of its own. Its failure must not fail the load, and open
    // proves this by waiting for Loaded.
    fault({{"path", "/api/v1/documents/1125/page"}, {"status", 500}});
    DocumentPage& page = open("1125");
    EXPECT_TRUE(page.document()["_page"].is_null());
    // Four of the seven entries remain; "Tax", "Employer" and "Paper original" are left out
    // without the page data.
    EXPECT_EQ(menu(page), (std::vector<std::string>{"Correct details", "Fields and language",
                                                    "Tags", "Mark as paid"}))
        << "an editor of the tenant";
    page.editMenu().deactivate();
    EXPECT_EQ(row(page, "Tenant"), "firma / Technik");
}

// The page leaves at three moments: while it loads, while the file is being fetched, and while the
// save dialog is open.
TEST_F(DocumentPageTest, AnswersForAPageThatWentBackAreDropped) {
    begin();
    // The load.
    fault({{"path", "/api/v1/documents/1118/page"}, {"delay_ms", 400}});
    open("1118", false);
    // Going back before the request has left would test nothing, as no answer would be under way.
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/documents/1118/page"));
    EXPECT_TRUE(press("Escape"));
    // Waits for the late answer itself, since only then could a callback touch the freed page.
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/documents/1118/page"));
    EXPECT_EQ(nav->depth(), 0u);

    // The download's file, then a save dialog held open.
    DocumentPage& page = open("1117");
    fault({{"path", "/api/v1/documents/1117/file"}, {"delay_ms", 400}});
    platform().fileDialogs->saveAnswer =
        (std::filesystem::path(configFolder()) / "late.pdf").string();
    page.downloadButton().clicked();
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/documents/1117/file"));
    // The page reference is dead from here; the checks after it use the bar and the disk.
    nav->pop();
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/documents/1117/file"));
    EXPECT_EQ(bar->text(), "");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(configFolder()) / "late.pdf"));

    DocumentPage& held = open("1117");
    // The dialog now stays open without an answer, so the page can go while its request for a file
    // name is pending.
    platform().fileDialogs->hold = true;
    held.downloadButton().clicked();
    ASSERT_TRUE(waitFor([&] { return platform().fileDialogs->openDialogs() == 1; }));
    nav->pop();
    // The page that has gone must give up its dialog instead of leaving it waiting for an answer.
    ASSERT_TRUE(waitFor([&] { return platform().fileDialogs->abandoned() == 1; }));
}

TEST_F(DocumentPageTest, ACorrectionSendsOnlyWhatChangedAndThePageReloads) {
    begin();
    DocumentPage& page = open("1118");
    EXPECT_EQ(page.title(), "Telekom Deutschland GmbH · REC · T-202612-88123");
    CorrectPage* correct = correction(page);
    ASSERT_NE(correct, nullptr);
    ASSERT_TRUE(window().waitDrawn());
    // The form belongs to the correction page and goes with it, so it is not used after the
    // successful submit.
    ReviewForm& form = *correct->form();
    EXPECT_EQ(correct->title(), page.title());
    EXPECT_EQ(form.heading().get_text(), "Correct details");
    EXPECT_TRUE(form.typeHint().get_visible()) << "no administrator";
    EXPECT_FALSE(form.newTypeButton().get_visible());
    EXPECT_EQ(form.titleEntry().get_text(), "Telekom Rechnung Dezember 2026");
    EXPECT_FALSE(screenshot("correct-page.png").empty());

    // Untouched: nothing to send.
    form.submitButton().clicked();
    // The message appears in the form, and the form is not busy afterwards, so the same form can
    // be submitted again.
    EXPECT_EQ(form.errorLabel().get_text(), "Nothing changed.");
    EXPECT_FALSE(form.form().busy);
    EXPECT_EQ(countRequests("PUT", "/api/v1/documents/1118/details"), 0);

    // An emptied title is left out; a new number is sent, with the learn flag.
    form.titleEntry().set_text("");
    // The spaces around the number are part of the test: " T-2 " must arrive as "T-2".
    form.numberEntry().set_text(" T-2 ");
    const int loads = countRequests("GET", "/api/v1/documents/1118");
    EXPECT_TRUE(press("<Control>Return"));
    // The document page is at depth 1 and the correction at 2, so depth 1 means that the
    // correction has closed itself.
    ASSERT_TRUE(waitFor([&] { return nav->depth() == 1; }));
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/documents/1118", loads + 1));
    ASSERT_TRUE(waitFor([&] { return page.view().phase() == Loader::Phase::Loaded; }));
    std::vector<json> sent;
    for (const auto& entry : log()) {
        // An entry without a body falls back to the text "null", which parses to a JSON null
        // instead of throwing.
        if (entry.value("path", "") == "/api/v1/documents/1118/details")
            sent.push_back(json::parse(entry.value("body", "null")));
    }
    ASSERT_EQ(sent.size(), 1u);
    // The ordered JSON type keeps the keys as they were sent, so this compares their order as well
    // and rules out any further field, such as the emptied title.
    EXPECT_EQ(sent[0].dump(), R"({"number":"T-2","learn":false})");
    EXPECT_EQ(bar->text().rfind("Details saved", 0), 0u) << bar->text();
    EXPECT_EQ(row(page, "Number"), "T-2");
    EXPECT_EQ(page.title(), "Telekom Deutschland GmbH · REC · T-2");
}

TEST_F(DocumentPageTest, AnAdministratorCreatesATypeAndFilesTheDocumentUnderIt) {
    // Set before signing in, so the administrator already has the editor role in the tenant when
    // the document opens.
    server().hook("PUT", "/__test__/roles",
                  R"({"user": "admin", "tenant": "haus", "role": "editor"})");
    begin("admin");
    // The administrator flag may arrive after the sign-in has finished, and the form's button for
    // new types depends on it.
    ASSERT_TRUE(waitFor([&] { return state().admin; }));
    DocumentPage& page = open("1118");
    CorrectPage* correct = correction(page);
    ASSERT_NE(correct, nullptr);
    ReviewForm& form = *correct->form();
    EXPECT_FALSE(form.typeHint().get_visible());
    ASSERT_TRUE(form.newTypeButton().get_visible());
    EXPECT_EQ(form.newTypeButton().get_label(), "Add a document type …");
    form.newTypeButton().clicked();
    ASSERT_TRUE(
        waitFor([&] { return form.typeDialog() != nullptr && form.typeDialog()->get_mapped(); }));
    auto& dialog = dynamic_cast<NewDocTypeDialog&>(*form.typeDialog());
    // Typed in lower case on purpose: the new type must come back as "TRN".
    dialog.codeField().entry().set_text("trn");
    dialog.folderField().entry().set_text("Lehrgaenge");
    dialog.contentField().entry().set_text("Lehrgang");
    EXPECT_FALSE(testing::screenshot(dialog, "correct-new-type.png").empty());
    dialog.saveButton().clicked();
    // The dialog may be freed or only hidden. The null check comes first, so a freed dialog is not
    // touched through the reference.
    ASSERT_TRUE(waitFor([&] { return form.typeDialog() == nullptr || !dialog.get_visible(); }));
    EXPECT_EQ(form.typeSelect().selectedText(), "TRN – Lehrgaenge");
    EXPECT_EQ(bar->text(), "Type TRN created.");

    form.submitButton().clicked();
    ASSERT_TRUE(waitFor([&] { return nav->depth() == 1; }));
    // Waits for the value and not for the phase, which can still be Loaded from before the reload.
    ASSERT_TRUE(waitFor([&] { return row(page, "Type") == "TRN"; }));
    EXPECT_EQ(countRequests("PUT", "/api/v1/documents/1118/details"), 1);
}

TEST_F(DocumentPageTest, LeavingTheCorrectionChangesNothing) {
    begin();
    DocumentPage& page = open("1117");
    CorrectPage* correct = correction(page);
    ASSERT_NE(correct, nullptr);
    // Counted once the correction is open, so any further load would come from leaving it.
    const int loads = countRequests("GET", "/api/v1/documents/1117");
    EXPECT_TRUE(press("Escape"));
    EXPECT_EQ(nav->depth(), 1u);
    idle(300ms);
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1117"), loads);
    EXPECT_EQ(bar->text(), "");

    // The choices fail: the error, without retry.
    fault({{"path", "/api/v1/tenants/haus/choices"}, {"status", 503}});
    menu(page);
    choose(page, "Correct details");
    ASSERT_TRUE(waitFor([&] {
        auto* top = dynamic_cast<CorrectPage*>(nav->top());
        return top != nullptr && top->indicator().failed();
    }));
    auto* failed = dynamic_cast<CorrectPage*>(nav->top());
    EXPECT_EQ(failed->indicator().retryButton(), nullptr);
    EXPECT_EQ(failed->form(), nullptr);
}

TEST_F(DocumentPageTest, WideAndCompactLayouts) {
    begin();
    DocumentPage& page = open("1118");
    // Without this wait the screenshot could show a preview whose first page is not yet drawn.
    ASSERT_TRUE(waitFor([&] { return page.preview().pageDrawn(0); }));
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_FALSE(page.compactLayout());
    EXPECT_TRUE(page.facts().is_visible());
    EXPECT_EQ(page.facts().get_allocated_width(), 340);
    EXPECT_EQ(page.downloadButton().get_tooltip_text(), "Download");
    EXPECT_EQ(page.webButton().get_tooltip_text(), "Open in the web interface");
    EXPECT_EQ(page.editButton().get_tooltip_text(), "Edit");
    EXPECT_FALSE(screenshot("document-wide.png").empty());

    // The shortcuts window lists the page's commands under its title.
    const std::vector<ShortcutGroup> groups = page.shortcuts();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].title, page.title());
    std::map<std::string, std::string> keys;
    // Looking up a missing title in the map gives an empty string, so a command without a shortcut
    // fails its comparison below.
    for (const auto& [accels, title] : groups[0].shortcuts)
        keys[title] = accels;
    EXPECT_EQ(keys["Download"], "<Control>s");
    EXPECT_EQ(keys["Edit"], "<Control>e");
    EXPECT_EQ(keys["Open in the web interface"], "<Control>o");

    ASSERT_TRUE(window().resizeTo(480, 760));
    ASSERT_TRUE(waitFor([&] { return page.compactLayout(); }));
    // The preview is awaited again, because the narrow layout has to draw its page anew.
    ASSERT_TRUE(waitFor([&] { return page.preview().pageDrawn(0); }));
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_EQ(page.tabs().get_tab_label_text(*page.tabs().get_nth_page(0)), "PDF");
    EXPECT_EQ(page.tabs().get_tab_label_text(*page.tabs().get_nth_page(1)), "Details");
    EXPECT_FALSE(screenshot("document-compact.png").empty());
    page.tabs().set_current_page(1);
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_EQ(row(page, "Number"), "T-202612-88123");
    EXPECT_FALSE(screenshot("document-compact-details.png").empty());

    // Language and theme change while the page is open in its compact form; the tabs and rows must
    // follow without the page being opened again.
    state().setLanguage(std::string("de"));
    theme->apply(Brightness::Dark);
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_EQ(page.tabs().get_tab_label_text(*page.tabs().get_nth_page(1)), "Angaben");
    EXPECT_EQ(row(page, "Nummer"), "T-202612-88123");
    EXPECT_FALSE(screenshot("document-compact-de.png").empty());
    ASSERT_TRUE(window().resizeTo(1100, 760));
    ASSERT_TRUE(waitFor([&] { return !page.compactLayout(); }));
    ASSERT_TRUE(window().waitDrawn());
    // This layout was last seen in English, so returning to it must not bring back the old texts.
    EXPECT_EQ(page.downloadButton().get_tooltip_text(), "Herunterladen");
    // The helper leaves the menu open, so it is still open during the screenshot and has to be
    // closed afterwards.
    EXPECT_EQ(menu(page).front(), "Angaben korrigieren");
    EXPECT_FALSE(screenshot("document-wide-de.png").empty());
    page.editMenu().deactivate();
    testing::TestWindow::settle();

    // Entries are found by their visible label, so the German text replaces the helper's English
    // default.
    CorrectPage* correct = correction(page, "Angaben korrigieren");
    ASSERT_NE(correct, nullptr);
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_EQ(correct->form()->heading().get_text(), "Angaben korrigieren");
    EXPECT_FALSE(screenshot("correct-page-de.png").empty());
}

}  // namespace
}  // namespace tavlo::ui
