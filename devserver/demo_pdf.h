#pragma once
// Demo files drawn with cairo: letters as multi-page PDFs, and a photographed
// receipt as PNG.

#include <string>
#include <vector>

namespace tavlo::devserver {

// One PDF page per entry of `pages`; lines of a page are separated by "\n".
// The output is deterministic (fixed creation date), so equal input gives
// equal bytes and equal content hashes.
std::string renderPdf(const std::string& letterhead, const std::vector<std::string>& pages);
std::string renderPng(const std::string& heading, const std::string& text);

}  // namespace tavlo::devserver
