#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace tavlo::testing {

// Paths of the built programs, as the build placed them.
std::string devserverPath();

struct DevServerOptions {
    std::string dataFile;  // empty: the demo data that ships with the server
    std::string tlsCert;   // both set: the server speaks HTTPS
    std::string tlsKey;
    std::string caFile;  // CA that signed tlsCert; hook() verifies against it
    bool testHooks = true;
    std::vector<std::string> extraArgs;
};

// Runs tavlo-devserver as a real child process on a free loopback port and
// stops it again. The constructor returns once the server printed its ready
// line, so a test can talk to url() at once.
class DevServer {
  public:
    explicit DevServer(DevServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    struct Answer {
        long status = 0;
        std::string body;
    };
    // One plain request to the server, e.g. a test hook below "/__test__/".
    // Throws std::runtime_error on a transport failure, never on a status.
    Answer request(const std::string& method, const std::string& path,
                   const std::string& jsonBody = {},
                   const std::vector<std::string>& headers = {}) const;
    // Like request(), but throws unless the status is 2xx; returns the body.
    std::string hook(const std::string& method, const std::string& path,
                     const std::string& jsonBody = {}) const;

  private:
    DevServerOptions options_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string url_;
    int port_ = 0;
    std::thread drain_;
};

}  // namespace tavlo::testing
