#pragma once

// Parts of the app that its first frame does not need (the document
// renderer with poppler) live in modules of their own: shared objects opened
// the first time they are needed, so their libraries cost nothing at start-up.
//
// A module is looked for in one folder: $TAVLO_MODULE_DIR when that is set
// (tests and benchmarks, which link the app's code into their own programs),
// otherwise the folder of the binary that holds this code: the app library,
// which the build tree and the installation both put beside its modules.
// Safe to call from any thread; a module stays loaded until the process ends.

#include <stdexcept>
#include <string>

namespace tavlo::core {

// A module that cannot be opened, or that lacks its entry point. what() is
// for the log: the file looked for and the loader's reason.
class ModuleMissing : public std::runtime_error {
  public:
    ModuleMissing(std::string file, const std::string& reason);
    // The module's file name, without folder ("libtavlo_render.so").
    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

// The folder modules are looked for in; empty when it cannot be told.
std::string moduleFolder();

// Opens the module `file` in moduleFolder() (each path once per process) and
// returns its symbol `entry`. Throws ModuleMissing when either cannot be found.
void* moduleEntry(const std::string& file, const char* entry);

}  // namespace tavlo::core
