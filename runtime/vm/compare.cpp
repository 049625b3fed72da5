// Comparisons: cmp and its compare flag, the predicates of counted loops by
// kind pair and operator, the compare table, and the two complements.
#include "context.h"
#include "object.h"
#include "scalarrules.h"

namespace quarnvm {

namespace {

using scalar::numeric;
using scalar::numericCompare;

// ---- counted-loop predicates ----

template <uint8_t K>
struct KindValue;
// The six readers below widen payload bits by the signedness of the kind. A byte is unsigned, so
// payload 0xFF reads as 255.
template <>
struct KindValue<VT_BYTE> {
    static int64_t get(const ValueSlot& s) { return uint8_t(s.payload); }
};
// A char is unsigned too: 0xFFFF reads as 65535, where the same bits in a short read as -1.
template <>
struct KindValue<VT_CHAR> {
    static int64_t get(const ValueSlot& s) { return uint16_t(s.payload); }
};
template <>
struct KindValue<VT_SHORT> {
    static int64_t get(const ValueSlot& s) { return int16_t(uint16_t(s.payload)); }
};
// The cast to 32 bits drops whatever lies in the upper half of the payload, and the signed cast
// then extends the sign, so 0xFFFFFFFF gives -1.
template <>
struct KindValue<VT_INT> {
    static int64_t get(const ValueSlot& s) { return int32_t(uint32_t(s.payload)); }
};
template <>
struct KindValue<VT_LONG> {
    static int64_t get(const ValueSlot& s) { return int64_t(s.payload); }
};
template <>
struct KindValue<VT_DOUBLE> {
    static double get(const ValueSlot& s) { return s.asDouble(); }
};

// Kinds and operator are fixed at compile time, so a loop test picked from the table does no
// dispatch on kinds.
template <uint8_t F, uint8_t S, int Op>
bool predicate(const ValueSlot& a, const ValueSlot& b) {
    if constexpr (F == VT_DOUBLE || S == VT_DOUBLE) {
        // One double operand turns the other into a double, so a long beyond 2^53 may be rounded
        // before the test.
        double x = double(KindValue<F>::get(a)), y = double(KindValue<S>::get(b));
        return loopComparisonHolds(Op, x, y);
    } else {
        int64_t x = KindValue<F>::get(a), y = KindValue<S>::get(b);
        return loopComparisonHolds(Op, x, y);
    }
}

// 6 left kinds by 6 right kinds by 6 operators make 216 entries; 11 by 11 kinds make 121. Both
// tables hold null pointers until initCompareTables has run.
LoopPredicate loopConditionTable[216];
CompareRoutine compareTable[121];

template <uint8_t F, uint8_t S>
void fillPair() {
    // Numeric kinds count from 1, hence the subtractions. Kinds 2 and 3 give (1 * 6 + 2) * 6 = 48,
    // so their operators fill 48 to 53. loopCondition must use the same formula.
    int base = ((F - 1) * 6 + (S - 1)) * 6;
    loopConditionTable[base + 0] = predicate<F, S, 0>;
    loopConditionTable[base + 1] = predicate<F, S, 1>;
    loopConditionTable[base + 2] = predicate<F, S, 2>;
    loopConditionTable[base + 3] = predicate<F, S, 3>;
    loopConditionTable[base + 4] = predicate<F, S, 4>;
    loopConditionTable[base + 5] = predicate<F, S, 5>;
}

template <uint8_t F>
void fillRow() {
    fillPair<F, VT_BYTE>();
    fillPair<F, VT_CHAR>();
    fillPair<F, VT_SHORT>();
    fillPair<F, VT_INT>();
    fillPair<F, VT_LONG>();
    fillPair<F, VT_DOUBLE>();
}

// ---- compare-table routines ----

void typeError(Context* ctx, const ValueSlot&, const ValueSlot&) {
    // Raises instead of answering: the compare flag is not written here.
    ctx->raiseIllegalArgument(nystl::nystring("type can not compare"));
}
void flagZero(Context* ctx, const ValueSlot&, const ValueSlot&) { ctx->compareFlag = 0; }
void flagLess(Context* ctx, const ValueSlot&, const ValueSlot&) { ctx->compareFlag = -1; }
void compareNumbers(Context* ctx, const ValueSlot& a, const ValueSlot& b) {
    ctx->compareFlag = numericCompare(a.kind(), a.payload, b.kind(), b.payload);
}
void compareBools(Context* ctx, const ValueSlot& a, const ValueSlot& b) {
    // Only the low byte of each payload counts, and false orders before true.
    uint8_t x = uint8_t(a.payload), y = uint8_t(b.payload);
    ctx->compareFlag = x == y ? 0 : (x > y ? 1 : -1);
}
// Compares the payload bits, not the characters, and gives no ordering: different payloads always
// set -1.
void sameText(Context* ctx, const ValueSlot& a, const ValueSlot& b) { ctx->compareFlag = a.payload == b.payload ? 0 : -1; }
void sameObject(Context* ctx, const ValueSlot& a, const ValueSlot& b) {
    ctx->compareFlag = a.payload == b.payload ? 0 : -1;
}

}  // namespace

void initCompareTables() {
    fillRow<VT_BYTE>();
    fillRow<VT_CHAR>();
    fillRow<VT_SHORT>();
    fillRow<VT_INT>();
    fillRow<VT_LONG>();
    fillRow<VT_DOUBLE>();
    for (uint8_t f = 0; f <= 10; ++f) {
        for (uint8_t s = 0; s <= 10; ++s) {
            // The default for each pair that no test below claims, such as a string against an
            // object. The first matching test wins.
            CompareRoutine r = typeError;
            if (f == VT_VOID && s == VT_VOID) r = flagZero;
            else if (f == VT_VOID && (s == VT_STRING || s == VT_OBJECT)) r = flagLess;
            else if ((f == VT_STRING || f == VT_OBJECT) && s == VT_VOID) r = flagLess;
            else if (numeric(f) && numeric(s)) r = compareNumbers;
            else if (f == VT_BOOL && s == VT_BOOL) r = compareBools;
            else if (f == VT_STRING && s == VT_STRING) r = sameText;
            else if (f == VT_OBJECT && s == VT_OBJECT) r = sameObject;
            compareTable[f * 11 + s] = r;
        }
    }
}

// Answers null for a kind that is not numeric or an operator outside 0 to 5, so the caller must
// check before calling through the result.
LoopPredicate loopCondition(uint8_t f, uint8_t s, int64_t code) {
    if (!numeric(f) || !numeric(s) || code < 0 || code > 5) return nullptr;
    return loopConditionTable[((f - 1) * 6 + (s - 1)) * 6 + code];
}

// The bound on both kinds keeps the index at 10 * 11 + 10 = 120 or less, the last entry.
CompareRoutine compareRoutine(uint8_t f, uint8_t s) { return f <= 10 && s <= 10 ? compareTable[f * 11 + s] : nullptr; }

// ---- executors -----------------------------------------------------------------------------------------------

void Context::execCmp() {
    // The kind of the first operand picks the branch; the second is read only as far as that
    // branch needs it.
    ValueSlot a;
    readOperand(0, a);
    uint8_t ka = a.kind();
    if (ka == VT_VOID) {
        ValueSlot b;
        readOperand(1, b);
        // Nothing equals only nothing; against any other kind the flag is -1.
        compareFlag = b.kind() == VT_VOID ? 0 : -1;
        b.clear();
        return;
    }
    if (numeric(ka)) {
        // Immediates are compared straight from the instruction.
        int64_t v = operandValue(1);
        switch (operandKind(1)) {
            case OPK_INT: compareFlag = numericCompare(ka, a.payload, VT_INT, uint64_t(v)); return;
            case OPK_LONG: compareFlag = numericCompare(ka, a.payload, VT_LONG, uint64_t(v)); return;
            case OPK_DOUBLE: compareFlag = numericCompare(ka, a.payload, VT_DOUBLE, uint64_t(v)); return;
            case OPK_BYTE: compareFlag = numericCompare(ka, a.payload, VT_BYTE, uint64_t(v)); return;
            case OPK_CHAR: compareFlag = numericCompare(ka, a.payload, VT_CHAR, uint64_t(v)); return;
            case OPK_SHORT: compareFlag = numericCompare(ka, a.payload, VT_SHORT, uint64_t(v)); return;
            default: break;
        }
        ValueSlot b;
        readOperand(1, b);
        uint8_t kb = b.kind();
        // A number against nothing sets 1. A second operand that is neither nothing nor numeric
        // leaves the flag as it was.
        if (kb == VT_VOID) compareFlag = 1;
        else if (numeric(kb)) compareFlag = numericCompare(ka, a.payload, kb, b.payload);
        b.clear();
        return;
    }
    if (ka == VT_BOOL) {
        if (operandKind(1) == OPK_BOOL) {
            // Any nonzero immediate counts as true. The flag only tells equal (0) from different
            // (1), without an order.
            compareFlag = uint8_t(a.payload) == (operandValue(1) != 0 ? 1 : 0) ? 0 : 1;
            return;
        }
        ValueSlot b;
        readOperand(1, b);
        // A second operand of another kind counts as different; no error is raised.
        compareFlag = (b.kind() == VT_BOOL && uint8_t(b.payload) == uint8_t(a.payload)) ? 0 : 1;
        b.clear();
        return;
    }
    if (ka == VT_STRING || ka == VT_OBJECT) {
        ValueSlot b;
        readOperand(1, b);
        uint8_t kb = b.kind();
        if (kb == VT_VOID) compareFlag = 1;
        else if (kb == ka) compareFlag = b.payload == a.payload ? 0 : 1;
        b.clear();
    }
    // Reached with a string or object in the slot, whose reference must be given back. The number,
    // bool and nothing branches return earlier because those kinds hold nothing counted.
    a.clear();
}

void Context::execNot() {
    ValueSlot a;
    readOperand(0, a);
    switch (a.kind()) {
        case VT_BYTE:
        case VT_CHAR:
        case VT_SHORT:
        // The narrow kinds share this case, so their complement is always stored as an int: a byte
        // of 15 gives -16.
        case VT_INT: registers[0].setInt(~a.integerValue()); break;
        case VT_LONG: registers[0].setLong(~a.integerValue()); break;
        // An object's payload is not looked at; the result is the long -1.
        case VT_OBJECT: registers[0].setLong(-1); break;
        default: break;
    }
    a.clear();
}

void Context::execCpl() {
    ValueSlot a;
    readOperand(0, a);
    // Only a bool that is true gives false. Every other operand gives true, even the int 1.
    registers[0].setBool(!(a.kind() == VT_BOOL && uint8_t(a.payload) != 0));
    a.clear();
}

}  // namespace quarnvm
