#pragma once

// Helpers of the fuzz targets: the input as text or as several parts, a check
// that ends the run like a crash (so libFuzzer keeps the input), and a private
// scratch folder for targets that read files.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at NUL bytes into at most `most` parts; the last part runs to
// the end. Lets one input carry a request's answer and the next one.
inline std::vector<std::string> parts(std::string_view input, std::size_t most) {
    std::vector<std::string> out;
    while (out.size() + 1 < most) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos)
            break;
        out.emplace_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.emplace_back(input);
    return out;
}

// A property every input must keep; a broken one counts as a crash.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A folder of this process, on a file system in memory where there is one,
// so a target that writes files stays fast; removed at exit.
inline const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const std::filesystem::path shm = "/dev/shm";
            const auto base =
                std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
            path = base / ("tavlo-fuzz-" + std::to_string(::getpid()));
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace tavlo::fuzz
