/*
 * Prepares the display texts of the account block from the session, the server address and the
 * admin flag; the server line is filled even without a session.
 */
#include "logic/account.h"

#include "core/i18n.h"

namespace tavlo::logic {

const std::array<std::optional<std::string>, 3> k_language_choices = {std::nullopt, "de", "en"};

std::string roleLabel(const std::string& role) {
    // Only known roles become a translation key; an unknown one is shown raw.
    if (role == "owner" || role == "editor" || role == "reader")
        return core::t("role." + role);
    return role;
}

AccountLines accountLines(const std::optional<core::LoginResult>& session,
                          const std::string& server, bool admin) {
    AccountLines lines;
    if (session) {
        lines.user = session->user;
        std::string list;
        for (const auto& [code, role] : session->tenants) {
            if (!list.empty())
                list += ", ";
            list += code + " (" + roleLabel(role) + ")";
        }
        // An administrator may hold no tenant at all; then the line is left out.
        if (!list.empty())
            lines.tenants = core::t("settings.tenants", {{"list", list}});
    }
    lines.server = server;
    // With an empty address the suffix would stand alone and keep the line from being empty.
    if (!server.empty() && admin)
        lines.server += " · Admin";
    return lines;
}

}  // namespace tavlo::logic
