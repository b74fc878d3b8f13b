// The PDF preview on its own under the test display against the stand-in
// server: a fetch per new document, retry after a failure, lazy rendering
// near the viewport, files that are no PDF, pictures of every kind shown
// upright, a preview that goes while its pages render or its picture decodes
// (this program also runs under AddressSanitizer), and a renderer module that
// is missing.

#include "ui/preview/pdf_preview.h"

#include <glibmm/base64.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/background.h"
#include "core/i18n.h"
#include "logic/pdf_layout.h"
#include "picture_fixtures.h"
#include "screen_fixture.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Serves chosen bytes as a document's file, reads back the drawn colours and watches the
// background work of a preview that is destroyed.
class PdfPreviewTest : public testing::ScreenTest {
  protected:
    // Document 1132's file is these bytes from now on.
    void serveFile(const std::string& bytes, const std::string& contentType) {
        // Earlier faults go first, so the new bytes are the only answer set for this path. They
        // travel as base64 because a JSON string cannot hold arbitrary bytes.
        server().hook("DELETE", "/__test__/faults");
        server().hook("POST", "/__test__/faults",
                      json{{"path", "/api/v1/documents/1132/file"},
                           {"status", 200},
                           {"body_base64", Glib::Base64::encode(bytes)},
                           {"content_type", contentType}}
                          .dump());
    }

    // The colours in the four corners of the first page as shown (a few
    // pixels in, past the edge's blur), for a picture `width` × `height`
    // as it stands upright.
    std::array<testing::Rgb, 4> shownCorners(PdfPreview& preview, int width, int height) {
        // Works out where the page lies by running the layout logic again for the same column
        // width. That matches the screen only while the preview fits the width and is scrolled to
        // the top, because the page's position is used directly as a position in the drawing.
        const int column = preview.scroller().get_allocated_width();
        logic::PdfLayout layout(logic::PdfLayout::picturePages({{double(width), double(height)}}));
        layout.place(logic::PdfLayout::fitZoom(layout.pages(), column), column);
        const logic::PageRect page = layout.rects().front();
        const auto pixels = testing::drawnPixels(preview);
        constexpr int k_in = 6;
        // The last column of a page is x + width - 1. A page at x = 10 that is 100 wide would be
        // read at columns 16 and 103.
        const int left = page.x + k_in, right = page.x + page.width - 1 - k_in;
        const int top = page.y + k_in, bottom = page.y + page.height - 1 - k_in;
        return {testing::pixelAt(pixels, left, top), testing::pixelAt(pixels, right, top),
                testing::pixelAt(pixels, left, bottom), testing::pixelAt(pixels, right, bottom)};
    }

    // Destroys the preview while its work may be on a worker, waits until
    // every piece of work has come back, and checks that none of it was
    // handed to anyone. Returns how many pieces were on their way.
    std::size_t dropAndWait(std::unique_ptr<PdfPreview> preview) {
        // The counts are taken right before the preview is destroyed, with no wait in between, so
        // a delivery counted afterwards happened without its receiver. They cover the whole
        // program and not one preview, which is why the wait is for nothing running at all.
        // Callers close the window first, as it shows the preview.
        const core::BackgroundCounts before = core::backgroundCounts();
        preview.reset();
        EXPECT_TRUE(waitFor([] { return core::backgroundCounts().running == 0; }));
        const core::BackgroundCounts after = core::backgroundCounts();
        EXPECT_EQ(after.delivered, before.delivered)
            << "work of a preview that is gone was delivered";
        return before.running;
    }

    void expectCorners(const std::array<testing::Rgb, 4>& seen,
                       const std::array<testing::Rgb, 4>& wanted) {
        // The names follow the order in which shownCorners returns its colours.
        const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
        for (std::size_t i = 0; i < 4; ++i) {
            // Compared with a tolerance, since scaling and JPEG shift colours a little. EXPECT
            // lets all four corners be reported, which shows how a wrongly turned picture lies.
            EXPECT_TRUE(testing::near(seen[i], wanted[i]))
                << names[i] << ": " << testing::describe(seen[i]) << ", wanted "
                << testing::describe(wanted[i]);
        }
    }
};

TEST_F(PdfPreviewTest, FetchesOnlyForANewDocumentAndRetriesAfterAFailure) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Set for the second document before anything is loaded; the first document's path does not
    // match and loads normally.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/documents/1134/file", "status": 500, "times": 1})");
    PdfPreview preview(state(), "1132");
    show(preview, 700, 800);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_EQ(preview.phase(), PdfPreview::Phase::Pages);
    preview.setDocument("1132");
    // A fetch that must not happen gives nothing to wait for, so the test leaves it time and then
    // counts.
    idle(200ms);
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1132/file"), 1) << "the same id: no fetch";

    preview.setDocument("1134");
    ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::Failed; }));
    ASSERT_NE(preview.indicator().retryButton(), nullptr);
    EXPECT_FALSE(preview.indicator().errorText().empty());
    preview.indicator().retryButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    // One request failed and the retry made the second.
    EXPECT_EQ(countRequests("GET", "/api/v1/documents/1134/file"), 2);
    EXPECT_EQ(preview.documentId(), "1134");
}

TEST_F(PdfPreviewTest, ALongDocumentRendersLazilyNearTheViewport) {
    // The server creates a document of 50 pages and answers with its id.
    const json added = json::parse(server().hook("POST", "/__test__/review/add",
                                                 R"({"tenant": "haus", "count": 1, "pages": 50})"));
    ASSERT_EQ(signIn("demo"), std::nullopt);
    PdfPreview preview(state(), added["ids"][0].get<std::string>());
    show(preview, 700, 800);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    EXPECT_EQ(preview.pageCount(), 50);
    // Page 0 is drawn by now; the extra time would let a preview that renders everything get
    // further.
    idle(300ms);
    EXPECT_FALSE(preview.pageDrawn(20)) << "far pages wait until they come near";
    auto vadj = preview.scroller().get_vadjustment();
    // The upper bound less the visible height is the largest value the adjustment takes, which is
    // the very end. Pages count from 0, so the last of 50 is 49.
    vadj->set_value(vadj->get_upper() - vadj->get_page_size());
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(49); }));
    EXPECT_FALSE(screenshot("pdf-preview-end.png").empty());
}

TEST_F(PdfPreviewTest, APreviewThatGoesMidRenderReceivesNothing) {
    const json added = json::parse(server().hook("POST", "/__test__/review/add",
                                                 R"({"tenant": "haus", "count": 1, "pages": 50})"));
    ASSERT_EQ(signIn("demo"), std::nullopt);
    std::size_t onTheirWay = 0;
    // Whether work is still under way when the preview goes depends on timing. Five rounds are
    // added up, and the check after the loop makes sure that at least one piece was really caught.
    for (int round = 0; round < 5; ++round) {
        auto preview = std::make_unique<PdfPreview>(state(), added["ids"][0].get<std::string>());
        show(*preview, 700, 800);
        // Waits for the pages to be laid out and not for one to be drawn, so that renders are
        // still likely to be pending.
        ASSERT_TRUE(waitFor([&] { return preview->phase() == PdfPreview::Phase::Pages; }));
        closeWindow();
        onTheirWay += dropAndWait(std::move(preview));
    }
    EXPECT_GT(onTheirWay, 0u) << "no work of a preview was on its way when it went";
}

TEST_F(PdfPreviewTest, BytesThatAreNoPdfShowANotice) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // A bare start of a PDF header, a full header with no document behind it, and the signature of
    // another format. All are sent as application/pdf, so the content type alone must not decide.
    for (const char* body : {"%PDF", "%PDF-1.7 but no document", "GIF89a-not-a-pdf"}) {
        SCOPED_TRACE(body);
        server().hook("DELETE", "/__test__/faults");
        server().hook("POST", "/__test__/faults",
                      json{{"path", "/api/v1/documents/1132/file"},
                           {"status", 200},
                           {"body", body},
                           {"content_type", "application/pdf"}}
                          .dump());
        // A new preview each round, because setting the same document id on an existing one does
        // not fetch again.
        PdfPreview preview(state(), "1132");
        show(preview, 500, 500);
        ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::NoPreview; }));
        EXPECT_TRUE(preview.noPreviewLabel().is_visible());
        // The preview is local to the round and the window still shows it, so the window closes
        // first.
        closeWindow();
    }
}

TEST_F(PdfPreviewTest, AMissingRendererIsNamedInPlaceOfThePages) {
    // A damaged installation: the folder of the modules holds no renderer.
    const std::filesystem::path empty = std::filesystem::path(configFolder()) / "modules";
    std::filesystem::create_directories(empty);
    // Set before the first preview is made, so that the renderer is looked for in the empty
    // folder.
    setenv("TAVLO_MODULE_DIR", empty.c_str(), 1);
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        state().setLanguage(std::string(language));
        PdfPreview preview(state(), "1132");
        show(preview, 500, 500);
        ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::RendererMissing; }));
        EXPECT_TRUE(preview.rendererMissingLabel().is_visible());
        // The expected text comes from the same catalogue in the current language. This checks the
        // language and the file name put in, not the wording.
        EXPECT_EQ(preview.rendererMissingLabel().get_text(),
                  core::t("document.renderer_missing", {{"file", "libtavlo_render.so"}}));
        closeWindow();
    }
}

TEST_F(PdfPreviewTest, PicturesShowUprightAndOtherBytesShowTheNotice) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // The upright picture is 60 × 40; turned ones are stored 40 × 60.
    const auto upright = testing::quarters(60, 40);
    // What a transparent quarter has to look like once the picture lies on the page.
    const testing::Rgb paper{255, 255, 255};
    const auto& colours = testing::k_corner_colours;
    struct Case {
        std::string what;
        std::string bytes;
        std::string contentType;
        int pages;  // 0: the notice
        std::array<testing::Rgb, 4> corners;
    };
    std::vector<Case> cases;
    // Most pictures must end up with the same four colours, so these are the default. With 0 pages
    // the corners are not looked at.
    const auto add = [&](std::string what, std::string bytes, std::string type, int pages,
                         std::array<testing::Rgb, 4> corners = testing::k_corner_colours) {
        cases.push_back({std::move(what), std::move(bytes), std::move(type), pages, corners});
    };
    add("PNG", testing::encode(upright, "png"), "image/png", 1);
    // The transparent quarter is the top left one, so only the first expected colour differs.
    add("PNG with a transparent quarter, on white paper",
        testing::encode(testing::quarters(60, 40, true), "png"), "image/png", 1,
        {paper, colours[1], colours[2], colours[3]});
    // storedAs lays the pixels out so that the EXIF value turns them back upright. All eight
    // therefore expect the same corners, and a preview that ignored the value would show them in
    // other places for every orientation but 1.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        add("JPEG with EXIF orientation " + std::to_string(orientation),
            testing::withExifOrientation(
                testing::encode(testing::storedAs(upright, orientation), "jpeg"), orientation),
            "image/jpeg", 1);
    }
    // All three pages are counted, but only the first one's corners are compared.
    add("TIFF of three pages", testing::tiff({upright, upright, upright}), "image/tiff", 3);
    // TIFF has its own orientation tag, so turning is tested apart from the EXIF data of a JPEG.
    add("TIFF turned a quarter (Orientation 6)", testing::tiff({testing::storedAs(upright, 6)}, 6),
        "image/tiff", 1);
    add("TIFF upside down (Orientation 3)", testing::tiff({testing::storedAs(upright, 3)}, 3),
        "image/tiff", 1);
    const std::string png = testing::encode(testing::quarters(300, 200), "png");
    add("PNG cut short", png.substr(0, png.size() / 2), "image/png", 0);
    add("JPEG cut after its header", testing::encode(upright, "jpeg").substr(0, 200), "image/jpeg",
        0);
    const std::string jpeg = testing::encode(testing::quarters(300, 200), "jpeg");
    // Two thirds of the bytes keep the header and part of the picture. A decoder could show the
    // upper part, but the preview must give the notice instead of half a document.
    add("JPEG cut in its picture data", jpeg.substr(0, jpeg.size() * 2 / 3), "image/jpeg", 0);
    const std::string tiff = testing::tiff({upright});
    add("TIFF cut short", tiff.substr(0, tiff.size() / 2), "image/tiff", 0);
    // The declared type says PNG and the bytes say otherwise; the preview has to go by the bytes.
    add("a text file named receipt.png", "Kassenbon Baumarkt 37,85 EUR\n", "image/png", 0);
    add("an e-invoice", "<?xml version=\"1.0\"?><Invoice/>", "application/xml", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serveFile(c.bytes, c.contentType);
        PdfPreview preview(state(), "1132");
        show(preview, 500, 800);
        if (c.pages == 0) {
            ASSERT_TRUE(waitFor([&] { return preview.phase() == PdfPreview::Phase::NoPreview; }));
            EXPECT_TRUE(preview.noPreviewLabel().get_mapped());
            EXPECT_EQ(preview.noPreviewLabel().get_text(), "No PDF preview for this file.");
        } else {
            // Waits for the drawn page and not just for the phase, since the corners are read from
            // pixels.
            ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
            EXPECT_EQ(preview.phase(), PdfPreview::Phase::Pages);
            EXPECT_EQ(preview.pageCount(), c.pages);
            expectCorners(shownCorners(preview, 60, 40), c.corners);
        }
        closeWindow();
    }
}

TEST_F(PdfPreviewTest, WebPAndHeicShowWhereTheSystemReadsThem) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    const auto upright = testing::quarters(60, 40);
    // Gathers only the formats this system can read, so that one missing loader does not keep the
    // other format from being tested.
    std::vector<std::pair<std::string, std::string>> files;  // MIME type, bytes
    std::string skipped;
    if (testing::loaderReads("image/webp"))
        files.emplace_back("image/webp", testing::encode(upright, "webp"));
    else
        skipped += "no gdk-pixbuf loader reads WebP (Debian package webp-pixbuf-loader). ";
    std::string why;
    // Making the HEIC file can fail too. The result is then empty and the reason is in why, which
    // joins the skip text only if the loader itself is there.
    const auto heic = testing::heic(upright, why);
    if (!testing::loaderReads("image/heif"))
        skipped += "no gdk-pixbuf loader reads HEIF (Debian package heif-gdk-pixbuf). ";
    else if (!heic)
        skipped += why;
    else
        files.emplace_back("image/heic", *heic);
    for (const auto& [type, bytes] : files) {
        SCOPED_TRACE(type);
        serveFile(bytes, type);
        PdfPreview preview(state(), "1132");
        show(preview, 500, 800);
        ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
        EXPECT_EQ(preview.pageCount(), 1);
        expectCorners(shownCorners(preview, 60, 40), testing::k_corner_colours);
        closeWindow();
    }
    // Comes last, after the readable formats have been checked. A failure recorded by then still
    // counts as a failure and is not turned into a skip.
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(PdfPreviewTest, ZoomingAPictureDecodesItAgainAtTheNewSize) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // At 1600 pixels the picture is far wider than the window, so it is first shown reduced and a
    // larger zoom has more detail to decode.
    serveFile(testing::encode(testing::quarters(1600, 1200), "jpeg"), "image/jpeg");
    PdfPreview preview(state(), "1132");
    show(preview, 500, 800);
    ASSERT_TRUE(waitFor([&] { return preview.pageDrawn(0); }));
    const double fitted = preview.zoom();
    int drawn = 0;
    // Connected after the first drawing, so the count starts at 0 with the next one. Other pages
    // add nothing.
    preview.signalPageDrawn().connect([&](int page) { drawn += page == 0 ? 1 : 0; });
    EXPECT_TRUE(press("<Control>plus"));
    ASSERT_TRUE(waitFor([&] { return drawn == 1; })) << "a render at the new zoom is drawn";
    EXPECT_GT(preview.zoom(), fitted);
    EXPECT_FALSE(preview.fitsWidth());
    EXPECT_TRUE(press("<Control>0"));
    // Going back to the fitted width also needs a drawing of its own, the second since the signal
    // was connected.
    ASSERT_TRUE(waitFor([&] { return drawn == 2; }));
    // The zoom is worked out again for the same width and has to come back to the same value, not
    // just near it.
    EXPECT_DOUBLE_EQ(preview.zoom(), fitted);
}

TEST_F(PdfPreviewTest, APreviewThatGoesWhileItsPictureDecodesReceivesNothing) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // 4000 × 3000 is 12 million pixels, enough for the decode to take a noticeable time.
    serveFile(testing::encode(testing::quarters(4000, 3000), "jpeg"), "image/jpeg");
    std::size_t onTheirWay = 0;
    for (int round = 0; round < 5; ++round) {
        auto preview = std::make_unique<PdfPreview>(state(), "1132");
        show(*preview, 700, 800);
        ASSERT_TRUE(waitFor([&] { return preview->phase() == PdfPreview::Phase::Pages; }));
        // The five rounds wait 0, 10, 20, 30 and 40 ms before the preview goes.
        idle(std::chrono::milliseconds(round * 10));  // at several points of the decode
        closeWindow();
        onTheirWay += dropAndWait(std::move(preview));
    }
    // In some rounds the decode may be finished already; one round that caught it in progress is
    // enough for the test to mean something.
    EXPECT_GT(onTheirWay, 0u) << "no work of a preview was on its way when it went";
}

}  // namespace
}  // namespace tavlo::ui
