/*
 * Gives work its own completion signal and a shared place to run. An event is a flag under a
 * mutex, with a condition that wakes its waiters. A task owns an event, makes sure the
 * process-wide pool exists, and posts its context there once per count; the context, not the task,
 * signals completion. The pool pointer is published once under a spin lock and read without it on
 * the posting path, so the pool has to be started before anything is posted.
 */
#include "nyasync.h"

#include <atomic>
#include <cerrno>

#include "nyspin.h"
#include "nythreadpool.h"

namespace nystl {

void lockCondInit(nyLockCond* lc) {
    pthread_mutex_init(&lc->mutex, nullptr);
    pthread_cond_init(&lc->cond, nullptr);
}

void lockCondDestroy(nyLockCond* lc) {
    pthread_cond_destroy(&lc->cond);
    pthread_mutex_destroy(&lc->mutex);
}

// ---------------------------------------------------------------------------

asyncEvent::asyncEvent() { lockCondInit(&lc); }
asyncEvent::~asyncEvent() { lockCondDestroy(&lc); }

void asyncEvent::wait() {
    nyScopedUnlock hold(&lc.mutex);
    while (!done) pthread_cond_wait(&lc.cond, &lc.mutex);
}

bool asyncEvent::waitFor(uint32_t ms) {
    nyScopedUnlock hold(&lc.mutex);
    // An event that is already done skips the deadline calculation and returns true at once, even
    // with ms at 0.
    if (!done) {
        // One deadline for the whole wait: a wake-up that is not the
        // completion waits on for the time that is left.
        struct timespec ts;
        deadline_after_ms(&ts, ms);
        while (!done) {
            if (pthread_cond_timedwait(&lc.cond, &lc.mutex, &ts) == ETIMEDOUT) break;
        }
    }
    // Reads the flag again instead of reporting the time-out, so a completion that arrives as the
    // deadline passes still counts.
    return done;
}

void asyncEvent::complete() {
    nyScopedUnlock hold(&lc.mutex);
    // Set under the mutex, so a waiter cannot test done, miss this wake-up and then sleep. The
    // flag is not cleared here, so later waits return at once.
    done = true;
    pthread_cond_broadcast(&lc.cond);
}

bool asyncEvent::isDone() {
    nyScopedUnlock hold(&lc.mutex);
    return done;
}

// ---------------------------------------------------------------------------
// The library async pool

namespace {
spin_word g_async_lock;
std::atomic<nyThreadPool*> g_async_pool{nullptr};
}  // namespace

nyThreadPool* async_pool() { return g_async_pool.load(std::memory_order_acquire); }

bool async_pool_exists() { return async_pool() != nullptr; }

bool async_pool_start(int initialThreads, bool growOnDemand) {
    spin_guard g(g_async_lock);
    // The check and the store share the lock, so of two threads starting the pool together one
    // creates it and the other gets false.
    if (g_async_pool.load(std::memory_order_relaxed) != nullptr) return false;
    // The release store pairs with the acquire load in async_pool, so a thread that sees the
    // pointer also sees the constructed pool.
    g_async_pool.store(nyThreadPool::create(initialThreads, growOnDemand, 0, 32), std::memory_order_release);
    return true;
}

uint64_t async_pool_post(nyIThreadContext* ctx, bool grow) {
    nyThreadPool* pool = async_pool();
    if (grow) {
        uint32_t threads = pool->threadCount();
        // For example, with 4 threads and all 4 busy it asks for 8 before posting.
        if (pool->busyCount() == threads) pool->setThreadCount(2 * threads, false);
    }
    return pool->run(ctx);
}

uint64_t async_pool_queued() {
    spin_guard g(g_async_lock);
    nyThreadPool* pool = g_async_pool.load(std::memory_order_relaxed);
    return pool ? pool->queuedCount() : 0;
}

void async_pool_reserve(uint32_t n) {
    nyThreadPool* pool = async_pool();
    if (pool && pool->threadCount() < n) pool->setThreadCount(n, true);
}

// ---------------------------------------------------------------------------
// Tasks

namespace {
void ensure_async_pool() {
    if (!async_pool_exists()) async_pool_start(2, true);
}
}  // namespace

asyncTask::asyncTask() { init(); }
asyncTask::asyncTask(nyIThreadContext* ctx) { initWithContext(ctx); }
asyncTask::~asyncTask() { destroy(); }

void asyncTask::init() {
    context = nullptr;
    count = 1;
    evt.init(new asyncEvent(), &nyEventPtr::destroy);
    started = false;
    threadId = 0;
    ensure_async_pool();
}

void asyncTask::initWithContext(nyIThreadContext* ctx) {
    init();
    context = ctx;
}

void asyncTask::bind(nyIThreadContext* ctx) {
    context = ctx;
    ensure_async_pool();
}

void asyncTask::setCount(int32_t n) {
    // With n at zero or below, start posts nothing and started stays false, so destroy still gives
    // the context its finish.
    count = n;
    if (n > 0) async_pool_reserve(static_cast<uint32_t>(n));
}

void asyncTask::start() {
    nyThreadPool* pool = async_pool();
    for (int32_t i = 0; i < count; ++i) {
        started = true;
        // Each post overwrites threadId, so only the last one is kept.
        threadId = pool->run(context);
    }
}

void asyncTask::startGrowing(bool grow) {
    for (int32_t i = 0; i < count; ++i) {
        started = true;
        threadId = async_pool_post(context, grow);
    }
}

void asyncTask::event(nyEventPtr& out) const { out = evt; }

void asyncTask::finishUnstarted() {
    if (!started && context) context->finish();
}

void asyncTask::destroy() {
    finishUnstarted();
    // Cleared so that a second destroy does not call finish again.
    context = nullptr;
    evt.release();
}

}  // namespace nystl
