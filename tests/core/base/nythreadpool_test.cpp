/*
 * Drives the pool with probes that count their run, finish and cancel calls and note which thread
 * made them. A gate shared by probes holds workers inside their run, which keeps busy counts and
 * queue lengths steady while they are checked. State that workers reach in their own time is
 * polled with eventually, while state a pool call settles before returning is checked directly.
 * Probes belong to the test, so the pool is destroyed before they go out of scope, and a held gate
 * must be opened for destroy to return.
 */
#include "nythreadpool.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;
using nytest::Gate;

namespace {

// Records what the pool did with it; optionally blocks in run until its gate opens.
class Probe : public nytest::CountingContext {
public:
    // With the defaults a probe neither blocks nor records its order. Whoever passes order must
    // pass orderLock too, since onRun locks it without a check of its own.
    explicit Probe(Gate* gate = nullptr, std::vector<int>* order = nullptr, std::mutex* orderLock = nullptr, int tag = 0)
        : gate_(gate), order_(order), orderLock_(orderLock), tag_(tag) {}

    // Set on the worker and polled by the test thread, hence atomic.
    std::atomic<bool> started{false};
    // Both stay 0 until the matching callback has been made.
    std::atomic<uint64_t> runTid{0}, finishTid{0};

private:
    // Everything is recorded before the wait at the gate, so a blocked probe already shows its
    // thread and its place in the order.
    void onRun() override {
        runTid = static_cast<uint64_t>(syscall(SYS_gettid));
        if (order_) {
            // The lock is dropped before the gate wait; held across it, it would stop other probes
            // from recording.
            std::lock_guard<std::mutex> l(*orderLock_);
            order_->push_back(tag_);
        }
        started = true;
        if (gate_) gate_->wait();
    }
    void onFinish() override { finishTid = static_cast<uint64_t>(syscall(SYS_gettid)); }

    Gate* gate_;
    std::vector<int>* order_;
    std::mutex* orderLock_;
    int tag_;
};

}  // namespace

TEST(ThreadPool, RunHandsWorkToAnIdleWorkerThatRunsThenFinishes) {
    nyThreadPool* pool = nyThreadPool::create(2, true, 0, 32);
    EXPECT_EQ(pool->threadCount(), 2u);
    Probe p;
    // run answers with the thread id of the worker that took the work, or 0 if none did.
    uint64_t tid = pool->run(&p);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, static_cast<uint64_t>(syscall(SYS_gettid)));
    ASSERT_TRUE(eventually([&] { return p.finishes.load() == 1; }));
    EXPECT_EQ(p.runs.load(), 1);
    EXPECT_EQ(p.runTid.load(), tid);
    EXPECT_EQ(p.finishTid.load(), tid);
    // A counted finish does not show that the worker is back among the idle ones, so that is
    // polled separately.
    ASSERT_TRUE(eventually([&] { return pool->idleCount() == 2; }));
    EXPECT_EQ(pool->threadCount(), 2u);
    nyThreadPool::destroy(pool, true);
    EXPECT_EQ(p.cancels.load(), 0);
}

// A growing pool whose workers are all busy adds min(busy + 1, max - busy)
// workers and hands the work to the first of them.
TEST(ThreadPool, RunOnBusyGrowingPoolAddsWorkers) {
    struct Case {
        uint32_t busy, max, expectTotal;
    };
    // Worked through: busy 3 adds min(4, 29) = 4, total 7; busy 4 adds min(5, 28) = 5, total 9;
    // busy 20 adds min(21, 12) = 12, total 32; busy 30 adds 2; busy 1 with max 2 adds min(2, 1) =
    // 1.
    const Case cases[] = {{3, 32, 7}, {4, 32, 9}, {20, 32, 32}, {30, 32, 32}, {1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "busy " << c.busy << " max " << c.max);
        // Growth stays off while the blockers take up the initial workers, and is turned on only
        // for the extra run.
        nyThreadPool* pool = nyThreadPool::create(static_cast<int>(c.busy), false, 0, static_cast<int>(c.max));
        Gate gate;
        std::vector<std::unique_ptr<Probe>> blockers;
        for (uint32_t i = 0; i < c.busy; ++i) {
            blockers.push_back(std::make_unique<Probe>(&gate));
            ASSERT_NE(pool->run(blockers.back().get()), 0u);
        }
        EXPECT_EQ(pool->busyCount(), c.busy);
        pool->configure(true, 0, c.max);
        // Shares the gate so that it is still busy when the counts are read.
        Probe extra(&gate);
        EXPECT_NE(pool->run(&extra), 0u);
        EXPECT_EQ(pool->threadCount(), c.expectTotal);
        EXPECT_EQ(pool->busyCount(), c.busy + 1);
        gate.release();
        nyThreadPool::destroy(pool, true);
        for (auto& b : blockers) EXPECT_EQ(b->finishes.load(), 1);
        EXPECT_EQ(extra.finishes.load(), 1);
    }
}

TEST(ThreadPool, RunWithoutGrowthWaitsForABusyWorker) {
    nyThreadPool* pool = nyThreadPool::create(1, false, 0, 32);
    Gate gate;
    Probe blocker(&gate), second;
    ASSERT_NE(pool->run(&blocker), 0u);
    std::atomic<bool> returned{false};
    // run blocks its caller here, so it needs a thread of its own.
    std::thread t([&] {
        pool->run(&second);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return blocker.started.load(); }));
    // A slow machine cannot make this check fail: the only worker is held, so run has nobody to
    // hand the work to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(pool->threadCount(), 1u);
    gate.release();
    t.join();
    EXPECT_TRUE(returned.load());
    ASSERT_TRUE(eventually([&] { return second.finishes.load() == 1; }));
    nyThreadPool::destroy(pool, true);
}

TEST(ThreadPool, RunOnPoolWithoutThreadsReturnsZeroAndNeverRuns) {
    nyThreadPool* pool = nyThreadPool::create(0, false, 0, 32);
    Probe p;
    // There is no busy worker to wait for either, so run returns at once and makes no callback on
    // the work.
    EXPECT_EQ(pool->run(&p), 0u);
    nyThreadPool::destroy(pool, true);
    EXPECT_EQ(p.runs.load(), 0);
    EXPECT_EQ(p.finishes.load(), 0);
    EXPECT_EQ(p.cancels.load(), 0);
}

TEST(ThreadPool, ResizeWithWaitRetiresIdleWorkers) {
    nyThreadPool* pool = nyThreadPool::create(5, false, 0, 32);
    // With waiting asked for, the count is already down on return and needs no polling.
    EXPECT_TRUE(pool->resize(2, true));
    EXPECT_EQ(pool->threadCount(), 2u);
    EXPECT_TRUE(pool->setThreadCount(0, true));
    EXPECT_EQ(pool->threadCount(), 0u);
    EXPECT_TRUE(pool->resize(3, false));
    EXPECT_EQ(pool->threadCount(), 3u);
    nyThreadPool::destroy(pool, true);
}

// Work goes to the oldest idle worker, a worker back from work becomes the
// newest idle one, and shrinking retires the oldest idle workers first: after
// two runs on five idle workers, shrinking to two keeps the two that ran.
TEST(ThreadPool, DispatchAndRetirementTakeTheOldestIdleWorkers) {
    nyThreadPool* pool = nyThreadPool::create(5, false, 0, 32);
    Probe a, b;
    uint64_t ta = pool->run(&a), tb = pool->run(&b);
    ASSERT_NE(ta, tb);
    // All five must be idle again first. Workers 1 to 5 then stand as 3, 4, 5 followed by 1 and 2,
    // so shrinking to two retires 3, 4 and 5.
    ASSERT_TRUE(eventually([&] { return b.finishes.load() == 1 && a.finishes.load() == 1 && pool->idleCount() == 5; }));
    EXPECT_TRUE(pool->resize(2, true));
    EXPECT_EQ(pool->threadCount(), 2u);
    Probe c, d;
    uint64_t tc = pool->run(&c), td = pool->run(&d);
    // Either pairing is right, because a and b may have finished in either order.
    EXPECT_TRUE((tc == ta && td == tb) || (tc == tb && td == ta)) << tc << " " << td << " ran on " << ta << " " << tb;
    nyThreadPool::destroy(pool, true);
}

// A retired busy worker finishes its work and drains the queue, oldest first,
// before it leaves.
TEST(ThreadPool, RetiredBusyWorkerDrainsQueueInPostOrder) {
    // A maximum of 1 keeps post from starting a second worker, which could upset the order.
    nyThreadPool* pool = nyThreadPool::create(1, false, 0, 1);
    Gate gate;
    std::vector<int> order;
    std::mutex orderLock;
    Probe blocker(&gate, &order, &orderLock, 0);
    Probe a(nullptr, &order, &orderLock, 1), b(nullptr, &order, &orderLock, 2), c(nullptr, &order, &orderLock, 3);
    ASSERT_NE(pool->run(&blocker), 0u);
    pool->post(&a);
    pool->post(&b);
    pool->post(&c);
    EXPECT_EQ(pool->queueLength(), 3u);
    // Must not wait: the worker can leave only after the gate opens on the next line.
    EXPECT_TRUE(pool->resize(0, false));
    gate.release();
    ASSERT_TRUE(eventually([&] { return pool->threadCount() == 0; }));
    // Read without the lock, as the only worker has left.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (Probe* p : {&blocker, &a, &b, &c}) {
        EXPECT_EQ(p->runs.load(), 1);
        EXPECT_EQ(p->finishes.load(), 1);
    }
    nyThreadPool::destroy(pool, true);
    EXPECT_EQ(a.cancels.load(), 0);
}

TEST(ThreadPool, PostStartsAWorkerBelowTheMaximum) {
    // Growth is off, yet post still starts a worker; the maximum alone limits it here.
    nyThreadPool* pool = nyThreadPool::create(0, false, 0, 2);
    Probe p;
    pool->post(&p);
    ASSERT_TRUE(eventually([&] { return p.finishes.load() == 1; }));
    EXPECT_EQ(pool->threadCount(), 1u);
    EXPECT_EQ(pool->queueLength(), 0u);
    nyThreadPool::destroy(pool, true);
}

TEST(ThreadPool, DestroyCancelsWorkLeftInTheQueue) {
    // A maximum of 0 means post can start no worker, so both items stay queued.
    nyThreadPool* pool = nyThreadPool::create(0, false, 0, 0);
    Probe a, b;
    pool->post(&a);
    pool->post(&b);
    EXPECT_EQ(pool->queueLength(), 2u);
    nyThreadPool::destroy(pool, true);
    for (Probe* p : {&a, &b}) {
        EXPECT_EQ(p->cancels.load(), 1);
        EXPECT_EQ(p->runs.load(), 0);
        EXPECT_EQ(p->finishes.load(), 0);
    }
    nyThreadPool::destroy(nullptr, true);
}

TEST(ThreadPool, DestroyWaitsForRunningWork) {
    nyThreadPool* pool = nyThreadPool::create(2, false, 0, 2);
    Gate gate;
    Probe a(&gate), b(&gate);
    pool->run(&a);
    pool->run(&b);
    // destroy blocks this thread, so another one opens the gate. The delay lets destroy begin
    // while both probes are still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.release();
    });
    // The finish counts are read right after this without polling, which shows that destroy itself
    // waited.
    nyThreadPool::destroy(pool, false);
    EXPECT_EQ(a.finishes.load(), 1);
    EXPECT_EQ(b.finishes.load(), 1);
    opener.join();
}

TEST(ThreadPool, ConfigureAppliesTheBounds) {
    nyThreadPool* pool = nyThreadPool::create(2, false, 0, 32);
    // The minimum of 4 raises two workers to four before the call returns.
    pool->setParameters(false, 4, 8);
    EXPECT_EQ(pool->threadCount(), 4u);
    nyThreadPool::destroy(pool, true);

    pool = nyThreadPool::create(10, false, 0, 32);
    pool->configure(false, 4, 8);
    // Ten workers exceed the maximum of 8, and the surplus leaves in its own time.
    ASSERT_TRUE(eventually([&] { return pool->threadCount() == 8; }));
    EXPECT_FALSE(pool->isDynamic());
    nyThreadPool::destroy(pool, true);
}

TEST(ThreadPool, CreateIgnoresTheBoundsUntilTheFirstRun) {
    nyThreadPool* pool = nyThreadPool::create(40, false, 0, 32);
    EXPECT_EQ(pool->threadCount(), 40u);
    Probe p;
    EXPECT_NE(pool->run(&p), 0u);
    ASSERT_TRUE(eventually([&] { return pool->threadCount() == 32; }));
    ASSERT_TRUE(eventually([&] { return p.finishes.load() == 1; }));
    nyThreadPool::destroy(pool, true);
}

TEST(ThreadPool, ManyPostsFromSeveralThreadsAllRunOnce) {
    nyThreadPool* pool = nyThreadPool::create(2, true, 0, 4);
    constexpr int kPer = 200;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 2 * kPer; ++i) probes.push_back(std::make_unique<Probe>());
    std::thread t1([&] {
        for (int i = 0; i < kPer; ++i) pool->post(probes[i].get());
    });
    std::thread t2([&] {
        for (int i = kPer; i < 2 * kPer; ++i) pool->run(probes[i].get());
    });
    t1.join();
    t2.join();
    nyThreadPool::destroy(pool, true);
    for (auto& p : probes) {
        // destroy may find posted work still queued, so a probe is either run or cancelled, but
        // never both or neither.
        EXPECT_EQ(p->runs.load() + p->cancels.load(), 1);
        EXPECT_EQ(p->finishes.load(), p->runs.load());
    }
}

// Without threads to be had the pool keeps going with fewer workers: create
// returns a pool without any, growing reports failure, run returns 0 without
// running the work, and post queues it, so that destroy cancels it.
TEST(ThreadPool, ThreadCreationFailureLeavesFewerWorkers) {
    // Declared outside the block so that their counts can be read after the pool is gone.
    Probe posted, ran;
    {
        nytest::ThreadCreationFails noThreads;
        nyThreadPool* pool = nyThreadPool::create(3, true, 0, 32);
        EXPECT_EQ(pool->threadCount(), 0u);
        EXPECT_FALSE(pool->resize(2, false));
        EXPECT_EQ(pool->run(&ran), 0u);
        pool->post(&posted);
        EXPECT_EQ(pool->queueLength(), 1u);
        EXPECT_EQ(pool->threadCount(), 0u);
        nyThreadPool::destroy(pool, true);
    }
    // Counts cannot be negative, so a sum of 0 means that none of the three callbacks was made.
    EXPECT_EQ(ran.runs.load() + ran.finishes.load() + ran.cancels.load(), 0);
    EXPECT_EQ(posted.cancels.load(), 1);
    EXPECT_EQ(posted.runs.load(), 0);
}

// The library pool: created once by its starter; configure needs it.
TEST(WorkerPoolGlobal, StartsOnceAndConfiguresOnlyAnExistingPool) {
    ASSERT_EQ(global_worker_pool, nullptr);
    EXPECT_FALSE(worker_pool_configure(true, 1, 4));
    EXPECT_EQ(global_worker_pool, nullptr);
    nyThreadPool* first = worker_pool_start(2);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(worker_pool_started);
    // Later starts return the existing pool and ignore the new count: it stays at 2, not 8.
    EXPECT_EQ(worker_pool_start(8), first);
    EXPECT_EQ(worker_pool_ensure(8), 1);
    EXPECT_EQ(first->threadCount(), 2u);
    EXPECT_TRUE(first->isDynamic());
    // The new minimum of 3 adds one worker to the two.
    EXPECT_TRUE(worker_pool_configure(true, 3, 4));
    EXPECT_EQ(first->threadCount(), 3u);
    worker_pool_stop();
    EXPECT_EQ(global_worker_pool, nullptr);
    EXPECT_FALSE(worker_pool_configure(true, 1, 4));
}
