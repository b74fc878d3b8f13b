// A document's display title without a display.

#include "logic/document_title.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

// Parses small documents and compares the title built from them. Correspondent, type and number
// are joined with a middle dot, the document's own title appears when the number is null, and a
// file name or finally a translated word serves when no part is known.
TEST(DocumentTitle, JoinsTheKnownPartsOrFallsBackToTheFileName) {
    struct Case {
        const char* document;
        const char* title;
    };
    // Null and empty differ for the correspondent: a null name falls back to the short name sw,
    // while an empty one drops the part, leaving just "N". For the path both lead on to the
    // original file name. The type 5 is no text and is ignored, and a document that is itself null
    // is accepted.
    const Case cases[] = {
        {R"({"correspondent_name": "Stadtwerke Nord", "correspondent": "sw", "type": "REC",
             "number": "SW-1", "title": "Abrechnung", "path": "2026/R/x.pdf"})",
         "Stadtwerke Nord · REC · SW-1"},
        {R"({"correspondent_name": null, "correspondent": "sw", "type": null, "number": null,
             "title": "Abrechnung"})",
         "sw · Abrechnung"},
        {R"({"correspondent_name": "", "correspondent": "sw", "type": "", "number": "N"})", "N"},
        {R"({"type": 5, "number": null, "title": null, "path": "2026/Rechnungen/a.pdf",
             "original_filename": "scan.pdf"})",
         "a.pdf"},
        {R"({"path": null, "original_filename": "scan.pdf"})", "scan.pdf"},
        {R"({"path": "", "original_filename": "scan.pdf"})", "scan.pdf"},
        {R"({"path": "plain.pdf"})", "plain.pdf"},
        {R"({"original_filename": null})", "Document"},
        {R"(null)", "Document"},
    };
    core::setLanguage("en");
    for (const Case& c : cases)
        EXPECT_EQ(title(core::Json::parse(c.document)), c.title) << c.document;
    // The last resort is translated, so it is checked in a second language.
    core::setLanguage("de");
    EXPECT_EQ(title(core::Json::object()), "Dokument");
    core::setLanguage("en");
}

}  // namespace
}  // namespace tavlo::logic
