// The native state of a Map and of its iterators.
//
// A map is a red-black tree of counted nodes under one mutex, ordered by
// compareKeys: numbers by value, texts by length and then by bytes, object
// keys by the key class's own ">", "<" and "==" methods, whose positions the
// compiled code hands to the constructor.  A node holds one reference for
// the tree while it is linked and one for each iterator cursor standing on
// it, so an iterator outlives the removal of its entry and then finds the
// node marked invalid instead of freed memory.  An iterator's finalize
// touches its cursor, its node and the node's slab (which stays while a
// cursor holds one of its nodes), never the map's record, so a map and its
// iterators may be finalized in either order.
//
// Object keys run program code while the mutex is held.  That code may raise
// (the operation then stops before anything changed) or call the same map
// again; the mutex is not recursive, so a second entry by the thread that
// holds it is refused instead of waiting for itself.  Keys and values that
// leave the tree are released only after the mutex is let go: releasing may
// run a finalizer, on this very thread, that uses the same map.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "forceinline.h"
#include "nodecell.h"
#include "nyspin.h"
#include "valueslot.h"
#include "wordmutex.h"

namespace quarnvm {

enum KeyCompareMode : uint8_t { KEY_LESS = 0, KEY_GREATER = 1, KEY_EQUAL = 2, KEY_NOT_EQUAL = 3 };

constexpr uint8_t MAP_RED = 0;
constexpr uint8_t MAP_BLACK = 1;

class NodeSlab;

// Equal bytes; the short texts most keys are compared without a call: by
// words, the last (partial) one read overlapping the one before.
QUARN_FORCE_INLINE inline bool sameTextBytes(const char* a, const char* b, uint32_t n) {
    if (n > 32) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        uint64_t x, y;
        for (uint32_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    return n == 0 || (a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1]);
}

// One cache line: what a walk down the tree reads of each node (the links
// and the key) lies in its first half.
struct alignas(64) MapNode {
    MapNode* left = nullptr;  // also the next free slot while the node is free
    MapNode* right = nullptr;
    NodeCell key;
    MapNode* parent = nullptr;
    NodeCell value;
    std::atomic<uint32_t> refs{1};  // the tree's and one per cursor: 0 once free
    uint8_t valid = 0;              // set while the node is in the tree; cleared under the mutex
    uint8_t colour = MAP_RED;
};
static_assert(sizeof(MapNode) == 64, "a node is one cache line");

// The node slots of one map, cut in insertion order from blocks that grow
// to 2 MiB (taken as huge pages where the system gives them), so that a
// large map's nodes lie together instead of among every other allocation,
// and freed slots are reused by the same map.  Taking a slot happens for
// the map's natives; giving one back may come from any thread (an
// iterator's finalize), so both hold a spin word.  Once the map is gone the
// slab stays until the last node a cursor holds is given back.
class NodeSlab {
public:
    static NodeSlab* create();  // null without memory

    // Raw storage for one node; null without memory.
    void* take();
    // The node's storage comes back; frees the slab after its map is gone
    // and this was the last node out.
    void give(MapNode* node);
    // For a map going away: drops the tree's reference of every node still
    // in the tree (releasing keys and values) in storage order, then lets
    // the slab go once no cursor holds a node any more.  Run when nothing
    // but cursors can reach the nodes.
    void retire();

    uint64_t nodesOut() const { return out; }  // taken and not given back

private:
    struct Block;
    void release();  // frees every block and the slab
    nystl::spin_word spin;
    Block* blocks = nullptr;  // newest first; nodes are cut from the newest
    MapNode* freeSlots = nullptr;
    uint32_t nextCapacity = 0;
    uint64_t out = 0;
    bool orphaned = false;
};

// One slot of a map's index: the key's tag (an integer key's bits at its
// kind's width, a text's hash) and its node; empty while node is null.
struct MapIndexSlot {
    uint64_t tag;
    MapNode* node;
};

struct MapRecord {
    // Positions of the key class's operators in its instance method table.
    int32_t lessOp = 0;
    int32_t greaterOp = 0;
    int32_t equalOp = 0;
    int32_t notEqualOp = 0;  // carried, never used
    // False when the constructor found no positions on the stack: object
    // keys then never compare (no method is called on a guess).
    bool operatorsGiven = false;
    std::atomic<uint64_t> count{0};  // read without the mutex by size
    MapNode* root = nullptr;
    NodeSlab* slab = nullptr;
    // The kind of every key in the tree while they are all of one integer
    // kind, or all texts: a probe of that kind then walks by comparing bits
    // (or lengths and bytes) at each node, without asking each key's kind.
    // The first key into an empty tree sets it; a key of another kind turns
    // it to KEYS_MIXED until the tree is empty again.  Changed under the
    // mutex only.
    static constexpr uint8_t KEYS_MIXED = 0x80;
    uint8_t keyKind = KEYS_MIXED;
    // An index of the tree's nodes by key, beside the tree, while every key
    // is of one integer kind or every key a text (keyKind) and the map holds
    // no more than INDEX_MOST keys: a probe of that kind finds its node in
    // one or a few slots instead of a walk down the tree.  It holds every
    // node of the tree once (open addressing, linear probing, at most half
    // full) and is only an accelerator: nothing reads the order from it, and
    // without memory or past INDEX_MOST keys it is dropped, the tree alone
    // answering as before.  Built from the tree by a lookup of the keys'
    // kind once the map holds at least INDEX_LEAST keys and no more than half
    // of INDEX_MOST.  Changed under the mutex only.
    static constexpr uint64_t INDEX_LEAST = 8;
    static constexpr uint64_t INDEX_MOST = uint64_t(1) << 16;
    MapIndexSlot* index = nullptr;
    uint32_t indexMask = 0;  // slots - 1
    uint32_t indexUsed = 0;
    uint64_t indexKeyMask = 0;  // an integer key's bits at keyKind's width
    // The node the last text probe found and the probe's buffer and length:
    // a program asking about one text several times in a row (contains,
    // then get, then put) finds its node again by comparing the bytes with
    // that node's key, without hashing or walking.  The buffer is only
    // compared as an address, never read, so a probe whose buffer was freed
    // and made again for other bytes just fails the comparison.  Cleared
    // when the node leaves the tree.  Changed under the mutex only.
    const char* memoText = nullptr;
    uint32_t memoLength = 0;
    MapNode* memoNode = nullptr;
    WordMutex mutex;
    // A mark of the thread holding the mutex (0 while free), so that the
    // thread does not take it twice.
    std::atomic<uintptr_t> holder{0};

    // A record with its mutex, or null without memory.
    static MapRecord* create();
    // Releases keys and values and the tree's references (nodes a cursor
    // still holds stay, invalid, and their slab with them) and frees the
    // record.  Called without the
    // mutex, once the record has left its Map object.
    static void destroy(MapRecord* record);

    // ---- tree operations: the caller holds the mutex ------------------------------------
    // Each comparison of object keys may raise (ctx->unwinding afterwards):
    // the operations then answer null or false and have changed nothing.

    // A node of this map's slab with one reference, not yet valid, unlinked,
    // holding copies of the key and value; null without memory.
    MapNode* newNode(const ValueSlot& key, const ValueSlot& value);

    // The node whose key equals the probe, or null.  The text the last
    // probe found is answered here, inline.
    QUARN_FORCE_INLINE MapNode* lookup(Context* ctx, const ValueSlot& probe) {
        MapNode* m = memoNode;
        if (m != nullptr && probe.kind() == VT_STRING && probe.text() == memoText && probe.length == memoLength &&
            m->key.length == memoLength && (m->key.text() == memoText || sameTextBytes(m->key.text(), memoText, memoLength)))
            return m;
        return lookupSearch(ctx, probe);
    }
    MapNode* lookupSearch(Context* ctx, const ValueSlot& probe);
    // Links `fresh` (a node from newNode with its key and value) unless a
    // node with an equal key exists: with `replace`, that node's key and
    // value are exchanged with fresh's, so that releasing fresh releases the
    // old ones.  Answers the node that holds the key now.
    MapNode* insert(Context* ctx, MapNode* fresh, bool replace, bool* linked);
    // Unlinks a linked node, marks it invalid and drops the tree's
    // reference; its key and value are moved into `key` and `value` for the
    // caller to release after the mutex.
    void erase(MapNode* node, ValueSlot& key, ValueSlot& value);
    // Takes every node out of the tree, each marked invalid: the tree is
    // empty afterwards.  Answers the old root for releaseSubtree.
    MapNode* detachAll();
    // The smallest key >= probe (> probe with ignoreEqual); the largest key
    // <= probe (< probe with ignoreEqual).  Null when there is none.
    MapNode* findAscending(Context* ctx, const ValueSlot& probe, bool ignoreEqual);
    MapNode* findDescending(Context* ctx, const ValueSlot& probe, bool ignoreEqual);
    MapNode* leftmost() const;

    // Drops the tree's reference on every node of a detached subtree, the
    // node itself included, releasing keys and values.  Run without the
    // mutex: the nodes are invalid, so no native reads them any more.
    void releaseSubtree(MapNode* node);

    // The node of a key of keyKind, through the index (which is present).
    MapNode* indexFind(const ValueSlot& probe) const;
    // Frees the index: the tree alone answers until it is built again.
    void dropIndex();
    // Whether every node of the tree is in the index once and nothing else
    // is (for tests).
    bool indexAgrees() const;

private:
    bool relates(Context* ctx, const ValueSlot& a, KeyCompareMode mode, const ValueSlot& b);
    MapNode* lookupUnindexed(const ValueSlot& probe);
    MapNode* lookupMixed(Context* ctx, const ValueSlot& probe);
    MapNode* findNearest(Context* ctx, const ValueSlot& probe, bool ignoreEqual, int up);
    // A node's child on side 0 (left) or 1 (right): the rebalancing is
    // written once for both mirror images.
    static MapNode*& child(MapNode* n, int side) { return side ? n->right : n->left; }
    void rotate(MapNode* x, int side);
    void insertFixup(MapNode* x);
    void eraseFixup(MapNode* x, MapNode* parent);
    void swapWithSuccessor(MapNode* x, MapNode* s);
    // Index upkeep, after the tree changed.
    void indexLinked(MapNode* fresh);
    void indexErased(MapNode* node);
    bool indexPut(MapNode* node);
    bool buildIndex();
};

// Whether a relates to b as the mode says.  The kind of a decides: byte and
// char unsigned, short, int and long signed, double by IEEE comparison (a
// NaN equals nothing), String by length and then by signed bytes; an object
// calls its method `method` with b (true only when that answers true).  A
// nil key, a b of another kind than an object or text a, and every other
// kind compare false in every mode.
bool compareKeys(const ValueSlot& a, Context* ctx, int32_t method, KeyCompareMode mode, const ValueSlot& b);

// The same for a key held in a node.
bool compareKeys(const NodeCell& a, Context* ctx, int32_t method, KeyCompareMode mode, const ValueSlot& b);

void retainMapNode(MapNode* node);
// Drops one reference; the last one releases the key and value and gives
// the node back to its slab.
void releaseMapNode(NodeSlab* slab, MapNode* node);
// The node after this one in key order, or null.
MapNode* mapSuccessor(MapNode* node);

// An iterator's position: a node it holds a reference on, or the end, and
// the slab the node goes back to (which outlives the map while the node is
// held).
struct MapCursor {
    MapNode* node = nullptr;
    NodeSlab* slab = nullptr;
    uint8_t atEnd = 1;
};

// Where the objects keep them: a Map its record in field 0, an iterator its
// Map in field 0 and its cursor in field 1.
constexpr int32_t MAP_RECORD_FIELD = 0;
constexpr int32_t MAP_ITERATOR_MAP_FIELD = 0;
constexpr int32_t MAP_ITERATOR_CURSOR_FIELD = 1;

// A byte of each thread's own: its address tells the thread apart from
// every other live one.
extern constinit thread_local char mapThreadMark;

// Holds a map's mutex for a scope.  A thread that holds it already (a key's
// operator calling back into its own map) gets IllegalArgumentException
// instead: check locked() after construction.
class MapLock {
public:
    MapLock(Context* ctx, MapRecord* record) {
        const uintptr_t self = reinterpret_cast<uintptr_t>(&mapThreadMark);
        // Only this thread stores its own mark, so seeing it means holding
        // the mutex already; any other value (another holder's, or none)
        // means not.
        if (record->holder.load(std::memory_order_relaxed) == self) {
            refuse(ctx);
            return;
        }
        record->mutex.lock();
        record->holder.store(self, std::memory_order_relaxed);
        r = record;
    }
    ~MapLock() { unlock(); }
    bool locked() const { return r != nullptr; }
    void unlock() {
        if (r == nullptr) return;
        r->holder.store(0, std::memory_order_relaxed);
        r->mutex.unlock();
        r = nullptr;
    }
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    static void refuse(Context* ctx);  // raises IllegalArgumentException
    MapRecord* r = nullptr;
};

}  // namespace quarnvm
