#pragma once
// The stand-in server as a whole: options, routing with the fault switches and
// the request log, and the registration of each concern's routes.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "http.h"
#include "model.h"

namespace tavlo::devserver {

struct Options {
    std::string host = "127.0.0.1";
    int port = 8000;
    std::string dataFile = TAVLO_DEVSERVER_DEFAULT_DATA;
    std::string tlsCert;
    std::string tlsKey;
    bool testHooks = false;
    int sessionIdleSeconds = 3600;
    int appLoginSeconds = 600;
    int threads = 48;
};

// Parses argv; returns the exit code when the program should end at once
// (help, bad option, password hashing).
std::optional<int> parseOptions(int argc, char** argv, Options& options);

int run(int argc, char** argv);

using Handler = std::function<void(Ctx&)>;

// A fault switch of the test hooks.
struct Fault {
    int id = 0;
    std::string path;
    bool prefix = false;
    std::string method;  // empty: any
    int status = 0;      // 0: the real answer
    std::optional<std::string> body;
    std::string contentType;
    int delayMs = 0;
    bool hang = false;
    bool hold = false;  // answered once the faults are removed
    // With `hold`: how many times the faults had been removed when the
    // request took it.
    uint64_t heldSince = 0;
    long long cutAfter = -1;
    // Misbehaving answers, each on top of the real one (or of "status"):
    bool endless = false;          // a body that never ends
    int dripMs = 0;                // > 0: the body leaves one byte per dripMs
    long long contentLength = -1;  // >= 0: the head claims this length instead
    bool gzipBroken = false;       // "Content-Encoding: gzip" over bytes that are no gzip
    long long truncate = -1;       // >= 0: only the first N bytes, under a length saying N
    bool redirectLoop = false;     // 302 back to the same address, for ever
    int times = 0;  // 0: unlimited
    int hits = 0;
};

class App {
  public:
    explicit App(Options options);

    const Options& options() const { return options_; }
    Model& model() { return model_; }
    // "http://127.0.0.1:PORT" as the clients reach us; set once listening.
    const std::string& baseUrl() const { return baseUrl_; }
    void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }

    void route(const std::string& method, const std::string& pattern, Handler handler);
    void handle(const httplib::Request& req, httplib::Response& res);

    // Fault switches and request log (test hooks).
    int addFault(Fault fault);
    void clearFaults();
    Json log();
    void clearLog();

    // Lets a hanging answer end when the server stops.
    void stop();
    bool stopping() const { return stopping_; }
    // Marks the request's log entry as answered; the server calls it once
    // the answer was written (or writing it failed, the client being gone).
    void answered(const httplib::Request& req);

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::optional<Fault> takeFault(const httplib::Request& req);
    void record(const httplib::Request& req, const std::string& contentType);
    void dispatch(Ctx& ctx);
    void hangUntilStopped();
    // Waits up to `time`; false once the server is stopping.
    bool pause(std::chrono::milliseconds time);
    void misbehave(const httplib::Request& req, httplib::Response& res, const Fault& fault);
    void holdUntilReleased(uint64_t since);

    Options options_;
    Model model_;
    std::string baseUrl_;
    std::vector<Route> routes_;

    std::mutex hooksMu_;
    std::vector<Fault> faults_;
    int nextFaultId_ = 1;
    std::deque<Json> log_;
    // Requests logged and not yet answered: their log entry's number.
    std::map<const httplib::Request*, uint64_t> unanswered_;
    uint64_t logged_ = 0;

    std::mutex stopMu_;
    std::condition_variable stopCv_;
    std::atomic<bool> stopping_{false};
    // How many times the faults were removed: held requests go on then.
    // Changed under hooksMu_, so a request that takes a fault sees the count
    // of its time; waited for under stopMu_.
    std::atomic<uint64_t> releases_{0};
};

// Each concern adds its routes.
void registerAuth(App& app);
void registerArchiveRead(App& app);
void registerArchiveEdit(App& app);
void registerSearch(App& app);
void registerUpload(App& app);
void registerSync(App& app);
void registerHooks(App& app);
void registerPages(App& app);

// Authentication shared by the concerns. Each returns with the model locked
// by the caller (pass the lock's model).
User& requireSession(App& app, Ctx& ctx);  // 401 without code otherwise
User& requireSyncKey(App& app, Ctx& ctx, SyncKey** key = nullptr);
// A tenant the user holds a role in; 404 for unknown and unseen tenants.
Tenant& visibleTenant(App& app, const User& user, const std::string& code);
// 403 unless the user holds at least this role.
void requireRole(const User& user, const std::string& tenant, Role minimum);

}  // namespace tavlo::devserver
