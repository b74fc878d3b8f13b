#pragma once

// The two language tables behind t(). Internal to the catalogue: screens use
// t() and, for checks over whole tables, catalogue() from i18n.h.

#include <algorithm>
#include <span>
#include <vector>

#include "core/i18n.h"

namespace tavlo::core {

std::span<const CatalogueEntry> englishCatalogue();
std::span<const CatalogueEntry> germanCatalogue();
// The parts of each table: the server client's messages and the texts of the
// pages about the system, and everything else.
std::span<const CatalogueEntry> englishSystemTexts();
std::span<const CatalogueEntry> germanSystemTexts();

// Two parts of a table, each sorted by key, as one table sorted by key.
inline std::vector<CatalogueEntry> mergedByKey(std::span<const CatalogueEntry> first,
                                               std::span<const CatalogueEntry> second) {
    std::vector<CatalogueEntry> table(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), table.begin(),
               [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.key < b.key; });
    return table;
}

// Strictly ascending keys: sorted for the binary search, and no key twice.
template <std::size_t N>
constexpr bool isSortedByKey(const CatalogueEntry (&table)[N]) {
    return std::adjacent_find(std::begin(table), std::end(table),
                              [](const CatalogueEntry& a, const CatalogueEntry& b) {
                                  return !(a.key < b.key);
                              }) == std::end(table);
}

}  // namespace tavlo::core
