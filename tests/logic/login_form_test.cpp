// The sign-in form's decisions, without a display: what a sign-in sends,
// how an answer changes the form, and when a browser sign-in code runs out.

#include "logic/login_form.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/api_exception.h"

namespace tavlo::logic {
namespace {

using namespace std::chrono_literals;

// Drives the sign-in form the way a dialog would: request() turns typed text into what is sent,
// begin() marks an attempt as running, and finishSignIn() takes its outcome as an exception
// pointer, null for success. The form keeps its state between attempts, so an answer that asks for
// a code affects the next request. BrowserDeadline is separate and is given its time by the
// caller, so no test here has to wait.
TEST(LoginForm, RequestSendsTheCodeOnlyWhileAskedForAndAsTheChosenKind) {
    struct Case {
        bool needCode;
        bool useRecovery;
        bool remember;
        std::optional<std::string> recovery;
        std::optional<std::string> totp;
    };
    // A code is typed in each row but must stay out of the request until the server has asked for
    // one, even with the recovery switch on. Once asked for, it fills exactly one of the two
    // members, trimmed outside while the blank inside stays.
    const std::vector<Case> cases = {
        {false, false, false, std::nullopt, std::nullopt},
        {false, true, true, std::nullopt, std::nullopt},
        {true, false, false, std::nullopt, "12 34"},
        {true, true, true, "12 34", std::nullopt},
    };
    for (const Case& c : cases) {
        LoginForm form;
        form.needCode = c.needCode;
        form.useRecovery = c.useRecovery;
        form.remember = c.remember;
        const SignInRequest request =
            form.request(" http://h:8000 ", "  mfa\t", " secret ", "\n12 34 ");
        EXPECT_EQ(request.server, " http://h:8000 ");  // the client trims and checks it
        EXPECT_EQ(request.username, "mfa");
        EXPECT_EQ(request.password, " secret ");  // passwords may start or end with blanks
        EXPECT_EQ(request.remember, c.remember);
        // The flags print as two digits, so 10 in a failure means a code was needed and it was not
        // a recovery code.
        EXPECT_EQ(request.recoveryCode, c.recovery) << c.needCode << c.useRecovery;
        EXPECT_EQ(request.totp, c.totp) << c.needCode << c.useRecovery;
    }
}

TEST(LoginForm, AnswersDecideCodeInputAndError) {
    struct Case {
        std::exception_ptr error;
        bool needCode;
        std::optional<std::string> shown;
    };
    auto api = [](int status, std::string message, std::optional<std::string> code = {}) {
        return std::make_exception_ptr(core::ApiException(status, std::move(message), code));
    };
    // "mfa_required" opens the code input without showing its message, since being asked is a step
    // and not a failure. "mfa_invalid" opens it and shows the message. A 401 without a code is
    // just an error. An unreadable answer shows a fixed text instead of the exception's own.
    const std::vector<Case> cases = {
        {nullptr, false, std::nullopt},
        {api(401, "Enter the code.", "mfa_required"), true, std::nullopt},
        {api(401, "Wrong code.", "mfa_invalid"), true, "Wrong code."},
        {api(401, "Incorrect username or password."), false, "Incorrect username or password."},
        {api(0, "Server unreachable."), false, "Server unreachable."},
        {std::make_exception_ptr(core::AnswerTypeError("token missing")), false,
         "The server sent an answer the app cannot read."},
    };
    for (const Case& c : cases) {
        LoginForm form;
        // Left over from an earlier attempt; begin() has to clear it.
        form.error = "old";
        ASSERT_TRUE(form.begin());
        EXPECT_FALSE(form.error);
        // begin() returns false while busy is set, which keeps a double click from sending twice.
        EXPECT_FALSE(form.begin()) << "a second attempt while one runs";
        form.finishSignIn(c.error);
        EXPECT_FALSE(form.busy);
        EXPECT_EQ(form.needCode, c.needCode);
        EXPECT_EQ(form.error, c.shown);
    }
}

// needCode is only ever raised here: losing the connection after the code was asked for must not
// hide the input again.
TEST(LoginForm, CodeInputStaysOnceAskedFor) {
    LoginForm form;
    form.begin();
    form.finishSignIn(std::make_exception_ptr(core::ApiException(401, "x", "mfa_required")));
    form.begin();
    form.finishSignIn(std::make_exception_ptr(core::ApiException(0, "Server unreachable.")));
    EXPECT_TRUE(form.needCode);
    EXPECT_EQ(form.error, "Server unreachable.");
    form.useRecovery = true;
    EXPECT_EQ(form.codeLabelKey(), "login.recovery_code");
    EXPECT_EQ(form.toggleLabelKey(), "login.use_totp");
}

TEST(BrowserDeadline, CountsFromTheFirstPollAndExpiresOnlyAfterIt) {
    BrowserDeadline deadline(600s);
    const auto first = BrowserDeadline::Clock::time_point(1000s);
    // This first call starts the countdown as well as answering, so until() is read only after it.
    EXPECT_FALSE(deadline.expired(first));
    EXPECT_EQ(deadline.until(), first + 600s);
    EXPECT_FALSE(deadline.expired(first + 597s));
    // The limit itself still counts as valid; one millisecond later does not.
    EXPECT_FALSE(deadline.expired(first + 600s));
    EXPECT_TRUE(deadline.expired(first + 600s + 1ms));
    // Later polls do not move the deadline.
    EXPECT_EQ(deadline.until(), first + 600s);
}

}  // namespace
}  // namespace tavlo::logic
