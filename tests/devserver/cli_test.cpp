// The program itself: help, option errors and a clean stop on SIGTERM even
// while a request hangs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "web_client.h"

// Runs the devserver program as a child process and judges it by its output and its exit status. A
// test starts the child with stdout and stderr joined in one pipe, reads that pipe up to a marker
// or its end, and then waits for the exit. The SIGTERM test also talks to the child over HTTP, at
// the address taken from its first output. posix_spawn takes the environment as an argument, and
// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace tavlo::testing {
namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// The list is taken by value because argv points into these strings until the spawn. The caller
// must close `out` and reap `pid`.
Child start(std::vector<std::string> args) {
    args.insert(args.begin(), devserverPath());
    int fds[2];
    // With O_CLOEXEC both pipe ends close when the child executes. The dup2 copies don't inherit
    // the flag, so its stdout and stderr stay open.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child run;
    EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report the end of the output.
    close(fds[1]);
    run.out = fds[0];
    return run;
}

// Reads until `marker` shows up or the output ends; returns what was read.
std::string readUntil(int fd, const std::string& marker) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // Waking at least once a second lets the loop check its deadline even when the child
        // prints nothing.
        if (poll(&pfd, 1, 1000) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Waits for the exit; -1 when it did not end within the time.
int waitExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Death by a signal counts as 128, which no test expects, so a crash can't pass for a
        // normal exit.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that outstays the limit is killed and reaped, so it doesn't outlive the test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(Cli, HelpNamesTheStandInAndBadOptionsFail) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string text;
    } cases[] = {
        {{"--help"}, 0, "NOT the Tavlo server"},
        {{"--port", "abc"}, 2, "--port needs a whole number"},
        {{"--port", "70000"}, 2, "--port must be 0 to 65535"},
        {{"--tls-cert", "x.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"--port", "0", "--data", "/nonexistent/demo.json"}, 1, "cannot read the demo data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Child run = start(c.args);
        const std::string text = readUntil(run.out, "\n\n\n");  // until the output ends
        close(run.out);
        EXPECT_EQ(waitExit(run.pid, std::chrono::seconds(30)), c.exit);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(Cli, SigtermStopsCleanlyWhileARequestHangs) {
    // Port 0 lets the system choose a free port, so the real address has to come from the output.
    Child run = start({"--port", "0", "--test-hooks"});
    const std::string ready = readUntil(run.out, "\n");
    const std::string marker = "listening on ";
    ASSERT_NE(ready.find(marker), std::string::npos) << ready;
    std::string url = ready.substr(ready.find(marker) + marker.size());
    url.erase(url.find_last_not_of("\r\n") + 1);

    Call fault;
    fault.method = "POST";
    fault.path = "/__test__/faults";
    fault.body = R"({"path": "/api/v1/overview", "hang": true})";
    ASSERT_EQ(send(url, fault).status, 200);
    auto hung = std::async(std::launch::async, [url] {
        Call call;
        call.path = "/api/v1/overview";
        // Longer than the 20-second waits below, so the request ends through the server's stop and
        // not through its own timeout.
        call.timeoutMs = 60000;
        return send(url, call);
    });
    // The request is in when the log shows it.
    for (int i = 0; i < 500; ++i) {
        Call log;
        log.path = "/__test__/log";
        if (send(url, log).body.find("/api/v1/overview") != std::string::npos)
            break;
        // 500 rounds with 20 ms pauses allow at least 10 seconds. A signal sent too early would
        // miss the hanging request.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(run.pid, SIGTERM);
    EXPECT_EQ(waitExit(run.pid, std::chrono::seconds(20)), 0);
    close(run.out);
    ASSERT_EQ(hung.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(hung.get().status, 200);
}

}  // namespace
}  // namespace tavlo::testing
