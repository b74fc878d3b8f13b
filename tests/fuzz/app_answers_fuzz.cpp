// Every answer as the server client decodes it, before any screen reads it:
// the body with a status (first byte), the error mapping of failed answers
// (their "detail" in its three forms), the list helpers, and the sign-in
// answers.

#include <iterator>
#include <nlohmann/json.hpp>

#include "app_fuzz.h"
#include "core/api_internal.h"

namespace {

const long k_statuses[] = {200, 201, 202, 204, 400, 401, 403, 404,
                           405, 409, 410, 415, 422, 500, 502, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace core = tavlo::core;
    const std::string input = tavlo::fuzz::inLanguage(data, size);
    if (input.empty())
        return 0;
    const long status = k_statuses[static_cast<unsigned char>(input[0]) % std::size(k_statuses)];
    core::Answer answer{status, {}, {}, input.substr(1)};
    core::Json value;
    try {
        value = core::TavloApi::decode(answer);
    } catch (const core::ApiException& e) {
        check(e.status() == status && !e.message().empty(), "a failed answer has a message");
        check(core::errorText(std::current_exception()) == e.message(),
              "an error shows its message");
        return 0;
    } catch (const core::TransferError&) {
        return 0;  // not UTF-8 text
    } catch (const core::AnswerTypeError&) {
        check(status < 400, "a failed answer raises its status, however deep its body");
        return 0;  // nested too deeply
    }
    check(status < 400, "only a failed status raises");
    try {
        for (const auto& item : core::TavloApi::items(value))
            check(item.is_object(), "items are objects");
    } catch (const core::AnswerTypeError&) {
    }
    try {
        for (const auto& item : core::TavloApi::list(value))
            check(item.is_object(), "a list holds objects");
    } catch (const core::AnswerTypeError&) {
    }
    try {
        core::detail::requireObject(value, "the sign-in answer");
        (void)core::detail::requireText(value, "token");
        (void)core::detail::loginResult(value, std::nullopt);
    } catch (const core::AnswerTypeError&) {
    }
    try {
        const core::AppLoginStart start = core::detail::appLoginStart(value);
        (void)start;
    } catch (const core::AnswerTypeError&) {
    }
    return 0;
}
