// Where a PDF's pages go in the preview and which of them to render first,
// without a display.

#include "logic/pdf_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo::logic {
namespace {

const PageSize k_a4{595, 842};

std::vector<PageSize> pagesOf(int count, PageSize size = k_a4) {
    return std::vector<PageSize>(static_cast<std::size_t>(count), size);
}

TEST(PdfLayout, FitWidthFillsTheWidthLessTheMargins) {
    const double zoom = PdfLayout::fitZoom(pagesOf(3), 627);
    EXPECT_DOUBLE_EQ(zoom, 1.0);
    PdfLayout layout(pagesOf(3));
    layout.place(zoom, 627);
    ASSERT_EQ(layout.rects().size(), 3u);
    EXPECT_EQ(layout.rects()[0], (PageRect{16, 16, 595, 842}));
    EXPECT_EQ(layout.rects()[1], (PageRect{16, 16 + 842 + 12, 595, 842}));
    EXPECT_EQ(layout.contentWidth(), 627);
    EXPECT_EQ(layout.contentHeight(), 16 + 3 * 842 + 2 * 12 + 16);

    // The widest page decides; narrower ones are centred.
    PdfLayout mixed({{595, 842}, {300, 400}});
    mixed.place(PdfLayout::fitZoom(mixed.pages(), 1222), 1222);
    EXPECT_DOUBLE_EQ(mixed.zoom(), 2.0);
    EXPECT_EQ(mixed.rects()[1].width, 600);
    EXPECT_EQ(mixed.rects()[1].x, (1222 - 600) / 2);

    // No room or no pages: the smallest zoom, never a division by zero.
    EXPECT_DOUBLE_EQ(PdfLayout::fitZoom(pagesOf(1), 10), PdfLayout::k_min_zoom);
    EXPECT_DOUBLE_EQ(PdfLayout::fitZoom({}, 800), PdfLayout::k_min_zoom);
    PdfLayout empty;
    empty.place(1.0, 500);
    EXPECT_EQ(empty.contentHeight(), 0);
}

TEST(PdfLayout, ZoomStepsStayInTheirRange) {
    EXPECT_DOUBLE_EQ(PdfLayout::zoomIn(1.0), 1.25);
    EXPECT_DOUBLE_EQ(PdfLayout::zoomOut(1.25), 1.0);
    EXPECT_DOUBLE_EQ(PdfLayout::zoomIn(PdfLayout::k_max_zoom), PdfLayout::k_max_zoom);
    EXPECT_DOUBLE_EQ(PdfLayout::zoomOut(PdfLayout::k_min_zoom), PdfLayout::k_min_zoom);
    EXPECT_DOUBLE_EQ(PdfLayout::clampZoom(1.0 / 0.0), 1.0);
    // A zoomed column is wider than the view: it starts at the margin.
    PdfLayout layout(pagesOf(1));
    layout.place(2.0, 600);
    EXPECT_EQ(layout.rects()[0].x, PdfLayout::k_margin);
    EXPECT_EQ(layout.contentWidth(), 1190 + 2 * PdfLayout::k_margin);
}

TEST(PdfLayout, RendersTheVisiblePagesFirstThenBelowThenAbove) {
    PdfLayout layout(pagesOf(50, {100, 100}));  // 100 px pages every 112 px at zoom 1
    layout.place(1.0, 200);
    // The viewport from y = 1000, 250 high, meets pages 8 to 11.
    EXPECT_EQ(layout.visible(1000, 250), (std::vector<int>{8, 9, 10, 11}));
    EXPECT_EQ(layout.wanted(1000, 250), (std::vector<int>{8, 9, 10, 11, 12, 13, 7, 6}));
    // At the top nothing lies above.
    EXPECT_EQ(layout.wanted(0, 250), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(layout.near(14, 1000, 250, 2.0));
    EXPECT_FALSE(layout.near(20, 1000, 250, 2.0));
    EXPECT_FALSE(layout.near(50, 1000, 250, 2.0));
}

TEST(PdfLayout, RenderSizeFollowsTheScaleFactorWithinItsLimit) {
    EXPECT_EQ(PdfLayout::renderSize(595, 842, 1), std::make_pair(595, 842));
    EXPECT_EQ(PdfLayout::renderSize(595, 842, 2), std::make_pair(1190, 1684));
    EXPECT_EQ(PdfLayout::renderSize(0, 0, 0), std::make_pair(1, 1));
    const auto [width, height] = PdfLayout::renderSize(8000, 12000, 2);
    EXPECT_LE(static_cast<long long>(width) * height, PdfLayout::k_max_render_pixels);
    EXPECT_NEAR(double(width) / height, 8000.0 / 12000.0, 0.01) << "the shape stays";
}

TEST(PdfLayout, PicturesAreAsWideAsAPageAndKeepTheirProportions) {
    // A photo of 4000 × 3000 pixels and a receipt half as wide on the
    // second page of a TIFF: the widest is as wide as A4, the other half.
    const std::vector<PageSize> pages = PdfLayout::picturePages({{4000, 3000}, {2000, 5000}});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (PageSize{595, 446.25}));
    EXPECT_EQ(pages[1], (PageSize{297.5, 743.75}));
    // So a tiny picture fills the width like a large one, at the same zoom
    // as a PDF page.
    EXPECT_DOUBLE_EQ(PdfLayout::fitZoom(PdfLayout::picturePages({{40, 30}}), 627), 1.0);
    EXPECT_DOUBLE_EQ(PdfLayout::fitZoom(PdfLayout::picturePages({{8000, 6000}}), 627), 1.0);
    // A page without pixels takes a square's room, never a division by zero.
    EXPECT_EQ(PdfLayout::picturePages({{0, 10}}).front(), (PageSize{595, 595}));
}

}  // namespace
}  // namespace tavlo::logic
