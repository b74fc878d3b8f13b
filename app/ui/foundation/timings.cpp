/*
 * Hands every caller the same mutable Timings, built on first use.
 */
#include "ui/foundation/timings.h"

namespace tavlo::ui {

Timings& timings() {
    static Timings current;
    return current;
}

}  // namespace tavlo::ui
