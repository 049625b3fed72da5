// The engine's structure: construction, start and stop, the event loop, the
// batch queue and the workers.
#include "nyquant.h"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "nylog.h"
#include "nyruntime.h"
#include "nythreadpool.h"
#include "nytimer.h"
#include "nyvector.h"

namespace nystl {

namespace {

// One worker: takes its share of each batch and dispatches it.
class nyquantworker final : public nyIThreadContext {
public:
    explicit nyquantworker(nyquant* e) : engine(e) {}

    // Claims the next index under the mutex, so indexes follow the order in which pool threads
    // arrive, not the order of creation. With four workers they are 0 to 3, the range that
    // takeEvents compares with ident % 4; start sets the counter back to 0 beforehand.
    void run() override {
        {
            nyScopedUnlock hold(&engine->workerIndexMutex);
            index = engine->workerIndex++;
        }
        bufferSize = engine->bufferSize.load(std::memory_order_relaxed);
        buffer = new uint8_t[bufferSize];
        engine->workerStarted();
        while (engine->quit.load(std::memory_order_acquire) == 0) {
            if (engine->takeEvents(index, events) < 0) break;
            for (uint64_t i = 0; i < events.count; ++i) {
                if (events[i].ident == -1) continue;
                engine->dispatch(events[i], buffer, bufferSize);
            }
        }
    }

    // The buffer and the object go after workerFinished, and the engine is not touched again: once
    // the last worker has signed off, a waiting stop goes on to tear the engine down.
    void finish() override {
        engine->workerFinished();
        delete[] buffer;
        delete this;
    }

    void cancel() override {}

    ~nyquantworker() = default;

private:

    uint32_t index = 0;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    nyquant* engine;
    nyvector<platform::kevent_rec> events;
};

}  // namespace

nyquant::nyquant() {
    {
        spin_guard g(poolLock);
        contextPool = nyFixedPool::create(0, sizeof(io_context), 1677722, 4);
    }
    lockCondInit(&stateLc);
    lockCondInit(&queue.a);
    lockCondInit(&queue.b);
    pthread_mutex_init(&workerIndexMutex, nullptr);
}

// The event loop and the workers must have ended before this runs, because the queue and state
// locks they wait on are destroyed ahead of the thread pool.
nyquant::~nyquant() {
    if (udpRecord) smart_context::release(udpRecord);
    udpRecord = nullptr;
    pending.clear();
    if (nyTimerService* t = idleTimers.exchange(nullptr)) nyTimerService::destroy(t);
    pthread_mutex_destroy(&workerIndexMutex);
    freeQueue();
    lockCondDestroy(&queue.a);
    lockCondDestroy(&queue.b);
    lockCondDestroy(&stateLc);
    for (auto* n = connections.first(); n; n = connections.next(n)) smart_context::release(n->element.value);
    connections.clear();
    if (contextPool) nyFixedPool::destroy(contextPool);
    if (pool) nyThreadPool::destroy(pool, true);
}

// ---------------------------------------------------------------------------
// Configuration

bool nyquant::setThreads(uint32_t n) {
    {
        spin_guard g(runningLock);
        if (running > 0) return false;
    }
    // 200 is stored as 128, and 0 is accepted: it leaves the choice to start. Stop puts the value
    // back to 0, so a fixed count has to be set again before a restart.
    workerCount.store(n < QUANT_MAX_WORKERS ? n : QUANT_MAX_WORKERS);
    return true;
}

bool nyquant::setBufferSize(uint32_t n) {
    if (n > QUANT_MAX_BUFFER || handler.load() != nullptr) return false;
    bufferSize.store(n);
    return true;
}

void nyquant::setIdleTimeout(uint32_t ms) {
    idleEnabled.store(ms != 0);
    idleLimit.store(ms);
}

// ---------------------------------------------------------------------------
// Registration

bool nyquant::registerEvent(int fd, uint32_t mask, uint32_t optype, int op) {
    int16_t filter;
    // Both bits: queued output waits for room to write while input goes on.
    if ((mask & 3) == 3 && (optype == QOP_TCP_PENDING_OUT || optype == QOP_UDP_PENDING_OUT))
        filter = platform::KEV_FILTER_READWRITE;
    else if (mask & 1) filter = platform::KEV_FILTER_READ;
    else if (mask & 2) filter = platform::KEV_FILTER_WRITE;
    else filter = 0;
    switch (op) {
        case REG_ADD:
            // KEV_CLEAR reports a change of readiness once, not for as long as it lasts, so
            // accepting and receiving have to go on until the socket has nothing left. The
            // operation type returns as the event's udata, by which dispatch chooses its case.
            return platform::kq_change(kq, fd, filter, platform::KEV_ADD | platform::KEV_CLEAR, optype) == 0;
        case REG_DELETE:
            return platform::kq_change(kq, fd, filter, platform::KEV_DELETE, optype) == 0;
        case REG_SWITCH:
            return platform::kq_switch(kq, fd, filter, optype) == 0;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// State word

void nyquant::setState(uint32_t bits, bool on) {
    nyScopedUnlock hold(&stateLc.mutex);
    if (on) stateCurrent |= bits;
    else stateCurrent &= ~bits;
    pthread_cond_broadcast(&stateLc.cond);
}

void nyquant::waitState() {
    // Waiting for the stop state also waits for the workers that were not
    // the last one: each of them still takes the state lock on its way out.
    nyScopedUnlock hold(&stateLc.mutex);
    while (stateCurrent != stateTarget || (stateTarget == 0 && liveWorkers != 0))
        pthread_cond_wait(&stateLc.cond, &stateLc.mutex);
}

void nyquant::workerStarted() {
    bool all;
    {
        spin_guard g(runningLock);
        ++running;
        // The worker that brings the count up to workerCount reports for the whole group; with
        // four workers that is the fourth. The state mutex is taken after the spin lock is
        // released, so nobody spins while this thread sleeps.
        all = static_cast<uint32_t>(running) == workerCount.load();
    }
    if (all) setState(STATE_WORKERS, true);
}

void nyquant::workerFinished() {
    bool last;
    {
        spin_guard g(runningLock);
        last = running == 1;
        --running;
    }
    // With two workers, the first to leave takes running from 2 to 1 and liveWorkers to 1, and the
    // bit stays; the second takes both to 0 and clears it. The broadcast is needed for both, since
    // waitState also looks at liveWorkers.
    nyScopedUnlock hold(&stateLc.mutex);
    if (last) stateCurrent &= ~STATE_WORKERS;
    --liveWorkers;
    pthread_cond_broadcast(&stateLc.cond);
}

// ---------------------------------------------------------------------------
// Batch queue

void nyquant::resetQueue(uint32_t batches) {
    freeQueue();
    nyScopedUnlock holdA(&queue.a.mutex);
    {
        // Where both locks are held, A is taken before B, as in takeEvents and stop. The opposite
        // order could deadlock against a worker that recycles a batch.
        nyScopedUnlock holdB(&queue.b.mutex);
        queue.batches = new event_batch[batches];
        queue.batchCount = batches;
        for (uint32_t i = 0; i < batches; ++i) {
            queue.batches[i].count = 0;
            queue.batches[i].handedOut = 0;
            queue.free.push_back(&queue.batches[i]);
        }
        queue.quit = 0;
    }
    pthread_cond_broadcast(&queue.a.cond);
}

void nyquant::freeQueue() {
    nyScopedUnlock holdA(&queue.a.mutex);
    nyScopedUnlock holdB(&queue.b.mutex);
    queue.ready.clear();
    queue.free.clear();
    delete[] queue.batches;
    queue.batches = nullptr;
    queue.batchCount = 0;
}

// Collects this worker's events from all ready batches and blocks while there are none. Events are
// copied out, so a batch can be recycled and harvested into again while dispatch still works on
// its events.
int nyquant::takeEvents(uint32_t index, nyvector<platform::kevent_rec>& out) {
    out.clear();
    uint32_t n = workerCount.load(std::memory_order_relaxed);
    nyScopedUnlock hold(&queue.a.mutex);
    for (;;) {
        while (queue.ready.empty()) {
            if (queue.quit) return -1;
            pthread_cond_wait(&queue.a.cond, &queue.a.mutex);
        }
        if (queue.quit) return -1;
        int taken = 0;
        for (auto it = queue.ready.begin(); it != queue.ready.end() && !queue.quit;) {
            event_batch* b = *it;
            // A batch is recycled on the pass after its last event was handed out. With count 3,
            // descriptors 8, 9 and 12 and four workers, index 0 takes 8 and 12, index 1 takes 9,
            // and whoever walks the list next finds 3 == 3 and returns it to the free list.
            if (b->handedOut == b->count) {
                it = queue.ready.erase(it);
                nyScopedUnlock holdB(&queue.b.mutex);
                queue.free.push_back(b);
                pthread_cond_signal(&queue.b.cond);
                continue;
            }
            // Without this mark a worker would take the same events again on its next pass, as the
            // batch stays in the list until the others have had their share.
            if (!b->visited[index]) {
                b->visited[index] = 1;
                int copied = 0;
                for (int i = 0; i < b->count; ++i) {
                    int32_t ident = static_cast<int32_t>(b->events[i].ident);
                    if (ident % static_cast<int32_t>(n) == static_cast<int32_t>(index)) {
                        out.push_back(b->events[i]);
                        ++copied;
                    }
                }
                b->handedOut += copied;
                taken += copied;
            }
            ++it;
        }
        if (taken > 0) return taken;
        if (queue.quit) return -1;
        // Batches may still be listed here, but they hold nothing for this index, so the wait is
        // for a new one and not for a non-empty list.
        pthread_cond_wait(&queue.a.cond, &queue.a.mutex);
    }
}

// ---------------------------------------------------------------------------
// The event loop

void nyquant::run() {
    setState(STATE_LOOP, true);
    while (quit.load(std::memory_order_acquire) == 0) {
        event_batch* batch = nullptr;
        {
            nyScopedUnlock hold(&queue.b.mutex);
            // With no free batch the loop stops harvesting until a worker recycles one, so a slow
            // handler holds back intake rather than growing the queue.
            while (queue.free.empty() && !queue.quit) {
                log_printf(QLOG_INFO, "wait recycle");
                pthread_cond_wait(&queue.b.cond, &queue.b.mutex);
            }
            if (!queue.quit) {
                batch = queue.free.front();
                queue.free.pop_front();
            }
        }
        if (batch == nullptr) {
            log_printf(QLOG_INFO, "recv quit signal");
            break;
        }
        // Cleared before the batch is published, for marks left from its last round would make
        // workers pass over the new events.
        batch->count = 0;
        batch->handedOut = 0;
        std::memset(batch->visited, 0, sizeof(batch->visited));
        int n;
        for (;;) {
            n = platform::kq_harvest(kq, batch->events, QUANT_BATCH_EVENTS, -1);
            if (n >= 0 || errno != EINTR || quit.load(std::memory_order_acquire) != 0) break;
        }
        if (n < 0) {
            // Nothing will be harvested any more; say so, and refuse new work
            // until stop.
            log_printf(QLOG_FATAL, "event harvest failed:[%d]", errno);
            loopFailed.store(true, std::memory_order_release);
            nyScopedUnlock hold(&queue.b.mutex);
            queue.free.push_back(batch);
            break;
        }
        if (quit.load(std::memory_order_acquire) != 0) {
            nyScopedUnlock hold(&queue.b.mutex);
            queue.free.push_back(batch);
            break;
        }
        batch->count = n;
        nyScopedUnlock hold(&queue.a.mutex);
        queue.ready.push_back(batch);
        // Which worker is concerned depends on the descriptor numbers, so all are woken; a single
        // signal could reach one with no share and leave the events lying.
        pthread_cond_broadcast(&queue.a.cond);
    }
    // The wake-up pipe is closed by stop once the loop has ended, so stop
    // never writes into a descriptor number that was handed out again.
}

void nyquant::finish() { setState(STATE_LOOP, false); }

// ---------------------------------------------------------------------------
// Start and stop

void nyquant::raiseFileLimit() {
    // The largest limit the system grants, found by halving the range. The
    // search starts at the current hard limit, so it never lowers a limit the
    // process already has.
    struct rlimit cur;
    uint64_t low = 1, high = 0xF0000000ull;
    // low is a limit taken as granted and high one that is not; starting at a hard limit of 1024,
    // the first try is 2013266432. A hard limit at or above high skips the search.
    if (getrlimit(RLIMIT_NOFILE, &cur) == 0 && cur.rlim_max != RLIM_INFINITY && cur.rlim_max > low)
        low = cur.rlim_max < high ? cur.rlim_max : high - 1;
    bool raised = false;
    while (high - 1 > low) {
        uint64_t mid = low + (high - low) / 2;
        struct rlimit r;
        r.rlim_cur = r.rlim_max = mid;
        if (setrlimit(RLIMIT_NOFILE, &r) == 0) {
            low = mid;
            raised = true;
        } else {
            high = mid;
        }
    }
    if (!raised) {
        struct rlimit r;
        r.rlim_cur = r.rlim_max = low;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

bool nyquant::start(nyIAsyncDirectInput* h, uint32_t m, uint16_t port) {
    quit.store(0);
    loopFailed.store(false);
    handler.store(h);
    mode.store(m);
    {
        // Reset before any thread is started, or the bits set by an early worker would be lost and
        // waitState would never return.
        nyScopedUnlock hold(&stateLc.mutex);
        stateCurrent = 0;
        stateTarget = STATE_LOOP | STATE_WORKERS;
    }
    raiseFileLimit();
    kq = platform::kq_create();
    if (kq < 0) {
        shutdownAfterFailedStart();
        return false;
    }
    int fds[2];
    if (!platform::kq_wakeup_pipe(fds)) {
        int e = errno;
        shutdownAfterFailedStart();
        errno = e;
        return false;
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    registerEvent(wakeRead, 1, QOP_WAKEUP, REG_ADD);

    nyTimerService* timers = runtime_timer_service_create(2);
    if (timers == nullptr) {
        shutdownAfterFailedStart();
        return false;
    }
    idleTimers.store(timers);

    {
        spin_guard g(runningLock);
        running = 0;
    }
    uint32_t n = workerCount.load();
    // Eight processors give 16 workers, 100 give 128, and an unknown number gives 2. The result is
    // stored because takeEvents divides by it and workerStarted compares with it.
    if (n == 0) {
        long cpus = sysconf(_SC_NPROCESSORS_CONF);
        uint64_t d = cpus > 0 ? 2 * static_cast<uint64_t>(cpus) : 2;
        n = static_cast<uint32_t>(d < QUANT_MAX_WORKERS ? d : QUANT_MAX_WORKERS);
        workerCount.store(n);
    }
    if (pool) {
        pool->setThreadCount(n + 1, false);
    } else {
        // The n workers and the event loop each hold a thread until stop, hence n + 1; with fewer,
        // one of them would wait for a thread and start would wait for its state bit.
        pool = nyThreadPool::create(static_cast<int>(n + 1), false, 0, static_cast<int>(n + 1 + QUANT_MAX_WORKERS));
        if (pool == nullptr) {
            shutdownAfterFailedStart();
            return false;
        }
    }
    resetQueue(n + 1);
    {
        nyScopedUnlock hold(&workerIndexMutex);
        workerIndex = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        nyquantworker* w = new nyquantworker(this);
        {
            // Counted before the pool gets the worker: it may run and finish at once, and its
            // decrement must find the increment done.
            nyScopedUnlock hold(&stateLc.mutex);
            ++liveWorkers;
        }
        if (pool->run(w) == 0) {
            delete w;
            {
                nyScopedUnlock hold(&stateLc.mutex);
                --liveWorkers;
            }
            shutdownAfterFailedStart();
            return false;
        }
    }

    if (port != 0) {
        if ((m & MODE_TCP) && !openListenSocket(port)) {
            int e = errno;
            shutdownAfterFailedStart();
            errno = e;
            return false;
        }
        if ((m & MODE_UDP) && !openUdpSocket(port)) {
            int e = errno;
            shutdownAfterFailedStart();
            errno = e;
            return false;
        }
    }
    // Set before the loop runs, since connect refuses until then and the handler may call it from
    // an early event.
    started = true;
    if (pool->run(static_cast<nyIThreadContext*>(this)) == 0) {
        shutdownAfterFailedStart();
        return false;
    }
    waitState();
    return true;
}

void nyquant::shutdownAfterFailedStart() {
    // Whatever started is taken down again; quit stays set so that a later
    // stop has nothing to wait for.
    quit.store(1);
    {
        // The quit flag is set with both locks held, so a worker or the loop cannot test it, find
        // it clear and then sleep through the broadcast.
        nyScopedUnlock holdA(&queue.a.mutex);
        {
            nyScopedUnlock holdB(&queue.b.mutex);
            queue.quit = 1;
            pthread_cond_broadcast(&queue.b.cond);
        }
        pthread_cond_broadcast(&queue.a.cond);
    }
    {
        // Every worker handed to the pool has to be gone, also those that
        // had not yet counted themselves as running.
        {
            nyScopedUnlock hold(&stateLc.mutex);
            stateTarget = 0;
        }
        waitState();
    }
    if (nyTimerService* t = idleTimers.exchange(nullptr)) nyTimerService::destroy(t);
    if (listenFd > 0) close(listenFd);
    if (udpRecord) {
        // The map and udpRecord hold a reference each. The socket closes with the last one, so
        // udpFd is not closed here directly.
        if (smart_context* c = unmap(udpFd)) smart_context::release(c);
        smart_context* rec = udpRecord;
        udpRecord = nullptr;
        smart_context::release(rec);
    } else if (udpFd > 0) {
        close(udpFd);
    }
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
    wakeRead = wakeWrite = -1;
    if (kq >= 0) platform::kq_close(kq);
    kq = -1;
    freeQueue();
    started = false;
    uint32_t q = quit.load();
    backToDefaults();
    quit.store(q);
}

void nyquant::backToDefaults() {
    listenFd = 0;
    udpFd = 0;
    workerCount.store(0);
    {
        spin_guard g(runningLock);
        running = 0;
    }
    idleEnabled.store(true);
    idleLimit.store(900000);
    bufferSize.store(1024);
    quit.store(0);
    handler.store(nullptr);
}

void nyquant::stop() {
    {
        // Only the target moves: the loop or the workers may have ended
        // already, and their bits say so.
        nyScopedUnlock hold(&stateLc.mutex);
        stateTarget = 0;
    }
    // A second call, or one after a failed start, ends here, so descriptors are not closed twice.
    if (quit.load() != 0 || !started) return;
    quit.store(1);
    if (listenFd > 0) close(listenFd);
    {
        static const uint8_t zeros[8] = {};
        // The bytes mean nothing to dispatch; their arrival ends the harvest the loop may be
        // blocked in, so that it sees quit.
        ssize_t w = write(wakeWrite, zeros, sizeof(zeros));
        (void)w;
    }
    {
        nyScopedUnlock holdA(&queue.a.mutex);
        {
            nyScopedUnlock holdB(&queue.b.mutex);
            queue.quit = 1;
            pthread_cond_broadcast(&queue.b.cond);
        }
        pthread_cond_broadcast(&queue.a.cond);
    }
    // Must not be reached from a handler callback on a worker thread: that worker could not
    // finish, and this wait would not end.
    waitState();
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
    freeQueue();
    // Timers end here; the records then forget them, since their service is gone.
    if (nyTimerService* t = idleTimers.exchange(nullptr)) nyTimerService::destroy(t);
    {
        mapLock.lock_shared();
        for (auto* node = connections.first(); node; node = connections.next(node)) {
            smart_context* c = node->element.value;
            spin_guard g(c->timerLock);
            c->timerId = 0;
            c->timerService = nullptr;
        }
        mapLock.unlock_shared();
    }
    // The lock covers the look-up of one key and is dropped before the close, because unmap takes
    // it exclusively. Starting again at the first node each time keeps the walk valid while
    // records disappear.
    for (;;) {
        int fd = -1;
        mapLock.lock_shared();
        if (auto* node = connections.first()) fd = node->element.key;
        mapLock.unlock_shared();
        if (fd < 0) break;
        if (udpRecord && fd == udpFd) {
            if (smart_context* c = unmap(fd)) smart_context::release(c);
        } else {
            closeConnection(fd);
        }
    }
    for (;;) {
        int fd = -1;
        socket_fd entry{nullptr, 0};
        {
            spin_guard g(pendingLock);
            if (auto* node = pending.first()) {
                fd = node->element.key;
                entry = node->element.value;
                pending.erase(node);
            }
        }
        if (fd < 0) break;
        scoped_context ctx(IO_KIND_TCP, nullptr, fd);
        if (nyIAsyncDirectInput* h = handler.load())
            h->onEvent(this, IO_EVENT_CONNECT_FAILED, entry.userData, false, &ctx, 0);
        close(fd);
    }
    platform::kq_close(kq);
    kq = -1;
    // The context pool is not emptied: contexts the user still holds stay
    // valid until released, and go with the engine at the latest.
    if (udpRecord) {
        smart_context* rec = udpRecord;
        udpRecord = nullptr;
        smart_context::release(rec);
    }
    started = false;
    // Last, because the closing above still reports to the handler.
    backToDefaults();
}

}  // namespace nystl
