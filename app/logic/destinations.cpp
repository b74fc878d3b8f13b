#include "logic/destinations.h"

#include <algorithm>

namespace tavlo::logic {

const char* pageTitleKey(PageKind kind) {
    switch (kind) {
        case PageKind::Overview:
            return "nav.overview";
        case PageKind::Review:
            return "nav.review";
        case PageKind::Search:
            return "nav.search";
        case PageKind::Upload:
            return "nav.upload";
        case PageKind::Stick:
            return "nav.stick";
        case PageKind::Server:
            return "nav.server";
    }
    return "nav.overview";
}

std::vector<PageKind> destinations(bool showStick, bool showServer) {
    std::vector<PageKind> shown = {PageKind::Overview, PageKind::Review, PageKind::Search,
                                   PageKind::Upload};
    if (showStick)
        shown.push_back(PageKind::Stick);
    if (showServer)
        shown.push_back(PageKind::Server);
    return shown;
}

int selectedIndex(int page, std::size_t count) {
    const int last = static_cast<int>(count) - 1;
    return std::clamp(page, 0, std::max(last, 0));
}

std::optional<std::string> reviewBadge(int count) {
    if (count <= 0)
        return std::nullopt;
    return std::to_string(count);
}

}  // namespace tavlo::logic
