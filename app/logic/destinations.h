#pragma once

// The frame's destinations: which pages a session gets, in which order, which
// one is selected and what the review destination's badge says.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::logic {

enum class PageKind { Overview, Review, Search, Upload, Stick, Server };

// The catalogue key of the page's name ("nav.overview", ...).
const char* pageTitleKey(PageKind kind);

// The destinations shown, in navigation order: the four pages everybody
// has, then the backup stick and the server page when the roles allow them.
std::vector<PageKind> destinations(bool showStick, bool showServer);

// The index of the selected destination: page limited to the list.
int selectedIndex(int page, std::size_t count);

// The review destination's badge: the count while it is above 0.
std::optional<std::string> reviewBadge(int count);

}  // namespace tavlo::logic
