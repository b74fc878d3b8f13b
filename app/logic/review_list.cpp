/*
 * Builds the rows of the review list and decides which document is selected as the list changes.
 * Selections travel as ids, not positions, so they survive a reload that reorders the items.
 * shownIndex holds the rule for turning an id into a position, and settledSelection and neighbour
 * build on it, so they agree on which item counts as shown. removeFiled changes the caller's list
 * and picks the next id from the filed item's old position.
 */
#include "logic/review_list.h"

#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"

namespace tavlo::logic {

namespace {

// Finds the first item with this id. An item without an id reads as "", so an empty id matches it.
std::optional<std::size_t> indexOf(const std::vector<core::Json>& items, const std::string& id) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (itemId(items[i]) == id)
            return i;
    }
    return std::nullopt;
}

}  // namespace

std::string itemId(const core::Json& item) {
    return textOf(member(item, "id")).value_or("");
}

std::string itemTenant(const core::Json& item) {
    return textOf(member(item, "tenant")).value_or("");
}

ReviewEntry reviewEntry(const core::Json& item) {
    ReviewEntry entry;
    entry.id = itemId(item);
    // An empty name would leave the row blank: it counts as missing.
    entry.title = nonEmptyText(member(item, "correspondent_name"))
                      .value_or(nonEmptyText(member(item, "original_filename"))
                                    .value_or(core::t("common.document")));
    std::vector<std::string> parts = {itemTenant(item), textOf(member(item, "type")).value_or("?"),
                                      core::date(member(item, "doc_date"))};
    // Without checks the part is left out, so no row counts zero notes.
    if (const core::Json& checks = member(item, "checks"); checks.is_array() && !checks.empty()) {
        // A count and its word stay on one line when a narrow list wraps.
        std::string notes = core::t("review.checks", {{"n", std::to_string(checks.size())}});
        // The search resumes where the replacement was made: the no-break space holds no plain
        // space, so the loop moves on and ends.
        for (std::size_t at = notes.find(' '); at != std::string::npos; at = notes.find(' ', at))
            notes.replace(at, 1, "\u00a0");
        parts.push_back(notes);
    }
    // Every part keeps its place, an empty one too.
    entry.subtitle = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        entry.subtitle += " · " + parts[i];
    return entry;
}

std::optional<std::size_t> shownIndex(const std::vector<core::Json>& items,
                                      const std::optional<std::string>& selected) {
    if (items.empty())
        return std::nullopt;
    if (selected) {
        // An id the list no longer holds falls through to the first item.
        if (auto index = indexOf(items, *selected))
            return index;
    }
    return 0;
}

std::optional<std::string> settledSelection(const std::vector<core::Json>& items,
                                            const std::optional<std::string>& selected) {
    if (auto index = shownIndex(items, selected))
        return itemId(items[*index]);
    return std::nullopt;
}

std::optional<std::string> removeFiled(std::vector<core::Json>& items, const std::string& id) {
    // Taken before the erase, since afterwards the same index points at the item that followed.
    // Filing b of a, b, c gives 1, which is then c.
    const std::optional<std::size_t> position = indexOf(items, id);
    std::erase_if(items, [&](const core::Json& item) { return itemId(item) == id; });
    if (items.empty())
        return std::nullopt;
    // Filing c of a, b, c gives 2, cut to 1, so b is selected. An id not in the list selects the
    // first item. The subtraction needs the check for an empty list above.
    const std::size_t at = std::min(position.value_or(0), items.size() - 1);
    return itemId(items[at]);
}

std::optional<std::string> neighbour(const std::vector<core::Json>& items,
                                     const std::optional<std::string>& selected, int step) {
    const std::optional<std::size_t> index = shownIndex(items, selected);
    if (!index)
        return std::nullopt;
    // Signed, so that a step of -1 from index 0 gives -1 and fails the range test instead of
    // wrapping round to a huge index.
    const long long target = static_cast<long long>(*index) + step;
    if (target < 0 || target >= static_cast<long long>(items.size()))
        return std::nullopt;
    return itemId(items[static_cast<std::size_t>(target)]);
}

std::string filedName(const std::string& path) {
    return lastPart(path);
}

}  // namespace tavlo::logic
