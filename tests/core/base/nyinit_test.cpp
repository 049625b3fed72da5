// Start-up is once per process, so every case runs in a fresh process of its
// own (threadsafe death-test style re-executes the test program) and reports
// through its exit code; the child still runs the leak check at exit.
#include "nyinit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nyjson.h"
#include "nythreadpool.h"
#include "nytimer.h"

namespace {

using namespace nystl;

// Exits the child with code 1 at the first false condition. A gtest EXPECT would only be recorded
// inside the child, whose later exit(0) would hide the failure from the parent.
#define CHILD_CHECK(cond)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);      \
      std::exit(1);                                                                \
    }                                                                              \
  } while (0)

constexpr int64_t kMiB = 1048576;

// Takes the kernel's own count, which includes threads started by libraries. The number follows
// the 8 characters of "Threads:", and atoi skips the blank between. Returns -1 if no such line can
// be read.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// The child ends with 0 only if body returns, so a failed CHILD_CHECK inside it breaks the
// expected exit code. The empty pattern accepts whatever the child prints to stderr.
void in_fresh_process(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void start_once_without_threads() {
  int threads_before = thread_count();
  CHILD_CHECK(!nystl_started());
  CHILD_CHECK(nystl_init(false, false));
  CHILD_CHECK(nystl_started());
  CHILD_CHECK(nySmallAllocator::table != nullptr);
  CHILD_CHECK(global_worker_pool == nullptr && global_timer_service == nullptr);
  CHILD_CHECK(thread_count() == threads_before);

  // This one listener is the witness for the second start below: if that start reset the log, the
  // count would drop from 1 to 0.
  CHILD_CHECK(log_add_listener(&startupLogcat) == 1);
  CHILD_CHECK(log_listener_count.load() == 1);
  // A second start changes nothing: no reset of the log, no pool, no timer.
  CHILD_CHECK(!nystl_init(true, true));
  CHILD_CHECK(log_listener_count.load() == 1);
  CHILD_CHECK(global_worker_pool == nullptr && global_timer_service == nullptr);
  CHILD_CHECK(log_remove_listener(&startupLogcat) == 1);

  nystl_shutdown();
  CHILD_CHECK(nySmallAllocator::table == nullptr);
  CHILD_CHECK(!nystl_init(false, false));  // never started twice
  CHILD_CHECK(small_alloc(16) == nullptr);
}

void size_classes() {
  CHILD_CHECK(small_alloc(16) == nullptr);  // not started yet
  CHILD_CHECK(nystl_init(false, false));
  // Taken after the start, so memory that start-up itself may have reserved does not disturb the
  // sums below.
  const int64_t base = pool_memory_in_use();
  struct Case {
    uint64_t size;
    // The index is the size minus 8, with smaller sizes raised to 8: 100 gives 92, 1023 gives
    // 1015, and 0, 1, 7 and 8 share index 0. The seven cases therefore create four pools.
    uint32_t index;
  } cases[] = {{0, 0}, {1, 0}, {7, 0}, {8, 0}, {9, 1}, {100, 92}, {1023, 1015}};
  int64_t pools = 0;
  for (const Case& c : cases) {
    nySizeClass& cls = nySmallAllocator::table[c.index];
    // Must be read before small_alloc, which creates the pool of a class on its first request.
    bool first_use = cls.pool == nullptr;
    void* p = small_alloc(c.size);
    CHILD_CHECK(p != nullptr);
    pools += first_use;
    CHILD_CHECK(pool_memory_in_use() == base + pools * kMiB);
    CHILD_CHECK(cls.pool != nullptr);
    CHILD_CHECK(cls.elementSize == (c.size < 8 ? 8 : c.size));
    CHILD_CHECK(nyFixedPool::liveCount(cls.pool) == 1);
    std::memset(p, 0x5A, c.size < 8 ? 8 : c.size);  // the whole block is usable
    small_free(p, c.size);
    CHILD_CHECK(nyFixedPool::liveCount(cls.pool) == 0);
  }
  // Above 1023 bytes the general allocator serves and takes back the block.
  void* big = small_alloc(1024);
  CHILD_CHECK(big != nullptr);
  std::memset(big, 0, 1024);
  CHILD_CHECK(pool_memory_in_use() == base + pools * kMiB);
  small_free(big, 1024);
  // Index 8, which size 16 maps to, has no pool at this point; freeing null must still be
  // harmless.
  small_free(nullptr, 16);

  nystl_shutdown();
  CHILD_CHECK(pool_memory_in_use() == base);
}

void concurrent_first_use() {
  CHILD_CHECK(nystl_init(false, false));
  const int64_t base = pool_memory_in_use();
  // 800 blocks of 200 bytes take 160000 bytes, well inside 1 MiB, so growth beyond one pool block
  // can only come from a race on first use.
  constexpr int kThreads = 8, kEach = 100;
  std::atomic<bool> go{false};
  std::vector<std::vector<void*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Spinning here lines the threads up so that their first requests for the same size class
      // overlap. Each thread fills only its own vector, which needs no lock.
      while (!go.load()) {
      }
      for (int i = 0; i < kEach; ++i) got[t].push_back(small_alloc(200));
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  std::set<void*> distinct;
  for (auto& v : got) {
    for (void* p : v) {
      CHILD_CHECK(p != nullptr);
      distinct.insert(p);
    }
  }
  // The set merges equal pointers, so a smaller size means that one block was handed out twice.
  CHILD_CHECK(distinct.size() == kThreads * kEach);
  CHILD_CHECK(pool_memory_in_use() == base + kMiB);  // one pool, one block
  CHILD_CHECK(nyFixedPool::liveCount(nySmallAllocator::table[192].pool) == kThreads * kEach);
  threads.clear();
  // New threads do the freeing, so each block goes back from a thread other than the one that got
  // it.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (void* p : got[t]) small_free(p, 200);
    });
  }
  for (auto& th : threads) th.join();
  CHILD_CHECK(nyFixedPool::liveCount(nySmallAllocator::table[192].pool) == 0);
  nystl_shutdown();
}

void workers_and_timer_on_request() {
  CHILD_CHECK(nystl_init(true, true));
  CHILD_CHECK(global_worker_pool != nullptr);
  CHILD_CHECK(global_timer_service != nullptr);
  nystl_shutdown();
  CHILD_CHECK(global_worker_pool == nullptr);
  CHILD_CHECK(global_timer_service == nullptr);
}

int g_node_pool_calls = 0;
int g_plain_allocs = 0;
void* plain_alloc(size_t n) {
  ++g_plain_allocs;
  return std::malloc(n);
}

void startup_unit() {
  CHILD_CHECK(builtinIdMap.size() == 0);
  // Installed before start-up so that its replacement can be seen: g_plain_allocs stays 0 only if
  // json_new_null no longer goes through plain_alloc.
  JsonHooks plain{plain_alloc, std::free};
  json_set_hooks(&plain);
  CHILD_CHECK(startup_unit_run([] { ++g_node_pool_calls; }));
  CHILD_CHECK(nystl_started());
  CHILD_CHECK(g_node_pool_calls == 1);
  CHILD_CHECK(log_listener_count.load() == 0);  // the listener is not registered
  // The counted hooks are in place: items carry a count of 1 in front.
  JsonItem* item = json_new_null();
  int32_t count = 0;
  std::memcpy(&count, reinterpret_cast<char*>(item) - 8, sizeof count);
  CHILD_CHECK(count == 1);
  CHILD_CHECK(g_plain_allocs == 0);
  json_release(item);
  CHILD_CHECK(!startup_unit_run([] { ++g_node_pool_calls; }));
  CHILD_CHECK(g_node_pool_calls == 1);
  nystl_shutdown();
}

// gtest runs suites whose names end in DeathTest before the others, while the parent process is
// less likely to have extra threads.
TEST(NyInitDeathTest, StartsOnceWithoutThreads) { in_fresh_process(start_once_without_threads); }
TEST(NyInitDeathTest, SmallAllocSizeClasses) { in_fresh_process(size_classes); }
TEST(NyInitDeathTest, ConcurrentFirstUseCreatesOnePool) { in_fresh_process(concurrent_first_use); }
TEST(NyInitDeathTest, StartsWorkersAndTimerOnRequest) { in_fresh_process(workers_and_timer_on_request); }
TEST(NyInitDeathTest, StartupUnitRunsOnce) { in_fresh_process(startup_unit); }

}  // namespace
