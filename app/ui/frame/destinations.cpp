/*
 * Holds the app's fixed table of destinations and answers lookups on whatever table the caller
 * passes in. Filtering by access keeps the table's order, and a position is counted in that
 * filtered list, so it can be smaller than the row's place in the table. Nothing is cached: each
 * call walks the rows again.
 */
#include "ui/frame/destinations.h"

#include <gtkmm/object.h>

#include <algorithm>
#include <array>

#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/search/search.h"
#include "ui/server/server.h"
#include "ui/stick/stick.h"
#include "ui/upload/upload.h"

namespace tavlo::ui {

namespace {

// Each instantiation is a plain function, so its address fits the row's makePage pointer; P must
// derive from Page.
template <typename P>
Page* make(AppState& state) {
    return Gtk::manage(new P(state));
}

using enum PageKind;
using logic::Audience;

const std::array k_app_destinations = {
    Destination{Overview, "nav.overview", "view-grid-symbolic", Audience::Everyone,
                make<OverviewPage>},
    Destination{Review, "nav.review", "view-list-symbolic", Audience::Everyone, make<ReviewPage>},
    Destination{Search, "nav.search", "edit-find-symbolic", Audience::Everyone, make<SearchPage>},
    Destination{Upload, "nav.upload", "document-send-symbolic", Audience::Everyone,
                make<UploadPage>},
    Destination{Stick, "nav.stick", "media-removable-symbolic", Audience::Owners, make<StickPage>},
    Destination{Server, "nav.server", "network-server-symbolic", Audience::OwnersAndAdmins,
                make<ServerPage>},
};

}  // namespace

Destinations appDestinations() {
    // The span points into the static array, so rows and pointers to them outlive the call.
    return k_app_destinations;
}

const Destination* findDestination(Destinations table, PageKind kind) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [kind](const Destination& row) { return row.kind == kind; });
    return it == table.end() ? nullptr : &*it;
}

std::vector<PageKind> shownDestinations(Destinations table, const logic::Access& access) {
    std::vector<PageKind> shown;
    for (const Destination& row : table) {
        if (logic::admits(row.audience, access))
            shown.push_back(row.kind);
    }
    return shown;
}

// If only Stick is refused, Server, sixth in the table, gets index 4 instead of 5.
std::optional<int> shownIndex(Destinations table, const logic::Access& access, PageKind kind) {
    const std::vector<PageKind> shown = shownDestinations(table, access);
    const auto it = std::find(shown.begin(), shown.end(), kind);
    if (it == shown.end())
        return std::nullopt;
    return static_cast<int>(it - shown.begin());
}

}  // namespace tavlo::ui
