// The library's own printf-style formatting engine and number conversion.
// The engine itself is a set of members of nystl::basic_nystring (vformat_at,
// format, append_format, init_format, format_integer_at, format_float_at;
// declared in nystring.h, built in nyformat.cpp for nystring and nywstring);
// this header adds the flag word and the floating-point digit converters.
//
// Floating digits are exact: they come from the exact decimal expansion of
// the binary value, rounded half away from zero at the last digit asked for.
#pragma once
#include <cstdint>

#include "nystring.h"

namespace nystl {

// Flag word passed from the engine to the converters.
enum : uint32_t {
    FMT_PAD_ZERO = 1,     // "0"; %p without a width
    FMT_SIGNED = 2,       // d, i and every floating conversion
    FMT_SHOW_PLUS = 4,    // "+"
    FMT_SHOW_SPACE = 8,   // " "
    FMT_LEFT_ALIGN = 16,  // "-"; a negative width from the arguments
    FMT_ALTERNATE = 32,   // "#"
    FMT_UPPER_CASE = 64,  // X and A
};

// Largest precision of a floating conversion and most significant digits
// float_sig_digits delivers.
inline constexpr int FLOAT_MAX_PRECISION = 17;
// Most fraction digits float_fixed_digits delivers (a larger count is taken
// as this one).
inline constexpr int FLOAT_MAX_FRACTION = 40;
// Size of the buffers handed to float_sig_digits, float_fixed_digits and
// float_to_text: every double fits, all its integer digits included.
inline constexpr int FLOAT_BUFFER_SIZE = 400;

// NUL-terminated floating text without width, flags or sign handling beyond a
// leading "-" for negative values: letter e, E, f, g or G (any other gives the
// empty text), precision as given (the engine passes at most 17; more than 40
// fraction digits are never written, so the text fits FLOAT_BUFFER_SIZE). Exponents have a
// sign and exactly three digits ("e+001"); infinities and not-a-number values
// print "#INF" and "#NaN". "e" with precision 17 shows 17 significant digits.
void float_to_text(char* out, char letter, int precision, double value);

// The first min(n, 17) significant digits of |value|, correctly rounded, as a
// NUL-terminated digit text in buf; *decpt is the decimal-point position
// (value = 0.d1d2... * 10^decpt), *sign 1 for a negative finite value.
// Infinity gives "#INF", not-a-number "#NaN" (position 0, sign 0); values of
// magnitude 1e-307 or less give zeros with position 1. n <= 0 gives no
// digits and position 0. Returns buf.
char* float_sig_digits(double value, int n, int* decpt, int* sign, char* buf);

// The integer digits of |value| followed by n fraction digits, correctly
// rounded; *decpt is the number of integer digits (a carry out of the first
// digit adds one: 0.96 with n = 1 gives "10" and 1). No digits for magnitudes
// of 1e-307 or less and for values below 0.5 with n = 0. Infinity gives
// "#INF" (sign 1 when negative), not-a-number "#NaN". A negative n rounds to
// the left of the decimal point. Returns buf.
char* float_fixed_digits(double value, int n, int* decpt, int* sign, char* buf);

}  // namespace nystl
