#include "valuepool.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "nypool.h"

namespace quarnvm {

namespace {

nystl::nyFixedPool* pool = nullptr;
// The live blocks, kept beside the pool: a block is in it from the moment
// it is handed out until it is given back.
std::unordered_set<const void*>* liveBlocks = nullptr;
std::atomic<uint32_t> poolLock{0};
bool exitHookRegistered = false;
// Set by initValuePool, cleared by freeValuePool: the pool itself is made by
// the first handle, as most programs call no native module at all.
bool poolOpen = false;

class PoolLock {
public:
    PoolLock() {
        uint32_t expected = 0;
        while (!poolLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
    }
    ~PoolLock() { poolLock.store(0, std::memory_order_release); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

void freeAtExit() { KnlEnv::freeValuePool(); }

// Takes the block out of the live set; false when it was not there.
bool claim(const void* block) {
    PoolLock lock;
    return liveBlocks != nullptr && liveBlocks->erase(block) == 1;
}

// A claimed block back to the pool, cleared first.
void giveBack(ValueSlot* slot) {
    slot->clear();
    slot->~ValueSlot();
    PoolLock lock;
    if (pool) nystl::nyFixedPool::free(pool, slot);
}

// Under the pool's lock.
void makePool() {
    pool = nystl::nyFixedPool::create(0, sizeof(ValueSlot), 32, 8);
    if (pool == nullptr) return;
    liveBlocks = new std::unordered_set<const void*>();
    if (!exitHookRegistered) {
        exitHookRegistered = true;
        std::atexit(freeAtExit);
    }
}

}  // namespace

void KnlEnv::initValuePool() {
    PoolLock lock;
    poolOpen = true;
}

void KnlEnv::freeValuePool() {
    PoolLock lock;
    poolOpen = false;
    if (pool) nystl::nyFixedPool::destroy(pool);
    pool = nullptr;
    delete liveBlocks;
    liveBlocks = nullptr;
}

ValueSlot* KnlEnv::newValueHandle() {
    void* block = nullptr;
    {
        PoolLock lock;
        if (!pool && poolOpen) makePool();
        if (!pool) return nullptr;
        block = nystl::nyFixedPool::alloc(pool);
        if (!block) return nullptr;
        liveBlocks->insert(block);
    }
    return new (block) ValueSlot();
}

bool KnlEnv::deleteValueHandle(void* handle) {
    if (!handle || !claim(handle)) return false;
    giveBack(static_cast<ValueSlot*>(handle));
    return true;
}

bool KnlEnv::releaseResultHandle(void* handle, ValueSlot& result) {
    if (!handle || !claim(handle)) return false;
    auto* slot = static_cast<ValueSlot*>(handle);
    result.assign(*slot);
    giveBack(slot);
    return true;
}

uint64_t KnlEnv::liveValueHandles() {
    PoolLock lock;
    return liveBlocks ? liveBlocks->size() : 0;
}

}  // namespace quarnvm
