// Timer service: numbered timers with a millisecond interval and a run count,
// kept in order of their next due time, fired by one timing thread and run on
// worker threads of the service's own pool.
//
// Callback contract: kind 1 for each run (on a worker thread), then exactly one
// end notification, kind 0 when the runs ran out and -1 when the timer was
// cancelled (also by destroy). After the end notification the id may be handed
// out again. Runs of one timer never overlap.
//
// End notifications made after a run or during destroy run with the service's
// structure lock held and must not call schedule, cancel, change or query of
// the same service. Runs (kind 1) and the end notification made by cancel run
// without it and may call them. destroy must never be called from a callback
// of the same service.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "nythread.h"

namespace nystl {

class nyThreadPool;

class nyTimerService {
public:
    // Field selectors of change and query.
    enum : uint32_t { FIELD_CALLBACK = 1, FIELD_ARG = 2, FIELD_INTERVAL = 4, FIELD_COUNT = 8 };

    // A started service with `threads` worker loops (2 when 0) on the given
    // clock (the monotonic clock when null), or null when it cannot start.
    static nyTimerService* create(int threads, nyMillisClock clock = nullptr);
    // Cancels every timer, waits until all have ended, stops the threads and
    // frees the service. Null is ignored.
    static void destroy(nyTimerService* service);

    // Id of the new timer (1 or more), or 0 while the service is stopping.
    // The first run is `interval` ms from now; count < 0 runs without end.
    static uint32_t schedule(nyTimerService* service, nyTimerCallback callback, void* arg, int32_t interval,
                             int32_t count);
    // 1 when the id belongs to a timer that has not ended; 0 otherwise and
    // while stopping. A waiting timer has had its end notification when this
    // returns; a queued or running one ends after its current run.
    static int cancel(nyTimerService* service, uint32_t id);
    static int change(nyTimerService* service, uint32_t id, nyTimerCallback callback, void* arg, int32_t interval,
                      int32_t count, uint32_t flags);
    // The same with the argument order the runtime's callers use.
    static int update(nyTimerService* service, uint32_t id, int32_t interval, nyTimerCallback callback, void* arg,
                      int32_t count, uint32_t flags) {
        return change(service, id, callback, arg, interval, count, flags);
    }
    static int query(nyTimerService* service, uint32_t id, nyTimerCallback* callback, void** arg, uint32_t* interval,
                     uint32_t* count, uint32_t flags);
    static int query(nyTimerService* service, uint32_t id, uint32_t flags, uint32_t* interval,
                     nyTimerCallback* callback, void** arg, uint32_t* count) {
        return query(service, id, callback, arg, interval, count, flags);
    }
    // 1, or 0 when already started (the service is then left as it is) or
    // the pool could not be made.
    static int start(nyTimerService* service, int threads);
    static bool isStopping(const nyTimerService* service) {
        return service->stopping.load(std::memory_order_acquire) != 0;
    }

    // Used by the trigger and the worker loops.
    int64_t earliestDue();
    void fireDue(int64_t due);
    void afterRun(const nyTimerHandle& handle);
    void dispatch(const nyTimerHandle& handle);
    void releaseTimer(const nyTimerHandle& handle);
    int64_t now() const { return clock(); }

    // Diagnostics for tests: timers not yet ended, timers waiting.
    uint64_t liveCount();
    uint64_t waitingCount();

private:
    nyTimerService();
    ~nyTimerService();
    nyTimerService(const nyTimerService&) = delete;
    nyTimerService& operator=(const nyTimerService&) = delete;

    void insertByDue(const nyTimerHandle& handle);
    // Takes the timer out of the due index when it waits there.
    bool eraseByDue(const nyTimerHandle& handle);
    int cancelAll();
    void shutdown();
    void wakeTrigger();
    uint32_t allocId();
    void freeId(uint32_t id);

    std::map<int64_t, std::list<nyTimerHandle>> byDue;
    uint64_t itemCount = 0;
    std::map<uint32_t, nyTimerHandle> byId;
    uint32_t lastId = 0;
    std::vector<uint32_t> freeIds;
    spin_word idLock;
    spin_word treeLock;
    nyTimeTrigger trigger;
    thread_trigger workers;
    nyThreadPool* pool = nullptr;
    uint8_t started = 0;
    std::atomic<uint8_t> stopping{0};
    pthread_mutex_t stopMutex;
    pthread_cond_t stopCond;
    nyMillisClock clock;
};

// The library's process-wide timer service, absent until started.
extern nyTimerService* global_timer_service;
extern bool timer_service_started;

// Creates the library's timer service with `threads` workers unless one
// exists; true when the service exists afterwards. A failed creation leaves
// nothing recorded, so a later call tries again.
bool timer_service_start(int threads, nyMillisClock clock = nullptr);
// Destroys the library's timer service if one exists (waiting for its timers).
void timer_service_stop();

// The compiler library's default timer clock.
int64_t timer_monotonic_millis();

}  // namespace nystl
