// The native record behind a built-in object: its address kept as a long in
// one of the object's hidden instance fields (field 0 for most classes, field
// 1 for the iterators, whose field 0 holds their collection).  The
// constructor native stores it, the other natives read it, and the class's
// finalizer takes it out, so that a second finalize, and every native after
// the first, finds no record.
#pragma once
#include <atomic>
#include <cstdint>

#include "context.h"
#include "forceinline.h"
#include "nativeargs.h"
#include "nativecallpath.h"

namespace quarnvm {

// The record in member `index` of the object the slot holds; null when the
// slot holds no object or the field no record.  The field holds a long
// written once by the constructor and emptied by the finalizer: its value
// is taken without the field's lock when one look at it shows no writer at
// work (peekScalar), which is the value the locked read would answer.
void* recordInFieldGeneral(const ValueSlot& field);
// The record a field holds (the field itself, found by the caller).
QUARN_FORCE_INLINE inline void* recordInField(const ValueSlot& field) {
    uint8_t f;
    uint64_t bits;
    if (field.peekScalar(f, bits) && (f & ValueSlot::KIND_MASK) == VT_LONG)
        return reinterpret_cast<void*>(uintptr_t(bits));
    return recordInFieldGeneral(field);
}
QUARN_FORCE_INLINE inline void* peerRecordAt(const ValueSlot* self, int32_t index) {
    const ValueSlot* field = memberSlot(self, index);
    return field ? recordInField(*field) : nullptr;
}
template <typename T>
QUARN_FORCE_INLINE inline T* peerRecord(const ValueSlot* self, int32_t index) {
    return static_cast<T*>(peerRecordAt(self, index));
}

// Stores the record's address in member `index`; false when the object has
// no such member.
bool setPeerRecord(const ValueSlot* self, int32_t index, void* record);

// The record in member `index`, the field holding none afterwards: a second
// call, from another finalize or thread, answers null.
void* takePeerRecord(const ValueSlot* self, int32_t index);
template <typename T>
T* takePeerRecordOf(const ValueSlot* self, int32_t index) {
    return static_cast<T*>(takePeerRecord(self, index));
}

// The cursor record of an iterator handed to a native of the collection in
// `self`: the iterator keeps its collection in member `ownerField` and its
// cursor in member `cursorField`.  Null after an exception: a nil argument
// raises IllegalArgumentException "args is nilptr", an iterator of another
// collection InvalidIteratorException, one whose cursor is gone (finalized)
// NullPointerException.
void* iteratorCursorOf(Context* ctx, const ValueSlot* self, const ValueSlot& argument, int32_t ownerField,
                       int32_t cursorField);

// The size native of a collection whose record keeps an atomic `count`
// in member `Field`: read without the mutex, 0 once the record is gone.
template <typename Record, int32_t Field>
void recordSize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    auto* record = peerRecord<Record>(self, Field);
    setScalarResult(result, VT_INT, record ? uint32_t(record->count.load(std::memory_order_relaxed)) : 0);
}

// Its quiet twin (nativecallpath.h): the same read, written only over a
// result with nothing to let go.
template <typename Record, int32_t Field>
bool quietRecordSize(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    if (!takesScalarQuietly(*result)) return false;
    recordSize<Record, Field>(nullptr, self, nullptr, 0, result);
    return true;
}

// A collection's constructor: the first run makes the record and stores it
// in member `field`, a later run keeps the one it finds.  `prepare` sees
// the new record before it is stored, or null when none is made (run
// again, or no memory).  The result is the object itself.
template <typename Record, typename Prepare>
void constructRecord(Context* ctx, ValueSlot* self, int32_t field, ValueSlot* result, Prepare prepare) {
    if (peerRecord<Record>(self, field) != nullptr) {
        prepare(static_cast<Record*>(nullptr));
        result->assign(*self);
        return;
    }
    Record* record = Record::create();
    prepare(record);
    if (record == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (!setPeerRecord(self, field, record)) {
        Record::destroy(record);
        ctx->raiseNullPointer();
        return;
    }
    result->assign(*self);
}

// The constructor native of a collection with nothing to prepare.
template <typename Record, int32_t Field>
void recordConstructor(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    constructRecord<Record>(ctx, self, Field, result, [](Record*) {});
}

// Copies a value taken out of a collection under its mutex into a native's
// result and lets go of the copy: the result's old value is released here,
// after the mutex.
void handOver(ValueSlot& taken, ValueSlot* result);

}  // namespace quarnvm
