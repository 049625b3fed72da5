#include "nythreadstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nysys.h"

using namespace nystl;

namespace {

bool eventually(const std::function<bool()>& cond, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Ctx : nyIThreadContext {
    std::atomic<int> step{0};
    std::atomic<int> runAt{0}, finishAt{0}, cancels{0};
    std::atomic<uint64_t> tid{0};
    void run() override {
        tid = current_thread_id();
        runAt = ++step;
    }
    void finish() override { finishAt = ++step; }
    void cancel() override { cancels++; }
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
    ASSERT_TRUE(eventually([&] { return ctx.finishAt.load() == 2; }));
    EXPECT_EQ(ctx.runAt.load(), 1);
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
