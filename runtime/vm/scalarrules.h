// The value rules of the scalar kinds, on a kind and its payload bits: how a
// payload reads as an integer or a double, promotion of two operands to int,
// long or double, the integer rules (shifts, remainder, bitwise), and the
// three-way comparison.  The slot operations of arithmetic.cpp and
// compare.cpp and the run loop's direct paths both compute through these, so
// an instruction gives the same result on either path.
#pragma once
#include <cstdint>
#include <cstring>

#include "forceinline.h"
#include "valueslot.h"
#include "wrappingmath.h"

namespace quarnvm::scalar {

QUARN_FORCE_INLINE inline bool numeric(uint8_t k) { return k >= VT_BYTE && k <= VT_DOUBLE; }
QUARN_FORCE_INLINE inline bool integral(uint8_t k) { return k >= VT_BYTE && k <= VT_LONG; }

// The integer value by the kind's width and signedness (byte and char
// unsigned, short, int and long signed).
QUARN_FORCE_INLINE inline int64_t integerOf(uint8_t k, uint64_t p) {
    switch (k) {
        case VT_BYTE: return uint8_t(p);
        case VT_CHAR: return uint16_t(p);
        case VT_SHORT: return int16_t(uint16_t(p));
        case VT_INT: return int32_t(uint32_t(p));
        default: return int64_t(p);
    }
}

QUARN_FORCE_INLINE inline double doubleOf(uint64_t p) {
    double d;
    std::memcpy(&d, &p, sizeof d);
    return d;
}

QUARN_FORCE_INLINE inline uint64_t bitsOf(double d) {
    uint64_t p;
    std::memcpy(&p, &d, sizeof p);
    return p;
}

QUARN_FORCE_INLINE inline double realOf(uint8_t k, uint64_t p) { return k == VT_DOUBLE ? doubleOf(p) : double(integerOf(k, p)); }

// -1, 0 or 1 for two numeric values; a NaN on either side gives -1.
QUARN_FORCE_INLINE inline int32_t numericCompare(uint8_t ka, uint64_t pa, uint8_t kb, uint64_t pb) {
    if (ka == VT_INT && kb == VT_INT) {
        const int32_t x = int32_t(uint32_t(pa)), y = int32_t(uint32_t(pb));
        return x == y ? 0 : (x > y ? 1 : -1);
    }
    if (ka == VT_DOUBLE || kb == VT_DOUBLE) {
        const double x = realOf(ka, pa), y = realOf(kb, pb);
        if (x == y) return 0;
        return x > y ? 1 : -1;
    }
    const int64_t x = integerOf(ka, pa), y = integerOf(kb, pb);
    if (x == y) return 0;
    return x > y ? 1 : -1;
}

// A value of a plain scalar kind: the kind and the payload at its width.
struct Value {
    uint64_t bits;
    uint8_t kind;
};

// A zero integer divisor raises; a double divisor never does.
QUARN_FORCE_INLINE inline bool zeroDivisor(arith::Arith op, Value b) {
    return op == arith::DIV && integral(b.kind) && integerOf(b.kind, b.bits) == 0;
}

// a op b promoted to double, long or int (both numeric, no zero divisor).
QUARN_FORCE_INLINE inline Value binary(arith::Arith op, Value a, Value b) {
    if (a.kind == VT_INT && b.kind == VT_INT)
        return {uint32_t(arith::apply32(op, int32_t(uint32_t(a.bits)), int32_t(uint32_t(b.bits)))), VT_INT};
    if (a.kind == VT_DOUBLE || b.kind == VT_DOUBLE)
        return {bitsOf(arith::applyReal(op, realOf(a.kind, a.bits), realOf(b.kind, b.bits))), VT_DOUBLE};
    if (a.kind == VT_LONG || b.kind == VT_LONG)
        return {uint64_t(arith::apply64(op, integerOf(a.kind, a.bits), integerOf(b.kind, b.bits))), VT_LONG};
    return {uint32_t(arith::apply32(op, int32_t(integerOf(a.kind, a.bits)), int32_t(integerOf(b.kind, b.bits)))),
            VT_INT};
}

// The low bits of the kind's width.
QUARN_FORCE_INLINE inline uint64_t narrowed(uint8_t k, int64_t v) {
    switch (k) {
        case VT_BYTE: return uint8_t(v);
        case VT_CHAR:
        case VT_SHORT: return uint16_t(v);
        case VT_INT: return uint32_t(v);
        default: return uint64_t(v);
    }
}

// a op= b computed in a's kind (both numeric, no zero divisor): the new
// payload of a.
QUARN_FORCE_INLINE inline uint64_t binaryInPlace(arith::Arith op, Value a, Value b) {
    if (a.kind == VT_DOUBLE) return bitsOf(arith::applyReal(op, doubleOf(a.bits), realOf(b.kind, b.bits)));
    if (b.kind == VT_DOUBLE) {
        const double d = arith::applyReal(op, double(integerOf(a.kind, a.bits)), doubleOf(b.bits));
        return narrowed(a.kind, a.kind == VT_LONG ? truncateToInt64(d) : int64_t(truncateToInt32(d)));
    }
    if (a.kind == VT_LONG || b.kind == VT_LONG)
        return narrowed(a.kind, arith::apply64(op, integerOf(a.kind, a.bits), integerOf(b.kind, b.bits)));
    return narrowed(a.kind, arith::apply32(op, int32_t(integerOf(a.kind, a.bits)), int32_t(integerOf(b.kind, b.bits))));
}

enum IntOp { SHL, SHR, MOD, AND, OR, XOR };

// The integer rule on a widened value of the kind: shifts in 32 bits (64 for
// a long), remainder and bitwise operations in 64 bits.
QUARN_FORCE_INLINE inline int64_t integerRule(IntOp op, uint8_t kind, int64_t x, int64_t n) {
    switch (op) {
        case SHL:
            if (kind == VT_LONG) return int64_t(uint64_t(x) << (n & 63));
            return int32_t(uint32_t(x) << (n & 31));
        case SHR:
            if (kind == VT_LONG) return x >> (n & 63);
            return int32_t(x) >> (n & 31);
        case MOD: return arith::rem64(x, n);
        case AND: return x & n;
        case OR: return x | n;
        default: return x ^ n;
    }
}

// The result of an integer rule as the instruction leaves it in register 0:
// a shift of a kind narrower than long gives an int, the others a long.
QUARN_FORCE_INLINE inline Value integerResult(IntOp op, uint8_t kind, int64_t r) {
    if ((op == SHL || op == SHR) && kind != VT_LONG) return {uint32_t(r), VT_INT};
    return {uint64_t(r), VT_LONG};
}

// The second operand of an integer rule read from a value: as a long, or
// as an int for the shifts (a double truncated, kinds without a number 0).
QUARN_FORCE_INLINE inline int64_t countOf(IntOp op, Value v) {
    if (v.kind == VT_DOUBLE) {
        const double d = doubleOf(v.bits);
        return (op == SHL || op == SHR) ? int64_t(truncateToInt32(d)) : truncateToInt64(d);
    }
    const int64_t n = integral(v.kind) ? integerOf(v.kind, v.bits) : 0;
    return (op == SHL || op == SHR) ? int64_t(int32_t(n)) : n;
}

// A value converted by a typed move to the target kind (double, int, long,
// char, byte or short): a double truncated toward zero, a bool as 0 or 1.
// Kinds without a number are left as they are.
QUARN_FORCE_INLINE inline Value converted(Value v, uint8_t target) {
    if (v.kind < VT_BYTE || v.kind > VT_BOOL) return v;
    int64_t i;
    double d;
    if (v.kind == VT_DOUBLE) {
        d = doubleOf(v.bits);
        i = target == VT_LONG ? truncateToInt64(d) : int64_t(truncateToInt32(d));
    } else {
        i = v.kind == VT_BOOL ? (uint8_t(v.bits) != 0 ? 1 : 0) : integerOf(v.kind, v.bits);
        d = double(i);
    }
    if (target == VT_DOUBLE) return {bitsOf(d), VT_DOUBLE};
    return {narrowed(target, i), target};
}

}  // namespace quarnvm::scalar
