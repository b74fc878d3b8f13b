#pragma once

// The two language tables behind t(). Internal to the catalogue: screens use
// t() and, for checks over whole tables, catalogue() from i18n.h.

#include <algorithm>
#include <span>

#include "core/i18n.h"

namespace tavlo::core {

std::span<const CatalogueEntry> englishCatalogue();
std::span<const CatalogueEntry> germanCatalogue();

// Strictly ascending keys: sorted for the binary search, and no key twice.
template <std::size_t N>
constexpr bool isSortedByKey(const CatalogueEntry (&table)[N]) {
    return std::adjacent_find(std::begin(table), std::end(table),
                              [](const CatalogueEntry& a, const CatalogueEntry& b) {
                                  return !(a.key < b.key);
                              }) == std::end(table);
}

}  // namespace tavlo::core
