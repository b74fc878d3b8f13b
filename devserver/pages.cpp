// The web pages the app opens in the browser: sign-in, account, document,
// tenant settings, inventory item and the approval page of the browser
// sign-in. Minimal HTML, every page marked as the development stand-in.

#include "archive.h"
#include "auth.h"
#include "crypto.h"

namespace tavlo::devserver {
namespace {

// Carries the token of a web session: signInPost sets it, webUser reads it, signOut clears it.
constexpr const char* k_web_cookie = "tavlo_web";

// Escapes the title but inserts the body as it stands, so callers must escape every value they
// build into the body.
std::string layout(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           htmlEscape(title) +
           " – Tavlo (Entwicklungs-Stand-in)</title>"
           "<style>body{font-family:sans-serif;max-width:46em;margin:2em auto;padding:0 1em;"
           "color:#1b1b1f}header{border-bottom:3px solid #32628d;margin-bottom:1em}"
           "footer{margin-top:3em;font-size:.8em;color:#666;border-top:1px solid #ccc}"
           "label{display:block;margin:.6em 0}input{font-size:1em;padding:.3em}"
           ".code{font-size:2em;letter-spacing:.15em;font-family:monospace}"
           ".error{color:#b3261e}table{border-collapse:collapse}"
           "td,th{text-align:left;padding:.2em .8em .2em 0;vertical-align:top}</style>"
           "</head><body><header><strong>Tavlo</strong> · Entwicklungs-Stand-in</header>\n" +
           body +
           "\n<footer>tavlo-devserver – development stand-in with demo data, not the Tavlo "
           "server. Entwicklungs-Stand-in mit Demodaten, nicht der Tavlo-Server.</footer>"
           "</body></html>\n";
}

// The signed-in web user, or nullptr. The model must be locked.
User* webUser(App& app, const Ctx& ctx, std::string* sessionHash = nullptr) {
    Model& model = app.model();
    const std::string token = cookieValue(ctx.req, k_web_cookie);
    if (token.empty())
        return nullptr;
    // Sessions are stored under the hash of their token, so the cookie's value is hashed for the
    // lookup.
    auto it = model.webSessions.find(sha256Hex(token));
    if (it == model.webSessions.end())
        return nullptr;
    // With a limit of 3600, a gap of 3601 seconds since the last use ends the session. Its entry
    // is erased here, when the cookie turns up again, and the caller sees the same nullptr as for
    // no session.
    if (Clock::now() - it->second.lastUsed >
        std::chrono::seconds(app.options().sessionIdleSeconds)) {
        model.webSessions.erase(it);
        return nullptr;
    }
    // Each lookup that succeeds restarts the idle time, so a session in use stays open.
    it->second.lastUsed = Clock::now();
    // The hash is the map key: signOut erases by it and formToken derives from it.
    if (sessionHash)
        *sessionHash = it->first;
    // Still nullptr if no user of that name is in the model.
    return model.findUser(it->second.user);
}

// Form token against cross-site posts: derived from the session, so a page
// of another site cannot know it.
std::string formToken(const std::string& sessionHash) {
    // The same session gives the same token each time, so nothing has to be stored for the later
    // check. The "form:" prefix makes it differ from a plain hash of the session key.
    return sha256Hex("form:" + sessionHash).substr(0, 32);
}

// Decides by the first two characters: "/" and "/konto" pass, a text without a leading slash fails
// on the first, and "//host" or "/\host" on the second, since browsers read these as the address
// of another host.
bool safeNext(const std::string& next) {
    return !next.empty() && next[0] == '/' &&
           (next.size() < 2 || (next[1] != '/' && next[1] != '\\'));
}

// Status 303 makes the browser fetch the sign-in page with GET, even after a POST. The present
// target goes along as next, encoded so that its own query does not mix with the outer one.
void redirectToSignIn(Ctx& ctx) {
    ctx.res.status = 303;
    ctx.res.set_header("Location", "/anmelden?next=" + urlEncode(ctx.req.target));
}

// Runs a page that needs a web sign-in, with the model locked.
template <typename Fn>
void signedInPage(App& app, Ctx& ctx, Fn fn) {
    Model& model = app.model();
    // Held until fn returns, so fn may use the user and other pointers into the model. It must not
    // lock again, as std::mutex is not recursive. fn also gets the session hash, from which it can
    // make or check a form token.
    std::lock_guard lock(model.mu);
    std::string hash;
    User* user = webUser(app, ctx, &hash);
    if (!user) {
        redirectToSignIn(ctx);
        return;
    }
    fn(model, *user, hash);
}

// Escapes what itself, so callers pass plain text. Pages also use this for entries the user has no
// role for.
void notFound(Ctx& ctx, const std::string& what) {
    sendHtml(ctx, 404,
             layout("Nicht gefunden", "<h1>" + htmlEscape(what) + " nicht gefunden</h1>"));
}

// Shared by the sign-in form and the approval page; the field names must match those attemptFrom
// reads.
std::string credentialFields() {
    return "<label>Benutzername <input name=\"username\" autocomplete=\"username\" "
           "required></label>"
           "<label>Passwort <input name=\"password\" type=\"password\" "
           "autocomplete=\"current-password\" required></label>"
           "<label>Code aus der Authenticator-App oder Wiederherstellungscode (falls "
           "eingerichtet) <input name=\"code\" autocomplete=\"one-time-code\"></label>";
}

SignInAttempt attemptFrom(const std::map<std::string, std::string>& form, const Ctx& ctx) {
    SignInAttempt attempt;
    // A field missing from the form reads as empty, so a post without credentials still yields an
    // attempt, which checkSignIn then judges.
    auto get = [&](const char* key) {
        auto it = form.find(key);
        return it == form.end() ? std::string() : it->second;
    };
    attempt.username = get("username");
    attempt.password = get("password");
    const std::string code = get("code");
    // One input field serves both kinds of code: "123456" is all digits and goes to totp,
    // "ab12-cd34" goes to recoveryCode. An empty code does not count as digits, and both stay
    // empty.
    const bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
    (digits ? attempt.totp : attempt.recoveryCode) = code;
    // Comes from a cookie of its own, not from the form.
    attempt.deviceToken = cookieValue(ctx.req, "tavlo_device");
    return attempt;
}

// The detail of an HttpError is JSON: a text is shown as it is, an object gives its "message", and
// other kinds fall back to the general sentence.
std::string errorText(const HttpError& error) {
    if (error.detail.is_string())
        return error.detail.get<std::string>();
    if (error.detail.is_object())
        return error.detail.value("message", "Anmeldung fehlgeschlagen");
    return "Anmeldung fehlgeschlagen";
}

// Serves the first view and the failed attempt alike. The target travels in a hidden field, so it
// survives a wrong password.
void signInPage(Ctx& ctx, const std::string& next, const std::string& error, int status) {
    std::string body = "<h1>Anmelden</h1>";
    if (!error.empty())
        body += "<p class=\"error\">" + htmlEscape(error) + "</p>";
    body +=
        "<form method=\"post\" action=\"/anmelden\"><input type=\"hidden\" name=\"next\" "
        "value=\"" +
        htmlEscape(next) + "\">" + credentialFields() +
        "<button type=\"submit\">Anmelden</button></form>";
    sendHtml(ctx, status, layout("Anmelden", body));
}

void signInForm(App&, Ctx& ctx) {
    const std::string next = ctx.req.get_param_value("next");
    signInPage(ctx, safeNext(next) ? next : "/konto", "", 200);
}

void signInPost(App& app, Ctx& ctx) {
    const auto form = parseForm(ctx.req.body);
    // Checked again although signInForm did so, because the hidden field comes back from the
    // browser and may hold something else by now.
    const std::string next =
        form.count("next") && safeNext(form.at("next")) ? form.at("next") : "/konto";
    Model& model = app.model();
    // Covers both the check and the new session, as user is a reference into the model.
    std::lock_guard lock(model.mu);
    // checkSignIn reports a refusal by throwing HttpError. The visitor then gets the form again
    // with the message, with status 401 whatever the error was.
    try {
        User& user = checkSignIn(model, attemptFrom(form, ctx));
        const std::string token = openSession(model.webSessions, user.name);
        // HttpOnly keeps scripts from reading the token, and SameSite=Lax keeps browsers from
        // sending it with posts from other sites. Without Max-Age it is a session cookie for the
        // browser; the server applies its idle limit independently.
        ctx.res.set_header("Set-Cookie", std::string(k_web_cookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Lax");
        ctx.res.status = 303;
        ctx.res.set_header("Location", next);
    } catch (const HttpError& error) {
        signInPage(ctx, next, errorText(error), 401);
    }
}

void signOut(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    std::string hash;
    // Removes the session on the server too, so a copy of the cookie no longer finds one. Without
    // a session the rest still runs, so signing out twice ends the same way.
    if (webUser(app, ctx, &hash))
        model.webSessions.erase(hash);
    // Browsers match a cookie by name and path, so Path has to equal the one in signInPost or the
    // old cookie would stay. Max-Age=0 makes it expire at once.
    ctx.res.set_header("Set-Cookie", std::string(k_web_cookie) + "=; Path=/; Max-Age=0");
    ctx.res.status = 303;
    ctx.res.set_header("Location", "/");
}

void home(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    // Called directly rather than through signedInPage, as the start page is also shown to
    // visitors without a session, who would be redirected there.
    User* user = webUser(app, ctx);
    std::string body =
        "<h1>Tavlo – Entwicklungs-Stand-in</h1><p>Dieser Server ist ein Stand-in für die "
        "Entwicklung der Tavlo-Begleit-App, mit Demodaten im Speicher.</p><ul>"
        "<li><a href=\"/konto\">Konto</a></li>"
        "<li><a href=\"/einstellungen/mandanten\">Mandanten</a></li></ul>";
    body += user ? "<p>Angemeldet als " + htmlEscape(user->name) + ".</p>"
                 : "<p><a href=\"/anmelden\">Anmelden</a></p>";
    sendHtml(ctx, 200, layout("Start", body));
}

void account(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& signedIn, const std::string& session) {
        User* user = &signedIn;
        std::string body = "<h1>Konto</h1><table><tr><th>Benutzer</th><td>" +
                           htmlEscape(user->name) + "</td></tr><tr><th>Name</th><td>" +
                           htmlEscape(user->fullName) + "</td></tr><tr><th>E-Mail</th><td>" +
                           htmlEscape(user->email) + "</td></tr><tr><th>Administrator</th><td>" +
                           (user->admin ? "ja" : "nein") +
                           "</td></tr><tr><th>Zweiter Faktor</th><td>" +
                           (user->totpSecret.empty() ? "nicht eingerichtet" : "Authenticator-App") +
                           "</td></tr></table><h2>Mandanten</h2><ul>";
        for (const auto& [code, role] : user->roles) {
            body += "<li>" + htmlEscape(code) + " – " + roleText(role) + "</li>";
        }
        body += "</ul><h2>Backup-Stick: Sync-Schlüssel</h2><ul>";
        int keys = 0;
        // The map holds the keys of all users, hence the filter by owner. It is unordered, so the
        // list has no fixed order.
        for (const auto& [keyHash, key] : model.syncKeys) {
            if (key.user != user->name)
                continue;
            ++keys;
            // Each key gets its own form: the id in the action picks the key, and the token ties
            // the post to this session. Both are checked in revokeSyncKey.
            body += "<li>" + htmlEscape(key.name) + " (angelegt " + htmlEscape(key.created) +
                    ") <form method=\"post\" style=\"display:inline\" "
                    "action=\"/konto/sync-schluessel/" +
                    std::to_string(key.id) +
                    "/widerrufen\"><input type=\"hidden\" name=\"form_token\" value=\"" +
                    formToken(session) + "\"><button>Widerrufen</button></form></li>";
        }
        if (keys == 0)
            body += "<li>Noch keiner – die App legt einen an.</li>";
        body += "</ul><form method=\"post\" action=\"/abmelden\"><button>Abmelden</button></form>";
        sendHtml(ctx, 200, layout("Konto", body));
    });
}

void revokeSyncKey(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& user, const std::string& session) {
        const auto form = parseForm(ctx.req.body);
        const auto token = form.find("form_token");
        // Comes before any change. The token depends on the session, so a page left open from an
        // earlier sign-in fails here too, and the answer asks for a reload.
        if (token == form.end() || !sameText(token->second, formToken(session))) {
            sendHtml(ctx, 403,
                     layout("Konto",
                            "<h1>Nicht erlaubt</h1><p>Bitte die Seite neu "
                            "laden und noch einmal versuchen.</p>"));
            return;
        }
        // Owner and id must both match, so the id of another user's key gets the same answer as an
        // id that does not exist. Ids are compared as text: "7" finds key 7, "07" does not.
        const bool removed = std::erase_if(model.syncKeys, [&](const auto& entry) {
                                 return entry.second.user == user.name &&
                                        std::to_string(entry.second.id) == ctx.params[0];
                             }) > 0;
        if (!removed)
            return notFound(ctx, "Sync-Schlüssel");
        ctx.res.status = 303;
        ctx.res.set_header("Location", "/konto");
    });
}

void documentPage(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& signedIn, const std::string&) {
        User* user = &signedIn;
        Document* doc = model.findDocument(ctx.params[0]);
        // A document in a tenant where the user has no role gets the same answer as an unknown id,
        // so the page does not reveal that it exists.
        if (!doc || user->roleIn(doc->tenant) == Role::None) {
            notFound(ctx, "Dokument");
            return;
        }
        std::string body = "<h1>" +
                           htmlEscape(doc->data.value("title", Json("Dokument")).is_string()
                                          ? doc->data["title"].get<std::string>()
                                          : "Dokument") +
                           "</h1><table>";
        for (const auto& [key, value] : doc->data.items()) {
            // Arrays and objects are left out of the table. Numbers, booleans and null appear as
            // their JSON text, so an unset field reads "null".
            if (value.is_structured())
                continue;
            body += "<tr><th>" + htmlEscape(key) + "</th><td>" +
                    htmlEscape(value.is_string() ? value.get<std::string>() : value.dump()) +
                    "</td></tr>";
        }
        body += "</table><p><a href=\"/dokumente/" + urlEncode(doc->id) +
                "/datei\">Datei herunterladen</a></p><h2>Text</h2>";
        for (const auto& page : doc->pages)
            body += "<pre>" + htmlEscape(page) + "</pre>";
        sendHtml(ctx, 200, layout("Dokument " + doc->id, body));
    });
}

void documentFile(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& signedIn, const std::string&) {
        User* user = &signedIn;
        Document* doc = model.findDocument(ctx.params[0]);
        // Repeats the role check of documentPage, since this address can be opened directly, and
        // also answers 404 for a document without a file.
        if (!doc || !doc->file || user->roleIn(doc->tenant) == Role::None) {
            notFound(ctx, "Dokument");
            return;
        }
        ctx.res.status = 200;
        ctx.res.set_content(*doc->file, doc->contentType);
    });
}

void tenantsPage(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& signedIn, const std::string&) {
        User* user = &signedIn;
        std::string body =
            "<h1>Mandanten</h1><table><tr><th>Code</th><th>Name</th><th>Rolle</th>"
            "<th>Backup</th><th>Wiederherstellungstest</th></tr>";
        for (const auto& [code, role] : user->roles) {
            // loadUsers does not compare the role's tenant codes with the tenants, so a code may
            // lead nowhere; such rows are skipped.
            const Tenant* tenant = model.findTenant(code);
            if (!tenant)
                continue;
            // A missing key counts as false below, so a tenant without backup data shows "kein
            // Ziel" and "aus".
            const Json& b = tenant->backup;
            body += "<tr><td>" + htmlEscape(code) + "</td><td>" + htmlEscape(tenant->name) +
                    "</td><td>" + roleText(role) + "</td><td>" +
                    (b.value("target", false) ? "eingerichtet" : "kein Ziel") +
                    (b.value("pending", false) ? ", angefordert" : "") + "</td><td>" +
                    (b.value("restore_enabled", false) ? "eingerichtet" : "aus") +
                    (b.value("restore_pending", false) ? ", angefordert" : "") + "</td></tr>";
        }
        body +=
            "</table><p>Benutzer, Module, Wiederherstellungen und Regeln verwaltet der echte "
            "Tavlo-Server; dieser Stand-in zeigt sie nur an.</p>";
        sendHtml(ctx, 200, layout("Mandanten", body));
    });
}

void inventoryPage(App& app, Ctx& ctx) {
    signedInPage(app, ctx, [&](Model& model, User& signedIn, const std::string&) {
        User* user = &signedIn;
        for (const auto& item : model.inventory) {
            // The route accepts any text without a slash, so the number is turned into text for
            // the comparison and "abc" simply matches nothing. An item without an id counts as 0.
            if (std::to_string(item.value("id", 0)) != ctx.params[0])
                continue;
            // Leaves the loop instead of looking further: the item was found, but the user has no
            // role in its tenant. That ends in the same 404 as an unknown id.
            if (user->roleIn(item.value("tenant", "")) == Role::None)
                break;
            std::string body = "<h1>" + htmlEscape(item.value("name", "")) + "</h1><table>";
            for (const char* key : {"tenant", "vendor_id", "product_id", "serial"}) {
                body += "<tr><th>" + std::string(key) + "</th><td>" +
                        htmlEscape(item.value(key, "")) + "</td></tr>";
            }
            sendHtml(ctx, 200, layout("Inventar", body + "</table>"));
            return;
        }
        notFound(ctx, "Inventar-Eintrag");
    });
}

// The caller must hold the lock; this function cannot take it, because approvalPost calls it with
// the lock held. It shows a hint if no login waits under the code, and otherwise a form, either
// with the user's name and form token or with sign-in fields.
void approvalPage(App& app, Ctx& ctx, const std::string& code, const std::string& message,
                  int status) {
    Model& model = app.model();
    std::string hash;
    User* user = webUser(app, ctx, &hash);
    const AppLogin* pending = nullptr;
    for (const auto& login : model.appLogins) {
        // A login waits as long as it is neither approved nor denied. If several share the code,
        // the last one is shown.
        if (login.userCode == code && login.approvedBy.empty() && !login.denied)
            pending = &login;
    }
    std::string body = "<h1>App anmelden</h1>";
    if (!message.empty())
        body += "<p class=\"error\">" + htmlEscape(message) + "</p>";
    if (!pending) {
        body +=
            "<p>Zu diesem Code wartet keine Anmeldung (mehr). Bitte in der App neu "
            "beginnen.</p>";
        // An empty message marks the first view, where a code without a waiting login is a 404.
        // After a failed post the caller's status, 401 or 410, is kept.
        sendHtml(ctx, message.empty() ? 404 : status, layout("App anmelden", body));
        return;
    }
    // The user is to compare the code shown here with the one in the app before deciding. It is
    // also sent back in a hidden field, so approvalPost acts on the code this page displayed.
    body += "<p>Die App <strong>" + htmlEscape(pending->device) +
            "</strong> möchte sich anmelden. Stimmt der Code mit dem in der App überein?</p>"
            "<p class=\"code\">" +
            htmlEscape(code) +
            "</p><form method=\"post\" action=\"/app-anmeldung\">"
            "<input type=\"hidden\" name=\"user_code\" value=\"" +
            htmlEscape(code) + "\">";
    // With a session the token is enough. Without one the credentials go in the same post as the
    // decision, so no detour over the sign-in page is needed.
    if (user) {
        body += "<p>Angemeldet als " + htmlEscape(user->name) +
                ".</p><input type=\"hidden\" name=\"form_token\" value=\"" + formToken(hash) +
                "\">";
    } else {
        body += credentialFields();
    }
    body +=
        "<button type=\"submit\" name=\"action\" value=\"approve\">Freigeben</button> "
        "<button type=\"submit\" name=\"action\" value=\"deny\">Ablehnen</button></form>";
    sendHtml(ctx, status, layout("App anmelden", body));
}

void approvalForm(App& app, Ctx& ctx) {
    std::lock_guard lock(app.model().mu);
    approvalPage(app, ctx, ctx.req.get_param_value("code"), "", 200);
}

void approvalPost(App& app, Ctx& ctx) {
    const auto form = parseForm(ctx.req.body);
    auto get = [&](const char* key) {
        auto it = form.find(key);
        return it == form.end() ? std::string() : it->second;
    };
    const std::string code = get("user_code");
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    std::string hash;
    User* user = webUser(app, ctx, &hash);
    // The session alone is not enough: without its matching token the request counts as not signed
    // in, and the credentials in the form decide. A post from another site that only brings the
    // cookie thus ends up at checkSignIn with an empty name and password.
    if (user && !sameText(get("form_token"), formToken(hash)))
        user = nullptr;
    if (!user) {
        try {
            // Signs in for this one decision; no web session is opened and no cookie is set here.
            user = &checkSignIn(model, attemptFrom(form, ctx));
        } catch (const HttpError& error) {
            approvalPage(app, ctx, code, errorText(error), 401);
            return;
        }
    }
    // Denying needs the same sign-in as approving, which is why it comes after that check.
    if (get("action") == "deny") {
        for (auto& login : model.appLogins) {
            // A login that was already approved is not denied afterwards. A code that matches
            // nothing changes nothing, yet the answer is the same page.
            if (login.userCode == code && login.approvedBy.empty())
                login.denied = true;
        }
        sendHtml(ctx, 200,
                 layout("App anmelden",
                        "<h1>Abgelehnt</h1><p>Die App wurde nicht "
                        "angemeldet.</p>"));
        return;
    }
    // On false the page is built anew with status 410: the form again if the login still waits,
    // otherwise the hint to start over in the app.
    if (!approveAppLogin(model, code, user->name)) {
        approvalPage(app, ctx, code, "Der Code ist abgelaufen oder unbekannt.", 410);
        return;
    }
    sendHtml(ctx, 200,
             layout("App anmelden", "<h1>Freigegeben</h1><p>Die App ist jetzt als " +
                                        htmlEscape(user->name) +
                                        " angemeldet. Dieses Fenster kann zu.</p>"));
}

}  // namespace

// The lambdas keep a reference to app, so it must outlive its routes. The group in a pattern
// reaches the handler as ctx.params[0], for example 7 for /konto/sync-schluessel/7/widerrufen;
// handlers of patterns without a group must not read it.
void registerPages(App& app) {
    app.route("GET", "/", [&app](Ctx& c) { home(app, c); });
    app.route("GET", "/anmelden", [&app](Ctx& c) { signInForm(app, c); });
    app.route("POST", "/anmelden", [&app](Ctx& c) { signInPost(app, c); });
    app.route("POST", "/abmelden", [&app](Ctx& c) { signOut(app, c); });
    app.route("GET", "/konto", [&app](Ctx& c) { account(app, c); });
    app.route("POST", "/konto/sync-schluessel/([0-9]+)/widerrufen",
              [&app](Ctx& c) { revokeSyncKey(app, c); });
    app.route("GET", "/dokumente/([^/]+)", [&app](Ctx& c) { documentPage(app, c); });
    app.route("GET", "/dokumente/([^/]+)/datei", [&app](Ctx& c) { documentFile(app, c); });
    app.route("GET", "/einstellungen/mandanten", [&app](Ctx& c) { tenantsPage(app, c); });
    app.route("GET", "/inventar/([^/]+)", [&app](Ctx& c) { inventoryPage(app, c); });
    app.route("GET", "/app-anmeldung", [&app](Ctx& c) { approvalForm(app, c); });
    app.route("POST", "/app-anmeldung", [&app](Ctx& c) { approvalPost(app, c); });
}

}  // namespace tavlo::devserver
