#pragma once

// Files that must never be half-written: the new contents go to a temporary
// file in the target's folder, are flushed to the device, and only then
// renamed over the target (and the folder flushed, so the rename lasts too).
// Until the rename the old file stays as it was; a failure on the way removes
// the temporary file and leaves nothing half-written behind. Serves the
// app's settings file and every downloaded document.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavlo::core {

struct AtomicFileOptions {
    // The temporary file's name: the target's name with this suffix, replacing
    // a leftover of that name; empty gives a fresh unique name beside the
    // target (".<name>.tavlo-XXXXXX"), which never touches another file.
    std::string suffix;
    // Permission bits set exactly; absent keeps those of the file replaced,
    // or gives a new file the usual bits (0666 less the umask).
    std::optional<mode_t> mode;
};

// Replaces `path` with `bytes` as above. Throws std::system_error naming the
// file that failed ("<path>: <reason>").
void replaceFile(const std::string& path, std::string_view bytes,
                 const AtomicFileOptions& options = {});

}  // namespace tavlo::core
