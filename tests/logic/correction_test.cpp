// The correction of filed details without a display: only changed values are
// sent, emptied fields are left out; the new document type's check.

#include "logic/correction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/edit_forms.h"

namespace tavlo::logic {
namespace {

using core::Json;

// Checks what a correction of a stored document sends to the server. correctionChanges compares a
// CorrectionInput with the document and returns the differing members, using the choices to relate
// the stored short name of the correspondent to an id. newDocType validates an entered type and
// createdType combines it with the server's reply. ReviewFormState ties these together: check()
// turns the typed fields into an input or sets error, and changes() needs that input.
const Json k_document = {{"id", "1001"},        {"correspondent", "stadtwerke"},
                         {"type", "REC"},       {"doc_date", "2024-01-03"},
                         {"number", "SW-4471"}, {"title", "Abschlag Januar"},
                         {"area", "Haus"}};

// Ids 1 and 3 share a short name on purpose. The document stores just the short name, so the match
// has to settle on one of them, and it takes the last.
const Json k_choices = {{"correspondents",
                         {{{"id", 1}, {"short_name", "stadtwerke"}, {"name", "Stadtwerke"}},
                          {{"id", 2}, {"short_name", "telekom"}, {"name", "Telekom"}},
                          {{"id", 3}, {"short_name", "stadtwerke"}, {"name", "Zweite"}}}}};

// The form as it opens for k_document: everything preselected as stored.
CorrectionInput unchanged() {
    CorrectionInput input;
    input.correspondent = 3;  // the last entry with the short name
    input.type = "REC";
    input.date = "2024-01-03";
    input.number = "SW-4471";
    input.title = "Abschlag Januar";
    input.area = "Haus";
    return input;
}

TEST(Correction, SendsOnlyChangedMembersInOrder) {
    struct Case {
        const char* what;
        // Applied to a fresh unchanged() input, so a case states only its own difference and
        // cannot affect the next one.
        std::function<void(CorrectionInput&)> change;
        Json expected;
    };
    const Case cases[] = {
        {"nothing", [](CorrectionInput&) {}, Json::object()},
        {"another correspondent, as an integer", [](CorrectionInput& in) { in.correspondent = 2; },
         Json{{"correspondent_id", 2}}},
        {"the first of two with the stored short name counts as another",
         [](CorrectionInput& in) { in.correspondent = 1; }, Json{{"correspondent_id", 1}}},
        {"a new correspondent wins over the selection",
         [](CorrectionInput& in) {
             // Both are filled in, yet the result holds new_correspondent alone and no
             // correspondent_id.
             in.correspondent = 2;
             in.newCorrespondent = "ewe";
         },
         Json{{"new_correspondent", "ewe"}}},
        {"no correspondent selected", [](CorrectionInput& in) { in.correspondent.reset(); },
         Json::object()},
        {"type, date, number, title and area",
         [](CorrectionInput& in) {
             in.type = "VER";
             in.date = "2024-02-01";
             // Number and title are trimmed before they are compared and sent, so " SW-9 " arrives
             // as SW-9.
             in.number = " SW-9 ";
             in.title = " Neu ";
             in.area = "Auto";
         },
         Json{{"type", "VER"},
              {"doc_date", "2024-02-01"},
              {"number", "SW-9"},
              {"title", "Neu"},
              {"area", "Auto"}}},
        {"the stored number typed again, with blanks",
         [](CorrectionInput& in) { in.number = "  SW-4471 "; }, Json::object()},
        {"emptied fields leave the stored values alone",
         [](CorrectionInput& in) {
             // Blank text, empty text and reset optionals all count as not given, so a stored
             // value cannot be erased this way.
             in.number = "  ";
             in.title.clear();
             in.date.reset();
             in.type.reset();
             in.area.reset();
         },
         Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorrectionInput input = unchanged();
        c.change(input);
        // Comparing the dumped text makes the member order count, and also the form of a number:
        // 2.0 equals 2 as a Json value but not as text.
        EXPECT_EQ(correctionChanges(k_document, k_choices, input).dump(), c.expected.dump());
    }
}

TEST(Correction, MissingStoredValuesCountAsEmpty) {
    // The short name matches no entry of k_choices, number is null and title is missing. Each
    // counts as empty, so the values entered below are changes.
    const Json bare = {{"id", "9"}, {"correspondent", "unknown"}, {"number", nullptr}};
    CorrectionInput input;
    input.correspondent = 1;
    input.number = "N-1";
    input.title = "T";
    EXPECT_EQ(correctionChanges(bare, k_choices, input).dump(),
              Json({{"correspondent_id", 1}, {"number", "N-1"}, {"title", "T"}}).dump());
    // With no choices and nothing entered the result is an empty object, not null.
    EXPECT_EQ(correctionChanges(bare, Json::object(), CorrectionInput{}).dump(), "{}");
}

TEST(Correction, MessageIsTheServersOrSaved) {
    core::setLanguage("en");
    EXPECT_EQ(correctionMessage({{"message", "Details saved."}}), "Details saved.");
    // A null message is treated like a missing one and gives way to the translated text.
    EXPECT_EQ(correctionMessage({{"message", nullptr}}), "Details saved.");
    core::setLanguage("de");
    EXPECT_EQ(correctionMessage(Json::object()), "Angaben gespeichert.");
    core::setLanguage("en");
}

TEST(Correction, NewTypeNeedsThreeLettersAFolderAndContent) {
    core::setLanguage("en");
    // The parts are trimmed and the code is put in upper case: " trn " becomes TRN.
    EXPECT_EQ(newDocType(" trn ", " Lehrgaenge ", " Lehrgang ", " 10 Jahre "),
              (NewDocType{"TRN", "Lehrgaenge", "Lehrgang", "10 Jahre"}));
    EXPECT_EQ(newDocType("Abc", "F", "C", "  ").retention, "") << "retention may be empty";
    struct Case {
        const char* code;
        const char* folder;
        const char* content;
    };
    // A digit, a wrong length and a blank or empty part are refused. So is a letter outside ASCII:
    // the two escaped bytes form one UTF-8 character, giving three characters in four bytes. That
    // literal is split because B and C would otherwise be read as further hex digits of the
    // escape.
    const Case rejected[] = {
        {"TR1", "F", "C"},
        {"TR", "F", "C"},
        {"\xc3\x84"
         "BC",
         "F", "C"},
        {"ABCD", "F", "C"},
        {"ABC", " ", "C"},
        {"ABC", "F", ""},
        {"", "F", "C"},
    };
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.code);
        try {
            // Returning normally reaches ADD_FAILURE, and an exception of another type would pass
            // the catch and fail the test as well.
            newDocType(c.code, c.folder, c.content, "");
            ADD_FAILURE() << "accepted";
        } catch (const Invalid& invalid) {
            EXPECT_EQ(invalid.message(), "Please give a code (3 letters), folder and content.");
        }
    }

    const NewDocType entered{"TRN", "Lehrgaenge", "Lehrgang", ""};
    // The server's code wins over the entered one, TRX over TRN. Folder and content are filled in
    // from the entry, content under the name description. An empty reply leaves the entered code,
    // as the last check shows.
    EXPECT_EQ(
        createdType({{"code", "TRX"}, {"created", true}}, entered).dump(),
        Json({{"code", "TRX"}, {"folder", "Lehrgaenge"}, {"description", "Lehrgang"}}).dump());
    EXPECT_EQ(createdType(Json::object(), entered)["code"], "TRN");
}

TEST(Correction, TheFormAsItOpensChangesNothingAndAnAddedTypeIsSentOnce) {
    core::setLanguage("en");
    const Json choices = {{"correspondents", k_choices["correspondents"]},
                          {"types", {{{"code", "REC"}, {"folder", "Rechnungen"}}}},
                          {"areas", {"Privat", "Haus"}}};
    ReviewFormState form(k_document, tenantChoices(choices));
    auto checked = form.check();
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(form.changes(*checked).dump(), "{}") << "the preselected values are the stored ones";

    // Added types are held apart from the tenant's choices. typeEntries() puts them at the end,
    // which makes TRN selectable although the choices list just REC.
    form.addedTypes.push_back(typeChoice(
        createdType(Json{{"code", "TRN"}}, newDocType("trn", "Lehrgaenge", "Lehrgang", ""))));
    EXPECT_EQ(form.typeEntries().back(), (TypeChoice{"TRN", "Lehrgaenge", "Lehrgang"}));
    form.type = "TRN";
    form.number = "  ";
    // An empty date passes check() and counts as not given.
    form.date = "";
    form.title = " Neu ";
    checked = form.check();
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(form.changes(*checked).dump(), R"({"type":"TRN","title":"Neu"})")
        << "emptied number and date leave the stored values alone";

    // This is neither in the requested form nor a real day. check() then returns nothing, leaving
    // no input for changes(), and puts the translated reason in error.
    form.date = "31.02.2024";
    EXPECT_FALSE(form.check().has_value());
    EXPECT_EQ(form.error, "Please enter the date as YYYY-MM-DD.");
}

}  // namespace
}  // namespace tavlo::logic
