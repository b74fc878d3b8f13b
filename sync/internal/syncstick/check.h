#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace syncstick {

// The outcome of checking a stick's copies against their checksums.
struct CheckResult {
    int64_t Files = 0;                 // files the state lists
    int64_t OK = 0;                    // read back as recorded
    std::vector<std::string> Damaged;  // server paths, ascending byte order
    std::vector<std::string> Missing;
    int64_t New = 0;  // fetched before checksums existed: recorded now

    nlohmann::ordered_json toJSON() const;
};

// Called after each file: how many are done, out of how many.
using CheckProgress = std::function<void(int64_t checked, int64_t total)>;

// Reads every copy the stick's state lists, in ascending byte order of the
// server paths, and compares its SHA-256 with the recorded one (and, on a
// readable stick, its size with the fingerprint's). Damaged and missing files
// leave the state and the checksums, so the next sync fetches them again;
// their copies stay where they are until then. Copies without a checksum get
// one now. Works without configuration or server.
//
// Throws an Error for a folder that is no marked stick and while another run
// works on the stick; the platform failure when a copy cannot be read for
// another reason than damage, or the state cannot be saved.
CheckResult Check(const std::string& root, const CheckProgress& progress = {});

}  // namespace syncstick
