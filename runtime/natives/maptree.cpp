// The tree behind every Map: red-black insertion and removal over counted
// nodes, bound searches and the comparison of keys (maprecord.h).
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "context.h"
#include "instance.h"
#include "maprecord.h"
#include "nodepool.h"
#include "nysanitizer.h"

namespace quarnvm {

// ---- keys ---------------------------------------------------------------------------------------

namespace {

template <typename T>
bool relate(T a, T b, KeyCompareMode mode) {
    switch (mode) {
        case KEY_LESS: return a < b;
        case KEY_GREATER: return a > b;
        case KEY_EQUAL: return a == b;
        case KEY_NOT_EQUAL: return a != b;
    }
    return false;
}

// Length first, then the first differing byte taken as signed.  (Slots or
// node cells.)
template <typename A, typename B>
int64_t textOrder(const A& a, const B& b) {
    if (a.length != b.length) return int64_t(int32_t(a.length)) - int64_t(int32_t(b.length));
    if (a.length == 0 || a.text() == b.text()) return 0;
    const char* x = a.text();
    const char* y = b.text();
    for (uint32_t i = 0; i < a.length; ++i)
        if (x[i] != y[i]) return int64_t(int8_t(x[i])) - int64_t(int8_t(y[i]));
    return 0;
}

bool askKey(const ValueSlot& a, Context* ctx, int32_t method, const ValueSlot& b) {
    if (ctx == nullptr || ctx->unwinding || a.object() == nullptr || b.object() == nullptr) return false;
    ctx->frameStack->capture(b);
    ValueSlot answer;
    const int32_t run = ctx->invokeVirtual(const_cast<ValueSlot&>(a), method, 1, answer);
    const bool yes = run != RUN_EXCEPTION && !ctx->unwinding && answer.kind() == VT_BOOL && answer.payload != 0;
    answer.clear();
    return yes;
}

}  // namespace

bool compareKeys(const ValueSlot& a, Context* ctx, int32_t method, KeyCompareMode mode, const ValueSlot& b) {
    switch (a.kind()) {
        case VT_BYTE: return relate(uint8_t(a.payload), uint8_t(b.payload), mode);
        case VT_CHAR: return relate(uint16_t(a.payload), uint16_t(b.payload), mode);
        case VT_SHORT: return relate(int16_t(uint16_t(a.payload)), int16_t(uint16_t(b.payload)), mode);
        case VT_INT: return relate(int32_t(uint32_t(a.payload)), int32_t(uint32_t(b.payload)), mode);
        case VT_LONG: return relate(int64_t(a.payload), int64_t(b.payload), mode);
        case VT_DOUBLE: {
            double x = a.asDouble(), y = b.asDouble();
            // Every relation but "not equal" is false with a NaN on either side.
            return relate(x, y, mode);
        }
        case VT_STRING:
            if (b.kind() != VT_STRING) return false;
            return relate(textOrder(a, b), int64_t(0), mode);
        case VT_OBJECT: return askKey(a, ctx, method, b);
        default: return false;
    }
}

bool compareKeys(const NodeCell& a, Context* ctx, int32_t method, KeyCompareMode mode, const ValueSlot& b) {
    ValueSlot view;
    viewCell(a, view);
    return compareKeys(view, ctx, method, mode, b);
}

bool MapRecord::relates(Context* ctx, const ValueSlot& a, KeyCompareMode mode, const ValueSlot& b) {
    if (a.kind() == VT_OBJECT && !operatorsGiven) return false;
    int32_t method = mode == KEY_LESS ? lessOp : mode == KEY_GREATER ? greaterOp : mode == KEY_EQUAL ? equalOp : notEqualOp;
    return compareKeys(a, ctx, method, mode, b);
}

namespace {

bool raised(Context* ctx) { return ctx != nullptr && ctx->unwinding; }

template <typename T>
int sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The order of two keys of a kind where exactly one of less, equal and
// greater holds (the integers, and two texts): the same answers as
// compareKeys, from one look at the keys.  False for every other kind
// (doubles, objects, nil), which compareKeys asks relation by relation.
template <typename A, typename B>
bool totalOrder(const A& a, const B& b, int* order) {
    switch (a.kind()) {
        case VT_BYTE: *order = sign(uint8_t(a.payload), uint8_t(b.payload)); return true;
        case VT_CHAR: *order = sign(uint16_t(a.payload), uint16_t(b.payload)); return true;
        case VT_SHORT: *order = sign(int16_t(uint16_t(a.payload)), int16_t(uint16_t(b.payload))); return true;
        case VT_INT: *order = sign(int32_t(uint32_t(a.payload)), int32_t(uint32_t(b.payload))); return true;
        case VT_LONG: *order = sign(int64_t(a.payload), int64_t(b.payload)); return true;
        case VT_STRING:
            if (b.kind() != VT_STRING) return false;
            *order = sign(textOrder(a, b), int64_t(0));
            return true;
        default: return false;
    }
}

bool isRed(const MapNode* n) { return n != nullptr && n->colour == MAP_RED; }

// Where a walk down the tree stands: the node reached (null below a leaf),
// the last node passed and the side taken from it.
struct Descent {
    MapNode* node;
    MapNode* parent = nullptr;
    bool toLeft = false;
};

// Walks down while the keys met are of the probe's integer kind, read as T
// (the kind's width and signedness): the order compareKeys gives them, from
// one look at each key.  Stops at an equal key, below a leaf, or at a key
// of another kind, from which the general walk goes on.
template <typename T>
void descendAs(Descent& d, uint8_t kind, T probe) {
    MapNode* n = d.node;
    MapNode* parent = d.parent;
    bool toLeft = d.toLeft;
    while (n != nullptr && n->key.kind() == kind) {
        const T key = T(n->key.payload);
        if (probe == key) break;
        parent = n;
        toLeft = probe < key;
        n = toLeft ? n->left : n->right;
    }
    d = {n, parent, toLeft};
}

// Chosen by the probe's kind (a slot or a node's cell); every other kind
// leaves the walk where it is.
template <typename Probe>
void descendByKind(Descent& d, const Probe& probe) {
    const uint64_t p = probe.payload;
    switch (probe.kind()) {
        case VT_BYTE: descendAs(d, VT_BYTE, uint8_t(p)); break;
        case VT_CHAR: descendAs(d, VT_CHAR, uint16_t(p)); break;
        case VT_SHORT: descendAs(d, VT_SHORT, int16_t(uint16_t(p))); break;
        case VT_INT: descendAs(d, VT_INT, int32_t(uint32_t(p))); break;
        case VT_LONG: descendAs(d, VT_LONG, int64_t(p)); break;
        default: break;
    }
}

// A probe of the kind every key of the tree has, read as T (the kind's
// width and signedness): one comparison of bits per node.
template <typename T>
struct BitsProbe {
    static constexpr bool READS_APART = false;  // the key's bits are in the node
    T bits;
    // True at an equal key; otherwise tells whether the probe goes left.
    bool meets(const NodeCell& key, bool& toLeft) const {
        const T k = T(key.payload);
        if (bits == k) return true;
        toLeft = bits < k;
        return false;
    }
};

// A step of a walk whose comparison reads a second line (a text's bytes)
// asks for both children's lines first: below the cached top of a large
// tree such a step waits on memory twice, and the child taken is on its way
// meanwhile.  A comparison within the node's own line asks for nothing
// ahead: there is no wait to hide, and fetching both children at every step
// doubles the lines and address translations a walk of a large tree waits
// on (measured slower).
template <typename Probe>
QUARN_FORCE_INLINE inline void fetchChildren(const MapNode* n) {
    if constexpr (Probe::READS_APART) {
        __builtin_prefetch(n->left);
        __builtin_prefetch(n->right);
    } else {
        (void)n;
    }
}

// The walks of a tree whose keys are all of the probe's kind.  A lookup
// needs no parent: the node with the probe's key, or null.
template <typename Probe>
MapNode* findBy(MapNode* n, const Probe& probe) {
    while (n != nullptr) {
        fetchChildren<Probe>(n);
        bool toLeft = false;
        if (probe.meets(n->key, toLeft)) return n;
        n = toLeft ? n->left : n->right;
    }
    return nullptr;
}

template <typename Probe>
void descendBy(Descent& d, const Probe& probe) {
    MapNode* n = d.node;
    MapNode* parent = d.parent;
    bool toLeft = d.toLeft;
    while (n != nullptr) {
        fetchChildren<Probe>(n);
        bool left = false;
        if (probe.meets(n->key, left)) break;
        parent = n;
        toLeft = left;
        n = toLeft ? n->left : n->right;
    }
    d = {n, parent, toLeft};
}

// Only for the integer kinds.
void descendUniformByKind(Descent& d, uint8_t kind, uint64_t p) {
    switch (kind) {
        case VT_BYTE: descendBy(d, BitsProbe<uint8_t>{uint8_t(p)}); break;
        case VT_CHAR: descendBy(d, BitsProbe<uint16_t>{uint16_t(p)}); break;
        case VT_SHORT: descendBy(d, BitsProbe<int16_t>{int16_t(uint16_t(p))}); break;
        case VT_INT: descendBy(d, BitsProbe<int32_t>{int32_t(uint32_t(p))}); break;
        default: descendBy(d, BitsProbe<int64_t>{int64_t(p)}); break;
    }
}

MapNode* findUniformByKind(MapNode* root, uint8_t kind, uint64_t p) {
    switch (kind) {
        case VT_BYTE: return findBy(root, BitsProbe<uint8_t>{uint8_t(p)});
        case VT_CHAR: return findBy(root, BitsProbe<uint16_t>{uint16_t(p)});
        case VT_SHORT: return findBy(root, BitsProbe<int16_t>{int16_t(uint16_t(p))});
        case VT_INT: return findBy(root, BitsProbe<int32_t>{int32_t(uint32_t(p))});
        default: return findBy(root, BitsProbe<int64_t>{int64_t(p)});
    }
}

// Texts: by length, then by the first differing byte taken as signed (the
// order textOrder gives), with the probe's length and bytes read once.
struct TextProbe {
    static constexpr bool READS_APART = true;  // a key's bytes are in its own buffer
    uint32_t length;
    const char* text;
    // Below zero when the probe goes before the key, zero when equal.
    int64_t against(const NodeCell& key) const {
        if (key.length != length) return int64_t(int32_t(length)) - int64_t(int32_t(key.length));
        const char* y = key.text();
        if (length == 0 || text == y) return 0;
        for (uint32_t i = 0; i < length; ++i)
            if (text[i] != y[i]) return int64_t(int8_t(text[i])) - int64_t(int8_t(y[i]));
        return 0;
    }
    bool meets(const NodeCell& key, bool& toLeft) const {
        const int64_t order = against(key);
        if (order == 0) return true;
        toLeft = order < 0;
        return false;
    }
};

// The kinds a tree of one kind of key is walked by directly: every integer
// kind, and texts.
bool uniformKind(uint8_t kind) { return (kind >= VT_BYTE && kind <= VT_LONG) || kind == VT_STRING; }

}  // namespace

// ---- cells and nodes ------------------------------------------------------------------------------

namespace {

// A scalar's bits at the width assign keeps of its kind.
uint64_t keptBits(uint8_t kind, uint64_t v) {
    switch (kind) {
        case VT_BYTE: return uint8_t(v);
        case VT_CHAR:
        case VT_SHORT: return uint16_t(v);
        case VT_INT: return uint32_t(v);
        default: return v;
    }
}

// A slot holding a scalar (not a text nor an object, and not a shared slot,
// which is read under its lock): its kind and its bits at the kind's width,
// as an assignment would copy them.  False for everything else.
bool scalarBits(const ValueSlot& s, uint8_t* kind, uint64_t* bits) {
    const uint8_t k = s.kind();
    if (k >= VT_STRING || s.isShared()) return false;
    *kind = k;
    *bits = keptBits(k, s.payload);
    return true;
}

}  // namespace

int64_t NodeCell::integerValue() const {
    ValueSlot view;
    viewCell(*this, view);
    return view.integerValue();
}

// A scalar goes in by its bits; anything else through an assignment to an
// ownerless slot, whose count the cell then keeps.
void storeCellGeneral(NodeCell& cell, const ValueSlot& from) {
    uint8_t kind;
    uint64_t bits;
    if (scalarBits(from, &kind, &bits)) {
        cell.payload = bits;
        cell.length = 0;
        cell.flags = kind;
        return;
    }
    ValueSlot held;
    held.assign(from);
    cell.payload = held.payload;
    cell.length = held.length;
    cell.flags = uint8_t(uint8_t(held.flags) & ~ValueSlot::SHARED);
}

void viewCell(const NodeCell& cell, ValueSlot& view) {
    view.payload = cell.payload;
    view.length = cell.length;
    view.flags = cell.flags;
}

void moveCellOut(NodeCell& cell, ValueSlot& to) {
    viewCell(cell, to);
    cell = NodeCell{};
}

void copyCell(const NodeCell& cell, ValueSlot& to) {
    ValueSlot view;
    viewCell(cell, view);
    to.assign(view);
}

void releaseCell(NodeCell& cell) {
    if (cell.counted()) {
        ValueSlot held;
        moveCellOut(cell, held);
        held.clear();
        return;
    }
    cell = NodeCell{};
}

// ---- the index ---------------------------------------------------------------------------------------

namespace {

// A text's hash: eight bytes at a time, each folded in by a multiply, the
// length mixed in first.
uint64_t textHash(const char* p, uint32_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (i < n) {
        // The last one to seven bytes, read as at most two loads that
        // together cover them (overlapping where fewer than eight remain):
        // the same bytes always give the same word.
        const uint32_t r = n - i;
        const char* q = p + i;
        uint64_t w;
        if (r >= 4) {
            uint32_t a, b;
            std::memcpy(&a, q, 4);
            std::memcpy(&b, q + r - 4, 4);
            w = a | (uint64_t(b) << 32);
        } else {
            w = uint64_t(uint8_t(q[0])) | uint64_t(uint8_t(q[r >> 1])) << 8 | uint64_t(uint8_t(q[r - 1])) << 16;
        }
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    return h;
}

// A key's tag in a map of keys of `kind`: an integer's bits at its width
// (equal tags, equal keys), a text's hash.
uint64_t indexTag(uint8_t kind, uint64_t payload, uint32_t length) {
    if (kind == VT_STRING) return textHash(reinterpret_cast<const char*>(uintptr_t(payload)), length);
    return keptBits(kind, payload);
}

QUARN_FORCE_INLINE inline uint32_t indexHome(uint64_t tag, uint32_t mask) {
    return uint32_t((tag * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

QUARN_FORCE_INLINE inline bool sameText(const NodeCell& key, const char* text, uint32_t length) {
    return key.length == length && (key.text() == text || sameTextBytes(key.text(), text, length));
}

}  // namespace

// The node of a probe of the index's kind: an integer's bits at the kind's
// width meet equal tags only; a text's hash meets its text's equal hashes.
QUARN_FORCE_INLINE static inline MapNode* findIndexed(const MapIndexSlot* index, uint32_t mask, uint64_t keyMask,
                                               uint8_t keyKind, const ValueSlot& probe) {
    if (keyKind != VT_STRING) {
        const uint64_t tag = probe.payload & keyMask;
        for (uint32_t i = indexHome(tag, mask);; i = (i + 1) & mask) {
            const MapIndexSlot& s = index[i];
            if (s.node == nullptr || s.tag == tag) return s.node;
        }
    }
    const uint32_t length = probe.length;
    const char* text = probe.text();
    const uint64_t tag = textHash(text, length);
    for (uint32_t i = indexHome(tag, mask);; i = (i + 1) & mask) {
        const MapIndexSlot& s = index[i];
        if (s.node == nullptr) return nullptr;
        if (s.tag == tag && sameText(s.node->key, text, length)) return s.node;
    }
}

MapNode* MapRecord::indexFind(const ValueSlot& probe) const {
    return findIndexed(index, indexMask, indexKeyMask, keyKind, probe);
}

void MapRecord::dropIndex() {
    std::free(index);
    index = nullptr;
    indexMask = 0;
    indexUsed = 0;
}

// Puts a node not in the index yet, growing it past half full; false
// without memory (the index is then as it was).
bool MapRecord::indexPut(MapNode* node) {
    if (uint64_t(indexUsed + 1) * 2 > uint64_t(indexMask) + 1) {
        const uint32_t capacity = (indexMask + 1) * 2;
        auto* grown = static_cast<MapIndexSlot*>(std::calloc(capacity, sizeof(MapIndexSlot)));
        if (grown == nullptr) return false;
        for (uint32_t i = 0; i <= indexMask; ++i) {
            const MapIndexSlot& s = index[i];
            if (s.node == nullptr) continue;
            uint32_t j = indexHome(s.tag, capacity - 1);
            while (grown[j].node != nullptr) j = (j + 1) & (capacity - 1);
            grown[j] = s;
        }
        std::free(index);
        index = grown;
        indexMask = capacity - 1;
    }
    const uint64_t tag = indexTag(keyKind, node->key.payload, node->key.length);
    uint32_t i = indexHome(tag, indexMask);
    while (index[i].node != nullptr) i = (i + 1) & indexMask;
    index[i] = {tag, node};
    ++indexUsed;
    return true;
}

bool MapRecord::buildIndex() {
    const uint64_t keys = count.load(std::memory_order_relaxed);
    uint32_t capacity = 16;
    while (capacity < keys * 4) capacity *= 2;
    index = static_cast<MapIndexSlot*>(std::calloc(capacity, sizeof(MapIndexSlot)));
    if (index == nullptr) return false;
    indexMask = capacity - 1;
    indexUsed = 0;
    indexKeyMask = keptBits(keyKind, ~uint64_t(0));
    for (MapNode* n = leftmost(); n; n = mapSuccessor(n)) indexPut(n);  // never grows
    return true;
}

// After `fresh` was linked (count already counts it) into an indexed map.
void MapRecord::indexLinked(MapNode* fresh) {
    if (keyKind == KEYS_MIXED || count.load(std::memory_order_relaxed) > INDEX_MOST || !indexPut(fresh)) dropIndex();
}

// Before a linked node leaves the tree: its slot is emptied, and the slots
// after it in its run move back so that every probe still meets its node
// before an empty slot.
void MapRecord::indexErased(MapNode* node) {
    const uint32_t mask = indexMask;
    uint32_t i = indexHome(indexTag(keyKind, node->key.payload, node->key.length), mask);
    while (index[i].node != node) i = (i + 1) & mask;
    for (uint32_t j = (i + 1) & mask; index[j].node != nullptr; j = (j + 1) & mask) {
        const uint32_t home = indexHome(index[j].tag, mask);
        // The slot at j stays when its home lies cyclically in (i, j].
        const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        index[i] = index[j];
        i = j;
    }
    index[i].node = nullptr;
    --indexUsed;
}

bool MapRecord::indexAgrees() const {
    if (index == nullptr) return true;
    uint64_t nodes = 0;
    for (MapNode* n = leftmost(); n; n = mapSuccessor(n), ++nodes) {
        if (n->key.kind() != keyKind) return false;
        ValueSlot view;
        viewCell(n->key, view);
        if (indexFind(view) != n) return false;
    }
    uint64_t used = 0;
    for (uint32_t i = 0; i <= indexMask; ++i) used += index[i].node != nullptr;
    return used == nodes && indexUsed == nodes && uint64_t(indexUsed) * 2 <= uint64_t(indexMask) + 1;
}

// ---- the slab ---------------------------------------------------------------------------------------

// A block of node slots behind a one-line header; slots are cut from the
// newest block up to its capacity.
struct NodeSlab::Block {
    Block* next;
    uint32_t capacity;
    uint32_t cut;
    uint64_t bytes;
    MapNode* slot(uint32_t i) { return reinterpret_cast<MapNode*>(reinterpret_cast<char*>(this) + 64) + i; }
};

namespace {

// Blocks of 2^k bytes: a one-line header and 2^k / 64 - 1 nodes.
constexpr uint32_t FIRST_BLOCK_NODES = 15;
constexpr uint64_t LARGE_BLOCK_BYTES = uint64_t(2) << 20;

void setSlotFree(MapNode* n, bool free) { setNodeSlotFree(n, sizeof(MapNode), free); }

// Whether a cut slot holds a node of the tree.  Free slots and nodes
// only a cursor holds are invalid; free ones are poisoned, so the flag is
// read past the address check (the poisoning guards every other read).
#ifdef NY_ADDRESS_CHECKED
__attribute__((no_sanitize("address")))
#endif
bool inTree(const MapNode* n) {
    return n->valid != 0;
}

}  // namespace

NodeSlab* NodeSlab::create() { return new (std::nothrow) NodeSlab; }

void* NodeSlab::take() {
    nystl::spin_guard hold(spin);
    if (MapNode* n = freeSlots) {
        setSlotFree(n, false);
        freeSlots = n->left;
        ++out;
        return n;
    }
    Block* b = blocks;
    if (b == nullptr || b->cut == b->capacity) {
        // Each block doubles the last, up to 2 MiB; those large ones are
        // aligned to their size so that the system can map them as huge
        // pages.
        const uint32_t capacity = nextCapacity ? nextCapacity : FIRST_BLOCK_NODES;
        const uint64_t bytes = 64 + uint64_t(capacity) * sizeof(MapNode);
        const uint64_t alignment = bytes == LARGE_BLOCK_BYTES ? LARGE_BLOCK_BYTES : 64;
        void* memory = std::aligned_alloc(alignment, bytes);
        if (memory == nullptr) return nullptr;
        if (bytes == LARGE_BLOCK_BYTES) madvise(memory, bytes, MADV_HUGEPAGE);
        b = new (memory) Block{blocks, capacity, 0, bytes};
        blocks = b;
        nextCapacity = std::min(capacity * 2 + 1, uint32_t(LARGE_BLOCK_BYTES / sizeof(MapNode) - 1));
    }
    ++out;
    return b->slot(b->cut++);
}

void NodeSlab::give(MapNode* node) {
    bool last;
    {
        nystl::spin_guard hold(spin);
        node->left = freeSlots;
        setSlotFree(node, true);
        freeSlots = node;
        last = --out == 0 && orphaned;
    }
    if (last) release();
}

void NodeSlab::retire() {
    // Storage order, not tree order: the walk reads the blocks from start to
    // end.  Nothing links to the nodes any more but cursors, which only
    // drop their references (concurrently, maybe: the last reference, the
    // tree's or a cursor's, frees the node).
    uint64_t freed = 0;
    for (Block* b = blocks; b; b = b->next) {
        for (uint32_t i = 0; i < b->cut; ++i) {
            MapNode* n = b->slot(i);
            if (!inTree(n)) continue;
            if (n->key.counted()) releaseCell(n->key);
            if (n->value.counted()) releaseCell(n->value);
            // A node with the tree's reference alone stays so: no cursor can
            // reach it any more.  It is simply counted out, with nothing
            // written to it, as its storage goes with the slab.
            if (n->refs.load(std::memory_order_acquire) == 1) {
                ++freed;
                continue;
            }
            n->key = NodeCell{};
            n->value = NodeCell{};
            n->left = n->right = n->parent = nullptr;
            n->valid = 0;
            if (n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ++freed;
        }
    }
    bool last;
    {
        nystl::spin_guard hold(spin);
        out -= freed;
        orphaned = true;
        last = out == 0;
    }
    if (last) release();
}

void NodeSlab::release() {
    for (Block* b = blocks; b;) {
        Block* next = b->next;
        setNodeSlotFree(b, b->bytes, false);
        std::free(b);
        b = next;
    }
    delete this;
}

MapNode* MapRecord::newNode(const ValueSlot& key, const ValueSlot& value) {
    void* slot = slab->take();
    if (slot == nullptr) return nullptr;
    // Every field written once: the links, colour and valid flag are set
    // when the node is linked, which happens under the mutex.
    auto* node = static_cast<MapNode*>(slot);
    node->left = node->right = node->parent = nullptr;
    new (&node->refs) std::atomic<uint32_t>(1);
    node->valid = 0;
    node->colour = MAP_RED;
    storeCell(node->key, key);
    storeCell(node->value, value);
    return node;
}

void retainMapNode(MapNode* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }

void releaseMapNode(NodeSlab* slab, MapNode* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    releaseCell(node->key);
    releaseCell(node->value);
    slab->give(node);
}

MapNode* mapSuccessor(MapNode* node) {
    if (node->right) {
        MapNode* n = node->right;
        while (n->left) n = n->left;
        return n;
    }
    MapNode* child = node;
    MapNode* up = node->parent;
    while (up && child == up->right) {
        child = up;
        up = up->parent;
    }
    return up;
}

// ---- the record ----------------------------------------------------------------------------------

MapRecord* MapRecord::create() {
    auto* record = new (std::nothrow) MapRecord;
    if (record == nullptr) return nullptr;
    record->slab = NodeSlab::create();
    if (record->slab == nullptr) {
        delete record;
        return nullptr;
    }
    return record;
}

void MapRecord::destroy(MapRecord* record) {
    // The record has left its Map object already: no native reaches these
    // nodes through it any more, and an iterator still holding one only
    // lets go of it.  The slab marks the survivors invalid.
    record->root = nullptr;
    record->count.store(0, std::memory_order_relaxed);
    record->dropIndex();
    record->slab->retire();
    delete record;
}

MapNode* MapRecord::leftmost() const {
    MapNode* n = root;
    while (n && n->left) n = n->left;
    return n;
}

MapNode* MapRecord::lookupSearch(Context* ctx, const ValueSlot& probe) {
    if (probe.kind() == keyKind) {
        if (keyKind == VT_STRING) {
            const char* text = probe.text();
            const uint32_t length = probe.length;
            MapNode* n = index != nullptr ? findIndexed(index, indexMask, indexKeyMask, keyKind, probe)
                                          : lookupUnindexed(probe);
            if (n != nullptr) {
                memoText = text;
                memoLength = length;
                memoNode = n;
            }
            return n;
        }
        if (index != nullptr) return findIndexed(index, indexMask, indexKeyMask, keyKind, probe);
        return lookupUnindexed(probe);
    }
    return lookupMixed(ctx, probe);
}

// A probe of the keys' one kind in a map without its index: builds the
// index when the map's size is right for one, else walks the tree.
MapNode* MapRecord::lookupUnindexed(const ValueSlot& probe) {
    // A map that is looked up in gets its index here, so that one only
    // filled (or too large) never pays for it.
    if (count.load(std::memory_order_relaxed) - INDEX_LEAST <= INDEX_MOST / 2 - INDEX_LEAST) {
        if (buildIndex()) return indexFind(probe);
        dropIndex();
    }
    if (keyKind == VT_STRING) return findBy(root, TextProbe{probe.length, probe.text()});
    return findUniformByKind(root, keyKind, probe.payload);
}

MapNode* MapRecord::lookupMixed(Context* ctx, const ValueSlot& probe) {
    Descent d{root};
    descendByKind(d, probe);
    for (MapNode* n = d.node; n;) {
        int order;
        if (totalOrder(n->key, probe, &order)) {
            if (order == 0) return n;
            n = order > 0 ? n->left : n->right;
            continue;
        }
        ValueSlot key;
        viewCell(n->key, key);
        if (relates(ctx, key, KEY_EQUAL, probe)) return n;
        if (raised(ctx)) return nullptr;
        const bool greater = relates(ctx, key, KEY_GREATER, probe);
        if (raised(ctx)) return nullptr;
        n = greater ? n->left : n->right;
    }
    return nullptr;
}

// Ascending (up = 1): the smallest key above the probe; descending (up =
// 0): the largest below.  Going toward the probe from a candidate only
// meets keys closer to it: the last candidate met is the answer.
MapNode* MapRecord::findNearest(Context* ctx, const ValueSlot& probe, bool ignoreEqual, int up) {
    const KeyCompareMode beyond = up ? KEY_GREATER : KEY_LESS;
    MapNode* best = nullptr;
    for (MapNode* n = root; n;) {
        ValueSlot key;
        viewCell(n->key, key);
        const bool equal = relates(ctx, key, KEY_EQUAL, probe);
        if (raised(ctx)) return nullptr;
        if (equal) {
            if (!ignoreEqual) return n;
            n = child(n, up);
            continue;
        }
        const bool candidate = relates(ctx, key, beyond, probe);
        if (raised(ctx)) return nullptr;
        if (candidate) best = n;
        n = child(n, candidate ? 1 - up : up);
    }
    return best;
}

MapNode* MapRecord::findAscending(Context* ctx, const ValueSlot& probe, bool ignoreEqual) {
    return findNearest(ctx, probe, ignoreEqual, 1);
}

MapNode* MapRecord::findDescending(Context* ctx, const ValueSlot& probe, bool ignoreEqual) {
    return findNearest(ctx, probe, ignoreEqual, 0);
}

// ---- insertion -----------------------------------------------------------------------------------

// Turns x's child on the other side into x's parent, x going to `side`.
void MapRecord::rotate(MapNode* x, int side) {
    MapNode* y = child(x, 1 - side);
    child(x, 1 - side) = child(y, side);
    if (child(y, side)) child(y, side)->parent = x;
    y->parent = x->parent;
    if (x->parent == nullptr) root = y;
    else child(x->parent, x == x->parent->left ? 0 : 1) = y;
    child(y, side) = x;
    x->parent = y;
}

MapNode* MapRecord::insert(Context* ctx, MapNode* fresh, bool replace, bool* linked) {
    *linked = false;
    const uint8_t kind = fresh->key.kind();
    if (root == nullptr) {
        // An empty index (of the kind the keys had before) goes too.
        if (index != nullptr) dropIndex();
        keyKind = uniformKind(kind) ? kind : KEYS_MIXED;
    }
    else if (kind != keyKind) keyKind = KEYS_MIXED;
    if (keyKind == KEYS_MIXED && index != nullptr) dropIndex();
    if (index != nullptr && kind == keyKind) {
        // An equal key is found without a walk; a new one still walks down
        // to its place (where no key operator is asked either).
        ValueSlot probe;
        viewCell(fresh->key, probe);
        if (MapNode* n = indexFind(probe)) {
            if (replace) {
                std::swap(n->key, fresh->key);
                std::swap(n->value, fresh->value);
            }
            return n;
        }
    }
    Descent d{root};
    if (kind == keyKind && kind == VT_STRING) descendBy(d, TextProbe{fresh->key.length, fresh->key.text()});
    else if (kind == keyKind) descendUniformByKind(d, kind, fresh->key.payload);
    else descendByKind(d, fresh->key);
    MapNode* parent = d.parent;
    bool toLeft = d.toLeft;
    for (MapNode* n = d.node; n;) {
        int order;
        bool equal;
        if (totalOrder(fresh->key, n->key, &order)) {
            equal = order == 0;
            toLeft = order < 0;
        } else {
            ValueSlot probe, key;
            viewCell(fresh->key, probe);
            viewCell(n->key, key);
            equal = relates(ctx, probe, KEY_EQUAL, key);
            if (raised(ctx)) return nullptr;
            if (!equal) {
                toLeft = relates(ctx, probe, KEY_LESS, key);
                if (raised(ctx)) return nullptr;
            }
        }
        if (equal) {
            if (replace) {
                // Exchanged, not copied: fresh leaves with the old pair.
                std::swap(n->key, fresh->key);
                std::swap(n->value, fresh->value);
            }
            return n;
        }
        parent = n;
        n = toLeft ? n->left : n->right;
    }
    fresh->parent = parent;
    fresh->left = fresh->right = nullptr;
    fresh->valid = 1;
    if (parent == nullptr) {
        fresh->colour = MAP_BLACK;
        root = fresh;
    } else {
        fresh->colour = MAP_RED;
        (toLeft ? parent->left : parent->right) = fresh;
        insertFixup(fresh);
    }
    moveHeldCount(count, 1);
    if (index != nullptr) indexLinked(fresh);
    *linked = true;
    return fresh;
}

void MapRecord::insertFixup(MapNode* x) {
    while (x != root && isRed(x->parent)) {
        MapNode* p = x->parent;
        MapNode* g = p->parent;
        const int side = p == g->left ? 0 : 1;  // the parent's side under g
        MapNode* uncle = child(g, 1 - side);
        if (isRed(uncle)) {
            p->colour = MAP_BLACK;
            uncle->colour = MAP_BLACK;
            g->colour = MAP_RED;
            x = g;
            continue;
        }
        if (x == child(p, 1 - side)) {
            x = p;
            rotate(x, side);
            p = x->parent;
        }
        p->colour = MAP_BLACK;
        g->colour = MAP_RED;
        rotate(g, 1 - side);
    }
    root->colour = MAP_BLACK;
}

// ---- removal -------------------------------------------------------------------------------------

// x trades places with s, the leftmost node of its right subtree: links and
// colours move, keys and values stay, so a cursor on s stays on its entry.
void MapRecord::swapWithSuccessor(MapNode* x, MapNode* s) {
    MapNode* xp = x->parent;
    MapNode* xl = x->left;
    MapNode* xr = x->right;
    MapNode* sp = s->parent;
    MapNode* sr = s->right;
    std::swap(x->colour, s->colour);
    s->parent = xp;
    if (xp == nullptr) root = s;
    else if (xp->left == x) xp->left = s;
    else xp->right = s;
    s->left = xl;
    if (xl) xl->parent = s;
    if (sp == x) {
        s->right = x;
        x->parent = s;
    } else {
        s->right = xr;
        if (xr) xr->parent = s;
        sp->left = x;
        x->parent = sp;
    }
    x->left = nullptr;
    x->right = sr;
    if (sr) sr->parent = x;
}

void MapRecord::erase(MapNode* node, ValueSlot& key, ValueSlot& value) {
    if (index != nullptr) indexErased(node);
    if (memoNode == node) memoNode = nullptr;
    if (node->left && node->right) {
        MapNode* s = node->right;
        while (s->left) s = s->left;
        swapWithSuccessor(node, s);
    }
    MapNode* child = node->left ? node->left : node->right;
    MapNode* parent = node->parent;
    if (child) child->parent = parent;
    if (parent == nullptr) root = child;
    else if (parent->left == node) parent->left = child;
    else parent->right = child;
    if (node->colour == MAP_BLACK) eraseFixup(child, parent);
    node->left = node->right = nullptr;
    node->valid = 0;
    moveCellOut(node->key, key);
    moveCellOut(node->value, value);
    moveHeldCount(count, -1);
    releaseMapNode(slab, node);
}

// Restores the black heights after a black node left from below `parent`;
// x is what took its place (possibly nothing).
void MapRecord::eraseFixup(MapNode* x, MapNode* parent) {
    while (x != root && !isRed(x)) {
        const int side = x == parent->left ? 0 : 1;  // x's side under its parent
        MapNode* w = child(parent, 1 - side);
        if (isRed(w)) {
            w->colour = MAP_BLACK;
            parent->colour = MAP_RED;
            rotate(parent, side);
            w = child(parent, 1 - side);
        }
        if (!isRed(w->left) && !isRed(w->right)) {
            w->colour = MAP_RED;
            x = parent;
            parent = x->parent;
            continue;
        }
        if (!isRed(child(w, 1 - side))) {
            child(w, side)->colour = MAP_BLACK;
            w->colour = MAP_RED;
            rotate(w, 1 - side);
            w = child(parent, 1 - side);
        }
        w->colour = parent->colour;
        parent->colour = MAP_BLACK;
        child(w, 1 - side)->colour = MAP_BLACK;
        rotate(parent, side);
        x = root;
        parent = nullptr;
    }
    if (x) x->colour = MAP_BLACK;
}

MapNode* MapRecord::detachAll() {
    MapNode* old = root;
    dropIndex();
    memoNode = nullptr;
    // Marked now, under the mutex: from here on no native reads these nodes.
    for (MapNode* n = leftmost(); n; n = mapSuccessor(n)) n->valid = 0;
    root = nullptr;
    count.store(0, std::memory_order_relaxed);
    return old;
}

void MapRecord::releaseSubtree(MapNode* node) {
    // Children first, the tree's links cut as it goes; a node a cursor
    // still holds survives, childless and invalid.
    while (node) {
        if (node->left) {
            node = node->left;
            continue;
        }
        if (node->right) {
            node = node->right;
            continue;
        }
        MapNode* up = node->parent;
        if (up) (up->left == node ? up->left : up->right) = nullptr;
        node->parent = nullptr;
        // Marked invalid already, when the tree was detached under the mutex.
        releaseCell(node->key);
        releaseCell(node->value);
        releaseMapNode(slab, node);
        node = up;
    }
}

// ---- the lock ------------------------------------------------------------------------------------

constinit thread_local char mapThreadMark = 0;

void MapLock::refuse(Context* ctx) { ctx->raiseIllegalArgumentText("map is in use by a key operator"); }

}  // namespace quarnvm
