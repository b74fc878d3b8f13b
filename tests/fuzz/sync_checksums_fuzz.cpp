// The checksum file on the stick, which anyone holding the stick can edit.
// Checksums that are read read back exactly as the tool writes them, their
// digests survive the way to hex and back, and from the file on a stick only
// the checksums of the versions the state lists are taken.

#include <filesystem>
#include <string>

#include "checksums.h"
#include "fuzz_input.h"
#include "marker.h"
#include "sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const std::string text = tavlo::fuzz::text(data, size);
    const auto sums = syncstick::parseChecksums(text);
    if (!sums)
        return 0;
    for (const auto& [path, sum] : sums->Files) {
        const auto digest = syncstick::fromHex(syncstick::toHex(sum.sha256));
        check(digest && *digest == sum.sha256, "a digest reads back from its hex digits");
    }
    const auto again = syncstick::parseChecksums(syncstick::checksumsText(*sums));
    check(again && again->Encrypted == sums->Encrypted && again->Files == sums->Files,
          "checksums read back as written");

    // The same file on a stick whose state lists every other path, half of
    // them in another version: only the listed versions' checksums are kept.
    syncstick::StickState state;
    state.Encrypted = sums->Encrypted;
    bool listed = true;
    for (const auto& [path, sum] : sums->Files) {
        if (listed)
            state.Files[path] = sum.fingerprint;
        else
            state.Files[path] = sum.fingerprint + "0";
        listed = !listed;
    }
    const std::filesystem::path root = tavlo::fuzz::scratch() / "stick";
    std::filesystem::create_directories(root / syncstick::k_tool_folder);
    tavlo::fuzz::writeFile(syncstick::checksumPath(root.string()), text);
    const syncstick::Checksums kept = syncstick::loadChecksums(root.string(), state);
    check(kept.Encrypted == sums->Encrypted, "the checksums keep their kind");
    size_t expected = 0;
    listed = true;
    for (const auto& [path, sum] : sums->Files) {
        const auto it = kept.Files.find(path);
        if (listed) {
            check(it != kept.Files.end() && it->second == sum, "a listed version keeps its sum");
            ++expected;
        }
        listed = !listed;
    }
    check(kept.Files.size() == expected, "no checksum of another version or path is kept");

    // A state of the other kind takes none of them.
    state.Encrypted = !sums->Encrypted;
    check(syncstick::loadChecksums(root.string(), state).Files.empty(),
          "checksums of the other kind are not used");
    return 0;
}
