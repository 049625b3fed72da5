// The thread list of the agent over registered Contexts: ascending ids,
// names (or the id for a thread never named), and a list taken while the
// threads rename themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "context.h"
#include "kdebuggeeclient.h"
#include "vmruntime.h"

namespace quarnvm {
namespace {

// Puts two Contexts with fixed ids in the thread registry without starting threads for them, so
// the listed text can be compared exactly.
class ThreadList : public ::testing::Test {
protected:
    VMRuntime* runtime = new VMRuntime;
    Context* threads[2] = {};

    void SetUp() override {
        runtime->init("/tmp/program");
        // Registered in descending order, so a list that merely followed registration would fail
        // the ascending check.
        const int32_t ids[2] = {2002, 1001};
        for (int i = 0; i < 2; ++i) {
            threads[i] = runtime->newContext();
            threads[i]->threadId = ids[i];
            ThreadRegistry::add(threads[i]);
        }
        // Only 1001 gets a name; 2002 stays unnamed to exercise the fallback to the id.
        threads[1]->setName(nystl::nystring("MainThread"));
    }
    void TearDown() override {
        for (Context* c : threads) {
            // Each Context leaves the registry before its reference is dropped, and both happen
            // before the runtime shuts down.
            ThreadRegistry::remove(c);
            c->dropRootReference();
        }
        runtime->shutdown();
        runtime->releaseAll();
        delete runtime;
    }
    // Empties the queue as it reads, so a call returns just what was queued since the previous
    // one. The count sets the length because frames contain zero bytes.
    static std::string queued(KDebuggeeClient& agent) {
        std::string q(agent.sendQueue.data ? agent.sendQueue.data : "", agent.sendQueue.count);
        agent.sendQueue.clear();
        return q;
    }
};

TEST_F(ThreadList, ListsEveryThreadInIdOrder) {
    KDebuggeeClient agent;
    EXPECT_EQ(agent.threadCount(), 2);
    // Positions past the last thread answer 0, as does a negative one.
    const int32_t at[] = {1001, 2002, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(agent.threadIdAt(i), at[i]) << i;
    EXPECT_EQ(agent.threadIdAt(-1), 0);

    // Nothing is said while no debugger is attached.
    agent.notifyThreadEvent(nullptr, nullptr, 0, false);
    EXPECT_EQ(queued(agent), "");
    agent.attached = 1;
    agent.notifyThreadEvent(nullptr, nullptr, 0, false);
    std::string list = queued(agent);
    ASSERT_GT(list.size(), 12u);
    // The explicit length 6 keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(list.substr(2, 6), std::string("\x01\x00\x00\x00\x00\x00", 6));
    EXPECT_EQ(list.substr(12), R"({"error":0,"threads":[{"id":1001,"name":"MainThread","interrupt":false},)"
                               R"({"id":2002,"name":"2002","interrupt":false}],"action":0})");
    // One thread, reported with its own id as the frame's value.
    agent.notifyThreadEvent(threads[0], nullptr, 0, false);
    list = queued(agent);
    // 2002 is 0x07D2, stored low byte first: D2 07 00 00.
    EXPECT_EQ(list.substr(4, 4), std::string("\xD2\x07\x00\x00", 4));
    agent.attached = 0;
}

TEST_F(ThreadList, ListsWhileThreadsRenameThemselves) {
    KDebuggeeClient agent;
    agent.attached = 1;
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        for (int i = 0; i < 2000; ++i) threads[0]->setName(nystl::nystring(i % 2 ? "even" : "odd"));
        done = true;
    });
    while (!done) {
        agent.notifyThreadEvent(nullptr, nullptr, 0, false);
        std::string list = queued(agent);
        // The id is still a valid name before the first rename; a half-written name would match
        // none of the three.
        EXPECT_TRUE(list.find(R"("name":"odd")") != std::string::npos ||
                    list.find(R"("name":"even")") != std::string::npos ||
                    list.find(R"("name":"2002")") != std::string::npos);
    }
    // Joined before TearDown, since the renamer uses threads[0].
    renamer.join();
    agent.attached = 0;
}

}  // namespace
}  // namespace quarnvm
