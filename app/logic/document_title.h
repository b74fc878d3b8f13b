#pragma once

// The display title of a document object (a document, a review item, an open
// invoice), shared by every screen that lists or shows documents.

#include <string>

#include "core/api.h"

namespace tavlo::logic {

// Correspondent, type and number (or title) joined with " · "; without any of
// them the file name of its path, else its original file name, else
// "common.document".
std::string title(const core::Json& document);

}  // namespace tavlo::logic
