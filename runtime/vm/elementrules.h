// The value rules of packed scalar array elements: how an element of each
// scalar type reads as a value, how a stored value is converted to the
// element's type, and the compound assignments computed in the element's
// own width.  Array's element operations (array.cpp, arrayelements.cpp) and
// the run loop's direct element paths both go through these, so an element
// instruction leaves the same element and result on either path.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "forceinline.h"
#include "scalarrules.h"
#include "wrappingmath.h"

namespace quarnvm::element {

using scalar::Value;

inline bool integralType(uint32_t t) { return t >= VT_BYTE && t <= VT_LONG; }
inline bool numericKind(uint8_t k) { return k >= VT_BYTE && k <= VT_DOUBLE; }
inline bool unsignedType(uint32_t t) { return t == VT_BYTE || t == VT_CHAR; }
// The element types stored packed (not in value slots).
inline bool packedType(uint32_t t) { return t >= VT_BYTE && t <= VT_BOOL; }

QUARN_FORCE_INLINE inline uint32_t packedSize(uint32_t type) {
    switch (type) {
        case VT_BYTE: case VT_BOOL: return 1;
        case VT_CHAR: case VT_SHORT: return 2;
        case VT_INT: return 4;
        default: return 8;
    }
}

// An integer element widened by its type: byte and char zero-extended,
// short and int sign-extended.
QUARN_FORCE_INLINE inline int64_t loadInteger(uint32_t type, const uint8_t* p) {
    switch (type) {
        case VT_BYTE: return *p;
        case VT_CHAR: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case VT_SHORT: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case VT_INT: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            int64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

// An integer value of an element type as a register holds it: the element's
// kind and the value's low bits at that kind's width.
QUARN_FORCE_INLINE inline Value integerValue(uint32_t type, int64_t value) {
    switch (type) {
        case VT_BYTE: return {uint8_t(value), VT_BYTE};
        case VT_CHAR: return {uint16_t(value), VT_CHAR};
        case VT_SHORT: return {uint16_t(value), VT_SHORT};
        case VT_INT: return {uint32_t(value), VT_INT};
        default: return {uint64_t(value), VT_LONG};
    }
}

// Stores the low bits of the value in the element's width; the stored value
// with the element's kind.
inline Value storeInteger(uint32_t type, uint8_t* p, int64_t value) {
    switch (type) {
        case VT_BYTE: *p = uint8_t(value); break;
        case VT_CHAR:
        case VT_SHORT: {
            const uint16_t v = uint16_t(value);
            std::memcpy(p, &v, 2);
            break;
        }
        case VT_INT: {
            const uint32_t v = uint32_t(value);
            std::memcpy(p, &v, 4);
            break;
        }
        default: std::memcpy(p, &value, 8); break;
    }
    return integerValue(type, value);
}

inline double loadDouble(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// A packed element read as a value of the element's kind.
QUARN_FORCE_INLINE inline Value load(uint32_t type, const uint8_t* p) {
    switch (type) {
        case VT_BOOL: return {*p, VT_BOOL};
        case VT_DOUBLE: return {uint64_t(loadInteger(VT_LONG, p)), VT_DOUBLE};
        default: return integerValue(type, loadInteger(type, p));
    }
}

// A value of kind k (byte to bool) stored into a packed element: integers by
// their kind's width and sign into the element's width, a double truncated
// toward zero for integer elements, bool into a double as 0 or 1; a bool
// element takes only a bool.
inline void store(uint32_t type, uint8_t* p, uint8_t k, uint64_t v) {
    auto integer = [&](bool wide) -> int64_t {
        switch (k) {
            case VT_BYTE: case VT_BOOL: return int64_t(uint8_t(v));
            case VT_CHAR: return int64_t(uint16_t(v));
            case VT_SHORT: return int64_t(int16_t(uint16_t(v)));
            case VT_INT: return int64_t(int32_t(uint32_t(v)));
            case VT_DOUBLE: {
                const double d = scalar::doubleOf(v);
                return wide ? truncateToInt64(d) : int64_t(truncateToInt32(d));
            }
            default: return int64_t(v);
        }
    };
    switch (type) {
        case VT_BYTE:
        case VT_CHAR:
        case VT_SHORT:
        case VT_INT:
        case VT_LONG: storeInteger(type, p, integer(type == VT_LONG)); break;
        case VT_DOUBLE: {
            double d;
            if (k == VT_DOUBLE) d = scalar::doubleOf(v);
            else if (k == VT_BOOL) d = uint8_t(v) ? 1.0 : 0.0;
            else d = double(integer(true));
            std::memcpy(p, &d, 8);
            break;
        }
        case VT_BOOL:
            if (k == VT_BOOL) *p = uint8_t(v);
            break;
        default: break;
    }
}

// A double result stored into an integer element: truncated toward zero in
// the element's width (NaN and out-of-range values give the most negative
// value of that width).
inline int64_t truncateForType(uint32_t type, double d) {
    if (type == VT_LONG) return truncateToInt64(d);
    if (type == VT_INT) return truncateToInt32(d);
    const double limit = type == VT_SHORT ? 32768.0 : type == VT_CHAR ? 65536.0 : 256.0;
    const double low = type == VT_SHORT ? -32768.0 : 0.0;
    if (std::isnan(d) || d <= low - 1.0 || d >= limit) return type == VT_SHORT ? -32768 : 0;
    return int64_t(d);
}

// The compound element operations, on an element in range.
enum Compound { ADD, SUB, MUL, DIV, MOD, SHL, SHR, AND, OR, XOR };

// Whether the operation divides by the operand, handles the element type
// and operand kind, and the operand is zero: the caller raises before the
// element is touched.  A double zero divides nothing either.
inline bool zeroDivisor(Compound op, uint32_t type, Value v) {
    if (op == DIV)
        return numericKind(v.kind) && (integralType(type) || type == VT_DOUBLE) &&
               (v.kind == VT_DOUBLE ? scalar::doubleOf(v.bits) == 0.0 : scalar::integerOf(v.kind, v.bits) == 0);
    return op == MOD && integralType(type) && scalar::integral(v.kind) && scalar::integerOf(v.kind, v.bits) == 0;
}

// The element changed by the operation with operand v, the value stored (with
// the element's kind) in result; false, with the element left alone, for an
// element type or operand kind the operation does not handle.  Zero
// divisors are the caller's (zeroDivisor).
QUARN_FORCE_INLINE inline bool compound(Compound op, uint32_t type, uint8_t* p, Value v, Value& result) {
    const int64_t n = scalar::integerOf(v.kind, v.bits);
    switch (op) {
        case ADD:
        case SUB:
        case MUL:
        case DIV: {
            const auto a = arith::Arith(op);
            if (!numericKind(v.kind) || (!integralType(type) && type != VT_DOUBLE)) return false;
            if (type == VT_DOUBLE) {
                const double d = arith::applyReal(a, loadDouble(p), scalar::realOf(v.kind, v.bits));
                std::memcpy(p, &d, 8);
                result = {scalar::bitsOf(d), VT_DOUBLE};
                return true;
            }
            const int64_t e = loadInteger(type, p);
            if (v.kind == VT_DOUBLE) {
                result = storeInteger(type, p, truncateForType(type, arith::applyReal(a, double(e), scalar::doubleOf(v.bits))));
                return true;
            }
            // Widened by kind, both sides fit 64 bits; the sum, difference
            // and product wrap in the element's width when stored, and a
            // quotient of two unsigned narrow values is the same signed or not.
            result = storeInteger(type, p, arith::apply64(a, e, n));
            return true;
        }
        default: break;
    }
    // The integer-only operations: the element (byte to long) and an integer
    // operand, taken by its kind's width and signedness (an int -1 is -1 also
    // for a long element, and a negative divisor keeps its sign).
    if (!integralType(type) || !scalar::integral(v.kind)) return false;
    const int64_t e = loadInteger(type, p);
    int64_t r;
    const uint32_t count = uint32_t(n) & (type == VT_LONG ? 63u : 31u);
    switch (op) {
        case MOD: r = arith::rem64(e, n); break;
        case SHL: r = int64_t(uint64_t(e) << count); break;
        // Byte and char are held zero-extended, so the shift is logical;
        // short, int and long shift their sign in.
        case SHR: r = unsignedType(type) ? int64_t(uint64_t(e) >> count) : (e >> count); break;
        case AND: r = e & n; break;
        case OR: r = e | n; break;
        default: r = e ^ n; break;
    }
    result = storeInteger(type, p, r);
    return true;
}

// An integer element stepped by delta: false for other element types.  The
// stored value goes to result for a prefix step, the old one otherwise.
inline bool step(uint32_t type, uint8_t* p, int64_t delta, bool prefix, Value& result) {
    if (!integralType(type)) return false;
    const int64_t old = loadInteger(type, p);
    const Value stored = storeInteger(type, p, int64_t(uint64_t(old) + uint64_t(delta)));
    result = prefix ? stored : integerValue(type, old);
    return true;
}

}  // namespace quarnvm::element
