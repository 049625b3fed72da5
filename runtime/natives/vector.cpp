// The natives of Vector (class 13): a growable array of value slots owned by
// the Vector object, so object elements are owned references of the Vector
// and the collector sees them.  None of the natives locks; a program that
// shares a Vector between threads serialises the calls itself.
//
// A value is released only once the Vector is consistent again: releasing
// may run a finalizer that uses the same Vector.  Growth the allocator
// cannot satisfy raises OutOfMemoryException and leaves the Vector as it was.
#include <cstdlib>
#include <cstring>
#include <new>

#include "nativerecord.h"
#include "systemlibrary.h"

namespace quarnvm {

namespace {

constexpr int32_t RECORD_FIELD = 0;

QUARN_FORCE_INLINE inline ValueArray* recordOf(Context* ctx, ValueSlot* self) {
    auto* record = peerRecord<ValueArray>(self, RECORD_FIELD);
    if (record == nullptr) ctx->raiseNullPointer();
    return record;
}

// Room for `slots` slots, the slots already there moved bitwise (a move
// changes no reference count); false, nothing changed, when it cannot be had.
bool reserve(ValueArray* v, uint64_t slots) {
    if (slots <= v->capacity) return true;
    if (slots > SIZE_MAX / sizeof(ValueSlot)) return false;
    void* moved = std::realloc(static_cast<void*>(v->items), slots * sizeof(ValueSlot));
    if (moved == nullptr) return false;
    v->items = static_cast<ValueSlot*>(moved);
    v->capacity = slots;
    return true;
}

// Room for one more slot: 2 x count + 1 when full.
bool reserveOneMore(ValueArray* v) {
    if (v->count < v->capacity) return true;
    if (v->count > (UINT64_MAX - 1) / 2) return false;
    return reserve(v, v->count * 2 + 1);
}

// A new slot at `at` (already moved out of the way), owned by the Vector,
// holding a copy of the value.
void placeCopy(ValueSlot* at, ValueSlot* self, const ValueSlot& value) {
    auto* slot = new (at) ValueSlot;
    slot->setOwner(self->object());
    slot->assign(value);  // a fresh slot: nothing to let go
}

// The slots of a Vector taken out, released after the Vector is empty.
void releaseAll(ValueArray* v) {
    ValueSlot* items = v->items;
    uint64_t count = v->count;
    v->items = nullptr;
    v->count = 0;
    v->capacity = 0;
    // A scalar has nothing to let go, and its slot is freed with the array.
    for (uint64_t i = 0; i < count; ++i)
        if (items[i].kind() >= VT_STRING) items[i].clear();
    std::free(static_cast<void*>(items));
}

// A position argument: its value widened with its sign and compared
// unsigned, so every negative position is out of range.
uint64_t positionArgument(const ValueSlot& slot) { return uint64_t(argLong(slot)); }

// ---- natives ----------------------------------------------------------------------------------

void size(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    auto* record = peerRecord<ValueArray>(self, RECORD_FIELD);
    setScalarResult(result, VT_INT, record ? uint32_t(record->count) : 0);
}

// Stores a new record with room for `slots` slots, unless the object has one.
void constructWith(Context* ctx, ValueSlot* self, uint64_t slots, ValueSlot* result) {
    if (peerRecord<ValueArray>(self, RECORD_FIELD) == nullptr) {
        auto* record = new (std::nothrow) ValueArray;
        if (record == nullptr || !reserve(record, slots)) {
            delete record;
            ctx->raiseOutOfMemory();
            return;
        }
        if (!setPeerRecord(self, RECORD_FIELD, record)) {
            std::free(static_cast<void*>(record->items));
            delete record;
            ctx->raiseNullPointer();
            return;
        }
    }
    result->assign(*self);
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    constructWith(ctx, self, 0, result);
}

void constructSized(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t slots = argLong(args[0]);
    if (slots < 0) {
        ctx->raiseIllegalArgumentText("prealloc size < 0");
        return;
    }
    constructWith(ctx, self, uint64_t(slots), result);
}

void add(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ValueArray* v = recordOf(ctx, self);
    if (v == nullptr) return;
    if (!reserveOneMore(v)) {
        ctx->raiseOutOfMemory();
        return;
    }
    placeCopy(&v->items[v->count], self, args[0]);
    ++v->count;
}

// The quiet twins (nativecallpath.h) of size, add and get: a scalar
// argument, a position in range, a result with nothing to let go; anything
// else goes the general way with nothing changed.
bool quietSize(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    if (!takesScalarQuietly(*result)) return false;
    size(nullptr, self, nullptr, 0, result);
    return true;
}

bool quietAdd(ValueSlot* self, ValueSlot* args, ValueSlot*) {
    auto* v = peerRecord<ValueArray>(self, RECORD_FIELD);
    if (v == nullptr || !reserveOneMore(v)) return false;
    auto* slot = new (&v->items[v->count]) ValueSlot;
    slot->setOwner(self->object());
    slot->copyScalar(args[0]);  // a fresh slot takes any scalar
    ++v->count;
    return true;
}

// A result holding no text or object takes any element with nothing to
// let go.
bool quietGet(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    if (!takesScalarQuietly(*result)) return false;
    auto* v = peerRecord<ValueArray>(self, RECORD_FIELD);
    if (v == nullptr) return false;
    const uint64_t index = positionArgument(args[0]);
    if (index >= v->count) return false;
    result->assign(v->items[index]);
    return true;
}

// Before `pos`; `pos` equal to the count appends.
void insert(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ValueArray* v = recordOf(ctx, self);
    if (v == nullptr) return;
    uint64_t pos = positionArgument(args[0]);
    if (pos > v->count) {
        ctx->raiseIllegalArgumentText("insert position out of size");
        return;
    }
    if (!reserveOneMore(v)) {
        ctx->raiseOutOfMemory();
        return;
    }
    ValueSlot* at = &v->items[pos];
    std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), (v->count - pos) * sizeof(ValueSlot));
    placeCopy(at, self, args[1]);
    ++v->count;
}

void get(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ValueArray* v = recordOf(ctx, self);
    if (v == nullptr) return;
    uint64_t index = positionArgument(args[0]);
    if (index >= v->count) {
        ctx->raiseIllegalArgumentText("get position out of size");
        return;
    }
    result->assign(v->items[index]);
}

// The later elements move down by one; the capacity stays.
void remove(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ValueArray* v = recordOf(ctx, self);
    if (v == nullptr) return;
    uint64_t index = positionArgument(args[0]);
    if (index >= v->count) {
        ctx->raiseIllegalArgumentText("remove position out of size");
        return;
    }
    // Out of the array first: its owner stays the Vector, whose reference
    // the release drops.
    alignas(ValueSlot) unsigned char held[sizeof(ValueSlot)];
    std::memcpy(held, static_cast<const void*>(&v->items[index]), sizeof(ValueSlot));
    ValueSlot* at = &v->items[index];
    std::memmove(static_cast<void*>(at), static_cast<const void*>(at + 1),
                 (v->count - index - 1) * sizeof(ValueSlot));
    --v->count;
    auto* removed = reinterpret_cast<ValueSlot*>(held);
    removed->readers.store(0, std::memory_order_relaxed);
    removed->spin.store(0, std::memory_order_relaxed);
    removed->clear();
}

void clear(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ValueArray* v = recordOf(ctx, self);
    if (v == nullptr) return;
    releaseAll(v);
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* record = takePeerRecordOf<ValueArray>(self, RECORD_FIELD);
    if (record == nullptr) return;
    releaseAll(record);
    delete record;
}

// Registrar order: size, Vector(), Vector(int), add, insert, get, remove,
// clear, finalize.
const NativeFunction kVectorNatives[] = {
    size, construct, constructSized, add, insert, get, remove, clear, finalize,
};

}  // namespace

void registerVectorQuietNatives() {
    registerQuietNative(size, quietSize);
    registerQuietNative(add, quietAdd);
    registerQuietNative(get, quietGet);
}

const NativeFunction* vectorNatives(uint32_t* count) {
    *count = uint32_t(sizeof kVectorNatives / sizeof kVectorNatives[0]);
    return kVectorNatives;
}

}  // namespace quarnvm
