// The runtime's time formatter: strftime-style conversions of a broken-down
// time into a library string, with its own English names.
#pragma once
#include <time.h>

#include <cstdint>

#include "nystring.h"

namespace nystl {

// Writes the formatted text into out's buffer from `offset` on, followed by a
// 0 byte that is not counted, and returns the number of characters written.
// The buffer grows like the formatting engine's (2 * count + 1 while the write
// position reaches the element count). The text length is left alone: the
// caller sets it from the result. A lone '%' at the end writes nothing.
uint64_t format_time_at(nystring& out, uint64_t offset, const char* format, const struct tm* time);

}  // namespace nystl
