#include "gcheap.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "context.h"
#include "vmruntime.h"

namespace quarnvm {

void referenceNodePoolCreate();  // gcobject.cpp

namespace {

// The finalizations this thread put off while it swept (null when it is not
// sweeping).
thread_local nystl::nyvector<gcObject*>* deferredOnThisThread = nullptr;

int32_t rootCountOf(gcObject* object) {
    object->spin.lock();
    int32_t n = object->rootCount;
    object->spin.unlock();
    return n;
}

void addTemporaryRoot(gcObject* object) {
    object->spin.lock();
    ++object->rootCount;
    object->spin.unlock();
}

// Drops a root reference by the release rule; true when that freed the object.
bool dropTemporaryRoot(gcObject* object) {
    object->spin.lock();
    if (object->countWord() == gcObject::ONE_ROOT) {
        object->spin.unlock();
        gcObject::release(object);
        return true;
    }
    --object->rootCount;
    object->spin.unlock();
    return false;
}

void swapVectors(nystl::nyvector<gcObject*>& a, nystl::nyvector<gcObject*>& b) {
    std::swap(a.data, b.data);
    std::swap(a.count, b.count);
    std::swap(a.capacity, b.capacity);
}

}  // namespace

// ---- lists ---------------------------------------------------------------------------------------------

void GcObjectList::pushHead(GcListNode* node) {
    node->prev = nullptr;
    node->next = head;
    if (head) head->prev = node;
    else tail = node;
    head = node;
}

void GcObjectList::insertNewer(GcListNode* node, GcListNode* link) {
    link->next = node;
    link->prev = node->prev;
    if (node->prev) node->prev->next = link;
    else head = link;
    node->prev = link;
}

void GcObjectList::unlinkNode(GcListNode* node) {
    if (node->prev) node->prev->next = node->next;
    else head = node->next;
    if (node->next) node->next->prev = node->prev;
    else tail = node->prev;
    node->next = node->prev = nullptr;
}

bool GcGeneration::overTrigger() const {
    unsigned bits = 1u << shift;
    uint64_t trigger = bits >= 64 ? 0 : threshold << bits;
    return count.load(std::memory_order_relaxed) > trigger;
}

// ---- life ------------------------------------------------------------------------------------------------

std::atomic<GCHeap*> heapsBySlot[HEAP_SLOTS];

namespace {
SpinWord64 heapSlotsSpin;
}

GCHeap::~GCHeap() {
    reset();
    if (slot != 0) {
        heapSlotsSpin.lock();
        heapsBySlot[slot].store(nullptr, std::memory_order_relaxed);
        heapSlotsSpin.unlock();
    }
}

void GCHeap::takeSlot() {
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

void GCHeap::track(gcObject* object) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (slot == 0) takeSlot();
    int g = newObjectGeneration < 0 ? 0 : newObjectGeneration > 3 ? 3 : newObjectGeneration;
    generations[g].list.pushHead(&object->generationLink);
    generations[g].count.fetch_add(1, std::memory_order_relaxed);
    allObjects.pushHead(&object->allLink);
    object->listed = gcObject::LISTED_GENERATION | gcObject::LISTED_ALL;
    allCount.fetch_add(1, std::memory_order_relaxed);
    object->spin.lock();
    object->rootCount = 1;
    object->spin.unlock();
    object->generation = int8_t(g);
    object->markEpoch = epoch;
    object->heapSlot = slot;
}

void GCHeap::free(gcObject* object) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        unlink(object);
    }
    object->recycle(runtime);
}

void GCHeap::unlink(gcObject* object) {
    if (object->listed & gcObject::LISTED_GENERATION) {
        GcGeneration& gen = generations[object->generation];
        gen.count.fetch_sub(1, std::memory_order_relaxed);
        gen.list.unlinkNode(&object->generationLink);
    }
    if (object->listed & gcObject::LISTED_ALL) {
        allCount.fetch_sub(1, std::memory_order_relaxed);
        allObjects.unlinkNode(&object->allLink);
    }
    object->listed = 0;
}

void GCHeap::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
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
    allCount.store(0, std::memory_order_relaxed);
}

// ---- the mutator gate ------------------------------------------------------------------------------------

void GCHeap::enterGate() {
    uint16_t expected = 0;
    while (!gate.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        expected = 0;
    while (readers.load(std::memory_order_acquire) == -1) {
    }
    readers.fetch_add(1, std::memory_order_acq_rel);
    gate.store(0, std::memory_order_release);
}

void GCHeap::leaveGate() { readers.fetch_sub(1, std::memory_order_acq_rel); }

// ---- marking ---------------------------------------------------------------------------------------------

void GCHeap::collectChildren(gcObject* object, uint8_t markEpoch) {
    // The sets cannot change: every editor waits at the gate.
    object->references.forEachChild([&](gcObject* child) {
        if (child->heapSlot == slot && child->markEpoch != markEpoch) markQueue.push_back(child);
    });
}

void GCHeap::mark(gcObject* object, uint8_t markEpoch, int64_t& marked, int64_t& counted) {
    object->markEpoch = markEpoch;
    if (object->finalEpoch == markEpoch) --counted;  // counted before a later root reached it
    ++marked;
    collectChildren(object, markEpoch);
}

GCHeap::MarkResult GCHeap::markReachable(int limit, uint16_t countedState) {
    for (;;) {
        uint16_t expected = 0;
        while (!gate.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
        if (readers.load(std::memory_order_acquire) == 0) {
            readers.store(-1, std::memory_order_relaxed);
            gate.store(0, std::memory_order_release);
            break;
        }
        gate.store(0, std::memory_order_release);
    }
    epoch = epoch == 255 ? 1 : uint8_t(epoch + 1);
    const uint8_t e = epoch;
    int64_t marked = 0, counted = 0;
    for (GcListNode* node = allObjects.tail; node; node = node->prev) {
        gcObject* o = allObjects.objectOf(node);
        if (o->markEpoch == e) continue;
        if (rootCountOf(o) != 0) {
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
        } else if (o->generation <= limit && o->state.load(std::memory_order_acquire) == countedState) {
            o->finalEpoch = e;
            ++counted;
        }
    }
    int64_t unreachable = int64_t(int32_t(uint32_t(allCount.load(std::memory_order_relaxed)))) - marked;
    readers.store(0, std::memory_order_release);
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
            int32_t before = o->survivals++;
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
            uint16_t pending = GC_FINALIZER_PENDING;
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
    // The links live in the objects, and clearing one object may free it and
    // others of this list.  A place-holder link, which belongs to no object
    // and which only this loop ever meets, stays in the list just newer than
    // the object being cleared: every unlink keeps the links around it
    // right, so it always leads on to the next object.
    GcListNode place;
    for (GcListNode* node = list.tail; node;) {
        gcObject* o = list.objectOf(node);
        uint16_t live = GC_LIVE;
        if (o->markEpoch != markEpoch &&
            o->state.compare_exchange_strong(live, GC_CLEARING, std::memory_order_acq_rel)) {
            list.insertNewer(node, &place);
            addTemporaryRoot(o);
            o->clearReferences();
            o->state.store(GC_CLEARED, std::memory_order_release);
            dropTemporaryRoot(o);
            GcListNode* newer = place.prev;
            list.unlinkNode(&place);
            node = newer;
            continue;
        }
        node = node->prev;
    }
    if (outer == nullptr) {
        deferredOnThisThread = nullptr;
        for (gcObject* o : deferred) finalizeBatch.push_back(o);
    }
}

void GCHeap::sweepAll(uint8_t markEpoch) { sweepList(allObjects, markEpoch); }

// ---- collections -----------------------------------------------------------------------------------------

void GCHeap::maybeCollect() {
    for (int g = 3; g >= 0; --g) {
        if (generations[g].overTrigger()) {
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
    const uint64_t before = gen.count.load(std::memory_order_relaxed);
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

    const uint64_t after = gen.count.load(std::memory_order_relaxed);
    if (after != 0) {
        if (after > (gen.threshold >> 1)) gen.threshold *= 8;
    } else {
        unsigned bits = 1u << gen.shift;
        uint64_t shifted = bits >= 64 ? 0 : gen.threshold << bits;
        if (before - after > (gen.threshold >> 1) && shifted < gen.threshold) gen.threshold /= 8;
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
            --remaining;
            uint16_t pending = GC_FINALIZER_PENDING;
            if (o->state.compare_exchange_strong(pending, GC_FINALIZING, std::memory_order_acq_rel)) {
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
