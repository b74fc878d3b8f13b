#pragma once

// What the server page shows of the status answer: the as-of line, the
// server's card, one card per tenant with its buttons' states. Texts are in
// the current language; the view makes them again after a change of
// language from the answer it keeps.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// One line of a card: a symbol (none, a check mark, an error symbol), a
// caption and a text. The storage line also carries the filled share of the
// bar below it.
struct StatusLine {
    enum class Mark { None, Ok, Bad };

    StatusLine() = default;
    StatusLine(std::string caption, std::string text, Mark mark = Mark::None,
               std::optional<double> bar = std::nullopt)
        : caption(std::move(caption)), text(std::move(text)), mark(mark), bar(bar) {}

    std::string caption;
    std::string text;
    Mark mark = Mark::None;
    std::optional<double> bar;  // 0 … 1

    bool operator==(const StatusLine&) const = default;
};

struct ServerTenantCard {
    std::string code;
    std::string title;  // "code – name"
    std::vector<StatusLine> lines;
    // The two backup buttons: a target is set and no backup waits.
    bool canBackUp = false;
    // The restore-test button is there only when restore tests are set up,
    // and takes a request while none waits.
    bool restoreShown = false;
    bool canRestoreTest = false;

    bool operator==(const ServerTenantCard&) const = default;
};

struct ServerStatusView {
    std::string asOf;
    // The server's card; absent when the answer has no "server" (users who
    // are no administrator).
    std::optional<std::vector<StatusLine>> server;
    std::vector<ServerTenantCard> tenants;
};

// Whether the status answer says the user administers the server; any
// other answer, or none, says no.
bool administers(const core::Json& status);

ServerStatusView serverStatusView(const core::Json& status);
std::vector<StatusLine> serverLines(const core::Json& server);
ServerTenantCard serverTenantCard(const core::Json& tenant);

}  // namespace tavlo::logic
