#include "nyinit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nyjson.h"
#include "nythreadpool.h"
#include "nytimer.h"

namespace nystl {

namespace {

bool g_started = false;

inline std::atomic_ref<uint64_t> lock_word(nySizeClass& c) { return std::atomic_ref<uint64_t>(c.lock); }

void class_lock(nySizeClass& c) {
  auto word = lock_word(c);
  uint64_t expected = 0;
  while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    expected = 0;
  }
}

void class_unlock(nySizeClass& c) { lock_word(c).store(0, std::memory_order_release); }

inline nyFixedPool* class_pool(nySizeClass& c) {
  return std::atomic_ref<nyFixedPool*>(c.pool).load(std::memory_order_acquire);
}

}  // namespace

nySizeClass* nySmallAllocator::table = nullptr;

namespace {
// The size-class table: zero from the start, in memory the process touches
// only where a size is used (most programs, the compiler among them, use
// none), where clearing a table from the heap wrote all 24 KiB at start-up.
// The library is started once, so it is never handed out twice.
nySizeClass g_size_classes[nySmallAllocator::CLASS_COUNT];
}  // namespace

bool nystl_init(bool startWorkerPool, bool startTimerService) {
  if (g_started) return false;
  log_init();
  nySizeClass* table = g_size_classes;
  nySmallAllocator::table = table;
  if (startWorkerPool && !worker_pool_started) worker_pool_start(2);
  // A service that could not be created is not recorded, so a later
  // timer_service_start can try again.
  if (startTimerService && !timer_service_started) timer_service_start(2);
  g_started = table != nullptr;
  return g_started;
}

void nystl_shutdown() {
  if (worker_pool_started) worker_pool_stop();
  if (timer_service_started) timer_service_stop();
  nySizeClass* table = nySmallAllocator::table;
  if (!table) return;
  for (uint32_t i = 0; i < nySmallAllocator::CLASS_COUNT; ++i) {
    nySizeClass& c = table[i];
    class_lock(c);
    if (c.pool) {
      nyFixedPool::destroy(c.pool);
      std::atomic_ref<nyFixedPool*>(c.pool).store(nullptr, std::memory_order_release);
      c.elementSize = 0;
    }
    class_unlock(c);
  }
  nySmallAllocator::table = nullptr;
}

bool nystl_started() { return g_started; }

void* small_alloc(uint64_t size) {
  if (size > nySmallAllocator::LARGEST) return ::operator new(size);
  if (size < nySmallAllocator::SMALLEST) size = nySmallAllocator::SMALLEST;
  nySizeClass* table = nySmallAllocator::table;
  if (!table) return nullptr;
  nySizeClass& c = table[size - nySmallAllocator::SMALLEST];
  nyFixedPool* pool = class_pool(c);
  if (!pool) {
    // Checked again under the lock, so threads asking at the same moment
    // create one pool.
    class_lock(c);
    pool = class_pool(c);
    if (!pool) {
      c.elementSize = static_cast<uint32_t>(size);
      pool = nyFixedPool::create(POOL_MODE_HEAP, size, 32, 8);
      std::atomic_ref<nyFixedPool*>(c.pool).store(pool, std::memory_order_release);
    }
    class_unlock(c);
    if (!pool) return nullptr;
  }
  class_lock(c);
  void* block = nyFixedPool::alloc(pool);
  class_unlock(c);
  return block;
}

void small_free(void* block, uint64_t size) {
  if (!block) return;
  if (size > nySmallAllocator::LARGEST) {
    ::operator delete(block);
    return;
  }
  if (size < nySmallAllocator::SMALLEST) size = nySmallAllocator::SMALLEST;
  nySizeClass* table = nySmallAllocator::table;
  if (!table) return;
  nySizeClass& c = table[size - nySmallAllocator::SMALLEST];
  class_lock(c);
  if (nyFixedPool* pool = class_pool(c)) nyFixedPool::free(pool, block);
  class_unlock(c);
}

int64_t pool_memory_in_use() { return pool_block_bytes.load(std::memory_order_relaxed); }

// ---- load-time objects, in construction order -------------------------------

nyrbtree<nymapitem<uint64_t, void*>> builtinIdMap(nyrb_array_alloc, nyrb_array_free);

nyCompilerLogcat startupLogcat;

namespace {
bool g_startup_unit_done = false;
}  // namespace

bool startup_unit_run(void (*createNodePool)()) {
  if (g_startup_unit_done) return false;
  nystl_init(false, false);
  JsonHooks hooks{countedJsonAlloc, countedJsonFree};
  json_set_hooks(&hooks);
  if (createNodePool) createNodePool();
  g_startup_unit_done = true;
  return true;
}

}  // namespace nystl
