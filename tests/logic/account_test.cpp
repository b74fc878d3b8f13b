// What the settings dialog shows of a session, without a display.

#include "logic/account.h"

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

// Feeds signed-in and signed-out sessions to accountLines and compares the user, server and
// tenants lines that come back. session() builds a LoginResult for the user demo with the given
// tenants, and std::nullopt stands for nobody signed in. The expected texts are translated, so the
// language is set before each group of checks.
core::LoginResult session(std::vector<std::pair<std::string, std::string>> tenants) {
    core::LoginResult result;
    result.user = "demo";
    result.tenants = std::move(tenants);
    return result;
}

TEST(AccountLines, TenantsInTheServersOrderWithTheirRoles) {
    core::setLanguage("en");
    const struct {
        const char* name;
        std::optional<core::LoginResult> session;
        bool admin;
        AccountLines expected;
    } cases[] = {
        {"owner and reader, administrator",
         session({{"haus", "owner"}, {"verein", "reader"}}),
         true,
         {"demo", "http://h:8000 · Admin", "Tenants: haus (owner), verein (reader)"}},
        {"a role outside the known ones stays as it came",
         session({{"firma", "boss"}}),
         false,
         {"demo", "http://h:8000", "Tenants: firma (boss)"}},
        {"administrator without tenants", session({}), true, {"demo", "http://h:8000 · Admin", ""}},
        {"signed out", std::nullopt, false, {"", "http://h:8000", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accountLines(c.session, "http://h:8000", c.admin), c.expected) << c.name;

    // A known role is translated along with the label, editor becoming Bearbeiter, whereas boss
    // above came through unchanged.
    core::setLanguage("de");
    EXPECT_EQ(accountLines(session({{"haus", "editor"}}), "", true).tenants,
              "Mandanten: haus (Bearbeiter)");
    EXPECT_EQ(accountLines(session({}), "", true).server, "") << "no address, no admin mark";
    // The language outlasts this test, so English is put back for whatever runs next.
    core::setLanguage("en");
}

}  // namespace
}  // namespace tavlo::logic
