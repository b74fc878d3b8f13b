#pragma once

// Child processes on the main loop, through GIO's GSubprocess: pipes are read
// asynchronously, nothing blocks and no thread is involved. Like every other
// asynchronous service a run takes the caller's Scope: its answer (and, for a
// streamed run, every line) arrives from the main loop, never inside the
// call, and only while that scope lives.
//
// A caller that goes away ends its child (SIGTERM): nobody would read what
// the child prints any more, and a child left running would go on holding
// what it works on (a backup stick that the user wants to unplug) with
// nobody showing its progress. The programs run this way write their files
// atomically, so ending them part-way leaves nothing half-written.
//
// The child inherits the app's environment and working folder. Its standard
// input is empty unless the run hands it a text, which then is all it reads:
// the text is put into the pipe before the child starts, so it never travels
// on the command line and no write can meet a child that has already gone.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"

namespace tavlo::core {

// A program that could not be started, or output that could not be read as
// text. what() is the platform's description ("Failed to execute child
// process … (Permission denied)").
class ProcessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ProcessOutcome {
    // The exit status; for a child ended by a signal, 128 + the signal's
    // number, as a shell reports it.
    int exitCode = 0;
    std::string out;  // the whole standard output (empty for a streamed run)
    std::string err;  // the whole standard error
};

// The largest standard input a run can hand over: what a pipe holds without
// a reader.
inline constexpr std::size_t k_max_process_input = 64 * 1024;

// Runs argv (argv[0] is the program's path), writes `input` to its standard
// input when given, and delivers the exit code with the whole standard output
// and error once it has ended. Output that is not UTF-8 fails with
// ProcessError, as does a program that cannot be started.
void runProcess(Scope& scope, const std::vector<std::string>& argv,
                std::optional<std::string_view> input, Callback<ProcessOutcome> done);

// Runs argv and hands each line of its standard output (without the line
// end; bytes that are not UTF-8 replaced) to `line` as it arrives. `done`
// follows the last line, once the output has ended and the child has exited,
// with the exit code and the whole standard error.
void streamProcess(Scope& scope, const std::vector<std::string>& argv,
                   std::function<void(std::string line)> line, Callback<ProcessOutcome> done);

}  // namespace tavlo::core
