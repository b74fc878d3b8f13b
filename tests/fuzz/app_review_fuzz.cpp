// The review page's answers (cut at NUL bytes): the waiting items, the
// item's tenant choices and the answer to filing it. The list is read as the
// page shows and walks it, the first item as its form starts, checks and
// files it.

#include "app_fuzz.h"
#include "logic/review_form.h"
#include "logic/review_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace core = tavlo::core;
    namespace logic = tavlo::logic;
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 3);
    const auto answer = tavlo::fuzz::answer(parts[0]);
    if (!answer)
        return 0;
    std::vector<core::Json> items;
    try {
        items = core::TavloApi::items(*answer);
    } catch (const core::AnswerTypeError&) {
        return 0;
    }
    std::optional<std::string> selected;
    for (const auto& item : items) {
        const logic::ReviewEntry entry = logic::reviewEntry(item);
        check(!entry.title.empty(), "a row has a title");
        (void)logic::itemTenant(item);
        selected = logic::itemId(item);
    }
    selected = logic::settledSelection(items, selected);
    if (const auto index = logic::shownIndex(items, selected))
        check(*index < items.size(), "the shown row exists");
    (void)logic::neighbour(items, selected, 1);
    (void)logic::neighbour(items, selected, -1);
    if (items.empty())
        return 0;

    const auto choices = parts.size() > 1 ? tavlo::fuzz::answer(parts[1]) : std::nullopt;
    logic::ReviewFormState form(items.front(),
                                logic::tenantChoices(choices.value_or(core::Json())));
    (void)form.id();
    (void)form.fileName();
    (void)form.checkLines();
    (void)form.fieldLines();
    for (const auto& type : form.typeEntries())
        (void)logic::choiceLabel(type);
    for (const auto& correspondent : form.choices().correspondents)
        (void)logic::choiceLabel(correspondent);
    if (const auto checked = form.check()) {
        (void)form.approveBody(*checked).dump();
        (void)form.changes(*checked).dump();
    }
    if (parts.size() > 2) {
        if (const auto filed = tavlo::fuzz::answer(parts[2])) {
            (void)logic::filedName(logic::filedPath(*filed));
            if (selected)
                (void)logic::removeFiled(items, *selected);
        }
    }
    return 0;
}
