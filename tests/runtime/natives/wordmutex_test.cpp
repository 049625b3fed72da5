// The collections' one-word lock: mutual exclusion and every waiter getting
// through, with short and long holds (the latter put waiters to sleep on
// the word, so unlocks go through the waking path as well as the plain
// store).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "wordmutex.h"

namespace quarnvm {
namespace {

struct LockLoad {
    const char* name;
    int threads;
    int rounds;       // lock/unlock pairs per thread
    int holdMicros;   // time spent inside, every 64th round (0: none)
};

TEST(WordMutexTest, HoldersNeverOverlapAndEveryWaiterGetsThrough) {
    const LockLoad loads[] = {
        {"two threads, empty holds", 2, 200000, 0},
        {"eight threads, empty holds", 8, 30000, 0},
        {"four threads, sleeping waiters", 4, 2000, 200},
        {"one thread", 1, 100000, 0},
    };
    for (const LockLoad& load : loads) {
        SCOPED_TRACE(load.name);
        WordMutex mutex;
        // Plain data, written only under the lock: a second holder inside
        // at once shows as a wrong owner or a lost increment.
        int owner = -1;
        uint64_t total = 0, overlaps = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < load.threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < load.rounds; ++i) {
                    mutex.lock();
                    if (owner != -1) ++overlaps;
                    owner = t;
                    ++total;
                    if (load.holdMicros && i % 64 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(load.holdMicros));
                    if (owner != t) ++overlaps;
                    owner = -1;
                    mutex.unlock();
                }
            });
        }
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(overlaps, 0u);
        EXPECT_EQ(total, uint64_t(load.threads) * uint64_t(load.rounds));
        // Free again: taken and given back at once by this thread.
        mutex.lock();
        mutex.unlock();
    }
}

}  // namespace
}  // namespace quarnvm
