/*
 * Runs contexts on detached threads, each with a PoolWorker record that has its own mutex and
 * condition. The pool mutex guards the idle, busy and stopping lists and the queue of waiting
 * contexts. Work reaches a worker through handOver, called by run and post, or when a worker that
 * has finished takes the front of the queue. Where both mutexes are held, the pool mutex is taken
 * first. Retired workers move to the stopping list, unlink themselves and free their own record,
 * which resize and destroy can wait for. The closing functions keep one process-wide pool.
 */
#include "nythreadpool.h"

#include <algorithm>
#include <mutex>

#include "nysys.h"

namespace nystl {

nyThreadPool* nyThreadPool::create(int initialThreads, bool dynamic, int minThreads, int maxThreads) {
    nyThreadPool* pool = new nyThreadPool();
    pthread_mutex_init(&pool->mutex, nullptr);
    pthread_cond_init(&pool->cond, nullptr);
    pool->dynamic.store(dynamic);
    pool->minThreads.store(static_cast<uint64_t>(static_cast<int64_t>(minThreads)));
    // Sign extension turns a negative maximum into a huge one: -1 becomes 2^64 - 1, which no
    // worker count exceeds.
    pool->maxThreads.store(static_cast<uint64_t>(static_cast<int64_t>(maxThreads)));
    pthread_mutex_lock(&pool->mutex);
    if (initialThreads > 0) pool->startWorkers(static_cast<uint32_t>(initialThreads));
    pthread_mutex_unlock(&pool->mutex);
    return pool;
}

// Pool mutex held. The new thread stores its kernel id before we go on, so
// run can return it at once.
bool nyThreadPool::startWorker() {
    PoolWorker* w = new PoolWorker();
    w->pool = this;
    pthread_mutex_init(&w->mutex, nullptr);
    pthread_cond_init(&w->cond, nullptr);
    pthread_mutex_lock(&w->mutex);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, &nyThreadPool::work, w) != 0) {
        pthread_mutex_unlock(&w->mutex);
        pthread_cond_destroy(&w->cond);
        pthread_mutex_destroy(&w->mutex);
        delete w;
        return false;
    }
    while (w->threadId == 0) pthread_cond_wait(&w->cond, &w->mutex);
    pthread_mutex_unlock(&w->mutex);
    // The new thread's first step in workerLoop is to take the pool mutex, which our caller still
    // holds, so entry and list are set before the thread can use them.
    lists[LIST_IDLE].push_back(w);
    w->entry = std::prev(lists[LIST_IDLE].end());
    w->list = LIST_IDLE;
    return true;
}

uint32_t nyThreadPool::startWorkers(uint32_t n) {
    uint32_t started = 0;
    while (started < n && startWorker()) ++started;
    return started;
}

void nyThreadPool::moveTo(PoolWorker* w, int list) {
    // The atomic busy mirrors the size of the busy list so that busyCount can read it without the
    // mutex. Splicing moves the list node itself, so w->entry stays valid, and adding at the end
    // keeps the longest-listed worker at the front.
    if (w->list == LIST_BUSY) busy.fetch_sub(1, std::memory_order_relaxed);
    if (list == LIST_BUSY) busy.fetch_add(1, std::memory_order_relaxed);
    lists[list].splice(lists[list].end(), lists[w->list], w->entry);
    w->list = list;
}

// Pool mutex held, idle list not empty.
uint64_t nyThreadPool::handOver(nyIThreadContext* ctx) {
    PoolWorker* w = lists[LIST_IDLE].front();
    moveTo(w, LIST_BUSY);
    pthread_mutex_lock(&w->mutex);
    w->task = ctx;
    pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&w->mutex);
    // Reading the id after releasing the worker's mutex is fine: the worker cannot free its record
    // without the pool mutex, which the caller holds.
    return w->threadId;
}

// Pool mutex held.
void nyThreadPool::stopWorker(PoolWorker* w) {
    pthread_mutex_lock(&w->mutex);
    w->stop = true;
    pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&w->mutex);
    moveTo(w, LIST_STOPPING);
}

void* nyThreadPool::work(void* arg) {
    PoolWorker* w = static_cast<PoolWorker*>(arg);
    // Nobody joins these threads; their end is seen only through the pool's lists.
    pthread_detach(pthread_self());
    pthread_mutex_lock(&w->mutex);
    w->threadId = current_thread_id();
    pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&w->mutex);
    w->pool->workerLoop(w);
    return nullptr;
}

void nyThreadPool::workerLoop(PoolWorker* w) {
    pthread_mutex_lock(&mutex);
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
    for (;;) {
        pthread_mutex_lock(&w->mutex);
        // The task is tested before stop, so a worker that was given work and then retired before
        // it woke still runs that work.
        while (w->task == nullptr) {
            if (w->stop) {
                // Leaving: unlink from the stopping list, tell the waiters.
                pthread_mutex_unlock(&w->mutex);
                // The worker's mutex was released first because handOver and stopWorker lock in
                // the order pool, worker; holding it here could deadlock. stopWorker sets stop and
                // moves the entry under one hold of the pool mutex, so the entry is already in the
                // stopping list.
                pthread_mutex_lock(&mutex);
                lists[w->list].erase(w->entry);
                if (w->list == LIST_BUSY) busy.fetch_sub(1, std::memory_order_relaxed);
                pthread_cond_broadcast(&cond);
                pthread_mutex_unlock(&mutex);
                // From here only w may be touched: with the entry gone and the mutex released,
                // destroy may free the pool.
                pthread_cond_destroy(&w->cond);
                pthread_mutex_destroy(&w->mutex);
                delete w;
                return;
            }
            pthread_cond_wait(&w->cond, &w->mutex);
        }
        nyIThreadContext* task = w->task;
        pthread_mutex_unlock(&w->mutex);

        task->run();
        task->finish();

        pthread_mutex_lock(&mutex);
        nyIThreadContext* next = nullptr;
        // A retired worker takes queued work too, so it leaves only once it finds the queue empty.
        if (!queue.empty()) {
            next = queue.front();
            queue.pop_front();
            queuedN.store(queue.size(), std::memory_order_relaxed);
        }
        pthread_mutex_lock(&w->mutex);
        w->task = next;
        bool stopped = w->stop;
        pthread_mutex_unlock(&w->mutex);
        // A retired worker must stay in the stopping list, where run and post cannot pick it; the
        // next pass of the loop lets it leave.
        if (next == nullptr && !stopped) {
            moveTo(w, LIST_IDLE);
            pthread_cond_signal(&cond);
        }
        pthread_mutex_unlock(&mutex);
    }
}

bool nyThreadPool::resize(uint32_t target, bool wait) {
    bool result = true;
    pthread_mutex_lock(&mutex);
    // Workers already stopping are not counted. With 2 idle, 3 busy and target 1, n is 4: both
    // idle workers retire, then the two at the front of the busy list.
    uint64_t current = lists[LIST_IDLE].size() + lists[LIST_BUSY].size();
    if (current < target) {
        uint32_t want = target - static_cast<uint32_t>(current);
        result = startWorkers(want) == want;
    } else if (current > target) {
        uint64_t n = current - target;
        while (n > 0 && !lists[LIST_IDLE].empty()) {
            stopWorker(lists[LIST_IDLE].front());
            --n;
        }
        while (n > 0 && !lists[LIST_BUSY].empty()) {
            stopWorker(lists[LIST_BUSY].front());
            --n;
        }
        // A context running on this pool must not wait here: if its own worker is among the
        // retired, the wait never ends.
        if (wait) {
            // Until the retired threads have left (more may have been added or
            // retired meanwhile by other callers).
            while (lists[LIST_STOPPING].size() > 0 && total() > target) pthread_cond_wait(&cond, &mutex);
        }
    }
    pthread_mutex_unlock(&mutex);
    return result;
}

// Includes retired threads that have not left yet, so after a shrink without wait the result can
// still exceed the target.
uint32_t nyThreadPool::threadCount() {
    pthread_mutex_lock(&mutex);
    uint32_t n = static_cast<uint32_t>(total());
    pthread_mutex_unlock(&mutex);
    return n;
}

uint32_t nyThreadPool::idleCount() {
    pthread_mutex_lock(&mutex);
    uint32_t n = static_cast<uint32_t>(lists[LIST_IDLE].size());
    pthread_mutex_unlock(&mutex);
    return n;
}

void nyThreadPool::applyBounds() {
    pthread_mutex_lock(&mutex);
    uint64_t t = total();
    // Released because resize takes this mutex itself; it also counts the workers again.
    pthread_mutex_unlock(&mutex);
    uint64_t lo = minThreads.load(std::memory_order_relaxed);
    uint64_t hi = maxThreads.load(std::memory_order_relaxed);
    if (t < lo) {
        resize(static_cast<uint32_t>(lo), false);
    } else if (t > hi) {
        resize(static_cast<uint32_t>(hi), false);
    }
}

void nyThreadPool::configure(bool dyn, uint32_t lo, uint32_t hi) {
    dynamic.store(dyn, std::memory_order_relaxed);
    minThreads.store(lo, std::memory_order_relaxed);
    maxThreads.store(hi, std::memory_order_relaxed);
    applyBounds();
}

uint64_t nyThreadPool::run(nyIThreadContext* ctx) {
    applyBounds();
    pthread_mutex_lock(&mutex);
    for (;;) {
        if (!lists[LIST_IDLE].empty()) {
            uint64_t tid = handOver(ctx);
            pthread_mutex_unlock(&mutex);
            return tid;
        }
        uint64_t b = lists[LIST_BUSY].size();
        uint64_t hi = maxThreads.load(std::memory_order_relaxed);
        if (dynamic.load(std::memory_order_relaxed) && b < hi) {
            // Roughly doubles the pool within the maximum: with hi 32, 3 busy workers add min(4,
            // 29) = 4, and 20 add min(21, 12) = 12. The mutex stays held, so the next pass is sure
            // to find an idle worker.
            uint64_t k = std::min(b + 1, hi - b);
            if (startWorkers(static_cast<uint32_t>(k)) > 0) continue;
        }
        // With no idle or busy worker left, no running context could finish and free one, so
        // waiting would be pointless.
        if (b == 0) {
            pthread_mutex_unlock(&mutex);
            return 0;
        }
        pthread_cond_wait(&cond, &mutex);
    }
}

// Unlike run, this does not apply the bounds, so a pool created above its maximum keeps its extra
// threads.
void nyThreadPool::post(nyIThreadContext* ctx) {
    pthread_mutex_lock(&mutex);
    if (lists[LIST_IDLE].empty() && lists[LIST_BUSY].size() < maxThreads.load(std::memory_order_relaxed)) {
        startWorker();
    }
    if (!lists[LIST_IDLE].empty()) {
        handOver(ctx);
    } else {
        queue.push_back(ctx);
        queuedN.store(queue.size(), std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&mutex);
}

void nyThreadPool::destroy(nyThreadPool* pool, bool wait) {
    if (pool == nullptr) return;
    // Twice: the first pass honours the caller's wait flag, the second always
    // waits, so no thread of the pool outlives it.
    for (int pass = 0; pass < 2; ++pass) {
        pthread_mutex_lock(&pool->mutex);
        while (!pool->lists[LIST_IDLE].empty()) pool->stopWorker(pool->lists[LIST_IDLE].front());
        while (!pool->lists[LIST_BUSY].empty()) pool->stopWorker(pool->lists[LIST_BUSY].front());
        if (wait || pass == 1) {
            while (pool->total() != 0) pthread_cond_wait(&pool->cond, &pool->mutex);
        }
        pthread_mutex_unlock(&pool->mutex);
    }
    pthread_mutex_lock(&pool->mutex);
    std::deque<nyIThreadContext*> left;
    left.swap(pool->queue);
    pool->queuedN.store(0, std::memory_order_relaxed);
    // cancel is called with the pool mutex held, so it must not post to this pool.
    for (nyIThreadContext* ctx : left) {
        if (ctx) ctx->cancel();
    }
    pthread_mutex_unlock(&pool->mutex);
    pthread_cond_destroy(&pool->cond);
    pthread_mutex_destroy(&pool->mutex);
    delete pool;
}

nyThreadPool* global_worker_pool = nullptr;
bool worker_pool_started = false;

namespace {
std::mutex& starter_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

nyThreadPool* worker_pool_start(int threads) {
    std::lock_guard<std::mutex> g(starter_mutex());
    if (global_worker_pool == nullptr) {
        // A count above 32 is trimmed only by the first run: 40 initial workers become 32.
        global_worker_pool = nyThreadPool::create(threads, true, 0, 32);
    }
    worker_pool_started = true;
    return global_worker_pool;
}

int worker_pool_ensure(int threads) {
    worker_pool_start(threads);
    return 1;
}

bool worker_pool_configure(bool dynamic, int minThreads, int maxThreads) {
    nyThreadPool* pool = global_worker_pool;
    // The flag stays set after worker_pool_stop, so it is the null pointer that makes this false
    // then.
    if (!worker_pool_started || pool == nullptr) return false;
    pool->configure(dynamic, static_cast<uint32_t>(minThreads), static_cast<uint32_t>(maxThreads));
    return true;
}

void worker_pool_stop() {
    nyThreadPool* pool = nullptr;
    {
        // Only the pointer is taken under the lock. The wait for the threads happens outside it,
        // so a start meanwhile is not held up and creates a new pool, and a second stop finds
        // null.
        std::lock_guard<std::mutex> g(starter_mutex());
        pool = global_worker_pool;
        global_worker_pool = nullptr;
    }
    nyThreadPool::destroy(pool, true);
}

}  // namespace nystl
