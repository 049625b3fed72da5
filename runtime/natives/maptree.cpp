// The tree behind every Map: red-black insertion and removal over counted
// nodes, bound searches and the comparison of keys (maprecord.h).
#include <cmath>
#include <new>
#include <utility>

#include "context.h"
#include "instance.h"
#include "maprecord.h"
#include "nodepool.h"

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

// Length first, then the first differing byte taken as signed.
int64_t textOrder(const ValueSlot& a, const ValueSlot& b) {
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
bool totalOrder(const ValueSlot& a, const ValueSlot& b, int* order) {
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

// Chosen by the probe's kind; every other kind leaves the walk where it is.
void descendByKind(Descent& d, const ValueSlot& probe) {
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

}  // namespace

// ---- nodes ---------------------------------------------------------------------------------------

namespace {

// Every map's nodes come from one pool of equal slots.
NodePool mapNodes(sizeof(MapNode), alignof(MapNode));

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

}  // namespace

bool scalarBits(const ValueSlot& s, uint8_t* kind, uint64_t* bits) {
    const uint8_t k = s.kind();
    if (k >= VT_STRING || s.isShared()) return false;
    *kind = k;
    *bits = keptBits(k, s.payload);
    return true;
}

namespace {

// An empty slot of a new node takes a scalar by its bits; a text or an
// object goes through assign, which counts the reference.
void fill(ValueSlot& slot, const ValueSlot& from) {
    uint8_t kind;
    uint64_t bits;
    if (!scalarBits(from, &kind, &bits)) {
        slot.assign(from);
        return;
    }
    slot.payload = bits;
    slot.setKind(kind);
}

}  // namespace

MapNode* newMapNode(const ValueSlot& key, const ValueSlot& value) {
    void* slot = mapNodes.take();
    if (slot == nullptr) return nullptr;
    auto* node = new (slot) MapNode;
    fill(node->key, key);
    fill(node->value, value);
    return node;
}

void retainMapNode(MapNode* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }

void releaseMapNode(MapNode* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    node->key.clear();
    node->value.clear();
    node->~MapNode();
    mapNodes.give(node);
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
    pthread_mutex_init(&record->mutex, nullptr);
    return record;
}

void MapRecord::destroy(MapRecord* record) {
    // The record has left its Map object already: no native reaches these
    // nodes through it any more, and an iterator still holding one only
    // lets go of it.  The release marks the survivors invalid.
    MapNode* root = record->root;
    record->root = nullptr;
    record->count.store(0, std::memory_order_relaxed);
    releaseSubtree(root);
    pthread_mutex_destroy(&record->mutex);
    delete record;
}

MapNode* MapRecord::leftmost() const {
    MapNode* n = root;
    while (n && n->left) n = n->left;
    return n;
}

MapNode* MapRecord::lookup(Context* ctx, const ValueSlot& probe) {
    Descent d{root};
    descendByKind(d, probe);
    for (MapNode* n = d.node; n;) {
        int order;
        if (totalOrder(n->key, probe, &order)) {
            if (order == 0) return n;
            n = order > 0 ? n->left : n->right;
            continue;
        }
        if (relates(ctx, n->key, KEY_EQUAL, probe)) return n;
        if (raised(ctx)) return nullptr;
        const bool greater = relates(ctx, n->key, KEY_GREATER, probe);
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
        const bool equal = relates(ctx, n->key, KEY_EQUAL, probe);
        if (raised(ctx)) return nullptr;
        if (equal) {
            if (!ignoreEqual) return n;
            n = child(n, up);
            continue;
        }
        const bool candidate = relates(ctx, n->key, beyond, probe);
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
    Descent d{root};
    descendByKind(d, fresh->key);
    MapNode* parent = d.parent;
    bool toLeft = d.toLeft;
    for (MapNode* n = d.node; n;) {
        int order;
        bool equal;
        if (totalOrder(fresh->key, n->key, &order)) {
            equal = order == 0;
            toLeft = order < 0;
        } else {
            equal = relates(ctx, fresh->key, KEY_EQUAL, n->key);
            if (raised(ctx)) return nullptr;
            if (!equal) {
                toLeft = relates(ctx, fresh->key, KEY_LESS, n->key);
                if (raised(ctx)) return nullptr;
            }
        }
        if (equal) {
            if (replace) {
                // Exchanged, not copied: fresh leaves with the old pair.
                ValueSlot held;
                held.moveFrom(n->key);
                n->key.moveFrom(fresh->key);
                fresh->key.moveFrom(held);
                held.moveFrom(n->value);
                n->value.moveFrom(fresh->value);
                fresh->value.moveFrom(held);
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
    count.fetch_add(1, std::memory_order_relaxed);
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
    key.moveFrom(node->key);
    value.moveFrom(node->value);
    count.fetch_sub(1, std::memory_order_relaxed);
    releaseMapNode(node);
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
        // Marked already when the tree was detached under the mutex (clear);
        // a destroyed record's nodes are reached by nothing but this walk.
        if (node->valid) node->valid = 0;
        node->key.clear();
        node->value.clear();
        releaseMapNode(node);
        node = up;
    }
}

// ---- the lock ------------------------------------------------------------------------------------

MapLock::MapLock(Context* ctx, MapRecord* record) {
    if (record->held.load(std::memory_order_acquire) &&
        pthread_equal(record->holder.load(std::memory_order_acquire), pthread_self())) {
        ctx->raiseIllegalArgumentText("map is in use by a key operator");
        return;
    }
    pthread_mutex_lock(&record->mutex);
    record->holder.store(pthread_self(), std::memory_order_release);
    record->held.store(true, std::memory_order_release);
    r = record;
}

void MapLock::unlock() {
    if (r == nullptr) return;
    r->held.store(false, std::memory_order_release);
    pthread_mutex_unlock(&r->mutex);
    r = nullptr;
}

}  // namespace quarnvm
