/*
 * Runs a small HTTP or HTTPS server that answers from registered routes and can spoil its own
 * answers on request. run() parses the options, loads the model, registers the routes, and only
 * then binds and listens, so the route table is read without a lock. Each request passes through
 * App::handle, which logs it, looks for a matching fault, waits if told to, dispatches to a route
 * and finally reshapes the answer. Faults and log share hooksMu_, while waiting requests sleep on
 * stopCv_ under stopMu_. Stopping sets a flag and wakes those sleepers, so worker threads can
 * finish.
 */
#include "app.h"

#include <signal.h>

#include <iostream>
#include <thread>

#include "crypto.h"

namespace tavlo::devserver {
namespace {

// Upper bound for hanging and held requests and for endless bodies, so a fault nobody removes
// gives its worker thread back after ten minutes.
constexpr auto k_hang_limit = std::chrono::minutes(10);
constexpr size_t k_log_limit = 20000;         // oldest entries go first
constexpr size_t k_log_body_limit = 4 << 20;  // longer bodies are cut in the log
// Carries the client's real Content-Type from the pre-routing handler in run() to handle(), which
// prefers it; record() leaves it out of the logged headers.
constexpr const char* k_original_type = "X-Tavlo-Original-Content-Type";

const char* k_usage =
    "tavlo-devserver – development stand-in for the Tavlo archive server.\n"
    "It is NOT the Tavlo server: demo data in memory, for the app's demo and tests.\n"
    "\n"
    "Options:\n"
    "  --port N             port to listen on (0 = any free port; default 8000)\n"
    "  --host ADDRESS       address to bind (default 127.0.0.1)\n"
    "  --data FILE          demo data file (default: devserver/demo_data.json)\n"
    "  --tls-cert FILE      certificate chain (PEM); with --tls-key: speak HTTPS\n"
    "  --tls-key FILE       private key (PEM)\n"
    "  --test-hooks         enable the /__test__/ hooks (fault switches, request log)\n"
    "  --session-idle SEC   sign-ins expire after SEC idle seconds (default 3600)\n"
    "  --app-login-seconds SEC  lifetime of a browser sign-in code (default 600)\n"
    "  --threads N          worker threads (default 48)\n"
    "  --hash-password      read a password on stdin, print its salted hash for the\n"
    "                       data file, and exit\n"
    "  --help               this text\n";

// Reads one line, without its newline, and prints a single JSON object. Salt and iteration count
// are printed beside the hash because the hash cannot be recomputed from a password without them.
int hashPassword() {
    std::string password;
    std::getline(std::cin, password);
    const int iterations = 20000;
    const std::string salt = randomHex(16);
    Json out;
    out["salt"] = salt;
    out["iterations"] = iterations;
    out["hash"] = pbkdf2Hex(password, salt, iterations);
    std::cout << out.dump() << std::endl;
    return 0;
}

// Compares with both the decoded path and the path as sent, so a fault may be written either way:
// for the target /a%20b?x=1 both "/a b" and "/a%20b" match. The query never takes part.
bool pathMatches(const Fault& fault, const httplib::Request& req) {
    const std::string raw = req.target.substr(0, req.target.find('?'));
    if (fault.prefix) {
        // rfind with start position 0 can only match at the very beginning, which makes it a
        // starts-with test.
        return req.path.rfind(fault.path, 0) == 0 || raw.rfind(fault.path, 0) == 0;
    }
    return req.path == fault.path || raw == fault.path;
}

// Wraps the answer so only its first `limit` body bytes leave, under the
// full Content-Length; the connection then closes.
void cutBody(httplib::Response& res, size_t limit) {
    // A held body is turned into a provider, because only a provider can stop early under a larger
    // Content-Length. With 100 bytes and a limit of 30, the head says 100, 30 bytes leave, and
    // returning false makes the library give up the connection.
    if (!res.content_provider_) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        // A body within the limit goes back as it was, so the answer stays complete and the
        // connection usable.
        if (body->size() <= limit) {
            res.body = std::move(*body);
            return;
        }
        res.body.clear();
        res.content_length_ = body->size();
        res.content_provider_ = [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < limit)
                sink.write(body->data() + offset, limit - offset);
            return false;
        };
        return;
    }
    if (res.content_length_ <= limit)
        return;
    auto inner = res.content_provider_;
    // Wraps the existing provider instead of collecting its bytes, so a large file is not read
    // into memory just to be cut.
    res.content_provider_ = [inner, limit](size_t offset, size_t length, httplib::DataSink& sink) {
        auto original = sink.write;
        size_t position = offset;
        bool cut = false;
        sink.write = [&](const char* data, size_t size) {
            // With a limit of 10 and two writes of 8 bytes, the first passes whole, the second is
            // trimmed to 2 and sets cut, which ends the transfer. A write ending exactly at the
            // limit does not set it; the next one does, with 0 bytes allowed.
            const size_t allowed = position < limit ? std::min(size, limit - position) : 0;
            bool ok = allowed == 0 || original(data, allowed);
            position += allowed;
            if (allowed < size)
                cut = true;
            return ok && !cut;
        };
        const bool ok = inner(offset, length, sink);
        // The replacement refers to local variables of this call, so the original must be back in
        // the sink before they go out of scope.
        sink.write = original;
        return ok && !cut;
    };
}

// The whole body of an answer, whether it is held or comes from a provider
// (the sync files): faults that reshape a body work on its bytes.
std::string bodyOf(httplib::Response& res) {
    // Empties the response either way: a held body is moved out, a provider is drained and
    // removed. The caller has to put a body back.
    if (!res.content_provider_)
        return std::move(res.body);
    std::string body;
    httplib::DataSink sink;
    sink.write = [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    // A provider may deliver less than asked, so it is called again from the new offset. A call
    // that fails or adds nothing ends the loop, which would otherwise spin for ever, and the bytes
    // gathered so far are returned.
    while (body.size() < res.content_length_) {
        const size_t before = body.size();
        if (!res.content_provider_(body.size(), res.content_length_ - body.size(), sink) ||
            body.size() == before) {
            break;
        }
    }
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
    return body;
}

// Serves `body` under a head claiming `claimed` bytes: the whole body goes
// out at once (so a claim below it leaves the rest on the connection), and
// a claim above it ends with the connection closed.
void claimLength(httplib::Response& res, std::shared_ptr<const std::string> body, size_t claimed) {
    res.body.clear();
    res.is_chunked_content_provider_ = false;
    res.content_length_ = claimed;
    // For a 10-byte body claimed as 25, the first call sends the 10 bytes and the second, at
    // offset 10, returns false. Claimed as 4, the first call already passes the claimed end and no
    // second one follows.
    res.content_provider_ = [body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= body->size())
            return false;
        return sink.write(body->data() + offset, body->size() - offset);
    };
}

}  // namespace

App::App(Options options) : options_(std::move(options)) {}

// Routes are tried in the order they were added, so a broad pattern must come after the narrower
// ones it overlaps. The table has no lock: add routes before the server listens.
void App::route(const std::string& method, const std::string& pattern, Handler handler) {
    routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

int App::addFault(Fault fault) {
    std::lock_guard lock(hooksMu_);
    fault.id = nextFaultId_++;
    faults_.push_back(fault);
    return fault.id;
}

void App::clearFaults() {
    {
        // Emptying the list and raising the count happen under one lock, so a fault taken before
        // this carries the old count and one taken afterwards the new.
        std::lock_guard lock(hooksMu_);
        faults_.clear();
        ++releases_;
    }
    // Taken and dropped so that a held request between its check and its
    // wait cannot miss the wake-up.
    { std::lock_guard lock(stopMu_); }
    // Hanging and pausing requests wake as well, but their conditions look at stopping_ alone, so
    // they go back to waiting.
    stopCv_.notify_all();
}

Json App::log() {
    std::lock_guard lock(hooksMu_);
    Json out = Json::array();
    for (const auto& entry : log_)
        out.push_back(entry);
    return out;
}

void App::clearLog() {
    std::lock_guard lock(hooksMu_);
    log_.clear();
}

void App::stop() {
    {
        // The flag is atomic, yet it is set under stopMu_: otherwise a waiter that had just found
        // it false could go to sleep after the notification and miss it.
        std::lock_guard lock(stopMu_);
        stopping_ = true;
    }
    stopCv_.notify_all();
}

void App::hangUntilStopped() {
    std::unique_lock lock(stopMu_);
    stopCv_.wait_for(lock, k_hang_limit, [this] { return stopping_.load(); });
}

bool App::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(stopMu_);
    // wait_for returns the condition's final value, so running the full time gives true here and a
    // stop gives false. Providers return this directly to end their body.
    return !stopCv_.wait_for(lock, time, [this] { return stopping_.load(); });
}

// Applies the body faults in order of precedence. A redirect loop or an endless body replaces the
// answer and returns; otherwise truncation and the gzip header are combined with either a claimed
// length or dripping, where the claimed length wins.
void App::misbehave(const httplib::Request& req, httplib::Response& res, const Fault& fault) {
    if (fault.redirectLoop) {
        res.status = 302;
        // The target includes the query, so the client is sent back to exactly the address it
        // asked for.
        res.set_header("Location", req.target);
        res.set_content("Found", "text/plain");
        return;
    }
    if (fault.endless) {
        // A JSON list that never closes, in pieces of 64 KiB (one byte at a
        // time when dripping), until the client goes or the server stops.
        const auto started = std::chrono::steady_clock::now();
        const int drip = fault.dripMs;
        res.body.clear();
        res.content_provider_ = nullptr;
        res.set_chunked_content_provider(
            "application/json", [this, started, drip](size_t offset, httplib::DataSink& sink) {
                if (stopping_ || std::chrono::steady_clock::now() - started > k_hang_limit)
                    return false;
                if (drip > 0) {
                    // The offset counts the bytes already sent, so the opening bracket goes out
                    // once and zeros follow, one per call.
                    const bool ok = sink.write(offset == 0 ? "[" : "0", 1);
                    return ok && pause(std::chrono::milliseconds(drip));
                }
                // Built once and shared by all endless answers: "0," repeated 32768 times is 65536
                // bytes.
                static const std::string piece = [] {
                    std::string text;
                    while (text.size() < 64 * 1024)
                        text += "0,";
                    return text;
                }();
                return (offset != 0 || sink.write("[", 1)) &&
                       sink.write(piece.data(), piece.size());
            });
        return;
    }
    // Without a body fault the answer is left alone, so a provider stays a provider and is not
    // read into memory.
    if (fault.dripMs <= 0 && fault.contentLength < 0 && !fault.gzipBroken && fault.truncate < 0)
        return;
    auto body = std::make_shared<std::string>(bodyOf(res));
    // A limit at or above the body's size changes nothing. With 100 bytes and truncate 40, the
    // body is really 40 bytes long from here on, and later steps work with that length.
    if (fault.truncate >= 0 && static_cast<size_t>(fault.truncate) < body->size())
        body->resize(static_cast<size_t>(fault.truncate));
    if (fault.gzipBroken)
        res.set_header("Content-Encoding", "gzip");  // over bytes that are not gzip
    if (fault.contentLength >= 0) {
        claimLength(res, body, static_cast<size_t>(fault.contentLength));
    } else if (fault.dripMs > 0) {
        const int drip = fault.dripMs;
        res.body.clear();
        res.is_chunked_content_provider_ = false;
        res.content_length_ = body->size();
        // Sends one byte per call whatever length is asked for; the library calls again with the
        // next offset until the full length is out. A stop during the pause ends the body early.
        res.content_provider_ = [this, body, drip](size_t offset, size_t, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, 1) && pause(std::chrono::milliseconds(drip));
        };
    } else {
        res.body = std::move(*body);
    }
}

void App::holdUntilReleased(uint64_t since) {
    std::unique_lock lock(stopMu_);
    // Compares counts instead of waiting for a signal: if the fault was taken at count 3 and the
    // faults were cleared before this line, the count is already 4 and the request goes on at
    // once.
    stopCv_.wait_for(lock, k_hang_limit,
                     [&] { return stopping_.load() || releases_.load() != since; });
}

// The first fault in order of adding that fits wins, and only that one counts a hit. The caller
// gets a copy, so clearing the list cannot pull the fault away from a request still using it.
std::optional<Fault> App::takeFault(const httplib::Request& req) {
    std::lock_guard lock(hooksMu_);
    for (auto& fault : faults_) {
        // A used-up fault is skipped but stays in the list, letting a later one for the same path
        // take over. With times 2, hits 0 and 1 pass and the third request moves on.
        if (fault.times > 0 && fault.hits >= fault.times)
            continue;
        if (!fault.method.empty() && fault.method != req.method)
            continue;
        if (!pathMatches(fault, req))
            continue;
        ++fault.hits;
        Fault taken = fault;
        taken.heldSince = releases_;
        return taken;
    }
    return std::nullopt;
}

void App::record(const httplib::Request& req, const std::string& contentType) {
    Json entry;
    entry["method"] = req.method;
    const size_t q = req.target.find('?');
    entry["path"] = req.target.substr(0, q);
    // When there is no question mark, the substr above keeps the whole target and the query is
    // logged as an empty string.
    entry["query"] = q == std::string::npos ? "" : req.target.substr(q + 1);
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib files the socket addresses as headers; they were not sent.
        if (name == k_original_type || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
            name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
            continue;
        }
        std::string lower = name;
        for (auto& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower == "content-type") {
            headers[lower] = contentType;
        } else if (headers.contains(lower)) {
            // Names are compared in lower case, so repeated headers become one entry: values "a"
            // and "b" are logged as "a, b".
            headers[lower] = headers[lower].get<std::string>() + ", " + value;
        } else {
            headers[lower] = value;
        }
    }
    entry["headers"] = headers;
    std::string body = req.body.substr(0, k_log_body_limit);
    if (isUtf8(body)) {
        entry["body"] = body;
    } else {
        entry["body_base64"] = base64Encode(body);
    }
    if (req.body.size() > k_log_body_limit)
        entry["body_truncated"] = true;
    entry["answered"] = false;
    // Locked only now, so copying and encoding a large body does not hold up other requests.
    std::lock_guard lock(hooksMu_);
    // Numbers keep rising when the log is cleared or trimmed, so they never point at a different
    // entry later.
    entry["number"] = ++logged_;
    unanswered_[&req] = logged_;
    log_.push_back(std::move(entry));
    if (log_.size() > k_log_limit)
        log_.pop_front();
}

void App::answered(const httplib::Request& req) {
    std::lock_guard lock(hooksMu_);
    const auto it = unanswered_.find(&req);
    if (it == unanswered_.end())
        return;
    // Searched from the newest entry, where a request just answered usually is. If its entry was
    // cleared or pushed out, nothing is marked, but the pending record below still goes.
    for (auto entry = log_.rbegin(); entry != log_.rend(); ++entry) {
        if ((*entry)["number"] == it->second) {
            (*entry)["answered"] = true;
            break;
        }
    }
    unanswered_.erase(it);
}

// Finds the route and turns exceptions into JSON answers, so a failing handler does not throw into
// the server library.
void App::dispatch(Ctx& ctx) {
    const std::string method = ctx.req.method == "HEAD" ? "GET" : ctx.req.method;
    bool pathKnown = false;
    try {
        for (const auto& route : routes_) {
            std::smatch match;
            // The pattern must match the whole path, not just a part of it. A match under another
            // method is remembered, which separates 405 from 404.
            if (!std::regex_match(ctx.req.path, match, route.pattern))
                continue;
            pathKnown = true;
            if (route.method != method)
                continue;
            // Group 0 is the whole path, so the handler's parameters start at group 1; an optional
            // group that took no part gives an empty string and keeps the positions stable.
            for (size_t i = 1; i < match.size(); ++i)
                ctx.params.push_back(match[i].str());
            route.handler(ctx);
            return;
        }
        if (pathKnown)
            fail(405, "Method Not Allowed");
        fail(404, "Not Found");
    } catch (const HttpError& error) {
        Json body;
        body["detail"] = error.detail;
        // A handler may have set a cookie before it failed; an error answer must not hand it out.
        ctx.res.headers.erase("Set-Cookie");
        sendJson(ctx, error.status, body);
    } catch (const std::exception& error) {
        // The exception text goes to stderr only; the client gets a fixed message.
        std::cerr << "tavlo-devserver: " << ctx.req.method << ' ' << ctx.req.path << ": "
                  << error.what() << std::endl;
        Json body;
        body["detail"] = "Internal Server Error";
        sendJson(ctx, 500, body);
    }
}

void App::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string contentType = req.has_header(k_original_type)
                                        ? req.get_header_value(k_original_type)
                                        : req.get_header_value("Content-Type");
    Ctx ctx{req, res, {}, contentType};
    // Hook requests are answered before logging and fault matching, so they never show up in the
    // log and a fault on every path cannot block its own removal.
    if (req.path.rfind("/__test__/", 0) == 0) {
        {
            // A request that never got its answer may have left its place.
            std::lock_guard lock(hooksMu_);
            unanswered_.erase(&req);
        }
        if (!options_.testHooks) {
            Json body;
            body["detail"] = "Not Found";
            sendJson(ctx, 404, body);
            return;
        }
        dispatch(ctx);
        return;
    }
    // Logged before any waiting, so a test can see a held or hanging request while it is still
    // unanswered.
    record(req, contentType);
    const std::optional<Fault> fault = takeFault(req);
    if (!fault) {
        dispatch(ctx);
        return;
    }
    // Waiting comes before the handler, so a delayed or held request has not changed the model
    // yet. A stop cuts the delay short.
    if (fault->delayMs > 0) {
        std::unique_lock lock(stopMu_);
        stopCv_.wait_for(lock, std::chrono::milliseconds(fault->delayMs),
                         [this] { return stopping_.load(); });
    }
    if (fault->hold)
        holdUntilReleased(fault->heldSince);
    if (fault->hang) {
        hangUntilStopped();
        res.status = 503;
        return;
    }
    // A set status replaces the handler completely, leaving the model untouched. With status 0 the
    // real handler runs and its changes stay, even if the answer is then spoiled.
    if (fault->status > 0) {
        res.status = fault->status;
        if (fault->body) {
            res.set_content(*fault->body,
                            fault->contentType.empty() ? "text/plain" : fault->contentType);
        } else {
            Json body;
            body["detail"] = "Injected fault: status " + std::to_string(fault->status);
            res.set_content(body.dump(),
                            fault->contentType.empty() ? "application/json" : fault->contentType);
        }
    } else {
        dispatch(ctx);
    }
    misbehave(req, res, *fault);
    // Cutting comes last and works on the reshaped body: truncate 100 with cutAfter 10 announces
    // 100 bytes and sends 10.
    if (fault->cutAfter >= 0)
        cutBody(res, static_cast<size_t>(fault->cutAfter));
}

std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            // Moves the loop's own index, so the value is not read as an option in the next round.
            return argv[++i];
        };
        auto number = [&](int min) {
            const std::string text = value();
            size_t used = 0;
            int n = 0;
            try {
                n = std::stoi(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // The whole text must be used up: for "80x" stoi reads 2 of 3 characters, which is
            // refused. For "abc" or a number too large for int, stoi throws and used is 0, refused
            // the same way.
            if (used != text.size() || n < min) {
                throw std::invalid_argument(arg + " needs a whole number >= " +
                                            std::to_string(min) + ", not \"" + text + "\"");
            }
            return n;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << k_usage;
            return 0;
        } else if (arg == "--hash-password") {
            return hashPassword();
        } else if (arg == "--port") {
            options.port = number(0);
            if (options.port > 65535)
                throw std::invalid_argument("--port must be 0 to 65535");
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--data") {
            options.dataFile = value();
        } else if (arg == "--tls-cert") {
            options.tlsCert = value();
        } else if (arg == "--tls-key") {
            options.tlsKey = value();
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (arg == "--session-idle") {
            options.sessionIdleSeconds = number(1);
        } else if (arg == "--app-login-seconds") {
            options.appLoginSeconds = number(1);
        } else if (arg == "--threads") {
            options.threads = number(2);
        } else {
            throw std::invalid_argument("unknown option " + arg + " (see --help)");
        }
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    Options options;
    try {
        if (auto code = parseOptions(argc, argv, options))
            return *code;
    } catch (const std::invalid_argument& error) {
        std::cerr << "tavlo-devserver: " << error.what() << std::endl;
        // Exit code 2 means a bad command line; later failures to load, set up or listen give 1.
        return 2;
    }

    App app(options);
    try {
        loadModel(app.model(), options.dataFile);
    } catch (const std::exception& error) {
        std::cerr << "tavlo-devserver: " << error.what() << std::endl;
        return 1;
    }
    registerAuth(app);
    registerArchiveRead(app);
    registerArchiveEdit(app);
    registerSearch(app);
    registerUpload(app);
    registerSync(app);
    registerHooks(app);
    registerPages(app);

    // Signals are taken by one thread; every other thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before any thread is created, and sigwait below needs the signals blocked to
    // receive them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Clients often leave in the middle of a spoiled answer; without this, writing to such a
    // socket could kill the process instead of returning an error.
    signal(SIGPIPE, SIG_IGN);

    const bool tls = !options.tlsCert.empty();
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto ssl =
            std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
        if (!ssl->is_valid()) {
            std::cerr << "tavlo-devserver: cannot use the certificate " << options.tlsCert
                      << " with the key " << options.tlsKey << std::endl;
            return 1;
        }
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    const int threads = options.threads;
    server->new_task_queue = [threads] {
        // The library takes ownership of the pool. A delayed, held, hanging or dripping request
        // occupies one of its threads the whole time.
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    // Sync runs fetch thousands of files over one connection.
    server->set_keep_alive_max_count(1000000);
    // Answers go out in several writes (head, pieces, tag); without this,
    // Nagle's algorithm and delayed ACKs add 40 ms to many of them.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_timeout(30);
    server->set_read_timeout(60);
    server->set_write_timeout(600);
    // Called once an answer is written: tests wait for a delayed answer to
    // have gone out before they check that nobody took it.
    server->set_logger(
        [&app](const httplib::Request& req, const httplib::Response&) { app.answered(req); });
    // Multipart bodies are kept raw (the request log shows them as sent) and
    // split by the upload handler itself.
    server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The library passes its own request as const, but its headers have to change here, before
        // it reads the body according to them.
        auto& editable = const_cast<httplib::Request&>(req);
        // A request without length and not chunked has no body (RFC 9112 6.3);
        // cpp-httplib would otherwise read until the client closes.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            editable.headers.emplace("Content-Length", "0");
        }
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("multipart/form-data", 0) == 0) {
            editable.headers.erase("Content-Type");
            editable.headers.emplace("Content-Type", "application/octet-stream");
            editable.headers.emplace(k_original_type, type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [&app](const httplib::Request& req, httplib::Response& res) {
        app.handle(req, res);
    };
    // The library only sees catch-all patterns; the real routing is done in App::dispatch. HEAD
    // needs no entry, since the library serves it through the GET handlers.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        const std::string m = method;
        if (m == "GET")
            server->Get(".*", handler);
        if (m == "POST")
            server->Post(".*", handler);
        if (m == "PUT")
            server->Put(".*", handler);
        if (m == "PATCH")
            server->Patch(".*", handler);
        if (m == "DELETE")
            server->Delete(".*", handler);
        if (m == "OPTIONS")
            server->Options(".*", handler);
    }

    int port = options.port;
    if (port == 0) {
        port = server->bind_to_any_port(options.host);
        // A failed bind returns a negative number; both ways of binding report failure as port 0
        // for the check below.
        if (port < 0)
            port = 0;
    } else if (!server->bind_to_port(options.host, port)) {
        port = 0;
    }
    if (port <= 0) {
        std::cerr << "tavlo-devserver: cannot listen on " << options.host << ':' << options.port
                  << std::endl;
        return 1;
    }
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    const std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    // Uses the port actually bound, which matters for port 0, and is set before listening because
    // handlers read it without a lock.
    app.setBaseUrl(std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port));

    std::thread signalThread([&] {
        int received = 0;
        sigwait(&signals, &received);
        // Comes before server->stop() so that sleeping requests are let go; the server waits for
        // its workers on the way out.
        app.stop();
        server->stop();
    });

    std::cout << "tavlo-devserver (development stand-in, not the Tavlo server) listening on "
              << app.baseUrl() << std::endl;
    const bool ok = server->listen_after_bind();
    if (!app.stopping()) {
        // The server ended on its own; let the signal thread finish too.
        pthread_kill(signalThread.native_handle(), SIGTERM);
    }
    // The thread uses local variables by reference, so it must end before this function returns.
    signalThread.join();
    return ok || app.stopping() ? 0 : 1;
}

}  // namespace tavlo::devserver
