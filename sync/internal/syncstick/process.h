#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace syncstick {

// The program's full path from the search path ("PATH"), or "" when absent.
std::string findInPath(const std::string& program);

// Runs the program with exactly these arguments (no shell is involved, so no
// text can change the command), its output discarded, and waits at most
// `limit`; a program still running then is killed. Never throws.
void runAndWait(const std::string& path, const std::vector<std::string>& args,
                std::chrono::milliseconds limit);

// Starts the program and returns at once. It runs as a grandchild that is
// handed to init, so no zombie is left behind. Never throws.
void startDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace syncstick
