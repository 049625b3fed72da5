#include "monitor.h"

#include <pthread.h>
#include <sys/time.h>

#include <ctime>

#include "object.h"

namespace quarnvm {

namespace {

// The object's monitor as it stands, read under the guard of its lazy creation.
ObjectMonitor* existingMonitor(Object* o) {
    uint32_t expected = 0;
    while (!o->lockGuard.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        expected = 0;
    ObjectMonitor* m = o->monitor;
    o->lockGuard.store(0, std::memory_order_release);
    return m;
}

pthread_rwlock_t* existingRwLock(Object* o) {
    uint32_t expected = 0;
    while (!o->lockGuard.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        expected = 0;
    pthread_rwlock_t* l = o->rwlock;
    o->lockGuard.store(0, std::memory_order_release);
    return l;
}

#ifdef QUARN_DEBUG_SUPPORT
// A lock that is free is simply taken; for one that is not, the thread lets
// the debugger see it waiting (and read its frames meanwhile).
template <typename Lock>
void takeLock(Context* ctx, Lock* lock, int (*tryTake)(Lock*), int (*take)(Lock*)) {
    if (tryTake(lock) == 0) return;
    ctx->enterBlocking();
    take(lock);
    ctx->leaveBlocking();
}
#endif

}  // namespace

void Context::enterMonitor(MonitorEntry& entry, Object* object, int32_t kind) {
    entry.object = object;
    object->addRootReference();
    entry.lockKind = kind;
    // The locks are taken outside every spin word: they may block.
#ifdef QUARN_DEBUG_SUPPORT
    switch (kind) {
        case MONITOR_MUTEX:
            takeLock(this, &object->ensureMonitor()->mutex, pthread_mutex_trylock, pthread_mutex_lock);
            break;
        case MONITOR_READ: takeLock(this, object->ensureRwLock(), pthread_rwlock_tryrdlock, pthread_rwlock_rdlock); break;
        case MONITOR_WRITE:
            takeLock(this, object->ensureRwLock(), pthread_rwlock_trywrlock, pthread_rwlock_wrlock);
            break;
        default: break;
    }
#else
    switch (kind) {
        case MONITOR_MUTEX: pthread_mutex_lock(&object->ensureMonitor()->mutex); break;
        case MONITOR_READ: pthread_rwlock_rdlock(object->ensureRwLock()); break;
        case MONITOR_WRITE: pthread_rwlock_wrlock(object->ensureRwLock()); break;
        default: break;
    }
#endif
}

Object* monitorOperand(Context* ctx, const ValueSlot& operand) {
    uint8_t k = operand.kind();
    if (k == VT_VOID) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    gcObject* o = operand.object();
    if (o == nullptr || isExactly<Context>(o) || isExactly<Closesure>(o)) {
        ctx->raiseIllegalArgument(nystl::nystring("type can not use for synchronized"));
        return nullptr;
    }
    return static_cast<Object*>(o);
}

void monitorLock(Context* ctx, const ValueSlot& operand, int32_t kind) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    MonitorEntry entry;
    ctx->enterMonitor(entry, o, kind);
    ctx->monitorStack.push(entry);
}

void monitorWait(Context* ctx, const ValueSlot& operand) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr) return;
#ifdef QUARN_DEBUG_SUPPORT
    ctx->enterBlocking();
    pthread_cond_wait(&m->cond, &m->mutex);
    ctx->leaveBlocking();
#else
    pthread_cond_wait(&m->cond, &m->mutex);
#endif
}

void monitorAwait(Context* ctx, const ValueSlot& operand, uint32_t timeoutMillis) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr) {
        ctx->registers[0].setBool(0);
        return;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    uint64_t ns = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_usec) * 1000ull +
                  uint64_t(timeoutMillis) * 1000000ull;
    timespec deadline;
    deadline.tv_sec = time_t(ns / 1000000000ull);
    deadline.tv_nsec = long(ns % 1000000000ull);
#ifdef QUARN_DEBUG_SUPPORT
    ctx->enterBlocking();
    int rc = pthread_cond_timedwait(&m->cond, &m->mutex, &deadline);
    ctx->leaveBlocking();
#else
    int rc = pthread_cond_timedwait(&m->cond, &m->mutex, &deadline);
#endif
    ctx->registers[0].setBool(rc == 0 ? 1 : 0);
}

void monitorNotify(Context* ctx, const ValueSlot& operand, bool all) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr) return;
    if (all) pthread_cond_broadcast(&m->cond);
    else pthread_cond_signal(&m->cond);
}

void releaseMonitorEntry(MonitorEntry& entry) {
    Object* o = entry.object;
    if (o == nullptr) return;
    switch (entry.lockKind) {
        case MONITOR_MUTEX:
            if (ObjectMonitor* m = existingMonitor(o)) pthread_mutex_unlock(&m->mutex);
            break;
        case MONITOR_READ:
        case MONITOR_WRITE:
            if (pthread_rwlock_t* l = existingRwLock(o)) pthread_rwlock_unlock(l);
            break;
        default: break;
    }
    entry.object = nullptr;
    o->dropRootReference();
}

void monitorUnlock(Context* ctx) {
    // An unlock without a matching lock has nothing to undo; an entry is
    // always undone the way it was taken, so no lock stays held by mistake.
    if (ctx->monitorStack.count == 0) return;
    MonitorEntry entry = ctx->monitorStack.top();
    --ctx->monitorStack.count;
    releaseMonitorEntry(entry);
}

}  // namespace quarnvm
