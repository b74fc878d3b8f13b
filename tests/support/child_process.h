#pragma once

#include <sys/types.h>

namespace tavlo::testing {

// fork() for the programs a test starts (the stand-in server, the app, a
// private X server). The child is killed when the test process ends, also
// when it dies without running destructors: otherwise the child would keep
// ctest's output pipe open and stall the whole run. Returns as fork() does;
// throws std::runtime_error when fork fails.
pid_t forkBoundToTest();

}  // namespace tavlo::testing
