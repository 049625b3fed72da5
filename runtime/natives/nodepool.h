// Equal slots for the nodes of the collections: a map or list of a million
// entries costs a million allocations, which the general heap serves several
// times slower (and grows page by page).  The address-checked build takes
// each slot from the heap instead, so that a node used after its last
// release is caught.
#pragma once
#include <cstdint>
#include <new>

#include "nypool.h"
#include "nysanitizer.h"
#include "nyspin.h"
#ifdef NY_ADDRESS_CHECKED
#include <sanitizer/asan_interface.h>
#endif

namespace quarnvm {

// A free slot of a collection's own node blocks, in the address-checked
// build, may not be touched until it is taken again.
inline void setNodeSlotFree(void* slot, uint64_t bytes, bool free) {
#ifdef NY_ADDRESS_CHECKED
    if (free) ASAN_POISON_MEMORY_REGION(slot, bytes);
    else ASAN_UNPOISON_MEMORY_REGION(slot, bytes);
#else
    (void)slot;
    (void)bytes;
    (void)free;
#endif
}

class NodePool {
public:
    NodePool(uint64_t slotSize, uint64_t slotAlignment) : size(slotSize), alignment(slotAlignment) {}
    ~NodePool() {
#ifndef NY_ADDRESS_CHECKED
        if (pool) nystl::nyFixedPool::destroy(pool);
        pool = nullptr;
#endif
    }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Raw storage for one node; null without memory.
    void* take() {
#ifdef NY_ADDRESS_CHECKED
        return ::operator new(size, std::align_val_t(alignment), std::nothrow);
#else
        nystl::spin_guard hold(spin);
        if (pool == nullptr) pool = nystl::nyFixedPool::create(0, size, 1024, alignment);
        return pool ? nystl::nyFixedPool::alloc(pool) : nullptr;
#endif
    }
    void give(void* slot) {
#ifdef NY_ADDRESS_CHECKED
        ::operator delete(slot, std::align_val_t(alignment));
#else
        nystl::spin_guard hold(spin);
        nystl::nyFixedPool::free(pool, slot);
#endif
    }

    // Up to `wanted` slots with one hold of the spin word, into `out`; the
    // number had (fewer only without memory).  They are placed from the end
    // of `out` down: the slot taken first is out[had - 1], the one a stack
    // of free slots gives out first.
    uint32_t takeSlots(void** out, uint32_t wanted) {
        uint32_t had = 0;
#ifdef NY_ADDRESS_CHECKED
        while (had < wanted && (out[wanted - 1 - had] = take()) != nullptr) ++had;
#else
        {
            nystl::spin_guard hold(spin);
            if (pool == nullptr) pool = nystl::nyFixedPool::create(0, size, 1024, alignment);
            while (pool && had < wanted && (out[wanted - 1 - had] = nystl::nyFixedPool::alloc(pool)) != nullptr)
                ++had;
        }
#endif
        if (had < wanted)
            for (uint32_t i = 0; i < had; ++i) out[i] = out[wanted - had + i];
        return had;
    }
    // Gives back `count` slots with one hold of the spin word.
    void giveSlots(void* const* slots, uint32_t count) {
#ifdef NY_ADDRESS_CHECKED
        for (uint32_t i = 0; i < count; ++i) give(slots[i]);
#else
        nystl::spin_guard hold(spin);
        for (uint32_t i = 0; i < count; ++i) nystl::nyFixedPool::free(pool, slots[i]);
#endif
    }

private:
    uint64_t size;
    uint64_t alignment;
#ifndef NY_ADDRESS_CHECKED
    nystl::nyFixedPool* pool = nullptr;
    nystl::spin_word spin;
#endif
};

}  // namespace quarnvm
