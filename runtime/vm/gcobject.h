// Collectable objects: two reference counts (root references held from outside
// the object graph, owned references held by member slots of other objects),
// the per-object set of owner edges, and the collection state that decides
// what the last dropped reference does.
#pragma once
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <typeinfo>

#include "nyrbtree.h"

namespace quarnvm {

class VMRuntime;
class gcObject;
class Context;
class GCHeap;

// How a thread waits for a spin word another thread holds: a while with the
// processor's pause, then giving the processor up.  A holder only keeps a
// word for a few instructions, unless it lost its processor meanwhile; then
// spinning on would only keep it from running (on one processor, for the
// whole time slice of every waiter), and a short sleep lets it finish.
struct SpinBackoff {
    uint32_t rounds = 0;
    [[gnu::noinline]] void pause() noexcept {
        ++rounds;
        if (rounds < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else if (rounds < 72) {
            sched_yield();
        } else {
            timespec brief{0, 20000};
            nanosleep(&brief, nullptr);
        }
    }
};

// The waiting half of taking a spin word (compare-and-swap from 0 to 1),
// out of line so that the taking itself stays a single instruction.
template <typename W>
[[gnu::noinline, gnu::cold]] void waitForSpinWord(std::atomic<W>& word) noexcept {
    SpinBackoff backoff;
    for (;;) {
        backoff.pause();
        W expected = 0;
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

template <typename W>
inline void takeSpinWord(std::atomic<W>& word) noexcept {
    W expected = 0;
    if (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        waitForSpinWord(word);
}

// A spin word: compare-and-swap from 0 to 1, released by storing 0.  Every
// object carries two of the 32-bit form; pools and tables use the 64-bit one.
template <typename W>
struct SpinWord {
    std::atomic<W> word{0};
    void lock() noexcept { takeSpinWord(word); }
    void unlock() noexcept { word.store(0, std::memory_order_release); }
};
using SpinWord64 = SpinWord<uint64_t>;
using SpinWord32 = SpinWord<uint32_t>;

enum GcState : uint16_t {
    GC_FREEING = 0,
    GC_CLEARED = 1,
    GC_CLEARING = 2,
    GC_LIVE = 3,
    GC_FINALIZING = 4,
    GC_FINALIZER_PENDING = 5,
};

// The object kinds of the debug shell's heap census; the debugger reads the
// tag each object carries there.  The runtime itself never reads it: it tells
// objects apart by their type (isExactly below), which both shells share.
enum GcKind : int32_t {
    GC_KIND_OBJECT = 0,
    GC_KIND_CONTEXT = 1,
    GC_KIND_CLASS = 2,
    GC_KIND_INSTANCE = 3,
    GC_KIND_ARRAY = 4,
    GC_KIND_CLOSURE = 5,
};

// An object's owner edges: for each child it holds, the number of its member
// slots that hold that child.  Most objects hold one or two distinct children
// (a list cell, a tree node), so the first two edges sit in the object itself
// and only a third distinct child brings in a tree; the tree's header and its
// nodes are 48-byte blocks of one process-wide pool.  The owner's references
// spin word guards every change; the collector reads the set with every
// editor held at the heap's gate.
class ReferenceSet {
public:
    using Tree = nystl::nyrbtree<nystl::nymapitem<gcObject*, int32_t>>;
    static constexpr int NEAR = 2;

    gcObject* nearChild[NEAR] = {nullptr, nullptr};  // null when the place is free
    int32_t nearCount[NEAR] = {0, 0};
    Tree* more = nullptr;

    ReferenceSet() = default;
    ~ReferenceSet() { clear(); }
    ReferenceSet(const ReferenceSet&) = delete;
    ReferenceSet& operator=(const ReferenceSet&) = delete;

    bool empty() const { return nearChild[0] == nullptr && nearChild[1] == nullptr && more == nullptr; }
    // The number of distinct children (counted, not kept: no path but the
    // tests asks for it, and a word fewer per object is worth the walk).
    uint64_t count() const {
        return uint64_t(nearChild[0] != nullptr) + uint64_t(nearChild[1] != nullptr) + (more ? more->size() : 0);
    }
    // The edge count for the child (0 when it holds none).
    int32_t edges(const gcObject* child) const;
    void add(gcObject* child);
    // One edge fewer; the child leaves the set with its last one.
    void remove(gcObject* child);
    void clear();

    template <typename F>
    void forEachChild(F&& f) const {
        for (int i = 0; i < NEAR; ++i) {
            if (nearChild[i]) f(nearChild[i]);
        }
        if (more) {
            for (auto* n = more->first(); n; n = Tree::next(n)) f(n->element.key);
        }
    }
};
static_assert(sizeof(ReferenceSet::Tree::node) == 48, "reference-set nodes are 48-byte pool blocks");
static_assert(sizeof(ReferenceSet::Tree) <= 48, "a reference-set tree header fits a node block");

// A link of one of the heap's object lists, kept in the object itself:
// `next` leads towards the older end, `prev` towards the newer.
struct GcListNode {
    GcListNode* next = nullptr;
    GcListNode* prev = nullptr;
};

// The two list links of every collectable object; a list finds the object
// from its link (GcObjectList::objectOf).
struct GcLinks {
    GcListNode generationLink;  // in its generation's list
    GcListNode allLink;         // in the list of all objects
};

// The heaps of the process, by the small number each object keeps instead
// of a pointer to its heap (0: no heap).  A heap takes its number when it is
// bound and gives it back when it goes; objects outlive neither.
constexpr int HEAP_SLOTS = 256;
extern std::atomic<GCHeap*> heapsBySlot[HEAP_SLOTS];
// Guards changes to heapsBySlot; whoever holds it may use a heap it finds
// there, which cannot go meanwhile.
extern SpinWord64 heapSlotsSpin;

class gcObject : public GcLinks {
public:
    // Ordered so that the small fields share words: every object pays for
    // this header.
    int32_t ownedCount = 0;  // low half of the count word
    int32_t rootCount = 0;   // high half
    ReferenceSet references;
    int16_t survivals = 0;      // collections of its generation it survived (saturates)
    uint16_t cacheNumber = 0;   // the thread cache it was born into (GCHeap::caches), 0 for none
    SpinWord32 referencesSpin;
    SpinWord32 spin;
    std::atomic<uint16_t> state{GC_LIVE};
    int8_t generation = 0;
    uint8_t markEpoch = 0;
    uint8_t finalEpoch = 0;
    uint8_t listed = 0;  // LISTED_* bits: the heap's lists the links are in
    uint8_t heapSlot = 0;  // the number of the heap tracking it (heapsBySlot), 0 for none
#ifdef QUARN_DEBUG_SUPPORT
    int32_t kind = GC_KIND_OBJECT;
#endif

    gcObject();
    virtual ~gcObject();
    gcObject(const gcObject&) = delete;
    gcObject& operator=(const gcObject&) = delete;

    virtual void recycle(VMRuntime* runtime);
    virtual void clearReferences();
    virtual void finalize(Context* ctx);

    // The heap tracking the object, null for none.
    GCHeap* heap() const { return heapSlot ? heapsBySlot[heapSlot].load(std::memory_order_relaxed) : nullptr; }

    // The count word: ownedCount in the low half, rootCount in the high half.
    uint64_t countWord() const { return uint64_t(uint32_t(ownedCount)) | (uint64_t(uint32_t(rootCount)) << 32); }
    static constexpr uint64_t ONE_ROOT = 0x100000000ull;
    static constexpr uint64_t ONE_OWNED = 1;
    // LISTED_CACHE: in the list of the thread cache it was born into, not
    // yet in the heap's own lists.
    static constexpr uint8_t LISTED_GENERATION = 1, LISTED_ALL = 2, LISTED_CACHE = 4;

    void addRootReference();
    void dropRootReference();  // frees the object when it was the last reference
    int32_t edgeCount(const gcObject* child);

    static gcObject* addReference(gcObject* child, gcObject* owner, gcObject* previous);
    static int removeReference(gcObject* child, gcObject* owner);
    static void release(gcObject* object);

private:
    static void releaseOne(gcObject* object);

public:

    // Blocks of the reference-set node pool in use (0 once every set is empty).
    static uint64_t referenceNodesInUse();
};

// Whether the object is of type T itself.  No type derives from the object
// types the runtime tells apart (they are final), and each has a key function,
// so its type_info is one object in the program: comparing addresses is exact
// and costs no more than reading a tag.  T must be complete where this is used.
template <typename T>
inline bool isExactly(const gcObject* o) {
    return o != nullptr && &typeid(*o) == &typeid(T);
}

// Makes the releases of this thread immediate again for the scope: program
// code (finalizers) and collections, which rely on a release having freed
// its object when it returns, run inside one even while an outer release
// works through its list.
class ReleaseListScope {
public:
    ReleaseListScope();
    ~ReleaseListScope();
    ReleaseListScope(const ReleaseListScope&) = delete;
    ReleaseListScope& operator=(const ReleaseListScope&) = delete;

private:
    void* saved;
};

}  // namespace quarnvm
