/*
 * Works out zoom factors, page positions and render sizes for a vertical stack of pages. place()
 * turns the page sizes and a zoom into pixel rectangles, and visible(), wanted() and near() answer
 * from those, so place() has to run first and again whenever zoom or width changes. The static
 * functions keep no state.
 */
#include "logic/pdf_layout.h"

#include <algorithm>
#include <cmath>

namespace tavlo::logic {

double PdfLayout::clampZoom(double zoom) {
    // NaN would pass through std::clamp unchanged and reach the rounding in place(); infinities
    // also become 1.0 instead of a limit.
    if (!std::isfinite(zoom))
        return 1.0;
    return std::clamp(zoom, k_min_zoom, k_max_zoom);
}

std::vector<PageSize> PdfLayout::picturePages(const std::vector<PageSize>& pixels) {
    double widest = 0;
    for (const PageSize& page : pixels)
        widest = std::max(widest, page.width);
    std::vector<PageSize> pages;
    for (const PageSize& page : pixels) {
        // The negated comparisons also catch NaN. Such a page becomes a square, so it keeps its
        // place and the indexes still match the input.
        if (!(widest > 0) || !(page.width > 0) || !(page.height > 0)) {
            pages.push_back({k_picture_width, k_picture_width});
            continue;
        }
        // One factor serves all pages, which keeps their relative sizes: beside a picture 1000
        // wide, one of 500 gets half of k_picture_width.
        pages.push_back(
            {page.width * k_picture_width / widest, page.height * k_picture_width / widest});
    }
    return pages;
}

double PdfLayout::fitZoom(const std::vector<PageSize>& pages, int width) {
    double widest = 0;
    for (const PageSize& page : pages)
        widest = std::max(widest, page.width);
    const int room = width - 2 * k_margin;
    if (widest <= 0 || room <= 0)
        return k_min_zoom;
    return clampZoom(room / widest);
}

double PdfLayout::zoomIn(double zoom) {
    return clampZoom(zoom * k_zoom_step);
}

double PdfLayout::zoomOut(double zoom) {
    return clampZoom(zoom / k_zoom_step);
}

void PdfLayout::place(double zoom, int width) {
    zoom_ = clampZoom(zoom);
    rects_.clear();
    int widest = 0;
    for (const PageSize& page : pages_)
        widest = std::max(widest, static_cast<int>(std::lround(page.width * zoom_)));
    contentWidth_ = widest + 2 * k_margin;
    // In a view narrower than the content, the column is the content width, so pages are centred
    // in that and x does not go negative.
    const int column = std::max(width, contentWidth_);
    int y = k_margin;
    for (const PageSize& page : pages_) {
        PageRect rect;
        rect.width = std::max(1, static_cast<int>(std::lround(page.width * zoom_)));
        rect.height = std::max(1, static_cast<int>(std::lround(page.height * zoom_)));
        rect.x = (column - rect.width) / 2;
        rect.y = y;
        rects_.push_back(rect);
        y += rect.height + k_gap;
    }
    // The loop leaves a gap after the last page, which is swapped for the bottom margin.
    contentHeight_ = pages_.empty() ? 0 : y - k_gap + k_margin;
}

std::vector<int> PdfLayout::visible(int top, int height) const {
    std::vector<int> shown;
    for (int i = 0; i < count(); ++i) {
        const PageRect& rect = rects_[static_cast<std::size_t>(i)];
        // Touching edges do not count: a page from 10 to 100 is not visible at top 100.
        if (rect.y < top + height && rect.y + rect.height > top)
            shown.push_back(i);
    }
    return shown;
}

std::vector<int> PdfLayout::wanted(int top, int height) const {
    std::vector<int> order = visible(top, height);
    // Skips pages already listed, as a page crossing the view's edge also lies in the neighbouring
    // band.
    const auto add = [&](const std::vector<int>& band, bool reversed) {
        std::vector<int> pages = band;
        if (reversed)
            std::reverse(pages.begin(), pages.end());
        for (int page : pages) {
            if (std::find(order.begin(), order.end(), page) == order.end())
                order.push_back(page);
        }
    };
    add(visible(top + height, height), false);
    // Above: the nearest first.
    add(visible(top - height, height), true);
    return order;
}

bool PdfLayout::near(int index, int top, int height, double viewports) const {
    if (index < 0 || index >= count())
        return false;
    const PageRect& rect = rects_[static_cast<std::size_t>(index)];
    // With a height of 800 and 1.5 viewports, pages up to 1200 pixels beyond either edge count as
    // near.
    const double reach = viewports * height;
    return rect.y < top + height + reach && rect.y + rect.height > top - reach;
}

std::pair<int, int> PdfLayout::renderSize(int width, int height, int scale) {
    const int factor = std::max(1, scale);
    // Computed in double, because the products could overflow an int.
    double w = std::max(1.0, double(width) * factor);
    double h = std::max(1.0, double(height) * factor);
    const double pixels = w * h;
    if (pixels > static_cast<double>(k_max_render_pixels)) {
        // The root spreads the cut over both sides: at four times the limit, each side is halved.
        // A very thin page may floor to 0, which the last line raises to 1.
        const double shrink = std::sqrt(static_cast<double>(k_max_render_pixels) / pixels);
        w = std::floor(w * shrink);
        h = std::floor(h * shrink);
    }
    return {std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
}

}  // namespace tavlo::logic
