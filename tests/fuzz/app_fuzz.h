#pragma once

// What the app's fuzz targets share: answers decoded as the server client
// decodes them, and the display language taken from the input, so both
// catalogues are reached.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/api.h"
#include "core/api_exception.h"
#include "core/i18n.h"
#include "fuzz_input.h"

namespace tavlo::fuzz {

// The answer body as TavloApi::decode gives it to a screen: its JSON value,
// the text itself when it is no JSON, absent when the client fails it before
// any screen sees it (not UTF-8 text, or nested beyond what it follows).
inline std::optional<core::Json> answer(const std::string& body) {
    try {
        return core::TavloApi::decode(core::Answer{200, {}, {}, body});
    } catch (const core::TransferError&) {
        return std::nullopt;
    } catch (const core::AnswerTypeError&) {
        return std::nullopt;
    }
}

// The first byte chooses the language ("d" German, anything else English);
// the rest is the input.
inline std::string inLanguage(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return {};
    core::setLanguage(data[0] == 'd' ? "de" : "en");
    return text(data + 1, size - 1);
}

}  // namespace tavlo::fuzz
