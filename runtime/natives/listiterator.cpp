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

// The iterator's list record and cursor; null after NullPointerException
// when either is gone (the program finalized the list or the iterator).
ListRecord* open(Context* ctx, ValueSlot* self, ListCursor** cursor) {
    ValueSlot* walked = memberSlot(self, ITERATOR_LIST_FIELD);
    auto* record = walked ? peerRecord<ListRecord>(walked, LIST_RECORD_FIELD) : nullptr;
    *cursor = peerRecord<ListCursor>(self, ITERATOR_CURSOR_FIELD);
    if (record == nullptr || *cursor == nullptr) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    return record;
}

// The node under the cursor, the mutex held; null (mutex let go, exception
// raised) when the node was removed from the list.
ListNode* positionOf(Context* ctx, ListLock& lock, ListCursor* cursor) {
    ListNode* at = cursor->node;
    if (at->valid) return at;
    lock.unlock();
    ctx->raiseInvalidIterator();
    return nullptr;
}

void hasNext(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ListCursor* cursor;
    ListRecord* r = open(ctx, self, &cursor);
    if (r == nullptr) return;
    bool more;
    {
        ListLock lock(r);
        ListNode* at = positionOf(ctx, lock, cursor);
        if (at == nullptr) return;
        more = at != r->end;
    }
    result->setBool(more);
}

// Answers the value at the position and moves on.  The end has no next
// position: there the iterator raises and stays.
void next(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ListCursor* cursor;
    ListRecord* r = open(ctx, self, &cursor);
    if (r == nullptr) return;
    ValueSlot copy;
    {
        ListLock lock(r);
        ListNode* at = positionOf(ctx, lock, cursor);
        if (at == nullptr) return;
        if (at == r->end) {
            lock.unlock();
            ctx->raiseIllegalArgumentText("iterator already at end");
            return;
        }
        copy.assign(at->value);
        retainNode(at->next);
        cursor->node = at->next;
        // The list still holds the node it leaves: this never frees it.
        releaseNode(at);
    }
    handOver(copy, result);
}

// False at the first element and on an empty list; true at every later
// element and at the end of a list that has elements.
void hasPrevious(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ListCursor* cursor;
    ListRecord* r = open(ctx, self, &cursor);
    if (r == nullptr) return;
    bool earlier;
    {
        ListLock lock(r);
        ListNode* at = positionOf(ctx, lock, cursor);
        if (at == nullptr) return;
        earlier = at != r->head;
    }
    result->setBool(earlier);
}

// At the end position these act on the end node's own value.
void set(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ListCursor* cursor;
    ListRecord* r = open(ctx, self, &cursor);
    if (r == nullptr) return;
    PendingRelease replaced;
    {
        ListLock lock(r);
        ListNode* at = positionOf(ctx, lock, cursor);
        if (at == nullptr) return;
        at->value.takeOut(replaced);
        at->value.assign(args[0]);
    }
    replaced.run();
}

void get(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ListCursor* cursor;
    ListRecord* r = open(ctx, self, &cursor);
    if (r == nullptr) return;
    ValueSlot copy;
    {
        ListLock lock(r);
        ListNode* at = positionOf(ctx, lock, cursor);
        if (at == nullptr) return;
        copy.assign(at->value);
    }
    handOver(copy, result);
}

// Touches the cursor and its node only: the list may be finalized already.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* cursor = takePeerRecordOf<ListCursor>(self, ITERATOR_CURSOR_FIELD);
    if (cursor == nullptr) return;
    if (cursor->node) releaseNode(cursor->node);
    delete cursor;
}

// Registrar order: hasNext, next, hasPrevious, set, get, finalize.
const NativeFunction kListIteratorNatives[] = {
    hasNext, next, hasPrevious, set, get, finalize,
};

}  // namespace

const NativeFunction* listIteratorNatives(uint32_t* count) {
    *count = uint32_t(sizeof kListIteratorNatives / sizeof kListIteratorNatives[0]);
    return kListIteratorNatives;
}

}  // namespace quarnvm
