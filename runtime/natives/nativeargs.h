// How natives read their argument slots and report misuse.  Integer
// arguments are read from whatever numeric kind their slot holds; a shared
// slot is read under its reader count.  Range tests are made on the full
// 64-bit values, so a negative position or length is always out of range.
#pragma once
#include <cstdint>

#include "context.h"
#include "forceinline.h"
#include "instance.h"
#include "valueslot.h"
#include "vmclass.h"

namespace quarnvm {

class Class;

// The argument as a 64-bit integer: byte, bool and char zero-extended, short
// and int sign-extended, long as is, double truncated toward zero, any other
// kind 0.  An unshared int or long (nearly every position and count a
// program passes) is read in line; every other slot goes the general way.
int64_t argLongGeneral(const ValueSlot& slot);
inline int64_t argLong(const ValueSlot& slot) {
    const uint8_t f = slot.flags;
    if (f == VT_INT) return int64_t(int32_t(uint32_t(slot.payload)));
    if (f == VT_LONG) return int64_t(slot.payload);
    return argLongGeneral(slot);
}
// The same cut to the low 32 bits.
inline int32_t argInt(const ValueSlot& slot) { return int32_t(uint32_t(uint64_t(argLong(slot)))); }
// The argument as a double: a double as is, bool as 0 or 1, the integer
// kinds by their value, any other kind 0.
double argDouble(const ValueSlot& slot);
bool argBool(const ValueSlot& slot);

// A text argument as natives read it: its bytes and byte length, or nil
// (data null) for a slot of another kind or without a text.  A NUL byte
// always follows the last byte, so data[length] may be read.
struct TextArg {
    const char* data = nullptr;
    uint64_t length = 0;

    bool nil() const { return data == nullptr; }
};
// Slot text: every byte of the value, by the slot's own length.
TextArg argText(const ValueSlot& slot);
// C text: the bytes up to, not including, the first NUL.
TextArg argCText(const ValueSlot& slot);
// A char used as a byte: its low 8 bits, compared with text bytes bit for bit.
inline uint8_t argCharByte(const ValueSlot& slot) { return uint8_t(uint64_t(argLong(slot))); }

// The array an argument holds, or null when it holds nil or another object.
Array* argArray(const ValueSlot& slot);
// Elements of the array (its length slot).
int64_t arrayLength(Array* array);
// The program object the slot holds when it is an instance (not a class
// or another kind of object); null otherwise.
Class* instanceIn(const ValueSlot* slot);

// Member `index` (level 0) of the object the slot holds; null when the slot
// holds no object or the object has no such member.  An object of a class
// (every collection and iterator) answers from its own table in line.
ValueSlot* memberSlotGeneral(const ValueSlot* self, int32_t index);
QUARN_FORCE_INLINE inline ValueSlot* memberSlot(const ValueSlot* self, int32_t index) {
    if (self != nullptr && index >= 0) {
        const gcObject* o = self->object();
        if (isExactly<Class>(o)) return static_cast<const Class*>(o)->ownField(index);
    }
    return memberSlotGeneral(self, index);
}
// Members `index` and `index + 1` of the object the slot holds, with one look
// at the object: what two memberSlot calls answer (an object whose table
// lies in its own block keeps the two side by side).
QUARN_FORCE_INLINE inline void memberSlotPair(const ValueSlot* self, int32_t index, ValueSlot*& first,
                                              ValueSlot*& second) {
    if (self != nullptr && index >= 0) {
        const gcObject* o = self->object();
        if (isExactly<Class>(o)) {
            const auto* c = static_cast<const Class*>(o);
            if (c->memberBlock > 1) {
                const MemberTable* t = c->blockFields();
                auto* values = reinterpret_cast<ValueSlot*>(const_cast<MemberTable*>(t + 1));
                first = uint32_t(index) < t->slotCount ? values + index : nullptr;
                second = uint32_t(index) + 1 < t->slotCount ? values + index + 1 : nullptr;
                return;
            }
            first = c->ownField(index);
            second = c->ownField(index + 1);
            return;
        }
    }
    first = memberSlotGeneral(self, index);
    second = memberSlotGeneral(self, index + 1);
}

// Stores a scalar (kind and bits at the kind's width) as a native's result:
// what setScalar does, in line when the result is an unshared slot holding
// no text or object (a register, nearly always), with nothing to let go.
inline void setScalarResult(ValueSlot* result, uint8_t kind, uint64_t bits) {
    const uint8_t f = result->flags;
    if ((f & ValueSlot::SHARED) == 0 && (f & ValueSlot::KIND_MASK) < VT_STRING) {
        result->payload = bits;
        result->length = 0;
        result->flags = uint8_t((f & ~(ValueSlot::KIND_MASK | ValueSlot::BORROWED)) | kind);
        return;
    }
    result->setScalar(kind, bits);
}

// Whether [offset, offset + length) lies inside the array; raises the range
// form of IndexOutOfBoundsException when it does not (a negative offset or
// length included).
bool checkArrayRange(Context* ctx, Array* array, int64_t offset, int64_t length);

}  // namespace quarnvm
