/*
 * Starts a program as a child process with a chosen environment and its standard error on a pipe,
 * and finds its windows by asking the X server. The constructor prepares arguments and
 * environment, forks, and gives the pipe's read end to stderr_; waitFor draws lines from there and
 * files them in seen_. Windows are matched by process id alone, so the window functions also work
 * without a LauncherProcess. PrivateDisplay forks Xvfb in a similar way and learns its display
 * number through a pipe. Both classes end their child in the destructor.
 */
#include "launcher_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace tavlo::launcher::testing {

std::string launcherPath() {
    return TAVLO_LAUNCHER_BIN;
}

LauncherProcess::LauncherProcess(const std::string& program, std::vector<std::string> arguments,
                                 std::map<std::string, std::string> environment) {
    // Replaces a value the caller passed as well, so the report cannot be switched off by an empty
    // entry.
    environment.insert_or_assign(std::string("TAVLO_STARTUP_REPORT"), std::string("1"));
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        // An inherited variable the caller also names is left out here and added below only if its
        // value is not empty. So {"LC_ALL", ""} removes LC_ALL, and no overridden name appears
        // twice.
        if (!environment.contains(name)) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        if (!value.empty()) {
            env.push_back(name + "=" + value);
        }
    }
    std::vector<std::string> command;
    command.reserve(arguments.size() + 1);
    command.push_back(program);
    for (std::string& argument : arguments) {
        command.push_back(std::move(argument));
    }

    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the started program. The copy that dup2 makes as
    // standard error does not inherit the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // argv and envp point into the strings of command and env, so neither vector may change before
    // execve. All of this is built before the fork, which leaves the child only dup2, execve and
    // _exit.
    std::vector<char*> argv;
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Microseconds: 12 s and 345678900 ns become 12345678. The clock is read before the fork, so
    // the time the fork takes counts as start-up.
    startedAt_ = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    pid_ = tavlo::testing::forkBoundToTest();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        // execve does not search PATH, so program must be a path. It returns only on failure;
        // _exit then ends the copy without running the test process's exit handlers.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, reading would never see the end of the pipe after the
    // child is gone.
    close(pipeFds[1]);
    stderrFd_ = pipeFds[0];
    stderr_.setFd(stderrFd_);
}

LauncherProcess::~LauncherProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Allows 200 rounds of 25 ms, about 5 s, for an orderly end before SIGKILL.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stderrFd_ >= 0) {
        close(stderrFd_);
    }
}

bool LauncherProcess::running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

std::optional<std::string> LauncherProcess::waitFor(const std::string& key,
                                                    std::chrono::seconds timeout) {
    const std::string prefix = "tavlo-startup: ";
    if (auto it = seen_.find(key); it != seen_.end())
        return it->second;
    // Every report line is kept, so a later question about an earlier report
    // is answered at once.
    const auto line = stderr_.waitForLine(
        [&](const std::string& text) {
            if (text.rfind(prefix, 0) != 0)
                return false;
            const std::string rest = text.substr(prefix.size());
            const std::size_t space = rest.find(' ');
            // "tavlo-startup: titlebar plain" stores "plain" under "titlebar"; a key without a
            // value stores an empty string. A key reported again replaces its earlier value.
            seen_[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
            return rest.substr(0, space) == key;
        },
        timeout);
    if (!line)
        return std::nullopt;
    return seen_[key];
}

namespace {

// Other tests' windows on the shared display come and go while the tree is
// walked. A property read on a window that just vanished fails with BadWindow,
// and Xlib's default handler would end the whole test process for it.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

std::optional<std::string> textProperty(Display* display, Window window, const char* name,
                                        Atom type) {
    // The length 1024 counts 32-bit units, so at most 4096 bytes are read. A property the window
    // does not have leaves data null and gives nullopt.
    Atom property = XInternAtom(display, name, False);
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::string value(reinterpret_cast<char*>(data), count);
    XFree(data);
    return value;
}

std::optional<long> pidOf(Display* display, Window window) {
    Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actualType,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<long> pid;
    if (count == 1) {
        // Xlib delivers 32-bit properties as an array of longs, even where a long has 64 bits.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    XFree(data);
    return pid;
}

}  // namespace

std::vector<X11Window> windowsOf(pid_t pid) {
    std::vector<X11Window> found;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return found;
    }
    // The handler applies to the whole process, not to this connection, so the previous one is put
    // back at the end.
    const auto previousHandler = XSetErrorHandler(ignoreXError);
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists direct children of the root only. A window manager that puts windows into frames would
    // move them one level deeper.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        for (unsigned int i = 0; i < count; ++i) {
            if (pidOf(display, children[i]) != pid) {
                continue;
            }
            X11Window window;
            window.id = children[i];
            auto title = textProperty(display, children[i], "_NET_WM_NAME", utf8);
            if (!title) {
                title = textProperty(display, children[i], "WM_NAME", XA_STRING);
            }
            window.title = title.value_or("");
            XWindowAttributes attributes{};
            // The attributes start zeroed, so a window that vanished meanwhile is reported as not
            // viewable.
            window.viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                              attributes.map_state == IsViewable;
            window.width = attributes.width;
            window.height = attributes.height;
            found.push_back(window);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    // Lets outstanding errors arrive while they are still ignored.
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return found;
}

std::optional<X11Window> waitForWindow(pid_t pid, const std::string& title,
                                       std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a timeout of zero.
    do {
        for (const X11Window& window : windowsOf(pid)) {
            if (window.viewable && window.title == title) {
                return window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    // A plain pipe without close-on-exec, since Xvfb must inherit the write end named by
    // -displayfd.
    if (pipe(fds) != 0) {
        return;
    }
    pid_ = tavlo::testing::forkBoundToTest();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    tavlo::testing::LineReader reader(fds[0]);
    // The first line is the number: "7" makes the name ":7". Without a line the name stays empty.
    const auto number =
        reader.waitForLine([](const std::string&) { return true; }, std::chrono::seconds(30));
    close(fds[0]);
    if (number && !number->empty()) {
        name_ = ":" + *number;
    }
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace tavlo::launcher::testing
