#pragma once

// The frame's destinations, one row each: the table the rail, the bottom bar,
// Ctrl+1 … Ctrl+9, the shortcuts window, the pages' titles and the role
// checks all read. A row's place in the table is its place in the
// navigation; adding a destination is adding a row (see "How to add a
// screen" in docs/ARCHITECTURE.md).

#include <optional>
#include <span>
#include <vector>

#include "logic/destinations.h"

namespace tavlo::ui {

class AppState;
class Page;

using logic::PageKind;

struct Destination {
    PageKind kind;
    const char* titleKey;  // the catalogue key of its name in the navigation and its header
    const char* icon;      // the icon name in the rail and the bottom bar
    logic::Audience audience;
    // Makes its page with the state, as a managed widget the frame packs.
    Page* (*makePage)(AppState& state);
};

// Rows in navigation order.
using Destinations = std::span<const Destination>;

// The app's destinations.
Destinations appDestinations();

// The row of kind; null when the table has none.
const Destination* findDestination(Destinations table, PageKind kind);

// The kinds of the rows the access admits, in the table's order.
std::vector<PageKind> shownDestinations(Destinations table, const logic::Access& access);

// The index of kind among the rows the access admits; none when not shown.
std::optional<int> shownIndex(Destinations table, const logic::Access& access, PageKind kind);

}  // namespace tavlo::ui
