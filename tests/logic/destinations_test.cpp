// The frame's destinations by role, the selection and the review badge,
// without a display.

#include "logic/destinations.h"

#include <gtest/gtest.h>

namespace tavlo::logic {
namespace {

TEST(Destinations, FollowTheRolesInNavigationOrder) {
    using enum PageKind;
    struct Case {
        bool stick;
        bool server;
        std::vector<PageKind> expected;
    };
    const Case cases[] = {
        {false, false, {Overview, Review, Search, Upload}},
        {true, true, {Overview, Review, Search, Upload, Stick, Server}},
        // An administrator who owns no tenant: the server page takes index 4.
        {false, true, {Overview, Review, Search, Upload, Server}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(destinations(c.stick, c.server), c.expected) << c.stick << c.server;
}

TEST(Destinations, SelectionStaysInsideTheList) {
    const struct {
        int page;
        std::size_t count;
        int selected;
    } cases[] = {{0, 4, 0}, {3, 4, 3}, {5, 4, 3}, {-1, 4, 0}, {2, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(selectedIndex(c.page, c.count), c.selected) << c.page << " of " << c.count;
}

TEST(Destinations, BadgeShowsPositiveCountsOnly) {
    EXPECT_EQ(reviewBadge(3), "3");
    EXPECT_EQ(reviewBadge(120), "120");
    EXPECT_EQ(reviewBadge(0), std::nullopt);
    EXPECT_EQ(reviewBadge(-2), std::nullopt);
    EXPECT_STREQ(pageTitleKey(PageKind::Stick), "nav.stick");
}

}  // namespace
}  // namespace tavlo::logic
