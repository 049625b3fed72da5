// The native state of a List and of its iterators.
//
// A list is a doubly linked chain of counted nodes under one mutex.  A node
// holds one reference for the list while it is linked and one for each
// iterator cursor standing on it, so an iterator outlives the removal of its
// element and then finds the node marked invalid instead of freed memory.
// The end position is a node of its own with its own count: iterators at
// the end hold it like any other node, and a list and its iterators may be
// finalized in either order (an iterator's finalize touches its cursor and
// its node only, never the list's record).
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

    // A record with its end node, or null when either cannot be had.
    static ListRecord* create();
    // Marks every element invalid, drops the record's references (the
    // elements' values and the end node's released) and frees the record.
    static void destroy(ListRecord* record);
};

// An iterator's position: one reference on the node it points to.
struct ListCursor {
    ListNode* node = nullptr;
};

// Where the objects keep them: a List its record in field 0, an iterator
// its List in field 0 and its cursor in field 1.
constexpr int32_t LIST_RECORD_FIELD = 0;
constexpr int32_t ITERATOR_LIST_FIELD = 0;
constexpr int32_t ITERATOR_CURSOR_FIELD = 1;

// A node with one reference, valid, unlinked; null without memory.
ListNode* newListNode();
inline void retainNode(ListNode* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }
// Releases the node's value and gives the node back: its last reference went.
void freeListNode(ListNode* node);
// Drops one reference; the last one frees the node and releases its value.
inline void releaseNode(ListNode* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) freeListNode(node);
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
