/*
 * Turns the server's status answer into display lines and one card per tenant. serverStatusView is
 * the entry point: it hands the "server" object to serverLines and each tenant object to
 * serverTenantCard. Lines appear in the order they are pushed, so the order of the code is the
 * order of the page. A line's mark is judged from the raw values, not from its text, and a line
 * given no mark is purely informative. The cards also carry the flags that say which actions are
 * possible.
 */
#include "logic/server_status.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"

namespace tavlo::logic {

namespace {

using Mark = StatusLine::Mark;

Mark markOf(bool ok) {
    return ok ? Mark::Ok : Mark::Bad;
}

// A number the page can round and show; one beyond what a whole number
// holds (1e308) is none.
std::optional<double> numberOf(const core::Json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    constexpr double limit = 1e15;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The limit lies well inside long long, which keeps the cast in addStorage defined.
    if (!(number > -limit && number < limit))
        return std::nullopt;
    return number;
}

void addWorkers(const core::Json& server, std::vector<StatusLine>& lines) {
    const std::vector<core::Json> workers = objects(member(server, "workers"));
    // No worker at all is a fault worth a line of its own; an empty loop would show nothing.
    if (workers.empty()) {
        lines.push_back({core::t("server.worker"), core::t("server.worker_missing"), Mark::Bad});
        return;
    }
    for (const core::Json& worker : workers) {
        lines.push_back({core::t("server.worker_role", {{"role", shown(member(worker, "role"))}}),
                         shown(member(worker, "host")) + " · " + core::ago(member(worker, "at")) +
                             " · " + shown(member(worker, "version")),
                         markOf(flag(worker, "ok"))});
    }
}

void addStorage(const core::Json& server, std::vector<StatusLine>& lines) {
    const core::Json& storage = member(server, "storage");
    // Without a storage object the line is left out entirely, rather than shown with unknown
    // values.
    if (!storage.is_object())
        return;
    const std::optional<double> percent = numberOf(member(storage, "percent"));
    // Rounds half up to a whole number: 89.4 shows as 89 and 89.5 as 90. An unusable percent shows
    // as "?".
    const std::string rounded =
        percent ? std::to_string(static_cast<long long>(std::floor(*percent + 0.5)))
                : std::string("?");
    // The mark uses the unrounded percent, so 89.6 reads as 90 but is still Ok, while 90.0 is Bad.
    // The last value is a share from 0 to 1: 45 gives 0.45, and 104 is held at 1 although the text
    // says 104. Without a percent there is no mark and the share is 0.
    StatusLine line{
        core::t("server.storage"),
        core::t("server.storage_text", {{"used", core::bytes(member(storage, "used"))},
                                        {"total", core::bytes(member(storage, "total"))},
                                        {"percent", rounded}}),
        percent ? markOf(*percent < 90) : Mark::None,
        percent ? std::clamp(*percent / 100.0, 0.0, 1.0) : 0.0};
    lines.push_back(std::move(line));
}

std::string onOff(const core::Json& services, const char* key) {
    return core::t(flag(services, key) ? "server.on" : "server.off");
}

}  // namespace

std::vector<StatusLine> serverLines(const core::Json& server) {
    std::vector<StatusLine> lines;
    addWorkers(server, lines);

    const core::Json& pipeline = member(server, "pipeline");
    lines.push_back(
        {core::t("server.queue"),
         core::t("server.queue_text", {{"inbox", shown(member(server, "inbox_waiting"))},
                                       {"received", shown(member(pipeline, "received"))},
                                       {"ocr", shown(member(pipeline, "ocr_done"))},
                                       {"recognized", shown(member(pipeline, "recognized"))}})});

    addStorage(server, lines);

    const core::Json& backup = member(server, "system_backup");
    // Configured alone is not enough for Ok: a backup that has never run has a null "last" and is
    // marked Bad, though its text is the one for a configured backup.
    const bool configured = flag(backup, "configured");
    lines.push_back(
        {core::t("server.system_backup"),
         configured ? core::t("server.system_last", {{"date", core::date(member(backup, "last"))}})
                    : core::t("server.system_none"),
         markOf(configured && !member(backup, "last").is_null())});

    const core::Json& services = member(server, "services");
    // The service names are written out here because they are the same in each language; only
    // their states are translated.
    std::vector<std::string> parts = {
        "ntfy " + onOff(services, "ntfy"), "Telegram " + onOff(services, "telegram"),
        "restic " + core::t(flag(services, "restic") ? "server.present" : "server.missing")};
    if (const core::Json& url = member(services, "public_url"); !url.is_null())
        parts.push_back(shown(url));
    lines.push_back({core::t("server.services"), joined(parts, " · ")});

    // This line appears only when the key is missing, so it has no Ok form.
    if (!flag(services, "secret_key"))
        lines.push_back({core::t("server.key"), core::t("server.key_missing"), Mark::Bad});

    lines.push_back({core::t("server.users_tenants"),
                     shown(member(server, "users")) + " / " + shown(member(server, "tenants"))});

    std::vector<std::string> modules;
    // A value that is not an array counts as no modules switched off, and the line is then left
    // out.
    if (const core::Json& off = member(server, "modules_off"); off.is_array()) {
        for (const core::Json& module : off)
            modules.push_back(shown(module));
    }
    if (!modules.empty())
        lines.push_back({core::t("server.modules_off"), joined(modules, ", ")});
    return lines;
}

// Fills the card's lines in the order documents, backup, restore test. The backup line is there
// even without a target, while the restore line depends on the test being enabled.
ServerTenantCard serverTenantCard(const core::Json& tenant) {
    ServerTenantCard card;
    card.code = shown(member(tenant, "code"));
    card.title = card.code + " – " + shown(member(tenant, "name"));
    card.lines.push_back(
        {core::t("server.documents"),
         core::t("server.documents_text", {{"documents", shown(member(tenant, "documents"))},
                                           {"review", shown(member(tenant, "review"))}})});

    const core::Json& backup = member(tenant, "backup");
    const bool target = flag(backup, "target");
    const bool pending = flag(backup, "pending");
    // Kept as JSON because null is what separates no error from an error; both the text and the
    // mark below test it.
    const core::Json& lastError = member(backup, "last_error");
    std::string text;
    if (target) {
        std::vector<std::string> parts = {
            core::t(flag(backup, "reachable") ? "server.reachable" : "server.unreachable"),
            core::t("server.last_ok", {{"time", core::dateTime(member(backup, "last_ok"))}})};
        if (!lastError.is_null())
            parts.push_back(core::t("server.error", {{"error", shown(lastError)}}));
        if (pending)
            parts.push_back(core::t("server.requested"));
        text = joined(parts, " · ");
    } else {
        text = core::t("server.backup_none");
    }
    // Ok needs a target that is reachable and has no last error. A pending request shows in the
    // text but does not change the mark.
    card.lines.push_back({core::t("server.backup"), text,
                          markOf(target && flag(backup, "reachable") && lastError.is_null())});
    // Only a missing target or a request already pending rules a backup out. An unreachable target
    // or an earlier error does not, so a new attempt stays possible.
    card.canBackUp = target && !pending;

    const core::Json& restore = member(tenant, "restore_test");
    card.restoreShown = flag(restore, "enabled");
    // Follows the same pattern as canBackUp: enabled, and no test already requested.
    card.canRestoreTest = card.restoreShown && !flag(restore, "pending");
    if (card.restoreShown) {
        const core::Json& last = member(restore, "last");
        std::vector<std::string> parts;
        // "last" decides whether a test has run; "ok" is read only after that, so a test that
        // never ran is not reported as failed.
        if (last.is_null()) {
            parts.push_back(core::t("server.restore_none"));
        } else {
            parts.push_back(core::date(last) + " " +
                            core::t(flag(restore, "ok") ? "server.passed" : "server.failed"));
        }
        // Added after the last result, not in its place, so an earlier pass or failure stays
        // visible while a new test waits.
        if (flag(restore, "pending"))
            parts.push_back(core::t("server.requested"));
        // A test that has not run yet gets no mark instead of Bad.
        card.lines.push_back({core::t("server.restore_test"), joined(parts, " · "),
                              last.is_null() ? Mark::None : markOf(flag(restore, "ok"))});
    }
    return card;
}

bool administers(const core::Json& status) {
    return flag(status, "admin");
}

ServerStatusView serverStatusView(const core::Json& status) {
    ServerStatusView view;
    view.asOf = core::t("server.as_of", {{"version", shown(member(status, "version"))},
                                         {"time", core::dateTime(member(status, "now"))}});
    // Without a server object view.server keeps its default, and the tenant cards are still built.
    if (const core::Json& server = member(status, "server"); server.is_object())
        view.server = serverLines(server);
    for (const core::Json& tenant : objects(member(status, "tenants")))
        view.tenants.push_back(serverTenantCard(tenant));
    return view;
}

}  // namespace tavlo::logic
