// The state file on the stick, which anyone holding the stick can edit. The
// first byte chooses the stick's kind; a state that is read keeps only paths
// a run may touch, and reads back exactly as the run writes it.

#include "fuzz_input.h"
#include "marker.h"
#include "sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    if (size == 0)
        return 0;
    const bool encrypted = (data[0] & 1) != 0;
    const auto state = syncstick::parseState(tavlo::fuzz::text(data + 1, size - 1), encrypted);
    if (!state)
        return 0;
    check(state->Encrypted == encrypted, "a state of the other kind is not used");
    for (const auto& [path, fingerprint] : state->Files) {
        const auto slash = path.find('/');
        check(syncstick::safe(path) && slash != std::string::npos &&
                  syncstick::plainName(path.substr(0, slash)),
              "only sound paths of a tenant survive");
    }
    const auto again = syncstick::parseState(syncstick::stateText(*state), encrypted);
    check(again && again->Files == state->Files, "a state reads back as written");
    return 0;
}
