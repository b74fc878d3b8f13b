#include "core/async.h"

#include <glib.h>

#include <exception>
#include <map>

namespace tavlo::core {
namespace detail {

struct ScopeState {
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> pending;
};

}  // namespace detail

namespace {

// Gives up every pending operation. The hooks are taken out first: a hook may
// destroy its ticket, and it must find nothing left to unregister.
void cancelAll(detail::ScopeState& state) {
    auto pending = std::move(state.pending);
    state.pending.clear();
    for (auto& [id, onCancel] : pending) {
        if (onCancel)
            onCancel();
    }
}

}  // namespace

Scope::Scope() : state_(std::make_shared<detail::ScopeState>()) {}

Scope::~Scope() {
    // Hooks may still look at the state through their tickets while they run,
    // so it stays alive until they are done; afterwards no ticket can reach it.
    auto state = std::move(state_);
    cancelAll(*state);
}

void Scope::cancel() {
    cancelAll(*state_);
}

std::size_t Scope::pending() const {
    return state_->pending.size();
}

Scope::Ticket Scope::enter(std::function<void()> onCancel) {
    const auto id = state_->nextId++;
    state_->pending.emplace(id, std::move(onCancel));
    return Ticket(state_, id);
}

Scope::Ticket::Ticket(std::weak_ptr<detail::ScopeState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Scope::Ticket::~Ticket() {
    leave();
}

Scope::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Scope::Ticket& Scope::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

bool Scope::Ticket::live() const {
    auto state = state_.lock();
    return state && id_ != 0 && state->pending.count(id_) != 0;
}

void Scope::Ticket::setOnCancel(std::function<void()> onCancel) {
    auto state = state_.lock();
    if (!state)
        return;
    auto it = state->pending.find(id_);
    if (it != state->pending.end())
        it->second = std::move(onCancel);
}

void Scope::Ticket::leave() {
    if (auto state = state_.lock())
        state->pending.erase(id_);
    state_.reset();
    id_ = 0;
}

namespace {

struct Posted {
    Scope::Ticket ticket;
    std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    if (posted->ticket.live()) {
        // Unregister before running: the continuation may destroy its own scope.
        auto fn = std::move(posted->fn);
        posted->ticket.leave();
        runContinuation(fn);
    }
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
    delete static_cast<Posted*>(data);
}

}  // namespace

void post(Scope::Ticket ticket, std::function<void()> fn) {
    if (!ticket.live())
        return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* posted = new Posted{std::move(ticket), std::move(fn)};
    // A scope that goes first destroys the source, which frees the
    // continuation at once instead of at the next loop iteration.
    posted->ticket.setOnCancel([source] { g_source_destroy(source); });
    g_source_set_callback(source, runPosted, posted, deletePosted);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

void runLater(Scope& scope, std::function<void()> fn) {
    post(scope.enter(), std::move(fn));
}

void runContinuation(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        g_critical("uncaught exception in a continuation: %s", e.what());
    } catch (...) {
        g_critical("uncaught exception in a continuation");
    }
}

}  // namespace tavlo::core
