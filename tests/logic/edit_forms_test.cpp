// The edit dialogs' decisions without a display: labels, starting states,
// input checks, the requests they send and their confirmations.

#include "logic/edit_forms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Feeds the edit dialogs' functions hand-written JSON and typed text and compares the starting
// states, requests and messages that come back. Reading the server's answer is expected to
// tolerate null and missing keys, while wrong typed input ends in an Invalid exception carrying
// the text to show. The tests share one piece of state, the language set through
// core::setLanguage. It is put back to English around each test, since the expected texts are
// English and one test switches to German.
class EditForms : public ::testing::Test {
  protected:
    void SetUp() override { core::setLanguage("en"); }
    // Runs even when a fatal assertion has left the test body early, so a test that stops while
    // German is set does not pass it on.
    void TearDown() override { core::setLanguage("en"); }
};

TEST_F(EditForms, FieldAndLanguageLabels) {
    // The last row has no label to find, so the field's name comes back unchanged and the input
    // still has a caption.
    const std::pair<const char*, const char*> fields[] = {
        {"invoice_number", "Invoice number"},
        {"customer_number", "Customer number"},
        {"contract_number", "Contract number"},
        {"mandate_reference", "Mandate reference"},
        {"amount_gross", "Gross amount"},
        {"amount_net", "Net amount"},
        {"currency", "Currency"},
        {"due_date", "Due on"},
        {"period", "Service period"},
        {"iban", "IBAN"},
        {"vat_id", "vat_id"},
    };
    for (const auto& [name, label] : fields)
        EXPECT_EQ(fieldLabel(name), label) << name;
    core::setLanguage("de");
    // IBAN reads the same in both languages; the due date below is what shows that the switch took
    // effect.
    EXPECT_EQ(fieldLabel("iban"), "IBAN");
    EXPECT_EQ(fieldLabel("due_date"), "Fällig am");
    EXPECT_EQ(languageLabel("deu"), "Deutsch");
    core::setLanguage("en");

    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> label;
        std::string expected;
    };
    // The rows fix an order of preference. A known code uses the app's own translation even if the
    // server sends a label, so "deu" with "Deutsch (server)" gives "German". An unknown code falls
    // back to the server's label, then to the bare code. Without a code the result is a dash, and
    // a label alone does not change that.
    const Case languages[] = {
        {"deu", "Deutsch (server)", "German"}, {"eng", std::nullopt, "English"},
        {"fra", std::nullopt, "French"},       {"swe", std::nullopt, "Swedish"},
        {"jpn", std::nullopt, "Japanese"},     {"nld", "Dutch", "Dutch"},
        {"nld", std::nullopt, "nld"},          {std::nullopt, "Dutch", "\u2013"},
    };
    for (const Case& c : languages)
        EXPECT_EQ(languageLabel(c.code, c.label), c.expected) << c.code.value_or("none");
}

// A null message, a missing one and an answer that is null as a whole lead to the same fallback
// text, so a save that worked is confirmed whatever the answer holds.
TEST_F(EditForms, SavedMessageIsTheServersOrSaved) {
    EXPECT_EQ(savedMessage({{"message", "2 field(s) saved."}}), "2 field(s) saved.");
    EXPECT_EQ(savedMessage({{"message", nullptr}}), "Saved.");
    EXPECT_EQ(savedMessage(Json::object()), "Saved.");
    EXPECT_EQ(savedMessage(nullptr), "Saved.");
}

// Shared by both FieldsForm tests. The order of the fields matters, because names() has to return
// it. The three languages are a full entry, one without a label and one without a key.
const Json k_choices = {
    {"fields", {"invoice_number", "amount_gross", "due_date", "currency", "iban"}},
    {"languages", {{{"key", "deu"}, {"label", "Deutsch"}}, {{"key", "nld"}}, {{"label", "x"}}}}};

TEST_F(EditForms, FieldsFormStartsFromTheValuesAndTheTenantsChoices) {
    // The tenant's choices decide which inputs exist, not the stored values: "kennzeichen" has a
    // value but is not among the fields, so names() leaves it out.
    FieldsForm form({{"invoice_number", "R-1"}, {"kennzeichen", "MS-TV"}}, "deu", k_choices);
    EXPECT_EQ(form.names(), (std::vector<std::string>{"invoice_number", "amount_gross", "due_date",
                                                      "currency", "iban"}));
    EXPECT_EQ(form.initialText("invoice_number"), "R-1");
    EXPECT_EQ(form.initialText("iban"), "");
    // An entry without a label is kept with an empty one, as its key is enough to send. An entry
    // without a key is dropped.
    EXPECT_EQ(form.languages(), (std::vector<LanguageChoice>{{"deu", "Deutsch"}, {"nld", {}}}));
    EXPECT_EQ(form.language, "deu");
    // Hints depend on the field name alone: amount_net gets one although this tenant does not list
    // it.
    EXPECT_EQ(FieldsForm::hint("amount_gross"), "1.234,56");
    EXPECT_EQ(FieldsForm::hint("amount_net"), "1.234,56");
    EXPECT_EQ(FieldsForm::hint("due_date"), "YYYY-MM-DD");
    EXPECT_EQ(FieldsForm::hint("currency"), "EUR");
    EXPECT_EQ(FieldsForm::hint("iban"), std::nullopt);

    // Null fields and absent languages both count as empty lists.
    FieldsForm bare({}, std::nullopt, {{"fields", nullptr}});
    EXPECT_TRUE(bare.names().empty());
    EXPECT_TRUE(bare.languages().empty());
    EXPECT_EQ(bare.request({}), std::nullopt) << "a tenant without fields: nothing to send";
}

// The typed text is trimmed and then compared with the stored value as it stands. A field missing
// from the typed values is left alone; only one that is present and blank is sent as "", which
// removes the value.
TEST_F(EditForms, FieldsFormSendsOnlyWhatChanged) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> values;
        std::map<std::string, std::string> typed;
        std::optional<std::string> language;
        std::optional<Json> fields;  // absent: nothing is sent
        // Set only where the chosen language differs from the "deu" each form starts with;
        // choosing none sends none either.
        std::optional<std::string> sentLanguage;
    };
    // In the row with blanks, " EUR " is stored and typed. Trimming gives "EUR", which differs
    // from the stored text, so it is sent although the user changed nothing. In the last row the
    // due date equals the stored one and is left out, while the other two fields follow k_choices
    // rather than the alphabetical order of the typed map.
    const Case cases[] = {
        {"untouched",
         {{"invoice_number", "R-1"}},
         {{"invoice_number", "R-1"}},
         "deu",
         std::nullopt,
         std::nullopt},
        {"the document's own language again", {}, {}, "deu", std::nullopt, std::nullopt},
        {"no language chosen", {}, {}, std::nullopt, std::nullopt, std::nullopt},
        {"only the language", {{"invoice_number", "R-1"}}, {}, "nld", Json::object(), "nld"},
        {"a changed field, trimmed",
         {{"invoice_number", "R-1"}},
         {{"invoice_number", "  R-2 "}},
         "deu",
         Json{{"invoice_number", "R-2"}},
         std::nullopt},
        {"an emptied field removes the value",
         {{"iban", "DE02"}},
         {{"iban", "  "}},
         "deu",
         Json{{"iban", ""}},
         std::nullopt},
        {"a stored value with blanks counts as changed",
         {{"currency", " EUR "}},
         {{"currency", " EUR "}},
         "deu",
         Json{{"currency", "EUR"}},
         std::nullopt},
        {"fields in the tenant's order, with the language",
         {{"due_date", "2026-01-01"}},
         {{"iban", "DE1"}, {"invoice_number", "A"}, {"due_date", "2026-01-01"}},
         "nld",
         Json{{"invoice_number", "A"}, {"iban", "DE1"}},
         "nld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FieldsForm form(c.values, "deu", k_choices);
        // Stands for the user's pick: the form starts with the document's language and request()
        // compares this member with it.
        form.language = c.language;
        const auto request = form.request(c.typed);
        // Has to be fatal, because the lines below dereference c.fields whenever there is a
        // request.
        ASSERT_EQ(request.has_value(), c.fields.has_value());
        if (request) {
            EXPECT_EQ(request->fields.dump(), c.fields->dump());
            EXPECT_EQ(request->language, c.sentLanguage);
        }
    }
}

TEST_F(EditForms, TagsAreSplitTrimmedAndOffered) {
    struct Case {
        std::string text;
        std::vector<std::string> current;
    };
    // Each piece between commas is trimmed first, then loses one leading "#", and is dropped if
    // nothing is left. So " # b " becomes "# b" and then " b", whose blank stays because no second
    // trim follows. A "#" at the end is kept, and so are duplicates.
    const Case cases[] = {
        {"#steuer, , Werkstatt", {"steuer", "Werkstatt"}},
        {"", {}},
        {" ,, ", {}},
        {"##a, # b ,c#", {"#a", " b", "c#"}},
        {"a,a", {"a", "a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(currentTags(c.text), c.current) << c.text;

    const std::vector<std::string> known = {"steuer", "auto", "Werkstatt"};
    // Suggestions are the known tags minus those already typed, in the order of the known list.
    EXPECT_EQ(tagSuggestions(known, "#steuer, , Werkstatt"), (std::vector<std::string>{"auto"}));
    EXPECT_EQ(tagSuggestions(known, "Steuer"), known) << "exact comparison";
    // The text is rebuilt from the parsed tags, so the "#" and the empty piece vanish when a
    // suggestion is added.
    EXPECT_EQ(withTag("#steuer, , Werkstatt", "auto"), "steuer, Werkstatt, auto");
    EXPECT_EQ(withTag("", "auto"), "auto");
}

TEST_F(EditForms, PaidChecksTheDateAndTrimsTheNote) {
    struct Case {
        std::string date;
        std::string note;
        std::optional<PaidRequest> expected;  // absent: Invalid
    };
    // A blank date is valid and means that no day is given. Dotted dates are read day first and a
    // two-digit year falls in this century, so "1.3.26" becomes 2026-03-01. "31.02.2026" has the
    // right shape but is no calendar day, so it is refused like plain text.
    const Case cases[] = {
        {"", "cash", PaidRequest{std::nullopt, "cash"}},
        {"  ", "   ", PaidRequest{std::nullopt, ""}},
        {"1.3.26", " card ", PaidRequest{"2026-03-01", "card"}},
        {"2026-3-1", "", PaidRequest{"2026-03-01", ""}},
        {"31.02.2026", "", std::nullopt},
        {"yesterday", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        if (c.expected) {
            EXPECT_EQ(paidRequest(c.date, c.note), *c.expected);
        } else {
            try {
                paidRequest(c.date, c.note);
                // Reached only if the call did not throw; without it, accepted bad input would
                // pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const Invalid& invalid) {
                EXPECT_EQ(invalid.message(), "Please enter the date as YYYY-MM-DD.");
            }
        }
    }
    EXPECT_EQ(paidConfirmation({{"paid_on", "2026-03-01"}}), "Marked as paid (2026-03-01).");
    EXPECT_EQ(paidConfirmation({{"paid_on", nullptr}}), "Marked as paid (\u2013).");
}

TEST_F(EditForms, TaxStartsFromItsObjectAndSendsOnlyWhileRelevant) {
    const TaxForm form = taxForm({{"relevant", true},
                                  {"category", "handwerker"},
                                  {"year", 2025},
                                  {"categories",
                                   {{{"key", "handwerker"}, {"label", "Handwerker"}},
                                    {{"key", "vorsorge"}, {"label", "Vorsorge"}}}}});
    EXPECT_TRUE(form.relevant);
    EXPECT_EQ(form.category, "handwerker");
    EXPECT_EQ(form.year, "2025");
    EXPECT_EQ(form.categories,
              (std::vector<TaxCategory>{{"handwerker", "Handwerker"}, {"vorsorge", "Vorsorge"}}));
    // Each member falls back on its own: text in place of a boolean is false, an empty category is
    // none, and a null year is empty text.
    const TaxForm other = taxForm({{"relevant", "yes"}, {"category", ""}, {"year", nullptr}});
    EXPECT_FALSE(other.relevant) << "only true counts";
    EXPECT_EQ(other.category, std::nullopt);
    EXPECT_EQ(other.year, "");
    EXPECT_TRUE(other.categories.empty());

    struct Case {
        bool relevant;
        std::optional<std::string> category;
        std::string year;
        std::optional<TaxRequest> expected;  // absent: Invalid
    };
    // While the document is not relevant, category and year are neither sent nor checked, so
    // "20x6" passes there and fails once relevant is true. The year must be a whole number after
    // trimming: "2026.0" fails, and so does 99999999999, which exceeds 32 bits.
    const Case cases[] = {
        {false, "handwerker", "2025", TaxRequest{"", false, std::nullopt}},
        {false, "handwerker", "20x6", TaxRequest{"", false, std::nullopt}},
        {true, "handwerker", " 2026 ", TaxRequest{"handwerker", true, 2026}},
        {true, std::nullopt, "", TaxRequest{"", true, std::nullopt}},
        {true, "vorsorge", "20x6", std::nullopt},
        {true, "vorsorge", "2026.0", std::nullopt},
        {true, "vorsorge", "99999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        if (c.expected) {
            EXPECT_EQ(taxRequest(c.relevant, c.category, c.year), *c.expected);
        } else {
            try {
                taxRequest(c.relevant, c.category, c.year);
                ADD_FAILURE() << "accepted";
            } catch (const Invalid& invalid) {
                EXPECT_EQ(invalid.message(), "Tax year as a number, e.g. 2026.");
            }
        }
    }
    EXPECT_EQ(taxConfirmation(true), "Marked as tax relevant.");
    EXPECT_EQ(taxConfirmation(false), "No longer tax relevant.");
}

TEST_F(EditForms, EmployerStartsWithTheCurrentOne) {
    const Json choices = {{{"id", 1}, {"name", "Muster AG"}}, {{"id", 2}, {"name", "Stadt"}}};
    struct Case {
        Json current;
        std::optional<long long> selected;
        std::size_t entries;
    };
    // The entry count shows whether the current employer was added to the two listed ones. Id 2 is
    // already there, so it stays at 2; id 7 is not, which makes 3. A current employer without an
    // id can be neither selected nor added.
    const Case cases[] = {
        {nullptr, std::nullopt, 2},
        {{{"id", 2}, {"name", "Stadt"}}, 2, 2},
        // An employer the tenant no longer lists stays visible as what is set.
        {{{"id", 7}, {"name", "Alt GmbH"}}, 7, 3},
        {{{"name", "no id"}}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.dump());
        const EmployerForm form = employerForm({{"current", c.current}, {"choices", choices}});
        EXPECT_EQ(form.selected, c.selected);
        EXPECT_EQ(form.choices.size(), c.entries);
    }
    // The added employer goes to the end of the list, here with no "choices" key at all.
    EXPECT_EQ(employerForm({{"current", {{"id", 7}, {"name", "Alt GmbH"}}}}).choices.back(),
              (EmployerChoice{7, "Alt GmbH"}));
    EXPECT_TRUE(employerForm({{"choices", nullptr}}).choices.empty());
}

TEST_F(EditForms, PaperShowsItsNumberAndConfirmsTheNewOne) {
    const PaperForm empty = paperForm({{"original", nullptr}, {"locations", nullptr}});
    EXPECT_EQ(empty.label, std::nullopt);
    EXPECT_EQ(empty.location, "");
    EXPECT_TRUE(empty.known.empty());
    EXPECT_EQ(paperInfo(empty), "Gets an archive number when saved.");

    const PaperForm held = paperForm({{"original", {{"label", "A-0042"}, {"location", "Ordner 3"}}},
                                      {"locations", {"Ordner 3", "Keller"}}});
    EXPECT_EQ(held.label, "A-0042");
    EXPECT_EQ(held.location, "Ordner 3");
    EXPECT_EQ(held.known, (std::vector<std::string>{"Ordner 3", "Keller"}));
    EXPECT_EQ(paperInfo(held), "Archive number A-0042");
    // The text depends on the label, not on whether there is an original: an original with a null
    // label still has no number to show.
    EXPECT_EQ(paperInfo(paperForm({{"original", {{"label", nullptr}}}})),
              "Gets an archive number when saved.");

    EXPECT_EQ(paperConfirmation({{"original", {{"label", "A-0042"}}}}),
              "Archive number A-0042 saved.");
    EXPECT_EQ(paperConfirmation({{"original", nullptr}}), "Saved.");
    EXPECT_EQ(paperConfirmation(Json::object()), "Saved.");
}

}  // namespace
}  // namespace tavlo::logic
