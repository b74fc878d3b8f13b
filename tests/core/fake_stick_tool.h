#pragma once

// A recording stand-in for tavlo-sync: a small shell script in a temporary
// folder that writes down every call (its arguments and everything it got on
// standard input) and answers each command word with shell lines the test
// gives it. Tests hand its path to the app through TAVLO_SYNC_BIN, so the
// app runs it as a real child process exactly as it runs the real tool.
//
//     FakeStickTool tool;
//     tool.answer("status", R"(echo '{"configured":false,"server":"","sticks":[]}')");
//     tool.answer("geraete", "echo 'Fehler: kaputt' >&2; exit 1");
//
// An answer runs in bash with the tool's arguments in "$@" (the command
// word first) and the variable $gate: `wait_for $gate/go` waits until the
// test calls open("go").

#include <string>
#include <vector>

namespace tavlo::testing {

class FakeStickTool {
  public:
    FakeStickTool();
    ~FakeStickTool();
    FakeStickTool(const FakeStickTool&) = delete;
    FakeStickTool& operator=(const FakeStickTool&) = delete;

    // The script to run as the tool.
    const std::string& path() const { return path_; }
    // A folder of the test's own next to the script.
    const std::string& folder() const { return folder_; }

    // What the tool does for a command word; without an answer it prints
    // nothing and exits 0.
    void answer(const std::string& command, const std::string& shellLines);
    // Lets answers waiting with `wait_for $gate/<name>` go on.
    void open(const std::string& name);
    // Makes later waits for it hold again.
    void close(const std::string& name);

    struct Call {
        std::vector<std::string> args;  // after the program, the command word first
        std::string input;              // all it read on standard input
        int pid = 0;
    };
    // Every call so far, oldest first.
    std::vector<Call> calls() const;
    // The calls of one command word.
    std::vector<Call> calls(const std::string& command) const;

  private:
    std::string folder_;
    std::string path_;
};

}  // namespace tavlo::testing
