// The machine's arithmetic: the typed value operations on slots (promotion to
// int, long or double, wrap-around in the kind's width, the zero-divisor
// check, the locks of shared slots) and the executors of the arithmetic
// instructions, which find the operands and call them with register 0 as the
// result.
#include <cmath>

#include "context.h"
#include "object.h"
#include "scalarrules.h"
#include "vmclass.h"
#include "wrappingmath.h"

namespace quarnvm {

namespace {

// Holds a slot's read lock for the length of a scope, but only if the slot is shared; an unshared
// slot costs no locking. The choice is made once and kept in held, so the destructor unlocks
// exactly when the constructor locked, on early returns too.
struct ReadGuard {
    const ValueSlot& s;
    bool held;
    explicit ReadGuard(const ValueSlot& slot) : s(slot), held(slot.isShared()) {
        if (held) s.lockRead();
    }
    ~ReadGuard() {
        if (held) s.unlockRead();
    }
};

// The exclusive counterpart of ReadGuard, for operations that change the slot in place.
struct WriteGuard {
    ValueSlot& s;
    bool held;
    explicit WriteGuard(ValueSlot& slot) : s(slot), held(slot.isShared()) {
        if (held) s.lockWrite();
    }
    ~WriteGuard() {
        if (held) s.unlockWrite();
    }
};

using scalar::integral;
using scalar::numeric;

// Widens a numeric slot for double arithmetic. Callers check the kind first. A long beyond 2^53 in
// size may be rounded to the nearest double.
double realOf(const ValueSlot& s) { return s.kind() == VT_DOUBLE ? s.asDouble() : double(s.integerValue()); }

using namespace arith;

// A zero integer divisor raises; a double divisor never does.
bool zeroDivisor(Arith op, const ValueSlot& b) { return op == DIV && integral(b.kind()) && b.integerValue() == 0; }

// Computes a op b into result and leaves both operands alone. Operands that are not numeric, and a
// zero integer divisor, return before result is written, so it keeps what it held. Both read
// guards stay in force until the return, so kinds and values are seen together.
void binary(Arith op, Context* ctx, const ValueSlot& a, const ValueSlot& b, ValueSlot& result) {
    ReadGuard la(a);
    ReadGuard lb(b);
    uint8_t ka = a.kind(), kb = b.kind();
    if (!numeric(ka) || !numeric(kb)) return;
    if (zeroDivisor(op, b)) {
        // Without a context the division is simply dropped: nothing is raised and result is
        // unchanged.
        if (ctx) ctx->raiseDivByZero();
        return;
    }
    // The wider operand decides the result's kind: double before long, long before everything
    // narrower. Two narrow operands are computed as ints, so the bytes 200 and 100 add up to the
    // int 300 and do not wrap at 256.
    if (ka == VT_DOUBLE || kb == VT_DOUBLE) {
        result.setDouble(applyReal(op, realOf(a), realOf(b)));
    } else if (ka == VT_LONG || kb == VT_LONG) {
        result.setLong(apply64(op, a.integerValue(), b.integerValue()));
    } else {
        result.setInt(apply32(op, int32_t(a.integerValue()), int32_t(b.integerValue())));
    }
}

// Stores the low bits of the kind's width into a's payload; a keeps its kind.
void storeBits(ValueSlot& a, int64_t v) { a.payload = scalar::narrowed(a.kind(), v); }

// Copies the bit pattern of d into the payload and does not touch the kind, so a must already be a
// VT_DOUBLE slot.
void storeReal(ValueSlot& a, double d) { std::memcpy(&a.payload, &d, sizeof d); }

// The value of a written into the result in a's kind.
void copyOut(const ValueSlot& a, ValueSlot& result) {
    if (a.kind() == VT_DOUBLE) result.setDouble(a.asDouble());
    else result.setNumber(a.kind(), a.integerValue(), 0);
}

// Computes a op b back into a, which keeps its kind whatever b is, and then copies the stored
// value to result. The write guard spans the read, the computation and the store, so no other
// holder of a's lock sees or changes a value in between. The early returns leave both a and result
// as they were.
void binaryAssign(Arith op, Context* ctx, ValueSlot& a, const ValueSlot& b, ValueSlot& result) {
    WriteGuard la(a);
    ReadGuard lb(b);
    uint8_t ka = a.kind(), kb = b.kind();
    if (!numeric(ka) || !numeric(kb)) return;
    if (zeroDivisor(op, b)) {
        if (ctx) ctx->raiseDivByZero();
        return;
    }
    if (ka == VT_DOUBLE) {
        storeReal(a, applyReal(op, a.asDouble(), realOf(b)));
    } else if (kb == VT_DOUBLE) {
        // An integer slot with a double operand is computed in double and then cut back to an
        // integer: an int 7 multiplied by 1.5 gives 10.5 and stores 10. Kinds narrower than int go
        // through 32 bits first, then storeBits cuts them to their own width.
        double d = applyReal(op, double(a.integerValue()), b.asDouble());
        storeBits(a, ka == VT_LONG ? truncateToInt64(d) : int64_t(truncateToInt32(d)));
    } else if (ka == VT_LONG || kb == VT_LONG) {
        storeBits(a, apply64(op, a.integerValue(), b.integerValue()));
    } else {
        // The sum is made in 32 bits and narrowed on the store: a byte 250 plus 10 computes 260
        // and stores 4.
        storeBits(a, apply32(op, int32_t(a.integerValue()), int32_t(b.integerValue())));
    }
    // Taken from a after the store, so result shows the narrowed value (4 in the byte case above),
    // not the wide intermediate.
    copyOut(a, result);
}

using scalar::IntOp;
using scalar::integerRule;
using enum scalar::IntOp;

// The integer-only operations: remainder, shifts and bit operations. The right operand arrives as
// a plain 64-bit value, so only a needs a guard. A slot of another kind, a double included, leaves
// result untouched.
void integerBinary(IntOp op, Context* ctx, const ValueSlot& a, int64_t n, ValueSlot& result) {
    ReadGuard la(a);
    uint8_t k = a.kind();
    if (!integral(k)) return;
    // The check comes before integerRule, so the remainder is not computed with a zero divisor.
    if (op == MOD && n == 0) {
        if (ctx) ctx->raiseDivByZero();
        return;
    }
    int64_t r = integerRule(op, k, a.integerValue(), n);
    // Shifts of the kinds below long give an int; everything else here gives a long, even for int
    // operands. An int 6 shifted left by 1 is the int 12, while 6 AND 3 is the long 2.
    if ((op == SHL || op == SHR) && k != VT_LONG) result.setInt(r);
    else result.setLong(r);
}

// The in-place form of integerBinary. Here the result has a's kind and not int or long, because it
// is copied from a after the store: a byte 129 shifted left by 1 stores and returns the byte 2.
void integerAssign(IntOp op, Context* ctx, ValueSlot& a, int64_t n, ValueSlot& result) {
    WriteGuard la(a);
    uint8_t k = a.kind();
    if (!integral(k)) return;
    if (op == MOD && n == 0) {
        if (ctx) ctx->raiseDivByZero();
        return;
    }
    storeBits(a, integerRule(op, k, a.integerValue(), n));
    copyOut(a, result);
}

// Adds delta to an integer slot in place; result receives the old value if post is set, else the
// new one. Kinds that are not integral change neither slot.
void step(ValueSlot& a, int delta, bool post, ValueSlot& result) {
    WriteGuard la(a);
    uint8_t k = a.kind();
    if (!integral(k)) return;
    int64_t old = a.integerValue();
    // Added as unsigned, since signed overflow is undefined in C++ and the largest long must wrap.
    // A delta of -1 is sign-extended first, so it still subtracts 1. A byte 255 stepped up
    // computes 256 and stores 0; with post set, result gets 255.
    storeBits(a, int64_t(uint64_t(old) + uint64_t(int64_t(delta))));
    if (post) result.setNumber(k, old, 0);
    else copyOut(a, result);
}

// The member operations of classes compute through these.
void fieldBinaryOp(Context* ctx, int op, ValueSlot& member, ValueSlot& operand, ValueSlot& result) {
    // The value operations take each slot's lock themselves, so none is taken here. Only the
    // division and the remainder can raise, which is why only they receive ctx. An unknown op
    // leaves member and result unchanged.
    switch (op) {
        case FIELD_ADD: ValueSlot::addAssign(member, operand, result); return;
        case FIELD_SUB: ValueSlot::subtractAssign(member, operand, result); return;
        case FIELD_MUL: ValueSlot::multiplyAssign(member, operand, result); return;
        case FIELD_DIV: ValueSlot::divideAssign(member, ctx, operand, result); return;
        case FIELD_MOD: ValueSlot::moduloAssign(member, ctx, operand.integerValue(), result); return;
        case FIELD_SHL: ValueSlot::shiftLeftAssign(member, int32_t(operand.integerValue()), result); return;
        case FIELD_SHR: ValueSlot::shiftRightAssign(member, int32_t(operand.integerValue()), result); return;
        case FIELD_AND: ValueSlot::bitAndAssign(member, operand.integerValue(), result); return;
        case FIELD_OR: ValueSlot::bitOrAssign(member, operand.integerValue(), result); return;
        case FIELD_XOR: ValueSlot::bitXorAssign(member, operand.integerValue(), result); return;
        default: return;
    }
}

// Maps the four step codes to the slot operations; an unknown code does nothing.
void fieldStepOp(int op, ValueSlot& member, ValueSlot& result) {
    switch (op) {
        case FIELD_PRE_INC: ValueSlot::preIncrement(member, result); return;
        case FIELD_PRE_DEC: ValueSlot::preDecrement(member, result); return;
        case FIELD_POST_INC: ValueSlot::postIncrement(member, result); return;
        case FIELD_POST_DEC: ValueSlot::postDecrement(member, result); return;
        default: return;
    }
}

// Its constructor does the work: it fills the fieldArithmetic table with the two functions above,
// so that creating one object is the installation.
struct InstallFieldArithmetic {
    InstallFieldArithmetic() { fieldArithmetic = FieldArithmetic{fieldBinaryOp, fieldStepOp}; }
};

}  // namespace

void installFieldArithmetic() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // the table is written by the first call only and repeated calls are harmless.
    static InstallFieldArithmetic once;
    (void)once;
}

// The kind selects which argument counts: d for VT_DOUBLE, i for the integer kinds. Callers pass 0
// for the other. Any other kind leaves the slot as it is.
void ValueSlot::setNumber(uint8_t k, int64_t i, double d) {
    switch (k) {
        case VT_BYTE: setByte(i); return;
        case VT_CHAR: setChar(i); return;
        case VT_SHORT: setShort(i); return;
        case VT_INT: setInt(i); return;
        case VT_LONG: setLong(i); return;
        case VT_DOUBLE: setDouble(d); return;
        default: return;
    }
}

// Operations that cannot raise pass a null context; the division and the remainder pass the
// caller's, which is needed to report a zero divisor.
void ValueSlot::add(const ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binary(ADD, nullptr, a, b, r); }
void ValueSlot::subtract(const ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binary(SUB, nullptr, a, b, r); }
void ValueSlot::multiply(const ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binary(MUL, nullptr, a, b, r); }
void ValueSlot::divide(const ValueSlot& a, Context* ctx, const ValueSlot& b, ValueSlot& r) { binary(DIV, ctx, a, b, r); }
void ValueSlot::modulo(const ValueSlot& a, Context* ctx, int64_t n, ValueSlot& r) { integerBinary(MOD, ctx, a, n, r); }
void ValueSlot::shiftLeft(const ValueSlot& a, int32_t c, ValueSlot& r) { integerBinary(SHL, nullptr, a, c, r); }
void ValueSlot::shiftRight(const ValueSlot& a, int32_t c, ValueSlot& r) { integerBinary(SHR, nullptr, a, c, r); }
void ValueSlot::bitAnd(const ValueSlot& a, int64_t n, ValueSlot& r) { integerBinary(AND, nullptr, a, n, r); }
void ValueSlot::bitOr(const ValueSlot& a, int64_t n, ValueSlot& r) { integerBinary(OR, nullptr, a, n, r); }
void ValueSlot::bitXor(const ValueSlot& a, int64_t n, ValueSlot& r) { integerBinary(XOR, nullptr, a, n, r); }
void ValueSlot::addAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binaryAssign(ADD, nullptr, a, b, r); }
void ValueSlot::subtractAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binaryAssign(SUB, nullptr, a, b, r); }
void ValueSlot::multiplyAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& r) { binaryAssign(MUL, nullptr, a, b, r); }
void ValueSlot::divideAssign(ValueSlot& a, Context* ctx, const ValueSlot& b, ValueSlot& r) {
    binaryAssign(DIV, ctx, a, b, r);
}
void ValueSlot::moduloAssign(ValueSlot& a, Context* ctx, int64_t n, ValueSlot& r) { integerAssign(MOD, ctx, a, n, r); }
void ValueSlot::shiftLeftAssign(ValueSlot& a, int32_t c, ValueSlot& r) { integerAssign(SHL, nullptr, a, c, r); }
void ValueSlot::shiftRightAssign(ValueSlot& a, int32_t c, ValueSlot& r) { integerAssign(SHR, nullptr, a, c, r); }
void ValueSlot::bitAndAssign(ValueSlot& a, int64_t n, ValueSlot& r) { integerAssign(AND, nullptr, a, n, r); }
void ValueSlot::bitOrAssign(ValueSlot& a, int64_t n, ValueSlot& r) { integerAssign(OR, nullptr, a, n, r); }
void ValueSlot::bitXorAssign(ValueSlot& a, int64_t n, ValueSlot& r) { integerAssign(XOR, nullptr, a, n, r); }
void ValueSlot::preIncrement(ValueSlot& a, ValueSlot& r) { step(a, 1, false, r); }
void ValueSlot::preDecrement(ValueSlot& a, ValueSlot& r) { step(a, -1, false, r); }
void ValueSlot::postIncrement(ValueSlot& a, ValueSlot& r) { step(a, 1, true, r); }
void ValueSlot::postDecrement(ValueSlot& a, ValueSlot& r) { step(a, -1, true, r); }

// ---- executors -----------------------------------------------------------------------------------------------

namespace {

// Operand kinds whose value is a number in the instruction itself, so there is no slot to write
// back to.
bool immediateKind(uint8_t k) {
    return k == OPK_INT || k == OPK_LONG || k == OPK_DOUBLE || k == OPK_BYTE || k == OPK_CHAR || k == OPK_SHORT;
}

// Operand kinds that the executors resolve through destinationSlot.
bool slotKind(uint8_t k) {
    return k == OPK_STACK || k == OPK_CLOSURE || k == OPK_OBJECT_PTR || k == OPK_OFFSET || k == OPK_REGISTER;
}

// Operand 1 is read into a local slot before operand 0 is looked at, and the result goes to
// register 0. An operand 0 of neither group, or one without a slot, leaves the register unchanged.
void arithmetic(Context* ctx, Arith op) {
    ValueSlot t;
    ctx->readOperand(1, t);
    uint8_t k = ctx->operandKind(0);
    if (immediateKind(k)) {
        ValueSlot u;
        ctx->readOperand(0, u);
        binary(op, ctx, u, t, ctx->registers[0]);
        u.clear();
    } else if (slotKind(k)) {
        if (ValueSlot* a = ctx->destinationSlot(0)) binary(op, ctx, *a, t, ctx->registers[0]);
    }
    t.clear();
}

// The immediate of operand 0 as a kind and widened value, for the integer
// rules; false for kinds that have none (a double among them).
bool integerImmediate(Context* ctx, uint8_t* kind, int64_t* value) {
    int64_t v = ctx->operandValue(0);
    switch (ctx->operandKind(0)) {
        // The raw value is cut to its kind's width and widened with that kind's sign: byte and
        // char are unsigned, short and int are signed. Raw bits 0xFFFF become 65535 as a char but
        // -1 as a short.
        case OPK_INT: *kind = VT_INT; *value = int32_t(v); return true;
        case OPK_LONG: *kind = VT_LONG; *value = v; return true;
        case OPK_BYTE: *kind = VT_BYTE; *value = uint8_t(v); return true;
        case OPK_CHAR: *kind = VT_CHAR; *value = uint16_t(v); return true;
        case OPK_SHORT: *kind = VT_SHORT; *value = int16_t(v); return true;
        default: return false;
    }
}

// Shift counts are read as ints, all other right operands as longs. An immediate left operand is
// computed right here, having no slot to lock, and must follow the same zero check and result
// kinds as integerBinary.
void integerOp(Context* ctx, IntOp op) {
    int64_t n = (op == SHL || op == SHR) ? int64_t(ctx->readIntOperand(1)) : ctx->readLongOperand(1);
    uint8_t kind;
    int64_t value;
    if (integerImmediate(ctx, &kind, &value)) {
        if (op == MOD && n == 0) {
            ctx->raiseDivByZero();
            return;
        }
        int64_t r = integerRule(op, kind, value, n);
        if ((op == SHL || op == SHR) && kind != VT_LONG) ctx->registers[0].setInt(r);
        else ctx->registers[0].setLong(r);
    } else if (slotKind(ctx->operandKind(0))) {
        if (ValueSlot* a = ctx->destinationSlot(0)) integerBinary(op, ctx, *a, n, ctx->registers[0]);
    }
}

// An immediate has nowhere to store the step, so only register 0 shows it: a byte 5 stepped up
// gives 6, or 5 with post set. A slot operand is really changed, through step.
void stepOp(Context* ctx, int delta, bool post) {
    uint8_t kind;
    int64_t value;
    if (integerImmediate(ctx, &kind, &value)) {
        ctx->registers[0].setNumber(kind, post ? value : value + delta, 0);
    } else if (slotKind(ctx->operandKind(0))) {
        if (ValueSlot* a = ctx->destinationSlot(0)) step(*a, delta, post, ctx->registers[0]);
    }
}

// The left operand must be a slot, since the result is written back to it. With an immediate
// there, operand 1 is still read but nothing is computed.
void compoundArithmetic(Context* ctx, Arith op) {
    ValueSlot t;
    ctx->readOperand(1, t);
    if (slotKind(ctx->operandKind(0))) {
        if (ValueSlot* a = ctx->destinationSlot(0)) binaryAssign(op, ctx, *a, t, ctx->registers[0]);
    }
    t.clear();
}

// As compoundArithmetic, for the integer-only operations; the right operand is read by the same
// rule as in integerOp.
void compoundInteger(Context* ctx, IntOp op) {
    int64_t n = (op == SHL || op == SHR) ? int64_t(ctx->readIntOperand(1)) : ctx->readLongOperand(1);
    if (slotKind(ctx->operandKind(0))) {
        if (ValueSlot* a = ctx->destinationSlot(0)) integerAssign(op, ctx, *a, n, ctx->registers[0]);
    }
}

}  // namespace

void Context::execShl() { integerOp(this, SHL); }
void Context::execShr() { integerOp(this, SHR); }
void Context::execAdd() { arithmetic(this, ADD); }
void Context::execSub() { arithmetic(this, SUB); }
void Context::execMul() { arithmetic(this, MUL); }
void Context::execDiv() { arithmetic(this, DIV); }
void Context::execMod() { integerOp(this, MOD); }
void Context::execAnd() { integerOp(this, AND); }
void Context::execOr() { integerOp(this, OR); }
void Context::execXor() { integerOp(this, XOR); }
// The first two step instructions leave the new value in register 0, the next two the old one; all
// four change a slot operand alike.
void Context::execFinc() { stepOp(this, 1, false); }
void Context::execFdec() { stepOp(this, -1, false); }
void Context::execBinc() { stepOp(this, 1, true); }
void Context::execBdec() { stepOp(this, -1, true); }
// From here on the instructions store into operand 0 as well as register 0, while execShl to
// execXor above write the register alone.
void Context::execShlm() { compoundInteger(this, SHL); }
void Context::execShrm() { compoundInteger(this, SHR); }
void Context::execAddm() { compoundArithmetic(this, ADD); }
void Context::execSubm() { compoundArithmetic(this, SUB); }
void Context::execMulm() { compoundArithmetic(this, MUL); }
void Context::execDivm() { compoundArithmetic(this, DIV); }
void Context::execModm() { compoundInteger(this, MOD); }
void Context::execAndm() { compoundInteger(this, AND); }
void Context::execOrm() { compoundInteger(this, OR); }
void Context::execXorm() { compoundInteger(this, XOR); }

}  // namespace quarnvm
