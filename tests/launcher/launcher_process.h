#pragma once

// Runs tavlo_companion as a real child process with TAVLO_STARTUP_REPORT
// set, reads what the app reports on standard error, and finds the process's
// windows on the X display.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_reader.h"

namespace tavlo::launcher::testing {

std::string launcherPath();

class LauncherProcess {
  public:
    // Extra environment on top of this process's own; an empty value unsets.
    LauncherProcess(std::vector<std::string> arguments,
                    std::map<std::string, std::string> environment)
        : LauncherProcess(launcherPath(), std::move(arguments), std::move(environment)) {}
    // Any program that reports the same way, e.g. a benchmark's reference.
    LauncherProcess(const std::string& program, std::vector<std::string> arguments,
                    std::map<std::string, std::string> environment);
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    pid_t pid() const { return pid_; }
    // CLOCK_MONOTONIC in microseconds (GLib's monotonic time) right before
    // the process was started.
    long long startedAt() const { return startedAt_; }
    // Reads the report until a line "tavlo-startup: <key> <value>" came;
    // returns the value, absent when the process ended or the time ran out.
    std::optional<std::string> waitFor(const std::string& key,
                                       std::chrono::seconds timeout = std::chrono::seconds(90));
    // Everything read from standard error so far.
    const std::string& output() const { return stderr_.text(); }
    bool running();

  private:
    pid_t pid_ = -1;
    long long startedAt_ = 0;
    int stderrFd_ = -1;
    tavlo::testing::LineReader stderr_;
    std::map<std::string, std::string> seen_;
};

struct X11Window {
    unsigned long id = 0;
    std::string title;
    bool viewable = false;
    int width = 0;
    int height = 0;
};

// The top-level windows of the display that belong to process pid
// (_NET_WM_PID), with their titles (_NET_WM_NAME, else WM_NAME).
std::vector<X11Window> windowsOf(pid_t pid);

// Polls windowsOf(pid) until one is viewable and titled `title`.
std::optional<X11Window> waitForWindow(pid_t pid, const std::string& title,
                                       std::chrono::seconds timeout = std::chrono::seconds(60));

// An X server of the test's own (Xvfb), so what a test does to the display
// cannot reach tests running beside it on the shared one.
class PrivateDisplay {
  public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    // ":N"; empty when Xvfb did not start.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace tavlo::launcher::testing
