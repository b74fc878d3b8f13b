#include "core/http_transport.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/http_answer.h"

namespace tavlo::core {
namespace {

// Transfers of every client of the process that are on their way.
std::atomic<std::size_t> transfersInFlight{0};

constexpr int k_start_batch = 4;
constexpr gint64 k_dispatch_budget_us = 2000;
// Network work yields to input events and timers of the same loop: while both
// are ready, the UI's sources run first, so a busy network cannot delay them
// by more than one of its own dispatches.
constexpr int k_network_priority = G_PRIORITY_DEFAULT + 10;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void destroySource(GSource*& source) {
    if (source == nullptr)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

class HttpEngine;

// One running request. Owned by the engine's table; curl and the GLib head
// timer reach it through raw pointers that live no longer than that entry.
struct Transfer {
    std::uint64_t id = 0;
    HttpEngine* engine = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    HttpResponse response;
    Callback<HttpResponse> done;
    Scope::Ticket ticket;
    std::chrono::milliseconds timeout{0};
    std::string host;
    std::size_t maxBody = 0;
    GSource* headTimer = nullptr;
    GSource* stallTimer = nullptr;
    std::size_t bodyAtLastCheck = 0;
    std::optional<std::size_t> announced;    // the head's Content-Length
    curl_socket_t socket = CURL_SOCKET_BAD;  // of its connection, once curl names it
    long headStatus = 0;
    bool headComplete = false;
    bool overLimit = false;  // the body was refused for its size
    bool added = false;      // handed to the multi handle
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        destroySource(headTimer);
        destroySource(stallTimer);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

class HttpEngine : public std::enable_shared_from_this<HttpEngine> {
  public:
    explicit HttpEngine(HttpClient::Options options)
        : options_(std::move(options)), context_(g_main_context_ref_thread_default()) {
        initCurlOnce();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpEngine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpEngine::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        static GSourceFuncs funcs = {nullptr, nullptr, &HttpEngine::onDispatch,
                                     nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(EngineSource));
        reinterpret_cast<EngineSource*>(source_)->engine = this;
        g_source_set_priority(source_, k_network_priority);
        g_source_attach(source_, context_);
    }

    ~HttpEngine() {
        close();
        g_main_context_unref(context_);
    }

    void start(Scope& scope, HttpRequest request, Callback<HttpResponse> done);
    void close();
    bool closed() const { return multi_ == nullptr; }
    std::size_t running() const { return transfers_.size(); }

  private:
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* engine);
    static gboolean onDispatch(GSource* source, GSourceFunc, gpointer);
    static gboolean onStart(gpointer engine);
    static gboolean onHeadTimeout(gpointer transfer);
    static gboolean onStallCheck(gpointer transfer);
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);
    static size_t onBody(char* data, size_t size, size_t count, void* transfer);
    static int onConnected(void* transfer, char*, char*, int, int);

    CURL* configure(Transfer& transfer, HttpRequest& request);
    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    void drive(curl_socket_t socket, int action);
    void collectFinished();
    void handOver(std::uint64_t id);
    // Results of transfers that ended in the current dispatch; delivered by
    // deliverFinished() once the engine's own work is done.
    struct Finished {
        Scope::Ticket ticket;
        Callback<HttpResponse> done;
        Result<HttpResponse> result;
    };
    void complete(std::unique_ptr<Transfer> transfer, Result<HttpResponse> result);
    static void deliverFinished(std::vector<Finished> finished);
    std::vector<Finished> takeFinished() { return std::exchange(finished_, {}); }
    std::unique_ptr<Transfer> detach(std::uint64_t id);
    void finish(std::unique_ptr<Transfer> transfer, Result<HttpResponse> result);
    void startHeadTimer(Transfer& transfer);
    void startStallTimer(Transfer& transfer);

    struct Watch {
        gpointer tag = nullptr;  // of the socket in source_
        int what = 0;
    };
    // The engine's one GLib source: every socket curl names is one of its
    // descriptors, and curl's timer is its ready time.
    struct EngineSource {
        GSource base;
        HttpEngine* engine;
    };

    HttpClient::Options options_;
    GMainContext* context_;
    CURLM* multi_ = nullptr;
    GSource* source_ = nullptr;
    std::size_t nextSocket_ = 0;  // where the next dispatch starts, for fairness
    std::map<curl_socket_t, Watch> watches_;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
    // Transfers not yet handed to curl, oldest first; see startWaiting().
    std::deque<std::uint64_t> waiting_;
    GSource* starter_ = nullptr;
    int handedThisTurn_ = 0;  // transfers handed to curl since the last dispatch
    std::vector<Finished> finished_;
    std::uint64_t nextId_ = 1;
};

void HttpEngine::start(Scope& scope, HttpRequest request, Callback<HttpResponse> done) {
    if (closed()) {
        deliver<HttpResponse>(scope.enter(), std::move(done), http::closedError());
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->id = nextId_++;
    transfer->engine = this;
    transfer->done = std::move(done);
    transfer->timeout = request.timeout;
    transfer->host = request.host;
    transfer->maxBody = request.maxBody;
    // A scope that goes first takes the transfer off the wire at once and
    // destroys its callback unrun.
    transfer->ticket = scope.enter([weak = weak_from_this(), id = transfer->id] {
        if (auto engine = weak.lock())
            engine->detach(id);
    });
    transfer->easy = configure(*transfer, request);
    if (transfer->easy == nullptr) {
        finish(std::move(transfer), http::addFailure(CURLM_OUT_OF_MEMORY));
        return;
    }
    const auto id = transfer->id;
    transfers_.emplace(id, std::move(transfer));
    ++transfersInFlight;
    if (waiting_.empty() && handedThisTurn_ < k_start_batch) {
        handOver(id);
        return;
    }
    waiting_.push_back(id);
    if (starter_ == nullptr) {
        starter_ = g_idle_source_new();
        g_source_set_priority(starter_, k_network_priority);
        g_source_set_callback(starter_, &HttpEngine::onStart, this, nullptr);
        g_source_attach(starter_, context_);
    }
}

// Connecting costs curl a fraction of a millisecond per transfer. A burst of
// a hundred requests is therefore handed over a few at a time, one batch per
// loop iteration, so the UI never waits for the whole burst in one go. The
// time limits start only once curl has a transfer.
gboolean HttpEngine::onStart(gpointer engine) {
    auto* self = static_cast<HttpEngine*>(engine);
    self->handedThisTurn_ = 0;
    while (self->handedThisTurn_ < k_start_batch && !self->waiting_.empty()) {
        const auto id = self->waiting_.front();
        self->waiting_.pop_front();
        self->handOver(id);
    }
    if (!self->waiting_.empty())
        return G_SOURCE_CONTINUE;
    g_source_unref(std::exchange(self->starter_, nullptr));
    return G_SOURCE_REMOVE;
}

void HttpEngine::handOver(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;  // given up while waiting
    ++handedThisTurn_;
    const CURLMcode added = curl_multi_add_handle(multi_, it->second->easy);
    if (added != CURLM_OK) {
        // May run inside the caller's call: the failure is posted, not delivered.
        finish(detach(id), http::addFailure(added));
        return;
    }
    it->second->added = true;
}

CURL* HttpEngine::configure(Transfer& transfer, HttpRequest& request) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Bodies are sent from memory; the smallest staging buffer keeps the
    // start of each transfer cheap.
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpEngine::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpEngine::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpEngine::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    // Undo whatever content encoding the server applied (a proxy may
    // compress on its own), so a file is never kept in its transfer form
    // and a broken encoding fails; the header that would ask for one is
    // left out, so the request stays exactly the caller's.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    transfer.headers = curl_slist_append(transfer.headers, "Accept-Encoding:");
    if (!options_.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str());

    bool hasContentType = false;
    for (const auto& header : request.headers) {
        transfer.headers = curl_slist_append(transfer.headers, header.c_str());
        hasContentType |= g_ascii_strncasecmp(header.c_str(), "content-type:", 13) == 0;
    }
    // The header set is exactly the caller's: no "Expect: 100-continue" for
    // large bodies and no form content type curl would add on its own.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    if (!hasContentType)
        transfer.headers = curl_slist_append(transfer.headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    const bool sendsBody = request.body || request.method == "POST" || request.method == "PUT";
    if (sendsBody) {
        transfer.body = std::move(request.body).value_or(std::string());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.data());
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return easy;
}

void HttpEngine::close() {
    if (closed())
        return;
    destroySource(starter_);
    waiting_.clear();
    auto transfers = std::move(transfers_);
    transfers_.clear();
    transfersInFlight -= transfers.size();
    for (auto& [id, transfer] : transfers) {
        if (transfer->added)
            curl_multi_remove_handle(multi_, transfer->easy);
        finish(std::move(transfer), http::closedError());
    }
    // Cleaning up closes the cached connections, which still reports their
    // sockets; the watches go only afterwards.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    watches_.clear();
    destroySource(source_);
}

std::unique_ptr<Transfer> HttpEngine::detach(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return nullptr;
    auto transfer = std::move(it->second);
    transfers_.erase(it);
    --transfersInFlight;
    if (transfer->added)
        curl_multi_remove_handle(multi_, transfer->easy);
    destroySource(transfer->headTimer);
    destroySource(transfer->stallTimer);
    return transfer;
}

void HttpEngine::complete(std::unique_ptr<Transfer> transfer, Result<HttpResponse> result) {
    finished_.push_back(
        {std::move(transfer->ticket), std::move(transfer->done), std::move(result)});
}

// Runs from the engine's own GLib sources only, after the engine is done, so
// a callback may start requests, close the client or destroy any scope,
// including those of results still in the list.
void HttpEngine::deliverFinished(std::vector<Finished> finished) {
    for (auto& f : finished) {
        if (!f.ticket.live())
            continue;
        f.ticket.leave();
        runContinuation([&f] { f.done(std::move(f.result)); });
    }
}

void HttpEngine::finish(std::unique_ptr<Transfer> transfer, Result<HttpResponse> result) {
    deliver(std::move(transfer->ticket), std::move(transfer->done), std::move(result));
}

void HttpEngine::collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message dies with the handle's removal: copy what is needed.
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        if (raw == nullptr)
            continue;
        auto transfer = detach(raw->id);
        if (!transfer)
            continue;
        if (code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer->response.status);
            auto response = std::move(transfer->response);
            complete(std::move(transfer), std::move(response));
        } else {
            auto error =
                http::failureOf({easy, code, transfer->error, transfer->host,
                                 transfer->headComplete, transfer->overLimit, transfer->maxBody});
            complete(std::move(transfer), error);
        }
    }
}

void HttpEngine::drive(curl_socket_t socket, int action) {
    if (closed())
        return;
    int stillRunning = 0;
    curl_multi_socket_action(multi_, socket, action, &stillRunning);
    collectFinished();
}

void HttpEngine::watch(curl_socket_t socket, int what) {
    int condition = G_IO_ERR | G_IO_HUP;
    if (what & CURL_POLL_IN)
        condition |= G_IO_IN;
    if (what & CURL_POLL_OUT)
        condition |= G_IO_OUT;
    auto& entry = watches_[socket];
    if (entry.tag == nullptr) {
        entry.tag = g_source_add_unix_fd(source_, socket, static_cast<GIOCondition>(condition));
    } else if (entry.what != what) {
        g_source_modify_unix_fd(source_, entry.tag, static_cast<GIOCondition>(condition));
    }
    entry.what = what;
}

void HttpEngine::unwatch(curl_socket_t socket) {
    auto it = watches_.find(socket);
    if (it == watches_.end())
        return;
    g_source_remove_unix_fd(source_, it->second.tag);
    watches_.erase(it);
}

// The body's stall window starts once the head is complete; every window
// after that must bring k_min_body_progress bytes or end the body.
void HttpEngine::startStallTimer(Transfer& transfer) {
    destroySource(transfer.stallTimer);
    transfer.bodyAtLastCheck = transfer.response.body.size();
    transfer.stallTimer = g_timeout_source_new(static_cast<guint>(options_.stallWindow.count()));
    g_source_set_callback(transfer.stallTimer, &HttpEngine::onStallCheck, &transfer, nullptr);
    g_source_attach(transfer.stallTimer, context_);
}

void HttpEngine::startHeadTimer(Transfer& transfer) {
    destroySource(transfer.headTimer);
    transfer.headComplete = false;
    transfer.headTimer = g_timeout_source_new(static_cast<guint>(transfer.timeout.count()));
    g_source_set_callback(transfer.headTimer, &HttpEngine::onHeadTimeout, &transfer, nullptr);
    g_source_attach(transfer.headTimer, context_);
}

int HttpEngine::onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void*) {
    auto* self = static_cast<HttpEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
        self->unwatch(socket);
        return 0;
    }
    self->watch(socket, what);
    Transfer* transfer = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) == CURLE_OK &&
        transfer != nullptr)
        transfer->socket = socket;
    return 0;
}

int HttpEngine::onTimer(CURLM*, long timeoutMs, void* engine) {
    auto* self = static_cast<HttpEngine*>(engine);
    g_source_set_ready_time(
        self->source_,
        timeoutMs < 0 ? -1 : g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000);
    return 0;
}

// One dispatch runs curl's timer when it is due and then the ready sockets,
// starting where the last one stopped, until the time budget is spent. The
// descriptors not served stay ready and come first in the next iteration,
// after the UI's own sources had their turn.
gboolean HttpEngine::onDispatch(GSource* source, GSourceFunc, gpointer) {
    HttpEngine* self = reinterpret_cast<EngineSource*>(source)->engine;
    const gint64 started = g_get_monotonic_time();
    self->handedThisTurn_ = 0;
    const gint64 due = g_source_get_ready_time(source);
    if (due != -1 && due <= g_source_get_time(source)) {
        g_source_set_ready_time(source, -1);
        self->drive(CURL_SOCKET_TIMEOUT, 0);
    }
    std::vector<std::pair<curl_socket_t, GIOCondition>> ready;
    for (const auto& [socket, watch] : self->watches_) {
        if (const GIOCondition events = g_source_query_unix_fd(source, watch.tag)) {
            ready.emplace_back(socket, events);
        }
    }
    for (std::size_t n = 0; n < ready.size(); ++n) {
        if (self->closed() || g_get_monotonic_time() - started > k_dispatch_budget_us)
            break;
        const auto& [socket, events] = ready[(self->nextSocket_ + n) % ready.size()];
        if (self->watches_.count(socket) == 0)
            continue;  // closed by curl meanwhile
        int action = 0;
        // A hang-up still has data or the end of the stream to read.
        if (events & (G_IO_IN | G_IO_HUP))
            action |= CURL_CSELECT_IN;
        if (events & G_IO_OUT)
            action |= CURL_CSELECT_OUT;
        if (events & G_IO_ERR)
            action |= CURL_CSELECT_ERR;
        self->drive(socket, action);
    }
    ++self->nextSocket_;
    // The engine may be gone after this; the source stays valid until return.
    deliverFinished(self->takeFinished());
    return G_SOURCE_CONTINUE;
}

gboolean HttpEngine::onHeadTimeout(gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    g_source_unref(std::exchange(transfer->headTimer, nullptr));
    HttpEngine* self = transfer->engine;
    auto spent = self->detach(transfer->id);
    if (spent) {
        auto error = http::timeoutError(spent->host);
        self->complete(std::move(spent), error);
    }
    deliverFinished(self->takeFinished());
    return G_SOURCE_REMOVE;
}

gboolean HttpEngine::onStallCheck(gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    const std::size_t now = transfer->response.body.size();
    if (now - transfer->bodyAtLastCheck >= k_min_body_progress) {
        transfer->bodyAtLastCheck = now;
        return G_SOURCE_CONTINUE;
    }
    g_source_unref(std::exchange(transfer->stallTimer, nullptr));
    HttpEngine* self = transfer->engine;
    auto stalled = self->detach(transfer->id);
    if (stalled) {
        self->complete(std::move(stalled), http::stalledError());
    }
    deliverFinished(self->takeFinished());
    return G_SOURCE_REMOVE;
}

size_t HttpEngine::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const bool ended = http::readHeadLine(std::string_view(data, length), transfer->headComplete,
                                          transfer->response, transfer->headStatus);
    if (ended && transfer->headStatus >= 200 && !transfer->headComplete) {
        transfer->headComplete = true;
        destroySource(transfer->headTimer);
        const auto announced = http::contentLength(transfer->response.headers);
        if (announced && *announced > transfer->maxBody) {
            transfer->overLimit = true;
            return 0;  // ends the transfer before any of the body
        }
        // A known length is held in one piece, never a doubling above it.
        if (announced)
            transfer->response.body.reserve(*announced);
        transfer->announced = announced;
        transfer->engine->startStallTimer(*transfer);
    }
    return length;
}

size_t HttpEngine::onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!http::appendWithin(transfer->response.body, std::string_view(data, length),
                            transfer->maxBody)) {
        transfer->overLimit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Bytes beyond the length the head gave are no answer to anything; on a
    // kept connection they would be read as the next request's answer.
    if (http::strayBytesAfter(transfer->response, transfer->announced, transfer->socket))
        curl_easy_setopt(transfer->easy, CURLOPT_FORBID_REUSE, 1L);
    return length;
}

int HttpEngine::onConnected(void* user, char*, char*, int, int) {
    // The connection (new or reused, TLS included) is ready: from here the
    // answer's head has `timeout` to arrive.
    auto* transfer = static_cast<Transfer*>(user);
    transfer->engine->startHeadTimer(*transfer);
    return CURL_PREREQFUNC_OK;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options)
    : engine_(std::make_shared<HttpEngine>(std::move(options))) {}

HttpClient::~HttpClient() {
    engine_->close();
}

void HttpClient::start(Scope& scope, HttpRequest request, Callback<HttpResponse> done) {
    engine_->start(scope, std::move(request), std::move(done));
}

void HttpClient::close() {
    engine_->close();
}

bool HttpClient::closed() const {
    return engine_->closed();
}

std::size_t HttpClient::running() const {
    return engine_->running();
}

std::size_t httpTransfersInFlight() {
    return transfersInFlight;
}

}  // namespace tavlo::core
