/*
 * Moves the app between signed out and signed in, and keeps what hangs on the session in step. A
 * password or browser sign-in runs on a client of its own; once the server has accepted it,
 * signedIn makes that client the session's, asks for the administrator flag and starts the poll.
 * signOut undoes this. Both raise generation_, by which late answers of an earlier session are
 * told from current ones. Clients that are replaced or dropped go through retire, which delays
 * their destruction. The rest answers what the session may see, turns poll counts into
 * notifications and saves settings.
 */
#include "ui/state/app_state.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/platform.h"
#include "core/stick.h"
#include "logic/server_status.h"
#include "ui/stick/stick_controller.h"

namespace tavlo::ui {

namespace {

// Thirty seconds, handed to the client of a password or a browser sign-in. signedIn passes that
// same client on to the session.
constexpr std::chrono::milliseconds k_sign_in_timeout{30000};

// May throw, so both callers run it in a try block and deliver the exception to done.
std::unique_ptr<core::TavloApi> newClient(const std::string& server,
                                          const std::optional<std::string>& deviceToken) {
    auto instance = std::make_unique<core::TavloApi>(server, nullptr, k_sign_in_timeout);
    instance->setDeviceToken(deviceToken);
    return instance;
}

}  // namespace

// The controller takes a reference to this state, so it is made in the body, when the members are
// constructed and the language is chosen.
AppState::AppState(core::AppConfig initial) : config(std::move(initial)) {
    applyLanguage();
    stick = std::make_unique<StickController>(*this, core::StickTool::find());
}

AppState::~AppState() {
    // Its tool runs end before the session they may be using.
    stick.reset();
    // The GLib timer holds a bare pointer to this object and would call poll on freed memory if it
    // outlived it.
    stopPolling();
}

// --- session ---

void AppState::signIn(core::Scope& scope, const std::string& server, const std::string& username,
                      const std::string& password, const std::optional<std::string>& recoveryCode,
                      bool remember, const std::optional<std::string>& totp,
                      core::Callback<void> done) {
    // A second attempt replaces the first. The old client is closed, and its answer, should one
    // still arrive, fails the comparison with pendingLogin_ below.
    if (pendingLogin_)
        retire(std::move(pendingLogin_), false);
    try {
        pendingLogin_ = newClient(server, config.device_token);
    } catch (...) {
        // pendingLogin_ is empty here, so a failed start leaves nothing to clean up.
        core::deliver<void>(scope.enter(), std::move(done), std::current_exception());
        return;
    }
    std::optional<std::string> device;
    // Without remember no device name is sent. On a host called desk1 the name is "Tavlo Desktop
    // (desk1)".
    if (remember)
        device = "Tavlo Desktop (" + core::environment().hostName() + ")";
    // The callback uses this bare pointer only as an identity to compare with pendingLogin_ and
    // does not dereference it, since the client may have been retired by then.
    core::TavloApi* instance = pendingLogin_.get();
    instance->login(
        scope, username, password, recoveryCode, device, totp,
        [this, instance, &scope, done = std::move(done)](core::Result<core::LoginResult> result) {
            if (!result.ok()) {
                // If a newer attempt is pending, this client was retired when that one began, and
                // the newer one must be left alone.
                if (pendingLogin_.get() == instance)
                    retire(std::move(pendingLogin_), false);
                done(result.error());
                return;
            }
            if (pendingLogin_.get() != instance) {
                // A newer attempt replaced this one; its answer no longer counts.
                done(
                    std::make_exception_ptr(core::ApiException(401, core::t("app.not_signed_in"))));
                return;
            }
            // The caller's scope is alive while this runs; its ticket tells
            // whether it still is once the sign-in has finished.
            auto ticket = std::make_shared<core::Scope::Ticket>(scope.enter());
            // Moving pendingLogin_ out empties it, so a later signIn does not retire the client
            // that now carries the session. done waits for signedIn to finish, which includes one
            // more request, the server status.
            signedIn(std::move(pendingLogin_), std::move(result.get()), [ticket, done] {
                core::deliver<void>(std::move(*ticket), done, core::Result<void>());
            });
        });
}

// Winds the old session down first: timer, counts and running requests go, and generation_ rises
// before the client is exchanged. Then the settings are saved and the server status is requested;
// finished runs after that answer, whether it is a status or a failure.
void AppState::signedIn(std::unique_ptr<core::TavloApi> instance, core::LoginResult result,
                        std::function<void()> finished) {
    stopPolling();
    lastCounts_.reset();
    sessionScope_.cancel();
    ++generation_;
    // Signing in over a running session closes its client without sending a logout.
    if (api)
        retire(std::move(api), false);
    api = std::move(instance);
    session = std::move(result);
    reason.reset();

    // The address is read back from the client, so the settings hold the client's form of it and
    // not the typed text.
    config.server = api->baseText();
    config.username = session->user;
    // A sign-in that returned no device token leaves the stored one in place for the next
    // newClient.
    if (session->device_token)
        config.device_token = session->device_token;
    saveConfig();

    // Sent to the client directly and not through call, so a 401 here counts as a missing answer
    // and does not sign the user out.
    api->serverStatus(sessionScope_,
                      [this, finished = std::move(finished)](core::Result<core::Json> status) {
                          admin = false;
                          try {
                              admin = logic::administers(status.get());
                          } catch (...) {
                              // Without an answer the user is taken for no administrator; the
                              // sign-in itself succeeded.
                          }
                          // The index counts the destinations the session may see. That list
                          // depends on the admin flag, so the first entry is selected once the
                          // flag is settled.
                          page = 0;
                          startPolling();
                          changed.emit();
                          finished();
                          watchSticks();
                      });
}

void AppState::watchSticks() {
    // mayShow reads the roles and the admin flag, so this has to run after the status answer has
    // set them.
    if (!mayShow(logic::PageKind::Stick))
        return;
    // In the background: the sign-in does not wait for the sync tool. A
    // session that ended meanwhile does not start the watch.
    const std::uint64_t generation = generation_;
    stick->refresh([this, generation] {
        if (generation == generation_)
            stick->startWatching();
    });
}

// Background work stops and the members are cleared before listeners are told. As api is already
// empty when changed goes out, a request that a listener makes through call gets the not-signed-in
// error. The old client stays in a local until the listeners have run.
void AppState::signOut(std::optional<std::string> why) {
    stick->stopWatching();
    stick->cancelChecks();
    stopPolling();
    lastCounts_.reset();
    sessionScope_.cancel();
    ++generation_;
    std::unique_ptr<core::TavloApi> old = std::move(api);
    api.reset();
    session.reset();
    admin = false;
    const bool byUser = !why.has_value();
    reason = std::move(why);
    changed.emit();
    // signOut may run without a session, and then there is no client to retire.
    if (old)
        retire(std::move(old), byUser);
}

// retired_ takes over ownership until the client has finished; the bare pointer later finds the
// entry to erase.
void AppState::retire(std::unique_ptr<core::TavloApi> old, bool logout) {
    core::TavloApi* instance = old.get();
    retired_.push_back(std::move(old));
    auto drop = [this, instance] {
        std::erase_if(retired_, [instance](const auto& held) { return held.get() == instance; });
    };
    if (logout) {
        // The client stays until its logout has been answered.
        instance->logout(scope_, [drop](core::Result<void>) { drop(); });
        return;
    }
    instance->close();
    // Not destroyed here: this may run inside one of the client's own answers.
    core::runLater(scope_, drop);
}

void AppState::startBrowserSignIn(core::Scope& scope, const std::string& server,
                                  core::Callback<core::AppLoginStart> done) {
    // The pending client lives in browserApi_, apart from pendingLogin_, so a browser and a
    // password sign-in do not replace each other while they wait.
    cancelBrowserSignIn();
    try {
        browserApi_ = newClient(server, config.device_token);
    } catch (...) {
        core::deliver<core::AppLoginStart>(scope.enter(), std::move(done),
                                           std::current_exception());
        return;
    }
    browserApi_->startAppLogin(scope, "Tavlo Companion (" + core::environment().hostName() + ")",
                               std::move(done));
}

void AppState::pollBrowserSignIn(core::Scope& scope, const std::string& pollToken,
                                 core::Callback<bool> done) {
    // With nothing pending the answer is false and not an error, the same as for a sign-in that is
    // not confirmed yet.
    if (!browserApi_) {
        core::deliver<bool>(scope.enter(), std::move(done), false);
        return;
    }
    core::TavloApi* instance = browserApi_.get();
    instance->pollAppLogin(
        scope, pollToken,
        [this, instance, &scope,
         done = std::move(done)](core::Result<std::optional<core::LoginResult>> result) {
            // A failed poll leaves browserApi_ in place, so the caller can ask again with the same
            // token.
            if (!result.ok()) {
                done(result.error());
                return;
            }
            // Cancelled or replaced meanwhile: that sign-in is no longer wanted.
            if (!result.get() || browserApi_.get() != instance) {
                done(false);
                return;
            }
            auto ticket = std::make_shared<core::Scope::Ticket>(scope.enter());
            // This empties browserApi_, so the answer to another poll still under way fails the
            // comparison above and cannot sign in a second time.
            signedIn(std::move(browserApi_), std::move(*result.get()),
                     [ticket, done] { core::deliver<bool>(std::move(*ticket), done, true); });
        });
}

void AppState::cancelBrowserSignIn() {
    if (browserApi_)
        retire(std::move(browserApi_), false);
}

bool AppState::expireOn(std::exception_ptr error, std::uint64_t generation) {
    // A late answer of an earlier session must not end the current one.
    if (generation != generation_ || !api)
        return false;
    // An exception_ptr can only be looked into by throwing it again.
    try {
        std::rethrow_exception(error);
    } catch (const core::ApiException& failure) {
        // A 401 that carries a code, another status or another kind of exception does not end the
        // session; the caller gets it as an ordinary failure.
        if (failure.status() == 401 && !failure.code()) {
            signOut(core::t("app.session_expired"));
            return true;
        }
    } catch (...) {
    }
    return false;
}

std::exception_ptr AppState::notSignedIn() {
    return std::make_exception_ptr(core::ApiException(401, core::t("app.not_signed_in")));
}

// --- tenants and destinations ---

std::vector<std::string> AppState::tenants(const std::string& minRole) const {
    std::vector<std::string> codes;
    if (session) {
        for (const auto& [code, role] : session->tenants) {
            if (logic::roleSatisfies(role, minRole))
                codes.push_back(code);
        }
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

logic::Access AppState::access() const {
    // The owner role in a single tenant is enough, whichever tenant is in use.
    return {.owner = !tenants("owner").empty(), .admin = admin};
}

std::vector<logic::PageKind> AppState::shownDestinations() const {
    return ui::shownDestinations(destinations, access());
}

bool AppState::mayShow(logic::PageKind kind) const {
    // A kind without a row in destinations gives false, whatever the roles.
    const Destination* row = findDestination(destinations, kind);
    return row != nullptr && logic::admits(row->audience, access());
}

void AppState::goTo(int index) {
    page = index;
    changed.emit();
}

void AppState::goTo(logic::PageKind kind) {
    if (const std::optional<int> index = shownIndex(destinations, access(), kind))
        goTo(*index);
}

void AppState::dropFiles(std::vector<std::string> paths) {
    dropped = std::move(paths);
    // If the session does not see the upload page, the selection stays as it was, say at 2, but
    // the files are kept and changed still goes out.
    page = shownIndex(destinations, access(), logic::PageKind::Upload).value_or(page);
    changed.emit();
}

// --- poll and notifications ---

void AppState::startPolling() {
    // Stopping first keeps two timers from running side by side. One poll goes out at once and,
    // with the counts cleared, only sets the baseline; the timer then repeats it every 300
    // seconds, which is five minutes.
    stopPolling();
    lastCounts_.reset();
    poll();
    pollSource_ = g_timeout_add_seconds(
        k_poll_seconds,
        [](gpointer self) -> gboolean {
            static_cast<AppState*>(self)->poll();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void AppState::stopPolling() {
    // GLib source ids are above zero, so zero can stand for no timer. It is set again after the
    // removal because an id must not be removed twice.
    if (pollSource_ != 0) {
        g_source_remove(pollSource_);
        pollSource_ = 0;
    }
}

void AppState::poll() {
    if (!api)
        return;
    const std::uint64_t generation = generation_;
    // Going through call means an expired session is noticed here even while no view is making
    // requests.
    call(sessionScope_, &core::TavloApi::overview,
         [this, generation](core::Result<core::Json> result) {
             try {
                 pollAnswered(generation, result.get());
             } catch (...) {
                 // Poll failures are never shown; the next poll tries again.
             }
             polled.emit();
         });
}

void AppState::pollAnswered(std::uint64_t generation, const core::Json& overview) {
    if (generation != generation_)
        return;
    const logic::PollCounts now = logic::pollCounts(overview);
    // Set aside before it is overwritten. It is empty on the first answer after startPolling, so
    // items already waiting at sign-in raise no notification.
    const std::optional<logic::PollCounts> before = lastCounts_;
    lastCounts_ = now;
    // Compared with the count on show and not with lastCounts_, so the first answer updates the
    // views too.
    if (now.review != reviewCount) {
        reviewCount = static_cast<int>(now.review);
        changed.emit();
    }
    if (!before || !config.notifications)
        return;
    // Passes both the increase and the total: going from 2 to 5 gives new as 3 and total as 5. An
    // equal or lower count raises nothing.
    if (now.review > before->review) {
        notify(core::t("nav.review"),
               core::t("notify.review", {{"new", std::to_string(now.review - before->review)},
                                         {"total", std::to_string(now.review)}}));
    }
    // Passes the total alone: going from 1 to 4 gives n as 4, not 3.
    if (now.overdue > before->overdue) {
        notify(core::t("overview.overdue"),
               core::t("notify.overdue", {{"n", std::to_string(now.overdue)}}));
    }
}

void AppState::notify(const std::string& title, const std::string& body, bool always) {
    if (!always && !config.notifications)
        return;
    try {
        core::notifier().show("Tavlo – " + title, body);
    } catch (...) {
        // A missing notification service must never stop the app.
    }
}

void AppState::openWeb(const std::string& path) {
    // While signed out, the server in the settings is used. The path is appended unchanged and so
    // brings its own leading slash, as in "/konto".
    const std::string address = api ? api->baseText() : config.server;
    if (address.empty())
        return;
    openUrl(address + path);
}

void AppState::openUrl(const std::string& url) {
    core::urlLauncher().open(scope_, url, [](std::optional<std::string>) {
        // The browser shows its own failures; nothing is waiting for it here.
    });
}

// --- settings ---

void AppState::saveConfig() {
    try {
        config.save();
    } catch (const std::exception& failure) {
        // The change stays in effect for this run.
        error.emit(failure.what());
    }
}

void AppState::applyLanguage() {
    core::chooseLanguage(config.language);
}

void AppState::setLanguage(std::optional<std::string> code) {
    config.language = std::move(code);
    saveConfig();
    // Has to come before the signals, because listeners to languageChanged read their texts while
    // it is being emitted.
    applyLanguage();
    languageChanged.emit();
    changed.emit();
}

void AppState::setDark(std::optional<bool> value) {
    config.dark = value;
    saveConfig();
    changed.emit();
}

void AppState::setNotifications(bool value) {
    config.notifications = value;
    saveConfig();
    changed.emit();
}

void AppState::rememberTenant(const std::string& code) {
    config.last_tenant = code;
    saveConfig();
}

std::string AppState::locale() const {
    return core::currentLanguage();
}

}  // namespace tavlo::ui
