#pragma once

// Helpers of the server client tests: running the main loop until a result
// arrives, and reading the text of a failure.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/api.h"
#include "core/async.h"

namespace tavlo::testing {

// Generous: the tests run in parallel on small, busy machines.
constexpr std::chrono::seconds k_await_limit{60};

// A time limit the client must meet, stretched in the AddressSanitizer build
// (which runs several times slower), and the waits that must outlast it
// alike; a test of a limit then means the same in both builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int k_slowdown = 5;
#else
constexpr int k_slowdown = 1;
#endif
constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds time) {
    return time * k_slowdown;
}

// Iterates the default main loop until `done` holds or `limit` has passed;
// returns whether it holds.
bool iterateUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = k_await_limit);

// Iterates the main loop for a while, e.g. to give a callback every chance
// to (wrongly) run.
void iterateFor(std::chrono::milliseconds span);

// Starts an operation with a fresh scope and runs the loop until its result
// arrives. Also checks that the result never arrives inside the call.
template <typename T>
core::Result<T> await(const std::function<void(core::Scope&, core::Callback<T>)>& start,
                      std::chrono::milliseconds limit = k_await_limit) {
    core::Scope scope;
    std::optional<core::Result<T>> result;
    start(scope, [&result](core::Result<T> r) { result.emplace(std::move(r)); });
    EXPECT_FALSE(result.has_value()) << "delivered inside the call";
    if (!iterateUntil([&] { return result.has_value(); }, limit)) {
        ADD_FAILURE() << "no result within the limit";
        return core::Result<T>(std::make_exception_ptr(std::runtime_error("no result")));
    }
    return std::move(*result);
}

// The ApiException a result failed with; a test failure when it did not.
core::ApiException apiError(const std::exception_ptr& error);

template <typename T>
core::ApiException apiError(const core::Result<T>& result) {
    return apiError(result.error());
}

// Runs `openssl` to make a private CA and a server certificate for
// 127.0.0.1 and localhost signed by it, in a fresh temporary folder; and one
// more signed by it for another name.
struct TestCertificates {
    std::string folder;
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
    std::string otherNameCert;
    std::string otherNameKey;
};
TestCertificates makeCertificates();

}  // namespace tavlo::testing
