#include "nyasync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nythreadpool.h"

using namespace nystl;

namespace {

using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& cond, int ms = 20000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A context that completes its task's event in finish and cancel.
class Job : public nyIThreadContext {
public:
    explicit Job(nyEventPtr e = nyEventPtr()) : event(std::move(e)) {}
    void run() override { runs++; }
    // The counters move last: once a test sees them, the pool thread no
    // longer touches the job.
    void finish() override {
        if (event) event->complete();
        finishes++;
    }
    void cancel() override {
        if (event) event->complete();
        cancels++;
    }
    nyEventPtr event;
    std::atomic<int> runs{0}, finishes{0}, cancels{0};
};

}  // namespace

TEST(AsyncEvent, WaitForTimesOutWhenNeverCompleted) {
    asyncEvent e;
    auto t0 = Clock::now();
    EXPECT_FALSE(e.waitFor(50));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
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
    EXPECT_EQ(ev.use_count(), 2);
    Job job(ev);
    task.bind(&job);
    task.setCount(3);
    EXPECT_GE(async_pool()->threadCount(), 3u);
    task.start();
    EXPECT_TRUE(task.started);
    EXPECT_NE(task.threadId, 0u);
    ev->wait();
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
    EXPECT_EQ(other.finishes.load(), 2);
}

TEST(AsyncPool, PostDoublesABusyPool) {
    nyThreadPool* pool = async_pool();
    if (!pool) {
        async_pool_start(2, true);
        pool = async_pool();
    }
    ASSERT_NE(pool, nullptr);
    // Hold every thread busy, then post once more with growth.
    std::atomic<bool> release{false};
    struct Blocker : nyIThreadContext {
        std::atomic<bool>* release;
        std::atomic<int> done{0};
        void run() override {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void finish() override { done++; }
        void cancel() override {}
    } blocker;
    blocker.release = &release;
    ASSERT_TRUE(eventually([&] { return pool->busyCount() == 0; }, 3000)) << pool->busyCount() << " busy of " << pool->threadCount() << ", idle " << pool->idleCount();
    uint32_t threads = pool->threadCount();
    // Past 16 threads the doubling would cross the pool's maximum of 32, and
    // the next dispatch would wait for one of the blockers.
    if (2 * threads > 32) GTEST_SKIP() << "async pool already has " << threads << " threads";
    for (uint32_t i = 0; i < threads; ++i) pool->run(&blocker);
    ASSERT_EQ(pool->busyCount(), threads);
    async_pool_post(&blocker, true);
    EXPECT_GE(pool->threadCount(), 2 * threads);
    release = true;
    ASSERT_TRUE(eventually([&] { return blocker.done.load() == static_cast<int>(threads) + 1; }));
}
