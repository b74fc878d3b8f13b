#pragma once

// How many shared libraries the process has loaded, the program itself not
// counted: what the start-up report gives beside the first frame. Header-only,
// so the start-up benchmark's plain window counts the same way without
// linking anything of the app.

#include <link.h>

#include <cstddef>

namespace tavlo::core {

inline int loadedLibraries() {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, std::size_t, void* counted) {
            ++*static_cast<int*>(counted);
            return 0;
        },
        &count);
    return count - 1;
}

}  // namespace tavlo::core
