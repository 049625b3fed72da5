#include "nythreadstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nysys.h"
#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;

namespace {

// Notes the order of its calls and the thread it ran on.
struct Ctx final : nytest::CountingContext {
    std::atomic<int> step{0};
    std::atomic<int> runAt{0}, finishAt{0};
    std::atomic<uint64_t> tid{0};
    void onRun() override {
        tid = current_thread_id();
        runAt = ++step;
    }
    void onFinish() override { finishAt = ++step; }
};

std::atomic<uint64_t> g_fn_tid{0};
void* record_thread(void* arg) {
    g_fn_tid = current_thread_id();
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}

}  // namespace

TEST(ThreadStart, StartsADetachedThreadForTheCall) {
    std::atomic<int> calls{0};
    ASSERT_TRUE(nythread::start(&record_thread, &calls));
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_NE(g_fn_tid.load(), current_thread_id());
}

TEST(ThreadStart, RunThreadRunsThenFinishesAContext) {
    Ctx ctx;
    ASSERT_TRUE(nythread::start(&nythread::run_thread, &ctx));
    ASSERT_TRUE(eventually([&] { return ctx.finishes.load() == 1; }));
    EXPECT_EQ(ctx.runAt.load(), 1);
    EXPECT_EQ(ctx.finishAt.load(), 2);
    EXPECT_EQ(ctx.cancels.load(), 0);
    EXPECT_NE(ctx.tid.load(), current_thread_id());

    // On the calling thread, and a null context does nothing.
    Ctx here;
    EXPECT_EQ(nythread::run_thread(&here), nullptr);
    EXPECT_EQ(here.finishAt.load(), 2);
    EXPECT_EQ(here.tid.load(), current_thread_id());
    EXPECT_EQ(nythread::run_thread(nullptr), nullptr);
    ASSERT_TRUE(nythread::start(&nythread::run_thread, nullptr));
}

// Out of threads: start reports it, and neither the function nor the
// context's work is called; the caller keeps both.
TEST(ThreadStart, CreationFailureCallsNothing) {
    std::atomic<int> calls{0};
    Ctx ctx;
    {
        nytest::ThreadCreationFails noThreads;
        EXPECT_FALSE(nythread::start(&record_thread, &calls));
        EXPECT_FALSE(nythread::start(&nythread::run_thread, &ctx));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(ctx.runs.load() + ctx.finishes.load(), 0);
}
