// What the String natives share across their files: how they read the
// receiver and their arguments, how they store a text, and the byte search
// the editing natives reuse.  The natives kept outside string.cpp are
// declared in stringnatives.h.
#pragma once
#include <cstdint>
#include <cstring>

#include "nativeargs.h"

namespace quarnvm {

// The longest text a String value can hold (its length is 32 bits).
constexpr uint64_t kTextLimit = 0xFFFFFFFFu;

// Argument i, or a nil slot when a malformed call passes fewer slots than
// the method declares.
const ValueSlot& argument(ValueSlot* args, int32_t argc, int32_t i);

// The receiver's slot text; a receiver without a text raises
// NullPointerException.
bool receiverText(Context* ctx, ValueSlot* self, TextArg& text);

// Stores a copy of the bytes as a text; a text over kTextLimit bytes, or one
// there is no memory for, raises OutOfMemoryException instead.
bool storeText(Context* ctx, ValueSlot* slot, const char* bytes, uint64_t n);

// The lowest position in from..last where the n needle bytes (n >= 1) start
// in hay, or -1.  last + n never passes the searched text's length.
int64_t firstMatch(const char* hay, uint64_t from, uint64_t last, const char* needle, uint64_t n);

// Copies n bytes; a short part by at most two loads and stores that
// together cover it (overlapping), without a call.
inline void copyPart(char* to, const char* from, uint64_t n) {
    if (n > 16) {
        std::memcpy(to, from, size_t(n));
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n != 0) {
        const char a = from[0], b = from[n >> 1], c = from[n - 1];
        to[0] = a;
        to[n >> 1] = b;
        to[n - 1] = c;
    }
}

}  // namespace quarnvm
