// The records of an image's resources (text literals, byte arrays and the
// like), which an operand of kind resource names by their offset from the
// end of its instruction: the cache pointer at byte 4, the type at byte 16
// (0 for a text), the length at byte 20, the bytes from byte 28.
#pragma once
#include <cstdint>
#include <cstring>

#include "valueslot.h"

namespace quarnvm {

constexpr int RESOURCE_CACHE = 4, RESOURCE_TYPE = 16, RESOURCE_LENGTH = 20, RESOURCE_BYTES = 28;

// The text a record holds, as a read of it leaves it in an empty slot:
// uncounted, over the image's bytes.  False, out untouched, for a record of
// any other type.
inline bool textOfResource(const uint8_t* record, ValueSlot& out) {
    uint32_t type;
    int64_t length;
    std::memcpy(&type, record + RESOURCE_TYPE, sizeof type);
    if (type != 0) return false;
    std::memcpy(&length, record + RESOURCE_LENGTH, sizeof length);
    out.payload = uint64_t(reinterpret_cast<uintptr_t>(record + RESOURCE_BYTES));
    out.length = uint32_t(length);
    out.flags = uint8_t(VT_STRING | ValueSlot::BORROWED);
    return true;
}

}  // namespace quarnvm
