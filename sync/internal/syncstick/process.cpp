/*
 * Starts other programs in two ways. runAndWait() spawns a child, polls it and kills it at the
 * time limit; startDetached() forks twice and leaves the program to itself. Both build the
 * argument list with argvOf() beforehand, pass on this process's environment, and tell the caller
 * nothing about a failed start or an exit status. findInPath() yields a path they can take.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace syncstick {

namespace {

constexpr auto k_poll_step = std::chrono::milliseconds(20);

// argv for exec: built before any fork, so the child only calls exec.
std::vector<char*> argvOf(const std::string& path, std::vector<std::string>& storage,
                          const std::vector<std::string>& args) {
    storage.clear();
    storage.push_back(path);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so it is filled completely first and must outlive the spawn
    // or exec call; growing it afterwards could move the texts.
    for (auto& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Children start with default signal handling and nothing blocked, whatever
// this process set up for itself.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // exec itself resets caught signals but leaves ignored ones ignored, so these are named
        // for resetting.
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Without these flags both sets would have no effect.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// A name with a slash is returned as given, without checking that it exists.
std::string findInPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* env = std::getenv("PATH");
    // Starts with one entry and adds another at each colon: "/usr/bin::/bin" gives three, the
    // middle one empty.
    std::vector<std::string> folders(1);
    for (const char* c = env ? env : ""; *c; ++c) {
        if (*c == ':') {
            folders.emplace_back();
        } else {
            folders.back() += *c;
        }
    }
    for (const auto& folder : folders) {
        // An empty entry means the current folder.
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        struct stat st {};
        // Execute permission alone would also accept a folder, hence the check for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

void runAndWait(const std::string& path, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
    std::vector<std::string> storage;
    auto argv = argvOf(path, storage, args);
    SpawnSetup setup;
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Zero means still running. An error other than an interruption leaves nothing to wait
        // for.
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(k_poll_step);
    }
    ::kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void startDetached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    // Everything that allocates happens before the fork: in the child of a process with threads,
    // another thread may have held the allocator's lock.
    auto argv = argvOf(path, storage, args);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    const pid_t middle = ::fork();
    if (middle < 0)
        return;
    if (middle == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::fork() == 0) {
            ::setsid();
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int sig : {SIGINT, SIGPIPE, SIGTERM})
                ::sigaction(sig, &standard, nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execve(path.c_str(), argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    // Waits for the short-lived middle process, not for the program.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace syncstick
