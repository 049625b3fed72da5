// The natives of List (class 14): a chain of counted nodes under the list's
// mutex (listrecord.h).  Every instantiation of List shares them; elements
// are copies of whatever value the program passes.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "listrecord.h"
#include "nativerecord.h"
#include "nysanitizer.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- nodes and records ----------------------------------------------------------------------

namespace {

// Blocks of about twice the last one's nodes, from a few up to 2 MiB: a
// short list costs little, a long one few blocks.  The 2 MiB blocks are
// aligned to their size, so that the system can map each as one huge page.
constexpr uint32_t FIRST_BLOCK_NODES = 3;
constexpr uint64_t LARGE_BLOCK_BYTES = uint64_t(2) << 20;
constexpr uint64_t BLOCK_HEADER_BYTES = 16;  // ListSlab::Block, keeping the nodes' alignment
static_assert(BLOCK_HEADER_BYTES % alignof(ListNode) == 0);

// A free slot, in the address-checked build, may not be touched until it
// is taken again.
void setSlotFree(ListNode* n, bool free) {
#ifdef NY_ADDRESS_CHECKED
    if (free) ASAN_POISON_MEMORY_REGION(n, sizeof(ListNode));
    else ASAN_UNPOISON_MEMORY_REGION(n, sizeof(ListNode));
#else
    (void)n;
    (void)free;
#endif
}

}  // namespace

void* ListSlab::takeFree(ListNode* n) {
    setSlotFree(n, false);
    freeSlots = n->next;
    return n;
}

void* ListSlab::takeFromNewBlock() {
    const uint32_t wanted = nextCapacity ? nextCapacity : FIRST_BLOCK_NODES;
    uint64_t bytes = BLOCK_HEADER_BYTES + uint64_t(wanted) * sizeof(ListNode);
    if (bytes >= LARGE_BLOCK_BYTES) bytes = LARGE_BLOCK_BYTES;
    const bool large = bytes == LARGE_BLOCK_BYTES;
    void* memory = std::aligned_alloc(large ? LARGE_BLOCK_BYTES : alignof(std::max_align_t),
                                      large ? bytes : (bytes + alignof(std::max_align_t) - 1) & ~uint64_t(alignof(std::max_align_t) - 1));
    if (memory == nullptr) return nullptr;
    if (large) madvise(memory, bytes, MADV_HUGEPAGE);
    blocks = new (memory) Block{blocks, bytes};
    char* first = static_cast<char*>(memory) + BLOCK_HEADER_BYTES;
    const uint64_t slots = (bytes - BLOCK_HEADER_BYTES) / sizeof(ListNode);
    blockEnd = first + slots * sizeof(ListNode);
    nextSlot = first + sizeof(ListNode);
    nextCapacity = uint32_t(std::min<uint64_t>(uint64_t(wanted) * 2 + 1, LARGE_BLOCK_BYTES / sizeof(ListNode)));
    return first;
}

void ListSlab::give(ListNode* node) {
    node->~ListNode();
    node->next = freeSlots;
    freeSlots = node;
    setSlotFree(node, true);
}

ListSlab::~ListSlab() {
    for (Block* b = blocks; b;) {
        Block* next = b->next;
#ifdef NY_ADDRESS_CHECKED
        ASAN_UNPOISON_MEMORY_REGION(b, b->bytes);
#endif
        std::free(b);
        b = next;
    }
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

// The elements holding a text or an object, as a chain for releaseChain,
// from a list no cursor holds: nothing else is changed, since no node can
// be reached any more.  Run with the mutex held.
ListNode* countedElements(ListRecord* r) {
    ListNode* counted = nullptr;
    ListNode** tail = &counted;
    if (r->heldCounted) {
        for (ListNode* x = r->head; x != r->end;) {
            ListNode* next = x->next;
            if (x->value.kind() >= VT_STRING) {
                *tail = x;
                tail = &x->next;
            }
            x = next;
        }
    }
    *tail = nullptr;
    return counted;
}

// Releases a detached chain's values, without the mutex (the nodes are
// invalid, or unreachable, so no native reads or changes them any more),
// then, with it and when `dropNodes`, the list's references on its nodes.
void releaseChain(ListRecord* r, ListNode* first, bool dropNodes) {
    if (first == nullptr) return;
    for (ListNode* x = first; x; x = x->next) releaseCell(x->value);
    if (!dropNodes) return;
    ListLock lock(r);
    for (ListNode* x = first; x;) {
        ListNode* next = x->next;
        releaseNode(r, x);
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
            first = countedElements(record);
        }
        moveCellOut(end->value, endValue);
    }
    releaseChain(record, first, held);
    endValue.clear();
    if (held) {
        ListLock lock(record);
        releaseNode(record, end);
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

// add on a scalar: the same, and nothing in it can fail but the node's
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
    registerQuietNative(add, quietAdd);
}

const NativeFunction* listNatives(uint32_t* count) {
    *count = uint32_t(sizeof kListNatives / sizeof kListNatives[0]);
    return kListNatives;
}

}  // namespace quarnvm
