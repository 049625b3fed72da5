// The native state of a List and of its iterators.
//
// A list is a doubly linked chain of counted nodes under one mutex.  A node
// holds one reference for the list while it is linked and one for each
// iterator cursor standing on it, so an iterator outlives the removal of its
// element and then finds the node marked invalid instead of freed memory.
// The end position is a node of its own with its own count: iterators at
// the end hold it like any other node.  Every count change is made with the
// list's mutex held, so none needs a read-modify-write.
//
// The record itself is held by the list and by each iterator's cursor: a
// list and its iterators may be finalized in either order, and an
// iterator's finalize still takes the list's mutex to let go of its node.
// A finalized list's record stays, marked gone, until its last cursor goes.
// The nodes come from the record's slab (ListSlab), taken and given back
// under the mutex; those cut from its own blocks go with it.
//
// Values leave nodes while the mutex is held but are released only after it
// is let go: releasing may run a finalizer, on this very thread, that uses
// the same list.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>

#include "nodecell.h"
#include "valueslot.h"
#include "wordmutex.h"

namespace quarnvm {

// Five words: a list of a million elements is that many nodes, and a walk
// over it reads them all.
struct ListNode {
    std::atomic<int32_t> refs{1};
    uint8_t valid = 1;  // cleared, under the mutex, when the node leaves the chain
    uint8_t pooled = 0;  // from the pool all lists share, not from the list's slab
    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    NodeCell value;  // a stored object is held by a root reference
};

// A list's node storage.  A short list's nodes come from a pool all lists
// share (a few dozen bytes each, and nothing to set up per list); from its
// SMALL_LIST_NODES-th node on, a list cuts its nodes from blocks of its own,
// in address order (a walk over a list filled from fresh slots reads them
// one after the other), each twice the last up to 2 MiB; its given-back
// slots are taken again first, in the order given back.  Pool nodes go
// back to the pool.  Used with the list's mutex held, or before anyone else
// sees the record.
class ListSlab {
public:
    ListSlab() = default;
    ~ListSlab();  // every block goes, and the nodes in it
    ListSlab(const ListSlab&) = delete;
    ListSlab& operator=(const ListSlab&) = delete;

    static constexpr uint32_t SMALL_LIST_NODES = 16;

    // A node with one reference, valid, unlinked; null without memory.
    ListNode* take() {
        void* slot;
        bool pooled = false;
        if (own == nullptr) {
            pooled = pooledOut < SMALL_LIST_NODES;
            slot = pooled ? takePooled() : takeFromNewBlock();
        } else if (own->freeSlots) {
            slot = takeFree();
        } else if (own->nextSlot != own->blockEnd) {
            slot = own->nextSlot;
            own->nextSlot += sizeof(ListNode);
        } else {
            slot = takeFromNewBlock();
        }
        if (slot == nullptr) return nullptr;
        auto* node = new (slot) ListNode;
        node->pooled = pooled;
        return node;
    }
    // The node's storage back (a pool node to the pool); its value is gone.
    void give(ListNode* node);
    // Pool nodes taken and not given back.
    uint32_t pooledNodes() const { return pooledOut; }

private:
    struct Block {
        Block* next;
        uint64_t bytes;
    };
    // The blocks' bookkeeping, made with the first block: a short list
    // carries one pointer for it.
    struct Blocks {
        Block* newest = nullptr;        // slots are cut from the newest
        ListNode* freeSlots = nullptr;  // linked through `next`, oldest first
        ListNode* freeTail = nullptr;
        char* nextSlot = nullptr;       // the newest block's first uncut slot
        char* blockEnd = nullptr;
        uint32_t nextCapacity = 0;
    };
    void* takePooled();
    void* takeFree();
    void* takeFromNewBlock();
    Blocks* own = nullptr;
    uint32_t pooledOut = 0;
};

struct ListRecord {
    WordMutex mutex;
    std::atomic<uint64_t> count{0};  // read without the mutex by size
    ListNode* end = nullptr;         // prev = the last element; next = none
    ListNode* head = nullptr;        // the first element, or end
    bool gone = false;               // set, under the mutex, when the list is finalized
    bool heldCounted = false;        // a text or an object was ever stored (under the mutex)
    std::atomic<uint32_t> holders{1};  // the list, and each cursor on it (taken under the mutex)
    ListSlab slab;

    // A record with its end node, or null when either cannot be had.
    static ListRecord* create();
    // Marks the record gone, lets the elements' values go and drops the
    // list's hold on the record.  While a cursor holds the record, every
    // element is marked invalid and the list's references on the nodes
    // dropped, as clear does; with none, no node can be reached any more
    // and the nodes simply go with the slab.
    static void destroy(ListRecord* record);
    // Drops one hold; the last one frees the record.
    static void drop(ListRecord* record) {
        if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
    }
};

// An iterator's position: one reference on the node it points to, and a
// hold on the record of the list it walks (the object `owner`, which the
// iterator keeps in its field 0 for as long as it lives).
struct ListCursor {
    ListNode* node = nullptr;
    ListRecord* record = nullptr;
    const void* owner = nullptr;
};

// Where the objects keep them: a List its record in field 0, an iterator
// its List in field 0 and its cursor in field 1.
constexpr int32_t LIST_RECORD_FIELD = 0;
constexpr int32_t ITERATOR_LIST_FIELD = 0;
constexpr int32_t ITERATOR_CURSOR_FIELD = 1;

// A node of the record's slab with one reference, valid, unlinked; null
// without memory.  With the mutex held.
inline ListNode* newListNode(ListRecord* r) { return r->slab.take(); }
// The count moves below are made with the list's mutex held (or on a node
// no other thread can see yet): a load and a store.
inline void retainNode(ListNode* node) {
    node->refs.store(node->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
// Drops one reference; the last one gives the node back to the record's
// slab.  Its value is gone by then: values leave a node before the list's
// reference does, so nothing is let go under the mutex.
inline void releaseNode(ListRecord* r, ListNode* node) {
    const int32_t left = node->refs.load(std::memory_order_relaxed) - 1;
    node->refs.store(left, std::memory_order_relaxed);
    if (left == 0) r->slab.give(node);
}

// Holds a list's mutex for a scope.
class ListLock {
public:
    explicit ListLock(ListRecord* record) : r(record) { r->mutex.lock(); }
    ~ListLock() { unlock(); }
    void unlock() {
        if (r) r->mutex.unlock();
        r = nullptr;
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    ListRecord* r;
};

}  // namespace quarnvm
