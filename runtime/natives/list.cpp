// The natives of List (class 14): a chain of counted nodes under the list's
// mutex (listrecord.h).  Every instantiation of List shares them; elements
// are copies of whatever value the program passes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "listrecord.h"
#include "nativerecord.h"
#include "nodepool.h"
#include "nysanitizer.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- nodes and records ----------------------------------------------------------------------

namespace {

// Short lists' nodes come from one pool of equal slots.
NodePool listNodes(sizeof(ListNode), alignof(ListNode));

#ifndef NY_ADDRESS_CHECKED
// Each thread keeps a few free slots of its own, so that adding to a list
// and letting nodes go take the pool's spin word once a run of slots, not
// once a node.  A thread gives its slots back when it ends; one that ends
// after the pool itself (at process exit) leaves them with the pool's memory.
constexpr uint32_t NODE_CACHE_SLOTS = 64;
constexpr uint32_t NODE_CACHE_RUN = 32;  // slots taken or given back at once
struct NodeCache {
    void* slots[NODE_CACHE_SLOTS];
    uint32_t count;
};
constinit thread_local NodeCache nodeCache{};

std::atomic<bool> listNodesGone{false};
// Made after the pool, so gone before it.
struct ListNodesGoneMark {
    ~ListNodesGoneMark() { listNodesGone.store(true, std::memory_order_relaxed); }
} listNodesGoneMark;

// Made on a thread's first refill: its end gives the thread's slots back.
struct NodeCacheReturn {
    bool armed = false;
    NodeCacheReturn() { armed = true; }
    ~NodeCacheReturn() {
        if (!listNodesGone.load(std::memory_order_relaxed)) listNodes.giveSlots(nodeCache.slots, nodeCache.count);
        nodeCache.count = 0;
    }
};
thread_local NodeCacheReturn nodeCacheReturn;

[[gnu::noinline]] void refillNodeCache(NodeCache& c) {
    if (!nodeCacheReturn.armed) return;
    // Taken from the end: a list filled from fresh slots lies in address
    // order, which a walk over it reads far faster than any other order.
    c.count = listNodes.takeSlots(c.slots, NODE_CACHE_RUN);
}

[[gnu::noinline]] void drainNodeCache(NodeCache& c) {
    c.count -= NODE_CACHE_RUN;
    listNodes.giveSlots(c.slots + c.count, NODE_CACHE_RUN);
}
#endif

void* takePoolSlot() {
#ifdef NY_ADDRESS_CHECKED
    return listNodes.take();
#else
    NodeCache& c = nodeCache;
    if (c.count == 0) refillNodeCache(c);
    return c.count ? c.slots[--c.count] : nullptr;
#endif
}

void givePoolSlot(void* slot) {
#ifdef NY_ADDRESS_CHECKED
    listNodes.give(slot);
#else
    NodeCache& c = nodeCache;
    if (c.count == NODE_CACHE_SLOTS) drainNodeCache(c);
    c.slots[c.count++] = slot;
#endif
}

// Blocks of twice the last one's nodes, up to 2 MiB.  (Not advised as huge
// pages: a fault on one may wait for the system to compact memory, which
// made some runs several times slower.)
constexpr uint32_t FIRST_BLOCK_NODES = ListSlab::SMALL_LIST_NODES;
constexpr uint64_t LARGE_BLOCK_BYTES = uint64_t(2) << 20;
constexpr uint64_t BLOCK_HEADER_BYTES = 16;  // ListSlab::Block, keeping the nodes' alignment
static_assert(BLOCK_HEADER_BYTES % alignof(ListNode) == 0);
constexpr uint32_t LARGE_BLOCK_NODES = uint32_t((LARGE_BLOCK_BYTES - BLOCK_HEADER_BYTES) / sizeof(ListNode));

void setSlotFree(ListNode* n, bool free) { setNodeSlotFree(n, sizeof(ListNode), free); }

}  // namespace

void* ListSlab::takePooled() {
    void* slot = takePoolSlot();
    if (slot) ++pooledOut;
    return slot;
}

void* ListSlab::takeFree() {
    ListNode* n = own->freeSlots;
    setSlotFree(n, false);
    own->freeSlots = n->next;
    if (own->freeSlots == nullptr) own->freeTail = nullptr;
    return n;
}

void* ListSlab::takeFromNewBlock() {
    if (own == nullptr && (own = new (std::nothrow) Blocks) == nullptr) return nullptr;
    const uint32_t wanted = own->nextCapacity ? own->nextCapacity : FIRST_BLOCK_NODES;
    const uint64_t bytes = BLOCK_HEADER_BYTES + uint64_t(wanted) * sizeof(ListNode);
    void* memory = std::malloc(bytes);
    if (memory == nullptr) return nullptr;
    own->newest = new (memory) Block{own->newest, bytes};
    char* first = static_cast<char*>(memory) + BLOCK_HEADER_BYTES;
    own->blockEnd = first + (bytes - BLOCK_HEADER_BYTES) / sizeof(ListNode) * sizeof(ListNode);
    own->nextSlot = first + sizeof(ListNode);
    own->nextCapacity = std::min(wanted * 2, LARGE_BLOCK_NODES);
    return first;
}

void ListSlab::give(ListNode* node) {
    if (node->pooled) {
        --pooledOut;
        node->~ListNode();
        givePoolSlot(node);
        return;
    }
    // Taken again in the order given back: a list emptied from one end
    // and filled again lies in address order as before.
    node->~ListNode();
    node->next = nullptr;
    setSlotFree(node, true);
    if (own->freeTail) {
        setSlotFree(own->freeTail, false);
        own->freeTail->next = node;
        setSlotFree(own->freeTail, true);
    } else {
        own->freeSlots = node;
    }
    own->freeTail = node;
}

ListSlab::~ListSlab() {
    if (own == nullptr) return;
    for (Block* b = own->newest; b;) {
        Block* next = b->next;
        setNodeSlotFree(b, b->bytes, false);
        std::free(b);
        b = next;
    }
    delete own;
}

ListRecord* ListRecord::create() {
    auto* record = new (std::nothrow) ListRecord;
    if (record == nullptr) return nullptr;
    record->end = newListNode(record);
    if (record->end == nullptr) {
        delete record;
        return nullptr;
    }
    record->head = record->end;
    return record;
}

namespace {

// Takes the chain of elements out of the list, each marked invalid, and
// leaves the list empty (the end node stays).  Elements holding no text or
// object leave in the same walk: the list's reference dropped (a node no
// cursor holds goes back to the slab).  The others are answered as a chain
// linked through `next` (null at its end), the list's reference still on
// each, for releaseChain once the mutex is let go.  Run with the mutex held.
ListNode* detachChain(ListRecord* r) {
    ListNode* counted = nullptr;
    ListNode** tail = &counted;
    for (ListNode* x = r->head; x != r->end;) {
        ListNode* next = x->next;
        x->valid = 0;
        if (x->value.kind() >= VT_STRING) {
            *tail = x;
            tail = &x->next;
        } else {
            releaseNode(r, x);
        }
        x = next;
    }
    *tail = nullptr;
    r->count.store(0, std::memory_order_relaxed);
    r->end->prev = nullptr;
    r->end->next = nullptr;
    r->head = r->end;
    return counted;
}

// Takes a list no cursor holds apart: no node can be reached any more, so
// the slab's nodes simply go with it.  Pool nodes holding no text or object
// go back to the pool; the elements holding one are answered as a chain
// for releaseChain.  The walk ends once nothing of either kind can be left
// (a list of scalars past its first few nodes is not walked).  Run with the
// mutex held.
ListNode* takeApart(ListRecord* r) {
    ListNode* counted = nullptr;
    ListNode** tail = &counted;
    const uint32_t endPooled = r->end->pooled;
    for (ListNode* x = r->head; x != r->end && (r->heldCounted || r->slab.pooledNodes() > endPooled);) {
        ListNode* next = x->next;
        if (x->value.kind() >= VT_STRING) {
            *tail = x;
            tail = &x->next;
        } else if (x->pooled) {
            r->slab.give(x);
        }
        x = next;
    }
    *tail = nullptr;
    return counted;
}

// Releases a detached chain's values, without the mutex (the nodes are
// invalid, or unreachable, so no native reads or changes them any more),
// then, with it, the list's references on its nodes (`dropNodes`), or else
// gives the pool nodes among them back.
void releaseChain(ListRecord* r, ListNode* first, bool dropNodes) {
    if (first == nullptr) return;
    for (ListNode* x = first; x; x = x->next) releaseCell(x->value);
    ListLock lock(r);
    for (ListNode* x = first; x;) {
        ListNode* next = x->next;
        if (dropNodes) releaseNode(r, x);
        else if (x->pooled) r->slab.give(x);
        x = next;
    }
}

// Unlinks a linked node whose value was taken out: the list's reference
// goes, and a node an iterator still holds stays, invalid, with its old links.
void unlinkNode(ListRecord* r, ListNode* x) {
    moveHeldCount(r->count, -1);
    x->next->prev = x->prev;
    if (x->prev) x->prev->next = x->next;
    if (r->head == x) r->head = x->next;
    x->valid = 0;
    releaseNode(r, x);
}

}  // namespace

void ListRecord::destroy(ListRecord* record) {
    ListNode* end = record->end;
    ListNode* first;
    bool held;
    // The end node's value was set through an iterator standing at the end.
    ValueSlot endValue;
    {
        ListLock lock(record);
        record->gone = true;
        held = record->holders.load(std::memory_order_relaxed) > 1;
        if (held) {
            first = detachChain(record);
            end->valid = 0;
        } else {
            first = takeApart(record);
        }
        moveCellOut(end->value, endValue);
    }
    releaseChain(record, first, held);
    endValue.clear();
    {
        ListLock lock(record);
        if (held) releaseNode(record, end);
        else record->slab.give(end);
    }
    drop(record);
}

namespace {

QUARN_FORCE_INLINE inline ListRecord* recordOf(Context* ctx, ValueSlot* self) {
    auto* record = peerRecord<ListRecord>(self, LIST_RECORD_FIELD);
    if (record == nullptr) ctx->raiseNullPointer();
    return record;
}

// The list's record and the cursor of an iterator argument of this list;
// null after an exception.  A nil argument raises IllegalArgumentException,
// an iterator of another list InvalidIteratorException, a list or iterator
// whose record is gone NullPointerException.
ListRecord* recordAndCursor(Context* ctx, ValueSlot* self, const ValueSlot& argument, ListCursor** cursor) {
    ListRecord* r = recordOf(ctx, self);
    if (r == nullptr) return nullptr;
    *cursor = static_cast<ListCursor*>(
        iteratorCursorOf(ctx, self, argument, ITERATOR_LIST_FIELD, ITERATOR_CURSOR_FIELD));
    return *cursor ? r : nullptr;
}

// Links a new node before `at` (the end node to append); the caller holds
// the list's mutex.
QUARN_FORCE_INLINE inline void linkBefore(ListRecord* r, ListNode* at, ListNode* node) {
    node->prev = at->prev;
    node->next = at;
    if (at->prev) at->prev->next = node;
    at->prev = node;
    if (r->head == at) r->head = node;
    moveHeldCount(r->count, 1);
}

// A new node holding a copy of the value, from the slab of a list whose
// mutex is held; null without memory.
QUARN_FORCE_INLINE inline ListNode* nodeWith(ListRecord* r, const ValueSlot& value) {
    ListNode* node = newListNode(r);
    if (node == nullptr) return nullptr;
    storeCell(node->value, value);
    if (node->value.counted()) r->heldCounted = true;
    return node;
}

// ---- natives ----------------------------------------------------------------------------------

void add(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ListRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ListLock lock(r);
    ListNode* node = nodeWith(r, args[0]);
    if (node == nullptr) {
        lock.unlock();
        ctx->raiseOutOfMemory();
        return;
    }
    linkBefore(r, r->end, node);
}

// add on a scalar or a text: the same, and nothing in it can fail but the node's
// memory, which sends the call the general way before anything changed.
bool quietAdd(ValueSlot* self, ValueSlot* args, ValueSlot*) {
    auto* r = peerRecord<ListRecord>(self, LIST_RECORD_FIELD);
    if (r == nullptr) return false;
    ListLock lock(r);
    ListNode* node = nodeWith(r, args[0]);
    if (node == nullptr) return false;
    linkBefore(r, r->end, node);
    return true;
}

// Before the iterator's position; at the end this appends.  The iterator
// keeps its position.
void insert(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ListCursor* cursor;
    ListRecord* r = recordAndCursor(ctx, self, args[0], &cursor);
    if (r == nullptr) return;
    ListLock lock(r);
    // Memory first, then the position, as ever.
    ListNode* node = newListNode(r);
    if (node == nullptr) {
        lock.unlock();
        ctx->raiseOutOfMemory();
        return;
    }
    ListNode* at = cursor->node;
    if (!at->valid) {
        r->slab.give(node);
        lock.unlock();
        ctx->raiseInvalidIterator();
        return;
    }
    storeCell(node->value, args[1]);
    if (node->value.counted()) r->heldCounted = true;
    linkBefore(r, at, node);
}

// The element at the iterator's position; the end position is no element.
void remove(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ListCursor* cursor;
    ListRecord* r = recordAndCursor(ctx, self, args[0], &cursor);
    if (r == nullptr) return;
    ValueSlot dropped;
    {
        ListLock lock(r);
        ListNode* at = cursor->node;
        if (!at->valid || at == r->end) {
            lock.unlock();
            ctx->raiseInvalidIterator();
            return;
        }
        moveCellOut(at->value, dropped);
        unlinkNode(r, at);
    }
    dropped.clear();
}

void clear(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ListRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ListNode* first;
    {
        ListLock lock(r);
        first = detachChain(r);
    }
    releaseChain(r, first, true);
}

void iterator(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ListRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    static const nystl::nystring path("/List/Iterator");
    Class* cls = ctx->runtime ? ctx->runtime->findClass(path) : nullptr;
    if (cls == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    ValueSlot made;
    if (!cls->newInstance(ctx, made)) return;
    auto* cursor = new (std::nothrow) ListCursor;
    if (cursor == nullptr) {
        made.clear();
        ctx->raiseOutOfMemory();
        return;
    }
    {
        ListLock lock(r);
        cursor->node = r->head;
        retainNode(cursor->node);
        r->holders.fetch_add(1, std::memory_order_relaxed);
    }
    cursor->record = r;
    cursor->owner = self->object();
    ValueSlot* walked = memberSlot(&made, ITERATOR_LIST_FIELD);
    if (walked == nullptr || !setPeerRecord(&made, ITERATOR_CURSOR_FIELD, cursor)) {
        {
            ListLock lock(r);
            releaseNode(r, cursor->node);
        }
        ListRecord::drop(r);
        delete cursor;
        made.clear();
        ctx->raiseNullPointer();
        return;
    }
    walked->assign(*self);
    handOver(made, result);
}

// Takes the last (or first) element out and answers its value.
void poll(Context* ctx, ValueSlot* self, ValueSlot* result, bool last) {
    ListRecord* r = recordOf(ctx, self);
    if (r == nullptr) return;
    ValueSlot taken;
    {
        ListLock lock(r);
        if (r->count.load(std::memory_order_relaxed) == 0) {
            lock.unlock();
            ctx->raiseIllegalArgumentText("list size = 0");
            return;
        }
        ListNode* x = last ? r->end->prev : r->head;
        moveCellOut(x->value, taken);
        unlinkNode(r, x);
    }
    handOver(taken, result);
}

void pollLast(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) { poll(ctx, self, result, true); }
void pollHead(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) { poll(ctx, self, result, false); }

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (auto* record = takePeerRecordOf<ListRecord>(self, LIST_RECORD_FIELD)) ListRecord::destroy(record);
}

// Registrar order: size, List, add, insert, remove, clear, iterator,
// pollLast, pollHead, finalize.
const NativeFunction kListNatives[] = {
    recordSize<ListRecord, LIST_RECORD_FIELD>,
    recordConstructor<ListRecord, LIST_RECORD_FIELD>,
    add,
    insert,
    remove,
    clear,
    iterator,
    pollLast,
    pollHead,
    finalize,
};

}  // namespace

void registerListQuietNatives() {
    registerQuietNative(kListNatives[0], quietRecordSize<ListRecord, LIST_RECORD_FIELD>);
    // A text is added as add adds it: a counted copy in the node.
    registerQuietTextNative(add, quietAdd);
}

const NativeFunction* listNatives(uint32_t* count) {
    *count = uint32_t(sizeof kListNatives / sizeof kListNatives[0]);
    return kListNatives;
}

}  // namespace quarnvm
