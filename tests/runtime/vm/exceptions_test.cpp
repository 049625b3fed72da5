// Exceptions: which region and which clause catches, regions that do not
// match passing the exception on (in the same run, to callers and through
// nested runs), the status of an unhandled exception, and the report's
// source excerpts.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "debuginfo.h"
#include "handlertable.h"
#include "interp_fixture.h"

namespace quarnvm {
namespace {

// In a list of clause classes: the entry of a finally, which takes any
// exception (the integer 0 in place of the class).
constexpr uint32_t ANY = 0;

// A try region around `body` with one clause per class; clause k leaves
// k + 1 in register 3 and ends the run.
template <typename Body>
void regionWithClauses(CodeAssembler& a, std::initializer_list<uint32_t> classes, Body body) {
    std::vector<int> targets;
    for (uint32_t id : classes) {
        targets.push_back(a.label());
        a.emit(OP_MAPSEH, {id == ANY ? imm(0) : sysClass(int32_t(id)), to(targets.back())});
    }
    a.emit(OP_INST_SEH, {imm(int32_t(classes.size()))});
    body();
    a.emit(OP_UIST_SEH, {imm(0)});
    a.emit(OP_EXIT);
    for (size_t k = 0; k < targets.size(); ++k) {
        a.bind(targets[k]);
        a.emit(OP_MOVI, {reg(3), imm(int32_t(k + 1))});
        a.emit(OP_EXIT);
    }
}

int32_t clause(Context* ctx) { return ctx->registers[3].kind() == VT_INT ? ctx->registers[3].asInt() : 0; }

void invokingNative(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result);

class ExceptionTest : public InterpreterFixture {
protected:
    // The code's start: try { invokingNative(f) } catch (DivByZeroException),
    // where the native runs f in a nested run. f's address goes in with
    // setNestedRunTarget once the code is prepared.
    void callInNestedRun(CodeAssembler& a) {
        void* stub = makeNativeStub(invokingNative);
        regionWithClauses(a, {CLS_DIV_BY_ZERO_EXCEPTION}, [&] {
            a.emit(OP_MOV, {reg(1), lng(0)});  // f's address, set afterwards
            a.emit(OP_PUSH, {reg(1)});
            a.emit(OP_MOV, {reg(2), lng(int64_t(reinterpret_cast<uintptr_t>(stub)))});
            a.emit(OP_CALL, {reg(2), lng(1)});
        });
    }
    void setNestedRunTarget(CodeAssembler& a, int f) {
        int64_t fAddress = int64_t(reinterpret_cast<uintptr_t>(at(a, f)));
        // Operand 1's value of the mov after the mapseh (28 bytes) and inst seh (16).
        std::memcpy(code.data() + 28 + 16 + 20, &fAddress, 8);
    }
};

TEST_F(ExceptionTest, TheFirstMatchingClauseInSourceOrderWins) {
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> classes;
        int32_t expected;
    };
    // DivByZeroException derives from Exception.
    for (const Case& c : {Case{"base first", {CLS_EXCEPTION, CLS_DIV_BY_ZERO_EXCEPTION}, 1},
                          Case{"exact first", {CLS_DIV_BY_ZERO_EXCEPTION, CLS_EXCEPTION}, 1},
                          Case{"unrelated, then base", {CLS_NULL_POINTER_EXCEPTION, CLS_EXCEPTION}, 2},
                          Case{"unrelated, then exact", {CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION, CLS_DIV_BY_ZERO_EXCEPTION}, 2},
                          // A finally's entry comes after the clauses and takes
                          // only what none of them takes.
                          Case{"clause, then finally", {CLS_DIV_BY_ZERO_EXCEPTION, ANY}, 1},
                          Case{"unrelated clause, then finally", {CLS_NULL_POINTER_EXCEPTION, ANY}, 2},
                          Case{"finally only", {ANY}, 1}}) {
        ctx->registers[3].clear();
        CodeAssembler a;
        regionWithClauses(a, c.classes, [&] { a.emit(OP_DIV, {imm(1), imm(0)}); });
        run(a);
        EXPECT_EQ(clause(ctx), c.expected) << c.name;
        EXPECT_EQ(ctx->activeHandlers, nullptr) << c.name;
    }
}

TEST_F(ExceptionTest, AnUnmatchedRegionPassesTheExceptionToTheEnclosingOne) {
    // outer: catches DivByZero -> 1; inner: catches NullPointer only.
    // Both in this run, then the inner region in a called method.
    for (bool inCallee : {false, true}) {
        ctx->registers[3].clear();
        CodeAssembler a;
        int f = a.label();
        regionWithClauses(a, {CLS_DIV_BY_ZERO_EXCEPTION}, [&] {
            a.emit(OP_PUSH_INT, {imm(5)});
            a.emit(OP_MOVI, {reg(4), imm(44)});
            if (inCallee) {
                a.emit(OP_CALL, {to(f), lng(1)});
            } else {
                regionWithClauses(a, {CLS_NULL_POINTER_EXCEPTION}, [&] {
                    a.emit(OP_PUSH_INT, {imm(6)});
                    a.emit(OP_DIV, {imm(1), imm(0)});
                });
            }
        });
        a.bind(f);
        regionWithClauses(a, {CLS_NULL_POINTER_EXCEPTION}, [&] {
            a.emit(OP_PUSH_INT, {imm(6)});
            a.emit(OP_DIV, {imm(1), imm(0)});
        });
        uint64_t slots = ctx->frameStack->count;
        run(a);
        EXPECT_EQ(clause(ctx), 1) << inCallee;
        EXPECT_EQ(ctx->activeHandlers, nullptr) << inCallee;
        EXPECT_EQ(ctx->handlerStack.count, 0u) << inCallee;
        EXPECT_EQ(ctx->returnStack.count, 0u) << inCallee;
        EXPECT_EQ(ctx->frameStack->count, slots) << inCallee;
        EXPECT_EQ(ctx->frameStack->savedCount, 0u) << inCallee;
        // The abandoned inner region gave register 4 back; the outer one
        // keeps its entry's until its finally end.
        EXPECT_TRUE(holds(r(4), Int(44))) << inCallee;
        EXPECT_EQ(ctx->register4Stack.count, 1u) << inCallee;
        EXPECT_EQ(ctx->reasonStack.count, 1u) << inCallee;  // the catch's reason 0
        ctx->reasonStack.count = 0;
        ctx->register4Stack.clearAll();
    }
}

// Calls back into program code: the function at the address in argument 0.
void invokingNative(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    void* target = reinterpret_cast<void*>(uintptr_t(args[0].payload));
    ctx->frameStack->capture(args[0]);
    ValueSlot got;
    result->setInt(ctx->invoke(target, 1, got));
    got.clear();
}

TEST_F(ExceptionTest, AnUnmatchedRegionInANestedRunPassesTheExceptionOutward) {
    // main: try { native(f) } catch (DivByZero); f runs in a nested run with
    // its own region for NullPointer only.
    CodeAssembler a;
    int f = a.label();
    callInNestedRun(a);
    a.bind(f);
    regionWithClauses(a, {CLS_NULL_POINTER_EXCEPTION}, [&] { a.emit(OP_DIV, {imm(1), imm(0)}); });
    prepare(a);
    setNestedRunTarget(a, f);
    ctx->run();
    EXPECT_EQ(clause(ctx), 1);
    EXPECT_FALSE(ctx->unwinding);
    EXPECT_EQ(ctx->activeHandlers, nullptr);
    EXPECT_EQ(ctx->nativeDepth, 0);
}

TEST_F(ExceptionTest, AFinallyKeepsTheExceptionAndGivesItBack) {
    // try { r4 = 55; 1 / 0 } finally { the exception register overwritten }:
    // the finally's entry takes the exception, setjf 4 keeps it on the frame
    // stack, setef gives it and register 4 back, and jex 4 goes on to the
    // rethrow (here a mark in register 2).
    ValueSlot* divByZero = preallocatedException(1);
    ASSERT_NE(divByZero, nullptr);
    CodeAssembler a;
    int fin = a.label(), again = a.label();
    a.emit(OP_MOV, {reg(4), imm(44)});
    a.emit(OP_MAPSEH, {imm(0), to(fin)});
    a.emit(OP_INST_SEH, {imm(1)});
    a.emit(OP_MOV, {reg(4), imm(55)});
    a.emit(OP_DIV, {imm(1), imm(0)});
    a.emit(OP_EXIT);
    a.bind(fin);
    a.emit(OP_SETJF, {imm(4)});
    a.emit(OP_MOV, {exceptionReg(), imm(3)});
    a.emit(OP_SETEF);
    a.emit(OP_JEX, {lng(1), to(again)});
    a.emit(OP_JEX, {lng(4), to(again)});
    a.emit(OP_EXIT);
    a.bind(again);
    a.emit(OP_MOVI, {reg(2), imm(4)});
    a.emit(OP_EXIT);
    uint64_t slots = ctx->frameStack->count;
    run(a);
    EXPECT_TRUE(holds(r(2), Int(4)));
    EXPECT_EQ(ctx->finallyReason, 4);
    EXPECT_EQ(ctx->pendingException.asObject(), divByZero->asObject());
    EXPECT_TRUE(holds(r(4), Int(44)));
    EXPECT_EQ(ctx->frameStack->count, slots);
    EXPECT_EQ(ctx->reasonStack.count, 0u);
    EXPECT_EQ(ctx->register4Stack.count, 0u);
    EXPECT_EQ(ctx->activeHandlers, nullptr);
    ctx->finallyRethrow = false;
}

TEST_F(ExceptionTest, TheRethrowAfterAFinallyReachesTheEnclosingClause) {
    // The inner try has only a finally; its rethrow (throw of the exception
    // register) is caught by the outer region's clause.
    CodeAssembler a;
    int fin = a.label(), again = a.label();
    regionWithClauses(a, {CLS_DIV_BY_ZERO_EXCEPTION}, [&] {
        a.emit(OP_MAPSEH, {imm(0), to(fin)});
        a.emit(OP_INST_SEH, {imm(1)});
        a.emit(OP_DIV, {imm(1), imm(0)});
        a.emit(OP_UIST_SEH, {imm(0)});
        a.emit(OP_JMP, {to(fin)});
        a.bind(again);
        a.emit(OP_THROW, {exceptionReg()});
        a.bind(fin);
        a.emit(OP_SETJF, {imm(4)});
        a.emit(OP_MOVI, {reg(2), imm(9)});  // the finally body
        a.emit(OP_SETEF);
        a.emit(OP_JEX, {lng(4), to(again)});
    });
    run(a);
    EXPECT_EQ(clause(ctx), 1);
    EXPECT_TRUE(holds(r(2), Int(9)));
    EXPECT_EQ(ctx->activeHandlers, nullptr);
    EXPECT_EQ(ctx->handlerStack.count, 0u);
    EXPECT_EQ(ctx->reasonStack.count, 1u);  // the outer catch's reason 0
    EXPECT_EQ(ctx->register4Stack.count, 1u);
    ctx->reasonStack.count = 0;
    ctx->register4Stack.clearAll();
}

TEST_F(ExceptionTest, ACatchBodyLeftByAnExceptionLeavesNoReasonBehind) {
    // outer { inner { 1 / 0 } catch { 1 / 0 again } } catch: the inner catch's
    // reason and the inner region's saved register 4 never met their setef;
    // the outer catch leaves only its own.
    CodeAssembler a;
    a.emit(OP_MOV, {reg(4), imm(44)});
    regionWithClauses(a, {CLS_DIV_BY_ZERO_EXCEPTION}, [&] {
        a.emit(OP_MOV, {reg(4), imm(55)});
        int inner = a.label();
        a.emit(OP_MAPSEH, {sysClass(CLS_DIV_BY_ZERO_EXCEPTION), to(inner)});
        a.emit(OP_INST_SEH, {imm(1)});
        a.emit(OP_DIV, {imm(1), imm(0)});
        a.emit(OP_EXIT);
        a.bind(inner);
        a.emit(OP_DIV, {imm(2), imm(0)});
    });
    run(a);
    EXPECT_EQ(clause(ctx), 1);
    EXPECT_EQ(ctx->reasonStack.count, 1u);
    ASSERT_EQ(ctx->register4Stack.count, 1u);
    EXPECT_TRUE(holds(ctx->register4Stack.top(), Int(44)));
    ctx->reasonStack.count = 0;
    ctx->register4Stack.clearAll();
}

TEST_F(ExceptionTest, TheReportOfAnExceptionPassingFinallyBlocksNamesItsRaise) {
    // No clause anywhere: the finally runs, and the report written at exit
    // names the instruction that raised, not the rethrow.  The same object
    // (the shared DivByZeroException) raised again after a finally that
    // dropped it is reported where it was raised the second time.
    for (bool dropped : {false, true}) {
        CodeAssembler a;
        int fin = a.label(), again = a.label(), first = a.label(), second = a.label(), after = a.label();
        a.emit(OP_MAPSEH, {imm(0), to(fin)});
        a.emit(OP_INST_SEH, {imm(1)});
        a.bind(first);
        a.emit(OP_DIV, {imm(1), imm(0)});
        a.emit(OP_EXIT);
        a.bind(again);
        a.emit(OP_THROW, {exceptionReg()});
        a.bind(fin);
        a.emit(OP_SETJF, {imm(4)});
        if (dropped) a.emit(OP_JMP, {to(after)});  // leaves the finally early
        a.emit(OP_SETEF);
        a.emit(OP_JEX, {lng(4), to(again)});
        a.emit(OP_EXIT);
        a.bind(after);
        a.bind(second);
        a.emit(OP_DIV, {imm(2), imm(0)});
        a.emit(OP_EXIT);
        prepare(a);
        char raisedAt[32];
        std::snprintf(raisedAt, sizeof raisedAt, "-%08llX\\[",
                      static_cast<unsigned long long>(a.offsetOf(dropped ? second : first)));
        EXPECT_EXIT(
            {
                dup2(2, 1);
                ctx->run();
                std::_Exit(5);
            },
            ::testing::ExitedWithCode(1), std::string("Exception:/DivByZeroException \n0x[0-9A-F]+") + raisedAt)
            << dropped;
    }
}

TEST_F(ExceptionTest, AFinallyInANestedRunRunsBeforeTheCallersClause) {
    // main: try { native(f) } catch (DivByZero); f, in a nested run:
    // try { 1 / 0 } finally { r2 = 9 }.
    CodeAssembler a;
    int f = a.label(), fin = a.label(), again = a.label();
    callInNestedRun(a);
    a.bind(f);
    a.emit(OP_MAPSEH, {imm(0), to(fin)});
    a.emit(OP_INST_SEH, {imm(1)});
    a.emit(OP_DIV, {imm(1), imm(0)});
    a.emit(OP_UIST_SEH, {imm(0)});
    a.emit(OP_RET);
    a.bind(again);
    a.emit(OP_THROW, {exceptionReg()});
    a.bind(fin);
    a.emit(OP_SETJF, {imm(4)});
    a.emit(OP_MOVI, {reg(2), imm(9)});
    a.emit(OP_SETEF);
    a.emit(OP_JEX, {lng(4), to(again)});
    a.emit(OP_RET);
    prepare(a);
    setNestedRunTarget(a, f);
    ctx->run();
    EXPECT_EQ(clause(ctx), 1);
    EXPECT_TRUE(holds(r(2), Int(9)));
    EXPECT_FALSE(ctx->unwinding);
    EXPECT_EQ(ctx->activeHandlers, nullptr);
    EXPECT_EQ(ctx->nativeDepth, 0);
    EXPECT_EQ(ctx->reasonStack.count, 1u);  // the catch's reason 0
    EXPECT_EQ(ctx->keptReport, nullptr);
    ctx->reasonStack.count = 0;
    ctx->register4Stack.clearAll();
}

// A throw outside any run leaves the thrown object pending, with a root
// reference of its own, over whatever was pending: an exception thrown
// before (its reference let go, the object kept alive by its holder), the
// same exception thrown again (alive throughout), a borrowed reference, a
// shared pending slot, a pending text.  Each ends as the general assignment
// ends it.
TEST_F(ExceptionTest, AThrownObjectIsPendingWithAReferenceOfItsOwn) {
    enum Pending { NOTHING, OTHER, SAME, OTHER_SHARED, TEXT };
    struct Case {
        Pending pending;
        bool borrowed;  // the thrown slot holds a borrowed reference
        const char* why;
    } cases[] = {
        {NOTHING, false, "nothing pending"},
        {OTHER, false, "another exception pending"},
        {SAME, false, "the same exception thrown again"},
        {NOTHING, true, "a borrowed reference thrown"},
        {OTHER, true, "a borrowed reference over another exception"},
        {OTHER_SHARED, false, "a shared pending slot"},
        {TEXT, false, "a text pending"},
    };
    Class* cls = keptClass(KEPT_ILLEGAL_ARGUMENT);
    ASSERT_NE(cls, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ValueSlot thrownHolder, otherHolder, thrown;
        ASSERT_TRUE(cls->newInstance(ctx, thrownHolder));
        ASSERT_TRUE(cls->newInstance(ctx, otherHolder));
        gcObject* object = thrownHolder.object();
        gcObject* other = otherHolder.object();
        ValueSlot& pending = ctx->pendingException;
        if (c.pending == OTHER || c.pending == OTHER_SHARED) pending.assign(otherHolder);
        if (c.pending == SAME) pending.assign(thrownHolder);
        if (c.pending == TEXT) pending.setString("text", 4);
        if (c.pending == OTHER_SHARED) pending.markShared();
        if (c.borrowed) {
            thrown.payload = thrownHolder.payload;
            thrown.flags = VT_OBJECT | ValueSlot::BORROWED;
        } else {
            thrown.assign(thrownHolder);
        }
        const int32_t rootsBefore = object->rootCount;
        const int32_t otherBefore = other->rootCount;
        ctx->throwValue(thrown);
        EXPECT_TRUE(ctx->unwinding);
        EXPECT_EQ(pending.kind(), VT_OBJECT);
        EXPECT_FALSE(pending.isBorrowed());
        EXPECT_EQ(pending.object(), object);
        EXPECT_EQ(object->rootCount, rootsBefore + (c.pending == SAME ? 0 : 1));
        EXPECT_EQ(other->rootCount, otherBefore - (c.pending == OTHER || c.pending == OTHER_SHARED ? 1 : 0));
        EXPECT_EQ(pending.isShared(), c.pending == OTHER_SHARED);
        if (c.borrowed) thrown.flags = VT_VOID;
        for (ValueSlot* s : {&thrown, &thrownHolder, &otherHolder, &pending}) s->clear();
        pending.flags = VT_VOID;  // the next case starts from an unshared slot
        ctx->unwinding = false;
    }
}

TEST_F(ExceptionTest, AnExceptionNoRegionCatchesEndsTheProcessWithStatusOne) {
    // Unmatched by the only region, and with no region at all.
    for (bool withRegion : {true, false}) {
        CodeAssembler a;
        if (withRegion) regionWithClauses(a, {CLS_NULL_POINTER_EXCEPTION}, [&] { a.emit(OP_DIV, {imm(1), imm(0)}); });
        else a.emit(OP_DIV, {imm(1), imm(0)});
        a.emit(OP_EXIT);
        prepare(a);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                ctx->run();
                std::_Exit(5);
            },
            ::testing::ExitedWithCode(1), "Exception:/DivByZeroException \n(.|\\n)*KRVM Will Exit, Caused by Unhandled Exception");
    }
}

TEST_F(ExceptionTest, FatalReportEndsWithStatusOne) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ctx->reportFatal("[Thread 1 ] Native System Exception:0x0000000B");
        },
        ::testing::ExitedWithCode(1),
        "Exception:/IllegalArgumentException \n(.|\\n)*Message:\\[Thread 1 \\] Native System Exception:0x0000000B\n");
}

// ---- source excerpts ---------------------------------------------------------------------------------------------

class ExcerptTest : public ::testing::Test {
protected:
    DebugInfo info;
    uint8_t code[64] = {};
    std::string path;
    uint8_t entries[4][24] = {};
    int used = 0;

    void SetUp() override {
        path = ::testing::TempDir() + "excerpt_source.brs";
        std::ofstream(path) << "l1\nl2\r\nl3 abc\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\n";
        info.codeBase = code;
        info.sourceNames.push_back(path.c_str());
        info.sourceCache.push_back(nullptr);
        info.sourceNames.push_back("/nonexistent/missing.brs");
        info.sourceCache.push_back(nullptr);
    }
    void TearDown() override { std::remove(path.c_str()); }

    // A line entry for code position pos: source index, 0-based line and column.
    void line(int64_t pos, uint64_t source, uint64_t ln, uint64_t col) {
        uint8_t* e = entries[used++];
        uint64_t packed = (source << 48) | (ln << 24) | col;
        std::memcpy(e, &pos, 8);
        std::memcpy(e + 8, &packed, 8);
        info.lineMap.insert({pos, e}, true);
    }
    std::string excerpt(int64_t pos, bool* found = nullptr) {
        nystl::nystring text;
        const char* name = nullptr;
        bool ok = appendSourceExcerpt(&info, text, code + pos, 10, &name);
        if (found) *found = ok;
        return std::string(text.c_str(), text.length);
    }
};

TEST_F(ExcerptTest, ShowsTheLinesAroundTheFailingOne) {
    line(0, 0, 2, 3);    // line 3, column 4: "l3 ->> abc"
    line(4, 0, 11, 0);   // the last line: nothing after it
    line(8, 0, 1, 40);   // a column beyond the end: no marker
    line(12, 1, 0, 0);   // a file that cannot be read
    std::string top = excerpt(0);
    EXPECT_EQ(top, path + " line:3 row:4\n...\n0001 :     l1\n0002 :     l2\n0003 :===> l3  ->> abc\n0004 :     l4\n"
                          "0005 :     l5\n0006 :     l6\n0007 :     l7\n...\n");
    std::string last = excerpt(4);
    EXPECT_NE(last.find("0007 :     l7\n"), std::string::npos) << last;
    EXPECT_NE(last.find("0012 :===>  ->> l12\n...\n"), std::string::npos) << last;
    EXPECT_EQ(last.find("0006 :"), std::string::npos) << last;
    EXPECT_EQ(excerpt(8).find("===>"), std::string::npos);
    EXPECT_EQ(excerpt(12), "/nonexistent/missing.brs line:1 row:1\n无法加载源文件");
    bool found = true;
    EXPECT_EQ(excerpt(16, &found), "");
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace quarnvm
