// The heap that tracks every collectable object of a runtime instance in one
// of four generations, and the cycle collector over it: marking from the
// objects with root references, running the finalizers of unreachable
// objects, clearing the references of the rest so that ordinary release frees
// them.  Collections are tried from the allocation path; a full collection
// runs on request and during teardown.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gcobject.h"
#include "nypool.h"
#include "nyvector.h"

namespace quarnvm {

// A doubly linked object list, newest at the head; the collector walks it
// from the tail (oldest) through the prev links.  The links are the objects'
// own (gcObject::generationLink and allLink): listing an object allocates
// nothing.
struct GcObjectList {
    GcListNode* head = nullptr;
    GcListNode* tail = nullptr;
    bool ofAll = false;  // the list of all objects (allLink), else a generation's (generationLink)

    gcObject* objectOf(GcListNode* link) const {
        auto* links = reinterpret_cast<GcLinks*>(reinterpret_cast<char*>(link) -
                                                 (ofAll ? offsetof(GcLinks, allLink) : offsetof(GcLinks, generationLink)));
        return static_cast<gcObject*>(links);
    }

    // In line: every birth and death links or unlinks an object.
    void pushHead(GcListNode* node) {
        node->prev = nullptr;
        node->next = head;
        if (head) head->prev = node;
        else tail = node;
        head = node;
    }
    // Puts the link into the list just newer than the node.
    void insertNewer(GcListNode* node, GcListNode* link) {
        link->next = node;
        link->prev = node->prev;
        if (node->prev) node->prev->next = link;
        else head = link;
        node->prev = link;
    }
    void unlinkNode(GcListNode* node) {
        if (node->prev) node->prev->next = node->next;
        else head = node->next;
        if (node->next) node->next->prev = node->prev;
        else tail = node->prev;
        node->next = node->prev = nullptr;
    }
};

// The objects one thread made and the heap has not yet taken into its own
// lists, newest at the head, linked through their allLink; while an object
// is here its generationLink holds its birth number (next) and nothing else.
// The owning thread links objects in under the spin word alone; another
// thread freeing one of them takes the same word.  The heap takes every
// cache's objects, oldest birth number first, before it walks its lists.
struct GcThreadCache {
    SpinWord32 spin;
    std::atomic<bool> owned{false};  // a live thread links into it
    uint16_t number = 0;             // in GCHeap::caches
    GcObjectList list{nullptr, nullptr, true};
    // The objects of each generation waiting here: counted here, under the
    // spin word, instead of in the generation's shared count, and moved
    // into it when the heap gathers them.  A generation's count is its own
    // plus every cache's (GCHeap::generationCount).
    std::atomic<int64_t> counts[4] = {};
    // This cache's part of the heap's class-block count (GCHeap::
    // classBlockCount): births of class blocks on its thread and deaths of
    // those born here, changed under the spin word, until births are
    // numbered; then it is folded into the shared part and stays 0.  A part
    // may go below 0 (a block born on another path, or gathered, dies here).
    std::atomic<int64_t> classBlocks{0};
};

struct GcGeneration {
    // Its objects but those still waiting in thread caches (which count
    // them: GCHeap::generationCount); read without a lock by maybeCollect.
    std::atomic<uint64_t> count{0};
    GcObjectList list;
    uint8_t shift = 1;
    std::atomic<uint64_t> threshold{160};  // read without a lock by maybeCollect, changed under the mutex

    // A collection is tried once the count (generationCount) passes
    // threshold << 2^shift.
    bool overTrigger(uint64_t total) const;
};

// A count's remainder by a fixed period (the slots of a pool block, which
// class births are counted against on every birth), found with two
// multiplications instead of a division: exact for a period and a count
// below 2^32 (magic = ceil(2^64 / period)); others divide.
struct TickPeriod {
    uint64_t period = 1;
    uint64_t magic = 0;  // 0: divide

    void set(uint64_t p) {
        period = p ? p : 1;
        magic = period > 1 && period < (uint64_t(1) << 32) ? UINT64_MAX / period + 1 : 0;
    }
    uint64_t remainder(uint64_t total) const {
        if (magic != 0 && total < (uint64_t(1) << 32)) [[likely]]
            return uint64_t((static_cast<unsigned __int128>(magic * total) * period) >> 64);
        return total % period;
    }
};

// The heap this thread sweeps, whose mutex it holds meanwhile (null when it
// is not sweeping).
extern thread_local const GCHeap* sweptOnThisThread;

class GCHeap {
public:
    // What one marking found.
    struct MarkResult {
        uint8_t epoch;
        int64_t unreachable;
        int64_t counted;
    };

    static constexpr uint64_t INITIAL_THRESHOLD = 160;
    static constexpr int32_t PROMOTION_SURVIVALS = 20;

    VMRuntime* runtime = nullptr;
    GcGeneration generations[4];
    // The mutator gate: the editors passing it, with MARKING added while a
    // marking holds the heap.  An editor counts itself in with one addition
    // and goes on unless it finds MARKING; a marking adds the bit, then
    // waits for the editors already counted to leave.
    static constexpr int32_t MARKING = int32_t(1) << 30;
    std::atomic<int32_t> readers{0};
    uint64_t listedCount = 0;           // the objects in allObjects (under the mutex)
    GcObjectList allObjects{nullptr, nullptr, true};
    // Thread caches by number (1 …); an entry, once set, stays until the
    // heap goes.  Threads beyond the last number link under the mutex.
    static constexpr uint32_t CACHE_LIMIT = 1024;
    std::atomic<GcThreadCache*> caches[CACHE_LIMIT] = {};
    uint32_t cacheCount = 0;                 // entries 1 … cacheCount - 1 set (under the mutex)
    std::atomic<uint64_t> births{0};         // the last birth number given
    // Births are numbered once a second cache is made: until then one cache
    // holds whatever waits, in birth order already, and its objects keep 0,
    // older than any number.  Set with every cache's word held, read under
    // the cache's own.
    std::atomic<bool> numbering{false};
    // The shared part of the count of class blocks in use (every block of
    // the runtime's class and member pools): the whole count once births
    // are numbered, before that the count less the caches' parts.  Each
    // birth reads the total, exact at that moment, to tell whether a
    // collection is to be tried (trackClassBlock).
    std::atomic<int64_t> classBlocks{0};
    uint64_t serial = 0;                     // tells this heap from any earlier one at its address
    nystl::nyvector<gcObject*> markQueue;
    nystl::nyvector<gcObject*> markNext;
    std::atomic<uint8_t> epoch{1};  // read without the mutex by track
    std::recursive_mutex mutex;
    int32_t newObjectGeneration = 0;
    uint8_t slot = 0;  // its number in heapsBySlot, taken when bound (or first tracking)

    GCHeap() = default;
    ~GCHeap();
    GCHeap(const GCHeap&) = delete;
    GCHeap& operator=(const GCHeap&) = delete;

    void bind(VMRuntime* rt);
    void track(gcObject* object);
    // track for a block of the class or member pools: the block is counted
    // first, and when the count, taken modulo `period`, is a non-zero
    // multiple of 160, a collection is tried (maybeCollect) before the
    // block is tracked.  On a thread with a cache and until births are
    // numbered, the count changes in that cache under the word the
    // tracking holds anyway, with no shared count touched.
    void trackClassBlock(gcObject* object, const TickPeriod& period);
    // Every class block in use, exact: read with every cache word held.
    int64_t classBlockCount();
    // Hands the calling thread's cache of this heap back, objects and all,
    // for the next thread that tracks an object to take over, as the end of
    // the thread would: a thread that starts another to run the program and
    // only waits for it meanwhile.  Births stay unnumbered (one cache in
    // use) when no two threads make objects at once.
    void handOverThisThreadsCache();
    void free(gcObject* object);
    void enterGate();
    void leaveGate();
    [[gnu::noinline, gnu::cold]] void waitAtGate();
    // Whether an edge change on this thread must pass the gate: not while
    // this thread sweeps the heap, which excludes every marking (marking
    // and sweeping both hold the mutex).
    bool gateNeeded() const { return sweptOnThisThread != this; }

    void maybeCollect();
    void collectGeneration(Context* ctx, int g);
    MarkResult markReachable(int limit, uint16_t countedState);
    void finalizeAndPromote(Context* ctx, int g, uint8_t markEpoch, int64_t finalizableCount);
    void collectAll();
    void sweepAll(uint8_t markEpoch);
    void unlink(gcObject* object);
    void reset();
    // Every object's root references forgotten and any finalization given
    // up, so that the next collection frees whatever is left (VMRuntime::
    // releaseAll with stray roots, once nothing of the program holds any).
    void forgetRoots();
    // Takes the objects of every thread cache into the heap's lists, in
    // birth order; the caller holds the mutex.
    void gatherCaches();

    // The objects of a generation, those waiting in thread caches too.
    uint64_t generationCount(int g) const {
        int64_t n = int64_t(generations[g].count.load(std::memory_order_relaxed));
        for (uint32_t i = 1; i < CACHE_LIMIT; ++i) {
            const GcThreadCache* c = caches[i].load(std::memory_order_acquire);
            if (c == nullptr) break;
            n += c->counts[g].load(std::memory_order_relaxed);
        }
        return uint64_t(n);
    }
    // Every tracked object, those in thread caches too.
    uint64_t objectCount() const {
        uint64_t n = 0;
        for (int g = 0; g < 4; ++g) n += generationCount(g);
        return n;
    }

    // While this thread sweeps, an object whose last reference goes with a
    // finalizer pending is handed here instead of being finalized at once; it
    // is finalized after the heap mutex is released.  True when taken.
    bool deferFinalizer(gcObject* object);
    // Finishes the finalization of an object already moved to state 4 that
    // holds one root reference for the caller: runs the finalizer, then drops
    // that reference by the release rule.
    static void finishFinalize(gcObject* object, Context* ctx);

private:
    void takeSlot();
    // The cache of the calling thread, made or taken over on its first
    // tracking; null once every number is in use.
    GcThreadCache* cacheOfThisThread();
    [[gnu::noinline]] GcThreadCache* takeCache();
    // The parts of track: the object's own words, then its link into the
    // cache (whose word the caller holds).
    int prepareTracking(gcObject* object);
    void linkIntoCache(gcObject* object, GcThreadCache* cache, int g);
    // One class block more, counted into the held cache (or the shared part
    // once births are numbered); answers the total with it.
    uint64_t countClassBirth(GcThreadCache* held);
    // The same for a thread without a cache, holding the mutex.
    uint64_t countClassBirthWithoutCache();
    // One class block fewer: into the cache it was born into, whose word the
    // caller holds (null for none).
    void countClassDeath(GcThreadCache* held);
    void trackInLists(gcObject* object, int g);
    void mark(gcObject* object, uint8_t markEpoch, int64_t& marked, int64_t& counted);
    void collectChildren(gcObject* object, uint8_t markEpoch);
    // The sweep of one list: clears every unmarked live object.
    void sweepList(GcObjectList& list, uint8_t markEpoch);
    // Runs the finalizers gathered while the mutex was held, after releasing it.
    void runFinalizers(Context* ctx, nystl::nyvector<gcObject*>& batch);
    nystl::nyvector<gcObject*> finalizeBatch;
};

}  // namespace quarnvm
