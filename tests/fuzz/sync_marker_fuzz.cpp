// The marker file at the top of a stick, which anyone holding the stick can
// edit: read, written back as `markieren` writes it, and read again.

#include "fuzz_input.h"
#include "marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const auto marker = syncstick::parseMarker(tavlo::fuzz::text(data, size));
    if (!marker)
        return 0;
    check(!marker->ID.empty(), "a marker has an id");
    const auto again = syncstick::parseMarker(marker->toJSON(2));
    check(again && again->ID == marker->ID && again->Server == marker->Server &&
              again->Encrypted == marker->Encrypted && again->Marked == marker->Marked,
          "a marker reads back as written");
    (void)marker->toJSON(-1);  // `markieren --json` prints it
    return 0;
}
