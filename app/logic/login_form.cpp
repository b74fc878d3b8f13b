/*
 * Carries the sign-in form through an attempt: begin() claims the form, request() builds what is
 * sent from the typed texts and the flags, and a finish call records the outcome. A begin() that
 * returned true needs finishSignIn() or finishBrowser() after it, or busy stays set and later
 * attempts are refused. browserResult() leaves busy alone.
 */
#include "logic/login_form.h"

#include "core/api_exception.h"

namespace tavlo::logic {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // The last search cannot fail, since a non-blank was found above; " ab " gives first 1, last 2
    // and so length 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool LoginForm::begin() {
    if (busy)
        return false;
    busy = true;
    error.reset();
    return true;
}

SignInRequest LoginForm::request(const std::string& server, const std::string& username,
                                 const std::string& password, const std::string& code) const {
    SignInRequest request;
    request.server = server;
    request.username = trimmed(username);
    request.password = password;
    request.remember = remember;
    if (needCode) {
        if (useRecovery)
            request.recoveryCode = trimmed(code);
        else
            request.totp = trimmed(code);
    }
    return request;
}

void LoginForm::finishSignIn(std::exception_ptr failure) {
    busy = false;
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const core::ApiException& e) {
        const auto& code = e.code();
        // Setting needCode makes the next request() include the typed code.
        if (code == "mfa_required" || code == "mfa_invalid")
            needCode = true;
        if (code == "mfa_required")
            error.reset();
        else
            error = e.message();
    } catch (...) {
        // A broken answer is no refusal, but a silent form would leave the
        // user guessing; its text at least says what went wrong.
        error = core::errorText();
    }
}

void LoginForm::finishBrowser(std::exception_ptr failure) {
    busy = false;
    if (failure)
        error = core::errorText(failure);
}

void LoginForm::browserResult(std::optional<std::string> message) {
    if (message)
        error = std::move(message);
}

std::string LoginForm::codeLabelKey() const {
    return useRecovery ? "login.recovery_code" : "login.totp";
}

std::string LoginForm::toggleLabelKey() const {
    return useRecovery ? "login.use_totp" : "login.use_recovery";
}

bool BrowserDeadline::expired(Clock::time_point now) {
    // With a lifetime of 60 s, a first poll at 0 s sets the deadline to 60 s; a poll at exactly 60
    // s still returns false.
    if (!until_)
        until_ = now + expiresIn_;
    return now > *until_;
}

}  // namespace tavlo::logic
