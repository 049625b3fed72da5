#include "qvsmartcore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "nysanitizer.h"
#include "nyvector.h"

uint32_t newObjectGeneration = 0;
uint32_t sweepGeneration = 0;

ModelHooks modelHooks = {nullptr};

namespace {

// Open addressing with linear probing over a power-of-two table of
// addresses (null marks a free slot), at most half full.  Erasing shifts the
// entries of the probe run back, so no tombstones build up.  Plain storage
// that is never destroyed: handles in process-wide storage may be released
// after this file's objects at exit, and they still look the set up.
struct AddressTable {
    qvSmartCore** slots;
    uint64_t mask;  // capacity - 1, or 0 before the first insert
    uint64_t count;

    static uint64_t hash(const void* p) {
        // Objects are at least 16-byte aligned: the low bits carry nothing.
        return (uint64_t(reinterpret_cast<uintptr_t>(p)) >> 4) * 0x9E3779B97F4A7C15ull;
    }
    uint64_t home(const void* p) const { return (hash(p) >> 20) & mask; }

    bool contains(const qvSmartCore* p) const {
        if (!count) return false;
        for (uint64_t i = home(p);; i = (i + 1) & mask) {
            if (slots[i] == p) return true;
            if (!slots[i]) return false;
        }
    }
    bool insert(qvSmartCore* p) {
        if ((count + 1) * 2 > mask + 1 || !slots) grow();
        uint64_t i = home(p);
        for (; slots[i]; i = (i + 1) & mask)
            if (slots[i] == p) return false;
        slots[i] = p;
        ++count;
        return true;
    }
    void erase(const qvSmartCore* p) {
        if (!count) return;
        uint64_t i = home(p);
        for (;; i = (i + 1) & mask) {
            if (!slots[i]) return;
            if (slots[i] == p) break;
        }
        // Backward shift: move every later entry of the run whose home does
        // not lie between the hole and itself into the hole.
        uint64_t hole = i;
        for (uint64_t j = (i + 1) & mask; slots[j]; j = (j + 1) & mask) {
            const uint64_t h = home(slots[j]);
            const bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (!between) {
                slots[hole] = slots[j];
                hole = j;
            }
        }
        slots[hole] = nullptr;
        --count;
    }
    void clear() {
        std::free(slots);
        slots = nullptr;
        mask = 0;
        count = 0;
    }
    void grow() {
        const uint64_t capacity = slots ? 2 * (mask + 1) : 1024;
        qvSmartCore** old = slots;
        const uint64_t oldCapacity = slots ? mask + 1 : 0;
        slots = static_cast<qvSmartCore**>(std::calloc(size_t(capacity), sizeof(qvSmartCore*)));
        if (!slots) {
            std::fputs("out of memory for the live-object set\n", stderr);
            std::abort();
        }
        mask = capacity - 1;
        count = 0;
        for (uint64_t k = 0; k < oldCapacity; ++k)
            if (old[k]) insert(old[k]);
        std::free(old);
    }
};

AddressTable liveTable = {nullptr, 0, 0};

struct LiveSetTeardown {
    ~LiveSetTeardown() { LiveObjectSet::clear(); }
} liveSetTeardown;

// Objects whose clearLinks is pending, each with one temporary reference.
nystl::nyvector<qvSmartCore*>& pendingClears() {
    static nystl::nyvector<qvSmartCore*>* pending = new nystl::nyvector<qvSmartCore*>();
    return *pending;
}
bool clearingLinks = false;

// Objects whose last reference went while another object was being
// destroyed; already out of the live-object set.
nystl::nyvector<qvSmartCore*>& pendingDeletes() {
    static nystl::nyvector<qvSmartCore*>* pending = new nystl::nyvector<qvSmartCore*>();
    return *pending;
}
bool deletingObjects = false;

// Drops a temporary reference taken by the release machinery itself.
void dropTemporary(qvSmartCore* object) {
    if (object->unref(0)) deleteProgramObject(object);
}

}  // namespace

namespace modelstorage {

#if !defined(NY_ADDRESS_CHECKED)
constinit thread_local PerThread perThread = {};

namespace {
// Blocks are never given back.  They come through operator new, so that a
// program with an allocator of its own (brask) places them with its other
// blocks.
constexpr std::size_t kBlockBytes = 256 * 1024;
// A heap block of a list freed while the process ends with its build is
// kept as a block of this storage when it is at least this large: a list
// that outgrows the pooled sizes (a class's code) leaves its old blocks
// behind at every growth, touched memory the heap would seldom hand out
// again for a block of its size, while objects fill it.
constexpr std::size_t kSpareSmallest = 4096;
bool keepingFreedBlocks = false;
}  // namespace
#endif

void* takeCarved(std::size_t size) noexcept {
#if !defined(NY_ADDRESS_CHECKED)
    if (size && size <= kLargest) {
        // Neither the free list of the size class nor the current block could
        // serve it (takeListed went first).
        PerThread& t = perThread;
        const std::size_t c = (size - 1) / kGrain;
        const std::size_t bytes = (c + 1) * kGrain;
        if (t.left < bytes) {
            // The rest of the old block serves its own size class later.
            if (t.left >= kGrain) {
                FreeSlot* slot = reinterpret_cast<FreeSlot*>(t.bump);
                FreeSlot*& head = t.lists[(t.left - 1) / kGrain];
                slot->next = head;
                head = slot;
            }
            if (SpareBlock* spare = t.spares) {
                t.spares = spare->next;
                t.bump = reinterpret_cast<char*>(spare);
                t.left = spare->bytes;
            } else {
                t.bump = static_cast<char*>(::operator new(kBlockBytes, std::nothrow));
                if (!t.bump) {
                    t.left = 0;
                    return nullptr;
                }
                t.left = kBlockBytes;
            }
        }
        void* out = t.bump;
        t.bump += bytes;
        t.left -= bytes;
        return out;
    }
#endif
    return std::malloc(size ? size : 1);
}

void* takeCarvedOrThrow(std::size_t size) {
    void* storage = takeCarved(size);
    if (!storage) throw std::bad_alloc();
    return storage;
}

void giveToHeap(void* storage, std::size_t size) noexcept {
#if !defined(NY_ADDRESS_CHECKED)
    if (keepingFreedBlocks && size >= kSpareSmallest) {
        PerThread& t = perThread;
        SpareBlock* spare = static_cast<SpareBlock*>(storage);
        spare->next = t.spares;
        spare->bytes = size / kGrain * kGrain;
        t.spares = spare;
        return;
    }
#else
    (void)size;
#endif
    std::free(storage);
}

void keepFreedBlocks(bool on) noexcept {
#if !defined(NY_ADDRESS_CHECKED)
    keepingFreedBlocks = on;
#else
    (void)on;
#endif
}

}  // namespace modelstorage

void qvSmartCore::operator delete(void* storage, const std::nothrow_t&) noexcept {
    // Only reached when a constructor of a nothrow new throws, which none
    // does; the size is not known here, so the storage is left alone.
    (void)storage;
}

bool LiveObjectSet::contains(const qvSmartCore* object) { return liveTable.contains(object); }

namespace {
[[gnu::noinline]] bool insertTracked(qvSmartCore* object) { return liveTable.insert(object); }
}  // namespace

// The test stays ahead of the table's work: a build that ends the process
// registers objects without tracking them.
bool LiveObjectSet::insert(qvSmartCore* object) { return tracking && insertTracked(object); }

void LiveObjectSet::erase(const qvSmartCore* object) { liveTable.erase(object); }

void LiveObjectSet::clear() { liveTable.clear(); }

uint64_t LiveObjectSet::size() { return liveTable.count; }

void LiveObjectSet::setTracking(bool on) { tracking = on; }

nystl::nyvector<qvSmartCore*> LiveObjectSet::sortedAddresses() {
    nystl::nyvector<qvSmartCore*> out;
    out.reserve(liveTable.count);
    for (uint64_t i = 0; liveTable.count && i <= liveTable.mask; ++i)
        if (liveTable.slots[i]) out.push_back(liveTable.slots[i]);
    std::sort(out.begin(), out.end(), std::less<qvSmartCore*>());
    return out;
}

void deleteProgramObject(qvSmartCore* object) {
    if (!object) return;
    LiveObjectSet::erase(object);
    // A destructor that lets go of the last reference to another object
    // queues it instead of destroying it inside its own frame: dropping the
    // head of a long chain must not nest one destructor per link.
    nystl::nyvector<qvSmartCore*>& pending = pendingDeletes();
    if (deletingObjects) {
        pending.push_back(object);
        return;
    }
    deletingObjects = true;
    // The first goes at once: it is what the queue would hand out first.
    delete object;
    while (!pending.empty()) {
        qvSmartCore* next = pending.back();
        pending.pop_back();
        delete next;
    }
    deletingObjects = false;
}

void clearLinksOf(qvSmartCore* object) {
    if (!object) return;
    ++object->refCount;
    nystl::nyvector<qvSmartCore*>& pending = pendingClears();
    pending.push_back(object);
    if (clearingLinks) return;
    clearingLinks = true;
    // Last in, first out keeps the order close to a depth-first walk.
    while (!pending.empty()) {
        qvSmartCore* next = pending.back();
        pending.pop_back();
        next->clearLinks();
        dropTemporary(next);
    }
    clearingLinks = false;
}

void copyLiveObjectTree(LiveObjectTree::node* target, LiveObjectTree& set, const LiveObjectTree::node* source) {
    using Node = LiveObjectTree::node;
    while (source) {
        target->colour = source->colour;
        target->element = source->element;
        if (source->right) {
            Node* right = new (set.map_alloc(sizeof(Node))) Node(nystl::nyrb_red, target);
            target->right = right;
            copyLiveObjectTree(right, set, source->right);
        }
        if (!source->left) break;
        Node* left = new (set.map_alloc(sizeof(Node))) Node(nystl::nyrb_red, target);
        target->left = left;
        target = left;
        source = source->left;
    }
}

void sweepLiveObjects() {
    if (LiveObjectSet::size() == 0) return;
    // The walk runs over a copy because the set shrinks as objects die.
    const nystl::nyvector<qvSmartCore*> snapshot = LiveObjectSet::sortedAddresses();
    for (qvSmartCore* object : snapshot) {
        // Tested before touching the object: it may have died already.
        if (!LiveObjectSet::contains(object)) continue;
        if (object->generation != sweepGeneration) continue;
        clearLinksOf(object);
    }
}
