#pragma once

// AppState: the one object that holds the app's shared state: settings, the
// session and its server client, tenants and roles, the selected page, files
// dropped on the window, the review count and the periodic poll that raises
// desktop notifications. It is created once at start-up and handed to every
// view; views listen to `changed` and update what depends on it in place.
//
// Every server request of the views goes through call(), which turns an
// expired session (401 without a code) into a sign-out.

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/async.h"
#include "core/config.h"
#include "logic/destinations.h"
#include "logic/overview.h"
#include "ui/frame/destinations.h"

namespace tavlo::ui {

class StickController;

class AppState {
  public:
    // The poll's period while signed in.
    static constexpr unsigned k_poll_seconds = 300;

    // Picks the display language from the configuration or the desktop.
    explicit AppState(core::AppConfig config);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    core::AppConfig config;
    std::unique_ptr<core::TavloApi> api;  // present exactly while signed in
    std::optional<core::LoginResult> session;
    bool admin = false;
    std::optional<std::string> reason;  // why the last session ended (display text)
    int reviewCount = 0;
    std::vector<std::string> dropped;
    // The destinations in navigation order; a test's own outlives its frames.
    Destinations destinations = appDestinations();
    // The selected destination: an index into those the session may see.
    int page = 0;
    // Backup sticks and USB devices, with the sync tool found at start-up
    // (none when there is no tool); lives as long as the state.
    std::unique_ptr<StickController> stick;

    // Emitted after every change of the state.
    sigc::signal<void()> changed;
    // Emitted when the display language has changed, just before `changed`:
    // views bound to catalogue keys re-read their texts.
    sigc::signal<void()> languageChanged;
    // A failure the user should see that has no view of its own (a settings
    // file that could not be saved); the root view shows it in the message bar.
    sigc::signal<void(std::string)> error;
    // Emitted when a poll has been answered or has failed (after `changed`
    // and any notification it caused).
    sigc::signal<void()> polled;

    // Password sign-in. Failures (a bad address, the server's refusal, a
    // second factor needed) arrive in done unchanged and leave the state
    // signed out. On success the state is signed in and has notified before
    // done runs.
    void signIn(core::Scope& scope, const std::string& server, const std::string& username,
                const std::string& password, const std::optional<std::string>& recoveryCode,
                bool remember, const std::optional<std::string>& totp, core::Callback<void> done);
    // Ends the session. Without a reason the user signed out and the server
    // is told (logout); with one the session had already ended there.
    void signOut(std::optional<std::string> reason = std::nullopt);

    // Browser sign-in: starts a pending sign-in on its own client (replacing
    // a pending one), polls it (true once signed in), or drops it.
    void startBrowserSignIn(core::Scope& scope, const std::string& server,
                            core::Callback<core::AppLoginStart> done);
    void pollBrowserSignIn(core::Scope& scope, const std::string& pollToken,
                           core::Callback<bool> done);
    void cancelBrowserSignIn();

    // Runs the server operation `op` of the session's client under `scope`,
    // with op's arguments after it and its callback last:
    //
    //     state_.call(scope_, &core::TavloApi::document, id,
    //                 [this](core::Result<core::Json> result) { ... });
    //
    // A 401 without code signs out with "app.session_expired" first and then
    // delivers the same error; without a session it delivers the 401
    // "app.not_signed_in" and sends nothing. Views reach the server only
    // through here, so an expired session always ends in the sign-in screen.
    template <typename... Params, typename... Args>
    void call(core::Scope& scope, void (core::TavloApi::*op)(core::Scope&, Params...),
              Args&&... args);

    // Codes of the tenants where the user's role ranks at least minRole,
    // sorted; empty while signed out.
    std::vector<std::string> tenants(const std::string& minRole) const;
    // What the session's roles allow; nothing while signed out.
    logic::Access access() const;
    // The destinations the session may see, in navigation order, and
    // whether one of them is kind: the rows' own role checks.
    std::vector<logic::PageKind> shownDestinations() const;
    bool mayShow(logic::PageKind kind) const;

    void goTo(int index);  // "goto" is a keyword
    // Selects the destination kind; nothing when the session does not see it.
    void goTo(logic::PageKind kind);
    // Hands dropped files to the upload page and shows it.
    void dropFiles(std::vector<std::string> paths);

    // Refreshes reviewCount and raises notifications for increases.
    void poll();
    bool polling() const { return pollSource_ != 0; }

    // A desktop notification titled "Tavlo – " + title; only when
    // notifications are on, unless always. Failures are swallowed.
    void notify(const std::string& title, const std::string& body, bool always = false);
    // Opens path below the server's address in the browser; nothing without
    // an address.
    void openWeb(const std::string& path);
    void openUrl(const std::string& url);

    // Settings: each changes config, saves it and notifies. A failed save
    // keeps the change for this run and is reported through `error`.
    void setLanguage(std::optional<std::string> code);
    void setDark(std::optional<bool> value);
    void setNotifications(bool value);
    std::string locale() const;  // "en" or "de"
    // Keeps the tenant the last upload went to and saves the settings. No
    // view shows it, so nobody is notified.
    void rememberTenant(const std::string& code);

    // Saves config as it is now, for settings changed elsewhere (the stick
    // controller's switches). A failure is reported through `error`.
    void saveConfig();

  private:
    // The non-variadic part of call(): start(api, guarded) sends the request
    // with a callback that signs out on expiry before done runs.
    template <typename T>
    void callGuarded(core::Scope& scope, core::Callback<T> done,
                     const std::function<void(core::TavloApi&, core::Callback<T>)>& start);

    void signedIn(std::unique_ptr<core::TavloApi> instance, core::LoginResult result,
                  std::function<void()> finished);
    void startPolling();
    void stopPolling();
    // For an owner: reads the sync tool's status, then watches for sticks.
    void watchSticks();
    void pollAnswered(std::uint64_t generation, const core::Json& overview);
    void applyLanguage();
    // Closes a client that is no longer the session's, after an optional
    // logout, without destroying it inside one of its own answers.
    void retire(std::unique_ptr<core::TavloApi> old, bool logout);
    // For call(): signs out when error is a 401 without code of the session
    // `generation` and that session is still the current one; true then.
    bool expireOn(std::exception_ptr error, std::uint64_t generation);
    static std::exception_ptr notSignedIn();

    std::optional<logic::PollCounts> lastCounts_;
    std::unique_ptr<core::TavloApi> pendingLogin_;  // a password sign-in under way
    std::unique_ptr<core::TavloApi> browserApi_;    // a pending browser sign-in
    std::vector<std::unique_ptr<core::TavloApi>> retired_;
    std::uint64_t generation_ = 0;  // counts sessions, so late answers of an old one are ignored
    unsigned pollSource_ = 0;
    // Work of the current session (the admin check, the poll): cancelled at
    // sign-out.
    core::Scope sessionScope_;
    // Work that outlives a session (logout and closing old clients).
    core::Scope scope_;
};

namespace detail {
template <typename Done>
struct CallbackValue;
template <typename T>
struct CallbackValue<core::Callback<T>> {
    using type = T;
};
}  // namespace detail

template <typename... Params, typename... Args>
void AppState::call(core::Scope& scope, void (core::TavloApi::*op)(core::Scope&, Params...),
                    Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args),
                  "give every argument of the operation after the scope, the callback last");
    constexpr std::size_t last = sizeof...(Args) - 1;
    using Done = std::tuple_element_t<last, std::tuple<std::decay_t<Params>...>>;
    using T = typename detail::CallbackValue<Done>::type;
    auto given = std::forward_as_tuple(std::forward<Args>(args)...);
    callGuarded<T>(scope, Done(std::move(std::get<last>(given))),
                   [&](core::TavloApi& client, core::Callback<T> guarded) {
                       [&]<std::size_t... I>(std::index_sequence<I...>) {
                           (client.*op)(scope, std::get<I>(given)..., std::move(guarded));
                       }
                       (std::make_index_sequence<last>{});
                   });
}

template <typename T>
void AppState::callGuarded(core::Scope& scope, core::Callback<T> done,
                           const std::function<void(core::TavloApi&, core::Callback<T>)>& start) {
    if (!api) {
        core::deliver<T>(scope.enter(), std::move(done), notSignedIn());
        return;
    }
    // Signing out notifies, and a listener may destroy the caller; the
    // ticket tells whether it is still there for the error.
    auto caller = std::make_shared<core::Scope::Ticket>(scope.enter());
    start(*api,
          [this, generation = generation_, caller, done = std::move(done)](core::Result<T> result) {
              if (!result.ok() && expireOn(result.error(), generation)) {
                  core::deliver<T>(std::move(*caller), done, std::move(result));
                  return;
              }
              caller->leave();
              done(std::move(result));
          });
}

}  // namespace tavlo::ui
