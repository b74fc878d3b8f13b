// Test hooks below /__test__/ (only with --test-hooks): fault switches, the
// request log, session expiry, TOTP codes, browser sign-in approval, extra
// review items and invoices, sync files and reports, and tenants.

#include "app.h"
#include "archive.h"
#include "auth.h"
#include "crypto.h"

namespace tavlo::devserver {

namespace {

Json ok() {
    Json answer;
    answer["ok"] = true;
    return answer;
}

// Only path is required, and for the numbers null counts the same as absent. An absent cut_after,
// content_length or truncate becomes -1, which keeps a given 0 distinct from no value.
void addFault(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    Fault fault;
    fault.path = body.text("path", true).value_or("");
    fault.prefix = body.flag("prefix", false).value_or(false);
    fault.method = body.text("method", false).value_or("");
    fault.status = static_cast<int>(body.integer("status", false, true).value_or(0));
    fault.body = body.text("body", false);
    // Bytes that are no text (a picture) come in base64.
    if (const auto encoded = body.text("body_base64", false)) {
        // If both members are given, the decoded bytes replace the text read above.
        fault.body = base64Decode(*encoded);
        if (!fault.body)
            failValidation({"body", "body_base64"}, "Not valid base64", "value_error");
    }
    fault.contentType = body.text("content_type", false).value_or("");
    fault.delayMs = static_cast<int>(body.integer("delay_ms", false, true).value_or(0));
    fault.hang = body.flag("hang", false).value_or(false);
    fault.hold = body.flag("hold", false).value_or(false);
    fault.cutAfter = body.integer("cut_after", false, true).value_or(-1);
    fault.endless = body.flag("endless", false).value_or(false);
    fault.dripMs = static_cast<int>(body.integer("drip_ms", false, true).value_or(0));
    if (body.flag("drip", false).value_or(false) && fault.dripMs == 0)
        fault.dripMs = 1000;  // one byte a second
    fault.contentLength = body.integer("content_length", false, true).value_or(-1);
    fault.gzipBroken = body.flag("gzip_broken", false).value_or(false);
    fault.truncate = body.integer("truncate", false, true).value_or(-1);
    fault.redirectLoop = body.flag("redirect_loop", false).value_or(false);
    fault.times = static_cast<int>(body.integer("times", false, true).value_or(0));
    body.done();
    // Status 0 means none was given and passes; 99 and 600 are refused.
    if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
        failValidation({"body", "status"}, "Status must be 100 to 599", "value_error");
    }
    // "post" is stored as "POST". The cast is needed because toupper is undefined for negative
    // char values.
    for (auto& c : fault.method)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Json answer;
    answer["id"] = app.addFault(fault);
    sendJson(ctx, 200, answer);
}

void expireSessions(App& app, Ctx& ctx) {
    bool syncKeys = false;
    // BodyReader refuses an empty body as broken JSON, so it is built only when there is one. A
    // bare POST is therefore valid and keeps the sync keys.
    if (!ctx.req.body.empty()) {
        BodyReader body(ctx);
        syncKeys = body.flag("sync_keys", false).value_or(false);
        body.done();
    }
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    Json answer;
    // Counted before the clear, or the answer would be 0. Web sessions and sync keys are not part
    // of the number.
    answer["expired"] = model.sessions.size();
    model.sessions.clear();
    model.webSessions.clear();
    if (syncKeys)
        model.syncKeys.clear();
    sendJson(ctx, 200, answer);
}

void totp(App& app, Ctx& ctx) {
    const std::string name = ctx.req.get_param_value("user");
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User* user = model.findUser(name);
    if (!user)
        fail(404, "Unknown user");
    if (user->totpSecret.empty())
        fail(404, "This user has no second factor");
    Json answer;
    // A used code counts no more; the next step's code is accepted already.
    const long long now = epochNow();
    // At epoch 1700000010 the step is 1700000010 / 30 = 56666667. With lastTotpStep 56666666 the
    // offset is 0 and the current code is given; with 56666667 it is 1, for the step after.
    const int offset = user->lastTotpStep >= now / 30 ? 1 : 0;
    answer["code"] = totpCode(user->totpSecret, now, offset);
    sendJson(ctx, 200, answer);
}

// Stands in for the user's consent in the browser: no password or second factor is asked for, the
// named user only has to exist. The two 404 texts tell an unknown user from a code that
// approveAppLogin turns down.
void approve(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string code = body.text("user_code", true).value_or("");
    const std::string username = body.text("username", true).value_or("");
    body.done();
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    if (!model.findUser(username))
        fail(404, "Unknown user");
    if (!approveAppLogin(model, code, username)) {
        fail(404, "No pending sign-in with this code");
    }
    sendJson(ctx, 200, ok());
}

// Serves two routes: review is true for review/add and false for invoices/add-overdue, and
// addGeneratedDocument gets the two flags as opposites. Unlike in addFault, an explicit null for a
// number is a type error here.
void addDocuments(App& app, Ctx& ctx, bool review) {
    BodyReader body(ctx);
    const std::string code = body.text("tenant", true).value_or("");
    const long long count = body.integer("count", false, false).value_or(1);
    const long long pages = body.integer("pages", false, false).value_or(2);
    body.done();
    if (count < 1 || count > 10000) {
        failValidation({"body", "count"}, "Count must be 1 to 10000", "value_error");
    }
    if (pages < 1 || pages > 500) {
        failValidation({"body", "pages"}, "Pages must be 1 to 500", "value_error");
    }
    Model& model = app.model();
    // Held for the whole batch, so handlers that take model.mu wait until the last document is
    // added.
    std::lock_guard lock(model.mu);
    Tenant* tenant = model.findTenant(code);
    if (!tenant)
        fail(404, "Tenant not found");
    Json ids = Json::array();
    for (long long i = 0; i < count; ++i) {
        ids.push_back(addGeneratedDocument(model, *tenant, review, !review, static_cast<int>(i),
                                           static_cast<int>(pages))
                          .id);
    }
    Json answer;
    answer["ids"] = ids;
    sendJson(ctx, 200, answer);
}

// Throws a 404 instead of returning null, so callers need no check. The reference points into the
// model: hold model.mu before the call and for as long as the reference is used.
Tenant& hookTenant(Model& model, const std::string& code) {
    Tenant* tenant = model.findTenant(code);
    if (!tenant)
        fail(404, "Tenant not found");
    return *tenant;
}

// Demands the code, a slash and at least one more character. For code "acme", "acme/a" passes,
// "acme/" is too short and "acme2/a" has the wrong start. Whether the tenant exists is left to
// hookTenant.
void checkSyncPath(const std::string& code, const std::string& path) {
    if (path.rfind(code + "/", 0) != 0 || path.size() <= code.size() + 1) {
        failValidation({"body", "path"}, "The path must begin with the tenant code and \"/\"",
                       "value_error");
    }
}

// Stores one file and replaces one already at that path. Without content_base64 the file is empty.
// All checks that need no model run before the lock is taken.
void putSyncFile(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string code = body.text("tenant", true).value_or("");
    const std::string path = body.text("path", true).value_or("");
    const std::string content64 = body.text("content_base64", false).value_or("");
    auto size = body.text("size", false);
    auto mtime = body.text("mtime", false);
    body.done();
    checkSyncPath(code, path);
    const auto content = base64Decode(content64);
    if (!content)
        failValidation({"body", "content_base64"}, "Not valid base64", "value_error");
    // Both values stay text, so "1700000000.50" keeps its last zero. The loop runs over the
    // addresses of the two optionals, which lets the comparison with &size pick the member name
    // for the error.
    for (const auto* number : {&size, &mtime}) {
        if (*number && !isJsonNumberText(**number)) {
            failValidation({"body", number == &size ? "size" : "mtime"},
                           "Must be the text of a JSON number", "value_error");
        }
    }
    SyncFile file;
    file.bytes = std::make_shared<const std::string>(*content);
    // A given size is taken as it is, so a file can claim a length its bytes do not have.
    file.size = size.value_or(std::to_string(content->size()));
    file.mtime = mtime.value_or(std::to_string(epochNow()));
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    hookTenant(model, code).syncFiles[path] = std::move(file);
    sendJson(ctx, 200, ok());
}

void deleteSyncFile(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string code = body.text("tenant", true).value_or("");
    const std::string path = body.text("path", true).value_or("");
    body.done();
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    if (hookTenant(model, code).syncFiles.erase(path) == 0)
        fail(404, "No such sync file");
    sendJson(ctx, 200, ok());
}

void generateSyncFiles(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string code = body.text("tenant", true).value_or("");
    const long long count = body.integer("count", true, false).value_or(0);
    const long long size = body.integer("size", false, false).value_or(65536);
    const std::string prefix = body.text("prefix", false).value_or(code + "/bench/");
    body.done();
    // A prefix is only the start of a path, so one letter is added for the check. The bare prefix
    // "acme/" passes, as its first file would be "acme/f000000.bin".
    checkSyncPath(code, prefix + "x");
    // The upper limit keeps the index at 999999 or below, so all names have six digits and sort as
    // text in numeric order.
    if (count < 0 || count > 1000000) {
        failValidation({"body", "count"}, "Count must be 0 to 1000000", "value_error");
    }
    if (size < 0)
        failValidation({"body", "size"}, "Size must not be negative", "value_error");
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    Tenant& tenant = hookTenant(model, code);
    // A fixed start, not the clock, so repeating a call writes the same names and times again.
    const long long base = 1700000000;
    for (long long i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "f%06lld.bin", i);
        SyncFile file;
        // Only the flag and the size are stored, no bytes, so memory use does not grow with the
        // size of the files.
        file.generated = true;
        file.generatedSize = static_cast<uint64_t>(size);
        file.size = std::to_string(size);
        // Each file is one second later than the one before. One in four gets 50 as the second
        // argument: i = 1, 5 and 9 do, while 0, 2, 3 and 4 get 0.
        file.mtime = mtimeText(base + i, static_cast<int>(i % 4 == 1 ? 50 : 0));
        tenant.syncFiles[prefix + name] = std::move(file);
    }
    Json answer;
    answer["count"] = count;
    // The tenant's total, files from earlier calls included, so it can exceed count.
    answer["files"] = tenant.syncFiles.size();
    sendJson(ctx, 200, answer);
}

// Gives a user a role in a tenant, replacing the role held before; "none"
// takes it away. Sign-ins after the change see it.
void setRole(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string name = body.text("user", true).value_or("");
    const std::string code = body.text("tenant", true).value_or("");
    const std::string text = body.text("role", true).value_or("");
    body.done();
    const Role role = roleFromText(text);
    // Role::None is valid only for the word "none". Without this check a mistyped role would take
    // the user's role away.
    if (role == Role::None && text != "none") {
        failValidation({"body", "role"}, "Role must be reader, editor, owner or none",
                       "value_error");
    }
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User* user = model.findUser(name);
    if (!user)
        fail(404, "Unknown user " + name);
    if (!model.findTenant(code))
        fail(404, "Tenant not found");
    auto& roles = user->roles;
    // Removing the held entry first keeps the list at one role per tenant; for "none" the removal
    // is the whole change.
    roles.erase(std::remove_if(roles.begin(), roles.end(),
                               [&](const auto& held) { return held.first == code; }),
                roles.end());
    if (role != Role::None)
        roles.emplace_back(code, role);
    Json answer;
    answer["user"] = name;
    answer["tenant"] = code;
    answer["role"] = text;
    sendJson(ctx, 200, answer);
}

// Answers with the new backup key, 32 random bytes written as 44 base64 characters. The optional
// roles object maps user names to role texts, and "none" is refused here, unlike in setRole.
void addTenant(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string code = body.text("code", true).value_or("");
    const std::string name = body.text("name", false).value_or(code);
    const Json* roles = body.object("roles", false);
    body.done();
    // A slash would clash with sync paths, where it ends the code, and with the DELETE route,
    // whose pattern matches codes without one.
    if (code.empty() || code.find('/') != std::string::npos) {
        failValidation({"body", "code"}, "A tenant code is a non-empty name without \"/\"",
                       "value_error");
    }
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    if (model.findTenant(code))
        fail(409, "Tenant exists");
    // Every user and role is checked before anything changes, so a refused request leaves no
    // half-made tenant. The lock stays held until the second loop, which may therefore use
    // findUser's result without a check.
    if (roles) {
        for (const auto& [user, role] : roles->items()) {
            if (!model.findUser(user))
                fail(404, "Unknown user " + user);
            if (!role.is_string() || roleFromText(role.get<std::string>()) == Role::None) {
                failValidation({"body", "roles", user}, "Role must be reader, editor or owner",
                               "value_error");
            }
        }
    }
    Tenant tenant;
    tenant.code = code;
    tenant.name = name;
    tenant.backupKey = randomBytes(32);
    tenant.areas = Json::array({"Allgemein"});
    const Tenant& first = model.tenants.front();
    tenant.types = first.types;
    tenant.backup = {
        {"target", false},       {"reachable", false},       {"last_ok", nullptr},
        {"last_error", nullptr}, {"restore_enabled", false}, {"restore_last", nullptr},
        {"restore_ok", nullptr}, {"pending", false},         {"restore_pending", false}};
    model.tenants.push_back(std::move(tenant));
    if (roles) {
        for (const auto& [user, role] : roles->items()) {
            model.findUser(user)->roles.emplace_back(code, roleFromText(role.get<std::string>()));
        }
    }
    Json answer;
    answer["code"] = code;
    // The local tenant has been moved from, so the key is read from the stored one.
    answer["backup_key"] = base64Encode(model.tenants.back().backupKey);
    sendJson(ctx, 200, answer);
}

// Also removes what refers to the tenant by its code. If the roles stayed, a later tenant with the
// same code would inherit them, since addTenant only appends.
void removeTenant(App& app, Ctx& ctx) {
    const std::string code = ctx.params[0];
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    auto it = std::find_if(model.tenants.begin(), model.tenants.end(),
                           [&](const Tenant& t) { return t.code == code; });
    if (it == model.tenants.end())
        fail(404, "Tenant not found");
    model.tenants.erase(it);
    for (auto& user : model.users) {
        std::erase_if(user.roles, [&](const auto& r) { return r.first == code; });
    }
    std::erase_if(model.documents, [&](const Document& d) { return d.tenant == code; });
    sendJson(ctx, 200, ok());
}

}  // namespace

// The handlers hold app by reference, so app must outlive its routes. The group in the last
// pattern reaches removeTenant as params[0].
void registerHooks(App& app) {
    app.route("POST", "/__test__/reset", [&app](Ctx& c) {
        {
            // The inner block releases the model lock before faults and log are cleared, so
            // model.mu is not held during those calls.
            std::lock_guard lock(app.model().mu);
            resetModel(app.model(), app.options().dataFile);
        }
        app.clearFaults();
        app.clearLog();
        sendJson(c, 200, ok());
    });
    app.route("POST", "/__test__/faults", [&app](Ctx& c) { addFault(app, c); });
    app.route("DELETE", "/__test__/faults", [&app](Ctx& c) {
        app.clearFaults();
        sendJson(c, 200, ok());
    });
    app.route("GET", "/__test__/log", [&app](Ctx& c) { sendJson(c, 200, app.log()); });
    app.route("DELETE", "/__test__/log", [&app](Ctx& c) {
        app.clearLog();
        sendJson(c, 200, ok());
    });
    app.route("POST", "/__test__/expire-sessions", [&app](Ctx& c) { expireSessions(app, c); });
    app.route("GET", "/__test__/totp", [&app](Ctx& c) { totp(app, c); });
    app.route("POST", "/__test__/app-login/approve", [&app](Ctx& c) { approve(app, c); });
    app.route("POST", "/__test__/review/add", [&app](Ctx& c) { addDocuments(app, c, true); });
    app.route("POST", "/__test__/invoices/add-overdue",
              [&app](Ctx& c) { addDocuments(app, c, false); });
    app.route("GET", "/__test__/sync/reports", [&app](Ctx& c) {
        // sendJson writes the reports out as text while the lock is held, so no handler that takes
        // it can change them halfway.
        std::lock_guard lock(app.model().mu);
        sendJson(c, 200, app.model().syncReports);
    });
    app.route("GET", "/__test__/sync/devices", [&app](Ctx& c) {
        Model& model = app.model();
        // One lock covers all three copies, so they show the same moment.
        std::lock_guard lock(model.mu);
        Json answer;
        answer["reports"] = model.usbReports;
        answer["inbox"] = model.deviceInbox;
        answer["items"] = model.inventory;
        sendJson(c, 200, answer);
    });
    app.route("PUT", "/__test__/sync/file", [&app](Ctx& c) { putSyncFile(app, c); });
    app.route("DELETE", "/__test__/sync/file", [&app](Ctx& c) { deleteSyncFile(app, c); });
    app.route("POST", "/__test__/sync/generate", [&app](Ctx& c) { generateSyncFiles(app, c); });
    app.route("POST", "/__test__/tenants", [&app](Ctx& c) { addTenant(app, c); });
    app.route("PUT", "/__test__/roles", [&app](Ctx& c) { setRole(app, c); });
    app.route("DELETE", "/__test__/tenants/([^/]+)", [&app](Ctx& c) { removeTenant(app, c); });
}

}  // namespace tavlo::devserver
