// Completion events, asynchronous tasks and the library async pool: one
// process-wide growing pool (at most 32 threads, created on first use) on
// which units of work are started and whose completion can be awaited.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "nysmartptr.h"
#include "nythread.h"

namespace nystl {

class nyThreadPool;

// A mutex immediately followed by its condition, made and destroyed together.
struct nyLockCond {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};
void lockCondInit(nyLockCond* lc);
// Condition first, then the mutex.
void lockCondDestroy(nyLockCond* lc);

// Holds a mutex for a scope; release unlocks early, and only once.
class nyScopedUnlock {
public:
    explicit nyScopedUnlock(pthread_mutex_t* m) : state(1), mutex(m) { pthread_mutex_lock(m); }
    ~nyScopedUnlock() { release(); }
    nyScopedUnlock(const nyScopedUnlock&) = delete;
    nyScopedUnlock& operator=(const nyScopedUnlock&) = delete;
    void release() {
        if (state == 1) {
            state = 15;
            pthread_mutex_unlock(mutex);
        }
    }

    int32_t state;  // 1 while the scope holds the mutex
    pthread_mutex_t* mutex;
};

// Completion event: whoever completes it sets done and wakes every waiter.
class asyncEvent {
public:
    asyncEvent();
    ~asyncEvent();
    asyncEvent(const asyncEvent&) = delete;
    asyncEvent& operator=(const asyncEvent&) = delete;

    void wait();
    // Waits at most ms milliseconds; returns whether the event is done.
    bool waitFor(uint32_t ms);
    void complete();
    bool isDone();

    nyLockCond lc;
    bool done = false;
};

using nyEventPtr = nyStdSmartPtr<asyncEvent>;

// A unit of work started on the library async pool `count` times, with an
// event its context completes in finish and cancel.
class asyncTask {
public:
    // init: no context, count 1, a fresh event; starts the async pool if needed.
    asyncTask();
    explicit asyncTask(nyIThreadContext* ctx);
    ~asyncTask();
    asyncTask(const asyncTask&) = delete;
    asyncTask& operator=(const asyncTask&) = delete;

    void init();
    void initWithContext(nyIThreadContext* ctx);
    void bind(nyIThreadContext* ctx);
    // Sets how many times start posts the context, reserving that many threads.
    void setCount(int32_t n);
    // Posts the context count times; blocks only while all 32 threads are busy.
    void start();
    void startGrowing(bool grow);
    // One more reference to the event, for a waiter.
    void event(nyEventPtr& out) const;
    // A task never started gives its context the finish it would have had, so
    // a context that frees itself there is not lost; then the event is
    // released. Safe to call more than once.
    void destroy();
    void finishUnstarted();

    nyIThreadContext* context = nullptr;
    int32_t count = 1;
    nyEventPtr evt;
    bool started = false;
    uint64_t threadId = 0;
};

bool async_pool_exists();
// Creates the async pool (0 to 32 threads) when there is none; true when this
// call created it.
bool async_pool_start(int initialThreads, bool growOnDemand);
// Doubles the pool first when grow is set and every thread is busy. The pool
// must exist. Returns the thread id of the worker that took ctx.
uint64_t async_pool_post(nyIThreadContext* ctx, bool grow);
uint64_t async_pool_queued();
// Raises the pool to n threads when it has fewer.
void async_pool_reserve(uint32_t n);
nyThreadPool* async_pool();

}  // namespace nystl
