/*
 * Keeps pointers to native records as integers in member fields of program objects, and hands them
 * back to natives. Zero stands for no record, so a field emptied by a take reads as null
 * afterwards. Iterator arguments are checked against their owner before their cursor is returned.
 */
#include "nativerecord.h"

#include "context.h"

namespace quarnvm {

void* recordInFieldGeneral(const ValueSlot& field) {
    return reinterpret_cast<void*>(uintptr_t(uint64_t(argLongGeneral(field))));
}

// On false nothing was stored, and the record is still the caller's to deal with.
bool setPeerRecord(const ValueSlot* self, int32_t index, void* record) {
    ValueSlot* field = memberSlot(self, index);
    if (field == nullptr) return false;
    field->setLong(int64_t(uint64_t(reinterpret_cast<uintptr_t>(record))));
    return true;
}

void* takePeerRecord(const ValueSlot* self, int32_t index) {
    ValueSlot* field = memberSlot(self, index);
    if (field == nullptr) return nullptr;
    // Read and emptied under one hold of the field's lock: of two finalizes
    // racing, one gets the record.
    const bool shared = field->isShared();
    if (shared) field->lockWrite();
    void* record = nullptr;
    if (field->kind() == VT_LONG) {
        record = reinterpret_cast<void*>(uintptr_t(field->payload));
        field->payload = 0;
    }
    if (shared) field->unlockWrite();
    return record;
}

// Each null return follows a raise, so callers need only return. The owner is compared by
// identity, and self must not be null.
void* iteratorCursorOf(Context* ctx, const ValueSlot* self, const ValueSlot& argument, int32_t ownerField,
                       int32_t cursorField) {
    if (argument.object() == nullptr) {
        ctx->raiseIllegalArgumentText("args is nilptr");
        return nullptr;
    }
    ValueSlot* walked = memberSlot(&argument, ownerField);
    if (walked == nullptr || walked->object() == nullptr || walked->object() != self->object()) {
        ctx->raiseInvalidIterator();
        return nullptr;
    }
    void* cursor = peerRecordAt(&argument, cursorField);
    if (cursor == nullptr) ctx->raiseNullPointer();
    return cursor;
}

// The slot is cleared even when there is no result to receive its value.
void handOver(ValueSlot& taken, ValueSlot* result) {
    if (result) result->assign(taken);
    taken.clear();
}

}  // namespace quarnvm
