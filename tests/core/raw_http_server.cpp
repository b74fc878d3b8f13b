/*
 * Serves scripted bytes to an HTTP client over a loopback socket and keeps a copy of what it
 * received. One thread takes connections one after another, reads a request, stores it under the
 * mutex, then sends the scripted pieces or parks the connection. A pipe is polled in the waits for
 * a connection, for request bytes and for a piece's delay, so the destructor can end the thread.
 * The second class holds a port whose accept queue it fills itself and never drains.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tavlo::testing {
namespace {

// The port stays zero in the address, so the system picks a free one, and getsockname reads back
// which. The caller owns the returned descriptor.
int loopbackListener(int backlog, int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("listen failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The head must keep the line break after its last header line. The search text starts with a line
// break and so matches at the start of a header line; its 17 characters are skipped, and stoul
// passes the blank and stops at the next line break.
size_t contentLength(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return std::stoul(lower.substr(at + 17));
}

}  // namespace

RawReply RawReply::complete(int status, const std::string& reason, const std::string& contentType,
                            const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!contentType.empty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    RawReply reply;
    reply.pieces.push_back({head + body, std::chrono::milliseconds(0)});
    return reply;
}

RawHttpServer::RawHttpServer(RawReply reply) : reply_(std::move(reply)) {
    listener_ = loopbackListener(16, port_);
    if (pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The byte is never read back, so the pipe stays readable for whichever poll the thread
    // reaches next. The descriptors are closed after the join because the thread may still be
    // using them.
    stopping_ = true;
    const char byte = 'x';
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    for (const int fd : held_)
        close(fd);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string RawHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RawHttpServer::readRequest(int fd, std::string& request) {
    size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return false;
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<size_t>(n));
        // With the blank line found at 40 and a Content-Length of 5, the request is complete at 40
        // + 4 + 5 = 49 bytes.
        if (wanted == std::string::npos) {
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos)
                wanted = end + 4 + contentLength(request.substr(0, end + 2));
        }
    }
    return true;
}

void RawHttpServer::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string request;
        const bool complete = readRequest(fd, request);
        {
            std::lock_guard lock(mutex_);
            if (!request.empty())
                requests_.push_back(request);
        }
        // A request that broke off is parked like a hanging one; its descriptor stays open until
        // the destructor.
        if (!complete || reply_.hang) {
            held_.push_back(fd);
            continue;
        }
        for (const auto& piece : reply_.pieces) {
            pollfd wake{wake_[0], POLLIN, 0};
            // Waiting on the pipe doubles as the piece's delay: zero means the time has passed,
            // more means the server is stopping.
            if (poll(&wake, 1, static_cast<int>(piece.delay.count())) > 0)
                break;
            // Without MSG_NOSIGNAL a client that has gone would end the whole test program with
            // SIGPIPE.
            if (send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        close(fd);
    }
}

FullBacklogPort::FullBacklogPort() {
    listener_ = loopbackListener(0, port_);
    // Linux queues backlog + 1 connections; a few more make sure every
    // further handshake is dropped.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect to a full queue would otherwise hold up the constructor.
        // The sockets stay open to keep their places.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(fd);
    }
}

FullBacklogPort::~FullBacklogPort() {
    for (const int fd : fillers_)
        close(fd);
    close(listener_);
}

}  // namespace tavlo::testing
