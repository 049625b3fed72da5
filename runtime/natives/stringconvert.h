// Character-set conversion for the String natives and every native that
// turns text into bytes or bytes into text.  Both run the C library's iconv
// through a 1024-byte output window and end with its flush call, so that a
// stateful target encoding gets its closing shift sequence.
#pragma once
#include <cstdint>

#include "nystring.h"

namespace quarnvm {

// A growable byte block from malloc, so that an array can take it over
// without copying (Array::wrapBuffer).  It keeps room for one spare
// two-byte element past its size, which the array's byte count includes.
struct ConvertedBytes {
    char* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

    ConvertedBytes() = default;
    ConvertedBytes(const ConvertedBytes&) = delete;
    ConvertedBytes& operator=(const ConvertedBytes&) = delete;
    ~ConvertedBytes();

    // False (nothing changed) when the block cannot grow.
    bool append(const char* bytes, uint64_t n);
    // Hands the block over; the caller frees it with free().
    char* release();
};

// Converts length bytes at input from the encoding `from` to `to` and
// appends the output to target.  False on failure, with errno as the
// failing call left it (EINVAL for an unknown encoding name, EILSEQ or
// EINVAL for invalid or incomplete input) or ENOMEM when memory ran out;
// a failed call may leave part of the output in target, which callers drop.
// An empty input converts to nothing and succeeds.
bool convertToBytes(const char* input, uint64_t length, ConvertedBytes& target, const char* from, const char* to);
// The same with a text as target: the appended text ends at the first NUL
// of the whole converted output; every byte before it is kept in order.  A
// text longer than 0xFFFFFFFF bytes fails with ENOMEM.  A failed call leaves
// target as it was.
bool convertToText(const char* input, uint64_t length, nystl::nystring& target, const char* from, const char* to);

}  // namespace quarnvm
