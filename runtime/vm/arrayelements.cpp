// The compound element assignments of the array instructions: one element
// changes in place, computed in the element's own width, and register 0
// receives the result with the element's kind.  Elements and operands of
// kinds an operation does not handle leave both the element and register 0
// as they were.
#include <cmath>
#include <cstring>

#include "array.h"
#include "context.h"
#include "vmruntime.h"
#include "wrappingmath.h"

namespace quarnvm {

namespace {

bool integralType(uint32_t t) { return t >= VT_BYTE && t <= VT_LONG; }
bool numericKind(uint8_t k) { return k >= VT_BYTE && k <= VT_DOUBLE; }
bool unsignedType(uint32_t t) { return t == VT_BYTE || t == VT_CHAR; }

// The element's address after the index check (raised when outside the
// array), or null when the array has no storage.
uint8_t* elementAt(Context* ctx, Array* a, const ValueSlot& indexSlot) {
    int64_t index = Array::indexValue(indexSlot);
    if (index < 0 || uint64_t(index) >= a->elementCount()) {
        ctx->raiseIndexOutOfBounds(a, index);
        return nullptr;
    }
    if (a->data == nullptr) return nullptr;
    return static_cast<uint8_t*>(a->data) + uint64_t(index) * Array::elementSize(a->type);
}

// An integer element widened by its type: byte and char zero-extended,
// short and int sign-extended.
int64_t loadInteger(uint32_t type, const uint8_t* p) {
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

// Stores the low bits of the value in the element's width and hands the
// stored value to the result with the element's kind.
void storeInteger(uint32_t type, uint8_t* p, int64_t value, ValueSlot& result) {
    switch (type) {
        case VT_BYTE: {
            uint8_t v = uint8_t(value);
            *p = v;
            result.setByte(v);
            break;
        }
        case VT_CHAR: {
            uint16_t v = uint16_t(value);
            std::memcpy(p, &v, 2);
            result.setChar(v);
            break;
        }
        case VT_SHORT: {
            int16_t v = int16_t(uint16_t(value));
            std::memcpy(p, &v, 2);
            result.setShort(v);
            break;
        }
        case VT_INT: {
            int32_t v = int32_t(uint32_t(value));
            std::memcpy(p, &v, 4);
            result.setInt(v);
            break;
        }
        default:
            std::memcpy(p, &value, 8);
            result.setLong(value);
            break;
    }
}

void setByType(uint32_t type, int64_t value, ValueSlot& result) {
    switch (type) {
        case VT_BYTE: result.setByte(uint8_t(value)); break;
        case VT_CHAR: result.setChar(uint16_t(value)); break;
        case VT_SHORT: result.setShort(int16_t(uint16_t(value))); break;
        case VT_INT: result.setInt(int32_t(uint32_t(value))); break;
        default: result.setLong(value); break;
    }
}

double loadDouble(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

double operandAsDouble(const ValueSlot& v) { return v.kind() == VT_DOUBLE ? v.asDouble() : double(v.integerValue()); }

// A double result stored into an integer element: truncated toward zero in
// the element's width (NaN and out-of-range values give the most negative
// value of that width).
int64_t truncateForType(uint32_t type, double d) {
    if (type == VT_LONG) return truncateToInt64(d);
    if (type == VT_INT) return truncateToInt32(d);
    double limit = type == VT_SHORT ? 32768.0 : type == VT_CHAR ? 65536.0 : 256.0;
    double low = type == VT_SHORT ? -32768.0 : 0.0;
    if (std::isnan(d) || d <= low - 1.0 || d >= limit) return type == VT_SHORT ? -32768 : 0;
    return int64_t(d);
}

uint64_t wrapAdd(int64_t a, int64_t b) { return uint64_t(a) + uint64_t(b); }

using namespace arith;

bool zeroOperand(const ValueSlot& v) { return v.kind() == VT_DOUBLE ? v.asDouble() == 0.0 : v.integerValue() == 0; }

void arithmetic(Context* ctx, Array* a, const ValueSlot& index, const ValueSlot& v, Arith op, ValueSlot& result) {
    uint8_t* p = elementAt(ctx, a, index);
    if (p == nullptr) return;
    const uint32_t type = a->type;
    if (!numericKind(v.kind()) || (!integralType(type) && type != VT_DOUBLE)) return;
    if (op == DIV && zeroOperand(v)) {
        ctx->raiseDivByZero();
        return;
    }
    if (type == VT_DOUBLE) {
        double d = applyReal(op, loadDouble(p), operandAsDouble(v));
        std::memcpy(p, &d, 8);
        result.setDouble(d);
        return;
    }
    int64_t e = loadInteger(type, p);
    if (v.kind() == VT_DOUBLE) {
        storeInteger(type, p, truncateForType(type, applyReal(op, double(e), v.asDouble())), result);
        return;
    }
    // Widened by kind, both sides fit 64 bits; the sum, difference and
    // product wrap in the element's width when stored, and a quotient of two
    // unsigned narrow values is the same signed or not.
    storeInteger(type, p, apply64(op, e, v.integerValue()), result);
}

// The integer-only operations: the element (byte to long) and an integer
// operand, taken by its kind's width and signedness (an int -1 is -1 also
// for a long element, and a negative divisor keeps its sign).
template <typename Op>
void integerOnly(Context* ctx, Array* a, const ValueSlot& index, const ValueSlot& v, ValueSlot& result, Op op) {
    uint8_t* p = elementAt(ctx, a, index);
    if (p == nullptr) return;
    if (!integralType(a->type) || !integralType(v.kind())) return;
    int64_t r = 0;
    if (!op(a->type, loadInteger(a->type, p), v.integerValue(), r)) return;
    storeInteger(a->type, p, r, result);
}

void step(Context* ctx, Array* a, const ValueSlot& index, int64_t delta, int prefix, ValueSlot& result) {
    uint8_t* p = elementAt(ctx, a, index);
    if (p == nullptr || !integralType(a->type)) return;
    int64_t old = loadInteger(a->type, p);
    ValueSlot stored;
    storeInteger(a->type, p, int64_t(wrapAdd(old, delta)), stored);
    if (prefix) result.assign(stored);
    else setByType(a->type, old, result);
    stored.clear();
}

}  // namespace

void Array::incrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    step(ctx, this, index, 1, prefix, result);
}

void Array::decrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    step(ctx, this, index, -1, prefix, result);
}

void Array::shlElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    integerOnly(ctx, this, index, v, result, [](uint32_t type, int64_t e, int64_t n, int64_t& r) {
        uint32_t count = uint32_t(n) & (type == VT_LONG ? 63u : 31u);
        r = int64_t(uint64_t(e) << count);
        return true;
    });
}

void Array::shrElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    integerOnly(ctx, this, index, v, result, [](uint32_t type, int64_t e, int64_t n, int64_t& r) {
        uint32_t count = uint32_t(n) & (type == VT_LONG ? 63u : 31u);
        // Byte and char are held zero-extended, so the shift is logical;
        // short, int and long shift their sign in.
        r = unsignedType(type) ? int64_t(uint64_t(e) >> count) : (e >> count);
        return true;
    });
}

void Array::addElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    arithmetic(ctx, this, index, v, ADD, result);
}
void Array::subElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    arithmetic(ctx, this, index, v, SUB, result);
}
void Array::mulElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    arithmetic(ctx, this, index, v, MUL, result);
}
void Array::divElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    arithmetic(ctx, this, index, v, DIV, result);
}

void Array::modElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    // Checked before the element is touched: a zero divisor changes nothing.
    uint8_t* p = elementAt(ctx, this, index);
    if (p == nullptr || !integralType(type) || !integralType(v.kind())) return;
    int64_t n = v.integerValue();
    if (n == 0) {
        ctx->raiseDivByZero();
        return;
    }
    int64_t e = loadInteger(type, p);
    storeInteger(type, p, rem64(e, n), result);
}

void Array::andElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    integerOnly(ctx, this, index, v, result, [](uint32_t, int64_t e, int64_t n, int64_t& r) {
        r = e & n;
        return true;
    });
}

void Array::orElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    integerOnly(ctx, this, index, v, result, [](uint32_t, int64_t e, int64_t n, int64_t& r) {
        r = e | n;
        return true;
    });
}

void Array::xorElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    integerOnly(ctx, this, index, v, result, [](uint32_t, int64_t e, int64_t n, int64_t& r) {
        r = e ^ n;
        return true;
    });
}

}  // namespace quarnvm
