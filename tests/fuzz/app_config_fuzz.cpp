// The app's settings file, which its user may have edited: read, written back
// as a save writes it, and read again.

#include "app_fuzz.h"
#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config = tavlo::core::AppConfig::parse(tavlo::fuzz::text(data, size));
    tavlo::fuzz::check(tavlo::core::AppConfig::parse(config.text()) == config,
                       "settings read back as saved");
    return 0;
}
