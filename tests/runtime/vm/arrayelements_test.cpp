// The compound element operations: the element changes in its own width,
// register 0 gets the result with the element's kind, and kinds an operation
// does not handle change nothing.
#include "array.h"
#include "interp_fixture.h"

namespace quarnvm {
namespace {

// FINC and FDEC hand back the new value, BINC and BDEC the old one; the rest take an operand.
enum Op { FINC, BINC, FDEC, BDEC, SHL, SHR, ADD, SUB, MUL, DIV, MOD, AND, OR, XOR };

class ElementOpTest : public InterpreterFixture {
protected:
    void TearDown() override {
        // Some tests leave an exception behind on failure, so both marks are reset before the base
        // class tears down.
        ctx->pendingException.clear();
        ctx->unwinding = false;
        InterpreterFixture::TearDown();
    }

    // Passes no return value on: callers judge by the element, by out and by the pending
    // exception. The increments and decrements ignore v.
    void apply(Array* a, Op op, int64_t index, const ValueSlot& v, ValueSlot& out) {
        ValueSlot i;
        i.setInt(index);
        switch (op) {
            case FINC: a->incrementElement(ctx, i, 1, out); break;
            case BINC: a->incrementElement(ctx, i, 0, out); break;
            case FDEC: a->decrementElement(ctx, i, 1, out); break;
            case BDEC: a->decrementElement(ctx, i, 0, out); break;
            // The shift count is masked by the element's width, not the operand's: 33 & 31 = 1 for
            // an int, so 1 becomes 2, while a long keeps all 33 (33 & 63).
            case SHL: a->shlElement(ctx, i, v, out); break;
            // Unsigned elements fill with zeros, so char 0x8000 becomes 0x4000; signed ones copy
            // the sign, so short -32768 becomes -16384.
            case SHR: a->shrElement(ctx, i, v, out); break;
            case ADD: a->addElement(ctx, i, v, out); break;
            case SUB: a->subElement(ctx, i, v, out); break;
            case MUL: a->mulElement(ctx, i, v, out); break;
            // The most negative int divided by -1 has no int result and traps on some processors,
            // so it needs handling of its own; the expected answer is the wrapped value, the same
            // number again.
            case DIV: a->divElement(ctx, i, v, out); break;
            // The remainder takes the sign of the dividend: -7 by 3 gives -1, and 10 by -3 gives
            // 1.
            case MOD: a->modElement(ctx, i, v, out); break;
            case AND: a->andElement(ctx, i, v, out); break;
            case OR: a->orElement(ctx, i, v, out); break;
            case XOR: a->xorElement(ctx, i, v, out); break;
        }
    }
};

// None of the element types tested here is a word, so a result written by mistake cannot pass for
// this.
const Val Unchanged = Word(777);  // what register 0 holds before

TEST_F(ElementOpTest, ResultsByElementTypeAndOperandKind) {
    struct Case {
        const char* name;
        uint32_t type;
        Op op;
        // after is the element in the array, result is what out receives. They differ for the
        // postfix forms and where the operation does not apply.
        Val element, operand, after, result;
    };
    // Results wrap to the element's width: 300 * 300 = 90000, less 65536, is 24464 in a short;
    // 65535 / -1 = -65535 leaves 1 in a char. A double operand is used as a double and the result
    // then cut, so 2 + 1.5 gives 3.
    const Case cases[] = {
        {"double operand on int truncates", VT_INT, ADD, Int(2), Double(1.5), Int(3), Int(3)},
        {"byte wraps", VT_BYTE, ADD, Byte(255), Int(1), Byte(0), Byte(0)},
        {"char wraps below zero", VT_CHAR, SUB, Char(0), Int(1), Char(65535), Char(65535)},
        {"short product wraps", VT_SHORT, MUL, Short(300), Int(300), Short(24464), Short(24464)},
        {"long product", VT_LONG, MUL, Long(1LL << 40), Int(3), Long(3LL << 40), Long(3LL << 40)},
        {"int on double", VT_DOUBLE, ADD, Double(0.5), Int(2), Double(2.5), Double(2.5)},
        {"double divided", VT_DOUBLE, DIV, Double(1.0), Double(4.0), Double(0.25), Double(0.25)},
        {"quotient toward zero", VT_INT, DIV, Int(-7), Int(2), Int(-3), Int(-3)},
        {"byte by char unsigned", VT_BYTE, DIV, Byte(200), Char(3), Byte(66), Byte(66)},
        {"char by short signed", VT_CHAR, DIV, Char(65535), Short(-1), Char(1), Char(1)},
        {"int by double", VT_INT, DIV, Int(7), Double(2.0), Int(3), Int(3)},
        {"most negative by -1", VT_INT, DIV, Int(INT32_MIN), Int(-1), Int(INT32_MIN), Int(INT32_MIN)},
        {"signed remainder", VT_INT, MOD, Int(-7), Int(3), Int(-1), Int(-1)},
        {"negative divisor keeps its sign", VT_INT, MOD, Int(10), Int(-3), Int(1), Int(1)},
        {"byte remainder", VT_BYTE, MOD, Byte(250), Int(7), Byte(5), Byte(5)},
        {"shl masks to 5 bits", VT_INT, SHL, Int(1), Int(33), Int(2), Int(2)},
        {"shl long masks to 6 bits", VT_LONG, SHL, Long(1), Int(33), Long(1LL << 33), Long(1LL << 33)},
        {"shr char logical", VT_CHAR, SHR, Char(0x8000), Int(1), Char(0x4000), Char(0x4000)},
        {"shr short arithmetic", VT_SHORT, SHR, Short(-32768), Int(1), Short(-16384), Short(-16384)},
        {"and in width", VT_BYTE, AND, Byte(0xF3), Int(0x10F), Byte(0x03), Byte(0x03)},
        {"or with int -1 on long", VT_LONG, OR, Long(0), Int(-1), Long(-1), Long(-1)},
        {"xor", VT_SHORT, XOR, Short(0x0F0F), Int(0xFF), Short(0x0FF0), Short(0x0FF0)},
        {"prefix increment", VT_BYTE, FINC, Byte(255), Empty(), Byte(0), Byte(0)},
        {"postfix increment keeps the old value", VT_INT, BINC, Int(41), Empty(), Int(42), Int(41)},
        {"prefix decrement", VT_LONG, FDEC, Long(0), Empty(), Long(-1), Long(-1)},
        {"postfix decrement", VT_CHAR, BDEC, Char(0), Empty(), Char(65535), Char(0)},
        // Kinds outside an operation's list change nothing.
        {"add on bool", VT_BOOL, ADD, Bool(true), Int(1), Bool(true), Unchanged},
        {"add with a bool operand", VT_INT, ADD, Int(5), Bool(true), Int(5), Unchanged},
        {"increment of double", VT_DOUBLE, FINC, Double(1.5), Empty(), Double(1.5), Unchanged},
        {"shift of double", VT_DOUBLE, SHL, Double(1.5), Int(1), Double(1.5), Unchanged},
        {"mod with a double operand", VT_INT, MOD, Int(7), Double(2.0), Int(7), Unchanged},
    };
    for (const Case& c : cases) {
        Array* a = runtime->newArray();
        ASSERT_TRUE(a->allocate(ctx, c.type, 2)) << c.name;
        ValueSlot index, v, out, element;
        // Element 1 of 2 is used, so an offset computed with the wrong element width would miss
        // it.
        index.setInt(1);
        setVal(v, c.element);
        a->writeElement(ctx, index, v);
        setVal(v, c.operand);
        setVal(out, Unchanged);
        apply(a, c.op, 1, v, out);
        a->readElement(ctx, 1, element);
        EXPECT_TRUE(holds(element, c.after)) << c.name;
        EXPECT_TRUE(holds(out, c.result)) << c.name;
        // An operation that does not apply to a kind is skipped silently; no exception is raised
        // for it.
        EXPECT_EQ(ctx->pendingException.kind(), VT_VOID) << c.name;
        v.clear();
        out.clear();
        element.clear();
        a->dropRootReference();
    }
}

TEST_F(ElementOpTest, StringOperandsAndElementsChangeNothing) {
    ValueSlot index, v, out, element;
    index.setInt(0);
    Array* ints = runtime->newArray();
    ASSERT_TRUE(ints->allocate(ctx, VT_INT, 1));
    v.setInt(9);
    ints->writeElement(ctx, index, v);
    // This string serves twice: as the operand for an int element here, and as the starting
    // element of the string array below.
    v.setString("3", 1);
    setVal(out, Unchanged);
    apply(ints, ADD, 0, v, out);
    ints->readElement(ctx, 0, element);
    EXPECT_TRUE(holds(element, Int(9)));
    EXPECT_TRUE(holds(out, Unchanged));

    Array* texts = runtime->newArray();
    ASSERT_TRUE(texts->allocate(ctx, VT_STRING, 1));
    texts->writeElement(ctx, index, v);
    v.setInt(1);
    // out is not reset between the calls, so the check after them covers both operations.
    apply(texts, ADD, 0, v, out);
    apply(texts, FINC, 0, v, out);
    texts->readElement(ctx, 0, element);
    EXPECT_EQ(std::string(element.text(), element.length), "3");
    EXPECT_TRUE(holds(out, Unchanged));
    v.clear();
    out.clear();
    element.clear();
    ints->dropRootReference();
    texts->dropRootReference();
}

TEST_F(ElementOpTest, ErrorsRaiseAndLeaveTheElement) {
    struct Case {
        const char* name;
        uint32_t type;
        Op op;
        int64_t index;
        Val operand;
        // For KEPT_DIV_BY_ZERO this only selects the check below, which compares with the
        // preallocated exception itself.
        KeptClass raised;
        const char* message;
    };
    // Adding to a bool is not supported and would normally do nothing, so the -1 case shows that
    // the index is checked before the kind. Division by 0.0 raises as well instead of giving an
    // infinity.
    const Case cases[] = {
        {"index past the end", VT_INT, ADD, 3, Int(1), KEPT_INDEX_OUT_OF_BOUNDS, "length of array  = 3, access index = 3"},
        {"negative index", VT_BOOL, ADD, -1, Int(1), KEPT_INDEX_OUT_OF_BOUNDS, "length of array  = 3, access index = -1"},
        {"increment past the end", VT_LONG, BINC, 7, Empty(), KEPT_INDEX_OUT_OF_BOUNDS, "access index = 7"},
        {"integer division by zero", VT_INT, DIV, 1, Long(0), KEPT_DIV_BY_ZERO, nullptr},
        {"division by 0.0", VT_DOUBLE, DIV, 1, Double(0.0), KEPT_DIV_BY_ZERO, nullptr},
        {"remainder by zero", VT_SHORT, MOD, 1, Int(0), KEPT_DIV_BY_ZERO, nullptr},
    };
    for (const Case& c : cases) {
        Array* a = runtime->newArray();
        ASSERT_TRUE(a->allocate(ctx, c.type, 3)) << c.name;
        ValueSlot index, v, out, element;
        index.setInt(1);
        // Element 1 starts as 8 in the array's own kind, or as true for bool, so a change to it
        // can be seen afterwards.
        setVal(v, c.type == VT_DOUBLE ? Double(8.0) : c.type == VT_BOOL ? Bool(true) : Val{uint8_t(c.type), 8, 0});
        a->writeElement(ctx, index, v);
        setVal(v, c.operand);
        setVal(out, Unchanged);
        apply(a, c.op, c.index, v, out);
        if (c.message) {
            // Only a part of the message is searched for, because it begins with the array's
            // address, which differs from run to run.
            EXPECT_NE(pendingMessage().find(c.message), std::string::npos) << c.name << ": " << pendingMessage();
        }
        if (c.raised == KEPT_DIV_BY_ZERO) {
            EXPECT_EQ(ctx->pendingException.object(), preallocatedException(1)->object()) << c.name;
        } else {
            EXPECT_TRUE(pendingIs(c.raised)) << c.name;
        }
        ctx->pendingException.clear();
        ctx->unwinding = false;
        // Element 1 is read in the index cases too, where it was never the target, to show that
        // the failed access did not land on it.
        a->readElement(ctx, 1, element);
        EXPECT_TRUE(holds(element, c.type == VT_DOUBLE ? Double(8.0) : c.type == VT_BOOL ? Bool(true) : Val{uint8_t(c.type), 8, 0}))
            << c.name;
        EXPECT_TRUE(holds(out, Unchanged)) << c.name;
        v.clear();
        out.clear();
        element.clear();
        a->dropRootReference();
    }
}

}  // namespace
}  // namespace quarnvm
