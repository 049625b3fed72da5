// Units of work for pool threads, the timer record and the two contexts that a
// timer service runs on its own pool: the timing trigger and the worker loop.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "nysmartptr.h"
#include "nyspin.h"

namespace nystl {

// A unit of work. run is the work, finish follows it on the same thread, and
// cancel replaces both for work still queued when its pool is destroyed.
// Whoever creates a context frees it; pools never do.
class nyIThreadContext {
public:
    virtual void run() = 0;
    virtual void finish() = 0;
    virtual void cancel() = 0;

protected:
    ~nyIThreadContext() = default;
};

// Millisecond clock a timer service keys its due times on.
using nyMillisClock = int64_t (*)();

// Timer callback: kind 1 for a run, 0 when the timer ended, -1 when it ended
// after being cancelled.
using nyTimerCallback = void (*)(uint32_t id, int32_t kind, void* arg);

class nyTimerService;
struct smart_timer;
using nyTimerHandle = nyStdSmartPtr<smart_timer>;

// One timer. Fields in this order; lock guards interval, due, callback, arg
// and count while a run, a change or a query is under way.
struct smart_timer {
    uint32_t id;
    int32_t interval;
    int64_t due;
    nyTimerCallback callback;
    void* arg;
    int32_t count;
    uint8_t cancelled;
    std::atomic<int64_t> lock;

    static void init(smart_timer* t);
    static void setup(smart_timer* t, uint32_t id, int32_t interval, nyTimerCallback cb, void* arg, int32_t count,
                      int64_t now);
    // One run: nothing when no runs are left; otherwise due advances by one
    // interval, a positive count drops by one and the callback gets kind 1.
    static void run(smart_timer* t);
    // Flags: 1 callback, 2 arg, 4 interval (due := now + interval), 8 count.
    // Returns 0 when the timer is cancelled (the changes are made either way).
    static int change(smart_timer* t, int32_t interval, nyTimerCallback cb, void* arg, int32_t count, uint32_t flags,
                      int64_t now);
    static int query(smart_timer* t, uint32_t* interval, nyTimerCallback* cb, void** arg, uint32_t* count,
                     uint32_t flags);
    static void notifyEnd(smart_timer* t);
    static void setCancelled(smart_timer* t) { t->cancelled = 1; }
    static bool isCancelled(const smart_timer* t) { return t->cancelled != 0; }
    static bool isDone(const smart_timer* t);
    static uint32_t getId(const smart_timer* t) { return t->id; }
    static int64_t getDue(const smart_timer* t);

    // The process-wide record pool: created once, never freed.
    static int ensurePool();
    // A fresh zeroed record from the pool in a new handle; empty when the pool
    // cannot supply one.
    static void create(nyTimerHandle& out);
    static void adopt(nyTimerHandle& out, smart_timer* t);
    static void emptyHandle(nyTimerHandle& out);
    static void destroyHandle(smart_timer* t);

    void spin_lock();
    void spin_unlock();
};

static_assert(sizeof(smart_timer) == 48, "timer records are 48-byte pool elements");

// Handles compare by the due times of their records.
bool operator<(const nyTimerHandle& a, const nyTimerHandle& b);
bool operator<=(const nyTimerHandle& a, const nyTimerHandle& b);
bool operator>(const nyTimerHandle& a, const nyTimerHandle& b);
bool operator>=(const nyTimerHandle& a, const nyTimerHandle& b);
bool operator==(const nyTimerHandle& a, const nyTimerHandle& b);
bool operator!=(const nyTimerHandle& a, const nyTimerHandle& b);

// The timing thread: sleeps until the earliest due time of its service, then
// asks the service to hand that timer to the workers. It never runs a
// callback itself.
class nyTimeTrigger final : public nyIThreadContext {
public:
    static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

    nyTimeTrigger();
    ~nyTimeTrigger();
    nyTimeTrigger(const nyTimeTrigger&) = delete;
    nyTimeTrigger& operator=(const nyTimeTrigger&) = delete;

    bool setService(nyTimerService* service);
    void lock();
    void unlock();
    // Caller holds the mutex: waits until the loop runs.
    int waitStarted();
    void run() override;
    void finish() override {}
    void cancel() override {}
    // Wake-up request: recompute the wait without firing.
    void reschedule();
    void stop();
    bool isStopped() const { return stopFlag.load(std::memory_order_acquire) != 0; }
    // Caller holds the mutex. Returns whether a due time exists.
    bool recompute();
    void fireDue();

private:
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int64_t due = 0;
    uint32_t waitMs = kWaitForever;
    uint8_t pending = 0;
    nyTimerService* owner = nullptr;
    std::atomic<uint8_t> stopFlag{0};
    uint8_t started = 0;
};

// The worker queue: due timers in arrival order, drained by several pool
// threads running the same loop.
class thread_trigger final : public nyIThreadContext {
public:
    thread_trigger();
    ~thread_trigger();
    thread_trigger(const thread_trigger&) = delete;
    thread_trigger& operator=(const thread_trigger&) = delete;

    bool setService(nyTimerService* service);
    void push(const nyTimerHandle& handle);
    void stop();
    bool isStopped() const { return stopFlag.load(std::memory_order_acquire) != 0; }
    void run() override;
    void finish() override {}
    void cancel() override {}
    uint64_t queued();

private:
    std::atomic<uint8_t> stopFlag{0};
    nyTimerService* owner = nullptr;
    std::deque<nyTimerHandle> queue;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// Absolute deadline ms milliseconds from now on the time of day, for a timed
// condition wait.
void deadline_after_ms(struct timespec* ts, uint32_t ms);

}  // namespace nystl
