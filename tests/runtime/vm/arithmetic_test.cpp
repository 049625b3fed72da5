// Arithmetic, comparisons, moves and typed pushes, run as instructions: each
// case sets up locals, runs one instruction and checks register 0 and the
// destination.
#include <cmath>
#include <limits>

#include "interp_fixture.h"

namespace quarnvm {
namespace {

// Held as a 64-bit value, as are the other expected integers; Int() gives it its kind in the
// tables.
constexpr int64_t INT_MIN_ = -2147483648LL;
constexpr int64_t LONG_MIN_ = std::numeric_limits<int64_t>::min();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// op local0, (local1 | immediate); r0 and local0 afterwards.
struct BinaryCase {
    const char* what;
    uint32_t op;
    Val a;
    // Chooses between b and imm as the second operand. The one not chosen is filler, Empty() or
    // none, and is not read.
    bool secondIsLocal;
    Val b;          // the second local
    Operand imm;    // or the immediate
    Val r0;         // register 0 afterwards
    // Equal to a for the plain operations, which leave local 0 alone. The m forms store their
    // result here as well as in register 0.
    Val a1;         // local 0 afterwards
};

// Adds nothing to the fixture; it gives these tests their suite name.
class ArithmeticTest : public InterpreterFixture {};

// Plain add, sub, mul, div and shifts widen small integers to int, while mod and the bitwise
// operations answer a long. The m forms cut the result back to the kind of local 0 and leave it
// both there and in register 0.
TEST_F(ArithmeticTest, InstructionTable) {
    const Operand none = nil();
    // Worked values: 200 + 100 is 300 as an int, but 300 - 256 = 44 in a byte. 65535 * 2 = 131070
    // becomes 65534 in a char. An int shift by 33 uses 33 mod 32 = 1, so 1 becomes 2, while a long
    // shifts by the full 33. Byte 0x81 shifted left is 0x102, which leaves 2. A negative int or
    // short second operand is sign-extended, so or with -1 gives a long -1.
    const BinaryCase cases[] = {
        {"add bytes widen to int", OP_ADD, Byte(200), true, Byte(100), none, Int(300), Byte(200)},
        {"addm wraps in the byte", OP_ADDM, Byte(200), true, Byte(100), none, Byte(44), Byte(44)},
        {"add int wraps", OP_ADD, Int(2147483647), true, Int(1), none, Int(INT_MIN_), Int(2147483647)},
        {"add int and long is long", OP_ADD, Int(2147483647), true, Long(1), none, Long(2147483648LL), Int(2147483647)},
        {"mul chars", OP_MUL, Char(65535), true, Char(2), none, Int(131070), Char(65535)},
        {"mulm into a char", OP_MULM, Char(65535), true, Char(2), none, Char(65534), Char(65534)},
        {"div truncates", OP_DIV, Int(7), true, Int(-2), none, Int(-3), Int(7)},
        {"int min / -1 wraps", OP_DIV, Int(INT_MIN_), true, Int(-1), none, Int(INT_MIN_), Int(INT_MIN_)},
        {"long min / -1 wraps", OP_DIV, Long(LONG_MIN_), false, Empty(), lng(-1), Long(LONG_MIN_), Long(LONG_MIN_)},
        {"divm int by long -1", OP_DIVM, Int(INT_MIN_), true, Long(-1), none, Int(INT_MIN_), Int(INT_MIN_)},
        {"div double by double 0", OP_DIV, Double(1.0), true, Double(0.0), none, Double(INFINITY), Double(1.0)},
        {"div int by double 0", OP_DIV, Int(1), true, Double(0.0), none, Double(INFINITY), Int(1)},
        {"divm int by double", OP_DIVM, Int(7), true, Double(2.0), none, Int(3), Int(3)},
        {"divm int by double 0", OP_DIVM, Int(7), true, Double(0.0), none, Int(INT_MIN_), Int(INT_MIN_)},
        {"mod gives a long", OP_MOD, Int(-7), false, Empty(), imm(2), Long(-1), Int(-7)},
        {"long min mod -1", OP_MOD, Long(LONG_MIN_), false, Empty(), lng(-1), Long(0), Long(LONG_MIN_)},
        {"mod by a negative int local", OP_MOD, Long(7), true, Int(-2), none, Long(1), Long(7)},
        {"or with a negative int local", OP_OR, Long(0), true, Int(-1), none, Long(-1), Long(0)},
        {"and with a negative short local", OP_AND, Long(0x1FFFF), true, Short(-1), none, Long(0x1FFFF), Long(0x1FFFF)},
        {"modm with a negative int local", OP_MODM, Int(-7), true, Int(-4), none, Int(-3), Int(-3)},
        {"shl int by 33", OP_SHL, Int(1), false, Empty(), imm(33), Int(2), Int(1)},
        {"shl long by 33", OP_SHL, Long(1), false, Empty(), imm(33), Long(8589934592LL), Long(1)},
        {"shr short keeps the sign", OP_SHR, Short(-16), false, Empty(), imm(2), Int(-4), Short(-16)},
        {"shr char brings zeros", OP_SHR, Char(65535), false, Empty(), imm(4), Int(4095), Char(65535)},
        {"shlm drops bits of the byte", OP_SHLM, Byte(0x81), false, Empty(), imm(1), Byte(2), Byte(2)},
        {"shrm short", OP_SHRM, Short(-2), false, Empty(), imm(1), Short(-1), Short(-1)},
        {"and byte with -1", OP_AND, Byte(0xFF), false, Empty(), imm(-1), Long(255), Byte(0xFF)},
        {"xor int -1 with 0", OP_XOR, Int(-1), false, Empty(), imm(0), Long(-1), Int(-1)},
        {"andm keeps the kind", OP_ANDM, Short(-1), false, Empty(), imm(0xF0), Short(0xF0), Short(0xF0)},
        {"subm long", OP_SUBM, Long(10), false, Empty(), imm(3), Long(7), Long(7)},
        {"addm double", OP_ADDM, Double(1.5), true, Int(2), none, Double(3.5), Double(3.5)},
    };
    for (const BinaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the locals of the previous case, so that the next one pushed is slot 0 again.
        ctx->frameStack->truncate(0);
        // A mark no case expects, so an instruction that fails to write register 0 is noticed.
        r(0).setInt(-99);
        local(c.a);
        // Becomes slot 1, which is what stack(1) names below; with an immediate only one local
        // exists.
        if (c.secondIsLocal) local(c.b);
        CodeAssembler a;
        a.emit(c.op, {stack(0), c.secondIsLocal ? stack(1) : c.imm});
        a.emit(OP_EXIT);
        EXPECT_EQ(run(a), 0);
        EXPECT_TRUE(holds(r(0), c.r0));
        EXPECT_TRUE(holds(slot(0), c.a1));
    }
}

// add/sub with a register as operand 0 (the compiler's "add eax, ebx"): the
// result in r0, the registers otherwise as they were.
TEST_F(ArithmeticTest, RegisterOperands) {
    struct Case {
        const char* what;
        uint32_t op;
        // With 0 here the operand register is also the result register, which the last case
        // covers.
        int first;      // the register operand 0 names
        Val a, b;       // registers 1 and 2 (or r0 and r2 when first is 0)
        bool secondIsRegister;
        Val r0;
    };
    // The immediate is fixed at 3 where the code is assembled, so 10 - 3 = 7. INT_MIN_ - 1 wraps
    // to 2147483647, and an int plus a long of 2^40 gives the long 2^40 + 1.
    const Case cases[] = {
        {"add int registers", OP_ADD, 1, Int(5), Int(-7), true, Int(-2)},
        {"sub int registers wraps", OP_SUB, 1, Int(INT_MIN_), Int(1), true, Int(2147483647)},
        {"add int register and long register is long", OP_ADD, 1, Int(1), Long(1LL << 40), true, Long((1LL << 40) + 1)},
        {"add double register", OP_ADD, 1, Double(0.5), Int(2), true, Double(2.5)},
        {"sub immediate from int register", OP_SUB, 1, Int(10), Empty(), false, Int(7)},
        {"add into r0 itself", OP_ADD, 0, Int(40), Int(2), true, Int(42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r(0).setInt(-99);
        // When first is 0 this replaces the mark just set, so register 0 starts with the operand.
        setVal(r(c.first), c.a);
        setVal(r(2), c.b);
        CodeAssembler a;
        a.emit(c.op, {reg(c.first), c.secondIsRegister ? reg(2) : imm(3)});
        a.emit(OP_EXIT);
        EXPECT_EQ(run(a), 0);
        EXPECT_TRUE(holds(r(0), c.r0));
        // For register 0 the result has replaced the operand, so there is nothing left to compare.
        if (c.first != 0) {
            EXPECT_TRUE(holds(r(c.first), c.a));
        }
        // In the immediate case b is Empty(), so this checks that register 2 stayed empty.
        EXPECT_TRUE(holds(r(2), c.b));
    }
}

// One-operand forms and immediates as operand 0.
TEST_F(ArithmeticTest, IncrementsAndImmediateDestinations) {
    struct Case {
        const char* what;
        uint32_t op;
        Operand target;  // stack(0) uses the local
        Val local0;
        // The value in register 0 and the value in the local after the run.
        Val r0, after;
    };
    // The f forms answer the new value and the b forms the old one, and both wrap in the operand's
    // own kind: byte 255 goes to 0, char 0 to 65535, short -32768 to 32767. An immediate has
    // nowhere to store the step, so only register 0 shows it. Where -99 is expected, the
    // instruction must leave register 0 untouched.
    const Case cases[] = {
        {"finc byte wraps", OP_FINC, stack(0), Byte(255), Byte(0), Byte(0)},
        {"binc int gives the old value", OP_BINC, stack(0), Int(5), Int(5), Int(6)},
        {"fdec char wraps", OP_FDEC, stack(0), Char(0), Char(65535), Char(65535)},
        {"bdec short", OP_BDEC, stack(0), Short(-32768), Short(-32768), Short(32767)},
        {"finc double changes nothing", OP_FINC, stack(0), Double(1.5), Int(-99), Double(1.5)},
        {"finc immediate", OP_FINC, imm(9), Int(0), Int(10), Int(0)},
        {"binc immediate", OP_BINC, imm(9), Int(0), Int(9), Int(0)},
        {"fdec short immediate wraps", OP_FDEC, short_(-32768), Int(0), Short(32767), Int(0)},
        {"sub immediate minus local", OP_SUB, imm(5), Int(7), Int(-2), Int(7)},
        {"add on a string local does nothing", OP_ADD, stack(0), Empty(), Int(-99), Empty()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        r(0).setInt(-99);
        local(c.local0);
        CodeAssembler a;
        // Sub takes the local as its second operand, giving 5 - 7 = -2, and add takes the
        // immediate 1. The step instructions have a single operand.
        if (c.op == OP_SUB) a.emit(c.op, {c.target, stack(0)});
        else if (c.op == OP_ADD) a.emit(c.op, {c.target, imm(1)});
        else a.emit(c.op, {c.target});
        a.emit(OP_EXIT);
        // The table gives this local as Empty(), so the string is put in by hand before the run.
        if (c.op == OP_ADD) slot(0).setString("text", 4);
        run(a);
        EXPECT_TRUE(holds(r(0), c.r0));
        // The add case is left out because its slot now holds a string, which the Empty() in its
        // after field does not describe.
        if (c.op != OP_ADD) {
            EXPECT_TRUE(holds(slot(0), c.after));
        }
    }
}

// Register 0 as the destination: the post forms leave the old value there.
TEST_F(ArithmeticTest, RegisterZeroAsDestination) {
    struct Case {
        uint32_t op;
        Val r0;
    };
    // Starting from 5 with 1 in register 1: binc steps the register but its old value, 5, is what
    // ends up there. finc leaves 6, addm gives 5 + 1 = 6, and andm gives 5 & 6 = 4.
    for (Case c : {Case{OP_BINC, Int(5)}, Case{OP_FINC, Int(6)}, Case{OP_ADDM, Int(6)}, Case{OP_ANDM, Int(4)}}) {
        r(0).setInt(5);
        r(1).setInt(1);
        CodeAssembler a;
        if (c.op == OP_ADDM) a.emit(c.op, {reg(0), reg(1)});
        else if (c.op == OP_ANDM) a.emit(c.op, {reg(0), imm(6)});
        else a.emit(c.op, {reg(0)});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(r(0), c.r0)) << c.op;
    }
}

// The kind of the divisor decides: a zero of an integer kind raises even when the dividend is a
// double, whereas dividing by a double 0 gives infinity, as the instruction table above expects.
TEST_F(ArithmeticTest, IntegerZeroDivisorsRaiseAndChangeNothing) {
    struct Case {
        const char* what;
        uint32_t op;
        Val a, b;
    };
    const Case cases[] = {
        {"div int", OP_DIV, Int(1), Int(0)},
        {"div double by int 0", OP_DIV, Double(1.0), Int(0)},
        {"divm", OP_DIVM, Int(7), Long(0)},
        {"mod", OP_MOD, Int(7), Int(0)},
        {"modm", OP_MODM, Long(7), Byte(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        // Truncating the frame does not touch registers, so register 3 is emptied separately for
        // each case.
        r(3).clear();
        local(c.a);
        local(c.b);
        CodeAssembler a;
        // Here the mark is set by the program itself, ahead of the guarded instruction, and must
        // survive the raise.
        a.emit(OP_MOV, {reg(0), imm(-99)});
        // The lambda emits the one instruction to be guarded; caught() then tells whether the
        // exception arrived.
        guarded(a, CLS_DIV_BY_ZERO_EXCEPTION, [&] { a.emit(c.op, {stack(0), stack(1)}); });
        run(a);
        EXPECT_TRUE(caught());
        EXPECT_TRUE(holds(r(0), Int(-99)));
        // Matters most for divm and modm, which would otherwise write their result into this
        // local.
        EXPECT_TRUE(holds(slot(0), c.a));
        EXPECT_TRUE(pendingIs(KEPT_DIV_BY_ZERO));
    }
}

TEST_F(ArithmeticTest, CompareTable) {
    struct Case {
        const char* what;
        Val a;
        bool secondIsLocal;
        Val b;
        Operand imm;
        // The compare flag afterwards: -1, 0 or 1, or 7 where cmp must leave it as it was.
        int32_t flag;
    };
    const Operand none = nil();
    // Byte and char count as unsigned, so byte 200 is above short -1 and char 65535 above int -1.
    // A NaN on the left gives -1, even against another NaN. Empty equals empty and sorts below a
    // number. The bool immediate 0x100 counts as true although its low byte is 0, so it equals a
    // true local.
    const Case cases[] = {
        {"int < immediate", Int(5), false, Empty(), imm(7), -1},
        {"int == immediate", Int(5), false, Empty(), imm(5), 0},
        {"int > double immediate", Int(5), false, Empty(), dbl(4.5), 1},
        {"byte is unsigned", Byte(200), true, Short(-1), none, 1},
        {"char is unsigned", Char(65535), true, Int(-1), none, 1},
        {"short local sign-extends", Int(-1), true, Short(-1), none, 0},
        {"NaN against NaN", Double(NaN), true, Double(NaN), none, -1},
        {"NaN against a number", Double(NaN), false, Empty(), imm(1), -1},
        {"empty with empty", Empty(), true, Empty(), none, 0},
        {"number with empty", Int(0), true, Empty(), none, 1},
        {"int with a string keeps the flag", Int(1), true, Empty(), none, 7},
        {"bool with a bool immediate", Bool(true), false, Empty(), boolean(0x100), 0},
        {"bool with a number", Bool(true), false, Empty(), imm(1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        // A value outside -1 to 1, so a cmp that does not write the flag can be told from one that
        // does.
        ctx->compareFlag = 7;
        local(c.a);
        if (c.secondIsLocal) local(c.b);
        // The string is put in by hand, and the case is found by its label: renaming it in the
        // table without changing this text would leave the local empty and the flag at 1.
        if (std::string(c.what) == "int with a string keeps the flag") slot(1).setString("x", 1);
        CodeAssembler a;
        a.emit(OP_CMP, {stack(0), c.secondIsLocal ? stack(1) : c.imm});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_EQ(ctx->compareFlag, c.flag);
    }
}

// Strings are equal only when they share a buffer. The slots are: 0 and 1 one shared string, 2 the
// same text in its own buffer, 3 an object, 4 empty.
TEST_F(ArithmeticTest, CompareStringsAndObjectsByIdentity) {
    Class* c = programClass("C", {});
    local(Empty());
    local(Empty());
    slot(0).setString("same", 4);
    slot(1).assign(slot(0));  // one buffer
    local(Empty());
    slot(2).setString("same", 4);  // equal text, another buffer
    localObject(c);
    local(Empty());
    struct Case {
        int x, y;
        int32_t flag;
    };
    // Shared buffer 0, separate buffers 1, an object with itself 0. An object against a string
    // leaves the flag at 7, and empty against an object gives -1, or 1 the other way round.
    for (Case k : {Case{0, 1, 0}, Case{0, 2, 1}, Case{3, 3, 0}, Case{3, 2, 7}, Case{4, 3, -1}, Case{3, 4, 1}}) {
        ctx->compareFlag = 7;
        CodeAssembler b;
        b.emit(OP_CMP, {stack(k.x), stack(k.y)});
        b.emit(OP_EXIT);
        run(b);
        EXPECT_EQ(ctx->compareFlag, k.flag) << k.x << " " << k.y;
    }
    c->dropRootReference();
}

// Also checks the predicates loopCondition hands out for a pair of kinds and an operator number,
// called directly on two slots without running any code.
TEST_F(ArithmeticTest, ComplementsAndLoopPredicates) {
    struct Case {
        uint32_t op;
        Operand operand;
        Val r0;
    };
    // Not widens small integers to int, so byte 0 gives -1, and the short 0xFFFF is read as -1,
    // whose complement is 0. A double is left alone and register 0 keeps its mark. Cpl is the
    // logical form and answers a bool, for an int as well.
    const Case cases[] = {
        {OP_NOT, byte_(0), Int(-1)},    {OP_NOT, lng(0), Long(-1)},    {OP_NOT, short_(0xFFFF), Int(0)},
        {OP_NOT, dbl(1.0), Int(-99)},   {OP_CPL, boolean(1), Bool(false)}, {OP_CPL, imm(0), Bool(true)},
    };
    for (const Case& c : cases) {
        r(0).setInt(-99);
        CodeAssembler a;
        a.emit(c.op, {c.operand});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(r(0), c.r0)) << c.op;
    }
    ValueSlot x, y;
    x.setInt(3);
    y.setDouble(3.5);
    EXPECT_TRUE(loopCondition(VT_INT, VT_DOUBLE, 2)(x, y));
    EXPECT_FALSE(loopCondition(VT_INT, VT_DOUBLE, 0)(x, y));
    y.setDouble(NaN);
    // With a NaN only "not equal" can hold, so operator 1 alone must answer true out of the six.
    for (int op = 0; op < 6; ++op) EXPECT_EQ(loopCondition(VT_INT, VT_DOUBLE, op)(x, y), op == 1) << op;
    // A pair of kinds without a predicate gives a null pointer, which has to be checked before
    // calling.
    EXPECT_EQ(loopCondition(VT_STRING, VT_INT, 0), nullptr);
    // The compare table answers the pairs cmp never asks it.
    compareRoutine(VT_STRING, VT_STRING)(ctx, x, x);
    EXPECT_EQ(ctx->compareFlag, 0);
}

TEST_F(ArithmeticTest, MovesAndTypedMoves) {
    struct Case {
        const char* what;
        uint32_t op;
        Operand destination;
        Operand source;
        Val local0;      // before
        // Not read for the two cases that move into register 2.
        Val expect;      // in the destination
        Val r0;          // register 0 afterwards (-99 untouched)
    };
    // A plain mov converts to the kind an int local already has, yet leaves the unconverted source
    // in register 0: 5000000000 - 2^32 = 705032704 goes to the local while register 0 holds the
    // long. An empty local takes the source's kind. The typed moves convert to their own kind, so
    // movb turns 300 into 44, and they leave register 0 at -99.
    const Case cases[] = {
        {"movi truncates a double", OP_MOVI, stack(0), dbl(-2.7), Empty(), Int(-2), Int(-99)},
        {"movb keeps the low byte", OP_MOVB, stack(0), imm(300), Empty(), Byte(44), Int(-99)},
        {"movs of a bool", OP_MOVS, stack(0), boolean(1), Empty(), Short(1), Int(-99)},
        {"movc of a short", OP_MOVC, stack(0), short_(0xFFFF), Empty(), Char(65535), Int(-99)},
        {"movl of a NaN", OP_MOVL, stack(0), dbl(NaN), Empty(), Long(LONG_MIN_), Int(-99)},
        {"movf of a char", OP_MOVF, stack(0), char_(65535), Empty(), Double(65535.0), Int(-99)},
        {"mov keeps an int local an int", OP_MOV, stack(0), lng(5000000000LL), Int(1), Int(705032704), Long(5000000000LL)},
        {"mov into an empty local takes the kind", OP_MOV, stack(0), short_(-1), Empty(), Short(-1), Short(-1)},
        {"mov of a byte immediate", OP_MOV, stack(0), byte_(0x1FF), Empty(), Byte(255), Byte(255)},
        {"mov of a bool immediate tests 64 bits", OP_MOV, stack(0), boolean(0x100000000LL), Empty(), Bool(true), Bool(true)},
        {"mov of nil reads as empty", OP_MOV, stack(0), nil(), Empty(), Empty(), Empty()},
        {"mov into register 2 also sets r0", OP_MOV, reg(2), imm(4), Empty(), Empty(), Int(4)},
        {"movi into register 2 leaves r0", OP_MOVI, reg(2), imm(4), Empty(), Empty(), Int(-99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        r(0).setInt(-99);
        // Emptied so that a 4 from the preceding register case cannot pass for this one's result.
        r(2).clear();
        local(c.local0);
        CodeAssembler a;
        a.emit(c.op, {c.destination, c.source});
        a.emit(OP_EXIT);
        run(a);
        // Both moves into register 2 have 4 as their source, so the expected value is fixed here.
        if (c.destination.kind == 19) { EXPECT_TRUE(holds(r(2), Int(4))); }
        else EXPECT_TRUE(holds(slot(0), c.expect));
        EXPECT_TRUE(holds(r(0), c.r0));
    }
}

// A typed push converts its operand and leaves the source as it is; the result lands in a new slot
// above the local.
TEST_F(ArithmeticTest, TypedPushes) {
    struct Case {
        const char* what;
        uint32_t op;
        Operand source;  // stack(0) reads the local
        Val local0;
        Val pushed;
    };
    // Doubles are cut toward zero, so 3.99 gives 3 and -3.99 gives -3, and NaN gives INT_MIN_. The
    // long 0x1FFFFFFFB keeps its low half 0xFFFFFFFB, which is -5. 2^53 + 1 has no exact double
    // and rounds to 2^53. Type ids keep their own kind: 70000 - 65536 = 4464 as a char, and 65535
    // as a short sign-extends to 32 bits, 4294967295.
    const Case cases[] = {
        {"int of a double local", OP_PUSH_INT, stack(0), Double(3.99), Int(3)},
        {"int of a negative double", OP_PUSH_INT, stack(0), Double(-3.99), Int(-3)},
        {"int of NaN", OP_PUSH_INT, stack(0), Double(NaN), Int(INT_MIN_)},
        {"int of a long past an int keeps the low half", OP_PUSH_INT, stack(0), Long(0x1FFFFFFFBLL), Int(-5)},
        {"int of a negative long", OP_PUSH_INT, stack(0), Long(-70000), Int(-70000)},
        {"int of a byte stays positive", OP_PUSH_INT, stack(0), Byte(200), Int(200)},
        {"int of a char", OP_PUSH_INT, stack(0), Char(65535), Int(65535)},
        {"int of a short sign-extends", OP_PUSH_INT, stack(0), Short(-2), Int(-2)},
        {"byte of an int", OP_PUSH_BYTE, stack(0), Int(300), Byte(44)},
        {"char of a short", OP_PUSH_CHAR, stack(0), Short(-1), Char(65535)},
        {"short of a char", OP_PUSH_SHORT, stack(0), Char(65535), Short(-1)},
        {"long of an int", OP_PUSH_LONG, stack(0), Int(-5), Long(-5)},
        {"double of a long rounds", OP_PUSH_DOUBLE, stack(0), Long((1LL << 53) + 1), Double(9007199254740992.0)},
        {"int of a bool", OP_PUSH_INT, stack(0), Bool(true), Int(1)},
        {"double of a bool", OP_PUSH_DOUBLE, stack(0), Bool(true), Double(1.0)},
        {"int of nothing", OP_PUSH_INT, stack(0), Empty(), Int(0)},
        {"a bool immediate stays a bool", OP_PUSH_INT, boolean(1), Empty(), Bool(true)},
        {"char of a type id", OP_PUSH_CHAR, typeId(70000), Empty(), Word(4464)},
        {"short of a type id sign-extends", OP_PUSH_SHORT, typeId(65535), Empty(), Word(4294967295LL)},
        {"double of an int immediate", OP_PUSH_DOUBLE, imm(-1), Empty(), Double(-1.0)},
        {"double of a long immediate", OP_PUSH_DOUBLE, lng((1LL << 53) + 1), Empty(), Double(9007199254740992.0)},
        {"int of an int immediate", OP_PUSH_INT, imm(-7), Empty(), Int(-7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->frameStack->truncate(0);
        local(c.local0);
        CodeAssembler a;
        a.emit(c.op, {c.source});
        a.emit(OP_EXIT);
        run(a);
        // The local and the pushed value. It stops the test on failure because slot 1 is read
        // next.
        ASSERT_EQ(ctx->frameStack->count, 2u);
        EXPECT_TRUE(holds(slot(1), c.pushed));
    }
}

// The member families: the class's member operations, and the remainder and
// bitwise forms computed on the member's value (negative values stay negative).
TEST_F(ArithmeticTest, CompoundOperationsOnMembersGoThroughTheClass) {
    Class* cls = programClass("Counter", {"n"});
    ValueSlot made;
    cls->newInstance(ctx, made);
    made.fieldRef(0, 0)->setInt(5);
    // Slot 0 refers to the same instance as made, so the field can be checked from outside after
    // each run.
    localObject(made.asObject());
    struct Case {
        uint32_t op;
        Operand value;
        Val member, r0;
    };
    // The cases form a chain, each starting from the member the one before left: 5 + 2 = 7, 7 | 8
    // = 15, 15 % 4 = 3, then -7 is stored, -7 % 3 = -1, -1 << 2 = -4, and binc steps to -3 while
    // answering -4. Reordering them changes the expected values. Mod and or answer a long although
    // the member stays an int.
    const Case cases[] = {
        {OP_ADD_PROP, imm(2), Int(7), Int(7)},
        {OP_BITOR_PROP, imm(8), Int(15), Long(15)},
        {OP_MOD_PROP, imm(4), Int(3), Long(3)},
        {OP_MOV_PROP, imm(-7), Int(-7), Int(-7)},
        {OP_MOD_PROP, imm(3), Int(-1), Long(-1)},
        {OP_SHL_PROP, imm(2), Int(-4), Int(-4)},
        {OP_BINC_PROP, nil(), Int(-3), Int(-4)},
    };
    for (const Case& c : cases) {
        CodeAssembler a;
        // A step has no value operand. The two zeros name the same field as fieldRef(0, 0).
        if (c.op == OP_BINC_PROP) a.emit(c.op, {stack(0), imm(0), imm(0)});
        else a.emit(c.op, {stack(0), imm(0), imm(0), c.value});
        a.emit(OP_EXIT);
        run(a);
        EXPECT_TRUE(holds(r(0), c.r0)) << c.op;
        // Compares the low 32 bits of the payload only; the kind of the member is not checked
        // here.
        EXPECT_EQ(int32_t(uint32_t(made.fieldRef(0, 0)->payload)), int32_t(c.member.i)) << c.op;
    }
    // A zero divisor raises and leaves the member as it was.
    r(0).setInt(-99);
    CodeAssembler a;
    guarded(a, CLS_DIV_BY_ZERO_EXCEPTION, [&] { a.emit(OP_MOD_PROP, {stack(0), imm(0), imm(0), imm(0)}); });
    run(a);
    EXPECT_TRUE(caught());
    EXPECT_TRUE(holds(r(0), Int(-99)));
    // Still the value the last case of the chain left.
    EXPECT_EQ(int32_t(uint32_t(made.fieldRef(0, 0)->payload)), -3);
    made.clear();
    // Gives up the class's root reference at the end of the test, after the instance held here has
    // been cleared.
    cls->dropRootReference();
}

TEST_F(ArithmeticTest, StepsOfMembersInPlace) {
    // Increments and decrements of a member, through a local holding the
    // object (the _prop forms) and through the current object: the member
    // changes in its own kind, register 0 gets the new or the old value,
    // and the member's lock is free again afterwards.
    Class* cls = programClass("Counter", {"n"});
    ValueSlot made;
    cls->newInstance(ctx, made);
    localObject(made.asObject());
    // Points into the instance, so it is valid only while made keeps the object.
    ValueSlot* n = made.fieldRef(0, 0);
    // Stops the test if the field is not a shared slot, since the lock count checked below is
    // meant for one.
    ASSERT_TRUE(n->isShared());
    struct Case {
        uint32_t op;
        // True reaches the member through the current object, with the ordinary step instruction
        // and a member operand. False uses the _prop form on local 0.
        bool viaThis;
        Val before, after, r0;
    };
    // The steps wrap in the member's own kind: INT32_MIN goes down to INT32_MAX, INT32_MAX up to
    // INT32_MIN, and short -1 up to 0. The long at 2^40 shows that the upper half survives the
    // step.
    const Case cases[] = {
        {OP_FINC_PROP, false, Int(5), Int(6), Int(6)},
        {OP_BINC_PROP, false, Int(5), Int(6), Int(5)},
        {OP_FDEC_PROP, false, Int(5), Int(4), Int(4)},
        {OP_BDEC_PROP, false, Int(INT32_MIN), Int(INT32_MAX), Int(INT32_MIN)},
        {OP_BINC_PROP, false, Long(int64_t(1) << 40), Long((int64_t(1) << 40) + 1), Long(int64_t(1) << 40)},
        {OP_BINC, true, Int(INT32_MAX), Int(INT32_MIN), Int(INT32_MAX)},
        {OP_BDEC, true, Int(0), Int(-1), Int(0)},
        {OP_BINC, true, Short(-1), Short(0), Short(-1)},
    };
    for (const Case& c : cases) {
        // The member is set anew for each case, so unlike the chain above these can be reordered.
        setVal(*n, c.before);
        r(0).setInt(-99);
        CodeAssembler a;
        if (c.viaThis) a.emit(c.op, {member(0, 0)});
        else a.emit(c.op, {stack(0), imm(0), imm(0)});
        a.emit(OP_EXIT);
        // Set only for the run and cleared right after it, so the current object does not keep the
        // instance alive past the test.
        if (c.viaThis) ctx->currentObject.assign(made);
        run(a);
        ctx->currentObject.clear();
        EXPECT_TRUE(holds(*n, c.after)) << c.op;
        EXPECT_TRUE(holds(r(0), c.r0)) << c.op;
        // A count other than 0 would mean the step returned with the member still locked.
        EXPECT_EQ(n->readers.load(), 0) << c.op;
    }
    made.clear();
    cls->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
