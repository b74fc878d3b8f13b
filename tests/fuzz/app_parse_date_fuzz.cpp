// Dates as users type them (both forms, either language) and as answers carry
// them: the input parser and the display formatters of dates and times.

#include <nlohmann/json.hpp>

#include "app_fuzz.h"
#include "core/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace core = tavlo::core;
    const std::string typed = tavlo::fuzz::inLanguage(data, size);
    if (const auto date = core::parseDate(typed)) {
        check(date->size() == 10 && (*date)[4] == '-' && (*date)[7] == '-',
              "a parsed date is YYYY-MM-DD");
        check(core::parseDate(*date) == date, "a parsed date parses to itself");
        check(core::date(nlohmann::json(*date)) != std::string(core::k_missing),
              "a parsed date can be shown");
    }
    (void)core::parseDateTime(typed);
    const nlohmann::json value = typed;
    (void)core::date(value);
    (void)core::dateTime(value);
    (void)core::ago(value);
    return 0;
}
