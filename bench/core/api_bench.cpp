// Prints figures for the server client on loopback against tavlo-devserver:
// 1. 1,000 sequential GETs of the overview through TavloApi, and the same
//    through a plain libcurl easy handle (best of three rounds each);
// 2. 100 overview requests in flight at once: the longest gap between ticks
//    of a 1 ms timer and the longest single dispatch of the main loop.

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/api.h"
#include "dev_server.h"

using namespace tavlo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int k_sequential = 1000;
constexpr int k_rounds = 5;
// Has to stay below the number of server threads that main asks for.
constexpr int k_in_flight = 100;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Blocks in the default main context between events instead of spinning. The flag is taken by
// reference because a callback dispatched from this loop is what changes it; if none does, the
// loop does not end.
void iterateUntil(const bool& done) {
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

std::string signIn(core::TavloApi& api) {
    core::Scope scope;
    bool done = false;
    api.login(scope, "demo", "demo", std::nullopt, std::nullopt, std::nullopt,
              [&](core::Result<core::LoginResult> r) {
                  r.get();
                  done = true;
              });
    iterateUntil(done);
    // Hands out a copy of the token, so the plain curl rounds can authorize with the same session
    // as the client.
    return *api.token();
}

// Sends the requests strictly one after another: each answer's callback starts the next one, and
// the last one sets the flag that ends the loop. Expects at least one request, since the first
// goes out before the count is looked at.
double tavloApiRound(core::TavloApi& api, int requests) {
    core::Scope scope;
    int left = requests;
    int failures = 0;
    bool done = false;
    // A named std::function lets the callback start the next request through a reference to it. It
    // is a local, so it must outlive the whole chain, which the wait below ensures.
    std::function<void()> next = [&] {
        api.overview(scope, [&](core::Result<core::Json> r) {
            if (!r.ok())
                ++failures;
            // Failed requests count down too, so an error does not stall the chain. With 1,000
            // requests the counter reaches 0 in the 1,000th callback, and no further request is
            // started.
            if (--left == 0) {
                done = true;
            } else {
                next();
            }
        });
    };
    const auto start = Clock::now();
    next();
    iterateUntil(done);
    const double ms = millisSince(start);
    if (failures > 0)
        std::printf("  (%d failed requests)\n", failures);
    return ms;
}

// Appends because libcurl may deliver a body in pieces; returning less than the full size would be
// treated as a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Baseline for tavloApiRound: the same number of requests on one reused handle, so the connection
// can stay open between them. Creating and freeing the handle lie outside the timed part.
double plainCurlRound(const std::string& url, const std::string& token, int requests) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "accept: application/json");
    headers = curl_slist_append(headers, "user-agent: Tavlo-Companion/1.0");
    headers = curl_slist_append(headers, ("authorization: Bearer " + token).c_str());
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, (url + "/api/v1/overview").c_str());
    // The handle keeps only a pointer to this list, so it may be freed only after the last
    // request.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        // Without clearing, the second answer would be appended to the first and the two together
        // would not parse as one JSON document.
        body.clear();
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK)
            ++failures;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // curl_easy_perform reports success for HTTP error answers as well, so the status needs
        // its own check.
        if (status != 200)
            ++failures;
        // The client decodes every answer too.
        if (nlohmann::ordered_json::parse(body, nullptr, false).is_discarded())
            ++failures;
    }
    const double ms = millisSince(start);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (failures > 0)
        std::printf("  (%d failed requests)\n", failures);
    return ms;
}

struct Stall {
    // Includes the timer's own interval, so an undisturbed loop shows about 1 ms here rather than
    // 0.
    double maxTickGapMs = 0;
    std::vector<double> gaps;
    double maxDispatchMs = 0;
    double totalMs = 0;
    int failures = 0;
};

// Runs the loop by hand (prepare, query, poll, check, dispatch) so that one
// dispatch can be timed on its own, while a 1 ms timer measures the gaps.
Stall inFlight(core::TavloApi& api) {
    Stall stall;
    core::Scope scope;
    int left = k_in_flight;
    // Empty until the first tick, which has no predecessor and therefore records no gap.
    std::optional<Clock::time_point> lastTick;
    // A GLib callback is a plain function that cannot capture, so the pointers it needs travel in
    // this struct. They point to locals of inFlight, which is why the timer is removed before the
    // function returns.
    struct Ticker {
        std::optional<Clock::time_point>* last;
        Stall* stall;
    } ticker{&lastTick, &stall};
    const guint tick = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Ticker*>(data);
            const auto now = Clock::now();
            if (*t->last) {
                // Ticks at 10.0 ms and 14.5 ms give a gap of 4.5 ms.
                const double gap =
                    std::chrono::duration<double, std::milli>(now - **t->last).count();
                t->stall->maxTickGapMs = std::max(t->stall->maxTickGapMs, gap);
                t->stall->gaps.push_back(gap);
            }
            *t->last = now;
            return G_SOURCE_CONTINUE;
        },
        &ticker);

    GMainContext* context = g_main_context_default();
    // The thread must own the context before it may call prepare, query, check and dispatch
    // itself.
    g_main_context_acquire(context);
    // Let the ticker settle before the burst starts.
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(context, TRUE);

    const auto start = Clock::now();
    // All the requests are started without turning the loop, so the cost of starting them shows up
    // in the next tick gap but not in the longest dispatch.
    for (int i = 0; i < k_in_flight; ++i) {
        api.overview(scope, [&](core::Result<core::Json> r) {
            if (!r.ok())
                ++stall.failures;
            --left;
        });
    }
    std::vector<GPollFD> fds(64);
    while (left > 0) {
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        gint timeout = 0;
        gint count = 0;
        // The query returns how many descriptors it needs, even when they do not fit. With 103
        // needed and room for 64, the buffer grows to 103 and the second query fills it
        // completely.
        while ((count = g_main_context_query(context, priority, &timeout, fds.data(),
                                             static_cast<gint>(fds.size()))) >
               static_cast<gint>(fds.size())) {
            fds.resize(static_cast<size_t>(count));
        }
        // Sleeps until a descriptor is ready or the nearest timer is due. This wait is outside the
        // timed dispatch.
        g_poll(fds.data(), static_cast<guint>(count), timeout);
        if (g_main_context_check(context, priority, fds.data(), count)) {
            const auto before = Clock::now();
            g_main_context_dispatch(context);
            // One dispatch can run several ready sources, so this is the longest time the loop was
            // busy in one go, not necessarily the cost of a single callback.
            stall.maxDispatchMs = std::max(stall.maxDispatchMs, millisSince(before));
        }
    }
    stall.totalMs = millisSince(start);
    g_main_context_release(context);
    g_source_remove(tick);
    return stall;
}

}  // namespace

int main(int argc, char** argv) {
    // More workers than requests in flight: the stand-in server keeps idle
    // keep-alive connections on their worker for a long time.
    testing::DevServerOptions options;
    options.extraArgs = {"--threads", "256"};
    testing::DevServer server(options);
    const int sequential = argc > 1 ? std::atoi(argv[1]) : k_sequential;
    core::TavloApi api(server.url());
    const std::string token = signIn(api);

    std::printf("core_api_bench: loopback against %s\n", server.url().c_str());
    const Stall stall = inFlight(api);
    std::printf("%d GET /api/v1/overview in flight at once\n", k_in_flight);
    std::printf("  all answered after %.1f ms, %d failed\n", stall.totalMs, stall.failures);
    std::printf("  longest gap between 1 ms ticks: %.2f ms (target < 5 ms)\n", stall.maxTickGapMs);
    std::vector<double> gaps = stall.gaps;
    // Sorting a copy makes an index a rank: with 200 gaps the median is element 100 and the 99th
    // percentile element 198.
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        std::printf("  gaps between ticks: median %.2f ms, 99th percentile %.2f ms (%zu ticks)\n",
                    gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], gaps.size());
    }
    std::printf("  longest single dispatch:        %.2f ms\n", stall.maxDispatchMs);

    double bestApi = 1e18;
    double bestCurl = 1e18;
    for (int round = 0; round < k_rounds; ++round) {
        // Both variants run in every round, so a change in machine load is less likely to favour
        // one of them. The minimum is kept because disturbances only make a round slower.
        bestApi = std::min(bestApi, tavloApiRound(api, sequential));
        bestCurl = std::min(bestCurl, plainCurlRound(server.url(), token, sequential));
    }
    std::printf("%d sequential GET /api/v1/overview (best of %d rounds)\n", sequential, k_rounds);
    std::printf("  TavloApi (curl multi on the GLib loop): %8.1f ms  %6.1f us/request\n", bestApi,
                bestApi * 1000 / sequential);
    std::printf("  plain libcurl easy handle loop:         %8.1f ms  %6.1f us/request\n", bestCurl,
                bestCurl * 1000 / sequential);
    std::printf("  ratio TavloApi / plain: %.2fx (target <= 1.30x)\n", bestApi / bestCurl);

    return 0;
}
