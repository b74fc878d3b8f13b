#pragma once

// Each tenant's choices (correspondents, types, areas), which every review
// form of that tenant needs: fetched once and kept until a refresh. Whoever
// asks while the tenant's fetch runs waits for that one fetch; a refresh
// forgets what was kept, and a fetch started before it still answers those
// who wait but keeps nothing, so an answer older than the refresh never
// lands in the cache.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/async.h"

namespace tavlo::logic {

class ChoicesCache {
  public:
    // Fetches one tenant's choices and calls done once with the answer.
    using Fetch = std::function<void(const std::string& tenant, core::Callback<core::Json> done)>;

    explicit ChoicesCache(Fetch fetch);

    // The tenant's choices, later from the main loop (never inside this
    // call), while receiver lives: kept ones, or the answer of the
    // tenant's fetch, started now unless one runs.
    void get(const std::string& tenant, core::Scope& receiver, core::Callback<core::Json> done);
    // The choices kept for the tenant, or null.
    const core::Json* kept(const std::string& tenant) const;
    // Forgets every kept answer (a refresh).
    void clear();

  private:
    struct Waiter {
        core::Scope::Ticket ticket;
        core::Callback<core::Json> done;
    };
    struct Running {
        unsigned generation = 0;
        std::vector<Waiter> waiters;
    };

    void answered(const std::string& tenant, const std::shared_ptr<Running>& running,
                  const core::Result<core::Json>& result);

    Fetch fetch_;
    unsigned generation_ = 0;  // counts refreshes
    std::map<std::string, core::Json> kept_;
    std::map<std::string, std::shared_ptr<Running>> running_;
};

}  // namespace tavlo::logic
