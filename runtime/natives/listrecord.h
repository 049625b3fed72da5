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
//
// Values leave nodes while the mutex is held but are released only after it
// is let go: releasing may run a finalizer, on this very thread, that uses
// the same list.
#pragma once
#include <atomic>
#include <cstdint>

#include "nodecell.h"
#include "valueslot.h"
#include "wordmutex.h"

namespace quarnvm {

// Five words: a list of a million elements is that many nodes, and a walk
// over it reads them all.
struct ListNode {
    std::atomic<int32_t> refs{1};
    uint8_t valid = 1;  // cleared, under the mutex, when the node leaves the chain
    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    NodeCell value;  // a stored object is held by a root reference
};

struct ListRecord {
    WordMutex mutex;
    std::atomic<uint64_t> count{0};  // read without the mutex by size
    ListNode* end = nullptr;         // prev = the last element; next = none
    ListNode* head = nullptr;        // the first element, or end
    bool gone = false;               // set, under the mutex, when the list is finalized
    std::atomic<uint32_t> holders{1};  // the list, and each cursor on it

    // A record with its end node, or null when either cannot be had.
    static ListRecord* create();
    // Marks every element invalid and the record gone, drops the list's
    // references (the elements' values and the end node's released) and
    // its hold on the record.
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

// A node with one reference, valid, unlinked; null without memory.
ListNode* newListNode();
// The count moves below are made with the list's mutex held (or on a node
// no other thread can see yet): a load and a store.
inline void retainNode(ListNode* node) {
    node->refs.store(node->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
// Releases the node's value and gives the node back: its last reference went.
void freeListNode(ListNode* node);
// Drops one reference; the last one frees the node and releases its value
// (a node of the chain has none left by then: values leave the chain
// before its references go, so nothing is let go under the mutex).
inline void releaseNode(ListNode* node) {
    const int32_t left = node->refs.load(std::memory_order_relaxed) - 1;
    node->refs.store(left, std::memory_order_relaxed);
    if (left == 0) freeListNode(node);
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
