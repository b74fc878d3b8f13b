// The worker side of the preview for pictures, without a display: a photo is
// decoded at the size it is shown (the column's width at the window's scale
// factor, or the zoom asked for), never kept at its full size; the pages of
// a TIFF are measured together; what cannot be shown is an error.

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "picture_fixtures.h"
#include "ui/preview/pdf_render.h"

namespace tavlo::ui {
namespace {

// The fixtures are made with gdkmm, which needs its wrappers but no display;
// the pictures are rendered by the build's renderer module, as in the app.
class PictureRender : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Gtk::Main::init_gtkmm_internals();
        setenv("TAVLO_MODULE_DIR", TAVLO_MODULE_DIR, 1);
    }
};

struct Worker {
    GCancellable* cancellable = g_cancellable_new();
    core::StopToken stop{cancellable};
    ~Worker() { g_object_unref(cancellable); }
};

PageJob firstJob(const std::string& bytes, int fitWidth, int scale) {
    PageJob job;
    job.bytes = std::make_shared<const std::string>(bytes);
    job.sizes = true;
    job.fitWidth = fitWidth;
    job.scale = scale;
    return job;
}

// The CRC-32 of PNG chunks.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::pair<int, int> pixelsOf(const RenderedPage& page) {
    return {cairo_image_surface_get_width(page.surface.get()),
            cairo_image_surface_get_height(page.surface.get())};
}

TEST_F(PictureRender, APhotoIsDecodedAtTheSizeItIsShown) {
    Worker worker;
    // A photo of 4000 × 3000 turned a quarter by its EXIF data: upright it
    // is 3000 wide and 4000 high.
    const std::string photo =
        testing::withExifOrientation(testing::encode(testing::quarters(4000, 3000), "jpeg"), 6);
    struct Case {
        int fitWidth;
        int scale;
        std::pair<int, int> pixels;
    };
    // The column of 632 less its margins is 600 wide; 800 high for 3:4.
    for (const Case& c : {Case{632, 1, {600, 800}}, Case{632, 2, {1200, 1600}}}) {
        SCOPED_TRACE(c.scale);
        const RenderedPage page = renderPage(firstJob(photo, c.fitWidth, c.scale), worker.stop);
        ASSERT_EQ(page.page, 0);
        ASSERT_EQ(page.sizes.size(), 1u);
        EXPECT_EQ(page.sizes[0], (logic::PageSize{595, 4000 * 595 / 3000.0}));
        EXPECT_EQ(std::make_pair(page.width, page.height), std::make_pair(600, 800));
        EXPECT_EQ(pixelsOf(page), c.pixels);
    }
    // Zoomed: the size of the zoom, not the first one scaled.
    PageJob zoomed = firstJob(photo, 0, 1);
    zoomed.sizes = false;
    zoomed.zoom = 2.0;
    const RenderedPage page = renderPage(zoomed, worker.stop);
    EXPECT_EQ(pixelsOf(page), std::make_pair(1190, 1587));
}

TEST_F(PictureRender, TheWidestPageOfATiffSetsTheScaleOfAll) {
    Worker worker;
    const std::string bytes =
        testing::tiff({testing::quarters(200, 100), testing::quarters(100, 100)});
    PageJob job = firstJob(bytes, 627, 1);
    const RenderedPage first = renderPage(job, worker.stop);
    ASSERT_EQ(first.sizes.size(), 2u);
    EXPECT_EQ(first.sizes[1], (logic::PageSize{297.5, 297.5}));
    EXPECT_EQ(pixelsOf(first), std::make_pair(595, 298));
    job.sizes = false;
    job.zoom = first.zoom;
    job.page = 1;
    const RenderedPage second = renderPage(job, worker.stop);
    EXPECT_EQ(second.page, 1);
    EXPECT_EQ(pixelsOf(second), std::make_pair(298, 298));
}

TEST_F(PictureRender, StoppedWorkAndUnreadableBytes) {
    Worker worker;
    g_cancellable_cancel(worker.cancellable);
    const RenderedPage stopped = renderPage(
        firstJob(testing::encode(testing::quarters(40, 40), "png"), 600, 1), worker.stop);
    EXPECT_EQ(stopped.page, -1) << "nobody waits: nothing is decoded";
    EXPECT_FALSE(stopped.surface);

    Worker fresh;
    // A PNG whose header claims 30,000 × 30,000 pixels: refused by its
    // header, before any pixel is decoded.
    std::string huge = testing::encode(testing::quarters(40, 40), "png");
    const std::string side("\x00\x00\x75\x30", 4);
    huge.replace(16, 4, side);
    huge.replace(20, 4, side);
    const std::uint32_t crc = crc32(huge.substr(12, 17));  // over "IHDR" and its fields
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    try {
        renderPage(firstJob(huge, 600, 1), fresh.stop);
        ADD_FAILURE() << "a picture of 900 megapixels was decoded";
    } catch (const render::DocumentError& error) {
        EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
    EXPECT_THROW(renderPage(firstJob(std::string("II*\0garbage", 11), 600, 1), fresh.stop),
                 render::DocumentError);
}

}  // namespace
}  // namespace tavlo::ui
