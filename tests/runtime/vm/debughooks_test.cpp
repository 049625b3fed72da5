// The debug build's fetch hook: the line-start marks cached in the code
// words, the step decisions, and a thread stopping at a breakpoint until the
// agent resumes it.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "codemap.h"
#include "debughooks.h"
#include "debuginfo.h"
#include "instructionforms.h"
#include "interp_fixture.h"
#include "monitor.h"
#include "object.h"

namespace quarnvm {
namespace {

class DebugHookTest : public InterpreterFixture {
protected:
    uint8_t entries[8][24] = {};
    int used = 0;

    void TearDown() override {
        runtime->codeMap = CodeMap();
        debugFetchHook = nullptr;
        debugAgent = DebugAgent();
        runtime->debugInfo.lineMap.clear();
        runtime->debugInfo.codeBase = nullptr;
        InterpreterFixture::TearDown();
    }

    // A line record for the instruction at the code position.
    void line(int64_t pos, uint64_t ln) {
        uint8_t* e = entries[used++];
        uint64_t packed = ln << 24;
        std::memcpy(e, &pos, 8);
        std::memcpy(e + 8, &packed, 8);
        runtime->debugInfo.codeBase = code.data();
        runtime->debugInfo.lineMap.insert({pos, e}, true);
    }
    uint32_t word(int64_t pos) {
        uint32_t w;
        std::memcpy(&w, code.data() + pos, 4);
        return w;
    }
};

// Three two-operand instructions at 0, 28 and 56, then exit.
void threeInstructions(CodeAssembler& a) {
    a.emit(OP_MOVI, {reg(1), imm(1)});
    a.emit(OP_MOVI, {reg(1), imm(2)});
    a.emit(OP_MOVI, {reg(1), imm(3)});
    a.emit(OP_EXIT);
}

TEST_F(DebugHookTest, LineMarksAreCachedAndStepsStopOnlyAtLineStarts) {
    CodeAssembler a;
    threeInstructions(a);
    prepare(a);
    line(0, 4);
    line(56, 5);
    ctx->stepMode = STEP_OVER;
    ctx->stepLine = 4;
    ctx->stepDepth = 0;
    // depth: the return-stack count now; the step began at stepDepth.
    struct Case {
        const char* name;
        int64_t pc;
        uint32_t mode;
        uint64_t stepDepth, depth;
        int32_t kind;
        bool stops;
    };
    const Case cases[] = {
        {"over: same line", 0, STEP_OVER, 0, 0, 3, false},
        {"over: no line starts here", 28, STEP_OVER, 0, 0, 3, false},
        {"over: next line", 56, STEP_OVER, 0, 0, 3, true},
        {"over: inside a callee", 56, STEP_OVER, 0, 1, 3, false},
        {"over: returned from the method", 0, STEP_OVER, 1, 0, 3, true},
        {"into: a callee", 56, STEP_INTO, 0, 1, 3, true},
        {"into: a callee's line equal to the step's", 0, STEP_INTO, 0, 1, 3, true},
        {"into: not after a return", 56, STEP_INTO, 0, 1, 5, false},
        {"out: only after a return", 0, STEP_OUT, 1, 0, 3, false},
        {"out: returned below the depth", 0, STEP_OUT, 1, 0, 5, true},
        {"out: same depth", 0, STEP_OUT, 0, 0, 5, false},
        {"no step", 56, STEP_NONE, 0, 0, 3, false},
    };
    ctx->returnStack.push(0);
    for (const Case& c : cases) {
        ctx->pc = c.pc;
        ctx->stepMode = c.mode;
        ctx->stepDepth = c.stepDepth;
        ctx->returnStack.count = c.depth;
        EXPECT_EQ(ctx->stepCheck(c.kind), c.stops) << c.name;
    }
    ctx->returnStack.count = 0;
    EXPECT_EQ(word(0) & MARK_LINE_BITS, MARK_LINE_START);
    EXPECT_EQ(word(28) & MARK_LINE_BITS, MARK_NO_LINE);
    EXPECT_EQ(word(56) & MARK_LINE_BITS, MARK_LINE_START);
    // The marks are cached: without the line table the answers stay.
    runtime->debugInfo.lineMap.clear();
    ctx->pc = 56;
    ctx->stepMode = STEP_OVER;
    ctx->stepDepth = 0;
    ctx->stepLine = 5;
    EXPECT_FALSE(ctx->stepCheck(3));  // now the line is unknown: no stop
    ctx->stepDepth = 1;
    EXPECT_TRUE(ctx->stepCheck(3));   // returned below the step's depth
    // While an exception travels no step stops.
    ctx->pc = int64_t(reinterpret_cast<uintptr_t>(&staticExceptionWord) - reinterpret_cast<uintptr_t>(ctx->code));
    EXPECT_FALSE(ctx->stepCheck(3));
    // The masked opcode runs as usual with marks set.
    ctx->stepMode = STEP_NONE;
    installDebugHooks();
    ctx->pc = 0;
    ctx->run();
    EXPECT_TRUE(holds(r(1), Int(3)));
}

struct EventLog {
    std::mutex lock;
    std::vector<int32_t> actions;
};
EventLog events;

void recordEvent(Context*, int32_t action, ValueSlot*, bool) {
    std::lock_guard<std::mutex> g(events.lock);
    events.actions.push_back(action);
}

class DebugHookThreadsTest : public DebugHookTest {};

// Nobody would ever resume a thread stopped at a mark while no debugger is
// attached (a mark in a damaged image, say): the mark is passed over.
TEST_F(DebugHookTest, ABreakpointWithoutADebuggerIsPassedOver) {
    CodeAssembler a;
    threeInstructions(a);
    prepare(a);
    installDebugHooks();
    setBreakpointMark(code.data() + 28, true);
    ctx->pc = 0;
    ctx->run();
    EXPECT_TRUE(holds(r(1), Int(3)));
    EXPECT_EQ(ctx->pauseRequest.load(), 0);
    setBreakpointMark(code.data() + 28, false);
}

TEST_F(DebugHookThreadsTest, ABreakpointStopsTheThreadUntilTheAgentResumesIt) {
    CodeAssembler a;
    threeInstructions(a);
    prepare(a);
    line(0, 4);
    line(28, 5);
    line(56, 6);
    {
        std::lock_guard<std::mutex> g(events.lock);
        events.actions.clear();
    }
    debugAgent.threadEvent = recordEvent;
    debugAgent.attached = [] { return true; };
    installDebugHooks();
    setBreakpointMark(code.data() + 28, true);
    EXPECT_EQ(word(28) & MARK_BREAKPOINT, MARK_BREAKPOINT);

    // The agent: waits for each stop (told apart by the number of thread
    // reports so far), notes where the thread is, and resumes it: first with
    // step over (which stops again at the next line), then plainly.
    std::vector<int64_t> stops;
    std::thread agent([&] {
        for (auto [mode, reports] : {std::pair{uint32_t(STEP_OVER), size_t(1)}, std::pair{uint32_t(STEP_NONE), size_t(3)}}) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(ctx->debugMutex);
                    std::lock_guard<std::mutex> e(events.lock);
                    if (ctx->stopped && events.actions.size() == reports) {
                        stops.push_back(ctx->pc);
                        break;
                    }
                }
                std::this_thread::yield();
            }
            ctx->debugResume(int32_t(mode));
        }
    });
    ctx->pc = 0;
    ctx->run();
    agent.join();
    EXPECT_TRUE(holds(r(1), Int(3)));
    EXPECT_EQ(stops, (std::vector<int64_t>{28, 56}));
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.actions, (std::vector<int32_t>{DEBUG_BREAKPOINT, DEBUG_STOPPED_OR_RESUMED,
                                                    DEBUG_STOPPED_OR_RESUMED, DEBUG_STOPPED_OR_RESUMED}));
    setBreakpointMark(code.data() + 28, false);
    EXPECT_EQ(word(28) & MARK_BREAKPOINT, 0u);
}

// The stop at the program's entry comes at the second fetch after it is
// armed, once; with nobody attached it disarms without stopping.
TEST_F(DebugHookTest, TheEntryStopIsOneShot) {
    {
        std::lock_guard<std::mutex> g(events.lock);
        events.actions.clear();
    }
    debugAgent.threadEvent = recordEvent;
    debugAgent.attached = [] { return false; };
    CodeAssembler a;
    threeInstructions(a);
    prepare(a);
    ctx->pc = 0;
    ctx->armEntryStop();
    EXPECT_EQ(ctx->stepMode.load(), STEP_ENTRY_STOP);
    EXPECT_EQ(ctx->fetchOpcode(7 | MARK_LINE_START), 7u);
    EXPECT_EQ(ctx->entryCountdown, 0);
    EXPECT_EQ(ctx->stepMode.load(), STEP_ENTRY_STOP);
    EXPECT_EQ(ctx->fetchOpcode(8), 8u);
    EXPECT_EQ(ctx->entryCountdown, -1);
    EXPECT_EQ(ctx->stepMode.load(), STEP_NONE);
    EXPECT_EQ(ctx->pauseRequest.load(), 0);
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_TRUE(events.actions.empty());
}

TEST_F(DebugHookTest, SetNameReportsTheThread) {
    {
        std::lock_guard<std::mutex> g(events.lock);
        events.actions.clear();
    }
    debugAgent.threadEvent = recordEvent;
    debugAgent.attached = [] { return true; };
    ctx->setName(nystl::nystring("Worker-1"));
    EXPECT_STREQ(ctx->name.c_str(), "Worker-1");
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.actions, std::vector<int32_t>{DEBUG_STOPPED_OR_RESUMED});
}

// The positions the fetch hook was called at, in order.
std::vector<int64_t> fetched;

uint32_t recordFetch(Context* ctx, uint32_t word) {
    fetched.push_back(ctx->pc);
    return word & 0x0FFFFFFF;
}

// A run of instructions under the fetch hook: whether marks are set on
// some of them, whether a pause is asked, and the offsets the hook sees.
struct StopCase {
    const char* name;
    bool marks, pause;
    std::vector<int64_t> seen;
};

TEST_F(DebugHookTest, TheHookSeesMarkedInstructionsInsideArgumentBlocksAndCallStubs) {
    // A call whose argument is computed between a save and a restore, made
    // through a slot that jumps to the body: the release loop takes both
    // shortcuts, the debug loop must still stop wherever the hook would.
    CodeAssembler a;
    int stub = a.label(), body = a.label();
    a.emit(OP_PUSHAR);                                // 0
    a.emit(OP_SUB, {stack(0), imm(1)});               // 4
    a.emit(OP_PUSH, {reg(0)});                        // 32
    a.emit(OP_POPAR);                                 // 48
    a.emit(OP_CALL, {to(stub), lng(1)});              // 52
    a.emit(OP_EXIT);                                  // 80
    a.bind(stub);
    a.emit(OP_JMP, {to(body)});                       // 84
    a.bind(body);
    a.emit(OP_MOV, {reg(0), stack(0)});               // 100
    a.emit(OP_RET);                                   // 128
    prepare(a);
    debugFetchHook = recordFetch;
    const StopCase cases[] = {
        {"nothing asked: no stop", false, false, {}},
        {"marks inside the block and on the stub", true, false, {32, 84}},
        {"a pause: every instruction", false, true, {0, 4, 32, 48, 52, 84, 100, 128, 80}},
    };
    for (const StopCase& c : cases) {
        fetched.clear();
        ctx->frameStack->truncate(0);
        local(Int(42));
        r(0).clear();
        setBreakpointMark(code.data() + 32, c.marks);
        setBreakpointMark(code.data() + 84, c.marks);
        ctx->pauseRequest = c.pause ? 1 : 0;
        ctx->pc = 0;
        ctx->run();
        ctx->pauseRequest = 0;
        EXPECT_EQ(fetched, c.seen) << c.name;
        EXPECT_TRUE(holds(r(0), Int(41))) << c.name;
        EXPECT_EQ(ctx->frameStack->count, 1u) << c.name;
        EXPECT_EQ(ctx->registerSave->count, 0u) << c.name;
    }
    setBreakpointMark(code.data() + 32, false);
    setBreakpointMark(code.data() + 84, false);
}

// `synchronized (counter.lock) { counter.value++; }` in a method of the
// counter's holder: the read and the lock run as one form, and so do the
// step and the unlock; the lock hands register 0's count to its monitor
// entry while the debugger has nothing in hand.  Offsets: the read at 0,
// the lock at 40, the step at 56, the unlock at 96, exit at 100.
class FusedLockTest : public DebugHookTest {
protected:
    Class* holderClass = nullptr;
    Class* counterClass = nullptr;
    ValueSlot self, counter, lockObject;
    Class* lock = nullptr;

    void SetUp() override {
        DebugHookTest::SetUp();
        holderClass = programClass("Adder", {"counter"});
        counterClass = programClass("Counter", {"lock", "value"});
        ASSERT_TRUE(holderClass->newInstance(ctx, self));
        ASSERT_TRUE(counterClass->newInstance(ctx, counter));
        ASSERT_TRUE(counterClass->newInstance(ctx, lockObject));
        lock = static_cast<Class*>(lockObject.object());
        lock->ensureMonitor();
        self.fieldRef(0, 0)->setObjectRef(counter.object());
        counter.fieldRef(0, 0)->setObjectRef(lock);
        counter.fieldRef(0, 1)->setLong(41);
        ctx->currentObject.assign(self);

        CodeAssembler a;
        const std::vector<int64_t> starts = {
            int64_t(a.emit(OP_MEMBER, {member(0, 0), lng(0), lng(0)})),
            int64_t(a.emit(OP_LOCK, {reg(0)})),
            int64_t(a.emit(OP_BINC_PROP, {member(0, 0), lng(0), lng(1)})),
            int64_t(a.emit(OP_UNLOCK)),
            int64_t(a.emit(OP_EXIT)),
        };
        ASSERT_EQ(starts, (std::vector<int64_t>{0, 40, 56, 96, 100}));
        prepare(a);
        CodeMap& map = runtime->codeMap;
        map.reset(code.data(), code.size());
        for (int64_t at : starts) map.markInstruction(uint64_t(at));
        forms::decodeForms(map);
        ASSERT_EQ(map.forms[0], forms::THROUGH_MEMBER_LOCK_FORM);
        ASSERT_EQ(map.forms[40], forms::LOCK_HANDED_FORM);
        ASSERT_EQ(map.forms[56], forms::throughStepUnlockForm(3));
    }
    void TearDown() override {
        for (int i = 0; i < 5; ++i) r(i).clear();
        ctx->currentObject.clear();
        self.fieldRef(0, 0)->clear();
        counter.fieldRef(0, 0)->clear();
        lockObject.clear();
        counter.clear();
        self.clear();
        holderClass->dropRootReference();
        counterClass->dropRootReference();
        DebugHookTest::TearDown();
    }
    // One run of the scope: the member stepped once, register 0 left with
    // its old value, the lock free again with the counts it had before.
    void runScope(const std::string& what, bool countsBack = true) {
        const uint64_t counts = lock->countWord();
        const int64_t before = counter.fieldRef(0, 1)->integerValue();
        r(0).clear();
        ctx->pc = 0;
        ctx->run();
        EXPECT_EQ(counter.fieldRef(0, 1)->integerValue(), before + 1) << what;
        EXPECT_TRUE(holds(r(0), Long(before))) << what;
        EXPECT_EQ(ctx->monitorStack.count, 0u) << what;
        EXPECT_EQ(lock->madeMonitor()->holder.load(), 0u) << what;
        // (Not where another thread's hold of the lock ends meanwhile.)
        if (countsBack) { EXPECT_EQ(lock->countWord(), counts) << what; }
    }
};

// Where the hook is called, and register 0's flags there.
std::vector<std::pair<int64_t, uint8_t>> fetchedWithRegister;
uint32_t recordFetchAndRegister(Context* ctx, uint32_t word) {
    fetchedWithRegister.push_back({ctx->pc, ctx->registers[0].flags});
    return word & 0x0FFFFFFF;
}

// A mark on the second instruction of either fused pair, or on the
// instruction after the lock, is seen there; a pause sees every one.
TEST_F(FusedLockTest, TheHookSeesTheSecondInstructionOfEachFusedPair) {
    debugFetchHook = recordFetch;
    const uint32_t base = debugWatch.load();
    struct Case {
        const char* name;
        std::vector<int64_t> marks;
        bool pause;
        std::vector<int64_t> seen;
    };
    const Case cases[] = {
        {"nothing asked: no stop", {}, false, {}},
        {"a mark on the lock after the read", {40}, false, {40}},
        {"a mark on the step after the lock", {56}, false, {56}},
        {"a mark on the unlock after the step", {96}, false, {96}},
        {"marks on both second instructions", {40, 96}, false, {40, 96}},
        {"a pause: every instruction", {}, true, {0, 40, 56, 96, 100}},
    };
    for (const Case& c : cases) {
        fetched.clear();
        for (int64_t at : c.marks) setBreakpointMark(code.data() + at, true);
        ctx->pauseRequest = c.pause ? 1 : 0;
        runScope(c.name);
        ctx->pauseRequest = 0;
        for (int64_t at : c.marks) setBreakpointMark(code.data() + at, false);
        EXPECT_EQ(fetched, c.seen) << c.name;
        EXPECT_EQ(debugWatch.load(), base) << c.name;
    }
}

// The debugger takes something in hand (a mark on the step) while the
// thread waits for the lock, which it began to take the undebugged way:
// the thread stops at the step with register 0 holding the object borrowed
// from the monitor entry, and the step and the unlock then leave what they
// always leave.
TEST_F(FusedLockTest, ADebuggerArrivingAsTheLockIsTakenStopsAtTheNextInstruction) {
    debugFetchHook = recordFetchAndRegister;
    fetchedWithRegister.clear();
    std::atomic<int> state{0};
    const uint64_t counts = lock->countWord();
    Context* own = runtime->newContext();
    std::thread holder([&] {
        ValueSlot operand;
        operand.setObjectRef(lock);
        monitorLock(own, operand, MONITOR_MUTEX);
        state = 1;
        // Once the run sleeps on the lock, the mark; then the lock goes.
        for (;;) {
            {
                std::lock_guard<std::mutex> g(ctx->debugMutex);
                if (ctx->waitingOnMonitor) break;
            }
            std::this_thread::yield();
        }
        setBreakpointMark(code.data() + 56, true);
        monitorUnlock(own);
        operand.clear();
    });
    while (state.load() != 1) std::this_thread::yield();
    runScope("taken after the wait", false);
    holder.join();
    own->dropRootReference();
    EXPECT_EQ(lock->countWord(), counts);
    setBreakpointMark(code.data() + 56, false);
    ASSERT_EQ(fetchedWithRegister.size(), 1u);
    EXPECT_EQ(fetchedWithRegister[0].first, 56);
    EXPECT_EQ(fetchedWithRegister[0].second, uint8_t(VT_OBJECT | ValueSlot::BORROWED));
}

// Whatever sets a request or a mark, the count the loop tests follows it
// exactly: counted once however often it is set, given back once however
// often it is cleared, and given back by a thread that goes with a request
// still held.  A count left behind would keep every thread on the slow
// path; one missed would let a request go unseen.
TEST_F(DebugHookTest, TheWatchCountFollowsRequestsAndMarks) {
    CodeAssembler a;
    threeInstructions(a);
    prepare(a);
    const uint32_t base = debugWatch.load();
    struct Case {
        const char* name;
        void (*change)(Context* ctx, uint8_t* code);
        uint32_t watched;
    };
    const Case cases[] = {
        {"pause", [](Context* c, uint8_t*) { c->pauseRequest = 1; }, 1},
        {"pause again", [](Context* c, uint8_t*) { c->pauseRequest = 1; }, 1},
        {"a step besides", [](Context* c, uint8_t*) { c->stepMode = STEP_OVER; }, 2},
        {"another step mode", [](Context* c, uint8_t*) { c->stepMode = STEP_INTO; }, 2},
        {"pause ended", [](Context* c, uint8_t*) { c->pauseRequest = 0; }, 1},
        {"pause ended again", [](Context* c, uint8_t*) { c->pauseRequest = 0; }, 1},
        {"a mark", [](Context*, uint8_t* code) { setBreakpointMark(code + 28, true); }, 2},
        {"the same mark", [](Context*, uint8_t* code) { setBreakpointMark(code + 28, true); }, 2},
        {"a second mark", [](Context*, uint8_t* code) { setBreakpointMark(code + 56, true); }, 3},
        {"a mark cleared", [](Context*, uint8_t* code) { setBreakpointMark(code + 28, false); }, 2},
        {"cleared again", [](Context*, uint8_t* code) { setBreakpointMark(code + 28, false); }, 2},
        {"an unmarked one cleared", [](Context*, uint8_t* code) { setBreakpointMark(code + 0, false); }, 2},
        {"the step ended", [](Context* c, uint8_t*) { c->stepMode = STEP_NONE; }, 1},
        {"the last mark cleared", [](Context*, uint8_t* code) { setBreakpointMark(code + 56, false); }, 0},
        {"the entry stop armed", [](Context* c, uint8_t*) { c->armEntryStop(); }, 1},
    };
    for (const Case& c : cases) {
        c.change(ctx, code.data());
        EXPECT_EQ(debugWatch.load() - base, c.watched) << c.name;
    }
    // The entry stop disarms itself in the hook.
    ctx->fetchOpcode(word(0));
    ctx->fetchOpcode(word(28));
    EXPECT_EQ(debugWatch.load(), base);
    // A thread that goes while a request is still held.
    Context* other = runtime->newContext();
    other->pauseRequest = 1;
    other->stepMode = STEP_OUT;
    EXPECT_EQ(debugWatch.load() - base, 2u);
    other->dropRootReference();
    EXPECT_EQ(debugWatch.load(), base);
}

// A long loop whose counter the agent can move to the end while the thread
// is stopped: local 1 counts up to local 0, local 2 sums the counter.  The
// loop either jumps back (ADDM, ADDM on line 10, CMP, JB on line 11) or is
// a counted loop (JLOOP, then the body's ADDM on line 10 and its JSPIN on
// line 11).
struct TightLoop {
    std::vector<int64_t> starts;                  // every instruction, for the decoded forms
    std::vector<std::pair<int64_t, int>> lines;   // the line records inside the loop
    int64_t first = 0, second = 0, last = 0;      // the two lines' starts; the loop's last instruction
};

TightLoop tightLoop(CodeAssembler& a, bool counted) {
    TightLoop t;
    auto at = [&](size_t offset, int line) {
        t.starts.push_back(int64_t(offset));
        if (line) t.lines.push_back({int64_t(offset), line});
        t.last = int64_t(offset);
        return int64_t(offset);
    };
    if (counted) {
        int done = a.label(), ret = a.label();
        t.starts.push_back(int64_t(a.emit(OP_JLOOP, {stack(1), stack(0), cond(2), stack(1), cond(1), to(done), to(ret)})));
        t.first = at(a.emit(OP_ADDM, {stack(2), stack(1)}), 10);
        t.second = at(a.emit(OP_JSPIN), 11);
        t.starts.push_back(int64_t(a.emit(OP_JBREAK)));
        t.starts.push_back(int64_t(a.emit(OP_JCONTINUE)));
        a.bind(ret);
        t.starts.push_back(int64_t(a.emit(OP_JRET)));
        a.bind(done);
    } else {
        int top = a.here();
        t.first = at(a.emit(OP_ADDM, {stack(2), stack(1)}), 10);
        at(a.emit(OP_ADDM, {stack(1), imm(1)}), 10);
        t.second = at(a.emit(OP_CMP, {stack(1), stack(0)}), 11);
        at(a.emit(OP_JB, {to(top)}), 11);
    }
    t.starts.push_back(int64_t(a.emit(OP_EXIT)));
    return t;
}

// A breakpoint set or a pause asked for while the thread runs a tight loop
// stops it there, and steps from that stop stop at the loop's lines, for a
// loop dispatched by its words and one dispatched by its decoded forms: the
// loop tests one shared count at each dispatch, and the agent's change must
// reach it.
TEST_F(DebugHookThreadsTest, RequestsMadeWhileATightLoopRunsAreHonoured) {
    constexpr int32_t bound = 2000000000;
    struct Case {
        const char* name;
        bool counted, decoded, mark;
    };
    const Case cases[] = {
        {"jump loop by words, a mark", false, false, true},
        {"jump loop by words, a pause", false, false, false},
        {"jump loop in forms, a mark", false, true, true},
        {"jump loop in forms, a pause", false, true, false},
        {"counted loop by words, a mark", true, false, true},
        {"counted loop by words, a pause", true, false, false},
        {"counted loop in forms, a mark", true, true, true},
        {"counted loop in forms, a pause", true, true, false},
    };
    debugAgent.threadEvent = recordEvent;
    debugAgent.attached = [] { return true; };
    installDebugHooks();
    const uint32_t base = debugWatch.load();
    for (const Case& c : cases) {
        CodeAssembler a;
        TightLoop loop = tightLoop(a, c.counted);
        prepare(a);
        runtime->codeMap = CodeMap();
        if (c.decoded) {
            CodeMap& map = runtime->codeMap;
            map.reset(code.data(), code.size());
            for (int64_t at : loop.starts) map.markInstruction(uint64_t(at));
            forms::decodeForms(map);
            ASSERT_GE(map.forms[uint64_t(loop.first)], 256) << c.name;
        }
        runtime->debugInfo.lineMap.clear();
        used = 0;
        for (auto [offset, ln] : loop.lines) line(offset, uint64_t(ln));
        ctx->frameStack->truncate(0);
        local(Int(bound));
        local(Int(0));
        local(Long(0));
        {
            std::lock_guard<std::mutex> g(events.lock);
            events.actions.clear();
        }
        // The agent: asks once the loop has run a while, then takes three
        // stops (the asked one and two steps over), then lets the loop end.
        std::vector<int64_t> stops;
        std::vector<int64_t> countsAtStop;
        bool timedOut = false;
        std::thread agent([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (c.mark) {
                setBreakpointMark(code.data() + loop.first, true);
            } else {
                std::lock_guard<std::mutex> g(ctx->debugMutex);
                ctx->pauseRequest = 1;
                ctx->debugCondition.notify_all();
            }
            for (size_t reports : {size_t(1), size_t(3), size_t(5)}) {
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                for (;;) {
                    {
                        std::lock_guard<std::mutex> g(ctx->debugMutex);
                        std::lock_guard<std::mutex> e(events.lock);
                        if (ctx->stopped && events.actions.size() == reports) {
                            stops.push_back(ctx->pc);
                            countsAtStop.push_back(ctx->frameStack->slots[1].integerValue());
                            break;
                        }
                    }
                    if (std::chrono::steady_clock::now() > until) {
                        timedOut = true;
                        return;
                    }
                    std::this_thread::yield();
                }
                if (reports == 1 && c.mark) setBreakpointMark(code.data() + loop.first, false);
                if (reports == 5) {
                    // Stopped: the thread's frame is the agent's to change.
                    ctx->frameStack->slots[1].setNumber(VT_INT, bound - 3, 0);
                    ctx->debugResume(STEP_NONE);
                } else {
                    ctx->debugResume(STEP_OVER);
                }
            }
        });
        ctx->pc = 0;
        ctx->run();
        agent.join();
        ASSERT_FALSE(timedOut) << c.name;
        ASSERT_EQ(stops.size(), 3u) << c.name;
        // The loop ran at its pace before the request came.
        EXPECT_GT(countsAtStop[0], 1000) << c.name;
        if (c.mark) {
            EXPECT_EQ(stops[0], loop.first) << c.name;
        } else {
            EXPECT_GE(stops[0], loop.first) << c.name;
            EXPECT_LE(stops[0], loop.last) << c.name;
        }
        // A step over goes on to the other line of the loop, where it starts.
        const int64_t afterPause = stops[0] < loop.second ? loop.second : loop.first;
        EXPECT_EQ(stops[1], afterPause) << c.name;
        EXPECT_EQ(stops[2], afterPause == loop.first ? loop.second : loop.first) << c.name;
        EXPECT_TRUE(holds(slot(1), Int(bound))) << c.name;
        {
            std::lock_guard<std::mutex> g(events.lock);
            ASSERT_EQ(events.actions.size(), 6u) << c.name;
            EXPECT_EQ(events.actions[0], c.mark ? DEBUG_BREAKPOINT : DEBUG_STOPPED_OR_RESUMED) << c.name;
        }
        EXPECT_EQ(debugWatch.load(), base) << c.name;
    }
}

// `b[k++] = a[j]` (load, push, step, pop, store) and `b[k] = items[j]` with
// items a shared member of this (load, push, pop, store), which the release
// loop takes as one run at the load: with marks on the instruction after
// the push and on the store, or a pause, the debug loop stops wherever the
// hook would, and the copy is made the same in every case.
TEST_F(DebugHookTest, TheHookSeesEachInstructionOfAnElementCopiedThroughTheStack) {
    Class* cls = programClass("Cell", {"v"});
    Class* ownerCls = programClass("Owner", {"items"});
    ValueSlot made, self;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    ASSERT_TRUE(ownerCls->newInstance(ctx, self));
    ValueSlot* items = self.fieldRef(0, 0);
    items->markShared();
    ctx->currentObject.assign(self);
    for (const bool fromMember : {false, true}) {
        CodeAssembler a;
        std::vector<int64_t> starts;
        starts.push_back(int64_t(a.emit(OP_LOAD_ELEMENT, {fromMember ? member(0, 0) : stack(0), stack(2)})));
        starts.push_back(int64_t(a.emit(OP_PUSH, {reg(0)})));
        if (!fromMember) starts.push_back(int64_t(a.emit(OP_BINC, {stack(3)})));
        starts.push_back(int64_t(a.emit(OP_POP, {reg(2)})));
        starts.push_back(int64_t(a.emit(OP_MOV_ELEM, {stack(1), fromMember ? stack(3) : reg(0), reg(2)})));
        starts.push_back(int64_t(a.emit(OP_EXIT)));
        const int64_t afterPush = starts[2], store = starts[starts.size() - 2];
        prepare(a);
        CodeMap& map = runtime->codeMap;
        map.reset(code.data(), code.size());
        for (int64_t at : starts) map.markInstruction(uint64_t(at));
        forms::decodeForms(map);
        ASSERT_EQ(map.forms[0], fromMember ? forms::moveMemberElementForm(forms::SLOT) : forms::MOVE_ELEMENT_STEP_FORM);
        debugFetchHook = recordFetch;
        const StopCase cases[] = {
            {"nothing asked: no stop", false, false, {}},
            {"marks after the push and on the store", true, false, {afterPush, store}},
            {"a pause: every instruction", false, true, starts},
        };
        for (const StopCase& c : cases) {
            const std::string what = std::string(fromMember ? "from a member: " : "from a local: ") + c.name;
            fetched.clear();
            Array* from = runtime->newArray();
            Array* to = runtime->newArray();
            ASSERT_TRUE(from->allocate(ctx, VT_OBJECT, 2));
            ASSERT_TRUE(to->allocate(ctx, VT_OBJECT, 2));
            {
                ValueSlot i, e;
                i.setInt(1);
                e.setObjectRef(made.object());
                from->writeElement(ctx, i, e);
                e.clear();
            }
            ctx->frameStack->truncate(0);
            localObject(from);
            localObject(to);
            local(Int(1));
            local(Int(0));
            {
                ValueSlot kept;
                kept.setObjectRef(from);
                items->assign(kept);
                kept.clear();
            }
            items->markShared();
            from->dropRootReference();
            to->dropRootReference();
            // Register 0 an object, as the copy before leaves it.
            r(0).setObjectRef(made.object());
            r(2).clear();
            setBreakpointMark(code.data() + afterPush, c.marks);
            setBreakpointMark(code.data() + store, c.marks);
            ctx->pauseRequest = c.pause ? 1 : 0;
            ctx->pc = 0;
            ctx->run();
            ctx->pauseRequest = 0;
            EXPECT_EQ(fetched, c.seen) << what;
            ValueSlot i, e;
            i.setInt(0);
            to->readElementAt(ctx, i, e);
            EXPECT_EQ(e.object(), made.object()) << what;
            e.clear();
            EXPECT_EQ(r(2).object(), made.object()) << what;
            if (fromMember) {
                EXPECT_EQ(r(0).object(), made.object()) << what;
            } else {
                EXPECT_TRUE(holds(r(0), Int(0))) << what;
                EXPECT_TRUE(holds(slot(3), Int(1))) << what;
            }
            EXPECT_EQ(ctx->frameStack->count, 4u) << what;
            r(0).clear();
            r(2).clear();
            items->flags = uint8_t(items->flags & ~ValueSlot::SHARED);
            items->clear();
            ctx->frameStack->truncate(0);
        }
        setBreakpointMark(code.data() + afterPush, false);
        setBreakpointMark(code.data() + store, false);
    }
    ctx->currentObject.clear();
    self.clear();
    ownerCls->dropRootReference();
    made.clear();
    cls->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
