// The natives of List.Iterator (class 15): a cursor on a node of the list
// the iterator holds in its field "ownner".  Every native but finalize works
// under that list's mutex and first checks that the node is still in the
// list: an iterator on a removed element raises InvalidIteratorException
// and stays where it is.
#include "listrecord.h"
#include "nativerecord.h"
#include "systemlibrary.h"

namespace quarnvm {

namespace {

// The iterator's list record and cursor, or null when either is gone (the
// program finalized the iterator) or the iterator holds no list.  The list
// it holds is the one its cursor was made on, whose record the cursor
// holds: a finalized list's record is answered too, marked gone, which the
// caller checks under the mutex.
QUARN_FORCE_INLINE inline ListRecord* find(ValueSlot* self, ListCursor** cursor) {
    // The two fields side by side, found with one look at the iterator.
    static_assert(ITERATOR_CURSOR_FIELD == ITERATOR_LIST_FIELD + 1);
    ValueSlot *walked, *cursorField;
    memberSlotPair(self, ITERATOR_LIST_FIELD, walked, cursorField);
    auto* c = cursorField ? static_cast<ListCursor*>(recordInField(*cursorField)) : nullptr;
    *cursor = c;
    if (c == nullptr || walked == nullptr) return nullptr;
    if (walked->object() == c->owner) return c->record;
    return peerRecord<ListRecord>(walked, LIST_RECORD_FIELD);
}

// The quiet twins (nativecallpath.h) of hasNext, next and get: the node
// under the cursor, mutex held, when the call can go through without an
// exception and the result holds nothing to let go; else null, nothing held.
QUARN_FORCE_INLINE inline ListNode* quietPosition(ValueSlot* self, ValueSlot* result, ListRecord*& r,
                                                  ListCursor*& cursor) {
    if (!takesScalarQuietly(*result)) return nullptr;
    r = find(self, &cursor);
    if (r == nullptr) return nullptr;
    r->mutex.lock();
    ListNode* at = cursor->node;
    if (!at->valid || r->gone) {
        r->mutex.unlock();
        return nullptr;
    }
    return at;
}

bool quietHasNext(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    ListRecord* r;
    ListCursor* cursor;
    ListNode* at = quietPosition(self, result, r, cursor);
    if (at == nullptr) return false;
    const bool more = at != r->end;
    r->mutex.unlock();
    setScalarResult(result, VT_BOOL, more);
    return true;
}

// The result holds no text or object (quietPosition made sure of it), so
// storing the element there lets nothing go: a text or an object is copied
// in under the mutex as a scalar is, with nothing to hand over after it.
QUARN_FORCE_INLINE inline void copyIntoFreeResult(const NodeCell& cell, ValueSlot* result) {
    if (!copyCellScalar(cell, *result)) copyCell(cell, *result);
}

bool quietNext(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    ListRecord* r;
    ListCursor* cursor;
    ListNode* at = quietPosition(self, result, r, cursor);
    if (at == nullptr) return false;
    if (at == r->end) {
        r->mutex.unlock();
        return false;
    }
    copyIntoFreeResult(at->value, result);
    retainNode(at->next);
    cursor->node = at->next;
    // The list still holds the node it leaves: this never frees it.
    releaseNode(r, at);
    r->mutex.unlock();
    return true;
}

bool quietGet(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    ListRecord* r;
    ListCursor* cursor;
    ListNode* at = quietPosition(self, result, r, cursor);
    if (at == nullptr) return false;
    copyIntoFreeResult(at->value, result);
    r->mutex.unlock();
    return true;
}

// Runs `work` with the list's mutex held on the node under the cursor, and
// answers what it answers.  Without a record or cursor, or on a node removed
// from the list, it raises instead and answers false.  `work` that raises
// lets go of the lock first.
template <typename Work>
bool atPosition(Context* ctx, ValueSlot* self, Work work) {
    ListCursor* cursor;
    ListRecord* r = find(self, &cursor);
    if (r == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    ListLock lock(r);
    if (r->gone) {
        lock.unlock();
        ctx->raiseNullPointer();
        return false;
    }
    ListNode* at = cursor->node;
    if (!at->valid) {
        lock.unlock();
        ctx->raiseInvalidIterator();
        return false;
    }
    return work(r, cursor, at, lock);
}

void hasNext(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    bool more = false;
    if (atPosition(ctx, self, [&](ListRecord* r, ListCursor*, ListNode* at, ListLock&) {
            more = at != r->end;
            return true;
        }))
        setScalarResult(result, VT_BOOL, more);
}

// Copies an element's value under the list's mutex: a scalar over a result
// holding no text or object goes straight into the result (nothing is let
// go); anything else into `copy`, for handOver after the mutex.  True when
// the result has it already.
bool copyOut(const ListNode* at, ValueSlot& copy, ValueSlot* result) {
    if (result != nullptr && copyCellScalar(at->value, *result)) return true;
    copyCell(at->value, copy);
    return false;
}

// Answers the value at the position and moves on.  The end has no next
// position: there the iterator raises and stays.
void next(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ValueSlot copy;
    bool delivered = false;
    if (atPosition(ctx, self, [&](ListRecord* r, ListCursor* cursor, ListNode* at, ListLock& lock) {
            if (at == r->end) {
                lock.unlock();
                ctx->raiseIllegalArgumentText("iterator already at end");
                return false;
            }
            delivered = copyOut(at, copy, result);
            retainNode(at->next);
            cursor->node = at->next;
            // The list still holds the node it leaves: this never frees it.
            releaseNode(r, at);
            return true;
        }) &&
        !delivered)
        handOver(copy, result);
}

// False at the first element and on an empty list; true at every later
// element and at the end of a list that has elements.
void hasPrevious(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    bool earlier = false;
    if (atPosition(ctx, self, [&](ListRecord* r, ListCursor*, ListNode* at, ListLock&) {
            earlier = at != r->head;
            return true;
        }))
        setScalarResult(result, VT_BOOL, earlier);
}

// At the end position these act on the end node's own value.
void set(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ValueSlot replaced;
    atPosition(ctx, self, [&](ListRecord*, ListCursor*, ListNode* at, ListLock&) {
        moveCellOut(at->value, replaced);
        storeCell(at->value, args[0]);
        return true;
    });
    replaced.clear();
}

void get(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ValueSlot copy;
    bool delivered = false;
    if (atPosition(ctx, self, [&](ListRecord*, ListCursor*, ListNode* at, ListLock&) {
            delivered = copyOut(at, copy, result);
            return true;
        }) &&
        !delivered)
        handOver(copy, result);
}

// The list may be finalized already: its record stays for the cursor.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* cursor = takePeerRecordOf<ListCursor>(self, ITERATOR_CURSOR_FIELD);
    if (cursor == nullptr) return;
    if (cursor->node) {
        ListLock lock(cursor->record);
        releaseNode(cursor->record, cursor->node);
    }
    ListRecord::drop(cursor->record);
    delete cursor;
}

// Registrar order: hasNext, next, hasPrevious, set, get, finalize.
const NativeFunction kListIteratorNatives[] = {
    hasNext, next, hasPrevious, set, get, finalize,
};

}  // namespace

void registerListIteratorQuietNatives() {
    registerQuietNative(hasNext, quietHasNext);
    registerQuietNative(next, quietNext);
    registerQuietNative(get, quietGet);
}

const NativeFunction* listIteratorNatives(uint32_t* count) {
    *count = uint32_t(sizeof kListIteratorNatives / sizeof kListIteratorNatives[0]);
    return kListIteratorNatives;
}

}  // namespace quarnvm
