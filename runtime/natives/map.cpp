// The natives of Map (class 16): a red-black tree of counted nodes under
// the map's mutex (maprecord.h).  Every instantiation of Map shares them;
// keys and values are copies of whatever values the program passes, and
// keys are ordered by compareKeys.
#include <new>

#include "context.h"
#include "instance.h"
#include "maprecord.h"
#include "nativerecord.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

QUARN_FORCE_INLINE inline MapRecord* recordOf(Context* ctx, ValueSlot* self) {
    auto* record = peerRecord<MapRecord>(self, MAP_RECORD_FIELD);
    if (record == nullptr) ctx->raiseNullPointer();
    return record;
}

bool raised(Context* ctx) { return ctx->unwinding; }

// The four operator positions the compiled code pushed before calling the
// constructor, ">" deepest and "!=" on top.  They lie in the caller's frame,
// just below the constructor's own (empty) frame; when that frame does not
// end in four ints they were not pushed, and nothing is taken.
bool takeOperators(Context* ctx, MapRecord* record) {
    FrameStack* fs = ctx->frameStack;
    if (fs == nullptr || fs->savedCount == 0 || fs->count != fs->frameBase) return false;
    const uint64_t callerBase = fs->savedBases[fs->savedCount - 1];
    if (fs->count < callerBase + 4) return false;
    ValueSlot* top = &fs->slots[fs->count - 4];
    for (int i = 0; i < 4; ++i)
        if (top[i].kind() != VT_INT) return false;
    if (record) {
        record->greaterOp = top[0].asInt();
        record->lessOp = top[1].asInt();
        record->equalOp = top[2].asInt();
        record->notEqualOp = top[3].asInt();
        record->operatorsGiven = true;
    }
    fs->truncate(fs->count - 4);
    fs->lowerBase(4);
    return true;
}

// A new Map.Iterator object with an empty cursor at the end, not yet on
// any map; false after an exception.
bool newIterator(Context* ctx, ValueSlot& made, MapCursor** cursor) {
    static const nystl::nystring path("/Map/Iterator");
    Class* cls = ctx->runtime ? ctx->runtime->findClass(path) : nullptr;
    if (cls == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    if (!cls->newInstance(ctx, made)) return false;
    *cursor = new (std::nothrow) MapCursor;
    if (*cursor == nullptr) {
        made.clear();
        ctx->raiseOutOfMemory();
        return false;
    }
    return true;
}

// Gives the iterator its map and cursor and makes it the result.
void deliverIterator(Context* ctx, ValueSlot* self, ValueSlot& made, MapCursor* cursor, ValueSlot* result) {
    ValueSlot* walked = memberSlot(&made, MAP_ITERATOR_MAP_FIELD);
    if (walked == nullptr || !setPeerRecord(&made, MAP_ITERATOR_CURSOR_FIELD, cursor)) {
        if (cursor->node) releaseMapNode(cursor->slab, cursor->node);
        delete cursor;
        made.clear();
        ctx->raiseNullPointer();
        return;
    }
    walked->assign(*self);
    handOver(made, result);
}

// ---- natives ----------------------------------------------------------------------------------

// A constructor run again keeps the record it made, and its comparisons,
// but still takes its pushes.
void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    constructRecord<MapRecord>(ctx, self, MAP_RECORD_FIELD, result,
                               [ctx](MapRecord* record) { takeOperators(ctx, record); });
}

// An equal key's entry takes both the new key and the new value.
void put(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    MapNode* fresh = r->newNode(args[0], args[1]);
    if (fresh == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    bool linked = false;
    {
        MapLock lock(ctx, r);
        if (lock.locked()) r->insert(ctx, fresh, true, &linked);
    }
    // Unused, or carrying the replaced key and value out: released here,
    // after the mutex.
    if (!linked) releaseMapNode(r->slab, fresh);
}

void get(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ValueSlot copy;
    uint8_t kind = VT_VOID;
    uint64_t bits = 0;
    bool scalar;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        MapNode* n = r->lookup(ctx, args[0]);
        if (raised(ctx)) return;
        if (n == nullptr) {
            lock.unlock();
            ctx->raiseIllegalArgumentText("not found key");
            return;
        }
        // A scalar is carried out as its bits: nothing to count or release.
        scalar = !n->value.counted();
        kind = n->value.kind();
        bits = n->value.payload;
        if (!scalar) copyCell(n->value, copy);
    }
    if (!scalar) handOver(copy, result);
    else if (result) setScalarResult(result, kind, bits);
}

// The value of the nearest key in one direction, or an empty result.
void findNearest(Context* ctx, ValueSlot* self, ValueSlot* args, ValueSlot* result, bool ascending) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    const bool ignoreEqual = argBool(args[1]);
    ValueSlot copy;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        MapNode* n = ascending ? r->findAscending(ctx, args[0], ignoreEqual) : r->findDescending(ctx, args[0], ignoreEqual);
        if (raised(ctx)) return;
        if (n) copyCell(n->value, copy);
    }
    handOver(copy, result);
}

void findAsc(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    findNearest(ctx, self, args, result, true);
}
void findDesc(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    findNearest(ctx, self, args, result, false);
}

void containsKey(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    bool found;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        found = r->lookup(ctx, args[0]) != nullptr;
        if (raised(ctx)) return;
    }
    setScalarResult(result, VT_BOOL, found);
}

void removeKey(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ValueSlot key, value;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        MapNode* n = r->lookup(ctx, args[0]);
        if (n) r->erase(n, key, value);
    }
    key.clear();
    value.clear();
}

// The entry an iterator of this map stands on.  A nil iterator raises
// IllegalArgumentException; an iterator of another map, at the end or on a
// removed entry InvalidIteratorException.
void removeAt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    auto* cursor = static_cast<MapCursor*>(
        iteratorCursorOf(ctx, self, args[0], MAP_ITERATOR_MAP_FIELD, MAP_ITERATOR_CURSOR_FIELD));
    if (cursor == nullptr) return;
    ValueSlot key, value;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        MapNode* n = cursor->node;
        if (n == nullptr || cursor->atEnd || !n->valid) {
            lock.unlock();
            ctx->raiseInvalidIterator();
            return;
        }
        r->erase(n, key, value);
    }
    key.clear();
    value.clear();
}

void clear(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    MapNode* old;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        old = r->detachAll();
    }
    r->releaseSubtree(old);
}

// The iterator object is made before the mutex is taken: making it may
// start a collection whose finalizers use this map.
void iterator(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ValueSlot made;
    MapCursor* cursor;
    if (!newIterator(ctx, made, &cursor)) return;
    {
        MapLock lock(ctx, r);
        if (!lock.locked()) {
            delete cursor;
            made.clear();
            return;
        }
        cursor->slab = r->slab;
        if (MapNode* first = r->leftmost()) {
            cursor->node = first;
            cursor->atEnd = 0;
            retainMapNode(first);
        }
    }
    deliverIterator(ctx, self, made, cursor, result);
}

// An iterator on the entry with an equal key; nil when there is none.
void find(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    MapRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ValueSlot made;
    MapCursor* cursor;
    if (!newIterator(ctx, made, &cursor)) return;
    MapNode* found = nullptr;
    {
        MapLock lock(ctx, r);
        if (lock.locked()) {
            found = r->lookup(ctx, args[0]);
            cursor->slab = r->slab;
            if (found) {
                cursor->node = found;
                cursor->atEnd = 0;
                retainMapNode(found);
            }
        }
    }
    if (found == nullptr) {
        delete cursor;
        made.clear();
        if (!raised(ctx)) result->clear();
        return;
    }
    deliverIterator(ctx, self, made, cursor, result);
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (auto* record = takePeerRecordOf<MapRecord>(self, MAP_RECORD_FIELD)) MapRecord::destroy(record);
}

// Registrar order: size, Map, put, get, findAsc, findDesc, containsKey,
// remove(key), remove(iterator), clear, iterator, find, finalize.
const NativeFunction kMapNatives[] = {
    recordSize<MapRecord, MAP_RECORD_FIELD>,
    construct,
    put,
    get,
    findAsc,
    findDesc,
    containsKey,
    removeKey,
    removeAt,
    clear,
    iterator,
    find,
    finalize,
};

}  // namespace

const NativeFunction* mapNatives(uint32_t* count) {
    *count = uint32_t(sizeof kMapNatives / sizeof kMapNatives[0]);
    return kMapNatives;
}

}  // namespace quarnvm
