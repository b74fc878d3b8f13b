#pragma once

// What the frame's destinations are made of without any widget: their names,
// who may see one, which one is selected and what the review destination's
// badge says. Their order, texts, icons and pages are rows of one table
// (ui/frame/destinations.h); nothing here depends on an order.

#include <cstddef>
#include <optional>
#include <string>

namespace tavlo::logic {

// The name of a destination. Only a name: the table gives the order, and no
// code may rely on the enumerators' values. A destination outside the app
// (a test's example page) names itself with a value of its own
// (PageKind{100}), which the fixed underlying type allows.
enum class PageKind : int { Overview, Review, Search, Upload, Stick, Server };

// What the session's roles allow, as the destinations ask it.
struct Access {
    bool owner = false;  // owns at least one tenant
    bool admin = false;  // administers the server
};

// Who may see a destination.
enum class Audience {
    Everyone,
    Owners,           // owners of at least one tenant
    OwnersAndAdmins,  // owners, and administrators of the server
};

bool admits(Audience audience, const Access& access);

// Whether a tenant role satisfies a required one: reader, then editor, then
// owner, each satisfying those before it. A role outside that order
// satisfies nothing; a requirement outside it asks for a reader.
bool roleSatisfies(const std::string& role, const std::string& required);

// The index of the selected destination: page limited to the list.
int selectedIndex(int page, std::size_t count);

// The review destination's badge: the count while it is above 0.
std::optional<std::string> reviewBadge(int count);

}  // namespace tavlo::logic
