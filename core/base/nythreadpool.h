// Worker thread pool: detached threads that run units of work, parked when
// idle, grown on demand and retired when the pool shrinks. run hands a context
// to an idle worker and blocks until one takes it; post never blocks and
// queues the context when no worker is free.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>

#include "nythread.h"

namespace nystl {

class nyThreadPool;

struct PoolWorker {
    uint64_t threadId = 0;  // kernel thread id, stored by the thread itself
    bool stop = false;
    nyThreadPool* pool = nullptr;
    nyIThreadContext* task = nullptr;
    std::list<PoolWorker*>::iterator entry;
    int list = 0;  // which of the pool's lists holds the entry
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

class nyThreadPool {
public:
    // A pool with up to initialThreads idle workers. The bounds are not
    // applied here; the first run applies them.
    static nyThreadPool* create(int initialThreads, bool dynamic, int minThreads, int maxThreads);
    // Stops every worker, waits until all have left, cancels what is still
    // queued and frees the pool. Null is ignored. Must not be called from a
    // context running on the same pool.
    static void destroy(nyThreadPool* pool, bool wait);

    // Brings idle + busy to target. Growing: whether every worker started.
    // Shrinking retires idle workers first, then busy ones (oldest first);
    // with wait it returns once the retired threads have ended.
    bool resize(uint32_t target, bool wait);
    bool setThreadCount(uint32_t target, bool wait) { return resize(target, wait); }
    // Stores the settings and applies the bounds.
    void configure(bool dynamic, uint32_t minThreads, uint32_t maxThreads);
    void setParameters(bool dynamic, uint32_t minThreads, uint32_t maxThreads) {
        configure(dynamic, minThreads, maxThreads);
    }
    // Hands ctx to the oldest idle worker, waiting for one (and adding workers
    // when dynamic). Returns the worker's kernel thread id, or 0 when the pool
    // has no worker and can start none (ctx is then not run).
    uint64_t run(nyIThreadContext* ctx);
    // Hands ctx to an idle worker, else to a new one while busy < maximum,
    // else queues it. Never waits.
    void post(nyIThreadContext* ctx);

    bool isDynamic() const { return dynamic.load(std::memory_order_relaxed); }
    uint32_t threadCount();
    uint32_t busyCount() const { return static_cast<uint32_t>(busy.load(std::memory_order_relaxed)); }
    uint64_t queueLength() const { return queuedN.load(std::memory_order_relaxed); }
    uint64_t queuedCount() const { return queueLength(); }
    uint32_t idleCount();

    static void* work(void* worker);

private:
    nyThreadPool() = default;
    ~nyThreadPool() = default;

    enum { LIST_IDLE = 0, LIST_BUSY = 1, LIST_STOPPING = 2 };

    void applyBounds();
    bool startWorker();
    uint32_t startWorkers(uint32_t n);
    uint64_t handOver(nyIThreadContext* ctx);
    void stopWorker(PoolWorker* w);
    void moveTo(PoolWorker* w, int list);
    void workerLoop(PoolWorker* w);
    uint64_t total() const { return lists[0].size() + lists[1].size() + lists[2].size(); }

    std::atomic<bool> dynamic{false};
    std::atomic<uint64_t> minThreads{0};
    std::atomic<uint64_t> maxThreads{0};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::list<PoolWorker*> lists[3];
    std::atomic<uint64_t> busy{0};
    std::deque<nyIThreadContext*> queue;
    std::atomic<uint64_t> queuedN{0};
};

// The library's process-wide worker pool, absent until started.
extern nyThreadPool* global_worker_pool;
extern bool worker_pool_started;

// Creates the library's worker pool (threads initial workers, growing on
// demand, 0 to 32 threads) unless one exists; returns the pool.
nyThreadPool* worker_pool_start(int threads);
// Starts the pool unless one exists; 1.
int worker_pool_ensure(int threads);
// Passes the settings to the pool when it exists; false when it does not.
bool worker_pool_configure(bool dynamic, int minThreads, int maxThreads);
// Destroys the library's worker pool, waiting for its threads.
void worker_pool_stop();

}  // namespace nystl
