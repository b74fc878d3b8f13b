#pragma once

// A tiny HTTP server on a loopback socket, for the tests where the exact bytes
// on the wire matter: it records every request as received and answers with
// scripted bytes, slowly, or not at all.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::testing {

struct RawReply {
    // Written in order; each piece after its delay. Empty: the connection is
    // closed right after the request was read.
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Piece> pieces;
    // Reads the request and then never answers; the connection stays open
    // until the client gives up or the server stops.
    bool hang = false;

    // A complete answer with Content-Length and "Connection: close".
    static RawReply complete(int status, const std::string& reason, const std::string& contentType,
                             const std::string& body);
};

class RawHttpServer {
  public:
    explicit RawHttpServer(RawReply reply);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;
    // Every request read so far, head and body, exactly as received.
    std::vector<std::string> requests() const;

  private:
    void serve();
    bool readRequest(int fd, std::string& request);

    RawReply reply_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A loopback port whose listen queue is full: connecting to it never
// completes, so a client runs into its connect time limit.
class FullBacklogPort {
  public:
    FullBacklogPort();
    ~FullBacklogPort();
    FullBacklogPort(const FullBacklogPort&) = delete;
    FullBacklogPort& operator=(const FullBacklogPort&) = delete;
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace tavlo::testing
