#pragma once

// Work that would stall the window if it ran on the main loop: pure
// computation such as rendering the pages of a PDF. It runs on a worker
// thread of GIO's pool and shares nothing with the UI; its result comes back
// like every other answer: from the main loop, never inside the call, and
// only while the caller's Scope lives.
//
//     core::runInBackground<Page>(
//         scope(), [bytes, number](const core::StopToken& stop) { return render(bytes, number,
//         stop); }, [this](core::Result<Page> page) { show(page.get()); });
//
// The work gets a StopToken: once the scope is gone (or cancelled) it asks
// the work to stop early, since nobody will read its result. An exception
// thrown by the work arrives as the Result's error.

#include <gio/gio.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/async.h"

namespace tavlo::core {

// Asks work on a worker thread to stop; safe to read from any thread.
class StopToken {
  public:
    explicit StopToken(GCancellable* cancellable) : cancellable_(cancellable) {}
    bool stopRequested() const { return g_cancellable_is_cancelled(cancellable_); }

  private:
    GCancellable* cancellable_;
};

// What became of the work started so far: still running, its result handed
// to a caller that was still there, or dropped because the caller was gone.
// Tests read it to know that a result nobody waits for any more has come
// back and reached nobody.
struct BackgroundCounts {
    std::size_t running = 0;
    std::size_t delivered = 0;
    std::size_t dropped = 0;
};
BackgroundCounts backgroundCounts();

// The part that knows nothing of T: `work` runs on a worker thread, then
// `deliver` on the main loop while the scope lives.
void runInBackgroundErased(Scope& scope, std::function<void(const StopToken&)> work,
                           std::function<void()> deliver);

template <typename T>
void runInBackground(Scope& scope, std::function<T(const StopToken&)> work, Callback<T> done) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    runInBackgroundErased(
        scope,
        [work = std::move(work), outcome](const StopToken& stop) {
            try {
                outcome->value.emplace(work(stop));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        [outcome, done = std::move(done)] {
            if (outcome->error)
                done(Result<T>(outcome->error));
            else
                done(Result<T>(std::move(*outcome->value)));
        });
}

}  // namespace tavlo::core
