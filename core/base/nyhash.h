#pragma once

#include <cstdint>
#include <cstring>

// A hash of a run of bytes, eight at a time, for the compiler's own open
// tables of texts; any mixing that spreads names sharing long prefixes and
// suffixes over a table will do.  Nothing stored depends on its values.
inline uint64_t nyHashBytes(const char* bytes, uint64_t n) {
    constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
    uint64_t h = n * kMultiplier;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    if (i < n) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, size_t(n - i));
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);
}
