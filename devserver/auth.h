#pragma once
// Sign-in checks shared by the API and the web pages.

#include <string>

#include "model.h"

namespace tavlo::devserver {

struct SignInAttempt {
    std::string username;
    std::string password;
    std::string totp;
    std::string recoveryCode;
    std::string deviceToken;  // the "tavlo_device" cookie, if any
};

// The user when password and second factor hold; otherwise throws the 401
// HttpError (a text detail for a wrong password, "mfa_required" or
// "mfa_invalid" for the second factor). Consumes a recovery code on success.
// The model must be locked.
User& checkSignIn(Model& model, const SignInAttempt& attempt);

// Creates a bearer token (or web session) for the user; returns the secret.
std::string openSession(std::unordered_map<std::string, Session>& sessions,
                        const std::string& user);

// Approves a pending browser sign-in; false when the code is unknown or expired.
bool approveAppLogin(Model& model, const std::string& userCode, const std::string& user);

}  // namespace tavlo::devserver
