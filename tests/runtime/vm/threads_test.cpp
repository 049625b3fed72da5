// The thread registry, lent Contexts and program threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interp_fixture.h"
#include "memberhold.h"
#include "runalone.h"

namespace quarnvm {
namespace {

class RegistryThreadsTest : public InterpreterFixture {};

TEST_F(RegistryThreadsTest, AddRemoveAndDuplicates) {
    ThreadRegistry::waitAll();  // nothing registered: returns at once
    ThreadRegistry::add(ctx);
    EXPECT_EQ(ThreadRegistry::find(currentThreadKey()), ctx);
    Context* twin = runtime->newContext();
    ASSERT_EQ(twin->threadId, ctx->threadId);
    ThreadRegistry::add(twin);
    EXPECT_TRUE(twin->unwinding);
    EXPECT_EQ(ThreadRegistry::size(), 1u);
    EXPECT_EQ(ThreadRegistry::find(ctx->threadId), ctx);
    ValueSlot* message = twin->pendingException.fieldRef(0, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message->text(), message->length), "Thread Error:Thread Already Running!");
    Context* held = ThreadRegistry::acquire(ctx->threadId);
    EXPECT_EQ(held, ctx);
    held->dropRootReference();
    ThreadRegistry::remove(ctx);
    EXPECT_EQ(ThreadRegistry::size(), 0u);
    // The registration can be taken again once it was given back.
    ThreadRegistry::add(ctx);
    ThreadRegistry::remove(ctx);
    twin->dropRootReference();
}

TEST_F(RegistryThreadsTest, GuardsLendAContextToForeignThreads) {
    // A callback: answers 5.
    CodeAssembler a;
    a.emit(OP_MOV, {reg(0), imm(5)});
    a.emit(OP_RET);
    prepare(a);
    std::atomic<bool> ok{true};
    std::atomic<int64_t> answer{0};
    std::thread foreign([&] {
        EXPECT_EQ(ThreadAttachGuard::current(), nullptr);
        {
            ThreadAttachGuard outer(runtime);
            Context* lent = outer.context();
            if (lent == nullptr || ThreadRegistry::find(currentThreadKey()) != lent) ok = false;
            // Program code runs on the lent Context, which had none before.
            ValueSlot result;
            if (lent && lent->invoke(code.data(), 0, result) == 0) answer = result.integerValue();
            result.clear();
            {
                ThreadAttachGuard inner(runtime);
                if (inner.context() != lent) ok = false;
            }
            // The inner guard did not detach what it did not create.
            if (ThreadRegistry::find(currentThreadKey()) != lent) ok = false;
        }
        if (ThreadRegistry::find(currentThreadKey()) != nullptr) ok = false;
    });
    foreign.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(ThreadRegistry::size(), 0u);
}

// The right to reach member arrays without their hold goes only to a
// Context registered alone, and goes with its removal.
TEST_F(RegistryThreadsTest, UnheldMemberAccessOnlyWhileAlone) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    Context* other = runtime->newContext();
    other->threadId = ctx->threadId + 1;
    struct Case {
        const char* what;
        bool mainRegistered, otherRegistered;
        bool granted;
    } cases[] = {
        {"not registered", false, false, false},
        {"registered alone", true, false, true},
        {"beside another", true, true, false},
        {"another alone", false, true, false},
    };
    for (const Case& c : cases) {
        if (c.mainRegistered) ThreadRegistry::add(ctx);
        if (c.otherRegistered) ThreadRegistry::add(other);
        SoloAccess::grantIfAlone(ctx);
        EXPECT_EQ(SoloAccess::owner.load() == ctx, c.granted) << c.what;
        // Only the owner's accesses go unheld, and a refused one leaves no mark.
        EXPECT_EQ(SoloAccess::begin(ctx), c.granted) << c.what;
        if (c.granted) SoloAccess::end(ctx);
        EXPECT_FALSE(SoloAccess::begin(other)) << c.what;
        EXPECT_EQ(ctx->unheldAccess.load() | other->unheldAccess.load(), 0) << c.what;
        if (c.otherRegistered) ThreadRegistry::remove(other);
        if (c.mainRegistered) ThreadRegistry::remove(ctx);
        EXPECT_EQ(SoloAccess::owner.load(), nullptr) << c.what;
    }
    other->dropRootReference();
}

// A second Context registers only once the owner's access in flight is
// over, and the owner's next access takes the hold.
TEST_F(RegistryThreadsTest, SecondContextWaitsForTheUnheldAccessInFlight) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    ASSERT_TRUE(SoloAccess::begin(ctx));
    Context* second = runtime->newContext();
    std::atomic<bool> added{false};
    std::thread attacher([&] {
        second->threadId = currentThreadKey();
        ThreadRegistry::add(second);
        added = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(added.load());
    SoloAccess::end(ctx);
    attacher.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(SoloAccess::owner.load(), nullptr);
    EXPECT_FALSE(SoloAccess::begin(ctx));
    EXPECT_EQ(ctx->unheldAccess.load(), 0);
    ThreadRegistry::remove(second);
    ThreadRegistry::remove(ctx);
    second->dropRootReference();
}

// The debugger's thread reads and changes the program's values: its attach,
// and its taking one Context or all, end the right of the thread running
// alone first.
TEST_F(RegistryThreadsTest, TheDebuggerTakingContextsEndsTheRunAlone) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    const std::function<void()> takes[] = {
        [] { endRunAloneForDebugger(); },
        [&] { ThreadRegistry::acquire(ctx->threadId)->dropRootReference(); },
        [&] {
            nystl::nyvector<Context*> all;
            ThreadRegistry::acquireAll(all);
            ASSERT_EQ(all.count, 1u);
            all.data[0]->dropRootReference();
        },
    };
    ThreadRegistry::add(ctx);
    for (const auto& take : takes) {
        SoloAccess::grantIfAlone(ctx);
        ASSERT_EQ(SoloAccess::owner.load(), ctx);
        std::thread debuggerThread(take);
        debuggerThread.join();
        EXPECT_EQ(SoloAccess::owner.load(), nullptr);
    }
    ThreadRegistry::remove(ctx);
}

// A thread that cannot get a Context (its allocation failed) may still go on
// to mark, for the collection the failed allocation started: it takes the
// right away as a registration would, once the owner's access in flight is
// over.
TEST_F(RegistryThreadsTest, AThreadLeftWithoutAContextStillTakesTheRightAway) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    ASSERT_TRUE(SoloAccess::begin(ctx));
    nystl::nyFixedPool* pool = runtime->contextPool.pool;
    runtime->contextPool.pool = nullptr;  // every Context allocation fails
    std::atomic<bool> done{false};
    std::atomic<bool> lent{true};
    std::thread foreign([&] {
        ThreadAttachGuard guard(runtime);
        lent = guard.context() != nullptr;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "went on while the owner's access was in flight";
    SoloAccess::end(ctx);
    foreign.join();
    runtime->contextPool.pool = pool;
    EXPECT_FALSE(lent.load());
    EXPECT_EQ(SoloAccess::owner.load(), nullptr);
    EXPECT_FALSE(SoloAccess::begin(ctx));
    EXPECT_EQ(ThreadRegistry::size(), 1u);
    ThreadRegistry::remove(ctx);
}

// A member written without its lock words by the owner of the right: a
// second Context registers only once the write (and the access it is nested
// in) is over, then reads what was written, and the owner's next write takes
// the member's hold again.  A nested access leaves the enclosing mark alone.
TEST_F(RegistryThreadsTest, SecondContextWaitsForAMemberWriteWithoutItsHold) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    Class* cls = programClass("Cell", {"value"});
    ValueSlot cell;
    ASSERT_TRUE(cls->newInstance(ctx, cell));
    ValueSlot* m = cell.fieldRef(0, 0);
    ASSERT_NE(m, nullptr);
    m->markShared();
    m->setLong(1);
    const uint16_t version = m->version.load();
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);

    MemberHold outer, inner;
    ASSERT_TRUE(holdMemberWrite(ctx, *m, outer));
    EXPECT_EQ(outer, MemberHold::MARKED);
    ASSERT_TRUE(tryHoldMemberWrite(ctx, *m, inner));
    EXPECT_EQ(inner, MemberHold::NESTED);
    Context* second = runtime->newContext();
    std::atomic<bool> added{false};
    std::atomic<int64_t> seen{0};
    std::thread attacher([&] {
        second->threadId = currentThreadKey();
        ThreadRegistry::add(second);
        added = true;
        uint8_t f;
        uint64_t bits;
        if (m->peekScalar(f, bits)) seen = int64_t(bits);
    });
    m->payload = 2;
    releaseMemberWrite(ctx, *m, inner);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(added.load()) << "registered while the enclosing access was still marked";
    m->payload = 3;
    releaseMemberWrite(ctx, *m, outer);
    attacher.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(seen.load(), 3) << "the other thread saw a write of the owner's unfinished";
    EXPECT_EQ(m->version.load(), version) << "a write without the hold moved the version";
    EXPECT_EQ(m->spin.load() | uint16_t(m->readers.load()), 0);

    // The right is gone: the next write is held and moves the version.
    MemberHold after;
    ASSERT_TRUE(tryHoldMemberWrite(ctx, *m, after));
    EXPECT_EQ(after, MemberHold::SHORT);
    EXPECT_EQ(ctx->unheldAccess.load(), 0);
    m->payload = 4;
    releaseMemberWrite(ctx, *m, after);
    EXPECT_EQ(m->version.load(), uint16_t(version + 2));
    EXPECT_EQ(holdMemberRead(ctx, *m), MemberHold::SHORT);
    releaseMemberRead(ctx, *m, MemberHold::SHORT);
    EXPECT_EQ(m->spin.load() | uint16_t(m->readers.load()), 0);

    ThreadRegistry::remove(second);
    ThreadRegistry::remove(ctx);
    second->dropRootReference();
    cell.clear();
    cls->dropRootReference();
}

// An element of a text array is stored by another thread only once the
// element hold is let go, and its old text goes after the store; while
// this thread runs alone the hold is only the mark, which keeps a second
// thread from registering until it drops, and the spin word is not touched.
TEST_F(RegistryThreadsTest, ElementHoldKeepsOtherThreadsOutUntilLetGo) {
    Array* a = runtime->newArray();
    ASSERT_TRUE(a->allocate(ctx, VT_STRING, 2));
    ValueSlot first, fresh;
    first.setString("first", 5);
    fresh.setString("fresh", 5);
    a->storeSlot(ctx, 0, first);
    ASSERT_EQ(StringBuffer::count(first.text()), 2);

    const MemberHold how = holdElements(ctx, a);
    EXPECT_EQ(how, MemberHold::SHORT);
    EXPECT_EQ(a->elementSpin.load(), 1);
    EXPECT_EQ(ctx->unheldAccess.load(), 0);
    // act runs on another thread while the hold stands: it must not be done
    // before the hold is let go, and must be done after.
    auto waitsForRelease = [&](const std::function<void()>& act, MemberHold held, const char* what) {
        std::atomic<bool> done{false};
        std::thread other([&] {
            act();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load()) << what;
        releaseElements(ctx, a, held);
        other.join();
        EXPECT_TRUE(done.load());
    };
    Context* writerContext = runtime->newContext();
    waitsForRelease([&] { a->storeSlot(writerContext, 0, fresh); }, how,
                    "stored into an element another thread holds");
    EXPECT_EQ(a->elementSpin.load(), 0);
    ValueSlot read;
    ASSERT_TRUE(a->readElement(ctx, 0, read));
    EXPECT_EQ(std::string(read.text(), read.length), "fresh");
    EXPECT_EQ(StringBuffer::count(first.text()), 1) << "the element's old text was not let go";
    EXPECT_EQ(StringBuffer::count(fresh.text()), 3);  // fresh, the element and read
    writerContext->dropRootReference();

    if (SoloAccess::possible()) {
        ThreadRegistry::add(ctx);
        SoloAccess::grantIfAlone(ctx);
        ASSERT_EQ(SoloAccess::owner.load(), ctx);
        const MemberHold alone = holdElements(ctx, a);
        EXPECT_EQ(alone, MemberHold::MARKED);
        EXPECT_EQ(a->elementSpin.load(), 0);
        Context* second = runtime->newContext();
        waitsForRelease(
            [&] {
                second->threadId = currentThreadKey();
                ThreadRegistry::add(second);
            },
            alone, "registered while an element access was marked");
        EXPECT_EQ(ctx->unheldAccess.load(), 0);
        ThreadRegistry::remove(second);
        ThreadRegistry::remove(ctx);
        second->dropRootReference();
    }
    read.clear();
    first.clear();
    fresh.clear();
    a->dropRootReference();
}

// Several joiners and the shutdown wait at once: every removal must reach
// every waiter, or a joiner whose thread has ended can sleep on after a
// wake-up that went to another waiter.
TEST_F(RegistryThreadsTest, EveryEndedThreadReleasesItsJoinerAmongManyWaiters) {
    Class* threadClass = programClass("Joined", {"id"});
    constexpr int N = 4;
    ValueSlot objects[N];
    Context* running[N];
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(threadClass->newInstance(ctx, objects[i]));
        running[i] = runtime->newContext();
        running[i]->threadId = 0x7F000000 + i;  // no OS thread has these
        running[i]->threadObject = objects[i].object();
        ValueSlot id;
        id.setLong(running[i]->threadId);
        objects[i].setField(0, 0, id);
        ThreadRegistry::add(running[i]);
    }
    std::atomic<int> joined{0}, returnedBeforeEnd{0};
    std::atomic<bool> ended[N] = {};
    std::vector<std::thread> joiners;
    for (int i = 0; i < N; ++i)
        joiners.emplace_back([&, i] {
            ThreadRegistry::join(objects[i]);
            if (!ended[i]) ++returnedBeforeEnd;
            ++joined;
        });
    std::atomic<bool> allReturned{false};
    std::thread all([&] {
        ThreadRegistry::waitAll();
        allReturned = true;
    });
    // End them in reverse order of their joiners' start, one at a time.
    for (int i = N - 1; i >= 0; --i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended[i] = true;
        ThreadRegistry::remove(running[i]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (joined < N - i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(joined.load(), N - i) << "the joiner of thread " << i << " was not released";
    }
    // Should a wake-up have been lost, further signals (a removal of what is
    // no longer registered still signals) let the test end instead of hang.
    while (joined < N || !allReturned) {
        ThreadRegistry::remove(running[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& j : joiners) j.join();
    all.join();
    EXPECT_EQ(returnedBeforeEnd.load(), 0);
    EXPECT_EQ(ThreadRegistry::size(), 0u);
    for (int i = 0; i < N; ++i) {
        running[i]->dropRootReference();
        objects[i].clear();
    }
    threadClass->dropRootReference();
}

// class Worker { long id; int out; void run() { out = 7; } } started as threads.
class StartThreadsTest : public InterpreterFixture {
protected:
    Class* worker = nullptr;
    void SetUp() override {
        InterpreterFixture::SetUp();
        worker = programClass("Worker", {"id", "out"});
        CodeAssembler a;
        a.emit(OP_EXIT);
        int body = a.here();
        a.emit(OP_ADDM, {member(0, 1), imm(7)});
        a.emit(OP_RET);
        prepare(a);
        worker->words->instanceMethods->add(runtime, 0xFFFFFFFFu, at(a, body));
    }
    void TearDown() override {
        ThreadRegistry::waitAll();
        worker->dropRootReference();
        InterpreterFixture::TearDown();
    }
    void start(ValueSlot& thread) {
        auto* request = new THREAD_PARAMS;
        ctx->addRootReference();
        request->starting = ctx;
        request->thread.assign(thread);
        ThreadManager::startThread(request);
    }
};

TEST_F(StartThreadsTest, ThreadsRunTheirMethodAndJoinWaitsForThem) {
    // More threads than a pool would keep, all at once.
    std::vector<ValueSlot> threads(40);
    for (ValueSlot& t : threads) {
        worker->newInstance(ctx, t);
        t.fieldRef(0, 1)->setInt(0);
        start(t);
    }
    for (ValueSlot& t : threads) {
        ThreadRegistry::join(t);
        ValueSlot* id = t.fieldRef(0, 0);
        EXPECT_EQ(id->kind(), VT_LONG);
        EXPECT_NE(id->integerValue(), 0);
        EXPECT_EQ(t.fieldRef(0, 1)->integerValue(), 7);
    }
    ThreadRegistry::waitAll();
    EXPECT_EQ(ThreadRegistry::size(), 0u);
    // A thread that has ended is joined at once.
    ThreadRegistry::join(threads[0]);
    for (ValueSlot& t : threads) t.clear();
}

}  // namespace
}  // namespace quarnvm
