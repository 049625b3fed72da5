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

}  // namespace

int64_t argLong(const ValueSlot& slot) {
    if (!slot.isShared()) return readInteger(slot);
    slot.lockRead();
    int64_t value = readInteger(slot);
    slot.unlockRead();
    return value;
}

bool argBool(const ValueSlot& slot) { return argLong(slot) != 0; }

Array* argArray(const ValueSlot& slot) {
    Object* o = slot.asObject();
    if (o == nullptr || o->kind != GC_KIND_ARRAY) return nullptr;
    return static_cast<Array*>(o);
}

int64_t arrayLength(Array* array) { return array ? array->lengthSlot.integerValue() : 0; }

ValueSlot* memberSlot(const ValueSlot* self, int32_t index) {
    Object* o = self ? self->asObject() : nullptr;
    if (o == nullptr || index < 0) return nullptr;
    if (o->kind == GC_KIND_CLASS) {
        auto* c = static_cast<Class*>(o);
        if (c->fields == nullptr || uint32_t(index) >= c->fields->slotCount) return nullptr;
    }
    return o->fieldRef(0, index);
}

uint32_t elementSize(uint32_t elementType) {
    switch (elementType) {
        case VT_BYTE:
        case VT_BOOL:
            return 1;
        case VT_CHAR:
        case VT_SHORT:
            return 2;
        case VT_INT:
            return 4;
        case VT_LONG:
        case VT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

void raiseIndexOutOfBounds(Context* ctx, Array* array, int64_t index) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "object = 0x%08X , type = %d, length of array  = %" PRId64 ", access index = %" PRId64,
                  uint32_t(uintptr_t(array)), array ? int(array->type) : 0, arrayLength(array), index);
    ctx->raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), text);
}

void raiseIndexOutOfBoundsRange(Context* ctx, Array* array, int64_t index, int64_t length) {
    char text[224];
    std::snprintf(text, sizeof text,
                  "object = 0x%08X , type = %d, length of array  = %" PRId64 ", access index = %" PRId64
                  ", request len = %" PRId64,
                  uint32_t(uintptr_t(array)), array ? int(array->type) : 0, arrayLength(array), index, length);
    ctx->raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), text);
}

void raiseArrayStore(Context* ctx) {
    ValueSlot* prepared = preallocatedException(2);
    if (prepared == nullptr || prepared->object() == nullptr) {
        ctx->raise(keptClass(KEPT_ARRAY_STORE), nullptr);
        return;
    }
    ctx->pendingException.assign(*prepared);
    ctx->unwinding = true;
}

bool checkArrayRange(Context* ctx, Array* array, int64_t offset, int64_t length) {
    int64_t size = arrayLength(array);
    // offset + length is compared without forming the sum, which could overflow.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) {
        raiseIndexOutOfBoundsRange(ctx, array, offset, length);
        return false;
    }
    return true;
}

}  // namespace quarnvm
