#pragma once

// What the sign-in screen and the browser sign-in dialog decide, without any
// widget: the arguments of a password sign-in, how an answer changes the
// form, and when the browser sign-in code has run out. The views only show
// this state and feed it input.

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace tavlo::logic {

// One password sign-in attempt, as AppState::signIn takes it.
struct SignInRequest {
    std::string server;
    std::string username;
    std::string password;
    std::optional<std::string> recoveryCode;
    bool remember = false;
    std::optional<std::string> totp;

    bool operator==(const SignInRequest&) const = default;
};

// The sign-in form's own state besides the typed texts.
class LoginForm {
  public:
    // The second-factor part of the form is shown; once set it stays set.
    bool needCode = false;
    // The code input takes a recovery code instead of an authenticator code.
    bool useRecovery = false;
    bool remember = false;
    // A sign-in or the start of a browser sign-in is running.
    bool busy = false;
    std::optional<std::string> error;

    // Starts an attempt: false (and nothing changes) while one is running.
    bool begin();

    // The attempt for the typed texts: the user name and the code trimmed,
    // the server and the password as typed; the code goes out as recovery
    // code or as authenticator code, only while the code input is shown.
    SignInRequest request(const std::string& server, const std::string& username,
                          const std::string& password, const std::string& code) const;

    // The end of a password sign-in: no error on success. A second-factor
    // code from the server shows the code input; "mfa_required" only asks
    // for it and shows no error, every other failure shows its text.
    void finishSignIn(std::exception_ptr error);

    // The end of the start of a browser sign-in, or the dialog's result.
    void finishBrowser(std::exception_ptr error);
    void browserResult(std::optional<std::string> message);

    // The label key of the code input and of the toggle below it.
    std::string codeLabelKey() const;
    std::string toggleLabelKey() const;
};

// Leading and trailing white space removed.
std::string trimmed(const std::string& text);

// The browser sign-in code's lifetime, counted from the dialog's first poll
// (the code was shown before that, so the user never gets less than its
// lifetime).
class BrowserDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit BrowserDeadline(std::chrono::seconds expiresIn) : expiresIn_(expiresIn) {}

    // Called at each poll: sets the deadline at the first one; true when
    // `now` is past it, so the code has expired.
    bool expired(Clock::time_point now);
    std::optional<Clock::time_point> until() const { return until_; }

  private:
    std::chrono::seconds expiresIn_;
    std::optional<Clock::time_point> until_;
};

}  // namespace tavlo::logic
