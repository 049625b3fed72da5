#include "object.h"

#include "gcheap.h"
#include "monitor.h"

#include <cstdlib>
#include <new>

namespace quarnvm {

#ifdef QUARN_DEBUG_SUPPORT
namespace {
std::atomic<int32_t> monitorCount{0};
std::atomic<int32_t> rwlockCount{0};
}  // namespace
#endif

namespace {
// Frees the record and what it holds, without dropping any reference.
void freeSide(ObjectSide* record) {
    std::free(record->list.entries);
    if (ObjectMonitor* monitor = record->monitor) {
        pthread_cond_destroy(&monitor->condition);
        pthread_mutex_destroy(&monitor->conditionMutex);
        std::free(monitor);
#ifdef QUARN_DEBUG_SUPPORT
        monitorCount.fetch_sub(1, std::memory_order_relaxed);
#endif
    }
    if (record->rwlock) {
        std::free(record->rwlock);
#ifdef QUARN_DEBUG_SUPPORT
        rwlockCount.fetch_sub(1, std::memory_order_relaxed);
#endif
    }
    delete record;
}
}  // namespace

// An object goes cleared, its record gone with its references; a record
// made after the clearing (an object may still be reached by a finalizer
// or a native meanwhile) goes with the object.
void Object::freeSideRecord() { freeSide(side.load(std::memory_order_relaxed)); }

#ifdef QUARN_DEBUG_SUPPORT
void Object::countLock(int flag) {
    if (flag) monitorCount.fetch_add(1, std::memory_order_relaxed);
    else rwlockCount.fetch_add(1, std::memory_order_relaxed);
}

int32_t Object::liveMonitors() { return monitorCount.load(std::memory_order_relaxed); }
int32_t Object::liveRwLocks() { return rwlockCount.load(std::memory_order_relaxed); }
#endif

namespace {
void takeGuard(std::atomic<uint32_t>& w) { takeSpinWord(w); }
}  // namespace

ObjectSide& Object::ownSide() {
    if (ObjectSide* s = side.load(std::memory_order_acquire)) return *s;
    // Two threads may both make one; the one that loses deletes its own.
    auto* made = new ObjectSide;
    ObjectSide* expected = nullptr;
    if (side.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
    delete made;
    return *expected;
}

ObjectMonitor* Object::ensureMonitor() {
    // Once made, the monitor stays until the object is cleared: a lock
    // finds it with one load, the guard serves only its making.
    if (ObjectMonitor* m = madeMonitor()) return m;
    ObjectSide& record = ownSide();
    std::atomic_ref<ObjectMonitor*> published(record.monitor);
    takeGuard(record.guard);
    if (published.load(std::memory_order_relaxed) == nullptr) {
        auto* m = static_cast<ObjectMonitor*>(std::malloc(sizeof(ObjectMonitor)));
        new (&m->state) std::atomic<uint64_t>(0);
        m->depth = 0;
        m->quiet = 0;
        new (&m->holder) std::atomic<uintptr_t>(0);
        new (&m->waiters) std::atomic<uint32_t>(0);
        new (&m->wakeups) std::atomic<uint32_t>(0);
        pthread_mutex_init(&m->conditionMutex, nullptr);
        pthread_cond_init(&m->condition, nullptr);
        // Before any thread can hold it: from now on a release and the
        // collector's marking ask whether a held monitor keeps the object.
        if (!monitorsMade.load(std::memory_order_relaxed)) monitorsMade.store(true, std::memory_order_seq_cst);
        published.store(m, std::memory_order_release);
        monitorMade.store(1, std::memory_order_release);
#ifdef QUARN_DEBUG_SUPPORT
        countLock(1);
#endif
    }
    record.guard.store(0, std::memory_order_release);
    return published.load(std::memory_order_relaxed);
}

ObjectRwLock* Object::ensureRwLock() {
    if (ObjectRwLock* l = madeRwLock()) return l;
    ObjectSide& record = ownSide();
    std::atomic_ref<ObjectRwLock*> published(record.rwlock);
    takeGuard(record.guard);
    if (published.load(std::memory_order_relaxed) == nullptr) {
        auto* l = static_cast<ObjectRwLock*>(std::malloc(sizeof(ObjectRwLock)));
        new (&l->state) std::atomic<uint32_t>(0);
        l->writeDepth = 0;
        new (&l->writer) std::atomic<uintptr_t>(0);
        new (&l->wakeups) std::atomic<uint32_t>(0);
        published.store(l, std::memory_order_release);
#ifdef QUARN_DEBUG_SUPPORT
        countLock(0);
#endif
    }
    record.guard.store(0, std::memory_order_release);
    return published.load(std::memory_order_relaxed);
}

void Object::clearReferences() {
    dropSideReferences();
    releaseSide();
}

void Object::dropSideReferences() {
    ObjectSide* record = side.load(std::memory_order_acquire);
    if (record == nullptr) return;
    SideList& list = record->list;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.entries[i]) gcObject::removeReference(list.entries[i], this);
    }
    std::free(list.entries);
    list = SideList{};
}

void Object::releaseSide() {
    ObjectSide* record = side.load(std::memory_order_acquire);
    if (record == nullptr) return;
    // A marking reads the monitor's state (monitorHeldOn): a record with a
    // monitor goes while no marking runs.
    GCHeap* h = monitorMade.load(std::memory_order_relaxed) ? heap() : nullptr;
    if (h && !h->gateNeeded()) h = nullptr;
    if (h) h->enterGate();
    side.store(nullptr, std::memory_order_release);
    freeSide(record);
    if (h) h->leaveGate();
}

Object* Object::sideEntry(Context*, uint32_t index) {
    ObjectSide* record = side.load(std::memory_order_acquire);
    if (record == nullptr || index == 0 || index > record->list.count) return nullptr;
    return record->list.entries[index - 1];
}

void Object::setSideEntry(Context*, uint32_t index, Object* object) {
    if (index == 0) return;
    SideList& list = ownSide().list;
    while (list.count < index) {
        if (list.count == list.capacity) {
            uint32_t capacity = 2 * list.count + 1;
            list.entries = static_cast<Object**>(std::realloc(list.entries, capacity * sizeof(Object*)));
            list.capacity = capacity;
        }
        list.entries[list.count++] = nullptr;
    }
    Object* previous = list.entries[index - 1];
    if (object) {
        gcObject::addReference(object, this, previous);
    } else if (previous) {
        gcObject::removeReference(previous, this);
    }
    list.entries[index - 1] = object;
}

}  // namespace quarnvm
