// The PDF preview on its own under the test display against the stand-in
// server: a fetch per new document, retry after a failure, lazy rendering
// near the viewport, files that are no PDF, a preview that goes while its
// pages render (this program also runs under AddressSanitizer), and a
// renderer module that is missing.

#include "ui/preview/pdf_preview.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/i18n.h"
#include "screen_fixture.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PdfPreviewTest : public testing::ScreenTest {};

TEST_F(PdfPreviewTest, FetchesOnlyForANewDocumentAndRetriesAfterAFailure) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/documents/1134/file", "status": 500, "times": 1})");
    PdfPreview preview(state(), "1132");
    show(preview, 700, 800);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_EQ(preview.phase(), PdfPreview::Phase::Pages);
    preview.setDocument("1132");
    idle(200ms);
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1132/file"), 1) << "the same id: no fetch";

    preview.setDocument("1134");
    ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::Failed; }));
    ASSERT_NE(preview.indicator().retryButton(), nullptr);
    EXPECT_FALSE(preview.indicator().errorText().empty());
    preview.indicator().retryButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1134/file"), 2);
    EXPECT_EQ(preview.documentId(), "1134");
}

TEST_F(PdfPreviewTest, ALongDocumentRendersLazilyNearTheViewport) {
    const json added = json::parse(server().hook("POST", "/__test__/review/add",
                                                 R"({"tenant": "haus", "count": 1, "pages": 50})"));
    ASSERT_EQ(signIn("demo"), std::nullopt);
    PdfPreview preview(state(), added["ids"][0].get<std::string>());
    show(preview, 700, 800);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_EQ(preview.pageCount(), 50);
    idle(300ms);
    EXPECT_FALSE(preview.pageDrawn(20)) << "far pages wait until they come near";
    auto vadj = preview.scroller().get_vadjustment();
    vadj->set_value(vadj->get_upper() - vadj->get_page_size());
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(49); }));
    EXPECT_FALSE(screenshot("pdf-preview-end.png").empty());
}

TEST_F(PdfPreviewTest, APreviewThatGoesMidRenderReceivesNothing) {
    const json added = json::parse(server().hook("POST", "/__test__/review/add",
                                                 R"({"tenant": "haus", "count": 1, "pages": 50})"));
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (int round = 0; round < 5; ++round) {
        auto preview = std::make_unique<PdfPreview>(state(), added["ids"][0].get<std::string>());
        show(*preview, 700, 800);
        ASSERT_TRUE(waitFor([&] { return preview->phase() == PdfPreview::Phase::Pages; }));
        closeWindow();
        preview.reset();  // its renders are on their way
        idle(150ms);
    }
}

TEST_F(PdfPreviewTest, BytesThatAreNoPdfShowANotice) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (const char* body : {"%PDF", "%PDF-1.7 but no document", "GIF89a-not-a-pdf"}) {
        SCOPED_TRACE(body);
        server().hook("DELETE", "/__test__/faults");
        server().hook("POST", "/__test__/faults",
                      json{{"path", "/api/v1/documents/1132/file"},
                           {"status", 200},
                           {"body", body},
                           {"content_type", "application/pdf"}}
                          .dump());
        PdfPreview preview(state(), "1132");
        show(preview, 500, 500);
        ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::NoPreview; }));
        EXPECT_TRUE(preview.noPreviewLabel().is_visible());
        closeWindow();
    }
}

TEST_F(PdfPreviewTest, AMissingRendererIsNamedInPlaceOfThePages) {
    // A damaged installation: the folder of the modules holds no renderer.
    const std::filesystem::path empty = std::filesystem::path(configFolder()) / "modules";
    std::filesystem::create_directories(empty);
    setenv("TAVLO_MODULE_DIR", empty.c_str(), 1);
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        state().setLanguage(std::string(language));
        PdfPreview preview(state(), "1132");
        show(preview, 500, 500);
        ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::RendererMissing; }));
        EXPECT_TRUE(preview.rendererMissingLabel().is_visible());
        EXPECT_EQ(preview.rendererMissingLabel().get_text(),
                  core::t("document.renderer_missing", {{"file", "libtavlo_render.so"}}));
        closeWindow();
    }
}

}  // namespace
}  // namespace tavlo::ui
