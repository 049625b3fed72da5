#include "forceinline.h"
#include "gcheap.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "array.h"
#include "context.h"
#include "monitor.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

void referenceNodePoolCreate();  // gcobject.cpp

thread_local const GCHeap* sweptOnThisThread = nullptr;

namespace {

// The finalizations this thread put off while it swept (null when it is not
// sweeping).
thread_local nystl::nyvector<gcObject*>* deferredOnThisThread = nullptr;
int32_t rootCountOf(gcObject* object) { return int32_t(uint32_t(object->countWord() >> 32)); }

void addTemporaryRoot(gcObject* object) { object->addRootReference(); }

// Drops a root reference by the release rule; true when that freed the object.
bool dropTemporaryRoot(gcObject* object) {
    if (!object->dropRootCount()) return false;
    gcObject::release(object);
    return true;
}

void swapVectors(nystl::nyvector<gcObject*>& a, nystl::nyvector<gcObject*>& b) {
    std::swap(a.data, b.data);
    std::swap(a.count, b.count);
    std::swap(a.capacity, b.capacity);
}

std::atomic<uint64_t> heapSerials{0};

// The birth number an object keeps in its generation link while it waits in
// a thread cache.
uint64_t birthOf(GcListNode* allLink) {
    auto* links = reinterpret_cast<GcLinks*>(reinterpret_cast<char*>(allLink) - offsetof(GcLinks, allLink));
    return reinterpret_cast<uint64_t>(links->generationLink.next);
}

// The cache this thread links its objects into, for the heap it last
// tracked an object on.  When the thread ends (or turns to another heap)
// the cache is handed back for another thread to take over, objects and
// all, unless the heap has gone meanwhile.
struct ThisThreadsCache {
    GCHeap* heap = nullptr;
    uint64_t serial = 0;
    uint8_t slot = 0;
    GcThreadCache* cache = nullptr;
    bool ended = false;  // the thread is ending: what it makes from now on goes straight to the lists

    void letGo() {
        if (cache != nullptr) {
            heapSlotsSpin.lock();
            if (heapsBySlot[slot].load(std::memory_order_relaxed) == heap && heap->serial == serial)
                cache->owned.store(false, std::memory_order_release);
            heapSlotsSpin.unlock();
        }
        heap = nullptr;
        cache = nullptr;
    }
};
// Plain data, so that reaching it costs no check of its own; the record
// below, made when a thread first takes a cache, hands it back when the
// thread ends.
thread_local ThisThreadsCache thisThreadsCache;
struct CacheAtThreadEnd {
    ~CacheAtThreadEnd() {
        thisThreadsCache.letGo();
        thisThreadsCache.ended = true;
    }
};

}  // namespace

// ---- lists ---------------------------------------------------------------------------------------------

bool GcGeneration::overTrigger(uint64_t total) const {
    unsigned bits = 1u << shift;
    uint64_t trigger = bits >= 64 ? 0 : threshold.load(std::memory_order_relaxed) << bits;
    return total > trigger;
}

// ---- life ------------------------------------------------------------------------------------------------

std::atomic<GCHeap*> heapsBySlot[HEAP_SLOTS];
// A heap leaves heapsBySlot before its thread caches go.
SpinWord64 heapSlotsSpin;

GCHeap::~GCHeap() {
    reset();
    if (slot != 0) {
        heapSlotsSpin.lock();
        heapsBySlot[slot].store(nullptr, std::memory_order_relaxed);
        heapSlotsSpin.unlock();
    }
    for (uint32_t n = 1; n < cacheCount; ++n) delete caches[n].load(std::memory_order_relaxed);
}

void GCHeap::takeSlot() {
    serial = heapSerials.fetch_add(1, std::memory_order_relaxed) + 1;
    heapSlotsSpin.lock();
    for (int i = 1; i < HEAP_SLOTS && slot == 0; ++i) {
        if (heapsBySlot[i].load(std::memory_order_relaxed) == nullptr) {
            heapsBySlot[i].store(this, std::memory_order_relaxed);
            slot = uint8_t(i);
        }
    }
    heapSlotsSpin.unlock();
    if (slot == 0) {
        std::fputs("fatal: too many runtime heaps at once\n", stderr);
        std::abort();
    }
}

void GCHeap::bind(VMRuntime* rt) {
    runtime = rt;
    if (slot == 0) takeSlot();
    referenceNodePoolCreate();
    markQueue.reserve(markQueue.capacity + 1024);
    for (int g = 0; g < 4; ++g) generations[g].shift = uint8_t(g);
}

QUARN_FORCE_INLINE inline GcThreadCache* GCHeap::cacheOfThisThread() {
    ThisThreadsCache& mine = thisThreadsCache;
    if (mine.heap == this && mine.serial == serial) [[likely]] return mine.cache;
    return takeCache();
}

GcThreadCache* GCHeap::takeCache() {
    ThisThreadsCache& mine = thisThreadsCache;
    if (mine.ended) return nullptr;
    static thread_local CacheAtThreadEnd atEnd;
    (void)atEnd;
    mine.letGo();
    GcThreadCache* cache = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (uint32_t n = 1; n < cacheCount && cache == nullptr; ++n) {
            GcThreadCache* c = caches[n].load(std::memory_order_relaxed);
            bool owned = false;
            if (c->owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) cache = c;
        }
        if (cache == nullptr && cacheCount < CACHE_LIMIT) {
            if (cacheCount == 0) cacheCount = 1;
            if (cacheCount >= 2 && !numbering.load(std::memory_order_relaxed)) {
                for (uint32_t n = 1; n < cacheCount; ++n) caches[n].load(std::memory_order_relaxed)->spin.lock();
                // From now on births and deaths count class blocks in the
                // shared part alone: the caches' parts move there.
                for (uint32_t n = 1; n < cacheCount; ++n) {
                    std::atomic<int64_t>& part = caches[n].load(std::memory_order_relaxed)->classBlocks;
                    classBlocks.fetch_add(part.load(std::memory_order_relaxed), std::memory_order_relaxed);
                    part.store(0, std::memory_order_relaxed);
                }
                numbering.store(true, std::memory_order_relaxed);
                for (uint32_t n = 1; n < cacheCount; ++n) caches[n].load(std::memory_order_relaxed)->spin.unlock();
            }
            cache = new GcThreadCache;
            cache->number = uint16_t(cacheCount);
            cache->owned.store(true, std::memory_order_relaxed);
            caches[cacheCount].store(cache, std::memory_order_release);
            ++cacheCount;
        }
    }
    mine.heap = this;
    mine.serial = serial;
    mine.slot = slot;
    mine.cache = cache;
    return cache;
}

void GCHeap::handOverThisThreadsCache() {
    ThisThreadsCache& mine = thisThreadsCache;
    if (mine.heap == this && mine.serial == serial) mine.letGo();
}

void GCHeap::trackInLists(gcObject* object, int g) {
    generations[g].list.pushHead(&object->generationLink);
    allObjects.pushHead(&object->allLink);
    object->listed = gcObject::LISTED_GENERATION | gcObject::LISTED_ALL;
    ++listedCount;
}

// The object is the caller's alone until this returns: its own words need
// no lock.  It is born with one root reference, in the generation new
// objects go to, marked as of the latest marking.
QUARN_FORCE_INLINE inline int GCHeap::prepareTracking(gcObject* object) {
    const int g = newObjectGeneration < 0 ? 0 : newObjectGeneration > 3 ? 3 : newObjectGeneration;
    object->countsWord().store(gcObject::ONE_ROOT, std::memory_order_relaxed);
    object->generation = int8_t(g);
    return g;
}

QUARN_FORCE_INLINE inline void GCHeap::linkIntoCache(gcObject* object, GcThreadCache* cache, int g) {
    // Counted by the cache, under its word: no shared count changes per birth.
    cache->counts[g].store(cache->counts[g].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Numbered under the cache's word: whatever the heap has gathered was
    // numbered before anything still in a cache.
    const uint64_t birth = numbering.load(std::memory_order_relaxed) ? births.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
    object->generationLink.next = reinterpret_cast<GcListNode*>(birth);
    object->generationLink.prev = nullptr;
    cache->list.pushHead(&object->allLink);
    object->listed = gcObject::LISTED_CACHE;
}

void GCHeap::track(gcObject* object) {
    const int g = prepareTracking(object);
    GcThreadCache* cache = slot != 0 ? cacheOfThisThread() : nullptr;
    if (cache == nullptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (slot == 0) takeSlot();
        // What the caches hold was made earlier than this object.
        gatherCaches();
        object->markEpoch = epoch.load(std::memory_order_relaxed);
        object->heapSlot = slot;
        trackInLists(object, g);
        generations[g].count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    object->markEpoch = epoch.load(std::memory_order_relaxed);
    object->heapSlot = slot;
    object->cacheNumber = cache->number;
    cache->spin.lock();
    linkIntoCache(object, cache, g);
    cache->spin.unlock();
}

// ---- the class-block count -------------------------------------------------------------------------------
//
// The total is the shared part plus every cache's.  A cache's part changes
// only under its word and only until births are numbered (then the parts
// are folded into the shared one, with every word held, and births and
// deaths change the shared part alone).  So a birth that holds the one
// cache's word and reads the shared part once has the total exactly as it
// stands at that read, as a locked addition to one shared count would have
// it; and a reader holding every word has it too.

QUARN_FORCE_INLINE inline uint64_t GCHeap::countClassBirth(GcThreadCache* held) {
    if (numbering.load(std::memory_order_relaxed))
        return uint64_t(classBlocks.fetch_add(1, std::memory_order_relaxed) + 1);
    // One cache at most: the held one is the only part besides the shared.
    const int64_t mine = held->classBlocks.load(std::memory_order_relaxed) + 1;
    held->classBlocks.store(mine, std::memory_order_relaxed);
    return uint64_t(classBlocks.load(std::memory_order_relaxed) + mine);
}

uint64_t GCHeap::countClassBirthWithoutCache() {
    const uint32_t n = cacheCount;
    for (uint32_t i = 1; i < n; ++i) caches[i].load(std::memory_order_relaxed)->spin.lock();
    int64_t total = classBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    for (uint32_t i = 1; i < n; ++i) total += caches[i].load(std::memory_order_relaxed)->classBlocks.load(std::memory_order_relaxed);
    for (uint32_t i = 1; i < n; ++i) caches[i].load(std::memory_order_relaxed)->spin.unlock();
    return uint64_t(total);
}

QUARN_FORCE_INLINE inline void GCHeap::countClassDeath(GcThreadCache* held) {
    if (held != nullptr && !numbering.load(std::memory_order_relaxed)) {
        held->classBlocks.store(held->classBlocks.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        return;
    }
    classBlocks.fetch_sub(1, std::memory_order_relaxed);
}

int64_t GCHeap::classBlockCount() {
    GcThreadCache* held[CACHE_LIMIT];
    uint32_t n = 0;
    for (uint32_t i = 1; i < CACHE_LIMIT; ++i) {
        GcThreadCache* c = caches[i].load(std::memory_order_acquire);
        if (c == nullptr) break;
        c->spin.lock();
        held[n++] = c;
    }
    int64_t total = classBlocks.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) total += held[i]->classBlocks.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) held[i]->spin.unlock();
    return total;
}

void GCHeap::trackClassBlock(gcObject* object, const TickPeriod& period) {
    auto tryCollection = [&period](uint64_t total) {
        const uint64_t tick = period.remainder(total);
        return tick != 0 && tick % 160 == 0;
    };
    GcThreadCache* cache = slot != 0 ? cacheOfThisThread() : nullptr;
    if (cache != nullptr) [[likely]] {
        const int g = prepareTracking(object);
        object->markEpoch = epoch.load(std::memory_order_relaxed);
        object->heapSlot = slot;
        object->cacheNumber = cache->number;
        cache->spin.lock();
        if (!tryCollection(countClassBirth(cache))) [[likely]] {
            linkIntoCache(object, cache, g);
            cache->spin.unlock();
            return;
        }
        cache->spin.unlock();
    } else {
        bool collect;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (slot == 0) takeSlot();
            collect = tryCollection(countClassBirthWithoutCache());
        }
        if (!collect) {
            track(object);
            return;
        }
    }
    // Counted, not yet tracked: the collection runs between the two, as it
    // always has.
    maybeCollect();
    track(object);
}

void GCHeap::free(gcObject* object) {
    // Every class object is a block of the class or member pools.
    const bool classBlock = isExactly<Class>(object);
    if (object->cacheNumber != 0) {
        GcThreadCache* cache = caches[object->cacheNumber].load(std::memory_order_acquire);
        cache->spin.lock();
        if (classBlock) countClassDeath(cache);
        if (object->listed & gcObject::LISTED_CACHE) {
            cache->list.unlinkNode(&object->allLink);
            object->listed = 0;
            std::atomic<int64_t>& waiting = cache->counts[object->generation];
            waiting.store(waiting.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
            cache->spin.unlock();
            // Class is final: its recycling called as what it is.
            if (classBlock) runtime->freeClassObject(static_cast<Class*>(object));
            else object->recycle(runtime);
            return;
        }
        cache->spin.unlock();
    } else if (classBlock) {
        countClassDeath(nullptr);
    }
    if (sweptOnThisThread == this) {
        // This thread sweeps this heap: it holds the mutex already.
        unlink(object);
    } else {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        unlink(object);
    }
    if (classBlock) runtime->freeClassObject(static_cast<Class*>(object));
    else object->recycle(runtime);
}

void GCHeap::gatherCaches() {
    const uint32_t n = cacheCount;
    if (n <= 1) return;
    // Every cache held at once: an object numbered later than one still in
    // a cache cannot be gathered before it.
    for (uint32_t i = 1; i < n; ++i) caches[i].load(std::memory_order_relaxed)->spin.lock();
    // Every object waiting in a cache moves into its generation's list, and
    // its count into the generation's.
    for (uint32_t i = 1; i < n; ++i) {
        GcThreadCache* c = caches[i].load(std::memory_order_relaxed);
        for (int g = 0; g < 4; ++g) {
            const int64_t waiting = c->counts[g].load(std::memory_order_relaxed);
            if (waiting == 0) continue;
            generations[g].count.fetch_add(uint64_t(waiting), std::memory_order_relaxed);
            c->counts[g].store(0, std::memory_order_relaxed);
        }
    }
    GcThreadCache* only = nullptr;
    uint32_t holding = 0;
    for (uint32_t i = 1; i < n; ++i) {
        GcThreadCache* c = caches[i].load(std::memory_order_relaxed);
        if (c->list.tail != nullptr) {
            only = c;
            ++holding;
        }
    }
    if (holding == 1) {
        // One cache (one thread made them all): its list, linked through the
        // same links, goes to the newer end of allObjects as it stands.
        GcObjectList& from = only->list;
        for (GcListNode* node = from.tail; node; node = node->prev) {
            gcObject* o = allObjects.objectOf(node);
            generations[o->generation].list.pushHead(&o->generationLink);
            o->listed = gcObject::LISTED_GENERATION | gcObject::LISTED_ALL;
            ++listedCount;
        }
        from.tail->next = allObjects.head;
        if (allObjects.head) allObjects.head->prev = from.tail;
        else allObjects.tail = from.tail;
        allObjects.head = from.head;
        from.head = from.tail = nullptr;
    }
    while (holding > 1) {
        GcThreadCache* oldest = nullptr;
        uint64_t first = 0;
        for (uint32_t i = 1; i < n; ++i) {
            GcThreadCache* c = caches[i].load(std::memory_order_relaxed);
            if (c->list.tail == nullptr) continue;
            const uint64_t birth = birthOf(c->list.tail);
            if (oldest == nullptr || birth < first) {
                oldest = c;
                first = birth;
            }
        }
        if (oldest == nullptr) break;
        // Out of the oldest cache until another one holds an older object.
        uint64_t limit = UINT64_MAX;
        for (uint32_t i = 1; i < n; ++i) {
            GcThreadCache* c = caches[i].load(std::memory_order_relaxed);
            if (c != oldest && c->list.tail != nullptr && birthOf(c->list.tail) < limit) limit = birthOf(c->list.tail);
        }
        while (GcListNode* node = oldest->list.tail) {
            if (birthOf(node) > limit) break;
            oldest->list.unlinkNode(node);
            gcObject* o = allObjects.objectOf(node);
            trackInLists(o, o->generation);
        }
    }
    for (uint32_t i = 1; i < n; ++i) caches[i].load(std::memory_order_relaxed)->spin.unlock();
}

void GCHeap::unlink(gcObject* object) {
    if (object->listed & gcObject::LISTED_GENERATION) {
        GcGeneration& gen = generations[object->generation];
        gen.count.fetch_sub(1, std::memory_order_relaxed);
        gen.list.unlinkNode(&object->generationLink);
    }
    if (object->listed & gcObject::LISTED_ALL) {
        allObjects.unlinkNode(&object->allLink);
        --listedCount;
    }
    object->listed = 0;
}

void GCHeap::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gatherCaches();
    auto drain = [](GcObjectList& list, uint8_t bit) {
        while (GcListNode* n = list.head) {
            list.unlinkNode(n);
            list.objectOf(n)->listed &= uint8_t(~bit);
        }
    };
    for (GcGeneration& g : generations) {
        drain(g.list, gcObject::LISTED_GENERATION);
        g.count.store(0, std::memory_order_relaxed);
    }
    drain(allObjects, gcObject::LISTED_ALL);
    listedCount = 0;
}

void GCHeap::forgetRoots() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gatherCaches();
    for (GcListNode* n = allObjects.head; n; n = n->next) {
        gcObject* o = allObjects.objectOf(n);
        {
            ForeignCountScope foreign;
            o->countsWord().fetch_and(0xFFFFFFFFull, std::memory_order_relaxed);
        }
        const uint16_t s = o->state.load(std::memory_order_relaxed);
        if (s == GC_FINALIZER_PENDING || s == GC_FINALIZING) o->state.store(GC_LIVE, std::memory_order_relaxed);
    }
}

// ---- the mutator gate ------------------------------------------------------------------------------------

void GCHeap::enterGate() {
    if ((readers.fetch_add(1, std::memory_order_acq_rel) & MARKING) == 0) [[likely]] return;
    waitAtGate();
}

void GCHeap::waitAtGate() {
    // A marking holds the heap: out again until it is done, then in anew.
    for (;;) {
        readers.fetch_sub(1, std::memory_order_acq_rel);
        SpinBackoff backoff;
        while (readers.load(std::memory_order_acquire) & MARKING) backoff.pause();
        if ((readers.fetch_add(1, std::memory_order_acq_rel) & MARKING) == 0) return;
    }
}

void GCHeap::leaveGate() { readers.fetch_sub(1, std::memory_order_acq_rel); }

// ---- marking ---------------------------------------------------------------------------------------------

void GCHeap::collectChildren(gcObject* object, uint8_t markEpoch) {
    // The sets cannot change: every editor waits at the gate.
    auto reach = [&](gcObject* child) {
        if (child->heapSlot == slot && child->markEpoch != markEpoch) markQueue.push_back(child);
    };
    object->references.forEachChild(reach);
    // An instance's link to the class it was made from is an edge kept
    // outside the set (Class::setLink).
    if (isExactly<Class>(object)) {
        const auto* c = static_cast<const Class*>(object);
        if (c->instanceFlag && c->link) reach(static_cast<gcObject*>(c->link));
    } else if (isExactly<Array>(object)) {
        // An array's element slots are edges kept outside its set: every
        // writer of one waits at the gate too.
        static_cast<const Array*>(object)->forEachElementObject(reach);
    }
}

void GCHeap::mark(gcObject* object, uint8_t markEpoch, int64_t& marked, int64_t& counted) {
    object->markEpoch = markEpoch;
    if (object->finalEpoch == markEpoch) --counted;  // counted before a later root reached it
    // A reached object keeps no count number: once the numbers come round,
    // a marking that did not count it must not count it out.
    object->finalEpoch = 0;
    ++marked;
    collectChildren(object, markEpoch);
}

GCHeap::MarkResult GCHeap::markReachable(int limit, uint16_t countedState) {
    // Only one marking runs at a time (each holds the mutex).
    readers.fetch_or(MARKING, std::memory_order_acq_rel);
    for (SpinBackoff backoff; readers.load(std::memory_order_acquire) != MARKING;) backoff.pause();
    // Taken with every editor held at the gate: no object still in a cache
    // can hold one that the walk would miss.
    gatherCaches();
    const uint8_t last = epoch.load(std::memory_order_relaxed);
    const uint8_t e = last == 255 ? 1 : uint8_t(last + 1);
    epoch.store(e, std::memory_order_relaxed);
    int64_t marked = 0, counted = 0;
    // A held monitor keeps its object as a root reference does (see
    // monitorKeepsReleased): no count need show for it.
    const bool monitors = monitorsMade.load(std::memory_order_acquire);
    for (GcListNode* node = allObjects.tail; node; node = node->prev) {
        gcObject* o = allObjects.objectOf(node);
        if (o->markEpoch == e) continue;
        if (rootCountOf(o) != 0 || (monitors && monitorHeldOn(o))) {
            markQueue.count = 0;
            markNext.count = 0;
            mark(o, e, marked, counted);
            while (markQueue.count != 0) {
                swapVectors(markQueue, markNext);
                for (gcObject* x : markNext) {
                    if (x->markEpoch != e) mark(x, e, marked, counted);
                }
                markNext.count = 0;
            }
        } else {
            // Not reached so far: it takes the number of the marking before,
            // never keeping an older one, which the numbers coming round
            // would one day make this marking's or a later one's (garbage of
            // an older generation outlasts any number of young collections).
            o->markEpoch = last;
            if (o->generation <= limit && o->state.load(std::memory_order_acquire) == countedState) {
                o->finalEpoch = e;
                ++counted;
            }
        }
    }
    int64_t unreachable = int64_t(int32_t(uint32_t(listedCount))) - marked;
    readers.fetch_and(~MARKING, std::memory_order_acq_rel);
    return {e, unreachable, counted};
}

// ---- finalizers ------------------------------------------------------------------------------------------

bool GCHeap::deferFinalizer(gcObject* object) {
    if (deferredOnThisThread == nullptr) return false;
    deferredOnThisThread->push_back(object);
    return true;
}

void GCHeap::finishFinalize(gcObject* object, Context* ctx) {
    object->finalize(ctx);
    object->state.store(GC_LIVE, std::memory_order_release);
    dropTemporaryRoot(object);
}

void GCHeap::runFinalizers(Context* ctx, nystl::nyvector<gcObject*>& batch) {
    for (gcObject* o : batch) finishFinalize(o, ctx);
    batch.clear();
}

void GCHeap::finalizeAndPromote(Context*, int g, uint8_t markEpoch, int64_t finalizableCount) {
    if (finalizableCount < 1) return;
    GcGeneration& gen = generations[g];
    for (GcListNode* node = gen.list.tail; node;) {
        GcListNode* newer = node->prev;
        gcObject* o = gen.list.objectOf(node);
        if (o->markEpoch == markEpoch) {
            int32_t before = o->survivals;
            if (before < UINT8_MAX) ++o->survivals;
            if (g < 3 && before >= (PROMOTION_SURVIVALS << g)) {
                gen.list.unlinkNode(node);
                gen.count.fetch_sub(1, std::memory_order_relaxed);
                GcGeneration& older = generations[g + 1];
                older.list.pushHead(node);
                older.count.fetch_add(1, std::memory_order_relaxed);
                o->generation = int8_t(g + 1);
                o->survivals = 0;
            }
        } else {
            uint8_t pending = GC_FINALIZER_PENDING;
            if (o->state.compare_exchange_strong(pending, GC_FINALIZING, std::memory_order_acq_rel)) {
                // Finalized once the mutex is released; the reference keeps
                // the object until then.
                addTemporaryRoot(o);
                finalizeBatch.push_back(o);
            }
        }
        node = newer;
    }
}

// ---- sweeping --------------------------------------------------------------------------------------------

void GCHeap::sweepList(GcObjectList& list, uint8_t markEpoch) {
    nystl::nyvector<gcObject*>* outer = deferredOnThisThread;
    nystl::nyvector<gcObject*> deferred;
    if (outer == nullptr) deferredOnThisThread = &deferred;
    const GCHeap* outerHeap = sweptOnThisThread;
    sweptOnThisThread = this;
    // The links live in the objects, and clearing one object may free it and
    // others of this list.  A place-holder link, which belongs to no object
    // and which only this loop ever meets, stays in the list just newer than
    // the object being cleared: every unlink keeps the links around it
    // right, so it always leads on to the next object.
    GcListNode place;
    for (GcListNode* node = list.tail; node;) {
        gcObject* o = list.objectOf(node);
        uint8_t live = GC_LIVE;
        if (o->markEpoch != markEpoch &&
            o->state.compare_exchange_strong(live, GC_CLEARING, std::memory_order_acq_rel)) {
            list.insertNewer(node, &place);
            addTemporaryRoot(o);
            if (isExactly<Class>(o)) static_cast<Class*>(o)->Class::clearReferences();
            else o->clearReferences();
            o->state.store(GC_CLEARED, std::memory_order_release);
            dropTemporaryRoot(o);
            GcListNode* newer = place.prev;
            list.unlinkNode(&place);
            node = newer;
            continue;
        }
        node = node->prev;
    }
    sweptOnThisThread = outerHeap;
    if (outer == nullptr) {
        deferredOnThisThread = nullptr;
        for (gcObject* o : deferred) finalizeBatch.push_back(o);
    }
}

void GCHeap::sweepAll(uint8_t markEpoch) { sweepList(allObjects, markEpoch); }

// ---- collections -----------------------------------------------------------------------------------------

void GCHeap::maybeCollect() {
    for (int g = 3; g >= 0; --g) {
        if (generations[g].overTrigger(generationCount(g))) {
            ThreadAttachGuard guard(runtime);
            collectGeneration(guard.context(), g);
            return;
        }
    }
}

void GCHeap::collectGeneration(Context* ctx, int g) {
    // A sweep counts on each release freeing its object before it returns.
    ReleaseListScope immediate;
    std::unique_lock<std::recursive_mutex> lock(mutex);
    GcGeneration& gen = generations[g];
    const uint64_t before = generationCount(g);
    nystl::nyvector<gcObject*> batch;
    MarkResult first = markReachable(g, GC_FINALIZER_PENDING);
    bool sweep = first.unreachable != 0;
    MarkResult latest = first;
    if (sweep && first.counted >= 1) {
        finalizeAndPromote(ctx, g, first.epoch, first.counted);
        // Finalizers are program code: other threads may allocate and free
        // while they run.
        swapVectors(batch, finalizeBatch);
        lock.unlock();
        runFinalizers(ctx, batch);
        lock.lock();
        latest = markReachable(g, GC_LIVE);
        sweep = latest.counted != 0 && latest.unreachable != 0;
    }
    if (sweep) sweepList(gen.list, latest.epoch);

    const uint64_t after = generationCount(g);
    const uint64_t threshold = gen.threshold.load(std::memory_order_relaxed);
    if (after != 0) {
        if (after > (threshold >> 1)) gen.threshold.store(threshold * 8, std::memory_order_relaxed);
    } else {
        unsigned bits = 1u << gen.shift;
        uint64_t shifted = bits >= 64 ? 0 : threshold << bits;
        if (before - after > (threshold >> 1) && shifted < threshold)
            gen.threshold.store(threshold / 8, std::memory_order_relaxed);
    }
    swapVectors(batch, finalizeBatch);
    lock.unlock();
    runFinalizers(ctx, batch);
}

void GCHeap::collectAll() {
    ReleaseListScope immediate;
    ThreadAttachGuard guard(runtime);
    Context* ctx = guard.context();
    std::unique_lock<std::recursive_mutex> lock(mutex);
    nystl::nyvector<gcObject*> batch;
    MarkResult latest = markReachable(4, GC_FINALIZER_PENDING);
    bool sweep = latest.unreachable != 0;
    if (sweep && latest.counted != 0) {
        int64_t remaining = latest.counted;
        for (GcListNode* node = allObjects.tail; node && remaining > 0; node = node->prev) {
            gcObject* o = allObjects.objectOf(node);
            if (o->markEpoch == latest.epoch) continue;
            // Only the counted ones count down: plain garbage met first
            // must not end the walk before them.
            uint8_t pending = GC_FINALIZER_PENDING;
            if (o->state.compare_exchange_strong(pending, GC_FINALIZING, std::memory_order_acq_rel)) {
                --remaining;
                addTemporaryRoot(o);
                finalizeBatch.push_back(o);
            }
        }
        swapVectors(batch, finalizeBatch);
        lock.unlock();
        runFinalizers(ctx, batch);
        lock.lock();
        latest = markReachable(4, GC_LIVE);
        sweep = latest.counted != 0 && latest.unreachable != 0;
    }
    if (sweep) sweepAll(latest.epoch);
    swapVectors(batch, finalizeBatch);
    lock.unlock();
    runFinalizers(ctx, batch);
}

}  // namespace quarnvm
