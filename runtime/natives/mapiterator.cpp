// The natives of Map.Iterator (class 17): a cursor on a node of the map the
// iterator holds in its field "ownner".  The end position is told without
// the lock; every other answer is given under that map's mutex, after a
// check that the node is still in the tree: an iterator on a removed entry
// raises InvalidIteratorException and stays where it is.
#include "context.h"
#include "maprecord.h"
#include "nativerecord.h"
#include "systemlibrary.h"

namespace quarnvm {

namespace {

MapCursor* cursorOf(ValueSlot* self) { return peerRecord<MapCursor>(self, MAP_ITERATOR_CURSOR_FIELD); }

bool atEnd(const MapCursor* cursor) { return cursor == nullptr || cursor->node == nullptr || cursor->atEnd; }

// Runs `work` with the map's mutex held on the node under the cursor, and
// answers whether it ran.  Without a record or cursor (the program
// finalized the map or the iterator) it raises NullPointerException, on a
// removed entry InvalidIteratorException.
template <typename Work>
bool atEntry(Context* ctx, ValueSlot* self, Work work) {
    // The two fields side by side, found with one look at the iterator.
    static_assert(MAP_ITERATOR_CURSOR_FIELD == MAP_ITERATOR_MAP_FIELD + 1);
    ValueSlot *walked, *cursorField;
    memberSlotPair(self, MAP_ITERATOR_MAP_FIELD, walked, cursorField);
    auto* cursor = cursorField ? static_cast<MapCursor*>(recordInField(*cursorField)) : nullptr;
    auto* record = walked ? peerRecord<MapRecord>(walked, MAP_RECORD_FIELD) : nullptr;
    if (record == nullptr || cursor == nullptr || cursor->node == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    MapLock lock(ctx, record);
    if (!lock.locked()) return false;
    if (!cursor->node->valid) {
        lock.unlock();
        ctx->raiseInvalidIterator();
        return false;
    }
    work(record, cursor, cursor->node);
    return true;
}

// A key or value read under the map's mutex and delivered after it: a
// scalar as its kind and bits (nothing to count or release), anything else
// as a counted copy handed over.
struct CellOut {
    ValueSlot copy;
    uint64_t bits = 0;
    uint8_t kind = VT_VOID;
    bool scalar = false;

    void take(const NodeCell& cell) {
        scalar = !cell.counted();
        if (!scalar) {
            copyCell(cell, copy);
            return;
        }
        kind = cell.kind();
        bits = cell.payload;
    }
    void deliver(ValueSlot* result) {
        if (!scalar) handOver(copy, result);
        else if (result) setScalarResult(result, kind, bits);
    }
};

void hasNext(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (atEnd(cursorOf(self))) {
        setScalarResult(result, VT_BOOL, false);
        return;
    }
    if (atEntry(ctx, self, [](MapRecord*, MapCursor*, MapNode*) {})) setScalarResult(result, VT_BOOL, true);
}

void next(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (atEnd(cursorOf(self))) {
        ctx->raiseIllegalArgumentText("iterator already at end");
        return;
    }
    atEntry(ctx, self, [](MapRecord*, MapCursor* cursor, MapNode* at) {
        MapNode* following = mapSuccessor(at);
        if (following) retainMapNode(following);
        cursor->node = following;
        cursor->atEnd = following ? 0 : 1;
        // The tree still holds the node it leaves: this never frees it.
        releaseMapNode(cursor->slab, at);
    });
}

// False at the entry with the smallest key and at the end.
void hasPrevious(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (atEnd(cursorOf(self))) {
        setScalarResult(result, VT_BOOL, false);
        return;
    }
    bool earlier = false;
    if (atEntry(ctx, self, [&](MapRecord* r, MapCursor*, MapNode* at) { earlier = at != r->leftmost(); }))
        setScalarResult(result, VT_BOOL, earlier);
}

void getKey(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (atEnd(cursorOf(self))) {
        ctx->raiseInvalidIterator();
        return;
    }
    CellOut out;
    if (atEntry(ctx, self, [&](MapRecord*, MapCursor*, MapNode* at) { out.take(at->key); })) out.deliver(result);
}

void getValue(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (atEnd(cursorOf(self))) {
        ctx->raiseInvalidIterator();
        return;
    }
    CellOut out;
    if (atEntry(ctx, self, [&](MapRecord*, MapCursor*, MapNode* at) { out.take(at->value); })) out.deliver(result);
}

void setValue(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    if (atEnd(cursorOf(self))) {
        ctx->raiseIllegalArgumentText("invalid iterator");
        return;
    }
    ValueSlot replaced;
    atEntry(ctx, self, [&](MapRecord*, MapCursor*, MapNode* at) {
        moveCellOut(at->value, replaced);
        storeCell(at->value, args[0]);
    });
    replaced.clear();
}

// Touches the cursor and its node only: the map may be finalized already.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* cursor = takePeerRecordOf<MapCursor>(self, MAP_ITERATOR_CURSOR_FIELD);
    if (cursor == nullptr) return;
    if (cursor->node) releaseMapNode(cursor->slab, cursor->node);
    delete cursor;
}

// Registrar order: hasNext, next, hasPrevious, getKey, getValue, setValue,
// finalize.
const NativeFunction kMapIteratorNatives[] = {
    hasNext, next, hasPrevious, getKey, getValue, setValue, finalize,
};

}  // namespace

const NativeFunction* mapIteratorNatives(uint32_t* count) {
    *count = uint32_t(sizeof kMapIteratorNatives / sizeof kMapIteratorNatives[0]);
    return kMapIteratorNatives;
}

}  // namespace quarnvm
