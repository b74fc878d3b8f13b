/*
 * Builds a temporary folder with a bash script that plays the tool, and exchanges everything with
 * it through files. The script records each run under calls/ and then sources the file in answers/
 * named after its first argument, if there is one. Empty files in gate/ are what a waiting answer
 * polls for. The class writes answers and gates, and turns finished records back into Call values.
 */
#include "fake_stick_tool.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavlo::testing {

namespace fs = std::filesystem;

namespace {

// Every call leaves <time>-<pid>.input, .pid and, last, .args (renamed into
// place), so a call whose .args exists is written completely.
constexpr const char* k_script = R"sh(#!/bin/bash
here="$(cd "$(dirname "$0")" && pwd)"
gate="$here/gate"
wait_for() { while [ ! -e "$1" ]; do sleep 0.02; done; }
call="$here/calls/$(date +%s%N)-$$"
cat > "$call.input"
echo $$ > "$call.pid"
printf '%s\0' "$@" > "$call.args.tmp"
mv "$call.args.tmp" "$call.args"
if [ -f "$here/answers/$1" ]; then
  source "$here/answers/$1"
fi
exit 0
)sh";

// Writes beside the target and renames, so a script that sources an answer while the test replaces
// it gets the old or the new text, not a part.
void write(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    // The inner block has closed the stream by now, so buffered text is flushed before the file
    // gets its final name.
    fs::rename(temporary, path);
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

FakeStickTool::FakeStickTool() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "tavlo-fake-sync-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    for (const char* sub : {"calls", "answers", "gate"})
        fs::create_directory(fs::path(folder_) / sub);
    path_ = folder_ + "/tavlo-sync";
    write(path_, k_script);
    ::chmod(path_.c_str(), 0755);
}

FakeStickTool::~FakeStickTool() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void FakeStickTool::answer(const std::string& command, const std::string& shellLines) {
    write(fs::path(folder_) / "answers" / command, shellLines + "\n");
}

void FakeStickTool::open(const std::string& name) {
    write(fs::path(folder_) / "gate" / name, "");
}

void FakeStickTool::close(const std::string& name) {
    std::error_code ignored;
    fs::remove(fs::path(folder_) / "gate" / name, ignored);
}

std::vector<FakeStickTool::Call> FakeStickTool::calls() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(folder_) / "calls")) {
        const std::string name = entry.path().filename().string();
        // Runs still in progress have no .args yet, and .args.tmp has the extension .tmp, so both
        // are passed over.
        if (entry.path().extension() == ".args")
            names.push_back(name.substr(0, name.size() - 5));
    }
    // Directory order is unspecified. Names begin with nanoseconds of equal digit count, so text
    // order is time order.
    std::sort(names.begin(), names.end());
    std::vector<Call> calls;
    for (const auto& name : names) {
        const fs::path base = fs::path(folder_) / "calls" / name;
        Call call;
        std::istringstream args(read(base.string() + ".args"));
        // Arguments end in a NUL byte, so spaces, newlines and empty arguments survive.
        for (std::string arg; std::getline(args, arg, '\0');)
            call.args.push_back(arg);
        call.input = read(base.string() + ".input");
        call.pid = std::atoi(read(base.string() + ".pid").c_str());
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<FakeStickTool::Call> FakeStickTool::calls(const std::string& command) const {
    std::vector<Call> matching;
    for (auto& call : calls()) {
        if (!call.args.empty() && call.args[0] == command)
            matching.push_back(std::move(call));
    }
    return matching;
}

}  // namespace tavlo::testing
