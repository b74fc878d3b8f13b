// The six edit dialogs and the new-type dialog under the test display,
// saving through the stand-in server: what they show, what they send, their
// confirmations, failures kept under the inputs, and answers that reach a
// dialog only while it lives (this program also runs under AddressSanitizer).

#include "ui/document/edit_dialogs.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/i18n.h"
#include "screen_fixture.h"
#include "ui/document/bookkeeping_dialogs.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/filter_select.h"
#include "ui/document/new_doc_type.h"
#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
// Request bodies keep their order, as sent.
using json = nlohmann::ordered_json;

// A test calls begin() once, then open() for each dialog, works its inputs and saves. Results are
// read from three places: `confirmed` for the closing message, errorText() for a failure, and the
// server's request log for what was really sent.
class EditDialogsTest : public testing::ScreenTest {
  protected:
    // The dialog goes first, while the session, window and theme it was opened with still exist,
    // and the events its closing leaves are run. The host box and the theme are released only
    // after the base fixture has taken its own things down.
    void TearDown() override {
        slot.close();
        TestWindowSettle();
        ScreenTest::TearDown();
        host.reset();
        theme.reset();
    }
    static void TestWindowSettle() { testing::TestWindow::settle(); }

    // Signs in and shows an empty window the dialogs belong to.
    void begin(const std::string& user = "demo") {
        // signIn() answers nullopt when it worked, otherwise the failure, which this assertion
        // then prints.
        ASSERT_EQ(signIn(user), std::nullopt);
        // The app's look, for the pictures.
        theme = std::make_unique<ThemeProvider>();
        theme->apply(Brightness::Light);
        host = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        show(*host, 900, 700);
        // Drops the requests logged so far, so counts start at zero and index 0 in bodies() is the
        // first request the test itself causes.
        clearLog();
    }

    // Hands the dialog to the slot and returns a reference to it, taken before the move because
    // the pointer is empty afterwards. The slot is the owner from then on, so the reference must
    // not be used once the slot has let the dialog go.
    template <typename Dialog>
    Dialog& open(std::unique_ptr<Dialog> dialog) {
        Dialog& shown = *dialog;
        // Clears the text of an earlier dialog; without this, saveAndWait() would end at once on
        // the old confirmation.
        confirmed.reset();
        shown.onConfirmed([this](const std::string& text) { confirmed = text; });
        slot.open(std::move(dialog), *host);
        // A dialog that is not mapped yet can't take key presses or be pictured, so the tests get
        // it only once it is on screen.
        EXPECT_TRUE(waitFor([&] { return shown.get_mapped(); }));
        testing::TestWindow::settle();
        return shown;
    }

    // The bodies of the requests sent to path, oldest first.
    std::vector<json> bodies(const std::string& method, const std::string& path) const {
        // An entry without a body key gives JSON null, through the default text "null". The
        // ordered type keeps keys as they were sent, and its comparison of objects heeds that
        // order too.
        std::vector<json> out;
        for (const auto& entry : log()) {
            if (entry.value("method", "") == method && entry.value("path", "") == path)
                out.push_back(json::parse(entry.value("body", "null")));
        }
        return out;
    }

    // Goes through the app's own client, whose answer comes in a later turn of the main loop; the
    // optional tells "not yet" from an answer. Dumping and parsing again turns core::Json into the
    // ordered type used here.
    json choices(const std::string& tenant) {
        std::optional<core::Result<core::Json>> answer;
        state().call(scope, &core::TavloApi::choices, tenant,
                     [&](core::Result<core::Json> result) { answer.emplace(std::move(result)); });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return json::parse(answer->get().dump());
    }

    // The document as the server keeps it now.
    json document(const std::string& id) {
        // Asks the server directly, past the app's client, so a test sees what was stored and not
        // what the app believes. The token is dereferenced, so begin() must have signed in.
        const auto answer = server().request("GET", "/api/v1/documents/" + id, {},
                                             {"Authorization: Bearer " + *state().api->token()});
        EXPECT_EQ(answer.status, 200);
        return json::parse(answer.body);
    }

    // The tests take a non-empty result as the sign that the picture was made.
    std::string shot(Gtk::Window& dialog, const std::string& name) {
        return testing::screenshot(dialog, name);
    }

    // Saves and waits until the dialog closed or shows a failure.
    void saveAndWait(EditDialog& dialog) {
        // Either end counts, so a test must check which one it got. Saving twice in one dialog
        // relies on the click clearing the earlier error text; if it stayed, the wait could end on
        // the old failure before the new answer came.
        dialog.saveButton().clicked();
        EXPECT_TRUE(waitFor([&] { return confirmed.has_value() || !dialog.errorText().empty(); }));
    }

    std::unique_ptr<ThemeProvider> theme;
    // Made once GTK runs: the window the dialogs belong to shows it.
    std::unique_ptr<Gtk::Box> host;
    DialogSlot slot;
    // Empty until a dialog opened by open() confirms; a refused or dropped save leaves it empty.
    std::optional<std::string> confirmed;
};

// Runs two rounds on one document: the first saves the values as given, the second changes two
// fields and the language. The dialog compares with the values it was built with, so both rounds
// start from the same map.
TEST_F(EditDialogsTest, FieldsSendOnlyChangesAndTheNewLanguage) {
    begin();
    // Fetched before the dialog is built, because the tenant's choices decide which fields it has:
    // "iban" is there, "kennzeichen" is not.
    const json haus = choices("haus");
    auto& dialog = open(std::make_unique<FieldsDialog>(
        state(), "1118", std::map<std::string, std::string>{{"customer_number", "553 219 884"}},
        "deu", haus));
    EXPECT_EQ(dialog.heading().get_text(), "Fields and language");
    ASSERT_NE(dialog.field("customer_number"), nullptr);
    EXPECT_EQ(dialog.field("customer_number")->entry().get_text(), "553 219 884");
    EXPECT_EQ(dialog.field("amount_gross")->entry().get_placeholder_text(), "1.234,56");
    EXPECT_EQ(dialog.field("iban")->label().get_text(), "IBAN");
    EXPECT_EQ(dialog.field("kennzeichen"), nullptr) << "only the tenant's field names";
    EXPECT_EQ(dialog.languageSelector().selectedText(), "German");
    EXPECT_FALSE(shot(dialog, "dialog-fields.png").empty());

    // Unchanged: closes with "Nothing changed." and sends nothing.
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Nothing changed.");
    EXPECT_EQ(countRequests("PUT", "/api/v1/documents/1118/fields"), 0);

    auto& again = open(std::make_unique<FieldsDialog>(
        state(), "1118", std::map<std::string, std::string>{{"customer_number", "553 219 884"}},
        "deu", haus));
    // The spaces are there to be trimmed: the body below carries "T-88123".
    again.field("invoice_number")->entry().set_text(" T-88123 ");
    // Emptying a field that had a value is a change too. It is sent as an empty string, and the
    // server then drops the field, so the stored object below holds the invoice number alone.
    again.field("customer_number")->entry().set_text("");
    // Chosen in the menu, as a user does.
    FilterSelect& language = again.languageSelector();
    language.field().clicked();
    // The filter field belongs to the menu, so typing waits until the menu is open.
    ASSERT_TRUE(waitFor([&] { return language.menu().get_visible(); }));
    EXPECT_EQ(language.shownEntries(), (std::vector<std::string>{"German", "English", "French"}));
    // "engl" matches English whatever the case, and activating the filter, as Enter does, takes
    // that entry and closes the menu.
    language.filterEntry().set_text("engl");
    language.filterEntry().activate();
    EXPECT_EQ(language.selectedText(), "English");
    ASSERT_TRUE(waitFor([&] { return !language.menu().get_visible(); }));
    saveAndWait(again);
    // The number counts fields only: invoice_number and customer_number make 2, and the changed
    // language is not added.
    EXPECT_EQ(confirmed, "2 field(s) saved.");
    const auto sent = bodies("PUT", "/api/v1/documents/1118/fields");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the order of the keys counts as well. Untouched fields such as
    // amount_gross must be missing, not sent empty.
    EXPECT_EQ(sent[0].dump(),
              R"({"fields":{"invoice_number":"T-88123","customer_number":""},"language":"eng"})");
    const json stored = document("1118");
    EXPECT_EQ(stored["fields"], json({{"invoice_number", "T-88123"}}));
    EXPECT_EQ(stored["language"], "eng");
}

// The dialog gets the document's tags and a list of suggestions. A suggestion is a chip only while
// the text does not name it, so the text field is the one source and the chips are worked out from
// it.
TEST_F(EditDialogsTest, TagChipsFollowTheTextAndTheTextIsSentAsTyped) {
    begin();
    auto& dialog = open(std::make_unique<TagsDialog>(
        state(), "1118", std::vector<std::string>{"internet"},
        std::vector<std::string>{"strom", "internet", "steuer", "auto"}));
    EXPECT_EQ(dialog.tagsField().entry().get_text(), "internet");
    EXPECT_EQ(dialog.tagsField().entry().get_placeholder_text(), "steuer, werkstatt");
    // Four suggestions less "internet", which the text already holds, leave three, in the order
    // they were given.
    EXPECT_EQ(dialog.chips(), (std::vector<std::string>{"#strom", "#steuer", "#auto"}));

    // The leading # and the empty part between the commas are ignored when the text is read: it
    // names internet and steuer, so strom and auto stay as chips.
    dialog.tagsField().entry().set_text("#internet, , steuer");
    // Waits for the count first, as the chips may be rebuilt later than the text changes.
    ASSERT_TRUE(waitFor([&] { return dialog.chips().size() == 2; }));
    EXPECT_EQ(dialog.chips(), (std::vector<std::string>{"#strom", "#auto"}));
    ASSERT_TRUE(dialog.pressChip("auto"));
    // Pressing a chip writes the whole text anew from the tags it was read as, so the # and the
    // empty part typed above are gone.
    EXPECT_EQ(dialog.tagsField().entry().get_text(), "internet, steuer, auto");
    ASSERT_TRUE(waitFor([&] { return dialog.chips().size() == 1; }));
    EXPECT_FALSE(shot(dialog, "dialog-tags.png").empty());

    // Untidy on purpose, with a #, an empty part and stray spaces. The request below carries it
    // unchanged, and the stored list shows that the server does the splitting and tidying.
    dialog.tagsField().entry().set_text("#internet,, steuer ,auto");
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Tags saved.");
    EXPECT_EQ(bodies("PUT", "/api/v1/documents/1118/tags").at(0),
              json({{"tags", "#internet,, steuer ,auto"}}));
    EXPECT_EQ(document("1118")["tags"], json({"internet", "steuer", "auto"}));
}

// Goes through two kinds of failure: a date the dialog turns down by itself, without a request,
// and a refusal that only the server can give.
TEST_F(EditDialogsTest, PaidChecksTheDateAndShowsTheServersRefusalUnderTheInputs) {
    begin();
    auto& dialog = open(std::make_unique<PaidDialog>(state(), "1118"));
    EXPECT_EQ(dialog.dateField().entry().get_placeholder_text(), "empty = today");
    EXPECT_EQ(dialog.noteField().entry().get_placeholder_text(), "cash, card, PayPal …");
    // The shape is right but February has no 31st day, so a check of digits and dots alone would
    // let it through.
    dialog.dateField().entry().set_text("31.02.2026");
    saveAndWait(dialog);
    EXPECT_EQ(dialog.errorText(), "Please enter the date as YYYY-MM-DD.");
    EXPECT_EQ(countRequests("POST", "/api/v1/documents/1118/paid"), 0);
    EXPECT_TRUE(dialog.get_visible());
    // After a failure the button must work again, since the same dialog is corrected and saved
    // next.
    EXPECT_TRUE(dialog.saveButton().get_sensitive());
    EXPECT_FALSE(shot(dialog, "dialog-paid-invalid.png").empty());

    // Read as day, month and two-digit year: 1.3.26 becomes 2026-03-01, in the request and in the
    // message.
    dialog.dateField().entry().set_text("1.3.26");
    dialog.noteField().entry().set_text("  card ");
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Marked as paid (2026-03-01).");
    // The note comes without its spaces, and stands before the date because the comparison heeds
    // the order of keys.
    EXPECT_EQ(bodies("POST", "/api/v1/documents/1118/paid").at(0),
              json({{"note", "card"}, {"date", "2026-03-01"}}));
    EXPECT_EQ(document("1118")["payment_status"], "paid");

    // Paid already: the server refuses, the inputs stay as they were.
    auto& twice = open(std::make_unique<PaidDialog>(state(), "1118"));
    twice.noteField().entry().set_text("again");
    saveAndWait(twice);
    // The text is the server's: this second request did go out, as index 1 in the log shows below.
    EXPECT_EQ(twice.errorText(), "This document has no open payment.");
    EXPECT_EQ(twice.noteField().entry().get_text(), "again");
    EXPECT_FALSE(confirmed.has_value());
    EXPECT_TRUE(twice.get_visible());
    EXPECT_EQ(bodies("POST", "/api/v1/documents/1118/paid").at(1), json({{"note", "again"}}))
        << "an empty date sends none";
}

// Covers a year that is no number, a category chosen from the menu, and the switch turned off,
// which hides the other inputs and takes them out of the check and the request.
TEST_F(EditDialogsTest, TaxShowsItsInputsOnlyWhileRelevant) {
    begin();
    // A category has a key and a label: the selector shows the label, the request carries the key.
    // The year comes in as a number but goes out as the text of its field.
    const json tax = {{"relevant", true},
                      {"category", "handwerker"},
                      {"year", 2026},
                      {"categories",
                       {{{"key", "handwerker"}, {"label", "Handwerkerleistungen"}},
                        {{"key", "krankheit"}, {"label", "Krankheitskosten"}}}}};
    auto& dialog = open(std::make_unique<TaxDialog>(state(), "1117", tax));
    EXPECT_TRUE(dialog.relevantSwitch().get_active());
    EXPECT_EQ(dialog.categorySelector().selectedText(), "Handwerkerleistungen");
    EXPECT_EQ(dialog.yearField().entry().get_text(), "2026");
    EXPECT_TRUE(dialog.yearField().get_visible());
    EXPECT_FALSE(shot(dialog, "dialog-tax.png").empty());

    dialog.yearField().entry().set_text("20x6");
    saveAndWait(dialog);
    EXPECT_EQ(dialog.errorText(), "Tax year as a number, e.g. 2026.");
    // The year is checked before anything is sent, so the server never sees "20x6".
    EXPECT_EQ(countRequests("POST", "/api/v1/documents/1117/tax"), 0);

    // The menu opens over the dialog, at most 320 pixels high.
    dialog.categorySelector().field().clicked();
    ASSERT_TRUE(waitFor([&] { return dialog.categorySelector().menu().get_mapped(); }));
    EXPECT_LE(dialog.categorySelector().menu().get_allocated_height(), 320 + 16);
    EXPECT_FALSE(shot(dialog, "dialog-tax-menu.png").empty());
    // Only Krankheitskosten contains "krank"; its key "krankheit" is what the body below must
    // hold.
    dialog.categorySelector().filterEntry().set_text("krank");
    dialog.categorySelector().filterEntry().activate();
    EXPECT_EQ(dialog.categorySelector().selectedText(), "Krankheitskosten");
    dialog.yearField().entry().set_text("2025");
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Marked as tax relevant.");
    EXPECT_EQ(bodies("POST", "/api/v1/documents/1117/tax").at(0),
              json({{"relevant", true}, {"category", "krankheit"}, {"year", "2025"}}));

    auto& off = open(std::make_unique<TaxDialog>(state(), "1117", tax));
    off.relevantSwitch().set_active(false);
    EXPECT_FALSE(off.yearField().get_visible());
    EXPECT_FALSE(off.categorySelector().is_visible());
    // This text would fail the number check above. With the switch off the hidden year is not
    // checked, and both category and year are sent as empty strings.
    off.yearField().entry().set_text("letters");
    saveAndWait(off);
    EXPECT_EQ(confirmed, "No longer tax relevant.");
    EXPECT_EQ(bodies("POST", "/api/v1/documents/1117/tax").at(1),
              json({{"relevant", false}, {"category", ""}, {"year", ""}}));
}

// The choice of no employer is an entry like the others in the menu, but goes out as null. An
// empty string or a missing key would not match the comparison below.
TEST_F(EditDialogsTest, EmployerNoneSendsNull) {
    begin();
    const json employer = {
        {"current", {{"id", 1}, {"name", "Muster AG"}}},
        {"choices",
         {{{"id", 1}, {"name", "Muster AG"}}, {{"id", 2}, {"name", "Stadt Musterstadt"}}}}};
    auto& dialog = open(std::make_unique<EmployerDialog>(state(), "1118", employer));
    EXPECT_EQ(dialog.employerSelector().selectedText(), "Muster AG");
    dialog.employerSelector().popup();
    // The dialog puts the "none" entry in front itself; the choices passed in name two employers,
    // and three entries are shown.
    EXPECT_EQ(dialog.employerSelector().shownEntries(),
              (std::vector<std::string>{"– none –", "Muster AG", "Stadt Musterstadt"}));
    dialog.employerSelector().popdown();
    EXPECT_FALSE(shot(dialog, "dialog-employer.png").empty());
    // Opens the menu already filtered: "stadt" fits only the second employer, so the first entry
    // shown is the one with id 2.
    dialog.employerSelector().popup("stadt");
    dialog.employerSelector().chooseFirstShown();
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Saved.");
    EXPECT_EQ(bodies("PUT", "/api/v1/documents/1118/employer").at(0), json({{"employer_id", 2}}));

    auto& none = open(std::make_unique<EmployerDialog>(
        state(), "1118", json({{"current", nullptr}, {"choices", employer["choices"]}})));
    // A null current employer selects the "none" entry. Saving it untouched still sends a request,
    // unlike the fields dialog, which closes without one.
    EXPECT_EQ(none.employerSelector().selectedText(), "– none –");
    saveAndWait(none);
    EXPECT_EQ(bodies("PUT", "/api/v1/documents/1118/employer").at(1),
              json({{"employer_id", nullptr}}));
}

// A place chip sets the whole text, where a tag chip adds to it: a paper lies in one place but a
// document can have many tags.
TEST_F(EditDialogsTest, PaperPlaceChipsReplaceTheTextAndTheNumberIsConfirmed) {
    begin();
    // A null original means the paper has no archive number yet, so the dialog promises one
    // instead of showing it.
    auto& dialog = open(std::make_unique<PaperDialog>(
        state(), "1115", json({{"original", nullptr}, {"locations", {"Ordner 3", "Keller"}}})));
    EXPECT_EQ(dialog.info().get_text(), "Gets an archive number when saved.");
    dialog.placeField().entry().set_text("typed before");
    ASSERT_TRUE(dialog.pressPlace("Keller"));
    EXPECT_EQ(dialog.placeField().entry().get_text(), "Keller");
    EXPECT_FALSE(shot(dialog, "dialog-paper.png").empty());
    saveAndWait(dialog);
    // The request names only the place, so the number in this message can't come from anything the
    // user typed.
    EXPECT_EQ(confirmed, "Archive number A-0001 saved.");
    EXPECT_EQ(bodies("PUT", "/api/v1/documents/1115/paper").at(0), json({{"location", "Keller"}}));
}

// Two saves with a slowed server: during the first the user tries to close the dialog, during the
// second the program takes the dialog away.
TEST_F(EditDialogsTest, WhileSavingTheButtonsAreOffAndClosingDropsTheAnswer) {
    begin();
    // The fault has to be set before the click. Its 1500 ms keep the request under way long enough
    // to look at the dialog in between.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/documents/1118/tags", "delay_ms": 1500})");
    auto& dialog = open(std::make_unique<TagsDialog>(state(), "1118", std::vector<std::string>{},
                                                     std::vector<std::string>{}));
    dialog.tagsField().entry().set_text("a");
    // Clicked directly, since saveAndWait() would return only after the busy state is over.
    dialog.saveButton().clicked();
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.saveButton().get_sensitive());
    EXPECT_FALSE(dialog.cancelButton().get_sensitive());
    EXPECT_TRUE(dialog.tagsField().entry().get_sensitive()) << "inputs stay editable";
    // This is the response GTK gives when the window itself is closed, so it gets past the
    // greyed-out cancel button.
    dialog.response(Gtk::RESPONSE_DELETE_EVENT);
    EXPECT_TRUE(dialog.get_visible()) << "no way out in the middle of a save";
    ASSERT_TRUE(waitFor([&] { return confirmed.has_value(); }));

    // A dialog that goes while its request runs never hears the answer.
    auto& late = open(std::make_unique<TagsDialog>(state(), "1118", std::vector<std::string>{},
                                                   std::vector<std::string>{}));
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/documents/1118/tags", "delay_ms": 500})");
    late.saveButton().clicked();
    // The log already holds the first dialog's request, so 2 means this one has reached the
    // server. Closing earlier could pass without any answer on its way.
    ASSERT_TRUE(waitForRequests("PUT", "/api/v1/documents/1118/tags", 2));
    slot.close();
    testing::TestWindow::settle();
    // Longer than the 500 ms delay, so the answer has had time to arrive before the check.
    idle(900ms);
    // open() emptied it for this dialog, so a value here could only come from the late answer.
    EXPECT_FALSE(confirmed.has_value());
}

class NewDocTypeTest : public EditDialogsTest {};

// One dialog is saved three times: turned down by its own check, refused by the server, then
// accepted. The inputs stay usable in between.
TEST_F(NewDocTypeTest, CodeIsCapitalisedAndCheckedBeforeTheTypeIsCreated) {
    begin("admin");
    auto& dialog = open(std::make_unique<NewDocTypeDialog>(state()));
    EXPECT_EQ(dialog.heading().get_text(), "New document type");
    EXPECT_EQ(dialog.saveButton().get_label(), "Create type");
    Gtk::Entry& code = dialog.codeField().entry();
    ASSERT_TRUE(code.is_focus()) << "the dialog opens in its first field";
    // Real key presses, one at a time, because the text is rewritten while the user types; the
    // fourth letter is dropped.
    for (const char* key : {"t", "r", "n", "x"})
        testing::pressKey(dialog, key);
    EXPECT_EQ(code.get_text(), "TRN") << "capitals, three at most";
    // Changing the text must leave the cursor behind the last letter, or the next one typed would
    // land in the wrong place.
    EXPECT_EQ(code.get_position(), 3);
    // Two letters, and folder and content are still empty, so the dialog turns it down without
    // asking the server.
    code.set_text("ab");
    saveAndWait(dialog);
    EXPECT_EQ(dialog.errorText(), "Please give a code (3 letters), folder and content.");
    EXPECT_EQ(countRequests("POST", "/api/v1/doctypes"), 0);
    EXPECT_FALSE(shot(dialog, "dialog-new-type-invalid.png").empty());

    code.set_text("rec");
    // Text set by code is capitalised as well, not only typed letters.
    EXPECT_EQ(code.get_text(), "REC");
    dialog.folderField().entry().set_text(" Rechnungen ");
    dialog.contentField().entry().set_text("Rechnung");
    saveAndWait(dialog);
    // All three inputs pass the dialog's own check here; only the server knows that the code is
    // taken.
    EXPECT_EQ(dialog.errorText(), "The document type REC exists.");

    code.set_text("trn");
    dialog.folderField().entry().set_text(" Lehrgaenge ");
    dialog.contentField().entry().set_text(" Lehrgang ");
    saveAndWait(dialog);
    EXPECT_EQ(confirmed, "Type TRN created.");
    // What the caller gets to use: the trimmed values under three keys, without the retention and
    // keywords that the request also carries.
    EXPECT_EQ(dialog.created(),
              core::Json({{"code", "TRN"}, {"folder", "Lehrgaenge"}, {"description", "Lehrgang"}}));
    // The last request, because the refused one for REC is in the log before it. Inputs left empty
    // are sent as empty strings.
    EXPECT_EQ(bodies("POST", "/api/v1/doctypes").back(), json({{"code", "TRN"},
                                                               {"folder", "Lehrgaenge"},
                                                               {"description", "Lehrgang"},
                                                               {"retention", ""},
                                                               {"keywords", ""},
                                                               {"create", true}}));
}

// Opens each dialog once in German and with the dark look, mainly for the pictures. Nothing is
// saved here.
TEST_F(EditDialogsTest, DialogsInGerman) {
    begin();
    theme->apply(Brightness::Dark);
    // Set before the dialogs are built, so their first texts are German already.
    state().setLanguage(std::string("de"));
    const json haus = choices("haus");
    auto& fields = open(std::make_unique<FieldsDialog>(
        state(), "1118", std::map<std::string, std::string>{}, "deu", haus));
    EXPECT_EQ(fields.heading().get_text(), "Felder und Sprache");
    EXPECT_EQ(fields.field("due_date")->entry().get_placeholder_text(), "TT.MM.JJJJ");
    EXPECT_EQ(fields.languageSelector().selectedText(), "Deutsch");
    EXPECT_FALSE(shot(fields, "dialog-fields-de.png").empty());
    auto& tags =
        open(std::make_unique<TagsDialog>(state(), "1118", std::vector<std::string>{"internet"},
                                          std::vector<std::string>{"strom", "auto"}));
    EXPECT_EQ(tags.cancelButton().get_label(), "Abbrechen");
    EXPECT_EQ(tags.saveButton().get_label(), "Speichern");
    EXPECT_FALSE(shot(tags, "dialog-tags-de.png").empty());
    auto& paid = open(std::make_unique<PaidDialog>(state(), "1118"));
    EXPECT_FALSE(shot(paid, "dialog-paid-de.png").empty());
    // With null for category and year the dialog has to open without a choice made earlier.
    auto& tax = open(std::make_unique<TaxDialog>(
        state(), "1117",
        json({{"relevant", true},
              {"category", nullptr},
              {"year", nullptr},
              {"categories", {{{"key", "handwerker"}, {"label", "Handwerkerleistungen"}}}}})));
    EXPECT_FALSE(shot(tax, "dialog-tax-de.png").empty());
    auto& employer = open(std::make_unique<EmployerDialog>(
        state(), "1118",
        json({{"current", nullptr}, {"choices", {{{"id", 1}, {"name", "Muster AG"}}}}})));
    EXPECT_EQ(employer.employerSelector().selectedText(), "– keiner –");
    EXPECT_FALSE(shot(employer, "dialog-employer-de.png").empty());
    auto& paper = open(std::make_unique<PaperDialog>(
        state(), "1113",
        json({{"original", {{"label", "A-0042"}, {"location", "Ordner 3"}}},
              {"locations", {"Ordner 3", "Keller", "Schrank Flur"}}})));
    // An original that has a number is shown by its label, in place of the promise of a new one.
    EXPECT_EQ(paper.info().get_text(), "Archivnummer A-0042");
    EXPECT_FALSE(shot(paper, "dialog-paper-de.png").empty());
    auto& type = open(std::make_unique<NewDocTypeDialog>(state()));
    EXPECT_EQ(type.saveButton().get_label(), "Typ anlegen");
    EXPECT_FALSE(shot(type, "dialog-new-type-de.png").empty());
}

}  // namespace
}  // namespace tavlo::ui
