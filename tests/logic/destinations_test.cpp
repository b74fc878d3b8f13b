// Who may see a destination, the selection and the review badge, without a
// display.

#include "logic/destinations.h"

#include <gtest/gtest.h>

namespace tavlo::logic {
namespace {

// Runs tables of inputs through the functions that decide who is admitted to a destination, which
// list entry is selected and what the review badge reads. admits works on the two access flags,
// while roleSatisfies ranks role names within a tenant. The tests share no fixture and can run in
// any order.
TEST(Destinations, AudienceAdmitsByRole) {
    const struct {
        Access access;
        bool everyone, owners, ownersAndAdmins;
    } cases[] = {
        {{.owner = false, .admin = false}, true, false, false},
        {{.owner = true, .admin = false}, true, true, true},
        {{.owner = false, .admin = true}, true, false, true},
        {{.owner = true, .admin = true}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "owner " << c.access.owner << " admin " << c.access.admin);
        EXPECT_EQ(admits(Audience::Everyone, c.access), c.everyone);
        EXPECT_EQ(admits(Audience::Owners, c.access), c.owners);
        EXPECT_EQ(admits(Audience::OwnersAndAdmins, c.access), c.ownersAndAdmins);
    }
}

TEST(Destinations, ATenantRoleSatisfiesThoseBelowIt) {
    // Owner ranks above editor and editor above reader. An empty requirement is met by reader but
    // not by guest or an empty role. Role names are case-sensitive, so "Owner" does not even pass
    // for reader. Owner also meets the unknown requirement superuser.
    const struct {
        const char* role;
        const char* required;
        bool satisfies;
    } cases[] = {
        {"owner", "owner", true},    {"owner", "editor", true},    {"owner", "reader", true},
        {"editor", "owner", false},  {"editor", "editor", true},   {"editor", "reader", true},
        {"reader", "editor", false}, {"reader", "reader", true},   {"reader", "", true},
        {"guest", "reader", false},  {"guest", "", false},         {"", "", false},
        {"Owner", "reader", false},  {"owner", "superuser", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.role << "\" for \"" << c.required << '"');
        EXPECT_EQ(roleSatisfies(c.role, c.required), c.satisfies);
    }
}

TEST(Destinations, SelectionStaysInsideTheList) {
    // A page outside the list moves to the nearest end: 5 of 4 gives 3, and -1 gives 0. An empty
    // list also gives 0, which is no valid index there.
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
    // Zero and negative counts give nullopt rather than "0" or an empty text, so a caller can tell
    // that there is no badge.
    EXPECT_EQ(reviewBadge(0), std::nullopt);
    EXPECT_EQ(reviewBadge(-2), std::nullopt);
}

}  // namespace
}  // namespace tavlo::logic
