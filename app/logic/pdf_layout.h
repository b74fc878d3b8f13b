#pragma once

// Where the pages of a PDF go in its preview, without widgets: one column of
// pages, centred, with a margin around and a gap between them, at a zoom
// given in logical pixels per PDF point. It also says which pages are near
// the viewport (and in which order to render them), and how large a page's
// render is in device pixels.

#include <cstdint>
#include <utility>
#include <vector>

namespace tavlo::logic {

// A page's size in PDF points.
struct PageSize {
    double width = 0;
    double height = 0;
    bool operator==(const PageSize&) const = default;
};

// A page's place in logical pixels, in the column's coordinates.
struct PageRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PageRect&) const = default;
};

class PdfLayout {
  public:
    static constexpr int k_margin = 16;  // around the column
    static constexpr int k_gap = 12;     // between pages
    static constexpr double k_min_zoom = 0.2;
    static constexpr double k_max_zoom = 4.0;
    static constexpr double k_zoom_step = 1.25;
    // A page's render never exceeds this many device pixels (64 MB); a page
    // zoomed further is drawn from a render of this size, scaled up.
    static constexpr std::int64_t k_max_render_pixels = 16LL * 1024 * 1024;

    PdfLayout() = default;
    explicit PdfLayout(std::vector<PageSize> pages) : pages_(std::move(pages)) {}

    // Pictures have no size on paper, only pixels: their pages keep the
    // shapes and the proportions among each other that their pixels give,
    // and the widest is as wide as an A4 page, so the zoom range and the
    // steps mean the same for a photo as for a PDF.
    static constexpr double k_picture_width = 595;
    static std::vector<PageSize> picturePages(const std::vector<PageSize>& pixels);

    // The zoom at which the widest page fills `width` less the margins.
    static double fitZoom(const std::vector<PageSize>& pages, int width);
    static double zoomIn(double zoom);
    static double zoomOut(double zoom);
    static double clampZoom(double zoom);

    // Places the pages at `zoom`, centred in `width` (or in the column's own
    // width when that is larger).
    void place(double zoom, int width);

    const std::vector<PageSize>& pages() const { return pages_; }
    int count() const { return static_cast<int>(pages_.size()); }
    double zoom() const { return zoom_; }
    const std::vector<PageRect>& rects() const { return rects_; }
    // The widest page and the margins: the width the column needs.
    int contentWidth() const { return contentWidth_; }
    int contentHeight() const { return contentHeight_; }

    // The pages that meet the band from top, `height` high.
    std::vector<int> visible(int top, int height) const;
    // The pages worth rendering for a viewport, nearest first: the visible
    // ones from the top down, then those within one more viewport below,
    // then those within one viewport above.
    std::vector<int> wanted(int top, int height) const;
    // True when the page meets the viewport widened by `viewports` of its
    // own height above and below.
    bool near(int index, int top, int height, double viewports) const;

    // The size in device pixels of the render of a page placed `width` ×
    // `height` logical pixels, at the window's scale factor, within
    // k_max_render_pixels.
    static std::pair<int, int> renderSize(int width, int height, int scale);

  private:
    std::vector<PageSize> pages_;
    std::vector<PageRect> rects_;
    double zoom_ = 1.0;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
};

}  // namespace tavlo::logic
