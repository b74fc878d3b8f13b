// The server page's status answer: the server's lines for administrators and
// a card per owned tenant.

#include "app_fuzz.h"
#include "logic/server_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const auto status = tavlo::fuzz::answer(tavlo::fuzz::inLanguage(data, size));
    if (!status)
        return 0;
    const auto view = tavlo::logic::serverStatusView(*status);
    const auto checkBars = [](const std::vector<tavlo::logic::StatusLine>& lines) {
        for (const auto& line : lines)
            check(!line.bar || (*line.bar >= 0 && *line.bar <= 1), "a bar is between 0 and 1");
    };
    if (view.server)
        checkBars(*view.server);
    for (const auto& card : view.tenants)
        checkBars(card.lines);
    return 0;
}
