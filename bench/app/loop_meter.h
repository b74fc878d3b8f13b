#pragma once

// What the app benchmarks share: turning the main loop until something is
// done or for a while, the process's memory figures, the median of a run's
// figures, and a meter of the main loop's longest gap. Header-only and GLib
// only, so the plain window of the start-up floor uses it too.

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tavlo::bench {

// Turns the loop until `done` or `seconds` have passed; false when it gave up.
inline bool turnUntil(const std::function<bool()>& done, int seconds = 60) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    // Wakes the loop at the deadline: waiting for something that never
    // comes (a frame after a change that changed nothing) would otherwise
    // sleep until the next unrelated event, minutes later.
    GSource* wake = g_timeout_source_new_seconds(static_cast<guint>(seconds));
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    while (!done() && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
    return done();
}

inline void turnFor(int milliseconds) {
    const gint64 until = g_get_monotonic_time() + milliseconds * 1000LL;
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (g_get_monotonic_time() < until)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
}

inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS:\t   57500 kB"), or -1.
inline long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    const std::string key = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

inline long residentKiB() {
    return statusKiB("VmRSS");
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The longest gaps of the main loop while it runs: a 1 ms timer notes the
// time between its ticks, in wall time and in the main thread's own CPU
// time (on a machine busy with other work the thread also waits for a CPU).
// While paused, gaps are not counted.
class GapMeter {
  public:
    GapMeter() {
        timer_ = g_timeout_add(
            1,
            [](gpointer self) -> gboolean {
                static_cast<GapMeter*>(self)->tick();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~GapMeter() { g_source_remove(timer_); }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;

    void pause() {
        tick();
        counting_ = false;
    }
    void resume() {
        last_ = g_get_monotonic_time();
        lastCpu_ = threadCpuMs();
        counting_ = true;
    }

    double longestMs() const { return double(longest_) / 1000.0; }
    double cpuInLongestMs() const { return longestCpu_; }
    double mostCpuMs() const { return mostCpu_; }

  private:
    void tick() {
        const gint64 now = g_get_monotonic_time();
        const double cpu = threadCpuMs();
        if (counting_) {
            if (now - last_ > longest_) {
                longest_ = now - last_;
                longestCpu_ = cpu - lastCpu_;
            }
            mostCpu_ = std::max(mostCpu_, cpu - lastCpu_);
        }
        last_ = now;
        lastCpu_ = cpu;
    }

    guint timer_ = 0;
    bool counting_ = true;
    gint64 last_ = g_get_monotonic_time();
    double lastCpu_ = threadCpuMs();
    gint64 longest_ = 0;
    double longestCpu_ = 0;
    double mostCpu_ = 0;
};

}  // namespace tavlo::bench
