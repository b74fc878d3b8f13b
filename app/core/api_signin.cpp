// The sign-in operations of TavloApi: password sign-in with second factor and
// remembered device, sign-out, and the browser sign-in.

#include <nlohmann/json.hpp>

#include "core/api.h"
#include "core/api_internal.h"

namespace tavlo::core {
namespace {

constexpr const char* k_device_cookie = "tavlo_device";

// The remembered-device token an answer sets: the last "tavlo_device" cookie
// with a value. An empty one never clears the token the app already has.
std::optional<std::string> newDeviceToken(const Answer& answer) {
    std::optional<std::string> found;
    // Each match overwrites the one before, so the values a, b and empty, in that order, yield b.
    for (const auto& [name, value] : answer.cookies) {
        if (name == k_device_cookie && !value.empty())
            found = value;
    }
    return found;
}

// A missing or null key gives the fallback, while a present value of another type throws: 5
// becomes five seconds, but 5.0 and "5" are rejected, being a float and a string to the JSON
// library.
std::chrono::seconds secondsOr(const Json& answer, const char* key, std::chrono::seconds fallback) {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null())
        return fallback;
    if (!it->is_number_integer()) {
        throw AnswerTypeError(std::string("\"") + key + "\" is not a whole number");
    }
    return std::chrono::seconds(it->get<long long>());
}

}  // namespace

namespace detail {

// The three texts are mandatory, while the timings fall back to 3 and 600 seconds. The object
// check comes first because find() on a non-object finds nothing, which would look like a missing
// key.
AppLoginStart appLoginStart(const Json& value) {
    requireObject(value, "the browser sign-in answer");
    AppLoginStart start;
    start.user_code = requireText(value, "user_code");
    start.poll_token = requireText(value, "poll_token");
    start.verify_url = requireText(value, "verify_url");
    start.interval = secondsOr(value, "interval", std::chrono::seconds(3));
    start.expires_in = secondsOr(value, "expires_in", std::chrono::seconds(600));
    return start;
}

}  // namespace detail

void TavloApi::login(Scope& scope, const std::string& username, const std::string& password,
                     const std::optional<std::string>& recoveryCode,
                     const std::optional<std::string>& rememberDevice,
                     const std::optional<std::string>& totp, Callback<LoginResult> done) {
    Json body = {{"username", username}, {"password", password}};
    if (totp && !totp->empty())
        body["totp"] = *totp;
    if (recoveryCode && !recoveryCode->empty())
        body["recovery_code"] = *recoveryCode;
    // Sent even when empty, unlike the two codes above.
    if (rememberDevice)
        body["remember_device"] = *rememberDevice;

    SendRequest request{"POST", "/api/v1/auth/login", &body, std::nullopt, {}, {}};
    send(scope, request,
         detail::then<Answer, LoginResult>(std::move(done), [session = session_](Answer& answer) {
             const auto device = newDeviceToken(answer);
             const Json value = decode(answer);
             detail::requireObject(value, "the sign-in answer");
             // Whatever can throw on a malformed answer runs before the session is written, so a
             // failed sign-in keeps the previous token and device token.
             auto token = detail::requireText(value, "token");
             auto result = detail::loginResult(value, device ? device : session->device_token);
             session->token = std::move(token);
             if (device)
                 session->device_token = device;
             return result;
         }));
}

void TavloApi::logout(Scope& scope, Callback<void> done) {
    // With no token no request is sent; success still arrives from the main loop, so the callback
    // never runs inside this call.
    if (!session_->token) {
        deliver<void>(scope.enter(), std::move(done), Result<void>());
        return;
    }
    SendRequest request{"POST", "/api/v1/auth/logout", nullptr, std::nullopt, {}, {}};
    // Not built with then(), whose step is skipped when the request failed: here the token must go
    // whichever result arrives.
    send(scope, request, [session = session_, done = std::move(done)](Result<Answer> answer) {
        Result<void> outcome;
        try {
            decode(answer.get());
        } catch (const ApiException&) {
            // Refused, unreachable or timed out: the session ends here anyway.
        } catch (...) {
            // Other errors, such as an AnswerTypeError, reach the caller, but the token is still
            // dropped below.
            outcome = Result<void>(std::current_exception());
        }
        // Cleared before done() runs, so the callback already finds the session without a token;
        // device_token is left in place.
        session->token.reset();
        done(std::move(outcome));
    });
}

void TavloApi::startAppLogin(Scope& scope, const std::string& device,
                             Callback<AppLoginStart> done) {
    const Json body = {{"device", device}};
    post(scope, "/api/v1/auth/app-login", body,
         detail::then<Json, AppLoginStart>(
             std::move(done), [](Json& value) { return detail::appLoginStart(value); }));
}

void TavloApi::pollAppLogin(Scope& scope, const std::string& pollToken,
                            Callback<std::optional<LoginResult>> done) {
    const Json body = {{"poll_token", pollToken}};
    post(scope, "/api/v1/auth/app-login/poll", body,
         detail::then<Json, std::optional<LoginResult>>(
             std::move(done), [session = session_](Json& value) -> std::optional<LoginResult> {
                 detail::requireObject(value, "the poll answer");
                 auto status = value.find("status");
                 // Only the exact text "approved" goes on. A missing status or another one, such
                 // as "pending", gives an empty optional instead of an error and leaves the
                 // session untouched.
                 if (status == value.end() || *status != "approved")
                     return std::nullopt;
                 auto token = detail::requireText(value, "token");
                 // This step receives JSON, not the Answer with its cookies, so it passes on the
                 // stored device token. As in login(), the session is written last.
                 auto result = detail::loginResult(value, session->device_token);
                 session->token = std::move(token);
                 return result;
             }));
}

}  // namespace tavlo::core
