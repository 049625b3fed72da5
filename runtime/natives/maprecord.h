// The native state of a Map and of its iterators.
//
// A map is a red-black tree of counted nodes under one mutex, ordered by
// compareKeys: numbers by value, texts by length and then by bytes, object
// keys by the key class's own ">", "<" and "==" methods, whose positions the
// compiled code hands to the constructor.  A node holds one reference for
// the tree while it is linked and one for each iterator cursor standing on
// it, so an iterator outlives the removal of its entry and then finds the
// node marked invalid instead of freed memory.  An iterator's finalize
// touches its cursor and node only, never the map's record, so a map and its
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

#include "valueslot.h"

namespace quarnvm {

enum KeyCompareMode : uint8_t { KEY_LESS = 0, KEY_GREATER = 1, KEY_EQUAL = 2, KEY_NOT_EQUAL = 3 };

constexpr uint8_t MAP_RED = 0;
constexpr uint8_t MAP_BLACK = 1;

// What a walk down the tree reads of each node (the links and the key's
// kind and bits) comes first, so that it mostly lies in one cache line.
struct MapNode {
    MapNode* left = nullptr;
    MapNode* right = nullptr;
    ValueSlot key;  // no owner: a stored object is held by a root reference
    MapNode* parent = nullptr;
    std::atomic<int64_t> refs{1};
    uint8_t valid = 1;  // cleared, under the mutex, when the node leaves the tree
    uint8_t colour = MAP_RED;
    ValueSlot value;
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
    pthread_mutex_t mutex;
    // The thread holding the mutex, so that it is not taken twice.
    std::atomic<pthread_t> holder{};
    std::atomic<bool> held{false};

    // A record with its mutex, or null without memory.
    static MapRecord* create();
    // Releases keys and values and the tree's references (nodes a cursor
    // still holds stay, invalid) and frees the record.  Called without the
    // mutex, once the record has left its Map object.
    static void destroy(MapRecord* record);

    // ---- tree operations: the caller holds the mutex ------------------------------------
    // Each comparison of object keys may raise (ctx->unwinding afterwards):
    // the operations then answer null or false and have changed nothing.

    // The node whose key equals the probe, or null.
    MapNode* lookup(Context* ctx, const ValueSlot& probe);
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
    static void releaseSubtree(MapNode* node);

private:
    bool relates(Context* ctx, const ValueSlot& a, KeyCompareMode mode, const ValueSlot& b);
    MapNode* findNearest(Context* ctx, const ValueSlot& probe, bool ignoreEqual, int up);
    // A node's child on side 0 (left) or 1 (right): the rebalancing is
    // written once for both mirror images.
    static MapNode*& child(MapNode* n, int side) { return side ? n->right : n->left; }
    void rotate(MapNode* x, int side);
    void insertFixup(MapNode* x);
    void eraseFixup(MapNode* x, MapNode* parent);
    void swapWithSuccessor(MapNode* x, MapNode* s);
};

// Whether a relates to b as the mode says.  The kind of a decides: byte and
// char unsigned, short, int and long signed, double by IEEE comparison (a
// NaN equals nothing), String by length and then by signed bytes; an object
// calls its method `method` with b (true only when that answers true).  A
// nil key, a b of another kind than an object or text a, and every other
// kind compare false in every mode.
bool compareKeys(const ValueSlot& a, Context* ctx, int32_t method, KeyCompareMode mode, const ValueSlot& b);

// A node with one reference, valid, unlinked, holding copies of the key
// and value; null without memory.
MapNode* newMapNode(const ValueSlot& key, const ValueSlot& value);
void retainMapNode(MapNode* node);
// A slot holding a scalar (not a text nor an object, and not a shared slot,
// which is read under its lock): its kind and its bits at the kind's width,
// as an assignment would copy them.  False for everything else.
bool scalarBits(const ValueSlot& s, uint8_t* kind, uint64_t* bits);
// Drops one reference; the last one releases the key and value and frees
// the node.
void releaseMapNode(MapNode* node);
// The node after this one in key order, or null.
MapNode* mapSuccessor(MapNode* node);

// An iterator's position: a node it holds a reference on, or the end.
struct MapCursor {
    MapNode* node = nullptr;
    uint8_t atEnd = 1;
};

// Where the objects keep them: a Map its record in field 0, an iterator its
// Map in field 0 and its cursor in field 1.
constexpr int32_t MAP_RECORD_FIELD = 0;
constexpr int32_t MAP_ITERATOR_MAP_FIELD = 0;
constexpr int32_t MAP_ITERATOR_CURSOR_FIELD = 1;

// Holds a map's mutex for a scope.  A thread that holds it already (a key's
// operator calling back into its own map) gets IllegalArgumentException
// instead: check locked() after construction.
class MapLock {
public:
    MapLock(Context* ctx, MapRecord* record);
    ~MapLock() { unlock(); }
    bool locked() const { return r != nullptr; }
    void unlock();
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    MapRecord* r = nullptr;
};

}  // namespace quarnvm
