// The review form's decisions without a display: the values it starts with,
// the body that files a document, and the check of the typed date.

#include "logic/review_form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api_exception.h"
#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Builds a ReviewFormState from a parsed item and the tenant's choices, changes its public members
// as the inputs would, and compares the state or the JSON that comes out. tenantChoices turns the
// answer into typed lists, and the constructor matches the item's suggestions against them.
// check() reads the typed date and hands back a result that approveBody takes as its argument, so
// the two run in that order. begin() and finish() bracket a request and set busy and error. The
// language lives outside the form and affects both the date it starts with and its error text.
class ReviewForm : public ::testing::Test {
  protected:
    // The language is global state and some tests end in German, so it is set on both sides of a
    // test. TearDown also runs after a failed ASSERT has left the test body early.
    void SetUp() override { core::setLanguage("en"); }
    void TearDown() override { core::setLanguage("en"); }

    // Three correspondents (two share a short name), the usual types, two areas.
    static Json choicesAnswer() {
        // Tests rely on these positions and ids: index 1 is telekom with id 8, and id 9 comes
        // after id 7 under the same short name. Each call parses a fresh value, so a test may
        // change its copy freely.
        return Json::parse(R"({
            "tenant": "haus",
            "correspondents": [
                {"id": 7, "short_name": "stadtwerke", "name": "Stadtwerke Nord"},
                {"id": 8, "short_name": "telekom", "name": "Telekom"},
                {"id": 9, "short_name": "stadtwerke", "name": "Stadtwerke Süd"}
            ],
            "types": [{"code": "REC", "folder": "Rechnungen"}, {"code": "BES", "folder": "Bescheide"}],
            "areas": ["Privat", "Haus"]
        })");
    }
};

// Entries that do not fit are dropped one by one, and their neighbours in the same list survive. A
// strict reader would lose the whole form over one bad entry.
TEST_F(ReviewForm, ChoicesAreReadKeyByKeyAndLabelled) {
    Json answer = choicesAnswer();
    answer["correspondents"].push_back({{"id", "12"}, {"short_name", "x"}});  // id no integer
    // The code is what identifies a type and is sent when filing, so an entry with only a folder
    // is dropped.
    answer["types"].push_back({{"folder", "no code"}});
    answer["areas"].push_back(3);
    const TenantChoices choices = tenantChoices(answer);
    // Four entries went in; the one whose id is the text "12" is not converted but skipped, which
    // leaves three.
    ASSERT_EQ(choices.correspondents.size(), 3u);
    EXPECT_EQ(choiceLabel(choices.correspondents[1]), "telekom – Telekom");
    ASSERT_EQ(choices.types.size(), 2u);
    EXPECT_EQ(choiceLabel(choices.types[0]), "REC – Rechnungen");
    EXPECT_EQ(choices.areas, (std::vector<std::string>{"Privat", "Haus"}));

    // A missing list leaves its selector empty; the form still opens.
    const TenantChoices none = tenantChoices(Json::parse(R"({"tenant": "haus"})"));
    EXPECT_TRUE(none.correspondents.empty());
    EXPECT_TRUE(none.types.empty());
    EXPECT_TRUE(none.areas.empty());
    // A null answer, which is not even an object, is read like one with no lists.
    EXPECT_TRUE(tenantChoices(Json()).types.empty());
}

// The constructor turns the item's short name into an id and accepts a type or area only if the
// tenant lists it, so "XYZ" and "Garten" stay unselected. "stadtwerke" fits ids 7 and 9, and the
// later one, 9, is taken. A suggested new correspondent counts only when no listed one matched,
// which is why "ignored" does not show up in the first case.
TEST_F(ReviewForm, StartsWithWhatRecognitionAndTheTenantSuggest) {
    struct Case {
        const char* what;
        const char* language;
        const char* item;
        // From here on the members hold the expected state. nullopt means that nothing is
        // selected, while the text inputs below use an empty string for the same thing.
        std::optional<long long> correspondent;
        std::string newCorrespondent;
        std::optional<std::string> type;
        std::optional<std::string> area;
        std::string date;
        std::string number;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"the last correspondent with the short name wins", "en",
         R"({"correspondent": "stadtwerke", "type": "REC", "area": "Haus", "doc_date": "2026-12-01",
             "number": "SW-1", "title": "Jahresabrechnung",
             "suggestions": {"new_correspondent": {"short_name": "ignored"}}})",
         9, "", "REC", "Haus", "2026-12-01", "SW-1", "Jahresabrechnung"},
        {"German shows the date as DD.MM.YYYY", "de",
         R"({"correspondent": "telekom", "doc_date": "2026-12-01"})", 8, "", std::nullopt,
         std::nullopt, "01.12.2026", "", ""},
        {"an unknown correspondent gives way to the suggested new one", "en",
         R"({"correspondent": "zahnarzt", "type": "XYZ", "area": "Garten",
             "suggestions": {"new_correspondent": {"short_name": "zahnarzt-lange", "name": "Dr. Lange"}}})",
         std::nullopt, "zahnarzt-lange", std::nullopt, std::nullopt, "", "", ""},
        {"a suggestion without an object or a text short name suggests nothing", "en",
         R"({"correspondent": null, "suggestions": {"new_correspondent": null}, "doc_date": null,
             "number": null, "title": null})",
         std::nullopt, "", std::nullopt, std::nullopt, "", "", ""},
        {"a short name that is no text", "en",
         R"({"suggestions": {"new_correspondent": {"short_name": 5}}, "doc_date": ""})",
         std::nullopt, "", std::nullopt, std::nullopt, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This must come before the form is built, because the constructor writes the date in the
        // current language's form: "2026-12-01" starts as "01.12.2026" in German.
        core::setLanguage(c.language);
        const ReviewFormState form(Json::parse(c.item), tenantChoices(choicesAnswer()));
        EXPECT_EQ(form.correspondent, c.correspondent);
        EXPECT_EQ(form.newCorrespondent, c.newCorrespondent);
        EXPECT_EQ(form.type, c.type);
        EXPECT_EQ(form.area, c.area);
        EXPECT_EQ(form.date, c.date);
        EXPECT_EQ(form.number, c.number);
        EXPECT_EQ(form.title, c.title);
        // These three start the same whatever the item suggests.
        EXPECT_FALSE(form.learn);
        EXPECT_FALSE(form.busy);
        EXPECT_EQ(form.error, std::nullopt);
    }
}

// offersArea() needs at least two areas, since one leaves nothing to choose. The item's area is
// still matched against the list and sent with the body.
TEST_F(ReviewForm, ASingleAreaIsNeverOfferedButStillPreselected) {
    Json answer = choicesAnswer();
    // The item names "Vorstand" each time. With no areas it matches nothing, with one it is
    // selected but not offered, and with two it is both.
    for (const auto& [areas, offered] :
         std::vector<std::pair<Json, bool>>{{Json::array(), false},
                                            {Json::array({"Vorstand"}), false},
                                            {Json::array({"Vorstand", "Kasse"}), true}}) {
        answer["areas"] = areas;
        const ReviewFormState form(Json::parse(R"({"area": "Vorstand", "type": "REC"})"),
                                   tenantChoices(answer));
        EXPECT_EQ(form.offersArea(), offered) << areas.dump();
        EXPECT_EQ(form.area.has_value(), !areas.empty()) << areas.dump();
        // check() may write the form's error and so needs a form that is not const.
        ReviewFormState copy = form;
        const auto checked = copy.check();
        ASSERT_TRUE(checked);
        // The hidden selector must not cost the document its area: with "Vorstand" as the single
        // area the body still carries it.
        EXPECT_EQ(copy.approveBody(*checked).contains("area"), !areas.empty()) << areas.dump();
    }
}

// setChoices() replaces the lists and then looks up each selection in the new ones. A selection
// that is no longer listed has to go, or the body would name an id, type or area the tenant does
// not have.
TEST_F(ReviewForm, ChoicesFetchedAgainKeepTheSelectionsTheyStillHold) {
    ReviewFormState form(Json::parse(R"({"correspondent": "telekom", "type": "BES",
                                         "area": "Haus", "number": "N-1"})"),
                         tenantChoices(choicesAnswer()));
    form.date = "2026-03-02";
    form.newCorrespondent = "typed";
    // Types added here are held apart from the fetched choices, so a new answer does not wipe them
    // out.
    form.addedTypes.push_back({"NEU", "Neu", ""});
    // The lookup found telekom; the checks below depend on starting with id 8 selected.
    ASSERT_EQ(form.correspondent, 8);

    // Everything still there: nothing changes but the choices.
    Json again = choicesAnswer();
    again["correspondents"].push_back({{"id", 10}, {"short_name", "bank"}, {"name", "Bank"}});
    form.setChoices(tenantChoices(again));
    // The fixture's three correspondents and the bank added above.
    EXPECT_EQ(form.choices().correspondents.size(), 4u);
    EXPECT_EQ(form.correspondent, 8);
    EXPECT_EQ(form.type, "BES");
    EXPECT_EQ(form.area, "Haus");

    // What went away is no longer selected; the typed inputs stay.
    again["correspondents"].erase(1);
    // The erase above took out telekom, the selected id 8. With BES missing here and Haus missing
    // below, none of the three selections is listed any more.
    again["types"] = Json::parse(R"([{"code": "REC", "folder": "Rechnungen"}])");
    again["areas"] = Json::parse(R"(["Privat", "Garten"])");
    form.setChoices(tenantChoices(again));
    EXPECT_EQ(form.correspondent, std::nullopt);
    EXPECT_EQ(form.type, std::nullopt);
    EXPECT_EQ(form.area, std::nullopt);
    EXPECT_EQ(form.newCorrespondent, "typed");
    EXPECT_EQ(form.date, "2026-03-02");
    // The number came from the item and was not typed, yet it is kept as well, because it is not
    // tied to any list.
    EXPECT_EQ(form.number, "N-1");

    // A type added in the form stays chosen, whatever the tenant lists.
    form.type = "NEU";
    // These are the same lists as before, without NEU, so the selection can survive only because
    // the added types are searched too.
    form.setChoices(tenantChoices(again));
    EXPECT_EQ(form.type, "NEU");
    // One fetched type, REC, and one added. The count is asserted first because back() on an empty
    // vector is undefined.
    ASSERT_EQ(form.typeEntries().size(), 2u);
    EXPECT_EQ(form.typeEntries().back().code, "NEU");
}

// The dumped text is compared, so the order of members counts. The expected order is not
// alphabetical and therefore depends on Json keeping the order of insertion. number and learn are
// sent in each case, while the other members are left out when there is nothing to send.
TEST_F(ReviewForm, ApproveBodyKeepsItsMemberOrderAndRules) {
    struct Case {
        const char* what;
        std::optional<long long> correspondent;
        std::string newCorrespondent;
        std::optional<std::string> type;
        std::string date;
        std::string number;
        std::optional<std::string> area;
        bool learn;
        const char* expected;
    };
    // In the first row "3.2.26" is sent as "2026-02-03" and " SW-1 " loses its blanks. In the
    // second the typed name is trimmed and takes the place of id 7. In the third a name of blanks
    // alone counts as no name, so neither correspondent member appears.
    const std::vector<Case> cases = {
        {"everything, in order", 7, "", "REC", "3.2.26", " SW-1 ", "Haus", true,
         R"({"correspondent_id":7,"type":"REC","doc_date":"2026-02-03","number":"SW-1","area":"Haus","learn":true})"},
        {"a new correspondent wins over a selection", 7, "  zahnarzt-lange ", "BES", "2026-12-01",
         "", std::nullopt, false,
         R"({"new_correspondent":"zahnarzt-lange","type":"BES","doc_date":"2026-12-01","number":"","learn":false})"},
        {"nothing chosen: number and learn only", std::nullopt, "   ", std::nullopt, "", "",
         std::nullopt, false, R"({"number":"","learn":false})"},
        {"an empty date is left out, an empty number sent empty", 8, "", "REC", "  ", "   ",
         std::nullopt, true, R"({"correspondent_id":8,"type":"REC","number":"","learn":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty item preselects nothing, so the body depends on the members set below and not
        // on the constructor.
        ReviewFormState form(Json::object(), tenantChoices(choicesAnswer()));
        form.correspondent = c.correspondent;
        form.newCorrespondent = c.newCorrespondent;
        form.type = c.type;
        form.date = c.date;
        form.number = c.number;
        form.area = c.area;
        form.learn = c.learn;
        // The date in the body comes from this result and not from form.date, which keeps what was
        // typed.
        const auto checked = form.check();
        ASSERT_TRUE(checked);
        EXPECT_EQ(form.approveBody(*checked).dump(), c.expected);
    }
}

// Day.month.year and year-month-day are both read, with or without leading zeros, and a year of
// two digits such as 26 becomes 2026. The day must exist: 29.02.24 passes because 2024 is a leap
// year, 29.02.2023 does not. Blank input is valid and means no date.
TEST_F(ReviewForm, DatesAreCheckedInBothFormsWhateverTheLanguage) {
    struct Case {
        const char* typed;
        bool valid;
        // For a valid row, nullopt says that no date is sent. Invalid rows do not use it.
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"3.2.26", true, "2026-02-03"},
        {"05.03.2024", true, "2024-03-05"},
        {"2024-3-5", true, "2024-03-05"},
        {" 2026-12-01 ", true, "2026-12-01"},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"2026-2-30", false, std::nullopt},
        {"31.04.2025", false, std::nullopt},
        {"2024/03/05", false, std::nullopt},
        {"morgen", false, std::nullopt},
        {"29.02.2023", false, std::nullopt},
        {"29.02.24", true, "2024-02-29"},
    };
    // The whole table runs under both languages, so a check that accepted just the current
    // language's form would fail.
    for (const char* language : {"en", "de"}) {
        core::setLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.typed);
            ReviewFormState form(Json::object(), {});
            form.date = c.typed;
            // Set so that a rejected date can be shown to leave the other inputs alone.
            form.number = "N-1";
            const auto checked = form.check();
            EXPECT_EQ(checked.has_value(), c.valid);
            EXPECT_FALSE(form.busy) << "a check sends nothing";
            if (c.valid) {
                // Two optionals are nested here: the outer one says whether the input was
                // acceptable, the inner one whether there is a date. Blank input gives a result
                // without a date, and approveBody then leaves doc_date out.
                EXPECT_EQ(checked->date, c.sent);
                EXPECT_EQ(form.error, std::nullopt);
                EXPECT_EQ(form.approveBody(*checked).contains("doc_date"), c.sent.has_value());
            } else {
                EXPECT_EQ(form.error, core::t("review.date_invalid"));
                EXPECT_EQ(form.number, "N-1") << "inputs stay";
                // The rejected text is kept exactly as typed, so it can be corrected instead of
                // entered again.
                EXPECT_EQ(form.date, c.typed);
            }
        }
    }
    // The loop compares with core::t and would also pass if the translation itself were wrong, so
    // one message is compared word for word.
    core::setLanguage("de");
    ReviewFormState form(Json::object(), {});
    form.date = "2026-2-30";
    // The result is not needed; the call is made for the error it leaves in the form.
    form.check();
    EXPECT_EQ(form.error, "Datum bitte als TT.MM.JJJJ.");
}

// approveBody prefers a typed name over a selected id. Choosing an entry therefore has to clear
// the typed name, or the choice would have no effect on what is sent.
TEST_F(ReviewForm, ChoosingACorrespondentReplacesATypedNewOne) {
    ReviewFormState form(
        Json::parse(R"({"suggestions": {"new_correspondent": {"short_name": "neu"}}})"),
        tenantChoices(choicesAnswer()));
    ASSERT_EQ(form.newCorrespondent, "neu");
    form.chooseCorrespondent(8);
    EXPECT_EQ(form.correspondent, 8);
    EXPECT_EQ(form.newCorrespondent, "");

    // No entry from the selector: nothing selected, the typed text stays.
    form.newCorrespondent = "anders";
    // Clearing the selection is no choice of someone else, so here the typed name must survive.
    form.chooseCorrespondent(std::nullopt);
    EXPECT_EQ(form.correspondent, std::nullopt);
    EXPECT_EQ(form.newCorrespondent, "anders");

    // Typing a new one after choosing sends only the new one.
    form.chooseCorrespondent(7);
    // Writing the member directly leaves id 7 selected. The conflict is settled when the body is
    // built, not when the text changes.
    form.newCorrespondent = "noch-einer";
    const auto checked = form.check();
    ASSERT_TRUE(checked);
    const Json body = form.approveBody(*checked);
    EXPECT_EQ(body["new_correspondent"], "noch-einer");
    EXPECT_FALSE(body.contains("correspondent_id"));
}

// begin() sets busy and clears the last error. finish() takes the request's exception, or nullptr
// for success, and clears busy in both cases.
TEST_F(ReviewForm, BusyAndErrorFollowTheRequest) {
    ReviewFormState form(Json::object(), {});
    // A leftover from an earlier attempt, so that the check after begin() has something to see
    // cleared.
    form.error = "old";
    form.begin();
    EXPECT_TRUE(form.busy);
    EXPECT_EQ(form.error, std::nullopt);
    // The form shows the exception's message without the status code 403.
    form.finish(std::make_exception_ptr(core::ApiException(403, "Not allowed.")));
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(form.error, "Not allowed.");
    form.begin();
    // An exception that is not an ApiException is shown by its what() text, so an unexpected
    // failure does not pass silently.
    form.finish(std::make_exception_ptr(std::runtime_error("type error: no object")));
    EXPECT_EQ(form.error, "type error: no object");
    form.begin();
    // begin() has already emptied the error; success must not put one back.
    form.finish(nullptr);
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(form.error, std::nullopt);
}

TEST_F(ReviewForm, ShowsChecksFieldsAndTheTypesAddedAfterTheTenants) {
    ReviewFormState form(Json::parse(R"({
        "id": "1132", "tenant": "haus", "original_filename": "Stadtwerke.pdf",
        "checks": [{"kind": "amount_jump", "message": "Betrag weicht ab."},
                   {"kind": "number_missing", "message": null}, {"kind": null}, {"message": 12}],
        "fields": {"amount_gross": "412.80", "pages": 3, "iban": null}
    })"),
                         tenantChoices(choicesAnswer()));
    EXPECT_EQ(form.id(), "1132");
    EXPECT_EQ(form.tenant(), "haus");
    EXPECT_EQ(form.fileName(), "Stadtwerke.pdf");
    // A check shows its message, or its kind if the message is null. The entry with neither gives
    // no line, so four checks make three lines, and the number 12 is shown as text.
    EXPECT_EQ(form.checkLines(),
              (std::vector<std::string>{"Betrag weicht ab.", "number_missing", "12"}));
    // Fields keep the order of the answer. A null value is shown as a dash, so the field's name
    // still appears.
    EXPECT_EQ(form.fieldLines(),
              (std::vector<std::string>{"amount_gross: 412.80", "pages: 3", "iban: –"}));
    form.addedTypes.push_back({"TRN", "Lehrgaenge", "Lehrgang"});
    const std::vector<TypeChoice> types = form.typeEntries();
    // The tenant's two types come first and the added one last, at index 2.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].code, "REC");
    EXPECT_EQ(types[2].code, "TRN");

    // A null file name stays distinct from an empty one, and missing checks or fields give empty
    // lists, even with no choices at all.
    const ReviewFormState bare(Json::parse(R"({"original_filename": null})"), {});
    EXPECT_EQ(bare.fileName(), std::nullopt);
    EXPECT_TRUE(bare.checkLines().empty());
    EXPECT_TRUE(bare.fieldLines().empty());
}

}  // namespace
}  // namespace tavlo::logic
