#pragma once
// Bytes of sync files, shared by the sync API and the benchmarks' generator.

#include <cstdint>
#include <string>

namespace tavlo::devserver {

// Deterministic content of a generated sync file: the bytes at `offset`,
// computed from the path alone, so thousands of files cost no memory.
void generatedBytes(const std::string& path, uint64_t offset, size_t count, char* out);

}  // namespace tavlo::devserver
