#include "object.h"

#include <cstdlib>
#include <new>

namespace quarnvm {

#ifdef QUARN_DEBUG_SUPPORT
namespace {
std::atomic<int32_t> monitorCount{0};
std::atomic<int32_t> rwlockCount{0};
}  // namespace
#endif

Object::Object() {
#ifdef QUARN_DEBUG_SUPPORT
    kind = GC_KIND_OBJECT;
#endif
}

Object::~Object() = default;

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

ObjectMonitor* Object::ensureMonitor() {
    // Once made, the monitor stays until the object is cleared: a lock
    // finds it with one load, the guard serves only its making.
    std::atomic_ref<ObjectMonitor*> published(monitor);
    if (ObjectMonitor* m = published.load(std::memory_order_acquire)) return m;
    takeGuard(lockGuard);
    if (monitor == nullptr) {
        auto* m = static_cast<ObjectMonitor*>(std::malloc(sizeof(ObjectMonitor)));
        new (&m->state) std::atomic<uint32_t>(0);
        m->depth = 0;
        new (&m->holder) std::atomic<uintptr_t>(0);
        new (&m->waiters) std::atomic<uint32_t>(0);
        pthread_mutex_init(&m->conditionMutex, nullptr);
        pthread_cond_init(&m->condition, nullptr);
        published.store(m, std::memory_order_release);
#ifdef QUARN_DEBUG_SUPPORT
        countLock(1);
#endif
    }
    lockGuard.store(0, std::memory_order_release);
    return published.load(std::memory_order_relaxed);
}

ObjectRwLock* Object::ensureRwLock() {
    std::atomic_ref<ObjectRwLock*> published(rwlock);
    if (ObjectRwLock* l = published.load(std::memory_order_acquire)) return l;
    takeGuard(lockGuard);
    if (rwlock == nullptr) {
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
    lockGuard.store(0, std::memory_order_release);
    return published.load(std::memory_order_relaxed);
}

void Object::clearReferences() {
    if (sideList) {
        for (uint32_t i = 0; i < sideList->count; ++i) {
            if (sideList->entries[i]) gcObject::removeReference(sideList->entries[i], this);
        }
        std::free(sideList->entries);
        delete sideList;
        sideList = nullptr;
    }
    if (monitor) {
        pthread_cond_destroy(&monitor->condition);
        pthread_mutex_destroy(&monitor->conditionMutex);
        std::free(monitor);
        monitor = nullptr;
#ifdef QUARN_DEBUG_SUPPORT
        monitorCount.fetch_sub(1, std::memory_order_relaxed);
#endif
    }
    if (rwlock) {
        std::free(rwlock);
        rwlock = nullptr;
#ifdef QUARN_DEBUG_SUPPORT
        rwlockCount.fetch_sub(1, std::memory_order_relaxed);
#endif
    }
}

Object* Object::sideEntry(Context*, uint32_t index) {
    if (sideList == nullptr || index == 0 || index > sideList->count) return nullptr;
    return sideList->entries[index - 1];
}

void Object::setSideEntry(Context*, uint32_t index, Object* object) {
    if (index == 0) return;
    if (sideList == nullptr) sideList = new SideList;
    while (sideList->count < index) {
        if (sideList->count == sideList->capacity) {
            uint32_t capacity = 2 * sideList->count + 1;
            sideList->entries = static_cast<Object**>(std::realloc(sideList->entries, capacity * sizeof(Object*)));
            sideList->capacity = capacity;
        }
        sideList->entries[sideList->count++] = nullptr;
    }
    Object* previous = sideList->entries[index - 1];
    if (object) {
        gcObject::addReference(object, this, previous);
    } else if (previous) {
        gcObject::removeReference(previous, this);
    }
    sideList->entries[index - 1] = object;
}

}  // namespace quarnvm
