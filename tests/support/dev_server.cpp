#include "dev_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "child_process.h"
#include "line_reader.h"

namespace tavlo::testing {
namespace {

constexpr auto k_ready_timeout = std::chrono::seconds(30);
constexpr const char* k_ready_marker = "listening on ";

size_t appendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string devserverPath() {
    return TAVLO_DEVSERVER_BIN;
}

DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {
    std::vector<std::string> args{devserverPath(), "--port", "0"};
    if (!options_.dataFile.empty()) {
        args.insert(args.end(), {"--data", options_.dataFile});
    }
    if (!options_.tlsCert.empty()) {
        args.insert(args.end(), {"--tls-cert", options_.tlsCert, "--tls-key", options_.tlsKey});
    }
    if (options_.testHooks) {
        args.push_back("--test-hooks");
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = forkBoundToTest();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    stdoutFd_ = fds[0];

    // Read until the ready line; everything the server prints is echoed to
    // stderr so a failing test shows the server's side too.
    LineReader reader(stdoutFd_);
    reader.onLine([](const std::string& line) { std::cerr << "[devserver] " << line << '\n'; });
    const auto ready = reader.waitForLine(
        [](const std::string& line) { return line.find(k_ready_marker) != std::string::npos; },
        k_ready_timeout);
    if (!ready) {
        const bool ended = reader.ended();
        if (!ended)
            kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(std::string("tavlo-devserver ") +
                                 (ended ? "ended before it was ready: " : "did not get ready: ") +
                                 reader.text());
    }
    url_ = ready->substr(ready->find(k_ready_marker) + std::strlen(k_ready_marker));
    while (!url_.empty() && url_.back() == ' ')
        url_.pop_back();
    const auto colon = url_.rfind(':');
    port_ = std::stoi(url_.substr(colon + 1));

    // Keep the pipe drained so the server never blocks on a full stdout.
    drain_ = std::thread([fd = stdoutFd_] {
        char chunk[4096];
        while (read(fd, chunk, sizeof chunk) > 0) {
        }
    });
}

DevServer::~DevServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Give it a moment to stop cleanly, then insist.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20'000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (drain_.joinable())
        drain_.join();
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

DevServer::Answer DevServer::request(const std::string& method, const std::string& path,
                                     const std::string& jsonBody,
                                     const std::vector<std::string>& headers) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    Answer answer;
    const std::string target = url_ + path;
    curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    if (!options_.caFile.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options_.caFile.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    if (!jsonBody.empty()) {
        list = curl_slist_append(list, "Content-Type: application/json");
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, jsonBody.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(jsonBody.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    const CURLcode rc = curl_easy_perform(curl.get());
    curl_slist_free_all(list);
    if (rc != CURLE_OK) {
        throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(rc));
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::string DevServer::hook(const std::string& method, const std::string& path,
                            const std::string& jsonBody) const {
    Answer answer = request(method, path, jsonBody);
    if (answer.status < 200 || answer.status > 299) {
        throw std::runtime_error(method + " " + path + " answered " +
                                 std::to_string(answer.status) + ": " + answer.body);
    }
    return answer.body;
}

}  // namespace tavlo::testing
