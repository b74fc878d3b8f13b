// The command line: the arguments (cut at NUL bytes) against the options of
// every command, and the interval of `beobachten`.

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "fuzz_input.h"

namespace {

struct Options {
    std::set<std::string> values;
    std::set<std::string> switches;
};

// The options of the commands, as their usage lines name them.
const std::vector<Options>& commands() {
    static const std::vector<Options> all = {
        {{"--server", "--schluessel", "--ca-datei"}, {}},
        {{}, {"--lesbar", "--ja-ich-weiss", "--json"}},
        {{}, {"--json"}},
        {{"--intervall"}, {"--usb", "--karte-oeffnen"}},
        {{}, {"--nur-anzeigen", "--json"}},
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const std::vector<std::string> args = tavlo::fuzz::parts(tavlo::fuzz::text(data, size), 64);
    for (const auto& options : commands()) {
        syncstick::Parsed parsed;
        try {
            parsed = syncstick::parseArgs(args, options.values, options.switches);
        } catch (const std::invalid_argument&) {
            continue;  // exit 2 with the German message
        }
        for (const auto& [name, value] : parsed.values)
            check(options.values.count(name) == 1, "only known options carry values");
        for (const auto& name : parsed.switches)
            check(options.switches.count(name) == 1, "only known switches are set");
        for (const auto& arg : parsed.args)
            check(arg.rfind("--", 0) != 0, "no option passes as a folder");
        if (options.values.count("--intervall")) {
            try {
                check(syncstick::parseInterval(parsed).count() > 0, "an interval is above 0");
            } catch (const std::invalid_argument&) {
            }
        }
    }
    return 0;
}
