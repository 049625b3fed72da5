#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "handlertable.h"
#include "monitor.h"
#include "monitorfast.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

class MonitorTest : public VmFixture {
protected:
    Class* subject = nullptr;
    ValueSlot operand;

    void SetUp() override {
        VmFixture::SetUp();
        subject = makeClass("Subject");
        operand.setObjectRef(subject);
    }

    void TearDown() override {
        operand.clear();
        subject->dropRootReference();
        ctx->pendingException.clear();
        VmFixture::TearDown();
    }

    bool lockedElsewhere() { return lockedElsewhereOn(subject); }

    // Unwinds to a handler whose state was saved below the scopes taken
    // since, as a throw caught there does.
    void unwindTo(HandlerTable& below) {
        HandlerTable* active = ctx->activeHandlers;
        ctx->activeHandlers = &below;
        ctx->unwindToHandler();
        ctx->activeHandlers = active;
        below.clear();
    }

    // A fresh object whose only reference is the one the slot holds.
    Class* heldOnlyBy(ValueSlot& v) {
        Class* held = makeClass("Held");
        v.setObjectRef(held);
        held->dropRootReference();
        return held;
    }

    static bool lockedElsewhereOn(Object* o) {
        bool busy = false;
        std::thread other([&] {
            bool taken = monitorTryLock(o->madeMonitor());
            busy = !taken;
            if (taken) monitorUnlockOnce(o->madeMonitor());
        });
        other.join();
        return busy;
    }

    // Whether another thread finds the reader-writer lock held against a
    // read (write false) or a write.
    bool rwHeldElsewhere(bool write) {
        bool busy = false;
        std::thread other([&] {
            ObjectRwLock* l = subject->ensureRwLock();
            bool taken = rwTryLock(l, write);
            busy = !taken;
            if (taken) rwUnlockOnce(l);
        });
        other.join();
        return busy;
    }

    int64_t liveClasses() {
        HeapStatistics s{};
        runtime->heapStatistics(s);
        return s.classBlocks;
    }
};

struct OperandCase {
    const char* what;
    void (*set)(ValueSlot&);
    KeptClass raised;
};

TEST_F(MonitorTest, OnlyObjectsCanBeSynchronizedOn) {
    const OperandCase operands[] = {
        {"empty", [](ValueSlot& v) { v.clear(); }, KEPT_NULL_POINTER},
        {"int", [](ValueSlot& v) { v.setInt(5); }, KEPT_ILLEGAL_ARGUMENT},
        {"bool", [](ValueSlot& v) { v.setBool(1); }, KEPT_ILLEGAL_ARGUMENT},
        {"string", [](ValueSlot& v) { v.setString("s", 1); }, KEPT_ILLEGAL_ARGUMENT},
    };
    const std::function<void(Context*, ValueSlot&)> operations[] = {
        [](Context* c, ValueSlot& v) { monitorLock(c, v, MONITOR_MUTEX); },
        [](Context* c, ValueSlot& v) { monitorLock(c, v, MONITOR_READ); },
        [](Context* c, ValueSlot& v) { monitorLock(c, v, MONITOR_WRITE); },
        [](Context* c, ValueSlot& v) { monitorWait(c, v); },
        [](Context* c, ValueSlot& v) { monitorAwait(c, v, 1000); },
        [](Context* c, ValueSlot& v) { monitorNotify(c, v, false); },
        [](Context* c, ValueSlot& v) { monitorNotify(c, v, true); },
    };
    const int32_t monitors = Object::liveMonitors(), rwlocks = Object::liveRwLocks();
    for (const OperandCase& c : operands) {
        for (size_t op = 0; op < std::size(operations); ++op) {
            ValueSlot value;
            c.set(value);
            ctx->registers[0].setInt(77);
            operations[op](ctx, value);
            EXPECT_TRUE(pendingIs(c.raised)) << c.what << " operation " << op;
            if (c.raised == KEPT_ILLEGAL_ARGUMENT) {
                EXPECT_EQ(pendingMessage(), "type can not use for synchronized");
            }
            EXPECT_EQ(ctx->monitorStack.count, 0u);
            EXPECT_EQ(ctx->registers[0].asInt(), 77);  // await stores nothing either
            ctx->pendingException.clear();
            ctx->unwinding = false;
            value.clear();
        }
    }
    EXPECT_EQ(Object::liveMonitors(), monitors);
    EXPECT_EQ(Object::liveRwLocks(), rwlocks);
}

TEST_F(MonitorTest, WaitingOnAnObjectNeverLockedDoesNotBlock) {
    auto start = std::chrono::steady_clock::now();
    ctx->registers[0].setBool(1);
    monitorAwait(ctx, operand, 60000);
    EXPECT_EQ(ctx->registers[0].kind(), VT_BOOL);
    EXPECT_FALSE(ctx->registers[0].asBool());
    monitorWait(ctx, operand);
    monitorNotify(ctx, operand, false);
    monitorNotify(ctx, operand, true);
    EXPECT_EQ(subject->madeMonitor(), nullptr);  // none of them creates the lock
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(MonitorTest, AwaitWithZeroTimeoutTimesOut) {
    monitorLock(ctx, operand, MONITOR_MUTEX);
    ctx->registers[0].setBool(1);
    monitorAwait(ctx, operand, 0);
    EXPECT_FALSE(ctx->registers[0].asBool());
    EXPECT_EQ(ctx->monitorStack.count, 1u);  // the wait gave the mutex back to the lock
    monitorUnlock(ctx);
    EXPECT_EQ(ctx->monitorStack.count, 0u);
}

TEST_F(MonitorTest, EntriesKeepTheirObjectsAliveUntilUnlocked) {
    const int64_t base = liveClasses();
    ValueSlot v;
    heldOnlyBy(v);
    monitorLock(ctx, v, MONITOR_WRITE);
    monitorLock(ctx, v, MONITOR_MUTEX);
    v.clear();
    EXPECT_EQ(liveClasses(), base + 1);
    EXPECT_EQ(ctx->monitorStack.top().lockKind, MONITOR_MUTEX);
    monitorUnlock(ctx);
    EXPECT_EQ(liveClasses(), base + 1);
    monitorUnlock(ctx);  // the last reference: the object and its locks go
    EXPECT_EQ(liveClasses(), base);
    monitorUnlock(ctx);  // nothing left to undo
    EXPECT_EQ(ctx->monitorStack.count, 0u);
}

// A scope taken again inside a scope on the same object, by each way the
// lock instruction takes a monitor: the inner entry adds no root reference
// (the outer one, undone after it, keeps the object), its unlock leaves the
// monitor held and the object alive, and the outer unlock lets both go.
TEST_F(MonitorTest, AScopeTakenAgainLeansOnTheOuterEntry) {
    struct Way {
        const char* what;
        void (*lock)(Context*, ValueSlot&);
    };
    const Way ways[] = {
        {"operand", [](Context* c, ValueSlot& v) { monitorLock(c, v, MONITOR_MUTEX); }},
        {"held object", [](Context* c, ValueSlot& v) { ASSERT_TRUE(monitorLockObject(c, v.object())); }},
        {"member", [](Context* c, ValueSlot& v) { ASSERT_TRUE(monitorLockMember(c, v)); }},
        {"shared member",
         [](Context* c, ValueSlot& v) {
             v.markShared();
             ASSERT_TRUE(monitorLockMember(c, v));
         }},
    };
    const int64_t base = liveClasses();
    for (const Way& way : ways) {
        for (const Way& outer : ways) {
            ValueSlot v;
            Class* held = heldOnlyBy(v);
            const uint64_t alone = held->countWord();
            outer.lock(ctx, v);
            const uint64_t locked = held->countWord();
            EXPECT_EQ(locked, alone + gcObject::ONE_ROOT) << way.what << " in " << outer.what;
            way.lock(ctx, v);
            way.lock(ctx, v);
            EXPECT_EQ(held->countWord(), locked) << way.what << " in " << outer.what;
            EXPECT_EQ(ctx->monitorStack.count, 3u);
            EXPECT_TRUE(lockedElsewhereOn(held)) << way.what << " in " << outer.what;
            v.clear();
            monitorUnlock(ctx);
            monitorUnlock(ctx);
            EXPECT_EQ(liveClasses(), base + 1) << way.what << " in " << outer.what;
            EXPECT_TRUE(lockedElsewhereOn(held)) << way.what << " in " << outer.what;
            EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT) << way.what << " in " << outer.what;
            monitorUnlock(ctx);  // the last reference: the object goes
            EXPECT_EQ(liveClasses(), base) << way.what << " in " << outer.what;
            EXPECT_EQ(ctx->monitorStack.count, 0u);
        }
    }
}

// The same nest undone by unwinding to a handler below it: the entries
// go innermost first and the outer one lets the object go.
TEST_F(MonitorTest, UnwindingUndoesScopesTakenAgain) {
    const int64_t base = liveClasses();
    ValueSlot v;
    Class* held = heldOnlyBy(v);
    HandlerTable below;
    below.saveState(ctx);
    monitorLock(ctx, v, MONITOR_MUTEX);
    ASSERT_TRUE(monitorLockObject(ctx, held));
    ASSERT_TRUE(monitorLockMember(ctx, v));
    v.clear();
    unwindTo(below);
    EXPECT_EQ(ctx->monitorStack.count, 0u);
    EXPECT_EQ(liveClasses(), base);
}

// Scopes on the current object take no reference: the current object keeps
// it.  Unwinding out of the call gives their locks back before the restore
// of the caller's current object lets the callee's go (with nothing else
// holding it, the last reference: the checked builds see any use of it
// after), and drops nothing for them.
TEST_F(MonitorTest, UnwindingGivesLocksOnThisBackBeforeThisGoes) {
    const int64_t base = liveClasses();
    for (bool alsoKept : {true, false}) {
        HandlerTable below;
        below.saveState(ctx);
        Class* callee = makeClass("Callee");
        ValueSlot keep;
        if (alsoKept) keep.setObjectRef(callee);
        // The call: the caller's current object put aside, the callee's set.
        ctx->thisStack.push(ctx->currentObject);
        PendingRelease none;
        ctx->currentObject.forget(none);
        ctx->currentObject.setObjectRef(callee);
        callee->dropRootReference();
        const uint64_t counts = callee->countWord();
        ASSERT_TRUE(monitorLockObject(ctx, callee, true));
        monitorLock(ctx, ctx->currentObject, MONITOR_MUTEX);
        ASSERT_TRUE(monitorLockObject(ctx, callee, true));
        EXPECT_EQ(callee->countWord(), counts) << alsoKept;
        EXPECT_TRUE(lockedElsewhereOn(callee));
        unwindTo(below);
        EXPECT_EQ(ctx->monitorStack.count, 0u);
        EXPECT_EQ(ctx->thisStack.count, 0u);
        if (alsoKept) {
            EXPECT_EQ(callee->countWord(), gcObject::ONE_ROOT);
            EXPECT_FALSE(lockedElsewhereOn(callee));
            keep.clear();
        }
        EXPECT_EQ(liveClasses(), base) << alsoKept;
    }
}

// A lock on register 0 that takes the register's reference over: the entry
// holds the one count and the register the object borrowed.  However the
// entry ends (its unlock, or unwinding past it), a register still holding the
// object borrowed gets the count back and keeps the object; one overwritten
// meanwhile (by a scalar, or by another object counted) has nothing of it,
// and the entry's end lets the object go.  Taken again by its holder, the
// register keeps its count and the entry leans on the outer one.
TEST_F(MonitorTest, RegisterZeroHandsItsReferenceToTheEntry) {
    enum Then { STILL_BORROWED, SCALAR, OTHER_OBJECT };
    const int64_t base = liveClasses();
    ValueSlot& r0 = ctx->registers[0];
    for (bool unwinding : {false, true}) {
        for (Then then : {STILL_BORROWED, SCALAR, OTHER_OBJECT}) {
            const auto what = ::testing::Message() << "unwinding " << unwinding << ", then " << int(then);
            HandlerTable below;
            below.saveState(ctx);
            Class* held = heldOnlyBy(r0);
            const uint64_t alone = held->countWord();
            ASSERT_TRUE(monitorLockHandedRegister(ctx, r0)) << what;
            EXPECT_EQ(uint8_t(r0.flags), uint8_t(VT_OBJECT | ValueSlot::BORROWED)) << what;
            EXPECT_EQ(held->countWord(), alone) << what;
            EXPECT_TRUE(lockedElsewhereOn(held)) << what;
            if (then == SCALAR) {
                PendingRelease none;
                r0.takeOut(none);
                EXPECT_EQ(none.what, 0) << what;  // borrowed: nothing to let go
                r0.setInt(7);
            } else if (then == OTHER_OBJECT) {
                r0.setObjectRef(subject);
            }
            if (unwinding) unwindTo(below);
            else monitorUnlock(ctx);
            EXPECT_EQ(ctx->monitorStack.count, 0u) << what;
            if (then == STILL_BORROWED) {
                EXPECT_EQ(uint8_t(r0.flags), uint8_t(VT_OBJECT)) << what;
                EXPECT_EQ(held->countWord(), alone) << what;
                EXPECT_EQ(liveClasses(), base + 1) << what;
                EXPECT_FALSE(lockedElsewhereOn(held)) << what;
            } else {
                EXPECT_EQ(liveClasses(), base) << what;
            }
            r0.clear();
            EXPECT_EQ(liveClasses(), base) << what;
        }
    }
    // Taken again: no hand-over.
    Class* held = heldOnlyBy(r0);
    ASSERT_TRUE(monitorLockObject(ctx, held));
    const uint64_t outer = held->countWord();
    ASSERT_TRUE(monitorLockHandedRegister(ctx, r0));
    EXPECT_EQ(uint8_t(r0.flags), uint8_t(VT_OBJECT));
    EXPECT_EQ(held->countWord(), outer);
    monitorUnlock(ctx);
    monitorUnlock(ctx);
    EXPECT_FALSE(lockedElsewhereOn(held));
    EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT);
    r0.clear();
    EXPECT_EQ(liveClasses(), base);
}

// The run loop's in-line lock and unlock against the calls they stand for
// (monitorLockHandedRegister, monitorUnlock), from the same states: what
// the in-line path takes on, it must leave as the call leaves it (register
// 0, the object's counts, the monitor's holder and depth, the entries);
// what it refuses, it must leave untouched for the call.
TEST_F(MonitorTest, InLineLockAndUnlockLeaveWhatTheCallsLeave) {
    enum Monitor { NOT_MADE, FREE, HELD_HERE, HELD_ELSEWHERE };
    enum Reg { COUNTED, BORROWED, AN_INT, A_CONTEXT };
    struct Seen {
        uint8_t flags;
        uint64_t payload, counts, stack, countsAfter;
        uint32_t depth;
        bool held, elsewhere, topCounted, elsewhereAfter;
        uint8_t flagsAfter;
    };
    const int64_t base = liveClasses();
    ValueSlot& r0 = ctx->registers[0];
    int taken = 0, refused = 0;
    for (bool room : {false, true})
    for (Monitor monitor : {NOT_MADE, FREE, HELD_HERE, HELD_ELSEWHERE})
    for (Reg reg : {COUNTED, BORROWED, AN_INT, A_CONTEXT}) {
        const auto what = ::testing::Message() << "room " << room << ", monitor " << int(monitor) << ", reg " << int(reg);
        // The same state made for each way: 0 in line, 1 the call.
        Seen seen[2]{};
        bool inLine = false;
        for (int way : {0, 1}) {
            ctx->monitorStack.release();
            // Room on the stack (one more than the outer entry needs); an
            // empty stack's growing is left to the call.
            if (room) {
                ctx->monitorStack.grow();
                ctx->monitorStack.grow();
            }
            ValueSlot keep;
            Class* held = heldOnlyBy(keep);
            if (monitor != NOT_MADE) held->ensureMonitor();
            if (monitor == HELD_HERE) { ASSERT_TRUE(monitorLockObject(ctx, held)); }
            std::atomic<int> phase{0};
            std::thread other;
            if (monitor == HELD_ELSEWHERE) {
                other = std::thread([&] {
                    EXPECT_TRUE(monitorTryLock(held->madeMonitor()));
                    phase = 1;
                    while (phase.load() != 2) std::this_thread::yield();
                    monitorUnlockOnce(held->madeMonitor());
                });
                while (phase.load() != 1) std::this_thread::yield();
            }
            if (reg == COUNTED) {
                r0.setObjectRef(held);
            } else if (reg == BORROWED) {
                r0.payload = uint64_t(reinterpret_cast<uintptr_t>(held));
                r0.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
            } else if (reg == AN_INT) {
                r0.setInt(5);
            } else {
                r0.setObjectRef(ctx);
            }
            const uint64_t stackBefore = ctx->monitorStack.count;
            const uint8_t flagsBefore = r0.flags;
            const uint64_t countsBefore = held->countWord();
            const uint32_t depthBefore = held->madeMonitor() ? held->madeMonitor()->depth : 0;
            bool done;
            if (way == 0) {
                done = inLine = lockHandedRegisterAtOnce(ctx, r0);
                EXPECT_EQ(done, reg == COUNTED && (monitor == FREE || monitor == HELD_HERE) && room) << what;
                if (!done) {
                    // Refused: nothing changed, for the call to do it all.
                    EXPECT_EQ(ctx->monitorStack.count, stackBefore) << what;
                    EXPECT_EQ(r0.flags, flagsBefore) << what;
                    EXPECT_EQ(held->countWord(), countsBefore) << what;
                    if (held->madeMonitor()) { EXPECT_EQ(held->madeMonitor()->depth, depthBefore) << what; }
                }
            } else {
                done = monitorLockHandedRegister(ctx, r0);
                EXPECT_TRUE(done) << what;
            }
            Seen& s = seen[way];
            s.flags = r0.flags;
            s.payload = r0.payload;
            s.counts = held->countWord();
            s.stack = ctx->monitorStack.count - stackBefore;
            ObjectMonitor* m = held->madeMonitor();
            s.held = m != nullptr && m->holder.load() != 0;
            s.depth = m != nullptr ? m->depth : 0;
            s.topCounted = ctx->monitorStack.count > 0 && ctx->monitorStack.top().counted;
            if (done) {
                EXPECT_EQ(ctx->monitorStack.top().object, held) << what;
                EXPECT_EQ(ctx->monitorStack.top().lockKind, MONITOR_MUTEX) << what;
                s.elsewhere = lockedElsewhereOn(held);
                // Undone, each way by its own unlock, with the register
                // overwritten as the instruction after the lock does.
                r0.clear();
                if (way == 0) { EXPECT_TRUE(unlockAtOnce(ctx)) << what; }
                else monitorUnlock(ctx);
                EXPECT_EQ(ctx->monitorStack.count, stackBefore) << what;
                s.flagsAfter = r0.flags;
                s.countsAfter = held->countWord();
                s.elsewhereAfter = lockedElsewhereOn(held);
                EXPECT_EQ(s.elsewhereAfter, monitor == HELD_HERE) << what;
            }
            if (monitor == HELD_ELSEWHERE) {
                phase = 2;
                other.join();
            }
            if (monitor == HELD_HERE) monitorUnlock(ctx);
            EXPECT_EQ(ctx->monitorStack.count, 0u) << what;
            r0.clear();
            keep.clear();
            EXPECT_EQ(liveClasses(), base) << what << ": an object left over";
            if (!inLine) break;  // the call alone may wait: left to the other tests
        }
        if (!inLine) {
            ++refused;
            continue;
        }
        ++taken;
        EXPECT_EQ(seen[0].flags, seen[1].flags) << what;
        EXPECT_EQ(seen[0].payload, seen[1].payload) << what;
        EXPECT_EQ(seen[0].counts, seen[1].counts) << what;
        EXPECT_EQ(seen[0].stack, seen[1].stack) << what;
        EXPECT_EQ(seen[0].held, seen[1].held) << what;
        EXPECT_EQ(seen[0].depth, seen[1].depth) << what;
        EXPECT_EQ(seen[0].topCounted, seen[1].topCounted) << what;
        EXPECT_EQ(seen[0].elsewhere, seen[1].elsewhere) << what;
        EXPECT_EQ(seen[0].flagsAfter, seen[1].flagsAfter) << what;
        EXPECT_EQ(seen[0].countsAfter, seen[1].countsAfter) << what;
        EXPECT_TRUE(seen[0].elsewhere) << what;
        EXPECT_EQ(seen[0].topCounted, monitor != HELD_HERE) << what;
    }
    ctx->monitorStack.release();
    EXPECT_EQ(taken, 2);  // free or held here, the register counted, room on the stack
    EXPECT_EQ(refused, 30);
}

// The in-line unlock over each kind of entry: a counted one whose object
// register 0 holds borrowed (the count handed back), holds counted, or does
// not hold (the count dropped, the last one freeing the object); one taken
// again (no count, the monitor still held); and what it leaves to the call: a
// reader-writer entry, a monitor another thread holds, an empty stack.
TEST_F(MonitorTest, InLineUnlockUndoesEachEntryAsTheCallDoes) {
    enum Entry { HANDED_BACK, REGISTER_COUNTED, DROPPED, LAST_COUNT, RETAKEN, READ_LOCK, EMPTY_STACK };
    const int64_t base = liveClasses();
    ValueSlot& r0 = ctx->registers[0];
    for (Entry entry : {HANDED_BACK, REGISTER_COUNTED, DROPPED, LAST_COUNT, RETAKEN, READ_LOCK, EMPTY_STACK}) {
        struct Seen {
            uint8_t flags;
            uint64_t counts, stack;
            int64_t live;
            bool elsewhere;
        } seen[2]{};
        for (int way : {0, 1}) {
            const auto what = ::testing::Message() << "entry " << int(entry) << ", way " << way;
            Class* held = makeClass("Held");  // with the test's own reference, dropped at the end
            ValueSlot v;
            v.setObjectRef(held);
            switch (entry) {
                case HANDED_BACK:
                    r0.setObjectRef(held);
                    ASSERT_TRUE(monitorLockHandedRegister(ctx, r0));
                    break;
                case REGISTER_COUNTED:
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                    r0.setObjectRef(held);
                    break;
                case DROPPED:
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                    r0.setInt(3);
                    break;
                case LAST_COUNT:
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                    held->dropRootReference();  // the entry's count is the last one
                    r0.setInt(3);
                    break;
                case RETAKEN:
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                    break;
                case READ_LOCK: monitorLock(ctx, v, MONITOR_READ); break;
                case EMPTY_STACK: break;
            }
            v.clear();
            const uint64_t before = ctx->monitorStack.count;
            if (way == 0) {
                const bool done = unlockAtOnce(ctx);
                EXPECT_EQ(done, entry != READ_LOCK && entry != EMPTY_STACK) << what;
                if (!done) {
                    EXPECT_EQ(ctx->monitorStack.count, before) << what;
                    monitorUnlock(ctx);
                }
            } else {
                monitorUnlock(ctx);
            }
            Seen& s = seen[way];
            s.flags = r0.flags;
            s.stack = ctx->monitorStack.count;
            s.live = liveClasses() - base;
            s.counts = s.live != 0 ? held->countWord() : 0;
            s.elsewhere = s.live != 0 && held->madeMonitor() != nullptr && lockedElsewhereOn(held);
            EXPECT_EQ(s.elsewhere, entry == RETAKEN) << what;
            EXPECT_EQ(s.live, entry == LAST_COUNT ? 0 : 1) << what;
            while (ctx->monitorStack.count > 0) monitorUnlock(ctx);
            r0.clear();
            if (entry != LAST_COUNT) held->dropRootReference();
            EXPECT_EQ(liveClasses(), base) << what;
        }
        EXPECT_EQ(seen[0].flags, seen[1].flags) << int(entry);
        EXPECT_EQ(seen[0].counts, seen[1].counts) << int(entry);
        EXPECT_EQ(seen[0].stack, seen[1].stack) << int(entry);
        EXPECT_EQ(seen[0].live, seen[1].live) << int(entry);
    }
}

// A monitor held by another thread is left to the call; and the in-line
// unlock wakes a thread asleep on the lock it gives back.
TEST_F(MonitorTest, InLineUnlockWakesASleeper) {
    ValueSlot& r0 = ctx->registers[0];
    subject->ensureMonitor();
    ctx->monitorStack.grow();
    for (int round = 0; round < 20; ++round) {
        r0.setObjectRef(subject);
        ASSERT_TRUE(lockHandedRegisterAtOnce(ctx, r0));
        std::atomic<int> phase{0};
        Context* own = runtime->newContext();
        std::thread sleeper([&] {
            phase = 1;
            ASSERT_TRUE(monitorLockObject(own, subject));  // sleeps until the unlock
            phase = 2;
            monitorUnlock(own);
        });
        while (phase.load() == 0) std::this_thread::yield();
        // Let it get to sleep on the lock (or spin: either way it must get in).
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 == 0 ? 20 : 1));
        EXPECT_EQ(phase.load(), 1);
        ValueSlot other;
        other.setObjectRef(subject);
        r0.clear();  // the register no longer lends the entry's count
        EXPECT_TRUE(unlockAtOnce(ctx));
        sleeper.join();
        EXPECT_EQ(phase.load(), 2);
        other.clear();
        own->dropRootReference();
        EXPECT_FALSE(lockedElsewhere());
    }
}

// The last unlock, by store where the system allows it and by the atomic
// operation, in line and by the call: the held byte cleared and the
// sleeper half kept as it was, and a sleeper woken (the waking bit set, the
// wake-up count moved on) only when one is counted and none is on its way.
// The sleepers here are counts put in the word by hand: nobody sleeps.
TEST_F(MonitorTest, TheLastUnlockKeepsTheSleepersAndWakesOnlyWhenDue) {
    using namespace monitorbits;
    struct Case {
        const char* what;
        uint64_t sleepers;  // the word's bits besides HELD while held
        bool wakes;
    };
    const Case cases[] = {
        {"nobody asleep", 0, false},
        {"one asleep", SLEEPER, true},
        {"three asleep", 3 * SLEEPER, true},
        {"one asleep, one woken on its way", SLEEPER | WAKING, false},
        {"woken on its way, none counted", WAKING, false},
        {"slept on lately, nobody asleep", CONTENDED, false},
        {"slept on lately, one asleep", CONTENDED | SLEEPER, true},
        {"slept on lately, one asleep, one on its way", CONTENDED | SLEEPER | WAKING, false},
    };
    const bool byStore = monitorUnlockByStore;
    ValueSlot& r0 = ctx->registers[0];
    ObjectMonitor* m = subject->ensureMonitor();
    ctx->monitorStack.grow();
    for (bool store : {false, true}) {
        if (store && !byStore) continue;  // the system offers no barrier for it
        monitorUnlockByStore = store;
        for (bool inLine : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (store ? ", by store" : ", by swap") +
                             (inLine ? ", in line" : ", by the call"));
                if (inLine) {
                    r0.setObjectRef(subject);
                    ASSERT_TRUE(lockHandedRegisterAtOnce(ctx, r0));
                } else {
                    ASSERT_TRUE(monitorTryLock(m));
                }
                m->state.fetch_or(c.sleepers);
                // Taken again and given back once: still held, nothing woken.
                ASSERT_TRUE(monitorTryLock(m));
                const uint32_t wakeups = m->wakeups.load();
                monitorUnlockOnce(m);
                EXPECT_EQ(m->state.load(), HELD | c.sleepers);
                if (inLine) {
                    EXPECT_TRUE(unlockAtOnce(ctx));
                    EXPECT_EQ(r0.flags, VT_OBJECT);  // the entry's count handed back
                    r0.clear();
                } else {
                    monitorUnlockOnce(m);
                }
                EXPECT_EQ(m->holder.load(), 0u);
                EXPECT_EQ(m->state.load(), c.sleepers | (c.wakes ? WAKING : 0));
                EXPECT_EQ(m->wakeups.load(), wakeups + (c.wakes ? 1u : 0u));
                m->state.store(0);
            }
    }
    // Slept on lately: the mark stays until that many unlocks in a row
    // found nobody asleep (one finding a sleeper starts the count again),
    // and unlocks go by store after it.
    if (byStore) {
        m->state.store(CONTENDED);
        m->quiet = 0;
        for (uint32_t i = 1; i <= QUIET_UNLOCKS + 10; ++i) {
            ASSERT_TRUE(monitorTryLock(m));
            if (i == 10) m->state.fetch_add(SLEEPER);
            monitorUnlockOnce(m);
            if (i == 10) {
                EXPECT_EQ(m->state.load(), CONTENDED | SLEEPER | WAKING);
                m->state.store(CONTENDED);
            }
            EXPECT_EQ(m->state.load(), i < QUIET_UNLOCKS + 10 ? CONTENDED : 0u) << i;
        }
    }
    monitorUnlockByStore = byStore;
    EXPECT_EQ(ctx->monitorStack.count, 0u);
    EXPECT_FALSE(lockedElsewhere());
}

// An entry that takes no reference of its own, as the lock takes one on an
// object a member still holds: the object's last reference may then go
// while the monitor is held (the member overwritten inside the scope, by
// this thread or another).  The object must stay until the last unlock
// (the monitor's state marked OWED, its count the one left), however the
// scope ends, and go then, once: in line or by the call (register 0
// holding it borrowed gets the count, as from a counted entry), by
// unwinding, after a scope taken again inside, and after a wait in between
// (which lets the monitor go while it waits), and with a sleeper counted
// in the word (the unlock then counts the object before it gives the
// monitor back and wakes one: the sleepers here are counts put in by
// hand).  Each by store and by swap.
TEST_F(MonitorTest, AHeldMonitorKeepsItsObjectUntilTheLastUnlock) {
    using namespace monitorbits;
    enum End { IN_LINE, IN_LINE_BORROWED, BY_CALL, UNWOUND, TAKEN_AGAIN, AFTER_A_WAIT, SLEEPER_IN_LINE, SLEEPER_BY_CALL };
    const bool byStore = monitorUnlockByStore;
    const int64_t base = liveClasses();
    ValueSlot& r0 = ctx->registers[0];
    ctx->monitorStack.grow();
    for (bool store : {false, true}) {
        if (store && !byStore) continue;
        monitorUnlockByStore = store;
        for (bool elsewhere : {false, true})
            for (End end : {IN_LINE, IN_LINE_BORROWED, BY_CALL, UNWOUND, TAKEN_AGAIN, AFTER_A_WAIT, SLEEPER_IN_LINE,
                            SLEEPER_BY_CALL}) {
                SCOPED_TRACE(::testing::Message() << "end " << int(end) << (store ? ", by store" : ", by swap")
                                                  << (elsewhere ? ", dropped by another thread" : ""));
                ValueSlot member;
                Class* held = heldOnlyBy(member);
                HandlerTable below;
                below.saveState(ctx);
                ObjectMonitor* m = held->ensureMonitor();
                ASSERT_TRUE(monitorTryLock(m));
                ctx->monitorStack.push(MonitorEntry{held, MONITOR_MUTEX, false, true});
                if (end == TAKEN_AGAIN) {
                    ASSERT_TRUE(monitorLockObject(ctx, held));
                }
                if (elsewhere) std::thread([&] { member.clear(); }).join();
                else member.clear();
                EXPECT_EQ(liveClasses(), base + 1);
                EXPECT_EQ(m->state.load() & (HELD | OWED), HELD | OWED);
                EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT);
                switch (end) {
                    case IN_LINE: EXPECT_TRUE(unlockAtOnce(ctx)); break;
                    case IN_LINE_BORROWED:
                        r0.payload = uint64_t(uintptr_t(held));
                        r0.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
                        EXPECT_TRUE(unlockAtOnce(ctx));
                        EXPECT_EQ(r0.flags, VT_OBJECT);  // the count handed to the register
                        EXPECT_EQ(liveClasses(), base + 1);
                        EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT);
                        r0.clear();
                        break;
                    case BY_CALL: monitorUnlock(ctx); break;
                    case SLEEPER_IN_LINE:
                    case SLEEPER_BY_CALL: {
                        m->state.fetch_add(SLEEPER);
                        const uint32_t wakeups = m->wakeups.load();
                        // Still there for the look after the unlock: the
                        // test's own count.
                        held->addRootReference();
                        if (end == SLEEPER_IN_LINE) EXPECT_TRUE(unlockAtOnce(ctx));
                        else monitorUnlock(ctx);
                        EXPECT_EQ(m->state.load(), SLEEPER | WAKING);
                        EXPECT_EQ(m->wakeups.load(), wakeups + 1);
                        EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT);
                        m->state.store(0);
                        held->dropRootReference();
                        break;
                    }
                    case UNWOUND: unwindTo(below); break;
                    case TAKEN_AGAIN:
                        monitorUnlock(ctx);
                        EXPECT_EQ(liveClasses(), base + 1);
                        EXPECT_EQ(m->state.load() & (HELD | OWED), HELD | OWED);
                        EXPECT_TRUE(unlockAtOnce(ctx));
                        break;
                    case AFTER_A_WAIT: {
                        // The operand lends the object, as a member slot does.
                        ValueSlot lent;
                        lent.payload = uint64_t(uintptr_t(held));
                        lent.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
                        monitorAwait(ctx, lent, 1);
                        EXPECT_FALSE(r0.asBool());
                        EXPECT_EQ(liveClasses(), base + 1);
                        EXPECT_EQ(m->state.load() & (HELD | OWED), HELD | OWED);
                        EXPECT_EQ(held->countWord(), gcObject::ONE_ROOT);
                        monitorUnlock(ctx);
                        break;
                    }
                }
                EXPECT_EQ(ctx->monitorStack.count, 0u);
                EXPECT_EQ(liveClasses(), base);
                below.clear();
            }
    }
    monitorUnlockByStore = byStore;
    // Released while the monitor is free: the object goes at once.
    ValueSlot member;
    Class* held = heldOnlyBy(member);
    held->ensureMonitor();
    member.clear();
    EXPECT_EQ(liveClasses(), base);
}

// A release of the last reference that runs while the holder of an entry
// without a reference counts the object anew inside its scope (stores it,
// or counts it for a wait): the release's count was taken before, so the
// release must look at the count after the state word, see the new one and
// stop, whether the holder has given the monitor back meanwhile or still
// holds it, and leave the object to the new count, whose drop frees it.
// The release is played by hand here: its count is the object's root count
// when the new one comes in.
TEST_F(MonitorTest, AReleaseStopsWhenTheHolderCountedTheObjectAnew) {
    using namespace monitorbits;
    const int64_t base = liveClasses();
    ctx->monitorStack.grow();
    for (bool givenBack : {true, false})
        for (bool intoMember : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (givenBack ? "given back" : "still held")
                                              << (intoMember ? ", stored" : ", counted as a root"));
            Class* held = makeClass("Held");  // its root count: the release's
            ObjectMonitor* m = held->ensureMonitor();
            ASSERT_TRUE(monitorTryLock(m));
            ctx->monitorStack.push(MonitorEntry{held, MONITOR_MUTEX, false, true});
            ValueSlot stored;
            if (intoMember) stored.setObjectRef(held);
            else held->addRootReference();
            const uint64_t anew = held->countWord() - gcObject::ONE_ROOT;
            if (givenBack) {
                EXPECT_TRUE(unlockAtOnce(ctx));
            }
            EXPECT_TRUE(monitorKeepsReleased(held));
            EXPECT_EQ(held->countWord(), anew);
            EXPECT_EQ(m->state.load() & OWED, 0u);
            EXPECT_EQ(liveClasses(), base + 1);
            if (!givenBack) {
                EXPECT_TRUE(unlockAtOnce(ctx));
            }
            EXPECT_EQ(ctx->monitorStack.count, 0u);
            EXPECT_EQ(liveClasses(), base + 1);
            if (intoMember) stored.clear();
            else held->dropRootReference();
            EXPECT_EQ(liveClasses(), base);
        }
}

// The release that marks the held monitor from another thread, and the
// unlock that takes the mark over and frees the object, ordered by nothing
// but the monitor's word (the releasing thread tells the holder by a
// relaxed flag): what the release read of the object's side record must
// happen before the free, which the thread checker's build checks.  By
// store and by swap, with the word marked as slept on lately (the unlock
// then swaps) or not.
TEST_F(MonitorTest, TheUnlockThatTakesTheMarkOverFollowsTheRelease) {
    using namespace monitorbits;
    const bool byStore = monitorUnlockByStore;
    const int64_t base = liveClasses();
    ctx->monitorStack.grow();
    for (bool store : {false, true})
        for (bool contended : {false, true}) {
            if (store && !byStore) continue;
            SCOPED_TRACE(::testing::Message() << (store ? "by store" : "by swap")
                                              << (contended ? ", slept on lately" : ""));
            monitorUnlockByStore = store;
            ValueSlot member;
            Class* held = heldOnlyBy(member);
            ObjectMonitor* m = held->ensureMonitor();
            ASSERT_TRUE(monitorTryLock(m));
            if (contended) m->state.fetch_or(CONTENDED);
            ctx->monitorStack.push(MonitorEntry{held, MONITOR_MUTEX, false, true});
            std::atomic<bool> released{false};
            std::thread other([&] {
                member.clear();
                released.store(true, std::memory_order_relaxed);
            });
            while (!released.load(std::memory_order_relaxed)) std::this_thread::yield();
            EXPECT_EQ(m->state.load(std::memory_order_relaxed) & (HELD | OWED), HELD | OWED);
            EXPECT_EQ(liveClasses(), base + 1);
            EXPECT_TRUE(unlockAtOnce(ctx));
            EXPECT_EQ(liveClasses(), base);
            other.join();
        }
    monitorUnlockByStore = byStore;
}

// A held monitor is a root of the collection: an object on a cycle that
// nothing else reaches stays while its monitor is held by an entry without
// a reference, and goes by the collection after the unlock.
TEST_F(MonitorTest, AHeldMonitorKeepsACycleFromTheCollector) {
    const int64_t base = liveClasses();
    Class* cell = makeClass("Cell");
    const char* names[] = {"next"};
    cell->declareFieldNames(names, 1);
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "full collection" : "young generation");
        ValueSlot made;
        ASSERT_TRUE(cell->newInstance(ctx, made));
        auto* o = static_cast<Class*>(made.asObject());
        o->fieldRef(0, 0)->setObjectRef(o);  // it holds itself
        ASSERT_TRUE(monitorTryLock(o->ensureMonitor()));
        ctx->monitorStack.push(MonitorEntry{o, MONITOR_MUTEX, false, true});
        made.clear();
        EXPECT_EQ(liveClasses(), base + 2);
        if (whole) runtime->gcHeap.collectAll();
        else runtime->gcHeap.collectGeneration(ctx, 0);
        EXPECT_EQ(liveClasses(), base + 2);
        EXPECT_EQ(o->fieldRef(0, 0)->object(), o);
        monitorUnlock(ctx);
        EXPECT_EQ(liveClasses(), base + 2);
        if (whole) runtime->gcHeap.collectAll();
        else runtime->gcHeap.collectGeneration(ctx, 0);
        EXPECT_EQ(liveClasses(), base + 1);
    }
    cell->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
}

// ---- two threads -----------------------------------------------------------------------------------

class MonitorThreadsTest : public MonitorTest {
protected:
    // Runs the body on another thread with a Context of its own.
    std::thread onOwnContext(std::function<void(Context*)> body) {
        Context* own = runtime->newContext();
        return std::thread([own, body] {
            body(own);
            own->dropRootReference();
        });
    }
};

TEST_F(MonitorThreadsTest, NestedLockHoldsUntilTheLastUnlock) {
    monitorLock(ctx, operand, MONITOR_MUTEX);
    monitorLock(ctx, operand, MONITOR_MUTEX);
    EXPECT_TRUE(lockedElsewhere());
    monitorUnlock(ctx);
    EXPECT_TRUE(lockedElsewhere());
    monitorUnlock(ctx);
    EXPECT_FALSE(lockedElsewhere());
}

TEST_F(MonitorThreadsTest, NotifyWakesAnAwaitingThread) {
    std::atomic<int> waiting{0};
    bool woken = false;
    std::thread waiter = onOwnContext([&](Context* own) {
        monitorLock(own, operand, MONITOR_MUTEX);
        waiting = 1;
        monitorAwait(own, operand, 30000);
        woken = own->registers[0].asBool();
        monitorUnlock(own);
    });
    while (waiting.load() == 0) std::this_thread::yield();
    // The lock is free only once the waiter sleeps on the condition.
    monitorLock(ctx, operand, MONITOR_MUTEX);
    monitorNotify(ctx, operand, false);
    monitorUnlock(ctx);
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST_F(MonitorThreadsTest, NotifyAllWakesEveryWaiter) {
    std::atomic<int> waiting{0};
    std::atomic<int> done{0};
    std::thread waiters[2];
    for (std::thread& w : waiters) {
        w = onOwnContext([&](Context* own) {
            monitorLock(own, operand, MONITOR_MUTEX);
            ++waiting;
            monitorWait(own, operand);
            ++done;
            monitorUnlock(own);
        });
    }
    while (waiting.load() < 2) std::this_thread::yield();
    monitorLock(ctx, operand, MONITOR_MUTEX);  // both sleep now
    monitorNotify(ctx, operand, true);
    monitorUnlock(ctx);
    for (std::thread& w : waiters) w.join();
    EXPECT_EQ(done.load(), 2);
}

TEST_F(MonitorThreadsTest, ContendedLocksLoseNoIncrement) {
    // Eight threads, some taking the lock twice, add to a plain counter that
    // only the monitor guards; the main thread first holds the lock long
    // enough that the others go to sleep on it and must be woken.
    constexpr int THREADS = 8, ROUNDS = 20000;
    long counter = 0;
    std::atomic<int> ready{0};
    monitorLock(ctx, operand, MONITOR_MUTEX);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.push_back(onOwnContext([&, t](Context* own) {
            ++ready;
            for (int i = 0; i < ROUNDS; ++i) {
                monitorLock(own, operand, MONITOR_MUTEX);
                if ((i + t) % 3 == 0) monitorLock(own, operand, MONITOR_MUTEX);
                ++counter;
                if ((i + t) % 3 == 0) monitorUnlock(own);
                monitorUnlock(own);
            }
            EXPECT_EQ(own->monitorStack.count, 0u);
        }));
    }
    while (ready.load() < THREADS) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    counter = -1;  // nobody got in while it was held
    monitorUnlock(ctx);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, long(THREADS) * ROUNDS - 1);
    EXPECT_FALSE(lockedElsewhere());
}

TEST_F(MonitorThreadsTest, WaitLetsGoOfAMonitorHeldOnceAndKeepsOneHeldTwice) {
    std::atomic<int> phase{0};
    bool busyDuringWait[2] = {false, false};
    std::thread waiter = onOwnContext([&](Context* own) {
        for (int depth = 1; depth <= 2; ++depth) {
            for (int i = 0; i < depth; ++i) monitorLock(own, operand, MONITOR_MUTEX);
            phase = 2 * depth - 1;
            monitorAwait(own, operand, 300);  // runs out: nobody notifies
            EXPECT_FALSE(own->registers[0].asBool());
            while (phase.load() != 2 * depth) std::this_thread::yield();
            for (int i = 0; i < depth; ++i) monitorUnlock(own);
        }
    });
    for (int depth = 1; depth <= 2; ++depth) {
        while (phase.load() != 2 * depth - 1) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the wait
        bool taken = monitorTryLock(subject->madeMonitor());
        if (taken) monitorUnlockOnce(subject->madeMonitor());
        busyDuringWait[depth - 1] = !taken;
        phase = 2 * depth;
    }
    waiter.join();
    EXPECT_FALSE(busyDuringWait[0]);  // held once: free during the wait
    EXPECT_TRUE(busyDuringWait[1]);   // held twice: still held
    EXPECT_FALSE(lockedElsewhere());
}

TEST_F(MonitorThreadsTest, WaitWithoutHoldingTheMonitorReturnsAtOnce) {
    std::atomic<int> state{0};
    std::thread holder = onOwnContext([&](Context* own) {
        monitorLock(own, operand, MONITOR_MUTEX);
        state = 1;
        while (state.load() != 2) std::this_thread::yield();
        monitorUnlock(own);
    });
    while (state.load() != 1) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    ctx->registers[0].setBool(1);
    monitorAwait(ctx, operand, 60000);
    EXPECT_FALSE(ctx->registers[0].asBool());
    monitorWait(ctx, operand);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // An unlock by a thread that does not hold the monitor changes nothing.
    subject->addRootReference();
    ctx->monitorStack.push(MonitorEntry{subject, MONITOR_MUTEX});
    monitorUnlock(ctx);
    EXPECT_EQ(ctx->monitorStack.count, 0u);
    EXPECT_TRUE(lockedElsewhere());
    state = 2;
    holder.join();
    EXPECT_FALSE(lockedElsewhere());
}

TEST_F(MonitorThreadsTest, NotifyHandsTurnsBackAndForthWithoutLosingOne) {
    constexpr int TURNS = 2000;
    int turn = 0;  // guarded by the monitor: 0 this thread's, 1 the other's
    // Waits for its turn, hands the turn over and notifies, TURNS times.
    auto takeTurns = [&](Context* c, int mine) {
        for (int i = 0; i < TURNS; ++i) {
            monitorLock(c, operand, MONITOR_MUTEX);
            while (turn != mine) monitorWait(c, operand);
            turn = 1 - mine;
            monitorNotify(c, operand, false);
            monitorUnlock(c);
        }
    };
    std::thread other = onOwnContext([&](Context* own) { takeTurns(own, 1); });
    takeTurns(ctx, 0);
    monitorLock(ctx, operand, MONITOR_MUTEX);
    while (turn != 0) monitorWait(ctx, operand);
    monitorUnlock(ctx);
    other.join();
    EXPECT_EQ(turn, 0);
}

TEST_F(MonitorThreadsTest, ReadLocksShareAndWriteLocksExclude) {
    monitorLock(ctx, operand, MONITOR_READ);
    bool readerGotIn = false;
    std::thread reader = onOwnContext([&](Context* own) {
        monitorLock(own, operand, MONITOR_READ);  // would block if reads excluded each other
        readerGotIn = true;
        monitorUnlock(own);
    });
    reader.join();
    EXPECT_TRUE(readerGotIn);
    monitorUnlock(ctx);

    monitorLock(ctx, operand, MONITOR_WRITE);
    EXPECT_TRUE(rwHeldElsewhere(false));
    EXPECT_TRUE(rwHeldElsewhere(true));
    monitorUnlock(ctx);
    EXPECT_FALSE(rwHeldElsewhere(false));
    EXPECT_FALSE(rwHeldElsewhere(true));
}

TEST_F(MonitorThreadsTest, ReaderWriterScopesNestAndCount) {
    // Each row: the scopes one thread opens in order, then whether another
    // thread can read and write after each unlock, innermost first.
    struct Case {
        const char* what;
        std::vector<int32_t> kinds;
        std::vector<bool> readableAfter, writableAfter;
    };
    const Case cases[] = {
        {"read in read", {MONITOR_READ, MONITOR_READ}, {true, true}, {false, true}},
        {"write in write", {MONITOR_WRITE, MONITOR_WRITE}, {false, true}, {false, true}},
        {"read in write", {MONITOR_WRITE, MONITOR_READ}, {false, true}, {false, true}},
        {"write, read, write", {MONITOR_WRITE, MONITOR_READ, MONITOR_WRITE}, {false, false, true}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t k : c.kinds) monitorLock(ctx, operand, k);
        EXPECT_EQ(rwHeldElsewhere(false), c.kinds[0] == MONITOR_WRITE);
        EXPECT_TRUE(rwHeldElsewhere(true));
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            monitorUnlock(ctx);
            EXPECT_EQ(!rwHeldElsewhere(false), bool(c.readableAfter[i])) << "after unlock " << i;
            EXPECT_EQ(!rwHeldElsewhere(true), bool(c.writableAfter[i])) << "after unlock " << i;
        }
        EXPECT_EQ(ctx->monitorStack.count, 0u);
    }
    // An unlock with nothing held changes nothing.
    rwUnlockOnce(subject->ensureRwLock());
    EXPECT_FALSE(rwHeldElsewhere(true));
    EXPECT_EQ(subject->madeRwLock()->state.load(), 0u);
}

TEST_F(MonitorThreadsTest, ContendedReadersAndWritersSeeNoTornPair) {
    // Writers keep a + b constant and change both; readers must never see
    // them apart.  The main thread first holds the write lock long enough
    // that everyone sleeps on it and must be woken.
    constexpr int THREADS = 8, ROUNDS = 20000;
    long a = 0, b = 1000;
    std::atomic<long> torn{0}, reads{0};
    std::atomic<int> ready{0};
    monitorLock(ctx, operand, MONITOR_WRITE);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.push_back(onOwnContext([&, t](Context* own) {
            ++ready;
            for (int i = 0; i < ROUNDS; ++i) {
                if ((i + t) % 4 == 0) {
                    monitorLock(own, operand, MONITOR_WRITE);
                    if (i % 3 == 0) monitorLock(own, operand, MONITOR_WRITE);
                    ++a;
                    --b;
                    if (i % 3 == 0) monitorUnlock(own);
                    monitorUnlock(own);
                } else {
                    monitorLock(own, operand, MONITOR_READ);
                    if (i % 5 == 0) monitorLock(own, operand, MONITOR_READ);
                    if (a + b != 1000) ++torn;
                    ++reads;
                    if (i % 5 == 0) monitorUnlock(own);
                    monitorUnlock(own);
                }
            }
            EXPECT_EQ(own->monitorStack.count, 0u);
        }));
    }
    while (ready.load() < THREADS) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a = -5000;  // nobody got in while it was held
    b = 6000;
    monitorUnlock(ctx);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(reads.load(), long(THREADS) * ROUNDS * 3 / 4);
    EXPECT_EQ(a, -5000 + long(THREADS) * ROUNDS / 4);
    EXPECT_EQ(a + b, 1000);
    EXPECT_EQ(subject->madeRwLock()->state.load(), 0u);
}

}  // namespace
}  // namespace quarnvm
