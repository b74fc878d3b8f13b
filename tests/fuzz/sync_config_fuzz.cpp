// The tool's configuration file, which its user may have edited: read, written
// back as `einrichten` writes it, and read again.

#include "config.h"
#include "error.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    syncstick::Config config;
    try {
        config = syncstick::parseConfig(tavlo::fuzz::text(data, size), "config.json");
    } catch (const syncstick::Error&) {
        return 0;  // "Einstellungen unlesbar (…)"
    }
    const auto again = syncstick::parseConfig(syncstick::configText(config), "config.json");
    check(again.Server == config.Server && again.Token == config.Token &&
              again.CAFile == config.CAFile,
          "a configuration reads back as written");
    return 0;
}
