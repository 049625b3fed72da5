// The run loop: its ways out, jumps, the switch table, counted loops, calls
// and returns with their depth limit, try regions and finally reasons,
// natives and nested runs, objects and the this stack.
#include <unistd.h>

#include <functional>
#include <cstring>
#include <thread>

#include "interp_fixture.h"
#include "monitor.h"

namespace quarnvm {
namespace {

class LoopTest : public InterpreterFixture {};

TEST_F(LoopTest, WaysOutOfARun) {
    struct Case {
        uint32_t op;
        int32_t result;
    };
    for (Case c : {Case{OP_EXIT, 0}, Case{OP_RET, 0}, Case{OP_JSPIN, 156}, Case{OP_JBREAK, 157},
                   Case{OP_JCONTINUE, 158}, Case{OP_JRET, 159}, Case{OP_EXCEPTION, 160}, Case{43, 0}, Case{OP_CJMP, 0},
                   Case{200, 0}}) {
        CodeAssembler a;
        a.emit(OP_MOV, {reg(1), imm(1)});
        a.emit(c.op);
        EXPECT_EQ(run(a), c.result) << c.op;
        // pc stays on the instruction that ended the run.
        EXPECT_EQ(ctx->pc, 28) << c.op;
        EXPECT_EQ(ctx->returnStack.count, 0u);
    }
    // Mark bits above the opcode are not part of it.
    CodeAssembler a;
    a.emit(0x10000000u | OP_JBREAK);
    EXPECT_EQ(run(a), 157);
}

TEST_F(LoopTest, ConditionalAndIndirectJumps) {
    struct Case {
        uint32_t op;
        int32_t flag;
        bool taken;
    };
    const Case cases[] = {
        {OP_JB, -1, true},  {OP_JB, 0, false}, {OP_JG, 1, true},   {OP_JG, 0, false}, {OP_JNB, 0, true},
        {OP_JNB, -1, false}, {OP_JNG, 0, true}, {OP_JNG, 1, false}, {OP_JE, 0, true},  {OP_JE, 1, false},
        {OP_JNE, -1, true}, {OP_JNE, 0, false}, {OP_JMP, 5, true},
    };
    for (const Case& c : cases) {
        CodeAssembler a;
        int target = a.label();
        a.emit(c.op, {to(target)});
        a.emit(OP_JSPIN);
        a.bind(target);
        a.emit(OP_JBREAK);
        prepare(a);
        ctx->compareFlag = c.flag;
        EXPECT_EQ(ctx->run(), c.taken ? 157 : 156) << c.op << " " << c.flag;
    }
    // A dense switch: register 1 holds index x 16 and the jump lands on the
    // fourth of a row of jmp instructions.
    CodeAssembler a;
    a.emit(OP_MOV, {reg(1), lng(48)});
    a.emit(OP_JMP_SAFE, {reg(1)});
    int cases_[4];
    for (int& l : cases_) l = a.label();
    for (int i = 0; i < 4; ++i) a.emit(OP_JMP, {to(cases_[i])});
    for (int i = 0; i < 4; ++i) {
        a.bind(cases_[i]);
        a.emit(OP_MOVI, {reg(2), imm(i)});
        a.emit(OP_EXIT);
    }
    run(a);
    EXPECT_TRUE(holds(r(2), Int(3)));
}

TEST_F(LoopTest, LookupFindsCasesByBinarySearch) {
    // Keys -5, 2, 9, 40 and 1000; each case leaves its key in register 2.
    const int64_t keys[] = {-5, 2, 9, 40, 1000};
    struct Case {
        Operand value;
        int64_t selected;  // -1: the default
    };
    const Case cases[] = {{imm(-5), -5}, {imm(1000), 1000}, {imm(9), 9}, {imm(40), 40}, {dbl(2.9), 2},
                          {imm(3), -1},  {lng(-6), -1},     {byte_(2), 2}};
    for (const Case& c : cases) {
        // The default offset counts from the end of the lookup itself, not
        // from the end of its case entries.
        CodeAssembler b;
        int fallback = b.label();
        int targets[5];
        for (int& l : targets) l = b.label();
        b.emit(OP_LOOKUP, {c.value, imm(5), to(fallback)});
        for (int i = 0; i < 5; ++i) b.emit(OP_CJMP, {lng(keys[i]), to(targets[i])});
        for (int i = 0; i < 5; ++i) {
            b.bind(targets[i]);
            b.emit(OP_MOVI, {reg(2), lng(keys[i])});
            b.emit(OP_EXIT);
        }
        b.bind(fallback);
        b.emit(OP_MOVI, {reg(2), lng(-1)});
        b.emit(OP_EXIT);
        r(2).clear();
        run(b);
        EXPECT_TRUE(holds(r(2), Int(c.selected))) << c.selected;
    }
    // No cases at all: always the default.
    CodeAssembler a;
    int fallback = a.label();
    a.emit(OP_LOOKUP, {imm(0), imm(0), to(fallback)});
    a.emit(OP_JSPIN);
    a.bind(fallback);
    a.emit(OP_JBREAK);
    EXPECT_EQ(run(a), 157);
}

// for (i = 0; i < 5; i++) { body }  with the body's markers.
struct CountedLoop {
    int done, ret, body;
};

CountedLoop countedLoop(CodeAssembler& a, Operand limit, int64_t comparison, int64_t direction) {
    CountedLoop l{a.label(), a.label(), a.label()};
    a.emit(OP_JLOOP, {stack(0), limit, cond(comparison), stack(0), cond(direction), to(l.done), to(l.ret)});
    a.bind(l.body);
    return l;
}

void loopEnd(CodeAssembler& a, CountedLoop& l) {
    a.emit(OP_JSPIN);
    a.emit(OP_JBREAK);
    a.emit(OP_JCONTINUE);
    a.bind(l.ret);
    a.emit(OP_JRET);
    a.bind(l.done);
}

// Each comparison of a counted loop over an int local, against an int bound
// in a local, in the instruction, in a register and in a member of the
// current object (plain and shared), counting up and down from either side
// of the bound: the body runs as often as the same for loop would run it.
TEST_F(LoopTest, CountedLoopsRunAsOftenAsTheirCondition) {
    Class* cls = programClass("Bounds", {"limit"});
    ValueSlot self;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ctx->currentObject.assign(self);
    ValueSlot& field = *self.fieldRef(0, 0);
    auto goesOn = [](int64_t comparison, int32_t x, int32_t y) {
        switch (comparison) {
            case 0: return x == y;
            case 1: return x != y;
            case 2: return x < y;
            case 3: return x > y;
            case 4: return x <= y;
            default: return x >= y;
        }
    };
    for (int64_t comparison = 0; comparison <= 5; ++comparison)
    for (int64_t direction : {1, 0})
    for (int32_t start = -3; start <= 3; ++start)
    for (int place = 0; place < 5; ++place) {
        const int32_t bound = 0, step = direction == 1 ? 1 : -1;
        int64_t expected = 0;
        for (int32_t i = start; goesOn(comparison, i, bound) && expected <= 10; i += step) ++expected;
        if (expected > 10) continue;  // a loop that would not end
        ctx->frameStack->truncate(0);
        local(Int(start));
        local(Int(0));
        local(Int(bound));
        r(2).setInt(bound);
        field.setInt(bound);
        if (place == 4) field.markShared();
        const Operand limits[5] = {stack(2), imm(bound), reg(2), member(0, 0), member(0, 0)};
        CodeAssembler a;
        CountedLoop l = countedLoop(a, limits[place], comparison, direction);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        loopEnd(a, l);
        a.emit(OP_EXIT);
        EXPECT_EQ(run(a), 0);
        EXPECT_TRUE(holds(slot(1), Int(int32_t(expected))))
            << "comparison " << comparison << " direction " << direction << " from " << start << " bound at "
            << place;
        EXPECT_EQ(ctx->loopCount, 0u);
    }
    ctx->currentObject.clear();
    self.clear();
    cls->dropRootReference();
}

// A bound held in a variable is read again at every pass: a body that
// lowers it ends the loop early, and one that turns it into a long or a
// double (`n = n * 1L`) is still compared by value.  The bound in a
// register and in a member of the current object.
TEST_F(LoopTest, CountedLoopsRereadABoundTheBodyChanges) {
    Class* cls = programClass("Bounds", {"limit"});
    ValueSlot self;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ctx->currentObject.assign(self);
    ValueSlot& field = *self.fieldRef(0, 0);
    // for (i = 0; i < bound; i++) bound -= change, from bound = 10.  A
    // register takes the result's kind; a member keeps its own, so that
    // 9.5 is stored there as 9.
    struct Case {
        const char* what;
        Operand change;
        int32_t passesInRegister, passesInMember;
    } cases[] = {
        {"an int step", imm(2), 4, 4},     // 10, 8, 6, 4: i = 0 .. 3
        {"a long step", lng(2), 4, 4},
        {"a double step", dbl(0.5), 7, 5},  // 10, 9.5, 9 … 7 against 10, 9, 8 … 6
    };
    for (const Case& c : cases)
    for (bool inMember : {false, true}) {
        ctx->frameStack->truncate(0);
        local(Int(0));
        local(Int(0));
        r(2).setInt(10);
        field.setInt(10);
        field.markShared();
        const Operand bound = inMember ? member(0, 0) : reg(2);
        CodeAssembler a;
        CountedLoop l = countedLoop(a, bound, 2, 1);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        a.emit(OP_SUB, {bound, c.change});
        a.emit(OP_MOV, {bound, reg(0)});
        loopEnd(a, l);
        a.emit(OP_EXIT);
        EXPECT_EQ(run(a), 0) << c.what;
        EXPECT_TRUE(holds(slot(1), Int(inMember ? c.passesInMember : c.passesInRegister)))
            << c.what << (inMember ? " in a member" : " in a register");
        EXPECT_EQ(ctx->loopCount, 0u);
    }
    ctx->currentObject.clear();
    self.clear();
    cls->dropRootReference();
}

TEST_F(LoopTest, CountedLoops) {
    // Sum of 0..4 in local 1; the loop's exit leaves 100 in register 2.
    local(Int(0));
    local(Int(0));
    {
        CodeAssembler a;
        CountedLoop l = countedLoop(a, imm(5), 2, 1);
        a.emit(OP_ADDM, {stack(1), stack(0)});
        loopEnd(a, l);
        a.emit(OP_MOVI, {reg(2), imm(100)});
        a.emit(OP_EXIT);
        EXPECT_EQ(run(a), 0);
        EXPECT_TRUE(holds(slot(1), Int(10)));
        EXPECT_TRUE(holds(slot(0), Int(5)));
        EXPECT_TRUE(holds(r(2), Int(100)));
        EXPECT_EQ(ctx->nativeDepth, 0);
    }
    // Counting down with >=, a byte loop variable against an int limit.
    slot(0).setByte(3);
    slot(1).setInt(0);
    {
        CodeAssembler a;
        CountedLoop l = countedLoop(a, imm(1), 5, 0);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        loopEnd(a, l);
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(slot(1), Int(3)));
    }
    // False from the start: no body run.
    slot(0).setInt(9);
    slot(1).setInt(0);
    {
        CodeAssembler a;
        CountedLoop l = countedLoop(a, imm(5), 2, 1);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        loopEnd(a, l);
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(slot(1), Int(0)));
    }
    // continue steps the counter, break leaves by the exit, jret by the return target.
    struct Case {
        uint32_t marker;
        int64_t sum;
        int64_t r2;
    };
    for (Case c : {Case{OP_JCONTINUE, 5, 100}, Case{OP_JBREAK, 1, 100}, Case{OP_JRET, 1, -1}}) {
        slot(0).setInt(0);
        slot(1).setInt(0);
        r(2).setInt(-1);
        CodeAssembler a;
        CountedLoop l = countedLoop(a, imm(5), 2, 1);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        a.emit(c.marker);
        a.emit(OP_ADDM, {stack(1), imm(1000)});
        loopEnd(a, l);
        a.emit(OP_MOVI, {reg(2), imm(100)});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(slot(1), Int(c.sum))) << c.marker;
        EXPECT_TRUE(holds(r(2), Int(c.r2))) << c.marker;
    }
}

TEST_F(LoopTest, AnExceptionInACountedLoopReachesTheOuterHandler) {
    local(Int(0));
    local(Int(0));
    CodeAssembler a;
    guarded(a, CLS_DIV_BY_ZERO_EXCEPTION, [&] {
        CountedLoop l = countedLoop(a, imm(5), 2, 1);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        a.emit(OP_DIV, {stack(1), imm(0)});
        loopEnd(a, l);
    });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_TRUE(holds(slot(1), Int(1)));
    EXPECT_EQ(ctx->nativeDepth, 0);
    EXPECT_EQ(ctx->activeHandlers, nullptr);
}

// int f(int n) { return n == 0 ? 0 : f(n - 1); } called from main with n.
void recursion(CodeAssembler& a, int64_t n) {
    int f = a.label(), out = a.label();
    a.emit(OP_PUSH_INT, {lng(n)});
    a.emit(OP_CALL, {to(f), lng(1)});
    a.emit(OP_MOVI, {reg(2), imm(1)});
    a.emit(OP_EXIT);
    a.bind(f);
    a.emit(OP_CMP, {stack(0), imm(0)});
    a.emit(OP_JE, {to(out)});
    a.emit(OP_SUB, {stack(0), imm(1)});
    a.emit(OP_PUSH_INT, {reg(0)});
    a.emit(OP_CALL, {to(f), lng(1)});
    a.bind(out);
    a.emit(OP_RET);
}

TEST_F(LoopTest, CallDepthIsLimitedTo100000ReturnEntries) {
    // 100000 entries in all (the first call and 99999 nested ones) still run.
    {
        CodeAssembler a;
        recursion(a, 99999);
        run(a);
        EXPECT_TRUE(holds(r(2), Int(1)));
        EXPECT_EQ(ctx->returnStack.count, 0u);
        EXPECT_EQ(ctx->frameStack->count, 0u);
    }
    // One more raises StackOverflowException, caught outside.
    {
        r(2).clear();
        CodeAssembler b;
        int f = b.label(), out = b.label(), caughtLabel = b.label();
        b.emit(OP_MAPSEH, {sysClass(CLS_STACK_OVERFLOW_EXCEPTION), to(caughtLabel)});
        b.emit(OP_INST_SEH, {imm(0)});
        b.emit(OP_PUSH_INT, {lng(100000)});
        b.emit(OP_CALL, {to(f), lng(1)});
        b.emit(OP_UIST_SEH, {imm(0)});
        b.emit(OP_EXIT);
        b.bind(caughtLabel);
        b.emit(OP_MOVI, {reg(3), imm(1)});
        b.emit(OP_EXIT);
        b.bind(f);
        b.emit(OP_CMP, {stack(0), imm(0)});
        b.emit(OP_JE, {to(out)});
        b.emit(OP_SUB, {stack(0), imm(1)});
        b.emit(OP_PUSH_INT, {reg(0)});
        b.emit(OP_CALL, {to(f), lng(1)});
        b.bind(out);
        b.emit(OP_RET);
        run(b);
        EXPECT_TRUE(caught());
        EXPECT_TRUE(pendingIs(KEPT_STACK_OVERFLOW));
        EXPECT_EQ(ctx->returnStack.count, 0u);
        EXPECT_EQ(ctx->frameStack->count, 0u);
        EXPECT_EQ(ctx->frameStack->savedCount, 0u);
    }
}

// A call lands on a function's slot (its jump to the body) or on the body
// itself; the body reserves its frame first, or begins with something else.
// The frame the body reserves must be there before its first instruction
// after the reservation: a local written there is not overwritten by the
// argument pushed for the next call.
TEST_F(LoopTest, ACalledBodyHasTheFrameItReserves) {
    struct Case {
        const char* what;
        bool throughSlot;
        int64_t locals;
        bool moveFirst;  // the body begins with a move, then reserves
    };
    const Case cases[] = {
        {"through the slot, one local", true, 1, false},
        {"through the slot, three locals", true, 3, false},
        {"through the slot, more locals than the slack", true, 40, false},
        {"on the body, one local", false, 1, false},
        {"on the body, more locals than the slack", false, 40, false},
        {"through the slot, a move before the reservation", true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r(2).clear();
        r(3).clear();
        CodeAssembler a;
        int entry = a.label(), body = a.label(), g = a.label();
        // main: r2 = f()
        a.emit(OP_CALL, {to(entry), lng(0)});
        a.emit(OP_MOV, {reg(2), reg(0)});
        a.emit(OP_EXIT);
        a.bind(entry);
        if (c.throughSlot) a.emit(OP_JMP, {to(body)});
        // f: its last local = 7, then 7 + g(5), g(v) = v + v.
        a.bind(body);
        if (c.moveFirst) a.emit(OP_MOVI, {reg(3), imm(1)});
        a.emit(OP_CHECKESP, {lng(c.locals)});
        const int64_t last = c.locals - 1;
        a.emit(OP_MOV, {stack(last), imm(7)});
        a.emit(OP_PUSH_INT, {lng(5)});
        a.emit(OP_CALL, {to(g), lng(1)});
        a.emit(OP_ADD, {stack(last), reg(0)});
        a.emit(OP_RET);
        a.bind(g);
        a.emit(OP_CHECKESP, {lng(1)});
        a.emit(OP_ADD, {stack(0), stack(0)});
        a.emit(OP_RET);
        run(a);
        EXPECT_TRUE(holds(r(2), Int(17)));
        EXPECT_EQ(c.moveFirst, holds(r(3), Int(1)));
        EXPECT_EQ(ctx->returnStack.count, 0u);
        EXPECT_EQ(ctx->frameStack->count, 0u);
    }
}

// Every level of this recursion runs inside a counted loop, so each adds a
// nested run: the depth limit must still be reached before the native
// stack runs out (the main program runs on a thread with a deep stack).
// Runs the program on the deep-stack thread the shells use.
class DeepRunThreadsTest : public InterpreterFixture {};

TEST_F(DeepRunThreadsTest, RecursionThroughCountedLoopsReachesTheDepthLimit) {
    CodeAssembler b;
    int f = b.label(), out = b.label(), caughtLabel = b.label();
    b.emit(OP_MAPSEH, {sysClass(CLS_STACK_OVERFLOW_EXCEPTION), to(caughtLabel)});
    b.emit(OP_INST_SEH, {imm(0)});
    b.emit(OP_PUSH_INT, {lng(200000)});
    b.emit(OP_CALL, {to(f), lng(1)});
    b.emit(OP_UIST_SEH, {imm(0)});
    b.emit(OP_EXIT);
    b.bind(caughtLabel);
    b.emit(OP_MOVI, {reg(3), imm(1)});
    b.emit(OP_EXIT);
    // f(n): if (n != 0) for (int i = 0; i < 1; i++) f(n - 1);
    b.bind(f);
    b.emit(OP_CHECKESP, {lng(2)});
    b.emit(OP_CMP, {stack(0), imm(0)});
    b.emit(OP_JE, {to(out)});
    b.emit(OP_MOV, {stack(1), imm(0)});
    int done = b.label(), ret = b.label();
    b.emit(OP_JLOOP, {stack(1), imm(1), cond(2), stack(1), cond(1), to(done), to(ret)});
    b.emit(OP_SUB, {stack(0), imm(1)});
    b.emit(OP_PUSH_INT, {reg(0)});
    b.emit(OP_CALL, {to(f), lng(1)});
    b.emit(OP_JSPIN);
    b.emit(OP_JBREAK);
    b.emit(OP_JCONTINUE);
    b.bind(ret);
    b.emit(OP_JRET);
    b.bind(done);
    b.bind(out);
    b.emit(OP_RET);
    prepare(b);
    runMainProgram(ctx);
    EXPECT_TRUE(caught());
    EXPECT_TRUE(pendingIs(KEPT_STACK_OVERFLOW));
    EXPECT_EQ(ctx->nativeDepth, 0);
    EXPECT_EQ(ctx->returnStack.count, 0u);
    EXPECT_EQ(ctx->markerStack.count, 0u);
}

TEST_F(LoopTest, FinallyReasonsAndRegisterFour) {
    // try { r0 = 7; return } finally { r0 = 1 }: setjf 1 keeps r0 on the frame
    // stack and setef brings it back; jex branches on the reason.
    CodeAssembler a;
    int fin = a.label(), returned = a.label();
    a.emit(OP_MOV, {reg(4), imm(44)});
    a.emit(OP_INST_SEH, {imm(0)});
    a.emit(OP_MOV, {reg(4), imm(55)});
    a.emit(OP_MOV, {reg(0), imm(7)});
    a.emit(OP_UIST_SEH, {imm(0)});
    a.emit(OP_SETJF, {imm(1)});
    a.emit(OP_JMP, {to(fin)});
    a.bind(fin);
    a.emit(OP_MOV, {reg(0), imm(1)});
    a.emit(OP_SETEF);
    a.emit(OP_JEX, {lng(1), to(returned)});
    a.emit(OP_MOVI, {reg(2), imm(-1)});
    a.emit(OP_EXIT);
    a.bind(returned);
    a.emit(OP_MOVI, {reg(2), imm(2)});
    a.emit(OP_EXIT);
    run(a);
    EXPECT_TRUE(holds(r(0), Int(7)));
    EXPECT_TRUE(holds(r(2), Int(2)));
    EXPECT_TRUE(holds(r(4), Int(44)));
    EXPECT_EQ(ctx->frameStack->count, 0u);
    EXPECT_EQ(ctx->reasonStack.count, 0u);

    // jex compares the reason sign-extended.
    ctx->finallyReason = -1;
    CodeAssembler b;
    int hit = b.label();
    b.emit(OP_JEX, {lng(-1), to(hit)});
    b.emit(OP_JSPIN);
    b.bind(hit);
    b.emit(OP_JBREAK);
    EXPECT_EQ(run(b), 157);
}

TEST_F(LoopTest, InterruptAndThrow) {
    CodeAssembler a;
    guarded(a, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] { a.emit(OP_INTERRUPT, {imm(-5)}); });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_EQ(pendingMessage(), "Interrupt Exception:-5");

    // throw of an exception object; the catch reads it from the exception register.
    r(3).clear();
    ValueSlot made;
    keptClass(KEPT_NULL_POINTER)->newInstance(ctx, made);
    local(Empty());
    slot(0).assign(made);
    CodeAssembler b;
    guarded(b, CLS_EXCEPTION, [&] { b.emit(OP_THROW, {stack(0)}); });
    run(b);
    EXPECT_TRUE(caught());
    EXPECT_EQ(ctx->pendingException.object(), made.object());
    made.clear();
}

TEST_F(LoopTest, AnExceptionNobodyCatchesEndsTheProcessWithOne) {
    CodeAssembler a;
    a.emit(OP_DIV, {imm(1), imm(0)});
    a.emit(OP_MOV, {reg(0), imm(9)});
    a.emit(OP_EXIT);
    prepare(a);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ctx->run();
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "Exception:/DivByZeroException(.|\\n)*KRVM Will Exit, Caused by Unhandled Exception");
}

// ---- calls, natives and nested runs -----------------------------------------------------------------

struct NativeLog {
    int calls = 0;
    int64_t argc = -1;
    bool nullArgs = false;
    int64_t first = 0;
};
NativeLog nativeLog;

void recordingNative(Context*, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    ++nativeLog.calls;
    nativeLog.argc = argc;
    nativeLog.nullArgs = args == nullptr;
    nativeLog.first = args ? args[0].integerValue() : 0;
    result->setInt(argc * 10);
}

void raisingNative(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {
    ctx->raiseIllegalArgumentText("from the native");
}

// Calls back into program code: the function at the address in argument 0,
// with argument 1 as its argument; answers what it returned, plus 1000.
void callingBackPlusThousand(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    void* target = reinterpret_cast<void*>(uintptr_t(args[0].payload));
    ctx->frameStack->capture(args[1]);
    ValueSlot got;
    int32_t r = ctx->invoke(target, 1, got);
    if (r == 0) result->setInt(got.integerValue() + 1000);
    got.clear();
}

class CallTest : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        nativeLog = NativeLog();
    }
};

TEST_F(CallTest, BuiltInNativesReceiveTheFrameAndReturnLikeRet) {
    void* stub = makeNativeStub(recordingNative);
    for (int args : {0, 2}) {
        nativeLog = NativeLog();
        CodeAssembler a;
        if (args) {
            a.emit(OP_PUSH_INT, {imm(5)});
            a.emit(OP_PUSH_INT, {imm(6)});
        }
        a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(stub)))});
        a.emit(OP_CALL, {reg(1), lng(args)});
        a.emit(OP_MOVI, {reg(2), imm(1)});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_EQ(nativeLog.calls, 1);
        EXPECT_EQ(nativeLog.argc, args);
        EXPECT_EQ(nativeLog.nullArgs, args == 0);
        if (args) {
            EXPECT_EQ(nativeLog.first, 5);
        }
        EXPECT_TRUE(holds(r(0), Int(args * 10)));
        EXPECT_TRUE(holds(r(2), Int(1)));
        EXPECT_EQ(ctx->frameStack->count, 0u);
        EXPECT_EQ(ctx->nativeDepth, 0);
    }
}

TEST_F(CallTest, AnExceptionRaisedInANativeIsCaughtByTheCaller) {
    void* stub = makeNativeStub(raisingNative);
    CodeAssembler a;
    guarded(a, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] {
        a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(stub)))});
        a.emit(OP_CALL, {reg(1), lng(0)});
    });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_FALSE(ctx->unwinding);
    EXPECT_EQ(pendingMessage(), "from the native");
    EXPECT_EQ(ctx->returnStack.count, 0u);
}

TEST_F(CallTest, AnExceptionFromANativeInACountedLoopLeavesTheLoop) {
    void* stub = makeNativeStub(raisingNative);
    local(Int(0));
    local(Int(0));
    CodeAssembler a;
    guarded(a, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] {
        CountedLoop l = countedLoop(a, imm(5), 2, 1);
        a.emit(OP_ADDM, {stack(1), imm(1)});
        a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(stub)))});
        a.emit(OP_CALL, {reg(1), lng(0)});
        loopEnd(a, l);
    });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_TRUE(holds(slot(1), Int(1)));
    EXPECT_EQ(ctx->loopCount, 0u);
    EXPECT_EQ(ctx->nativeDepth, 0);
    EXPECT_FALSE(ctx->unwinding);
}

TEST_F(CallTest, NativesCallBackIntoProgramCodeInNestedRuns) {
    void* stub = makeNativeStub(callingBackPlusThousand);
    CodeAssembler a;
    int twice = a.label();
    // main: r3 = 33; r1 = native(&twice, 21), which answers twice(21) + 1000.
    a.emit(OP_MOVI, {reg(3), imm(33)});
    a.emit(OP_MOV, {reg(1), lng(0)});  // patched below with the address of twice
    a.emit(OP_PUSH, {reg(1)});
    a.emit(OP_PUSH_INT, {imm(21)});
    a.emit(OP_MOV, {reg(2), lng(int64_t(reinterpret_cast<uintptr_t>(stub)))});
    a.emit(OP_CALL, {reg(2), lng(2)});
    a.emit(OP_MOVI, {reg(1), reg(0)});
    a.emit(OP_EXIT);
    // twice(n) = 2 n, run by the native in a nested run.
    a.bind(twice);
    a.emit(OP_MOVI, {reg(3), imm(-1)});  // clobbers the caller's register 3 inside the nested run
    a.emit(OP_MOV, {reg(0), stack(0)});
    a.emit(OP_MUL, {stack(0), imm(2)});
    a.emit(OP_RET);
    prepare(a);
    // The address goes into the value of operand 1 of the second instruction.
    auto address = int64_t(reinterpret_cast<uintptr_t>(at(a, twice)));
    std::memcpy(code.data() + 28 + 20, &address, sizeof address);
    EXPECT_EQ(ctx->run(), 0);
    EXPECT_TRUE(holds(r(1), Int(1042)));
    // The nested run's registers were its own: the outer register 3 is intact.
    EXPECT_TRUE(holds(r(3), Int(33)));
    EXPECT_EQ(ctx->returnStack.count, 0u);
    EXPECT_EQ(ctx->markerStack.count, 0u);
    EXPECT_EQ(ctx->entryMarker, 0u);
    EXPECT_EQ(ctx->frameStack->count, 0u);
}

TEST_F(CallTest, InvokeWhileUnwindingDoesNothing) {
    ctx->unwinding = true;
    ValueSlot result;
    EXPECT_EQ(ctx->invoke(ctx->code, 0, result), RUN_EXCEPTION);
    ctx->unwinding = false;
}

TEST_F(CallTest, ObjectsMethodsAndTheThisStack) {
    // class P { int n; P() { n = 40; } void add(int k) { n += k; } }
    Class* cls = programClass("P", {"n"});
    CodeAssembler a;
    int init = a.label(), add = a.label();
    a.emit(OP_CHECKESP, {lng(1)});
    a.emit(OP_ALLOC, {stack(1)});  // the class object waits in local 1
    a.emit(OP_MOV, {stack(0), reg(0)});
    a.emit(OP_PUSH_INT, {imm(2)});
    a.emit(OP_PUSHLOAD_THIS_OPERAND, {stack(0)});
    a.emit(OP_CALL, {method(0, 0), lng(1)});
    a.emit(OP_POP_THIS);
    a.emit(OP_MEMBER, {stack(0), imm(0), imm(0)});
    a.emit(OP_EXIT);
    a.bind(init);
    a.emit(OP_MOV, {member(0, 0), imm(40)});
    a.emit(OP_RET_THIS);
    a.bind(add);
    a.emit(OP_ADDM, {member(0, 0), stack(0)});
    a.emit(OP_RET);
    prepare(a);
    cls->ownWords().initializer = at(a, init);
    cls->words->instanceMethods->add(runtime, 0xFFFFFFFFu, at(a, add));
    local(Empty());
    localObject(cls);
    ValueSlot before;
    before.setInt(77);
    ctx->currentObject.assign(before);
    ctx->run();
    EXPECT_TRUE(holds(r(0), Int(42)));
    EXPECT_TRUE(holds(ctx->currentObject, Int(77)));
    EXPECT_EQ(ctx->thisStack.count, 0u);
    Object* made = slot(0).asObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(static_cast<Class*>(made)->isInstanceOf(cls));

    // Without an initialiser the instance goes straight into register 0.
    cls->ownWords().initializer = nullptr;
    CodeAssembler b;
    b.emit(OP_ALLOC, {stack(1)});
    b.emit(OP_EXIT);
    run(b);
    EXPECT_NE(r(0).asObject(), nullptr);
    EXPECT_NE(r(0).asObject(), made);
    r(0).clear();
    ctx->currentObject.clear();
    cls->dropRootReference();
}

TEST_F(CallTest, ThisFromEveryOperandKindKeepsTheCounts) {
    // class Q { int n; Q next; int plus(int k) { return n + k; } }: the call
    // made on an object held in a local, in a register and in a member of
    // the current object; each time the current object comes back, and
    // every count is where it started.  An empty member raises.
    Class* cls = programClass("Q", {"n", "next"});
    ValueSlot outer, inner;
    ASSERT_TRUE(cls->newInstance(ctx, outer));
    ASSERT_TRUE(cls->newInstance(ctx, inner));
    outer.fieldRef(0, 0)->setInt(1);
    inner.fieldRef(0, 0)->setInt(40);
    const Operand places[] = {stack(0), reg(1), member(0, 1)};
    for (const Operand& place : places) {
        for (bool empty : {false, true}) {
            SCOPED_TRACE(std::to_string(place.kind) + (empty ? " empty" : ""));
            ctx->frameStack->truncate(0);
            local(Empty());
            if (!empty) {
                slot(0).assign(inner);
                r(1).assign(inner);
                outer.fieldRef(0, 1)->assign(inner);
            } else {
                slot(0).clear();
                r(1).clear();
                outer.fieldRef(0, 1)->clear();
            }
            ctx->currentObject.assign(outer);
            const uint64_t outerCounts = outer.object()->countWord();
            const uint64_t innerCounts = inner.object()->countWord();
            r(3).clear();
            CodeAssembler a;
            int plus = a.label();
            guarded(a, CLS_NULL_POINTER_EXCEPTION, [&] {
                a.emit(OP_PUSH_INT, {imm(2)});
                a.emit(OP_PUSHLOAD_THIS_OPERAND, {place});
                a.emit(OP_CALL, {method(0, 0), lng(1)});
                a.emit(OP_POP_THIS);
            });
            a.bind(plus);
            a.emit(OP_ADD, {member(0, 0), stack(0)});
            a.emit(OP_RET);
            prepare(a);
            // The method's entry in this code.
            if (cls->words->instanceMethods->count == 0) cls->words->instanceMethods->add(runtime, 0xFFFFFFFFu, at(a, plus));
            else cls->words->instanceMethods->entries[0] = at(a, plus);
            ctx->run();
            EXPECT_EQ(caught(), empty);
            if (!empty) { EXPECT_TRUE(holds(r(0), Int(42))); }
            EXPECT_EQ(ctx->currentObject.object(), outer.object());
            EXPECT_EQ(ctx->thisStack.count, 0u);
            EXPECT_EQ(outer.object()->countWord(), outerCounts);
            EXPECT_EQ(inner.object()->countWord(), innerCounts);
        }
    }
    ctx->frameStack->truncate(0);
    r(1).clear();
    outer.fieldRef(0, 1)->clear();
    ctx->currentObject.clear();
    outer.clear();
    inner.clear();
    cls->dropRootReference();
}

// What a native called inside a method saw of its current object.
struct ThisSeen {
    gcObject* object = nullptr;
    bool borrowed = false;
    uint64_t counts = 0;
};
ThisSeen thisSeen;

void observingNative(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    gcObject* o = self->object();
    thisSeen = {o, self->isBorrowed(), o ? o->countWord() : 0};
    result->setInt(7);
}

TEST_F(CallTest, ACallOnALocalBorrowsTheLocalsReference) {
    // A method called on an object held in a local of the thread's own
    // frames, the call and the pop right after the pushload: the current
    // object borrows the local's reference (no count taken, none dropped).
    // An instruction in between, or a local that is one of the call's own
    // arguments (the callee may change it), and it counts a reference of its
    // own.  A `ret this` hands register 0 a counted reference.
    void* observe = makeNativeStub(observingNative);
    Class* cls = programClass("B", {"n"});
    ValueSlot outer, inner;
    ASSERT_TRUE(cls->newInstance(ctx, outer));
    ASSERT_TRUE(cls->newInstance(ctx, inner));
    const uint64_t base = inner.object()->countWord();
    constexpr uint64_t ROOT = gcObject::ONE_ROOT;
    enum Shape { CALL_AT_ONCE, STEP_BETWEEN, LOCAL_IS_ARGUMENT, RETURNS_THIS };
    for (Shape shape : {CALL_AT_ONCE, STEP_BETWEEN, LOCAL_IS_ARGUMENT, RETURNS_THIS}) {
        SCOPED_TRACE(int(shape));
        ctx->frameStack->truncate(0);
        local(Empty());
        slot(0).assign(inner);
        ctx->currentObject.assign(outer);
        r(0).clear();
        thisSeen = ThisSeen();
        CodeAssembler a;
        int m = a.label();
        int64_t argc = 0;
        if (shape == LOCAL_IS_ARGUMENT) {
            a.emit(OP_PUSH, {stack(0)});
            argc = 1;
        }
        a.emit(OP_PUSHLOAD_THIS_OPERAND, {stack(shape == LOCAL_IS_ARGUMENT ? 1 : 0)});
        if (shape == STEP_BETWEEN) a.emit(OP_MOVI, {reg(2), imm(1)});
        a.emit(OP_CALL, {method(0, 0), lng(argc)});
        a.emit(OP_POP_THIS);
        a.emit(OP_EXIT);
        a.bind(m);
        a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(observe)))});
        a.emit(OP_CALL, {reg(1), lng(0)});
        a.emit(shape == RETURNS_THIS ? OP_RET_THIS : OP_RET);
        prepare(a);
        if (cls->words->instanceMethods->count == 0) cls->words->instanceMethods->add(runtime, 0xFFFFFFFFu, at(a, m));
        else cls->words->instanceMethods->entries[0] = at(a, m);
        ctx->run();
        const bool borrows = shape == CALL_AT_ONCE || shape == RETURNS_THIS;
        EXPECT_EQ(thisSeen.object, inner.object());
        EXPECT_EQ(thisSeen.borrowed, borrows);
        // The local's reference, the pushed argument's, and the current
        // object's own unless it borrows.
        EXPECT_EQ(thisSeen.counts, base + ROOT + (argc ? ROOT : 0) + (borrows ? 0 : ROOT));
        EXPECT_EQ(ctx->currentObject.object(), outer.object());
        EXPECT_FALSE(ctx->currentObject.isBorrowed());
        EXPECT_EQ(ctx->thisStack.count, 0u);
        if (shape == RETURNS_THIS) {
            EXPECT_EQ(r(0).object(), inner.object());
            EXPECT_FALSE(r(0).isBorrowed());
            slot(0).clear();  // the local goes; register 0 keeps the object
            EXPECT_EQ(inner.object()->countWord(), base + ROOT);
            r(0).clear();
        }
        ctx->frameStack->truncate(0);
        EXPECT_EQ(inner.object()->countWord(), base);
    }

    // The local the call borrows from unwound by an exception caught two
    // frames out: its reference goes exactly once (the object, kept here by
    // one more reference, ends with that one alone), and the current object
    // and this stack are the catcher's again.
    void* raise = makeNativeStub(raisingNative);
    ctx->frameStack->truncate(0);
    ValueSlot kept;
    ASSERT_TRUE(cls->newInstance(ctx, kept));
    const uint64_t keptAlone = kept.object()->countWord();
    r(1).assign(kept);
    ctx->currentObject.assign(outer);
    r(3).clear();
    CodeAssembler a;
    int f = a.label(), m = a.label();
    guarded(a, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] {
        a.emit(OP_PUSH, {reg(1)});
        a.emit(OP_MOVI, {reg(1), imm(0)});  // the pushed argument is the program's one reference
        a.emit(OP_CALL, {to(f), lng(1)});
    });
    a.bind(f);
    a.emit(OP_PUSHLOAD_THIS_OPERAND, {stack(0)});
    a.emit(OP_CALL, {method(0, 0), lng(0)});
    a.emit(OP_POP_THIS);
    a.emit(OP_RET);
    a.bind(m);
    a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(observe)))});
    a.emit(OP_CALL, {reg(1), lng(0)});
    a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(raise)))});
    a.emit(OP_CALL, {reg(1), lng(0)});
    a.emit(OP_RET);
    prepare(a);
    cls->words->instanceMethods->entries[0] = at(a, m);
    ctx->run();
    EXPECT_TRUE(caught());
    EXPECT_TRUE(thisSeen.borrowed);
    EXPECT_EQ(thisSeen.counts, keptAlone + ROOT);
    EXPECT_EQ(ctx->currentObject.object(), outer.object());
    EXPECT_FALSE(ctx->currentObject.isBorrowed());
    EXPECT_EQ(ctx->thisStack.count, 0u);
    EXPECT_EQ(ctx->frameStack->count, 0u);
    EXPECT_EQ(kept.object()->countWord(), keptAlone);
    kept.clear();
    ctx->pendingException.clear();
    for (int i = 0; i < 5; ++i) r(i).clear();

    ctx->frameStack->truncate(0);
    ctx->currentObject.clear();
    outer.clear();
    inner.clear();
    cls->dropRootReference();
}

TEST_F(CallTest, AStaticCallsReceiverIsItsClassCountedForTheCall) {
    // `pushload this, <built-in class>` (a static call's receiver): the
    // callee sees the class in the slot as its current object, with a
    // reference of its own (not borrowed), and the pop gives the caller's
    // current object back with the class's counts as they were.  A class
    // slot past the table, or an empty one, raises as an empty receiver
    // does, the caller's state untouched.
    void* observe = makeNativeStub(observingNative);
    constexpr uint64_t ROOT = gcObject::ONE_ROOT;
    Class* cls = programClass("S", {"n"});
    ValueSlot outer;
    ASSERT_TRUE(cls->newInstance(ctx, outer));
    const uint32_t past = uint32_t(globalSlots().count + 3);
    ValueSlot* objectSlot = globalSlot(CLS_OBJECT);
    ASSERT_NE(objectSlot, nullptr);
    gcObject* objectClass = objectSlot->object();
    ASSERT_NE(objectClass, nullptr);
    struct Case {
        const char* what;
        uint32_t id;
        bool emptied;  // the slot's class taken out for the run
        bool raises;
    };
    const Case cases[] = {{"the Object class", CLS_OBJECT, false, false},
                          {"a slot past the table", past, false, true},
                          {"an empty class slot", CLS_OBJECT, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        ctx->currentObject.assign(outer);
        r(3).clear();
        thisSeen = ThisSeen();
        const uint64_t outerCounts = outer.object()->countWord();
        const uint64_t classCounts = objectClass->countWord();
        const uint64_t savedPayload = objectSlot->payload;
        const uint8_t savedFlags = objectSlot->flags;
        if (c.emptied) {
            objectSlot->payload = 0;
            objectSlot->flags = VT_VOID;
        }
        CodeAssembler a;
        guarded(a, CLS_NULL_POINTER_EXCEPTION, [&] {
            a.emit(OP_PUSHLOAD_THIS_OPERAND, {sysClass(int32_t(c.id))});
            a.emit(OP_MOV, {reg(1), lng(int64_t(reinterpret_cast<uintptr_t>(observe)))});
            a.emit(OP_CALL, {reg(1), lng(0)});
            a.emit(OP_POP_THIS);
        });
        run(a);
        if (c.emptied) {
            objectSlot->payload = savedPayload;
            objectSlot->flags = savedFlags;
        }
        EXPECT_EQ(caught(), c.raises);
        if (!c.raises) {
            EXPECT_EQ(thisSeen.object, objectClass);
            EXPECT_FALSE(thisSeen.borrowed);
            EXPECT_EQ(thisSeen.counts, classCounts + ROOT);
        } else {
            EXPECT_EQ(thisSeen.object, nullptr);
        }
        EXPECT_EQ(ctx->currentObject.object(), outer.object());
        EXPECT_EQ(ctx->thisStack.count, 0u);
        EXPECT_EQ(outer.object()->countWord(), outerCounts);
        EXPECT_EQ(objectClass->countWord(), classCounts);
    }
    ctx->currentObject.clear();
    outer.clear();
    cls->dropRootReference();
}

TEST_F(CallTest, EmptyObjectOperandsRaiseNullPointer) {
    local(Empty());
    struct Case {
        const char* what;
        uint32_t op;
    };
    for (Case c : {Case{"pushload this,", OP_PUSHLOAD_THIS_OPERAND}, Case{"member", OP_MEMBER},
                   Case{"mov_elem", OP_MOV_ELEM}, Case{"lock", OP_LOCK}, Case{"alloc", OP_ALLOC}}) {
        SCOPED_TRACE(c.what);
        r(3).clear();
        ctx->currentObject.setInt(5);
        CodeAssembler a;
        guarded(a, CLS_NULL_POINTER_EXCEPTION, [&] {
            switch (c.op) {
                case OP_MEMBER: a.emit(c.op, {stack(0), imm(0), imm(0)}); break;
                case OP_MOV_ELEM: a.emit(c.op, {stack(0), imm(0), imm(0)}); break;
                default: a.emit(c.op, {stack(0)}); break;
            }
        });
        run(a);
        EXPECT_TRUE(caught());
        EXPECT_TRUE(holds(ctx->currentObject, Int(5)));
        EXPECT_EQ(ctx->thisStack.count, 0u);
        EXPECT_EQ(ctx->monitorStack.count, 0u);
    }
    ctx->currentObject.clear();
}

TEST_F(CallTest, RegisterSaveAndFrameSlots) {
    for (int i = 0; i < 5; ++i) r(i).setInt(i + 10);
    CodeAssembler a;
    a.emit(OP_PUSHAR);
    for (int i = 0; i < 5; ++i) a.emit(OP_MOVI, {reg(i), imm(-1)});
    a.emit(OP_POPAR);
    a.emit(OP_EXIT);
    run(a);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(r(i), Int(i + 10))) << i;
    EXPECT_EQ(ctx->registerSave->count, 0u);

    // Every kind comes back as it was saved, whatever the register held in
    // between: a scalar, or a string whose reference the restore drops.
    const Val saved[] = {Byte(200), Short(-2), Long(int64_t(1) << 40), Double(2.5), Empty()};
    for (int i = 0; i < 5; ++i) setVal(r(i), saved[i]);
    ValueSlot text;
    ASSERT_TRUE(text.setString("abc", 3));
    const char* buffer = text.text();
    CodeAssembler b;
    b.emit(OP_PUSHAR);
    for (int i = 0; i < 4; ++i) b.emit(OP_MOVI, {reg(i), imm(-1)});
    b.emit(OP_EXIT);
    run(b);
    r(4).assign(text);  // a string over the saved empty register
    r(0).assign(text);  // and over a saved byte
    EXPECT_EQ(StringBuffer::count(buffer), 3);
    CodeAssembler c;
    c.emit(OP_POPAR);
    c.emit(OP_EXIT);
    run(c);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(r(i), saved[i])) << i;
    EXPECT_EQ(StringBuffer::count(buffer), 1);
    EXPECT_EQ(ctx->registerSave->count, 0u);

    // A pop into a register: the value with its kind, over a scalar or over
    // a string whose reference is dropped; the popped slots are gone.
    local(Byte(200));
    local(Long(7));
    r(1).assign(text);
    const uint64_t before = ctx->frameStack->count;
    CodeAssembler d;
    d.emit(OP_POP, {reg(1)});
    d.emit(OP_POP, {reg(2)});
    d.emit(OP_EXIT);
    run(d);
    EXPECT_TRUE(holds(r(1), Long(7)));
    EXPECT_TRUE(holds(r(2), Byte(200)));
    EXPECT_EQ(ctx->frameStack->count, before - 2);
    EXPECT_EQ(StringBuffer::count(buffer), 1);

    // A push of a register copies it onto the frame stack, whatever it holds.
    const Val pushed[] = {Int(-5), Long(int64_t(1) << 40), Double(0.25), Byte(7), Empty()};
    CodeAssembler e;
    for (int i = 0; i < 5; ++i) {
        setVal(r(i), pushed[i]);
        e.emit(OP_PUSH, {reg(i)});
    }
    e.emit(OP_EXIT);
    const uint64_t base = ctx->frameStack->count;
    run(e);
    ASSERT_EQ(ctx->frameStack->count, base + 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(slot(int(base) + i), pushed[i])) << i;
    text.clear();

    // The debugger's view of frames: depth 0 the current frame, 1 its caller.
    ctx->frameStack->truncate(0);
    local(Int(1));
    local(Int(2));
    ctx->pushFrame(1);
    local(Int(3));
    ASSERT_NE(ctx->frameSlot(0, 0), nullptr);
    EXPECT_TRUE(holds(*ctx->frameSlot(0, 0), Int(2)));
    EXPECT_TRUE(holds(*ctx->frameSlot(1, 0), Int(3)));
    EXPECT_EQ(ctx->frameSlot(2, 0), nullptr);
    EXPECT_EQ(ctx->frameSlot(0, 1), nullptr);  // depth equal to the saved bases
    ctx->frameStack->pop();
    EXPECT_EQ(ctx->frameStack->count, 1u);
}

TEST_F(CallTest, ArgumentBlocksBetweenASaveAndARestore) {
    // The arguments of a call computed between pushar and popar: whichever
    // way the block runs, the frame gets the pushed values and the
    // registers come back as they were.
    const int64_t big = int64_t(1) << 40;
    const Val locals[] = {Int(10), Int(3), Double(1.5), Long(big), Int(INT32_MIN)};
    struct Case {
        const char* name;
        std::function<void(CodeAssembler&)> block;
        std::vector<Val> pushed;
    };
    const Case cases[] = {
        {"an int minus an immediate, pushed from register 0",
         [](CodeAssembler& a) {
             a.emit(OP_SUB, {stack(0), imm(2)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(8)}},
        {"a sum of locals, then locals and immediates",
         [](CodeAssembler& a) {
             a.emit(OP_ADD, {stack(0), stack(1)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {stack(1)});
             a.emit(OP_PUSH, {stack(3)});
             a.emit(OP_PUSH, {imm(7)});
             a.emit(OP_PUSH_INT, {stack(0)});
             a.emit(OP_PUSH_INT, {reg(0)});
         },
         {Int(13), Int(3), Long(big), Int(7), Int(10), Int(13)}},
        {"register 0 pushed before anything computes it", [](CodeAssembler& a) { a.emit(OP_PUSH, {reg(0)}); },
         {Int(-1)}},
        {"an int wraps", [](CodeAssembler& a) {
             a.emit(OP_SUB, {stack(4), imm(1)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(INT32_MAX)}},
        // Blocks that stop being simple after something was pushed: what was
        // pushed must not be pushed twice.
        {"a double local after a push",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {stack(1)});
             a.emit(OP_ADD, {stack(2), imm(1)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(3), Double(2.5)}},
        {"a multiplication after a push",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {stack(0)});
             a.emit(OP_MUL, {stack(0), imm(3)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(10), Int(30)}},
        // Arguments of every scalar kind, and every arithmetic, integer and
        // complement form between the pushes.
        {"immediates of every scalar kind",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {lng(5)});
             a.emit(OP_PUSH, {dbl(0.25)});
             a.emit(OP_PUSH, {boolean(1)});
             a.emit(OP_PUSH, {byte_(200)});
             a.emit(OP_PUSH, {char_(0x141)});
             a.emit(OP_PUSH, {short_(-5)});
         },
         {Long(5), Double(0.25), Bool(true), Byte(200), Char(0x141), Short(-5)}},
        {"an and (a long, as and answers), a shift and a long remainder",
         [](CodeAssembler& a) {
             a.emit(OP_AND, {stack(0), imm(6)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_SHL, {stack(1), imm(4)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_MOD, {stack(3), imm(7)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Long(2), Int(48), Long(big % 7)}},
        {"complements, a double product, register 1 read",
         [](CodeAssembler& a) {
             a.emit(OP_NOT, {stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_CPL, {stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_MUL, {stack(2), dbl(2.0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_ADD, {reg(1), imm(1)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(-11), Bool(true), Double(3.0), Int(6)}},
        {"a move into another register after a long sum",
         [](CodeAssembler& a) {
             a.emit(OP_ADD, {stack(3), stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH_INT, {stack(1)});
             a.emit(OP_MOVI, {reg(2), imm(4)});  // not a form of the block: the restore puts r2 back
         },
         {Long(big + 10), Int(3)}},
        // Every integer form on two ints, the shortest blocks' own arithmetic:
        // the kinds and values the direct paths leave in register 0.
        {"every integer form on int locals and immediates",
         [](CodeAssembler& a) {
             a.emit(OP_AND, {stack(4), imm(-1)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_OR, {stack(1), stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_XOR, {stack(4), stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_SHL, {stack(1), imm(31)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_SHR, {stack(4), imm(33)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_MOD, {stack(4), imm(3)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_MOD, {imm(-7), stack(1)});
             a.emit(OP_PUSH_INT, {stack(1)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_MUL, {stack(4), imm(3)});
             a.emit(OP_PUSH, {reg(0)});
         },
         {Long(INT32_MIN), Long(11), Long(int64_t(INT32_MIN) ^ 10), Int(INT32_MIN), Int(INT32_MIN / 2),
          Long(-2), Int(3), Long(-1), Int(INT32_MIN)}},
        {"register 0 pushed twice after a form, other registers pushed",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {reg(2)});
             a.emit(OP_SUB, {imm(4), stack(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {reg(3)});
         },
         {Double(0.5), Int(-6), Int(-6), Byte(9)}},
        {"a remainder by a double local (not a form of the shortest blocks) after a push",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {stack(1)});
             a.emit(OP_MOD, {stack(0), stack(2)});  // a double divisor: no zero, a long remainder
             a.emit(OP_PUSH, {reg(0)});
         },
         {Int(3), Long(0)}},
    };
    ValueSlot text;
    ASSERT_TRUE(text.setString("abc", 3));
    const char* buffer = text.text();
    // Once with scalars in every register, once with a string in one, once
    // with registers 1 to 4 empty (nothing for the restore to narrow).
    for (int mode : {0, 1, 2}) {
        const bool withString = mode == 1, empty = mode == 2;
        for (const Case& c : cases) {
            // Blocks that read registers 1 to 3 expect what the other modes put there.
            if (empty && (std::strstr(c.name, "register 1") || std::strstr(c.name, "other registers"))) continue;
            ctx->frameStack->truncate(0);
            for (const Val& v : locals) local(v);
            const uint64_t base = ctx->frameStack->count;
            setVal(r(0), Int(-1));
            setVal(r(1), Int(5));
            r(1).payload |= 0xFFFFFFFF00000000ull;  // bits above an int's width
            setVal(r(2), Double(0.5));
            setVal(r(3), Byte(9));
            if (withString) r(4).assign(text);
            else r(4).clear();
            if (empty)
                for (int i = 1; i < 4; ++i) r(i).clear();
            CodeAssembler a;
            a.emit(OP_PUSHAR);
            c.block(a);
            a.emit(OP_POPAR);
            a.emit(OP_EXIT);
            run(a);
            const char* name = withString ? "with a string" : empty ? "empty" : "scalars";
            ASSERT_EQ(ctx->frameStack->count, base + c.pushed.size()) << c.name << ", " << name;
            for (size_t i = 0; i < c.pushed.size(); ++i)
                EXPECT_TRUE(holds(slot(int(base + i)), c.pushed[i])) << c.name << ", " << name << ", " << i;
            EXPECT_TRUE(holds(r(0), Int(-1))) << c.name;
            if (empty) {
                for (int i = 1; i < 4; ++i) EXPECT_EQ(r(i).kind(), VT_VOID) << c.name << ", " << i;
            } else {
                // The restore leaves an int's payload at the int's width.
                EXPECT_EQ(r(1).kind(), VT_INT) << c.name;
                EXPECT_EQ(r(1).payload, 5u) << c.name;
                EXPECT_TRUE(holds(r(2), Double(0.5))) << c.name;
                EXPECT_TRUE(holds(r(3), Byte(9))) << c.name;
            }
            EXPECT_EQ(r(4).kind(), withString ? VT_STRING : VT_VOID) << c.name;
            EXPECT_EQ(ctx->registerSave->count, 0u) << c.name;
        }
    }
    r(4).clear();
    EXPECT_EQ(StringBuffer::count(buffer), 1);
    text.clear();
    ctx->frameStack->truncate(0);
}

TEST_F(CallTest, ArgumentBlocksKeepAnObjectInRegisterZero) {
    // Register 0 holds the object a call is about to be made on (read just
    // before the arguments): the block computes into the register, and
    // after the restore the register holds the object again with its count
    // as before; a block that reads the register before writing it pushes
    // the object.
    Class* cls = programClass("Box", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    struct Case {
        const char* name;
        std::function<void(CodeAssembler&)> block;
        int pushed;          // slots pushed
        int objectAt;        // the pushed slot holding the object, or -1
        std::vector<Val> scalars;  // the other pushed slots, in order
    };
    const Case cases[] = {
        {"computed after a push",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {stack(1)});
             a.emit(OP_MUL, {stack(0), imm(3)});
             a.emit(OP_PUSH, {reg(0)});
         },
         2, -1, {Int(3), Int(30)}},
        {"an int step pushed from register 0",
         [](CodeAssembler& a) {
             a.emit(OP_ADD, {stack(0), imm(1)});
             a.emit(OP_PUSH, {reg(0)});
         },
         1, -1, {Int(11)}},
        {"the object itself pushed first",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {imm(1)});
         },
         2, 0, {Int(1)}},
        {"the object pushed after a scalar",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {lng(4)});
             a.emit(OP_PUSH, {reg(0)});
         },
         2, 1, {Long(4)}},
        // The object also in local 2: pushed from there among scalars, and
        // in blocks that stop being simple after the push (the pushed
        // reference goes again, and the block runs instruction by
        // instruction and pushes it once).
        {"the object pushed from a local between computed scalars",
         [](CodeAssembler& a) {
             a.emit(OP_AND, {stack(0), imm(3)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {stack(2)});
             a.emit(OP_SHL, {stack(1), imm(2)});
             a.emit(OP_PUSH, {reg(0)});
         },
         3, 1, {Long(2), Int(12)}},
        {"the object pushed from a local, then a form the blocks do not take",
         [](CodeAssembler& a) {
             a.emit(OP_PUSH, {stack(2)});
             a.emit(OP_MOVI, {reg(3), imm(4)});
             a.emit(OP_PUSH, {stack(1)});
         },
         2, 0, {Int(3)}},
        {"the object pushed from a local, then a long sum, then register 0 unread",
         [](CodeAssembler& a) {
             a.emit(OP_SUB, {stack(0), imm(1)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_PUSH, {stack(2)});
             a.emit(OP_ADD, {stack(0), lng(1)});
             a.emit(OP_PUSH, {reg(0)});
             a.emit(OP_ADD, {reg(0), reg(0)});
             a.emit(OP_PUSH, {reg(0)});
         },
         4, 1, {Int(9), Long(11), Long(22)}},
    };
    for (const Case& c : cases) {
        ctx->frameStack->truncate(0);
        local(Int(10));
        local(Int(3));
        localObject(object);
        const uint64_t base = ctx->frameStack->count;
        r(0).assign(made);
        setVal(r(1), Int(5));
        const uint64_t counts = object->countWord();
        CodeAssembler a;
        a.emit(OP_PUSHAR);
        c.block(a);
        a.emit(OP_POPAR);
        a.emit(OP_EXIT);
        ASSERT_EQ(run(a), 0) << c.name;
        ASSERT_EQ(ctx->frameStack->count, base + uint64_t(c.pushed)) << c.name;
        size_t next = 0;
        for (int i = 0; i < c.pushed; ++i) {
            const ValueSlot& s = slot(int(base) + i);
            if (i == c.objectAt) {
                EXPECT_EQ(s.object(), object) << c.name << ", " << i;
            } else {
                ASSERT_LT(next, c.scalars.size()) << c.name;
                EXPECT_TRUE(holds(s, c.scalars[next++])) << c.name << ", " << i;
            }
        }
        EXPECT_EQ(r(0).flags, VT_OBJECT) << c.name;
        EXPECT_EQ(r(0).object(), object) << c.name;
        EXPECT_TRUE(holds(r(1), Int(5))) << c.name;
        EXPECT_EQ(ctx->registerSave->count, 0u) << c.name;
        ctx->frameStack->truncate(base);
        EXPECT_EQ(object->countWord(), counts) << c.name << ": a reference lost or left over";
        ctx->frameStack->truncate(0);
    }
    r(0).clear();
    made.clear();
    cls->dropRootReference();
}

TEST_F(CallTest, CallsThroughAJumpReachTheDepthLimit) {
    // The shape of compiled recursion: f(n - 1) with the argument computed
    // between a save and a restore, called through a slot that jumps to the
    // body.  Recursion stops at 0 and answers 1; 100001 nested entries
    // raise StackOverflowException.
    for (int32_t depth : {99999, 100000}) {
        r(3).clear();
        r(2).clear();
        CodeAssembler a;
        int stub = a.label(), body = a.label(), out = a.label(), caughtLabel = a.label();
        a.emit(OP_MAPSEH, {sysClass(CLS_STACK_OVERFLOW_EXCEPTION), to(caughtLabel)});
        a.emit(OP_INST_SEH, {imm(0)});
        a.emit(OP_PUSH_INT, {lng(depth)});
        a.emit(OP_CALL, {to(stub), lng(1)});
        a.emit(OP_UIST_SEH, {imm(0)});
        a.emit(OP_EXIT);
        a.bind(caughtLabel);
        a.emit(OP_MOVI, {reg(3), imm(1)});
        a.emit(OP_EXIT);
        a.bind(stub);
        a.emit(OP_JMP, {to(body)});
        a.bind(body);
        a.emit(OP_CHECKESP, {lng(1)});
        a.emit(OP_CMP, {stack(0), imm(0)});
        a.emit(OP_JE, {to(out)});
        a.emit(OP_PUSHAR);
        a.emit(OP_SUB, {stack(0), imm(1)});
        a.emit(OP_PUSH, {reg(0)});
        a.emit(OP_POPAR);
        a.emit(OP_CALL, {to(stub), lng(1)});
        a.emit(OP_RET);
        a.bind(out);
        a.emit(OP_MOVI, {reg(2), imm(1)});
        a.emit(OP_RET);
        run(a);
        if (depth == 99999) {
            EXPECT_FALSE(caught());
            EXPECT_TRUE(holds(r(2), Int(1)));
        } else {
            EXPECT_TRUE(caught());
            EXPECT_TRUE(pendingIs(KEPT_STACK_OVERFLOW));
        }
        EXPECT_EQ(ctx->returnStack.count, 0u) << depth;
        EXPECT_EQ(ctx->frameStack->count, 0u) << depth;
        EXPECT_EQ(ctx->frameStack->savedCount, 0u) << depth;
        EXPECT_EQ(ctx->registerSave->count, 0u) << depth;
    }
}

TEST_F(CallTest, ArraysFromTheFrameAndElementAccess) {
    // int[] a = new int[4]; a[2] = 7; a[2] += 5; r0 = a[2]; a[9] raises.
    CodeAssembler a;
    a.emit(OP_CHECKESP, {lng(1)});
    a.emit(OP_PUSH, {sysClass(CLS_INT)});
    a.emit(OP_PUSH_INT, {typeId(VT_INT)});
    a.emit(OP_PUSH_INT, {imm(4)});
    a.emit(OP_ALLOC_ARRAY0);
    a.emit(OP_MOV, {stack(0), reg(0)});
    a.emit(OP_MOV_ELEM, {stack(0), imm(2), imm(7)});
    a.emit(OP_ADD_ELEM, {stack(0), imm(2), imm(5)});
    a.emit(OP_BINC_ELEM, {stack(0), imm(2)});
    a.emit(OP_LOAD_ELEMENT, {stack(0), imm(2)});
    a.emit(OP_MOV, {reg(1), reg(0)});
    int caughtLabel = a.label();
    a.emit(OP_MAPSEH, {sysClass(CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION), to(caughtLabel)});
    a.emit(OP_INST_SEH, {imm(0)});
    a.emit(OP_LOAD_ELEMENT, {stack(0), imm(9)});
    a.emit(OP_EXIT);
    a.bind(caughtLabel);
    a.emit(OP_MOVI, {reg(3), imm(1)});
    a.emit(OP_EXIT);
    run(a);
    EXPECT_TRUE(holds(r(1), Int(13)));
    EXPECT_TRUE(caught());
    EXPECT_EQ(ctx->frameStack->count, 1u);
    EXPECT_NE(pendingMessage().find("length of array  = 4, access index = 9"), std::string::npos) << pendingMessage();
}

TEST_F(CallTest, OwnFrameStacksPopsCastsAndUnboundModuleFunctions) {
    // f(a) with its own frame stack: allocesp moves the argument over,
    // ret delesp gives the caller's stack back.
    Closesure* before = ctx->frameStack;
    CodeAssembler a;
    int f = a.label();
    a.emit(OP_PUSH_INT, {imm(37)});
    a.emit(OP_CALL, {to(f), lng(1)});
    a.emit(OP_PUSH, {reg(0)});
    a.emit(OP_POP, {reg(2)});
    a.emit(OP_EXIT);
    a.bind(f);
    a.emit(OP_ALLOCESP, {lng(2)});
    a.emit(OP_MOV, {stack(1), imm(5)});
    a.emit(OP_ADD, {stack(0), stack(1)});
    a.emit(OP_RET_DELESP);
    run(a);
    EXPECT_TRUE(holds(r(2), Int(42)));
    EXPECT_EQ(ctx->frameStack, before);
    EXPECT_EQ(ctx->escapedFrames.count, 0u);
    EXPECT_EQ(ctx->frameStack->count, 0u);

    // cast: an int to the double class converts; to String it raises.
    local(Int(3));
    CodeAssembler b;
    b.emit(OP_CAST2, {sysClass(CLS_DOUBLE), stack(0)});
    b.emit(OP_MOV, {reg(1), reg(0)});
    guarded(b, CLS_CLASS_CAST_EXCEPTION, [&] { b.emit(OP_CAST2, {sysClass(CLS_STRING), stack(0)}); });
    run(b);
    EXPECT_TRUE(holds(r(1), Double(3.0)));
    EXPECT_TRUE(caught());

    // A module function that was never bound is not called.
    r(3).clear();
    CodeAssembler c;
    guarded(c, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] {
        int stub = c.label();
        c.emit(OP_CALL, {to(stub), lng(0)});
        int after = c.label();
        c.emit(OP_JMP, {to(after)});
        c.bind(stub);
        c.emit(OP_NATIVE_CALL, {lng(0)});
        c.code.resize(c.code.size() + 32, 0);  // the call descriptor
        c.bind(after);
    });
    run(c);
    EXPECT_TRUE(caught());
    EXPECT_EQ(pendingMessage(), "Unable to locate method");
}

// A built-in static method whose native the runtime does not have (none of
// the system library is installed here) is called like any other: the call
// raises IllegalArgumentException "Unable to locate method", the program's
// handler catches it and the program runs on, whether or not the call's
// result is used.
TEST_F(CallTest, UnboundBuiltinStaticRaisesACatchableException) {
    void* removeField = globalSlot(CLS_HTTP_REQUEST)->staticMethod(0, 2);
    ASSERT_NE(removeField, nullptr);
    EXPECT_EQ(nativeOfRecord(removeField), nullptr);
    for (bool resultUsed : {false, true}) {
        SCOPED_TRACE(resultUsed ? "result used" : "result unused");
        r(1).setInt(5);
        r(3).clear();
        r(4).clear();
        CodeAssembler a;
        int caughtAt = a.label(), after = a.label();
        a.emit(OP_MAPSEH, {sysClass(CLS_ILLEGAL_ARGUMENT_EXCEPTION), to(caughtAt)});
        a.emit(OP_INST_SEH, {imm(0)});
        a.emit(OP_PUSH_INT, {imm(1)});
        a.emit(OP_MOV, {reg(2), lng(int64_t(reinterpret_cast<uintptr_t>(removeField)))});
        a.emit(OP_CALL, {reg(2), lng(1)});
        if (resultUsed) a.emit(OP_MOV, {reg(1), reg(0)});
        a.emit(OP_UIST_SEH, {imm(0)});
        a.emit(OP_JMP, {to(after)});
        a.bind(caughtAt);
        a.emit(OP_MOVI, {reg(3), imm(1)});
        a.bind(after);
        a.emit(OP_MOVI, {reg(4), imm(7)});  // what follows the try statement runs
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(caught());
        EXPECT_EQ(pendingMessage(), "Unable to locate method");
        EXPECT_TRUE(holds(r(1), Int(5)));
        EXPECT_TRUE(holds(r(4), Int(7)));
    }
}

TEST_F(CallTest, ResourcesReadFromTheImage) {
    CodeAssembler a;
    int text = a.label(), data = a.label();
    a.emit(OP_MOV, {reg(1), {27, 0, text}});
    a.emit(OP_MOV, {reg(2), {27, 0, data}});
    a.emit(OP_MOV, {reg(3), {27, 0, data}});
    a.emit(OP_EXIT);
    auto record = [&](int label, uint32_t type, const char* bytes) {
        a.code.resize((a.code.size() + 7) & ~size_t(7), 0);
        a.bind(label);
        uint64_t length = std::strlen(bytes);
        size_t at = a.code.size();
        a.code.resize(at + 28 + length + 1, 0);
        uint32_t op = 154;
        std::memcpy(a.code.data() + at, &op, 4);
        std::memcpy(a.code.data() + at + 16, &type, 4);
        std::memcpy(a.code.data() + at + 20, &length, 8);
        std::memcpy(a.code.data() + at + 28, bytes, length);
    };
    record(text, 0, "hello");
    record(data, 1, "\x01\x02\x03");
    prepare(a);
    ctx->run();
    ASSERT_EQ(r(1).kind(), VT_STRING);
    EXPECT_EQ(std::string(r(1).text(), r(1).length), "hello");
    EXPECT_EQ(r(1).text(), reinterpret_cast<const char*>(at(a, text) + 28));  // the image's own bytes
    Object* first = r(2).asObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, r(3).asObject());
    EXPECT_EQ(first->arrayData(), at(a, data) + 28);
    EXPECT_EQ(static_cast<Array*>(first)->elementCount(), 3u);
}

// Starts a thread to look at the lock from outside.
class InterpretedMonitorThreadsTest : public InterpreterFixture {};

TEST_F(InterpretedMonitorThreadsTest, MonitorsLockAndUnwind) {
    Class* cls = programClass("M", {});
    localObject(cls);
    CodeAssembler a;
    guarded(a, CLS_DIV_BY_ZERO_EXCEPTION, [&] {
        a.emit(OP_LOCK, {stack(0)});
        a.emit(OP_LOCKREAD, {stack(0)});
        a.emit(OP_UNLOCKREAD);
        a.emit(OP_PUSH_INT, {imm(1)});
        a.emit(OP_AWAIT, {stack(0)});
        a.emit(OP_MOV, {reg(1), reg(0)});
        a.emit(OP_LOCK, {stack(0)});
        a.emit(OP_DIV, {imm(1), imm(0)});
    });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_TRUE(holds(r(1), Bool(false)));  // the timed wait ran out
    // Both locks of the region were released by the unwinding.
    EXPECT_EQ(ctx->monitorStack.count, 0u);
    ASSERT_NE(cls->madeMonitor(), nullptr);
    bool locked = false;
    std::thread other([&] {
        locked = monitorTryLock(cls->madeMonitor());
        if (locked) monitorUnlockOnce(cls->madeMonitor());
    });
    other.join();
    EXPECT_TRUE(locked);
    // A number is no monitor.
    ctx->frameStack->truncate(0);
    local(Int(1));
    r(3).clear();
    CodeAssembler b;
    guarded(b, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] { b.emit(OP_LOCK, {stack(0)}); });
    run(b);
    EXPECT_TRUE(caught());
    EXPECT_EQ(pendingMessage(), "type can not use for synchronized");
    cls->dropRootReference();
}

// lock and unlock of an object where it lies (a frame slot, a register,
// this) and through the executor (a member of this): the same entries, the
// same root references, the lock held across nested scopes until the last
// unlock; a Context or a closure where an object may lie is refused with
// the executor's exception.
TEST_F(InterpretedMonitorThreadsTest, LockFormsHoldTheSameWayWhereverTheObjectLies) {
    Class* cls = programClass("L", {});
    Class* holder = programClass("H", {"lock"});
    ValueSlot object, self;
    ASSERT_TRUE(cls->newInstance(ctx, object));
    ASSERT_TRUE(holder->newInstance(ctx, self));
    Object* o = object.asObject();
    ASSERT_NE(self.fieldRef(0, 0), nullptr);
    self.fieldRef(0, 0)->assignField(object);
    ctx->currentObject.assign(object);
    localObject(o);
    auto othersCanLock = [&] {
        bool locked = false;
        std::thread other([&] {
            locked = monitorTryLock(o->ensureMonitor());
            if (locked) monitorUnlockOnce(o->ensureMonitor());
        });
        other.join();
        return locked;
    };
    struct Form {
        const char* what;
        Operand operand;
        bool inThis;  // the object is this; otherwise a member of this holds it
    };
    const Form forms[] = {
        {"frame slot", stack(0), true},
        {"register", reg(1), true},
        {"this", thisObject(0), true},
        {"member", member(0, 0), false},
    };
    const uint64_t before = o->countWord();
    for (const Form& f : forms) {
        ctx->currentObject.assign(f.inThis ? object : self);
        r(1).assign(object);
        CodeAssembler a;
        a.emit(OP_LOCK, {f.operand});
        a.emit(OP_LOCK, {f.operand});
        a.emit(OP_UNLOCK);
        a.emit(OP_EXIT);
        run(a);
        EXPECT_EQ(ctx->monitorStack.count, 1u) << f.what;
        EXPECT_FALSE(othersCanLock()) << f.what;
        CodeAssembler b;
        b.emit(OP_UNLOCK);
        b.emit(OP_UNLOCK);  // nothing left to undo: changes nothing
        b.emit(OP_EXIT);
        run(b);
        EXPECT_EQ(ctx->monitorStack.count, 0u) << f.what;
        EXPECT_TRUE(othersCanLock()) << f.what;
        r(1).clear();
        ctx->currentObject.assign(object);
        EXPECT_EQ(o->countWord(), before) << f.what;
    }
    // Where an object may lie, a thread's Context or a closure is no monitor.
    gcObject* refused[] = {ctx, ctx->frameStack};
    for (gcObject* g : refused) {
        r(1).setObjectRef(g);
        r(3).clear();
        CodeAssembler c;
        guarded(c, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] { c.emit(OP_LOCK, {reg(1)}); });
        run(c);
        EXPECT_TRUE(caught());
        EXPECT_EQ(pendingMessage(), "type can not use for synchronized");
        EXPECT_EQ(ctx->monitorStack.count, 0u);
        r(1).clear();
    }
    ctx->currentObject.clear();
    ctx->frameStack->truncate(0);
    self.clear();
    object.clear();
    cls->dropRootReference();
    holder->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
