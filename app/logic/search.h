#pragma once

// The search page without its widgets: the hits loaded so far with the total
// of the last answer, whether a request runs, the last failure, and the row
// each hit is shown as.
//
// A new search replaces the list; loading more extends it. Answers are applied
// as they arrive, but only to the list they were asked for: once a new search
// has replaced the list, answers to the earlier one are dropped, so the list
// never mixes the hits of two queries and its length stays the offset of the
// next page.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// How many hits one request asks for.
inline constexpr long long k_search_page = 50;

struct SearchHitRow {
    std::string title;
    std::string subtitle;
    std::optional<std::string> documentId;

    bool operator==(const SearchHitRow&) const = default;
};

SearchHitRow searchHitRow(const core::Json& hit);

class SearchList {
  public:
    struct Request {
        std::uint64_t id = 0;
        long long offset = 0;
    };

    // Starts a search: a new one (more false) empties the list, more asks for
    // the page after the loaded hits. Clears the error and sets busy. Loading
    // more while a request runs starts nothing; a new search always starts.
    std::optional<Request> start(bool more);
    // Applies the answer to the request: the total, the hits appended.
    // False when the request belongs to a list a newer search has replaced;
    // nothing changes then.
    bool answered(std::uint64_t request, const core::Json& answer);
    // The request failed with this text; the hits stay. False when the
    // request belongs to a replaced list.
    bool failed(std::uint64_t request, std::string error);

    const std::vector<core::Json>& hits() const { return hits_; }
    long long total() const { return total_; }
    bool busy() const { return busy_; }
    bool searched() const { return searched_; }
    const std::optional<std::string>& error() const { return error_; }
    // Fewer hits loaded than the last answer's total.
    bool canLoadMore() const { return static_cast<long long>(hits_.size()) < total_; }

  private:
    bool current(std::uint64_t request) const;

    std::vector<core::Json> hits_;
    long long total_ = 0;
    bool busy_ = false;
    bool searched_ = false;
    std::optional<std::string> error_;
    std::uint64_t next_ = 0;
    std::uint64_t listStart_ = 0;  // the first request of the list shown now
    std::uint64_t latest_ = 0;     // the newest request
};

}  // namespace tavlo::logic
