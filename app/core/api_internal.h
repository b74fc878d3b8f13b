#pragma once

// Private helpers of the TavloApi source files: turning one step's result
// into the next one's, and reading members of answer objects.

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/api.h"

namespace tavlo::core::detail {

// A callback for an `In` result that runs `step` on the value and hands its
// return value (or whatever it threw, or the incoming error) to `done`.
// `done` itself runs outside the try block: its own exceptions are not ours.
template <typename In, typename Out, typename Step>
Callback<In> then(Callback<Out> done, Step step) {
    return [done = std::move(done), step = std::move(step)](Result<In> in) mutable {
        auto out = [&]() -> Result<Out> {
            try {
                if constexpr (std::is_void_v<Out>) {
                    step(in.get());
                    return Result<Out>();
                } else {
                    return Result<Out>(step(in.get()));
                }
            } catch (...) {
                return Result<Out>(std::current_exception());
            }
        }();
        done(std::move(out));
    };
}

// Text without ASCII white space at both ends.
std::string_view trimSpace(std::string_view text);

// Shape checks of answers; each throws AnswerTypeError.
const Json& requireObject(const Json& value, const char* what);
std::string requireText(const Json& object, const char* key);
// Builds a LoginResult from the "user" and "tenants" members of an answer.
LoginResult loginResult(const Json& answer, const std::optional<std::string>& deviceToken);
// Reads the answer that starts a browser sign-in.
AppLoginStart appLoginStart(const Json& answer);

}  // namespace tavlo::core::detail
