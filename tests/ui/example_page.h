#pragma once

// The example page of "How to add a screen" in docs/ARCHITECTURE.md, built
// only into the screen tests so the guide's example is compiled and tested
// with them and cannot drift from the code. It lists the session's tenants
// with the user's role in each, for owners. A real page puts its two parts
// in the places the guide names (the logic in app/logic, the view in a
// folder of app/ui) and its row into appDestinations(); this one borrows
// catalogue keys the app already has, so the product ships no text of a
// test.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <utility>
#include <vector>

#include "core/api.h"
#include "ui/frame/destinations.h"
#include "ui/frame/pages.h"

// --- 1. the logic: what the page shows, as plain data, without GTK ---

namespace tavlo::logic::example {

struct RoleLine {
    std::string tenant;
    std::string roleKey;  // "role.owner", ...; empty for a role the app does not name
    std::string role;     // the role as the server sent it
};

// One line per tenant of the session, sorted by tenant.
std::vector<RoleLine> roleLines(const std::vector<std::pair<std::string, std::string>>& tenants);

}  // namespace tavlo::logic::example

// --- 2. the view: a Page on the foundation ---

namespace tavlo::ui::example {

// Its name: the app's own pages have an enumerator of PageKind.
inline constexpr PageKind k_roles_kind = PageKind{100};

class RolesPage : public Page {
  public:
    explicit RolesPage(AppState& state);

    // The lines shown, as the user reads them.
    std::vector<std::string> lines() const;

  private:
    // Shows the session's tenants, when they are not what is shown.
    void showTenants();

    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
    std::vector<std::pair<std::string, std::string>> shown_;
};

// --- 3. its row of the table ---

inline const Destination k_roles_destination{
    k_roles_kind, "document.tenant", "avatar-default-symbolic", logic::Audience::Owners,
    [](AppState& state) -> Page* { return Gtk::manage(new RolesPage(state)); }};

}  // namespace tavlo::ui::example
