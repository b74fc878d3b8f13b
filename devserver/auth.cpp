// Sign-in: password with second factor, remembered devices, bearer sessions,
// browser sign-in, sign-out and the creation of sync keys.

#include "auth.h"

#include "app.h"
#include "crypto.h"

namespace tavlo::devserver {
namespace {

// The browser sends this cookie back on its next sign-in, where login passes the value to
// checkSignIn.
constexpr const char* k_device_cookie = "tavlo_device";
constexpr int k_device_cookie_days = 365;
// Sent to the client as "interval". pollAppLogin does not enforce it.
constexpr int k_app_login_interval = 3;

// Eight random bytes become eight letters or digits with a dash after the fourth, as in ABCD-EFGH.
// approveAppLogin compares the code exactly, dash included.
std::string userCode() {
    // No 0/O or 1/I/L: the user compares it by eye.
    static const char* alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    const std::string raw = randomBytes(8);
    std::string code;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 4)
            code += '-';
        // The alphabet has 31 characters, so byte 200 gives 200 % 31 = 14, the letter R. Without
        // the cast a byte above 127 could be negative and index before the start.
        code += alphabet[static_cast<unsigned char>(raw[i]) % 31];
    }
    return code;
}

// The comparison is strict: a request aged exactly expiresIn seconds still counts as valid.
bool expired(const AppLogin& login) {
    return Clock::now() - login.created > std::chrono::seconds(login.expiresIn);
}

// The address the browser reaches us at: the listening address, or, when
// bound to every interface, the host the client used (if it looks like one).
std::string publicBase(App& app, const Ctx& ctx) {
    const std::string& bound = app.options().host;
    if (bound != "0.0.0.0" && bound != "::")
        return app.baseUrl();
    static const std::string allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";
    const std::string sent = ctx.req.get_header_value("Host");
    // The client chooses the Host header and it ends up in a link, so a slash, blank or quote in
    // it leads back to the configured address.
    if (sent.empty() || sent.find_first_not_of(allowed) != std::string::npos) {
        return app.baseUrl();
    }
    return app.baseUrl().substr(0, app.baseUrl().find("://") + 3) + sent;
}

// Reads the request before taking the mutex. The password check, the new session and the device
// token then share one lock, which checkSignIn requires.
void login(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    SignInAttempt attempt;
    attempt.username = body.text("username", true).value_or("");
    attempt.password = body.text("password", true).value_or("");
    attempt.totp = body.text("totp", false).value_or("");
    attempt.recoveryCode = body.text("recovery_code", false).value_or("");
    // Any non-empty text switches this on; the content is not looked at.
    const auto remember = body.text("remember_device", false);
    body.done();
    attempt.deviceToken = cookieValue(ctx.req, k_device_cookie);

    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = checkSignIn(model, attempt);
    Json answer;
    answer["token"] = openSession(model.sessions, user.name);
    answer["token_type"] = "bearer";
    answer["user"] = user.name;
    answer["tenants"] = user.tenantsJson();
    answer["expires_in"] = app.options().sessionIdleSeconds;
    if (remember && !remember->empty()) {
        const std::string device = randomUrlToken(32);
        // The model keeps just the hash, and the cookie carries the token itself. checkSignIn
        // hashes the cookie again to find this entry, so both places must use the same hash.
        model.deviceTokens[sha256Hex(device)] = user.name;
        ctx.res.set_header("Set-Cookie",
                           std::string(k_device_cookie) + "=" + device +
                               "; Path=/; Max-Age=" + std::to_string(k_device_cookie_days * 86400) +
                               "; HttpOnly; SameSite=Lax");
    }
    sendJson(ctx, 200, answer);
}

// requireSession throws for a missing or expired session, so the erase below runs only for a live
// one. It needs the lock first because it reads and changes the session table.
void logout(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    requireSession(app, ctx);
    model.sessions.erase(sha256Hex(bearerToken(ctx.req)));
    Json answer;
    answer["ok"] = true;
    sendJson(ctx, 200, answer);
}

// Hands out two values for one request: the short user code, which is approved in the browser, and
// the long poll token, with which the device collects the result. Knowing the user code alone is
// not enough to fetch the session.
void startAppLogin(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string device = body.text("device", true).value_or("");
    body.done();
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    AppLogin pending;
    pending.userCode = userCode();
    const std::string pollToken = randomUrlToken(32);
    // Stored as a hash; the plain poll token appears only in this answer.
    pending.pollHash = sha256Hex(pollToken);
    pending.device = device;
    pending.created = Clock::now();
    pending.expiresIn = app.options().appLoginSeconds;
    model.appLogins.push_back(pending);
    Json answer;
    answer["user_code"] = pending.userCode;
    answer["poll_token"] = pollToken;
    // The code consists of capitals, digits and a dash, so it needs no URL escaping.
    answer["verify_url"] = publicBase(app, ctx) + "/app-anmeldung?code=" + pending.userCode;
    answer["interval"] = k_app_login_interval;
    answer["expires_in"] = pending.expiresIn;
    sendJson(ctx, 200, answer);
}

// Reports the state of a request begun by startAppLogin. Only "pending" leaves the entry in place;
// expiry, denial and approval remove it, so a poll token yields at most one session.
void pollAppLogin(App& app, Ctx& ctx) {
    BodyReader body(ctx);
    const std::string pollToken = body.text("poll_token", true).value_or("");
    body.done();
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    const std::string hash = sha256Hex(pollToken);
    auto it = std::find_if(model.appLogins.begin(), model.appLogins.end(),
                           [&](const AppLogin& l) { return sameText(l.pollHash, hash); });
    if (it == model.appLogins.end())
        fail(404, "Unknown sign-in request.");
    // Checked before the outcome, so an approval that is not collected in time also ends in 410.
    if (expired(*it)) {
        model.appLogins.erase(it);
        fail(410, "The sign-in code has expired. Please start again.");
    }
    Json answer;
    if (it->denied) {
        model.appLogins.erase(it);
        answer["status"] = "denied";
    } else if (it->approvedBy.empty()) {
        answer["status"] = "pending";
    } else {
        // The user must be looked up before the erase, which invalidates the iterator and destroys
        // approvedBy.
        User* user = model.findUser(it->approvedBy);
        model.appLogins.erase(it);
        if (!user)
            fail(404, "Unknown sign-in request.");
        answer["status"] = "approved";
        // The session starts when the device collects it, not at approval, so its idle time counts
        // from here.
        answer["token"] = openSession(model.sessions, user->name);
        answer["token_type"] = "bearer";
        answer["user"] = user->name;
        answer["tenants"] = user->tenantsJson();
    }
    sendJson(ctx, 200, answer);
}

// Checks the session before reading the body, so a caller without one gets the 401 whatever the
// body contains. The mutex is released while the body is read and taken again before the roles and
// keys are used.
void createSyncClient(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::unique_lock lock(model.mu);
    User& user = requireSession(app, ctx);
    lock.unlock();
    BodyReader body(ctx);
    const std::string name = body.text("name", true).value_or("");
    body.done();
    lock.lock();
    bool owner = false;
    Json tenants = Json::array();
    // Collects the tenants the user owns; other roles are skipped. The list goes into the answer
    // only, while the stored key refers to the user.
    for (const auto& [code, role] : user.roles) {
        if (role == Role::Owner) {
            owner = true;
            tenants.push_back(code);
        }
    }
    if (!owner)
        fail(403, "Only the owner of a tenant can create a sync key.");
    if (name.empty() || name.size() > 200) {
        failValidation({"body", "name"}, "Name must be 1 to 200 characters", "string_length");
    }
    SyncKey key;
    key.id = model.nextSyncKeyId++;
    key.user = user.name;
    key.name = name;
    key.created = isoNow();
    // The prefix is part of the hashed text, so clients must send the token back whole. This
    // answer is the one place where the secret appears in plain form.
    const std::string secret = model.syncKeyPrefix + randomUrlToken(32);
    model.syncKeys[sha256Hex(secret)] = key;
    Json answer;
    answer["id"] = key.id;
    answer["name"] = key.name;
    answer["token"] = secret;
    answer["created"] = key.created;
    answer["tenants"] = tenants;
    sendJson(ctx, 200, answer);
}

}  // namespace

// Goes from the password to the second factor and returns at the first proof that holds. A
// remembered device is tried first, then the TOTP code, then the recovery code. A wrong TOTP code
// ends the attempt even when a recovery code was sent too.
User& checkSignIn(Model& model, const SignInAttempt& attempt) {
    User* user = model.findUser(attempt.username);
    // Hash even for unknown users, so timing does not tell which names exist.
    const std::string hash = pbkdf2Hex(attempt.password, user ? user->passwordSalt : "00",
                                       user ? user->passwordIterations : 20000);
    // An unknown name and a wrong password give the same answer. The null test must come first,
    // since the comparison reads the user.
    if (!user || !sameText(hash, user->passwordHash)) {
        fail(401, "Incorrect username or password.");
    }
    if (user->totpSecret.empty())
        return *user;
    // An unknown device token, or one that belongs to another user, is no error: the attempt goes
    // on to ask for a code.
    if (!attempt.deviceToken.empty()) {
        auto it = model.deviceTokens.find(sha256Hex(attempt.deviceToken));
        if (it != model.deviceTokens.end() && it->second == user->name)
            return *user;
    }
    if (!attempt.totp.empty()) {
        // A code counts once: a later step than the last one accepted.
        const auto step = totpStep(user->totpSecret, attempt.totp, epochNow());
        // If step 1000 was accepted last, the same code gives 1000 again and is refused, as is the
        // code of step 999. Step 1001 passes.
        if (step && *step > user->lastTotpStep) {
            user->lastTotpStep = *step;
            return *user;
        }
        failCoded(401, "mfa_invalid", "The code is not valid. Please try again.");
    }
    if (!attempt.recoveryCode.empty()) {
        // Codes are written XXXX-XXXX-XXXX; case, blanks and missing dashes do not matter.
        std::string normalized;
        // "abcd efgh-ijkl" first becomes ABCDEFGHIJKL and then, with 12 characters,
        // ABCD-EFGH-IJKL. The dashes have to be back in place before hashing, because they change
        // the hash.
        for (char c : attempt.recoveryCode) {
            if (c != ' ' && c != '-') {
                normalized += static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
        }
        if (normalized.size() == 12) {
            normalized = normalized.substr(0, 4) + "-" + normalized.substr(4, 4) + "-" +
                         normalized.substr(8);
        }
        const std::string codeHash = sha256Hex(normalized);
        for (auto& code : user->recoveryCodes) {
            if (!code.used && sameText(code.hash, codeHash)) {
                // Marked while the caller holds the lock, so two requests cannot both spend the
                // same code.
                code.used = true;
                return *user;
            }
        }
        failCoded(401, "mfa_invalid", "The recovery code is not valid or was already used.");
    }
    // Reached when the password was right but neither kind of code was sent; the client can now
    // ask for one.
    failCoded(401, "mfa_required", "Please enter the code from your authenticator app.");
}

// The caller passes the table, so one function can serve separate session stores. The table is
// keyed by the token's hash, and the returned token cannot be recovered from it later.
std::string openSession(std::unordered_map<std::string, Session>& sessions,
                        const std::string& user) {
    const std::string token = randomUrlToken(32);
    sessions[sha256Hex(token)] = Session{user, Clock::now()};
    return token;
}

// Takes no lock, so the caller must hold model.mu. Requests already approved or denied are
// skipped, which keeps a second approval from replacing the first user. An expired entry stays for
// pollAppLogin to remove.
bool approveAppLogin(Model& model, const std::string& userCode, const std::string& user) {
    for (auto& login : model.appLogins) {
        if (login.userCode == userCode && login.approvedBy.empty() && !login.denied) {
            if (expired(login))
                return false;
            login.approvedBy = user;
            return true;
        }
    }
    return false;
}

// Finds the user behind the bearer token; the model must be locked. Each successful call renews
// the idle time: with a limit of 600 seconds, a call after 500 seconds grants another 600.
User& requireSession(App& app, Ctx& ctx) {
    Model& model = app.model();
    const std::string token = bearerToken(ctx.req);
    auto it = token.empty() ? model.sessions.end() : model.sessions.find(sha256Hex(token));
    if (it == model.sessions.end())
        fail(401, "Not authenticated");
    const auto idle = std::chrono::seconds(app.options().sessionIdleSeconds);
    if (Clock::now() - it->second.lastUsed > idle) {
        model.sessions.erase(it);
        fail(401, "Session expired");
    }
    User* user = model.findUser(it->second.user);
    if (!user)
        fail(401, "Not authenticated");
    it->second.lastUsed = Clock::now();
    return *user;
}

// Works like requireSession but without an idle limit. The caller may pass null for key; otherwise
// it receives a pointer into the model's table, not a copy, to be used under the same lock.
User& requireSyncKey(App& app, Ctx& ctx, SyncKey** key) {
    Model& model = app.model();
    const std::string token = bearerToken(ctx.req);
    auto it = token.empty() ? model.syncKeys.end() : model.syncKeys.find(sha256Hex(token));
    if (it == model.syncKeys.end())
        fail(401, "Invalid or revoked sync key");
    User* user = model.findUser(it->second.user);
    if (!user)
        fail(401, "Invalid or revoked sync key");
    if (key)
        *key = &it->second;
    return *user;
}

Tenant& visibleTenant(App& app, const User& user, const std::string& code) {
    Tenant* tenant = app.model().findTenant(code);
    // A missing tenant and one without a role for this user give the same 404, so outsiders cannot
    // tell which codes exist.
    if (!tenant || user.roleIn(code) == Role::None) {
        fail(404, "Tenant not found");
    }
    return *tenant;
}

// Compares roles as numbers, so the values of Role must rise with the rights they grant.
void requireRole(const User& user, const std::string& tenant, Role minimum) {
    if (static_cast<int>(user.roleIn(tenant)) < static_cast<int>(minimum)) {
        fail(403, std::string("This needs the role ") + roleText(minimum) + " in tenant " + tenant +
                      ".");
    }
}

// The handlers keep a reference to app, so it must outlive its routes.
void registerAuth(App& app) {
    app.route("POST", "/api/v1/auth/login", [&app](Ctx& c) { login(app, c); });
    app.route("POST", "/api/v1/auth/logout", [&app](Ctx& c) { logout(app, c); });
    app.route("POST", "/api/v1/auth/app-login", [&app](Ctx& c) { startAppLogin(app, c); });
    app.route("POST", "/api/v1/auth/app-login/poll", [&app](Ctx& c) { pollAppLogin(app, c); });
    app.route("POST", "/api/v1/me/sync-clients", [&app](Ctx& c) { createSyncClient(app, c); });
}

}  // namespace tavlo::devserver
