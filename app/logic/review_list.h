#pragma once

// The review list without widgets: each waiting document's entry (title and
// subtitle), which document is selected after a load, after filing and when
// stepping through the list, and the name a confirmation shows for a filed
// document.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

struct ReviewEntry {
    std::string id;
    std::string title;     // correspondent name, else file name, else "common.document"
    std::string subtitle;  // "haus · REC · 2026-12-01 · 1 note(s)", the count unbroken
};

// The item's "id" (empty when it has none).
std::string itemId(const core::Json& item);
// The item's "tenant", whose choices its form offers (empty when it has none).
std::string itemTenant(const core::Json& item);

// The entry of one item, in the current language.
ReviewEntry reviewEntry(const core::Json& item);

// The index of the item shown as selected: the one with the selected id,
// else the first; absent for an empty list.
std::optional<std::size_t> shownIndex(const std::vector<core::Json>& items,
                                      const std::optional<std::string>& selected);

// The selection after a load: kept when the new list still holds it,
// otherwise the first item, or none for an empty list.
std::optional<std::string> settledSelection(const std::vector<core::Json>& items,
                                            const std::optional<std::string>& selected);

// Removes every item with this id and returns the id to select now: the
// item that followed the filed one, the new last one when it was last, none
// when the list is empty.
std::optional<std::string> removeFiled(std::vector<core::Json>& items, const std::string& id);

// The id `step` places after (negative: before) the shown item; absent at
// either end of the list.
std::optional<std::string> neighbour(const std::vector<core::Json>& items,
                                     const std::optional<std::string>& selected, int step);

// What "review.filed" names: the part of the filed path after its last "/".
std::string filedName(const std::string& path);

}  // namespace tavlo::logic
