#include "child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

namespace tavlo::testing {

pid_t forkBoundToTest() {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died between fork() and prctl().
        if (getppid() != parent) {
            _exit(127);
        }
    }
    return pid;
}

}  // namespace tavlo::testing
