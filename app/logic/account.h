#pragma once

// What the settings dialog shows of the session and which values its
// segmented choices stand for.

#include <array>
#include <optional>
#include <string>

#include "core/api.h"

namespace tavlo::logic {

// The account block: empty texts are left out by the view.
struct AccountLines {
    std::string user;
    std::string server;   // the address, " · Admin" added for administrators
    std::string tenants;  // "Tenants: haus (owner), …"; empty without tenants

    bool operator==(const AccountLines&) const = default;
};

// The lines for a session (none while signed out) at `server`.
AccountLines accountLines(const std::optional<core::LoginResult>& session,
                          const std::string& server, bool admin);

// "role.owner" and its kin for the known roles; any other role as it came.
std::string roleLabel(const std::string& role);

// The values of the theme segments (system, light, dark) and of the language
// segments (system, Deutsch, English).
inline constexpr std::array<std::optional<bool>, 3> k_theme_choices = {std::nullopt, false, true};
extern const std::array<std::optional<std::string>, 3> k_language_choices;

}  // namespace tavlo::logic
