// Little-endian reads and writes of image fields. Image records are packed,
// so fields are rarely aligned; they are put together byte by byte, which is
// right whatever the host's byte order.
#pragma once

#include <cstdint>

namespace quarnvm {

inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int64_t readI64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return int64_t(v);
}

inline void writeI64(uint8_t* p, int64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

}  // namespace quarnvm
