// The natives of Map (class 16): a red-black tree of counted nodes under
// the map's mutex (maprecord.h).  Every instantiation of Map shares them;
// keys and values are copies of whatever values the program passes, and
// keys are ordered by compareKeys.
#include <new>
#include <utility>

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
    {
        // An indexed map finds an equal key without a walk or a key operator:
        // the entry takes the new value in place (its key has the same bits,
        // or the same bytes), and the replaced value is let go after the
        // mutex, as the way below lets it go.  A new key goes that way.
        MapLock lock(ctx, r);
        if (!lock.locked()) return;
        if (r->index != nullptr && args[0].kind() == r->keyKind) {
            if (MapNode* n = r->lookup(ctx, args[0])) {
                NodeCell old = n->value;
                storeCell(n->value, args[1]);
                lock.unlock();
                if (old.counted()) releaseCell(old);
                return;
            }
        }
    }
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
// ---- quiet twins (nativecallpath.h) ----------------------------------------------------------
// A scalar key no key operator is ever asked about: the tree is empty, or
// every key in it is of the probe's integer kind, so each comparison is one
// of bits.  The thread must not hold the mutex already (the refusal is the
// general way's to raise).  Then the twin takes the mutex as MapLock does,
// or, while this thread is the only one running program code, only marks
// its access (SoloAccess, as a member's element access is marked): no other
// thread can reach the map then, and one about to be registered waits for
// the mark to drop, which orders the access before all that thread does.
// The test is made again by every call, since the right can be taken away
// between two.  A twin runs no program code, lets nothing go and takes
// nothing from the collector inside its hold, as a marked access must not;
// and it runs between two instructions, never inside a marked access of
// this thread, so the mark is its own to end.

QUARN_FORCE_INLINE inline MapRecord* quietRecord(ValueSlot* self) {
    auto* r = peerRecord<MapRecord>(self, MAP_RECORD_FIELD);
    if (r == nullptr || r->holder.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(&mapThreadMark))
        return nullptr;
    return r;
}

// The twin's hold: the Context whose mark stands for it, or null where the
// mutex was taken.
QUARN_FORCE_INLINE inline Context* quietLock(MapRecord* r) {
    Context* ctx = ThreadAttachGuard::current();
    if (ctx != nullptr && SoloAccess::begin(ctx)) return ctx;
    r->mutex.lock();
    r->holder.store(reinterpret_cast<uintptr_t>(&mapThreadMark), std::memory_order_relaxed);
    return nullptr;
}

QUARN_FORCE_INLINE inline void quietUnlock(MapRecord* r, Context* marked) {
    if (marked != nullptr) {
        SoloAccess::end(marked);
        return;
    }
    r->holder.store(0, std::memory_order_relaxed);
    r->mutex.unlock();
}

// The node of a key of the tree's one integer kind, or null with `asked`
// false when a key operator could be asked (the general way's walk then).
QUARN_FORCE_INLINE inline MapNode* quietLookup(MapRecord* r, const ValueSlot& key, bool& asked) {
    asked = r->root == nullptr || key.kind() == r->keyKind;
    return asked && r->root ? r->lookup(nullptr, key) : nullptr;
}

// The record a query answering a scalar may read quietly, or null when the
// result slot or the map needs the general way.
QUARN_FORCE_INLINE inline MapRecord* quietScalarQuery(ValueSlot* self, ValueSlot* result) {
    return takesScalarQuietly(*result) ? quietRecord(self) : nullptr;
}

// put with a new key, or over a value that holds no object (a replaced
// text is let go with nothing run); else the general way, nothing changed.
bool quietPut(ValueSlot* self, ValueSlot* args, ValueSlot*) {
    MapRecord* r = quietRecord(self);
    if (r == nullptr) return false;
    if (r->index != nullptr) {
        // An indexed map finds an equal key without a walk: its value is
        // written in place (the key's bits are the same), and a replaced
        // text is let go after the mutex.  A new key goes the way below.
        Context* held = quietLock(r);
        MapNode* n = r->index != nullptr && args[0].kind() == r->keyKind ? r->lookup(nullptr, args[0]) : nullptr;
        if (n != nullptr && n->value.kind() != VT_OBJECT) {
            NodeCell old = n->value;
            storeCell(n->value, args[1]);
            quietUnlock(r, held);
            if (old.counted()) releaseCell(old);
            return true;
        }
        if (n == nullptr && r->index != nullptr && args[0].kind() == r->keyKind) {
            // A new key of the map's kind: linked under the same hold.
            MapNode* fresh = r->newNode(args[0], args[1]);
            bool linked = false;
            if (fresh != nullptr) r->insert(nullptr, fresh, false, &linked);
            quietUnlock(r, held);
            if (fresh != nullptr && !linked) releaseMapNode(r->slab, fresh);
            return linked;
        }
        quietUnlock(r, held);
    }
    MapNode* fresh = r->newNode(args[0], args[1]);
    if (fresh == nullptr) return false;
    bool linked = false, done = false;
    Context* held = quietLock(r);
    const uint8_t kind = fresh->key.kind();
    if (r->root == nullptr || kind == r->keyKind) {
        // With replace false the walk changes nothing when it meets the key.
        MapNode* n = r->insert(nullptr, fresh, false, &linked);
        done = linked || n->value.kind() != VT_OBJECT;
        if (!linked && done) {
            std::swap(n->key, fresh->key);
            std::swap(n->value, fresh->value);
        }
    }
    quietUnlock(r, held);
    // Unused (scalars), or carrying the replaced pair out.
    if (!linked) releaseMapNode(r->slab, fresh);
    return done;
}

// get of a key the map holds, with a scalar value; a missing key raises the
// general way.
bool quietGet(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    MapRecord* r = quietScalarQuery(self, result);
    if (r == nullptr) return false;
    Context* held = quietLock(r);
    bool asked;
    MapNode* n = quietLookup(r, args[0], asked);
    const bool scalar = n != nullptr && !n->value.counted();
    const uint8_t kind = scalar ? n->value.kind() : 0;
    const uint64_t bits = scalar ? n->value.payload : 0;
    quietUnlock(r, held);
    if (scalar) setScalarResult(result, kind, bits);
    return scalar;
}

bool quietContainsKey(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    MapRecord* r = quietScalarQuery(self, result);
    if (r == nullptr) return false;
    Context* held = quietLock(r);
    bool asked;
    const bool found = quietLookup(r, args[0], asked) != nullptr;
    quietUnlock(r, held);
    if (asked) setScalarResult(result, VT_BOOL, found);
    return asked;
}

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

void registerMapQuietNatives() {
    registerQuietTextNative(put, quietPut);
    registerQuietTextNative(get, quietGet);
    registerQuietTextNative(containsKey, quietContainsKey);
}

const NativeFunction* mapNatives(uint32_t* count) {
    *count = uint32_t(sizeof kMapNatives / sizeof kMapNatives[0]);
    return kMapNatives;
}

}  // namespace quarnvm
