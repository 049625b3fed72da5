// The monitor's sleep and wake-up under a widened window: every futex wait
// of the process is put off by a moment while the test runs, so that a
// thread that has counted itself in as a sleeper is often still on its way
// to the wait when the lock is given back, woken for, taken by a thread
// that never slept and given back again.  A wake-up lost there leaves a
// thread asleep that nothing wakes any more: the watchdog sees the count
// stop, reports it and wakes every sleeper so that the test can end.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <thread>
#include <vector>

#include "monitor.h"
#include "monitorfast.h"
#include "nysanitizer.h"
#include "object.h"
#include "vm_fixture.h"

// The checked builds keep their own syscall wrappers (and the address
// checker sees the six arguments read below past what a shorter call
// passed): the window is widened in the plain build only.
#if !defined(NY_ADDRESS_CHECKED) && !defined(NY_THREAD_CHECKED)
#define QUARN_WIDENED_FUTEX_WAIT 1
#endif

namespace {
std::atomic<bool> widenFutexWaits{false};
std::atomic<long> widenedWaits{0};
// 1: the next memory barrier a thread asks for waits (the word turns 3)
// until the word is set to 2.
std::atomic<int> holdBarrier{0};
}  // namespace

#ifdef QUARN_WIDENED_FUTEX_WAIT
// Every syscall() of the process comes here first; a futex wait is put off
// by a short sleep while widenFutexWaits is set, the rest goes through as it
// came.
extern "C" long syscall(long number, ...) {
    using Real = long (*)(long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syscall"));
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a) x = va_arg(ap, long);
    va_end(ap);
    // The barrier a sleeper asks for before it sleeps is put off too: an
    // unlock by store then often lands between its counting in and the
    // barrier, which must make it see the lock free.
    int one = 1;
    if (number == SYS_membarrier && holdBarrier.compare_exchange_strong(one, 3)) {
        while (holdBarrier.load() != 2) sched_yield();
    }
    const bool sleeps = (number == SYS_futex && (a[1] & FUTEX_CMD_MASK) == FUTEX_WAIT) || number == SYS_membarrier;
    if (sleeps && widenFutexWaits.load(std::memory_order_relaxed)) {
        if (number == SYS_futex) widenedWaits.fetch_add(1, std::memory_order_relaxed);
        timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif

namespace quarnvm {
namespace {

class MonitorStressTest : public VmFixture {
protected:
    Class* subject = nullptr;
    ValueSlot operand;

    void SetUp() override {
        VmFixture::SetUp();
        subject = makeClass("Subject");
        operand.setObjectRef(subject);
    }

    void TearDown() override {
        widenFutexWaits = false;
        operand.clear();
        subject->dropRootReference();
        VmFixture::TearDown();
    }
};

// Three threads on two processors take one lock many times each, staying
// inside long enough that the others run out of spins and sleep, so that
// the lock is given back and taken again while others are on their way to
// sleep or just woken.  No increment may be lost, and the count must never
// stop moving while threads are still at work.  Eight rounds: a lost
// wake-up showed in about every other round.
TEST_F(MonitorStressTest, NoSleeperIsLeftAsleepWhileTheLockIsFree) {
#ifndef QUARN_WIDENED_FUTEX_WAIT
    GTEST_SKIP() << "the sanitizers own the process's syscall()";
#endif
    constexpr int THREADS = 3, ROUNDS = 4000;
    cpu_set_t two;
    CPU_ZERO(&two);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    }
    widenedWaits = 0;
    widenFutexWaits = true;
    bool stalled = false;
    // Every other round gives the lock back by the atomic operation, the
    // others by store where the system offers the barrier that needs.
    const bool byStore = monitorUnlockByStore;
    for (int round = 0; round < 8 && !stalled; ++round) {
        monitorUnlockByStore = byStore && round % 2 == 0;
        long counter = 0;
        std::atomic<long> progress{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            Context* own = runtime->newContext();
            threads.emplace_back([&, own] {
                sched_setaffinity(0, sizeof two, &two);
                for (int i = 0; i < ROUNDS; ++i) {
                    monitorLock(own, operand, MONITOR_MUTEX);
                    ++counter;
                    for (int k = 0; k < 30000; ++k) __asm__ __volatile__("" ::: "memory");
                    monitorUnlock(own);
                    progress.fetch_add(1, std::memory_order_relaxed);
                }
                own->dropRootReference();
                finished.fetch_add(1);
            });
        }
        long seen = -1;
        auto lastMove = std::chrono::steady_clock::now();
        while (finished.load() < THREADS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const long now = progress.load();
            if (now != seen) {
                seen = now;
                lastMove = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - lastMove < std::chrono::seconds(3)) continue;
            // Nothing moved for seconds: wake whatever sleeps on the
            // monitor's words so that the threads can finish, and fail.
            stalled = true;
            ObjectMonitor* m = subject->madeMonitor();
            ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->wakeups), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                      0);
            lastMove = std::chrono::steady_clock::now();
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counter, long(THREADS) * ROUNDS) << "round " << round;
    }
    widenFutexWaits = false;
    monitorUnlockByStore = byStore;
    EXPECT_FALSE(stalled) << "a sleeper was left asleep with the lock free";
    EXPECT_GT(widenedWaits.load(), 0) << "no thread ever slept on the lock";
}

// A thread counts itself in as a sleeper on a held lock just as the holder
// gives the lock back by store and reads the sleeper half too early (as a
// processor may, before its store lands): the holder wakes nobody.  Held in
// its barrier until then, the thread must find the lock free after it and
// take it, not sleep with nothing left to wake it.
TEST_F(MonitorStressTest, ASleeperTheUnlockMissedFindsTheLockFree) {
#ifndef QUARN_WIDENED_FUTEX_WAIT
    GTEST_SKIP() << "the sanitizers own the process's syscall()";
#endif
    if (!monitorUnlockByStore) GTEST_SKIP() << "the system offers no barrier: unlocks swap";
    ObjectMonitor* m = subject->ensureMonitor();
    ASSERT_TRUE(monitorTryLock(m));
    holdBarrier = 1;
    std::atomic<bool> taken{false};
    Context* own = runtime->newContext();
    std::thread sleeper([&] {
        ASSERT_TRUE(monitorLockObject(own, subject));
        taken = true;
        monitorUnlock(own);
        own->dropRootReference();
    });
    while (holdBarrier.load() != 3) std::this_thread::yield();
    EXPECT_GE(m->state.load(), monitorbits::SLEEPER | monitorbits::HELD);
    // The unlock by store, begun (the word found held and nothing else)
    // and its sleeper half read before the sleeper counted in: only the
    // store is left.
    m->holder.store(0);
    m->depth = 0;
    __atomic_store_n(reinterpret_cast<uint8_t*>(&m->state), uint8_t(0), __ATOMIC_RELEASE);
    holdBarrier = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!taken.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool tookIt = taken.load();
    if (!tookIt) {
        // Left asleep: woken so that the test can end, and failed.
        m->wakeups.fetch_add(1);
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->wakeups), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                  0);
    }
    sleeper.join();
    holdBarrier = 0;
    EXPECT_TRUE(tookIt) << "the sleeper slept on a free lock";
    // Free (marked as slept on lately where the process has several processors).
    EXPECT_EQ(m->state.load() & ~monitorbits::CONTENDED, 0u);
}

}  // namespace
}  // namespace quarnvm
