// The integer arithmetic of the instructions: two's-complement wrap-around,
// and no trap where the quotient cannot be represented (the most negative
// value divided by -1 gives itself, its remainder is 0).  Divisors of zero
// are refused by the callers before they get here.
#pragma once
#include <cstdint>

namespace quarnvm::arith {

enum Arith { ADD, SUB, MUL, DIV };

inline int32_t div32(int32_t x, int32_t y) { return y == -1 ? int32_t(0u - uint32_t(x)) : x / y; }
inline int64_t div64(int64_t x, int64_t y) { return y == -1 ? int64_t(0ull - uint64_t(x)) : x / y; }
inline int64_t rem64(int64_t x, int64_t y) { return y == -1 ? 0 : x % y; }

inline int32_t apply32(Arith op, int32_t x, int32_t y) {
    switch (op) {
        case ADD: return int32_t(uint32_t(x) + uint32_t(y));
        case SUB: return int32_t(uint32_t(x) - uint32_t(y));
        case MUL: return int32_t(uint32_t(x) * uint32_t(y));
        default: return div32(x, y);
    }
}

inline int64_t apply64(Arith op, int64_t x, int64_t y) {
    switch (op) {
        case ADD: return int64_t(uint64_t(x) + uint64_t(y));
        case SUB: return int64_t(uint64_t(x) - uint64_t(y));
        case MUL: return int64_t(uint64_t(x) * uint64_t(y));
        default: return div64(x, y);
    }
}

inline double applyReal(Arith op, double x, double y) {
    switch (op) {
        case ADD: return x + y;
        case SUB: return x - y;
        case MUL: return x * y;
        default: return x / y;
    }
}

}  // namespace quarnvm::arith
