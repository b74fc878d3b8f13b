// The overview page's three answers (cut at NUL bytes): the tenants, the open
// invoices and the deadlines, turned into cards and rows as the page shows
// them.

#include "app_fuzz.h"
#include "logic/overview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace core = tavlo::core;
    namespace logic = tavlo::logic;
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 3);
    if (const auto overview = tavlo::fuzz::answer(parts[0])) {
        for (const auto& summary : logic::tenantSummaries(*overview))
            (void)logic::tenantCard(summary);
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto list = tavlo::fuzz::answer(parts[i]);
        if (!list)
            continue;
        try {
            for (const auto& item : core::TavloApi::items(*list)) {
                (void)logic::invoiceRow(item);
                (void)logic::deadlineRow(item);
            }
        } catch (const core::AnswerTypeError&) {
        }
    }
    return 0;
}
