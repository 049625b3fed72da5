/*
 * Turns argument slots into plain C++ values and finds the objects, arrays and member slots behind
 * them. Scalar reads pass a small reader function to one shared helper, which takes the slot's
 * read lock only for a shared slot. Lookups report a mismatch as null or zero and leave raising to
 * the caller; the array range check raises by itself.
 */
#include "nativeargs.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

int64_t readInteger(const ValueSlot& slot) {
    switch (slot.kind()) {
        case VT_BYTE:
        case VT_CHAR:
        case VT_SHORT:
        case VT_INT:
        case VT_LONG:
            return slot.integerValue();
        case VT_BOOL:
            return slot.asBool() ? 1 : 0;
        case VT_DOUBLE:
            return truncateToInt64(slot.asDouble());
        default:
            return 0;
    }
}

double readReal(const ValueSlot& slot) {
    switch (slot.kind()) {
        case VT_DOUBLE:
            return slot.asDouble();
        case VT_BOOL:
            return slot.asBool() ? 1.0 : 0.0;
        default:
            return double(slot.integerValue());
    }
}

// The value read, under the slot's reader count when it is shared.
template <typename Value>
Value readShared(const ValueSlot& slot, Value (*read)(const ValueSlot&)) {
    if (!slot.isShared()) return read(slot);
    // The value is copied into a local before the unlock, so a writer cannot change it halfway
    // through the read.
    slot.lockRead();
    Value value = read(slot);
    slot.unlockRead();
    return value;
}

}  // namespace

// argLong compares the whole flags byte, so a shared int fails its in-line tests and is read here
// under the lock.
int64_t argLongGeneral(const ValueSlot& slot) { return readShared(slot, readInteger); }

double argDouble(const ValueSlot& slot) { return readShared(slot, readReal); }

// Goes through the integer reading, so a double of 0.5 truncates to 0 and counts as false.
bool argBool(const ValueSlot& slot) { return argLong(slot) != 0; }

TextArg argText(const ValueSlot& slot) {
    TextArg t;
    bool shared = slot.isShared();
    // Kind, pointer and length are read under one hold, so that they describe the same text.
    if (shared) slot.lockRead();
    if (slot.kind() == VT_STRING && slot.text() != nullptr) {
        t.data = slot.text();
        t.length = slot.length;
    }
    if (shared) slot.unlockRead();
    return t;
}

TextArg argCText(const ValueSlot& slot) {
    TextArg t = argText(slot);
    if (t.data != nullptr) {
        // For the five bytes "ab", NUL, "cd" the NUL is found at offset 2 and the length becomes
        // 2; without a NUL the full length stays.
        const void* nul = std::memchr(t.data, 0, size_t(t.length));
        if (nul != nullptr) t.length = uint64_t(static_cast<const char*>(nul) - t.data);
    }
    return t;
}

Array* argArray(const ValueSlot& slot) {
    Object* o = slot.asObject();
    if (!isExactly<Array>(o)) return nullptr;
    return static_cast<Array*>(o);
}

int64_t arrayLength(Array* array) { return array ? int64_t(array->elementCount()) : 0; }

Class* instanceIn(const ValueSlot* slot) {
    if (slot == nullptr) return nullptr;
    auto* cls = dynamic_cast<Class*>(static_cast<gcObject*>(slot->object()));
    return cls && cls->isInstance() ? cls : nullptr;
}

ValueSlot* memberSlotGeneral(const ValueSlot* self, int32_t index) {
    Object* o = self ? self->asObject() : nullptr;
    if (o == nullptr || index < 0) return nullptr;
    // An object of a class answers from its own table, in line (what
    // fieldRef(0, index) answers for it, without the virtual call).
    if (isExactly<Class>(o)) return static_cast<Class*>(o)->ownField(index);
    return o->fieldRef(0, index);
}

// A null array has size 0, so only offset 0 with length 0 passes. With size 10 and offset 8,
// length 2 passes and length 3 raises.
bool checkArrayRange(Context* ctx, Array* array, int64_t offset, int64_t length) {
    int64_t size = arrayLength(array);
    // offset + length is compared without forming the sum, which could overflow.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) {
        ctx->raiseIndexOutOfBoundsRange(array, offset, length);
        return false;
    }
    return true;
}

}  // namespace quarnvm
