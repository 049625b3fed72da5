// Pausing, resuming and describing threads that contend for one lock, in
// this process: the threads take the lock through the monitor code the
// interpreter uses and fetch through the debug hook; the agent pauses,
// resumes and lists them from another thread.  Nothing may deadlock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "debughooks.h"
#include "kdebuggeeclient.h"
#include "monitor.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {
namespace {

// Waits for the future or ends the test run: a deadlock must not hang CTest.
template <typename T>
void finishWithin(std::future<T>& f, std::chrono::seconds limit, const char* what) {
    if (f.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld s: deadlock\n", what, (long long)limit.count());
        std::fflush(stderr);
        ::_exit(1);
    }
}

class ThreadControl : public ::testing::Test {
protected:
    VMRuntime* runtime = new VMRuntime;
    KDebuggeeClient* agent = nullptr;
    Class* lock = nullptr;

    void SetUp() override {
        runtime->init("/tmp/program");
        installDebugAgent();
        installDebugHooks();
        debugAgent.create(runtime);
        agent = currentDebugAgent();
        lock = runtime->newClassObject();
    }
    void TearDown() override {
        agent->attached = 0;
        lock->dropRootReference();
        debugAgent.destroy();
        debugAgent = DebugAgent();
        debugFetchHook = nullptr;
        runtime->shutdown();
        runtime->releaseAll();
        delete runtime;
    }
    // Takes what was queued for the debugger.
    std::string drain() {
        std::lock_guard<std::mutex> guard(agent->queueMutex);
        std::string q(agent->sendQueue.data ? agent->sendQueue.data : "", agent->sendQueue.count);
        agent->sendQueue.clear();
        return q;
    }
    // The payloads of the thread events queued so far.
    std::vector<std::string> threadEvents() {
        std::string q = drain();
        std::vector<std::string> out;
        for (size_t at = 0; at + FRAME_HEADER_SIZE <= q.size();) {
            uint32_t length;
            std::memcpy(&length, q.data() + at + 8, 4);
            if (uint8_t(q[at + 2]) == 1) out.push_back(q.substr(at + FRAME_HEADER_SIZE, length));
            at += FRAME_HEADER_SIZE + length;
        }
        return out;
    }
};

// A program thread in miniature: registered, it takes the lock and lets it
// go over and over, fetching an instruction between, until told to stop.
struct Worker {
    Context* ctx = nullptr;
    std::thread thread;
    std::atomic<bool> registered{false};
};

void workLoop(Worker& w, Class* lock, std::atomic<bool>& stop) {
    w.ctx->threadId = currentThreadKey();
    ThreadRegistry::add(w.ctx);
    w.registered = true;
    while (!stop.load()) {
        w.ctx->fetchOpcode(0);
        MonitorEntry entry;
        w.ctx->enterMonitor(entry, lock, MONITOR_MUTEX);
        w.ctx->fetchOpcode(0);
        releaseMonitorEntry(entry);
    }
    ThreadRegistry::remove(w.ctx);
}

TEST_F(ThreadControl, PausingAndListingContendingThreadsNeverDeadlocks) {
    agent->attached = 1;
    std::atomic<bool> stop{false};
    constexpr int kThreads = 8;
    Worker workers[kThreads];
    for (Worker& w : workers) {
        w.ctx = runtime->newContext();
        w.thread = std::thread(workLoop, std::ref(w), lock, std::ref(stop));
    }
    for (Worker& w : workers) {
        while (!w.registered) std::this_thread::yield();
    }
    auto rounds = std::async(std::launch::async, [&] {
        for (int round = 0; round < 1000; ++round) {
            int32_t id = workers[round % kThreads].ctx->threadId;
            agent->pauseThread(id);
            agent->notifyThreadEvent(nullptr, nullptr, 0, false);
            agent->resumeThread(id);
            if (round % 50 == 0) drain();
        }
    });
    finishWithin(rounds, std::chrono::seconds(240), "1000 rounds of pause, list and resume");
    stop = true;
    auto ended = std::async(std::launch::async, [&] {
        for (Worker& w : workers) w.thread.join();
    });
    finishWithin(ended, std::chrono::seconds(60), "the workers' end");
    for (Worker& w : workers) w.ctx->dropRootReference();
    drain();
}

TEST_F(ThreadControl, AThreadBlockedOnALockIsReportedAtOnceWithItsStack) {
    agent->attached = 1;
    // The monitor, and the reader-writer lock held the other way.
    const std::pair<int32_t, int32_t> kinds[] = {
        {MONITOR_MUTEX, MONITOR_MUTEX}, {MONITOR_WRITE, MONITOR_READ},
        {MONITOR_READ, MONITOR_WRITE},  {MONITOR_WRITE, MONITOR_WRITE}};
    for (const auto& kind : kinds) {
        const int32_t heldKind = kind.first, waitKind = kind.second;
        SCOPED_TRACE(std::to_string(heldKind) + " held, " + std::to_string(waitKind) + " wanted");
        Context* holder = runtime->newContext();
        MonitorEntry held;
        holder->enterMonitor(held, lock, heldKind);
        Worker w;
        w.ctx = runtime->newContext();
        std::atomic<bool> stop{false};
        w.thread = std::thread([&] {
            w.ctx->threadId = currentThreadKey();
            ThreadRegistry::add(w.ctx);
            w.registered = true;
            MonitorEntry entry;
            w.ctx->enterMonitor(entry, lock, waitKind);
            releaseMonitorEntry(entry);
            while (!stop) w.ctx->fetchOpcode(0);
            ThreadRegistry::remove(w.ctx);
        });
        // Waits until the thread shows it is blocked.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> guard(w.ctx->debugMutex);
                if (w.ctx->waitingOnMonitor) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        threadEvents();
        agent->pauseThread(w.ctx->threadId);
        std::vector<std::string> events = threadEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find(R"("interrupt":false,"stack":[{"ip":)"), std::string::npos) << events[0];
        EXPECT_NE(events[0].find(R"("action":0)"), std::string::npos) << events[0];
        // Once the lock is free it goes on, and parks at its next fetch.
        releaseMonitorEntry(held);
        bool parked = false;
        for (int i = 0; i < 1000 && !parked; ++i) {
            parked = w.ctx->stopped.load() != 0;
            if (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(parked);
        stop = true;
        agent->resumeThread(w.ctx->threadId);
        auto ended = std::async(std::launch::async, [&] { w.thread.join(); });
        finishWithin(ended, std::chrono::seconds(60), "the blocked thread's end");
        events = threadEvents();
        // Parked (stack, interrupt true), resumed, ended.
        ASSERT_GE(events.size(), 3u);
        EXPECT_NE(events[0].find(R"("interrupt":true,"stack":[)"), std::string::npos) << events[0];
        EXPECT_NE(events.back().find(R"("action":2)"), std::string::npos) << events.back();
        w.ctx->dropRootReference();
        holder->dropRootReference();
    }
}

TEST_F(ThreadControl, ResumeAndStepOfAnUnknownThreadAnswerMinusOne) {
    agent->attached = 1;
    for (uint16_t code : {COMMAND_RESUME, COMMAND_STEP_INTO, COMMAND_STEP_OVER, COMMAND_STEP_OUT}) {
        agent->dispatchCommand(code, 424242, nullptr);
        std::string q = drain();
        ASSERT_GT(q.size(), FRAME_HEADER_SIZE);
        EXPECT_EQ(uint8_t(q[2]), code);
        EXPECT_EQ(q.substr(FRAME_HEADER_SIZE), R"({"error":-1})") << code;
    }
    // Pausing one is no command to answer.
    agent->dispatchCommand(COMMAND_PAUSE, 424242, nullptr);
    EXPECT_EQ(drain(), "");
}

}  // namespace
}  // namespace quarnvm
