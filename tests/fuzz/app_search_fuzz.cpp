// Search answers as the search page reads them: two pages of hits (cut at a
// NUL byte) into one list, each hit as its row (its snippet made plain text).

#include "app_fuzz.h"
#include "logic/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace logic = tavlo::logic;
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 2);
    logic::SearchList list;
    bool more = false;
    for (const auto& part : parts) {
        const auto request = list.start(more);
        if (!request)
            break;
        if (const auto page = tavlo::fuzz::answer(part)) {
            list.answered(*page);
        } else {
            list.failed("not text");
        }
        more = list.canLoadMore();
        if (!more)
            break;
    }
    for (const auto& hit : list.hits()) {
        check(hit.is_object(), "hits are objects");
        (void)logic::searchHitRow(hit);
    }
    return 0;
}
