#pragma once

// The app's async model. Everything runs on the GLib main loop of the thread
// that started the work (its thread-default context); app logic never runs on
// another thread and there are no locks. Pure computation that would stall
// the window runs on a worker (background.h) and hands its result back the
// same way as everything else.
//
// An asynchronous operation takes a Scope and a Callback. The result arrives
// later, from the main loop, never inside the call. The Scope belongs to the
// one who waits for the answer (a screen, a dialog, the application state):
// destroying it, or calling cancel(), stops every operation started under it
// and destroys their callbacks unrun. So a continuation that captures `this`
// of its owner can never run after the owner is gone, as long as the owner
// holds the Scope (every screen's base keeps one as its last member). Screens
// reach the server through AppState::call, which also ends an expired
// session:
//
//     void OverviewPage::load() {
//         state().call(scope(), &core::TavloApi::overview,
//                      [this](core::Result<core::Json> result) {
//                          try {
//                              show(result.get());
//                          } catch (...) {
//                              view_.failed(std::current_exception());
//                          }
//                      });
//     }

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace tavlo::core {

// The outcome of an asynchronous operation: a value or the error it raised.
// get() returns the value or rethrows the error, so a continuation handles
// failures with an ordinary try/catch.
template <typename T>
class Result {
  public:
    Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    Result(std::exception_ptr error) : outcome_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return outcome_.index() == 0; }
    std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(outcome_); }
    T& get() {
        rethrowIfFailed();
        return std::get<0>(outcome_);
    }
    const T& get() const {
        rethrowIfFailed();
        return std::get<0>(outcome_);
    }

  private:
    void rethrowIfFailed() const {
        if (!ok())
            std::rethrow_exception(std::get<1>(outcome_));
    }
    std::variant<T, std::exception_ptr> outcome_;
};

template <>
class Result<void> {
  public:
    Result() = default;
    Result(std::exception_ptr error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    std::exception_ptr error() const { return error_; }
    void get() const {
        if (error_)
            std::rethrow_exception(error_);
    }

  private:
    std::exception_ptr error_;
};

template <typename T>
using Callback = std::function<void(Result<T>)>;

namespace detail {
struct ScopeState;
}

// Owns the continuations of the operations started under it. See the top of
// this file. A Scope is tied to the thread whose main loop runs its work.
class Scope {
  public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Stops every operation started under this scope so far; none of their
    // callbacks will run. The scope stays usable for new operations.
    void cancel();
    // How many operations started under this scope have not delivered yet.
    std::size_t pending() const;

    // One pending operation of a scope, held by whoever implements the
    // operation. While it is live the operation may deliver; the scope calls
    // its cancel hook (and never the callback) when it is destroyed or
    // cancelled first. Destroying or leaving the ticket unregisters it.
    class Ticket {
      public:
        Ticket() = default;
        ~Ticket();
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        bool live() const;
        // Replaces what the scope calls when it gives up this operation.
        void setOnCancel(std::function<void()> onCancel);
        void leave();

      private:
        friend class Scope;
        Ticket(std::weak_ptr<detail::ScopeState> state, std::uint64_t id);
        std::weak_ptr<detail::ScopeState> state_;
        std::uint64_t id_ = 0;
    };

    Ticket enter(std::function<void()> onCancel = {});

  private:
    std::shared_ptr<detail::ScopeState> state_;
};

// Runs `fn` once from the main loop, unless the ticket's scope gives it up
// first; then `fn` is destroyed unrun.
void post(Scope::Ticket ticket, std::function<void()> fn);

// Runs a continuation from a main-loop source. An exception must not unwind
// through GLib's C frames (the loop would stay locked): one that escapes a
// continuation is reported as a critical warning and dropped.
void runContinuation(const std::function<void()>& fn);

// The same for a scope: runs `fn` later from the main loop while `scope` lives.
void runLater(Scope& scope, std::function<void()> fn);

// Delivers a result to `done` later from the main loop (never inside the
// call), unless the ticket's scope is gone by then.
template <typename T>
void deliver(Scope::Ticket ticket, Callback<T> done, Result<T> result) {
    post(std::move(ticket), [done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

// The answering end of an operation that a service finishes at a time of its
// own choosing: a file dialog the user closes, a browser launch, a child
// process, a page rendered on a worker. The caller starts the operation with
// its Scope and a callback; the service keeps the Reply (copies share one
// answer) and calls it once. The callback then runs from the main loop, and
// only while the caller's scope lives: a screen that went away while its file
// dialog was open never hears the answer.
//
// When the scope goes first, the callback is destroyed unrun and the hook
// given to onAbandoned() runs, so the service can stop work nobody waits for
// (close the dialog, end the process).
template <typename T>
class Reply {
  public:
    Reply(Scope& scope, std::function<void(T)> done)
        : state_(std::make_shared<State>(State{scope.enter(), std::move(done)})) {}

    // Answers once; later calls do nothing.
    void operator()(T value) const {
        if (!state_->done)
            return;
        auto done = std::move(state_->done);
        state_->done = nullptr;
        post(std::move(state_->ticket),
             [done = std::move(done), value = std::move(value)]() mutable {
                 done(std::move(value));
             });
    }

    // True while nobody has answered and the caller still waits.
    bool wanted() const { return state_->done && state_->ticket.live(); }

    // Replaces what runs when the caller's scope gives the operation up.
    void onAbandoned(std::function<void()> hook) const {
        state_->ticket.setOnCancel(std::move(hook));
    }

  private:
    struct State {
        Scope::Ticket ticket;
        std::function<void(T)> done;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavlo::core
