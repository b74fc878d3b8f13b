#include "logic/choices_cache.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tavlo::logic {

ChoicesCache::ChoicesCache(Fetch fetch) : fetch_(std::move(fetch)) {}

void ChoicesCache::get(const std::string& tenant, core::Scope& receiver,
                       core::Callback<core::Json> done) {
    if (const core::Json* choices = kept(tenant)) {
        core::deliver<core::Json>(receiver.enter(), std::move(done), *choices);
        return;
    }
    std::shared_ptr<Running>& running = running_[tenant];
    const bool start = !running;
    if (start)
        running = std::make_shared<Running>(Running{generation_, {}});
    running->waiters.push_back({receiver.enter(), std::move(done)});
    if (!start)
        return;
    fetch_(tenant, [this, tenant, running](core::Result<core::Json> result) {
        answered(tenant, running, result);
    });
}

void ChoicesCache::answered(const std::string& tenant, const std::shared_ptr<Running>& running,
                            const core::Result<core::Json>& result) {
    // Only a fetch started since the last refresh keeps its answer, and only
    // an answer is kept: after a failure the next one asks again.
    if (running->generation == generation_) {
        running_.erase(tenant);
        if (result.ok())
            kept_[tenant] = result.get();
    }
    for (Waiter& waiter : running->waiters) {
        // A waiter may end others while it runs.
        if (!waiter.ticket.live())
            continue;
        waiter.ticket.leave();
        waiter.done(result);
    }
}

const core::Json* ChoicesCache::kept(const std::string& tenant) const {
    const auto found = kept_.find(tenant);
    return found == kept_.end() ? nullptr : &found->second;
}

void ChoicesCache::clear() {
    kept_.clear();
    // Fetches under way still answer those who wait, but keep nothing.
    running_.clear();
    ++generation_;
}

}  // namespace tavlo::logic
