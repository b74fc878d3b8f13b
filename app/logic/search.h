#pragma once

// The search page without its widgets: the hits loaded so far with the total
// of the last answer, whether a request runs, the last failure, and the row
// each hit is shown as.
//
// A new search replaces the list; loading more extends it. The page runs its
// requests through its Loader, which cancels those of a replaced list, so
// only answers to the list shown now ever reach it: the list never mixes the
// hits of two queries and its length stays the offset of the next page.

#include <cstddef>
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
        long long offset = 0;
    };

    // Starts a search: a new one (more false) empties the list, more asks for
    // the page after the loaded hits. Clears the error and sets busy. Loading
    // more while a request runs starts nothing; a new search always starts
    // (and the request it replaces must never answer here).
    std::optional<Request> start(bool more);
    // Applies the answer to the request started last: the total, the hits
    // appended.
    void answered(const core::Json& answer);
    // The request started last failed with this text; the hits stay.
    void failed(std::string error);

    const std::vector<core::Json>& hits() const { return hits_; }
    long long total() const { return total_; }
    bool busy() const { return busy_; }
    bool searched() const { return searched_; }
    const std::optional<std::string>& error() const { return error_; }
    // Fewer hits loaded than the last answer's total.
    bool canLoadMore() const { return static_cast<long long>(hits_.size()) < total_; }

  private:
    std::vector<core::Json> hits_;
    long long total_ = 0;
    bool busy_ = false;
    bool searched_ = false;
    std::optional<std::string> error_;
};

}  // namespace tavlo::logic
