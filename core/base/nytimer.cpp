#include "nytimer.h"

#include <mutex>

#include "nysys.h"
#include "nythreadpool.h"

namespace nystl {

int64_t timer_monotonic_millis() { return static_cast<int64_t>(monotonic_millis()); }

nyTimerService::nyTimerService() : clock(&timer_monotonic_millis) {
    pthread_mutex_init(&stopMutex, nullptr);
    pthread_cond_init(&stopCond, nullptr);
}

nyTimerService::~nyTimerService() {
    pthread_cond_destroy(&stopCond);
    pthread_mutex_destroy(&stopMutex);
}

nyTimerService* nyTimerService::create(int threads, nyMillisClock clock) {
    nyTimerService* s = new nyTimerService();
    if (clock) s->clock = clock;
    if (!start(s, threads)) {
        s->shutdown();
        delete s;
        return nullptr;
    }
    return s;
}

void nyTimerService::destroy(nyTimerService* service) {
    if (service == nullptr) return;
    service->shutdown();
    delete service;
}

int nyTimerService::start(nyTimerService* s, int threads) {
    // A started service is left exactly as it is: clearing `stopping` here
    // would reopen a service whose destroy is under way (a run may call
    // start), and the stopper would then wait for ever.
    if (s->started) return 0;
    if (threads <= 0) threads = 2;
    s->stopping.store(0, std::memory_order_release);
    smart_timer::ensurePool();
    s->trigger.setService(s);
    s->workers.setService(s);
    nyThreadPool* pool = nyThreadPool::create(threads + 1, false, 0, 32);
    // Without every thread the trigger or a worker loop would never run.
    if (pool == nullptr || pool->threadCount() != static_cast<uint32_t>(threads + 1)) {
        nyThreadPool::destroy(pool, true);
        return 0;
    }
    s->pool = pool;
    s->started = 1;
    s->trigger.lock();
    pool->post(&s->trigger);
    s->trigger.waitStarted();
    s->trigger.unlock();
    for (int i = 0; i < threads; ++i) pool->post(&s->workers);
    return 1;
}

void nyTimerService::wakeTrigger() { trigger.reschedule(); }

uint32_t nyTimerService::allocId() {
    spin_guard g(idLock);
    if (!freeIds.empty()) {
        uint32_t id = freeIds.back();
        freeIds.pop_back();
        return id;
    }
    return ++lastId;
}

void nyTimerService::freeId(uint32_t id) {
    spin_guard g(idLock);
    if (id == lastId) {
        lastId = id - 1;
    } else {
        freeIds.push_back(id);
    }
}

uint32_t nyTimerService::schedule(nyTimerService* s, nyTimerCallback callback, void* arg, int32_t interval,
                                  int32_t count) {
    if (isStopping(s)) return 0;
    uint32_t id = s->allocId();
    nyTimerHandle h;
    smart_timer::create(h);
    if (h.empty()) {
        s->freeId(id);
        return 0;
    }
    smart_timer::setup(h.get(), id, interval, callback, arg, count, s->clock());
    {
        spin_guard g(s->treeLock);
        // Checked again under the lock: a stop that began after the first test
        // has already cancelled everything and would never see this timer.
        if (isStopping(s)) {
            s->freeId(id);
            return 0;
        }
        s->byId[id] = h;
        s->insertByDue(h);
    }
    s->wakeTrigger();
    return id;
}

// treeLock held. Among equal due times the earliest inserted fires first.
void nyTimerService::insertByDue(const nyTimerHandle& h) {
    byDue[smart_timer::getDue(h.get())].push_back(h);
    ++itemCount;
}

// treeLock held. Looks only at the list of the timer's current due time.
bool nyTimerService::eraseByDue(const nyTimerHandle& h) {
    auto node = byDue.find(smart_timer::getDue(h.get()));
    if (node == byDue.end()) return false;
    for (auto it = node->second.begin(); it != node->second.end(); ++it) {
        if (it->get() == h.get()) {
            node->second.erase(it);
            --itemCount;
            if (node->second.empty()) byDue.erase(node);
            return true;
        }
    }
    return false;
}

int64_t nyTimerService::earliestDue() {
    if (isStopping(this)) return 0;
    spin_guard g(treeLock);
    if (itemCount == 0) return 0;
    return smart_timer::getDue(byDue.begin()->second.front().get());
}

void nyTimerService::fireDue(int64_t due) {
    spin_guard g(treeLock);
    if (itemCount == 0) return;
    auto node = byDue.begin();
    nyTimerHandle h = node->second.front();
    if (smart_timer::getDue(h.get()) != due) return;
    node->second.pop_front();
    --itemCount;
    if (node->second.empty()) byDue.erase(node);
    dispatch(h);
}

void nyTimerService::dispatch(const nyTimerHandle& h) { workers.push(h); }

void nyTimerService::releaseTimer(const nyTimerHandle& h) {
    smart_timer::notifyEnd(h.get());
    freeId(smart_timer::getId(h.get()));
}

void nyTimerService::afterRun(const nyTimerHandle& h) {
    treeLock.lock();
    smart_timer* t = h.get();
    if (!smart_timer::isCancelled(t) && !smart_timer::isDone(t)) {
        insertByDue(h);
        treeLock.unlock();
        wakeTrigger();
        return;
    }
    byId.erase(smart_timer::getId(t));
    releaseTimer(h);
    treeLock.unlock();
    // The stopper is told only after the structure lock is released: it holds
    // stopMutex while it takes the structure lock, so signalling under the
    // structure lock could deadlock with it.
    if (isStopping(this)) {
        pthread_mutex_lock(&stopMutex);
        pthread_cond_signal(&stopCond);
        pthread_mutex_unlock(&stopMutex);
    }
    wakeTrigger();
}

int nyTimerService::cancel(nyTimerService* s, uint32_t id) {
    if (isStopping(s)) return 0;
    s->treeLock.lock();
    auto it = s->byId.find(id);
    if (it == s->byId.end()) {
        s->treeLock.unlock();
        return 0;
    }
    nyTimerHandle h = it->second;
    smart_timer::setCancelled(h.get());
    if (s->eraseByDue(h)) {
        s->byId.erase(it);
        s->treeLock.unlock();
        s->wakeTrigger();
        s->releaseTimer(h);
        return 1;
    }
    s->treeLock.unlock();
    return 1;
}

int nyTimerService::change(nyTimerService* s, uint32_t id, nyTimerCallback callback, void* arg, int32_t interval,
                           int32_t count, uint32_t flags) {
    if (isStopping(s)) return 0;
    s->treeLock.lock();
    auto it = s->byId.find(id);
    if (it == s->byId.end() || smart_timer::isCancelled(it->second.get())) {
        s->treeLock.unlock();
        return 0;
    }
    nyTimerHandle h = it->second;
    bool waiting = (flags & FIELD_INTERVAL) && s->eraseByDue(h);
    smart_timer::change(h.get(), interval, callback, arg, count, flags, s->clock());
    if (waiting) {
        s->insertByDue(h);
        s->treeLock.unlock();
        s->wakeTrigger();
        return 1;
    }
    s->treeLock.unlock();
    return 1;
}

int nyTimerService::query(nyTimerService* s, uint32_t id, nyTimerCallback* callback, void** arg, uint32_t* interval,
                          uint32_t* count, uint32_t flags) {
    if (isStopping(s)) return 0;
    spin_guard g(s->treeLock);
    auto it = s->byId.find(id);
    if (it == s->byId.end() || smart_timer::isCancelled(it->second.get())) return 0;
    return smart_timer::query(it->second.get(), interval, callback, arg, count, flags);
}

int nyTimerService::cancelAll() {
    treeLock.lock();
    for (auto it = byId.begin(); it != byId.end();) {
        auto next = std::next(it);
        nyTimerHandle h = it->second;
        smart_timer::setCancelled(h.get());
        if (eraseByDue(h)) {
            byId.erase(it);
            releaseTimer(h);
        }
        it = next;
    }
    treeLock.unlock();
    wakeTrigger();
    return 1;
}

uint64_t nyTimerService::liveCount() {
    spin_guard g(treeLock);
    return byId.size();
}

uint64_t nyTimerService::waitingCount() {
    spin_guard g(treeLock);
    return itemCount;
}

void nyTimerService::shutdown() {
    pthread_mutex_lock(&stopMutex);
    stopping.store(1, std::memory_order_release);
    cancelAll();
    // Timers queued or running at this point make their run and end in
    // afterRun, which signals stopCond once it has left the structure lock.
    // Each test of the id index happens under stopMutex, so no signal falls
    // between a test and the wait.
    while (liveCount() != 0) pthread_cond_wait(&stopCond, &stopMutex);
    // Released before the threads are stopped: a worker that has just ended
    // the last timer may still be on its way to signal under stopMutex.
    pthread_mutex_unlock(&stopMutex);
    trigger.stop();
    workers.stop();
    if (pool) {
        nyThreadPool::destroy(pool, true);
        pool = nullptr;
    }
    {
        spin_guard g(treeLock);
        byDue.clear();
        itemCount = 0;
        byId.clear();
    }
    spin_guard g(idLock);
    freeIds.clear();
    freeIds.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// The library's timer service

nyTimerService* global_timer_service = nullptr;
bool timer_service_started = false;

namespace {
std::mutex& timer_starter_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

bool timer_service_start(int threads, nyMillisClock clock) {
    std::lock_guard<std::mutex> g(timer_starter_mutex());
    if (global_timer_service) return true;
    global_timer_service = nyTimerService::create(threads, clock);
    timer_service_started = global_timer_service != nullptr;
    return timer_service_started;
}

void timer_service_stop() {
    nyTimerService* s = nullptr;
    {
        std::lock_guard<std::mutex> g(timer_starter_mutex());
        s = global_timer_service;
        global_timer_service = nullptr;
    }
    nyTimerService::destroy(s);
}

}  // namespace nystl
