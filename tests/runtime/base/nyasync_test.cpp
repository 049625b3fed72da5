/*
 * Checks events, tasks and the shared pool with real threads, counting how often a context runs
 * and finishes. Job ties the two sides together: its finish completes the event that a test thread
 * waits on. The pool belongs to the whole process and outlives a test, so the pool test first
 * waits for it to fall idle. Contexts live on the test's stack, so a test has to see the expected
 * number of finishes before it returns.
 */
#include "nyasync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nythreadpool.h"
#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;

namespace {

using Clock = std::chrono::steady_clock;

// A context that completes its task's event in finish and cancel.
class Job final : public nytest::CountingContext {
public:
    explicit Job(nyEventPtr e = nyEventPtr()) : event(std::move(e)) {}
    nyEventPtr event;

private:
    void onFinish() override {
        if (event) event->complete();
    }
    void onCancel() override {
        if (event) event->complete();
    }
};

}  // namespace

TEST(AsyncEvent, WaitForTimesOutWhenNeverCompleted) {
    asyncEvent e;
    auto t0 = Clock::now();
    EXPECT_FALSE(e.waitFor(50));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The lower bound leaves 5 ms for clock rounding, and the upper one is wide enough for a
    // heavily loaded machine.
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 10000);
    EXPECT_FALSE(e.isDone());
}

TEST(AsyncEvent, CompletionWakesEveryWaiter) {
    asyncEvent e;
    std::atomic<int> woke{0};
    std::thread a([&] {
        e.wait();
        woke++;
    });
    std::thread b([&] {
        if (e.waitFor(60000)) woke++;
    });
    // Completion may come before either thread has begun to wait, so the event must remember it.
    // The calls after the joins check the same thing on an event that is long complete.
    e.complete();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
    EXPECT_TRUE(e.waitFor(0));
    e.wait();
}

TEST(AsyncTask, StartRunsTheContextCountTimesOnTheAsyncPool) {
    asyncTask task;
    ASSERT_TRUE(async_pool_exists());
    EXPECT_FALSE(async_pool_start(2, true));
    nyEventPtr ev;
    task.event(ev);
    // One reference is held by ev and one by the task. Job's copy adds a third, and destroy must
    // give back the task's.
    EXPECT_EQ(ev.use_count(), 2);
    Job job(ev);
    task.bind(&job);
    task.setCount(3);
    EXPECT_GE(async_pool()->threadCount(), 3u);
    task.start();
    EXPECT_TRUE(task.started);
    EXPECT_NE(task.threadId, 0u);
    ev->wait();
    // Job completes the event in each finish, so the first of the three can already release
    // ev->wait(). The rest are awaited by polling the count.
    ASSERT_TRUE(eventually([&] { return job.finishes.load() == 3; }));
    EXPECT_EQ(job.runs.load(), 3);
    task.destroy();
    EXPECT_EQ(job.finishes.load(), 3);
    EXPECT_EQ(ev.use_count(), 2);  // the waiter's and the job's references
}

TEST(AsyncTask, StartGrowingPostsThroughThePool) {
    Job job;
    asyncTask task(&job);
    task.startGrowing(true);
    ASSERT_TRUE(eventually([&] { return job.finishes.load() == 1; }));
    EXPECT_NE(task.threadId, 0u);
    EXPECT_EQ(async_pool_queued(), 0u);
}

// A task that was bound but never started still gives its context the finish
// it would have had, exactly once.
TEST(AsyncTask, DestroyOfAnUnstartedTaskFinishesItsContextOnce) {
    Job job;
    {
        asyncTask task;
        task.bind(&job);
        task.destroy();
        EXPECT_EQ(job.finishes.load(), 1);
    }
    EXPECT_EQ(job.finishes.load(), 1);
    EXPECT_EQ(job.runs.load(), 0);

    Job other;
    {
        asyncTask task(&other);
        task.finishUnstarted();
        EXPECT_EQ(other.finishes.load(), 1);
    }
    // Unlike destroy above, finishUnstarted leaves the task bound, so its destructor finishes the
    // context a second time.
    EXPECT_EQ(other.finishes.load(), 2);
}

TEST(AsyncPool, PostDoublesABusyPool) {
    nyThreadPool* pool = async_pool();
    // When this test runs alone, no earlier one has created the pool.
    if (!pool) {
        async_pool_start(2, true);
        pool = async_pool();
    }
    ASSERT_NE(pool, nullptr);
    // Hold every thread busy, then post once more with growth.
    nytest::Gate gate;
    struct Blocker final : nytest::CountingContext {
        nytest::Gate* gate = nullptr;
        void onRun() override { gate->wait(); }
    } blocker;
    blocker.gate = &gate;
    ASSERT_TRUE(eventually([&] { return pool->busyCount() == 0; }))
        << pool->busyCount() << " busy of " << pool->threadCount() << ", idle " << pool->idleCount();
    uint32_t threads = pool->threadCount();
    // Past 16 threads the doubling would cross the pool's maximum of 32, and
    // the next dispatch would wait for one of the blockers.
    if (2 * threads > 32) GTEST_SKIP() << "async pool already has " << threads << " threads";
    for (uint32_t i = 0; i < threads; ++i) pool->run(&blocker);
    ASSERT_EQ(pool->busyCount(), threads);
    async_pool_post(&blocker, true);
    // With 4 threads held by 4 blockers, the fifth post has to bring the pool to at least 8.
    EXPECT_GE(pool->threadCount(), 2 * threads);
    gate.release();
    // The blocker and the gate are locals that pool threads still use, so all finishes, 5 in that
    // example, must be in before the test returns.
    ASSERT_TRUE(eventually([&] { return blocker.finishes.load() == static_cast<int>(threads) + 1; }));
}
