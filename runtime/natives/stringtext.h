// What the String natives share across their files: how they read the
// receiver and their arguments, how they store a text, and the byte search
// the editing natives reuse.  The natives kept outside string.cpp are
// declared in stringnatives.h.
#pragma once
#include <cstdint>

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

}  // namespace quarnvm
