// The manifest of the sync API as a run reads it: the reader that keeps the
// exact number texts, then the checks a path and a tenant code pass before
// anything reaches the stick.

#include <string>

#include "fuzz_input.h"
#include "marker.h"
#include "sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    syncstick::Manifest manifest;
    try {
        manifest = syncstick::parseManifest(tavlo::fuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;  // the run ends with "Antwort von Tavlo unlesbar"
    }
    const std::string root = "/media/stick";
    for (const auto& tenant : manifest.tenants) {
        if (!syncstick::plainName(tenant.code))
            continue;
        const std::string folder = root + "/Tavlo/" + tenant.code + "/Dokumente/";
        for (const auto& file : tenant.files) {
            if (!syncstick::safe(file.path) || file.path.rfind(tenant.code + "/", 0) != 0)
                continue;
            // A path the run accepts never leads out of its tenant's documents.
            for (const bool encrypted : {true, false}) {
                const std::string place = syncstick::local(root, file.path, encrypted);
                check(place.rfind(folder, 0) == 0 && place.size() > folder.size(),
                      "a safe path stays in its tenant's documents");
            }
        }
    }
    return 0;
}
