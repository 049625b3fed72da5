// Collectable objects: two reference counts (root references held from outside
// the object graph, owned references held by member slots of other objects),
// the per-object set of owner edges, and the collection state that decides
// what the last dropped reference does.
#pragma once
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "nyrbtree.h"

namespace quarnvm {

class VMRuntime;
class gcObject;
class Context;
class GCHeap;

// A 64-bit spin word: compare-and-swap from 0 to 1, released by storing 0.
struct SpinWord64 {
    std::atomic<uint64_t> word{0};
    void lock() noexcept {
        uint64_t expected = 0;
        while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) expected = 0;
    }
    void unlock() noexcept { word.store(0, std::memory_order_release); }
};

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

// Edge counts per child, nodes from one process-wide 48-byte block pool.
using ReferenceSet = nystl::nyrbtree<nystl::nymapitem<gcObject*, int32_t>>;
static_assert(sizeof(ReferenceSet::node) == 48, "reference-set nodes are 48-byte pool blocks");

class gcObject {
public:
    int32_t ownedCount = 0;  // low half of the count word
    int32_t rootCount = 0;   // high half
    ReferenceSet references;
    SpinWord64 referencesSpin;
    int32_t survivals = 0;
    void* generationNode = nullptr;
    void* allNode = nullptr;
    std::atomic<uint16_t> state{GC_LIVE};
    uint16_t sweepMark = 0;
    int8_t generation = 0;
    uint8_t markEpoch = 0;
    uint8_t finalEpoch = 0;
#ifdef QUARN_DEBUG_SUPPORT
    int32_t kind = GC_KIND_OBJECT;
#endif
    GCHeap* heap = nullptr;
    SpinWord64 spin;

    gcObject();
    virtual ~gcObject();
    gcObject(const gcObject&) = delete;
    gcObject& operator=(const gcObject&) = delete;

    virtual void recycle(VMRuntime* runtime);
    virtual void clearReferences();
    virtual void finalize(Context* ctx);

    // The count word: ownedCount in the low half, rootCount in the high half.
    uint64_t countWord() const { return uint64_t(uint32_t(ownedCount)) | (uint64_t(uint32_t(rootCount)) << 32); }
    static constexpr uint64_t ONE_ROOT = 0x100000000ull;
    static constexpr uint64_t ONE_OWNED = 1;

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
