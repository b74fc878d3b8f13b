// Work on a worker thread whose result comes back on the main loop, and only
// to a caller that still waits.

#include "core/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "fake_platform.h"

namespace tavlo::core {
namespace {

using fakes::runUntil;
using namespace std::chrono_literals;

TEST(Background, TheResultArrivesOnTheMainLoopNeverInsideTheCall) {
    Scope scope;
    const auto mainThread = std::this_thread::get_id();
    // Written by the worker and read only after the answer has arrived, so the two threads do not
    // touch it at once.
    std::thread::id worker;
    std::optional<int> answer;
    runInBackground<int>(
        scope,
        [&](const StopToken&) {
            worker = std::this_thread::get_id();
            return 6 * 7;
        },
        [&](Result<int> result) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            answer = result.get();
        });
    // This holds even if the worker has already finished: the callback needs a turn of the main
    // loop, and none has happened yet.
    EXPECT_FALSE(answer);
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 42);
    EXPECT_NE(worker, mainThread);
    // A delivered result no longer counts as pending in its scope.
    EXPECT_EQ(scope.pending(), 0u);
}

// The exception crosses threads inside the Result and is thrown again by get(), in the callback.
// The work names its return type because a body that only throws would otherwise be deduced as
// void.
TEST(Background, AnErrorOfTheWorkComesAsTheResultsError) {
    Scope scope;
    std::optional<std::string> failure;
    runInBackground<int>(
        scope, [](const StopToken&) -> int { throw std::runtime_error("not a PDF"); },
        [&](Result<int> result) {
            try {
                result.get();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "not a PDF");
}

// A caller that goes away while the work runs: the work is asked to stop,
// and its result reaches nobody.
TEST(Background, AGoneCallerStopsTheWorkAndHearsNothing) {
    // Held by pointer so that the test can destroy the scope while the work is still running.
    auto scope = std::make_unique<Scope>();
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> ended{false};
    bool answered = false;
    runInBackground<int>(
        *scope,
        [&](const StopToken& stop) {
            started = true;
            // The limit ends the worker even if no stop request arrives, so a failure shows as
            // `stopped` being false instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!stop.stopRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            // Must be stored before `ended`, because the test reads `stopped` as soon as it sees
            // `ended`.
            stopped = stop.stopRequested();
            ended = true;
            return 1;
        },
        [&](Result<int>) { answered = true; });
    // Without this wait the scope could be gone before the work had begun, and the stop request
    // would not be seen by running work.
    ASSERT_TRUE(runUntil([&] { return started.load(); }));
    scope.reset();
    ASSERT_TRUE(runUntil([&] { return ended.load(); }));
    EXPECT_TRUE(stopped);
    // The condition never holds, so the loop turns for the full 200 ms and gives a wrongly
    // delivered answer time to show up.
    runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tavlo::core
