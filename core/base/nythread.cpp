/*
 * Keeps pooled timer records and runs the two loops that drive them. One loop sleeps until the
 * earliest due time its owner reports, then calls the owner's fireDue; the other takes handles off
 * a queue, runs each callback and passes the timer back through afterRun. Run, change and query
 * work under a spin lock in the record, while the due time and count are also atomic, so ordering
 * and done checks take no lock. Both loops need setService before run and end after stop.
 */
#include "nythread.h"

#include <sys/time.h>

#include <cstring>
#include <new>

#include "nypool.h"
#include "nytimer.h"

namespace nystl {

// ---------------------------------------------------------------------------
// Timer records

namespace {

// The process-wide record pool: one holder, created once and never freed.
struct TimerRecordPool {
    nyFixedPool* pool = nullptr;
    spin_word lock;
};

// Goes to 1 before the pool is built, so a 1 here does not yet mean that the pool can be used;
// only a non-null holder does.
std::atomic<int> g_pool_once{0};
std::atomic<TimerRecordPool*> g_pool_holder{nullptr};

TimerRecordPool* record_pool() {
    smart_timer::ensurePool();
    TimerRecordPool* h;
    while ((h = g_pool_holder.load(std::memory_order_acquire)) == nullptr) {
        // Another thread won the creation and has not published it yet.
    }
    return h;
}

}  // namespace

int smart_timer::ensurePool() {
    int expected = 0;
    // Losers return at once, perhaps before the holder is published, which is why record_pool
    // spins on the pointer.
    if (!g_pool_once.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return 1;
    // The pool exists before the holder is published, so no taker can find
    // a holder without its pool.
    TimerRecordPool* h = new TimerRecordPool();
    h->pool = nyFixedPool::create(0, sizeof(smart_timer), 32, 8);
    g_pool_holder.store(h, std::memory_order_release);
    return 1;
}

// The count of 0 makes a fresh record count as done, so run ignores it until setup gives it a
// count.
void smart_timer::init(smart_timer* t) {
    t->id = 0;
    t->interval = 0;
    t->due = 0;
    t->callback = nullptr;
    t->arg = nullptr;
    t->count = 0;
    t->cancelled = 0;
    t->lock.store(0, std::memory_order_relaxed);
}

void smart_timer::create(nyTimerHandle& out) {
    TimerRecordPool* h = record_pool();
    void* mem;
    {
        spin_guard g(h->lock);
        mem = h->pool ? nyFixedPool::alloc(h->pool) : nullptr;
    }
    if (mem == nullptr) {
        emptyHandle(out);
        return;
    }
    smart_timer* t = new (mem) smart_timer;
    init(t);
    out.init(t, &smart_timer::destroyHandle);
}

// The record must come from the shared pool, since destroyHandle gives it back there.
void smart_timer::adopt(nyTimerHandle& out, smart_timer* t) { out.init(t, &smart_timer::destroyHandle); }

void smart_timer::emptyHandle(nyTimerHandle& out) { out.init(nullptr, &smart_timer::destroyHandle); }

void smart_timer::destroyHandle(smart_timer* t) {
    TimerRecordPool* h = record_pool();
    t->~smart_timer();
    spin_guard g(h->lock);
    nyFixedPool::free(h->pool, t);
}

void smart_timer::spin_lock() {
    int64_t expected = 0;
    while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange writes the value it found into expected; without this reset the next
        // try would compare 1 with 1 and take a lock another thread holds.
        expected = 0;
    }
}

void smart_timer::spin_unlock() { lock.store(0, std::memory_order_release); }

// Takes no lock, so no other thread may be running or changing the record meanwhile. With now 5000
// and interval 250 the timer is due at 5250.
void smart_timer::setup(smart_timer* t, uint32_t id, int32_t interval, nyTimerCallback cb, void* arg, int32_t count,
                        int64_t now) {
    t->id = id;
    t->interval = interval;
    std::atomic_ref<int64_t>(t->due).store(now + static_cast<int64_t>(interval), std::memory_order_relaxed);
    t->callback = cb;
    t->arg = arg;
    std::atomic_ref<int32_t>(t->count).store(count, std::memory_order_relaxed);
    t->cancelled = 0;
}

void smart_timer::run(smart_timer* t) {
    if (std::atomic_ref<int32_t>(t->count).load(std::memory_order_relaxed) == 0) return;
    t->spin_lock();
    std::atomic_ref<int64_t> due(t->due);
    // The next due time counts from the last one, not from the current time, so late runs do not
    // add up: due 1000 with interval 100 becomes 1100 even if the run came at 1030.
    due.store(due.load(std::memory_order_relaxed) + t->interval, std::memory_order_relaxed);
    std::atomic_ref<int32_t> count(t->count);
    int32_t c = count.load(std::memory_order_relaxed);
    // Only a positive count goes down: 2 allows two runs, while a negative count keeps the timer
    // repeating.
    if (c > 0) count.store(c - 1, std::memory_order_relaxed);
    nyTimerCallback cb = t->callback;
    void* arg = t->arg;
    uint32_t id = t->id;
    t->spin_unlock();
    // Called after the unlock, with copies taken under it, so a callback may change or query its
    // own timer without spinning on a lock its own thread holds. The pointer is not checked and
    // must not be null.
    cb(id, 1, arg);
}

// The flags pick the fields to write: 1 callback, 2 argument, 4 interval, 8 count, so 12 sets
// interval and count. A new interval starts from now. A cancelled record is still written, but the
// result is 0.
int smart_timer::change(smart_timer* t, int32_t interval, nyTimerCallback cb, void* arg, int32_t count, uint32_t flags,
                        int64_t now) {
    t->spin_lock();
    if (flags & 4) {
        t->interval = interval;
        std::atomic_ref<int64_t>(t->due).store(now + static_cast<int64_t>(interval), std::memory_order_relaxed);
    }
    if (flags & 1) t->callback = cb;
    if (flags & 2) t->arg = arg;
    if (flags & 8) std::atomic_ref<int32_t>(t->count).store(count, std::memory_order_relaxed);
    t->spin_unlock();
    return t->cancelled ? 0 : 1;
}

int smart_timer::query(smart_timer* t, uint32_t* interval, nyTimerCallback* cb, void** arg, uint32_t* count,
                       uint32_t flags) {
    t->spin_lock();
    if ((flags & 4) && interval) *interval = static_cast<uint32_t>(t->interval);
    if ((flags & 1) && cb) *cb = t->callback;
    if ((flags & 2) && arg) *arg = t->arg;
    // A negative count comes out as a large unsigned number, -1 as 4294967295.
    if ((flags & 8) && count) *count = static_cast<uint32_t>(std::atomic_ref<int32_t>(t->count).load());
    t->spin_unlock();
    return 1;
}

void smart_timer::notifyEnd(smart_timer* t) {
    t->spin_lock();
    nyTimerCallback cb = t->callback;
    void* arg = t->arg;
    t->spin_unlock();
    // The second argument tells the callback why it was called: 1 for a normal run, 0 for a timer
    // that has ended, -1 for a cancelled one.
    cb(t->id, t->cancelled ? -1 : 0, arg);
}

bool smart_timer::isDone(const smart_timer* t) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(t->count)).load(std::memory_order_relaxed) == 0;
}

int64_t smart_timer::getDue(const smart_timer* t) {
    return std::atomic_ref<int64_t>(const_cast<int64_t&>(t->due)).load(std::memory_order_relaxed);
}

// The operators compare due times only, so two different timers due at the same moment are equal.
// Both handles must hold a record.
static int64_t due_of(const nyTimerHandle& h) { return smart_timer::getDue(h.get()); }

bool operator<(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) < due_of(b); }
bool operator<=(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) <= due_of(b); }
bool operator>(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) > due_of(b); }
bool operator>=(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) >= due_of(b); }
bool operator==(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) == due_of(b); }
bool operator!=(const nyTimerHandle& a, const nyTimerHandle& b) { return due_of(a) != due_of(b); }

// ---------------------------------------------------------------------------
// Timed waits

void deadline_after_ms(struct timespec* ts, uint32_t ms) {
    // The condition variables use default attributes and time out by the wall clock, so the
    // deadline must too. At 10 s and 999000 us, 5 ms more gives 11 s and 4000000 ns.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t ns = static_cast<int64_t>(tv.tv_usec) * 1000 + static_cast<int64_t>(tv.tv_sec) * 1000000000LL +
                 static_cast<int64_t>(ms) * 1000000LL;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
}

// ---------------------------------------------------------------------------
// The timing trigger

nyTimeTrigger::nyTimeTrigger() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&cond, nullptr);
}

nyTimeTrigger::~nyTimeTrigger() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

bool nyTimeTrigger::setService(nyTimerService* service) {
    owner = service;
    return service != nullptr;
}

void nyTimeTrigger::lock() { pthread_mutex_lock(&mutex); }
void nyTimeTrigger::unlock() { pthread_mutex_unlock(&mutex); }

// The caller must hold the mutex through lock(), because the wait releases and retakes it.
int nyTimeTrigger::waitStarted() {
    while (!started) pthread_cond_wait(&cond, &mutex);
    return 1;
}

// The wait interval is 32 bits of milliseconds; a due time further ahead is
// approached in steps of this length, each ending in a recompute.
static constexpr uint32_t kLongestWait = 86400000u;

bool nyTimeTrigger::recompute() {
    due = owner->earliestDue();
    pending = 0;
    if (due == 0) {
        waitMs = kWaitForever;
        return false;
    }
    int64_t now = owner->now();
    pending = 1;
    if (due > now) {
        int64_t d = due - now;
        // Due 1000 at time 400 waits 600 ms; a timer three days off waits 86400000 ms, then run
        // finds it not yet due and recomputes.
        waitMs = d > kLongestWait ? kLongestWait : static_cast<uint32_t>(d);
    } else {
        waitMs = 0;
    }
    return true;
}

// Runs with the mutex held, and the mutex is not recursive, so the owner's fireDue must not call
// reschedule, stop or lock on this trigger.
void nyTimeTrigger::fireDue() { owner->fireDue(due); }

void nyTimeTrigger::run() {
    pthread_mutex_lock(&mutex);
    started = 1;
    pthread_cond_signal(&cond);
    while (!isStopped()) {
        if (waitMs == kWaitForever) {
            pthread_cond_wait(&cond, &mutex);
        } else if (waitMs > 0) {
            struct timespec ts;
            deadline_after_ms(&ts, waitMs);
            pthread_cond_timedwait(&cond, &mutex, &ts);
        }
        if (isStopped()) break;
        // Fire only once the due time has really come: a wake-up that was not
        // a reschedule request (a spurious one, or a step of a long wait) just
        // recomputes.
        if (pending && owner->now() >= due) fireDue();
        recompute();
    }
    pthread_mutex_unlock(&mutex);
}

void nyTimeTrigger::reschedule() {
    pthread_mutex_lock(&mutex);
    // Keeps the woken loop from firing the old due time; it recomputes first.
    pending = 0;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
}

void nyTimeTrigger::stop() {
    pthread_mutex_lock(&mutex);
    // Set under the mutex so that the signal cannot fall between the loop's check of the flag and
    // its wait.
    stopFlag.store(1, std::memory_order_release);
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
}

// ---------------------------------------------------------------------------
// The worker queue

thread_trigger::thread_trigger() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&cond, nullptr);
}

thread_trigger::~thread_trigger() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
    queue.clear();
}

bool thread_trigger::setService(nyTimerService* service) {
    owner = service;
    return service != nullptr;
}

void thread_trigger::push(const nyTimerHandle& handle) {
    pthread_mutex_lock(&mutex);
    queue.push_back(handle);
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
}

uint64_t thread_trigger::queued() {
    pthread_mutex_lock(&mutex);
    uint64_t n = queue.size();
    pthread_mutex_unlock(&mutex);
    return n;
}

void thread_trigger::stop() {
    pthread_mutex_lock(&mutex);
    stopFlag.store(1, std::memory_order_release);
    // Wakes every waiting thread, as several may share this queue.
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

void thread_trigger::run() {
    if (isStopped()) return;
    for (;;) {
        pthread_mutex_lock(&mutex);
        while (queue.empty() && !isStopped()) pthread_cond_wait(&cond, &mutex);
        // Stopping wins over queued work: handles still in the queue are not run.
        if (isStopped()) {
            pthread_mutex_unlock(&mutex);
            return;
        }
        nyTimerHandle h(std::move(queue.front()));
        queue.pop_front();
        pthread_mutex_unlock(&mutex);

        // Runs outside the mutex, so a slow callback does not block push. The due time and count
        // are already updated when afterRun sees the timer.
        smart_timer::run(h.get());
        owner->afterRun(h);
        h.release();
        if (isStopped()) return;
    }
}

}  // namespace nystl
