// Operand access: how an operand of the current instruction becomes a value,
// the slot it names, a branch target or a destination; the moves and the
// converters of the typed pushes.
#include <cmath>

#include "context.h"
#include "instance.h"
#include "object.h"
#include "resourcerecord.h"
#include "scalarrules.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// A member operand packs two numbers in one word, the level in the upper 32 bits and the index in
// the lower 32. 0x0000000200000005 is level 2, index 5. The shift works on the unsigned value, so
// the result does not depend on how a negative word shifts.
int32_t levelOf(int64_t v) { return int32_t(uint64_t(v) >> 32); }
int32_t indexOf(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

Object* objectOf(const ValueSlot& s) { return s.asObject(); }

// What the typed moves (movf … movs, in opcode order) convert their value to.
constexpr uint8_t TYPED_MOVE_TARGETS[6] = {VT_DOUBLE, VT_INT, VT_LONG, VT_CHAR, VT_BYTE, VT_SHORT};

// An immediate operand (its kind and bits) as a value in `out`; false, out
// untouched, for an operand of any other kind.
QUARN_FORCE_INLINE inline bool readImmediate(uint8_t kind, int64_t v, ValueSlot& out) {
    // The kind decides how much of the word counts and how it widens: the bits 0xFFFF are 65535 as
    // a char but -1 as a short. Callers rely on false leaving `out` alone, since they then go on
    // to other kinds or give up.
    switch (kind) {
        case OPK_INT: out.setInt(int32_t(v)); return true;
        case OPK_LONG: out.setLong(v); return true;
        case OPK_DOUBLE: {
            double d;
            // The word holds the bit pattern of the double, not a number to convert, so the bits
            // are copied over.
            std::memcpy(&d, &v, sizeof d);
            out.setDouble(d);
            return true;
        }
        case OPK_BOOL: out.setBool(v != 0); return true;
        case OPK_BYTE: out.setByte(uint8_t(v)); return true;
        case OPK_CHAR: out.setChar(uint16_t(v)); return true;
        case OPK_SHORT: out.setShort(int16_t(v)); return true;
        default: return false;
    }
}

}  // namespace

// Gives the slot itself, not a copy, so a caller can read or change it in place. Kinds that name
// no slot here, such as immediates, give null, and a member lookup may give null too, so a caller
// must test the result.
ValueSlot* Context::destinationSlot(int n) {
    int64_t v = operandValue(n);
    switch (operandKind(n)) {
        case OPK_STACK: return frameSlotAt(int32_t(v));
        case OPK_CLOSURE: return currentObject.capturedRef(levelOf(v), indexOf(v));
        case OPK_OBJECT_PTR: return currentObject.fieldRef(levelOf(v), indexOf(v));
        // Offsets count from the end of the current instruction: with pc 100, length 20 and v 8
        // the slot lies at code + 128. It is part of the code block itself, so pc and
        // instructionLength must still describe this instruction.
        case OPK_OFFSET: return reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v);
        case OPK_REGISTER: return &registers[int32_t(v)];
        default: return nullptr;
    }
}

// Immediates are tried first, as they need no lookup. When a captured, member or global slot is
// not found, or the kind is unknown, `out` keeps what it held, so a caller that must tell the
// cases apart should pass a fresh slot.
void Context::readOperand(int n, ValueSlot& out) {
    int64_t v = operandValue(n);
    const uint8_t kind = uint8_t(operandKind(n));
    if (readImmediate(kind, v, out)) return;
    switch (kind) {
        case OPK_STACK: out.assign(*frameSlotAt(int32_t(v))); return;
        case OPK_CLOSURE:
            if (ValueSlot* s = currentObject.capturedRef(levelOf(v), indexOf(v))) out.assign(*s);
            return;
        case OPK_THIS:
            // Here the word is a plain level, not a packed pair. Level 0 is the current object;
            // for other levels storeThis is handed `out` to fill in.
            if (v == 0) out.assign(currentObject);
            else currentObject.storeThis(this, int32_t(v), out);
            return;
        case OPK_OBJECT_PTR:
            if (ValueSlot* s = currentObject.fieldRef(levelOf(v), indexOf(v))) out.assign(*s);
            return;
        case OPK_OFFSET: out.assign(*reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v)); return;
        case OPK_EXCEPTION_REG: out.assign(pendingException); return;
        case OPK_REGISTER: out.assign(registers[int32_t(v)]); return;
        case OPK_TYPEID: out.setWord(uint32_t(v)); return;
        case OPK_RESOURCE: readResourceOperand(v, out); return;
        case OPK_SYSCLASS:
            if (ValueSlot* s = globalSlot(uint32_t(int32_t(v)))) out.assign(*s);
            return;
        default: return;
    }
}

// Covers what destinationSlot does and global slots besides. A closure operand is looked up on the
// object behind currentObject, with a test for null first, instead of through the value cell.
ValueSlot* Context::operandSlot(int n) {
    if (operandKind(n) == OPK_SYSCLASS) return globalSlot(uint32_t(int32_t(operandValue(n))));
    if (operandKind(n) == OPK_CLOSURE) {
        int64_t v = operandValue(n);
        Object* o = objectOf(currentObject);
        return o ? o->capturedRef(levelOf(v), indexOf(v)) : nullptr;
    }
    return destinationSlot(n);
}

// The writing counterpart of readOperand. An operand that names no place to write, such as an
// immediate, is passed over without an error, and `value` stays the caller's to clear.
void Context::writeOperand(int n, ValueSlot& value) {
    int64_t v = operandValue(n);
    switch (operandKind(n)) {
        case OPK_STACK: frameSlotAt(v)->assign(value); return;
        case OPK_CLOSURE:
            if (Object* o = objectOf(currentObject)) o->setCaptured(levelOf(v), indexOf(v), value);
            return;
        case OPK_OBJECT_PTR: currentObject.setField(levelOf(v), indexOf(v), value); return;
        case OPK_OFFSET: reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v)->assign(value); return;
        case OPK_EXCEPTION_REG: pendingException.assign(value); return;
        case OPK_REGISTER: registers[v].assign(value); return;
        default: return;
    }
}

// Both kinds come back as a distance from the end of the current instruction, so the caller need
// not know which one it had. 0 is the distance to the next instruction and also the answer for a
// method not found or another kind.
int64_t Context::branchOffset(int n) {
    int64_t v = operandValue(n);
    switch (operandKind(n)) {
        case OPK_OFFSET: return v;
        case OPK_METHOD_PTR: {
            auto* target = static_cast<uint8_t*>(currentObject.instanceMethod(levelOf(v), indexOf(v)));
            if (target == nullptr) return 0;
            // Turns the absolute entry into such a distance: an entry at code + 500 with pc 100
            // and length 20 gives 380, and 100 + 20 + 380 is 500 again. The subtraction is done on
            // integers because pointer subtraction is defined only within one array.
            return int64_t(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(code)) - instructionLength -
                   pc;
        }
        default: return 0;
    }
}

// The record lies in the code block and is found like an offset operand. Type 0 is a string; other
// types become a byte Array, made on the first read and remembered in the record, so later reads
// hand out the same Array. The fields are copied with memcpy, which works at any alignment.
void Context::readResourceOperand(int64_t value, ValueSlot& out) {
    uint8_t* record = code + pc + instructionLength + value;
    uint32_t type;
    int64_t length;
    std::memcpy(&type, record + RESOURCE_TYPE, sizeof type);
    std::memcpy(&length, record + RESOURCE_LENGTH, sizeof length);
    if (type == 0) {
        out.setStringLiteral(reinterpret_cast<const char*>(record + RESOURCE_BYTES), uint32_t(length));
        return;
    }
    gcObject* cached;
    std::memcpy(&cached, record + RESOURCE_CACHE, sizeof cached);
    if (cached == nullptr) {
        Array* array = runtime->newArray();
        // Nothing has been cached yet, so a later read tries again; `out` is left as it was.
        if (array == nullptr) return;
        array->adoptForeignBuffer(VT_BYTE, record + RESOURCE_BYTES, uint64_t(length));
        cached = array;
        std::memcpy(record + RESOURCE_CACHE, &cached, sizeof cached);
        // The pin comes before the root reference is dropped, so the Array is at no moment without
        // a holder. The pointer copied into the record is plain bytes and counts no reference.
        runtime->pinObject(array);
        array->dropRootReference();
    }
    // The pin keeps the Array alive; the reference counted here is the one
    // that clearing `out` gives back.
    out.setObjectRef(cached);
}

// A shortcut that pushes a string literal straight onto the frame stack. False means that nothing
// was changed and the caller must push the ordinary way: the operand is no resource, the frame
// stack is shared, or the record is not a string.
bool Context::pushStringResource(int n) {
    Closesure* fs = frameStack;
    if (operandKind(n) != OPK_RESOURCE || fs->shared) return false;
    const uint8_t* record = code + pc + instructionLength + operandValue(n);
    uint32_t type;
    int64_t length;
    std::memcpy(&type, record + RESOURCE_TYPE, sizeof type);
    std::memcpy(&length, record + RESOURCE_LENGTH, sizeof length);
    if (type != 0) return false;
    // What a read of the literal copied into a fresh slot holds: the bytes
    // borrowed where they lie, nothing counted.
    if (fs->count == fs->capacity) fs->growSlots(0);
    // Taken only after the check for room: with count and capacity both 8, slots[8] would lie past
    // the end.
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, uint64_t(reinterpret_cast<uintptr_t>(record + RESOURCE_BYTES)),
                   uint8_t(VT_STRING | ValueSlot::BORROWED));
    // Cut to 32 bits as in readResourceOperand, so both ways of pushing a literal agree on its
    // length.
    pushed.length = uint32_t(length);
    return true;
}

// ---- moves ---------------------------------------------------------------------------------------------------

namespace {

// The value converted to the kind (1 to 6): the typed-move table.
void convertInPlace(ValueSlot& t, uint8_t target) {
    const uint8_t k = t.kind();
    // A value outside the kinds VT_BYTE to VT_BOOL is left as it is, so a typed move carries it
    // over unconverted.
    if (k < VT_BYTE || k > VT_BOOL) return;
    const scalar::Value v = scalar::converted({t.payload, k}, target);
    if (v.kind == VT_DOUBLE) t.setDouble(scalar::doubleOf(v.bits));
    else t.setNumber(v.kind, scalar::integerOf(v.kind, v.bits), 0);
}

}  // namespace

// The source is copied into a local slot before anything is written, so source and destination may
// be the same place. If the source names nothing, the fresh slot is moved as it stands.
void Context::executeMove() {
    ValueSlot t;
    readOperand(1, t);
    int64_t v = operandValue(0);
    switch (operandKind(0)) {
        case OPK_STACK: frameSlotAt(int32_t(v))->assignField(t); break;
        case OPK_CLOSURE:
            if (Object* o = objectOf(currentObject)) o->setCaptured(levelOf(v), indexOf(v), t);
            break;
        case OPK_OBJECT_PTR: currentObject.setField(levelOf(v), indexOf(v), t); break;
        case OPK_OFFSET: reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v)->assignField(t); break;
        case OPK_EXCEPTION_REG: pendingException.assign(t); break;
        case OPK_REGISTER: registers[int32_t(v)].assign(t); break;
        default: break;
    }
    // Register 0 receives the value whatever the destination was, even one that was not written.
    // executeTypedMove does not do this.
    registers[0].assign(t);
    t.clear();
}

// Decodes a typed move from its bytes at `ip` instead of through the operand readers, and stores
// into the given object, not currentObject. Each operand takes 12 bytes, its kind first and its
// word 4 bytes on: the first has them at 4 and 8, the second at 16 and 20. The kind of the first
// is not looked at, so the caller must know it names a member.
void Context::storeConstantMember(ValueSlot& object, const uint8_t* ip) {
    int64_t v;
    std::memcpy(&v, ip + 8 + 12, sizeof v);
    ValueSlot t;
    // Only an immediate source is handled; with any other, nothing is stored.
    if (!readImmediate(ip[4 + 12], v, t)) return;
    uint32_t opcode;
    std::memcpy(&opcode, ip, sizeof opcode);
    // The top four bits are masked off, as they would throw the index far outside the table. What
    // remains must lie between OP_MOVF and OP_MOVF + 5; OP_MOVF + 2, for example, picks VT_LONG.
    convertInPlace(t, TYPED_MOVE_TARGETS[(opcode & 0x0FFFFFFF) - OP_MOVF]);
    int64_t ref;
    std::memcpy(&ref, ip + 8, sizeof ref);
    object.setField(levelOf(ref), indexOf(ref), t);
    t.clear();
}

void Context::executeTypedMove(uint32_t opcode) {
    ValueSlot t;
    readOperand(1, t);
    // The opcode is not masked here, so it must arrive as a bare number from OP_MOVF to OP_MOVF +
    // 5.
    convertInPlace(t, TYPED_MOVE_TARGETS[opcode - OP_MOVF]);
    int64_t v = operandValue(0);
    switch (operandKind(0)) {
        case OPK_STACK: frameSlotAt(int32_t(v))->assignField(t); break;
        case OPK_OBJECT_PTR: currentObject.setField(levelOf(v), indexOf(v), t); break;
        case OPK_OFFSET: reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v)->assignField(t); break;
        case OPK_EXCEPTION_REG: pendingException.assign(t); break;
        case OPK_REGISTER: registers[int32_t(v)].assign(t); break;
        default: break;
    }
    t.clear();
}

// ---- integer readers -----------------------------------------------------------------------------------------

int64_t Context::readLongOperand(int n) {
    int64_t v = operandValue(n);
    switch (operandKind(n)) {
        case OPK_INT: return int64_t(int32_t(v));
        case OPK_LONG: return v;
        case OPK_DOUBLE: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            return truncateToInt64(d);
        }
        case OPK_BYTE: return int64_t(uint8_t(v));
        case OPK_CHAR: return int64_t(uint16_t(v));
        case OPK_SHORT: return int64_t(int16_t(v));
        case OPK_STACK:
        case OPK_CLOSURE:
        case OPK_OBJECT_PTR:
        case OPK_OFFSET:
        case OPK_REGISTER: {
            // The kinds above are just those destinationSlot can resolve. A slot that is not found
            // reads as 0.
            ValueSlot* s = destinationSlot(n);
            if (s == nullptr) return 0;
            // A slot is read by its kind, as an immediate of that kind is:
            // a negative int or short stays negative.
            uint8_t k = s->kind();
            if (k >= VT_BYTE && k <= VT_LONG) return s->integerValue();
            if (k == VT_DOUBLE) return truncateToInt64(s->asDouble());
            return 0;
        }
        default: return 0;
    }
}

// Doubles are converted to 32 bits directly. By way of readLongOperand only the low half of the
// 64-bit result would remain, and 4294967297.0 would come out as 1.
int32_t Context::readIntOperand(int n) {
    if (operandKind(n) == OPK_DOUBLE) {
        int64_t v = operandValue(n);
        double d;
        std::memcpy(&d, &v, sizeof d);
        return truncateToInt32(d);
    }
    if (ValueSlot* s = (operandKind(n) == OPK_STACK || operandKind(n) == OPK_CLOSURE || operandKind(n) == OPK_OBJECT_PTR ||
                        operandKind(n) == OPK_OFFSET || operandKind(n) == OPK_REGISTER)
                           ? destinationSlot(n)
                           : nullptr) {
        if (s->kind() == VT_DOUBLE) return truncateToInt32(s->asDouble());
    }
    // Handles the remaining kinds, and slots that hold no double or were not found. A long keeps
    // its low 32 bits, so 4294967297 gives 1.
    return int32_t(readLongOperand(n));
}

// ---- typed pushes --------------------------------------------------------------------------------------------

namespace {

// Stores the integer or double into the target by its kind.
void storeAs(ValueSlot& target, uint8_t kind, int64_t i, double d, bool isDouble) {
    // Only a long target takes the double at 64 bits; the narrower ones go through a 32-bit
    // integer, which their setters then receive. 300.0 meant for a byte reaches setByte as 300.
    if (isDouble && kind != VT_DOUBLE) i = kind == VT_LONG ? truncateToInt64(d) : int64_t(truncateToInt32(d));
    switch (kind) {
        case VT_BYTE: target.setByte(i); return;
        case VT_CHAR: target.setChar(i); return;
        case VT_SHORT: target.setShort(i); return;
        case VT_INT: target.setInt(i); return;
        case VT_LONG: target.setLong(i); return;
        // A long beyond 2^53 may lose its last digits here: 9007199254740993 becomes
        // 9007199254740992.
        case VT_DOUBLE: target.setDouble(isDouble ? d : double(i)); return;
        default: return;
    }
}

// Immediates are converted straight from the instruction word; other operands are first read into
// a temporary slot and converted by the kind found there.
void readOperandAs(Context* ctx, int n, ValueSlot& target, uint8_t kind) {
    int64_t v = ctx->operandValue(n);
    switch (ctx->operandKind(n)) {
        case OPK_INT: storeAs(target, kind, int64_t(int32_t(v)), 0, false); return;
        case OPK_LONG: storeAs(target, kind, v, 0, false); return;
        case OPK_DOUBLE: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            storeAs(target, kind, 0, d, true);
            return;
        }
        case OPK_BYTE: storeAs(target, kind, int64_t(uint8_t(v)), 0, false); return;
        case OPK_CHAR: storeAs(target, kind, int64_t(uint16_t(v)), 0, false); return;
        case OPK_SHORT: storeAs(target, kind, int64_t(int16_t(v)), 0, false); return;
        case OPK_BOOL: {
            uint64_t bits = uint64_t(v);
            // The word is narrowed to the width of the target before the test: 0x100 is false for
            // a byte but true for an int. Long and double targets test all 64 bits. The result
            // stays a bool, while a bool read from a slot below becomes 1 or 0 in the target's
            // kind.
            if (kind == VT_BYTE) bits &= 0xFF;
            else if (kind == VT_CHAR || kind == VT_SHORT) bits &= 0xFFFF;
            else if (kind == VT_INT) bits &= 0xFFFFFFFFu;
            target.setBool(bits != 0);
            return;
        }
        case OPK_TYPEID: {
            // Narrowed as the target kind would be, but stored as a word: 0xFFFF gives -1 for a
            // short and 65535 for a char. Int, long and double targets all take the unsigned 32
            // bits.
            int64_t w = kind == VT_BYTE    ? int64_t(uint8_t(v))
                        : kind == VT_CHAR  ? int64_t(uint16_t(v))
                        : kind == VT_SHORT ? int64_t(int16_t(v))
                                           : int64_t(uint32_t(v));
            target.setWord(w);
            return;
        }
        default: break;
    }
    ValueSlot t;
    ctx->readOperand(n, t);
    uint8_t k = t.kind();
    // Numbers keep their value as far as the target can hold it. What is neither a number nor a
    // bool, such as a string or an object, is stored as 0 of the target kind.
    if (k >= VT_BYTE && k <= VT_LONG) storeAs(target, kind, t.integerValue(), 0, false);
    else if (k == VT_DOUBLE) storeAs(target, kind, 0, t.asDouble(), true);
    else if (k == VT_BOOL) storeAs(target, kind, t.asBool() ? 1 : 0, 0, false);
    else storeAs(target, kind, 0, 0, false);
    t.clear();
}

}  // namespace

// The typed pushes differ only in the kind they pass, and storeAs has a case for each of them.
void Context::readOperandAsDouble(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_DOUBLE); }
void Context::readOperandAsInt(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_INT); }
void Context::readOperandAsLong(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_LONG); }
void Context::readOperandAsChar(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_CHAR); }
void Context::readOperandAsByte(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_BYTE); }
void Context::readOperandAsShort(int n, ValueSlot& target) { readOperandAs(this, n, target, VT_SHORT); }

}  // namespace quarnvm
