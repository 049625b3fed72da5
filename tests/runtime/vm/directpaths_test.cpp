// The run loop computes the scalar instructions inline when their operands
// allow; each instruction form, over every pairing of operand kinds (frame
// slot, register, immediate) and value kinds, must leave exactly what its
// executor leaves when called on its own: register 0, the slots the
// operands name, and the compare flag.
#include "interp_fixture.h"

namespace quarnvm {
namespace directpaths {

class DirectPathTest : public InterpreterFixture {};

struct Form {
    const char* name;
    uint32_t op;
    int length;  // 16 for one operand, 28 for two
    void (Context::*executor)();
};

const Form kForms[] = {
    {"add", OP_ADD, 28, &Context::execAdd},      {"sub", OP_SUB, 28, &Context::execSub},
    {"mul", OP_MUL, 28, &Context::execMul},      {"div", OP_DIV, 28, &Context::execDiv},
    {"mod", OP_MOD, 28, &Context::execMod},      {"and", OP_AND, 28, &Context::execAnd},
    {"or", OP_OR, 28, &Context::execOr},         {"xor", OP_XOR, 28, &Context::execXor},
    {"shl", OP_SHL, 28, &Context::execShl},      {"shr", OP_SHR, 28, &Context::execShr},
    {"addm", OP_ADDM, 28, &Context::execAddm},   {"subm", OP_SUBM, 28, &Context::execSubm},
    {"mulm", OP_MULM, 28, &Context::execMulm},   {"divm", OP_DIVM, 28, &Context::execDivm},
    {"modm", OP_MODM, 28, &Context::execModm},   {"andm", OP_ANDM, 28, &Context::execAndm},
    {"orm", OP_ORM, 28, &Context::execOrm},      {"xorm", OP_XORM, 28, &Context::execXorm},
    {"shlm", OP_SHLM, 28, &Context::execShlm},   {"shrm", OP_SHRM, 28, &Context::execShrm},
    {"cmp", OP_CMP, 28, &Context::execCmp},      {"mov", OP_MOV, 28, &Context::executeMove},
    {"finc", OP_FINC, 16, &Context::execFinc},   {"fdec", OP_FDEC, 16, &Context::execFdec},
    {"binc", OP_BINC, 16, &Context::execBinc},   {"bdec", OP_BDEC, 16, &Context::execBdec},
    {"not", OP_NOT, 16, &Context::execNot},      {"cpl", OP_CPL, 16, &Context::execCpl},
};

// Values at the edges of their kinds: a byte above 127, a char above 255, a
// negative short and int, a long past 32 bits, a fractional double, a bool,
// an empty slot.
const Val kValues[] = {Byte(200),  Char(0x141), Short(-5), Int(-7),          Int(0),
                       Long(-(1LL << 40) + 5), Double(-2.5), Bool(true), Empty()};

enum Where { IN_SLOT, IN_REGISTER, IMMEDIATE };

// The immediate of a value, or none for an empty slot.
bool immediateOf(Val v, Operand& out) {
    switch (v.kind) {
        case VT_BYTE: out = byte_(v.i); return true;
        case VT_CHAR: out = char_(v.i); return true;
        case VT_SHORT: out = short_(v.i); return true;
        case VT_INT: out = imm(int32_t(v.i)); return true;
        case VT_LONG: out = lng(v.i); return true;
        case VT_DOUBLE: out = dbl(v.d); return true;
        case VT_BOOL: out = boolean(v.i); return true;
        default: return false;
    }
}

// Whether the form raises for a zero divisor with b: an integer zero for a
// division, and a remainder also reads a bool or an empty slot as 0.
bool raisesWith(uint32_t op, Val b) {
    const bool integer = b.kind >= VT_BYTE && b.kind <= VT_LONG;
    if (op == OP_DIV || op == OP_DIVM) return integer && b.i == 0;
    if (op == OP_MOD || op == OP_MODM) return (integer && b.i == 0) || b.kind == VT_BOOL || b.kind == VT_VOID;
    return false;
}

struct State {
    uint8_t kinds[5];
    uint64_t payloads[5];
    int32_t flag;
};

TEST_F(DirectPathTest, EveryFormMatchesItsExecutor) {
    int compared = 0;
    for (const Form& f : kForms) {
        const bool two = f.length == 28;
        for (Val a : kValues) {
            for (Where wa : {IN_SLOT, IN_REGISTER, IMMEDIATE}) {
                for (Val b : kValues) {
                    for (Where wb : {IN_SLOT, IN_REGISTER, IMMEDIATE}) {
                        if (!two && (wb != IN_SLOT || b.kind != VT_VOID)) continue;
                        // Both paths raise on a zero divisor; what a raise
                        // leaves is checked by the exception tests.
                        if (raisesWith(f.op, b)) continue;
                        Operand first, second;
                        if (wa == IMMEDIATE && !immediateOf(a, first)) continue;
                        if (wb == IMMEDIATE && !immediateOf(b, second)) continue;
                        if (wa != IMMEDIATE) first = wa == IN_SLOT ? stack(0) : reg(1);
                        if (wb != IMMEDIATE) second = wb == IN_SLOT ? stack(1) : reg(2);
                        CodeAssembler asm_;
                        if (two) asm_.emit(f.op, {first, second});
                        else asm_.emit(f.op, {first});
                        asm_.emit(OP_EXIT);
                        prepare(asm_);

                        auto setUpState = [&] {
                            ctx->frameStack->truncate(0);
                            local(a);
                            local(b);
                            setVal(r(0), Int(99));
                            setVal(r(1), a);
                            setVal(r(2), b);
                            ctx->compareFlag = 7;
                        };
                        auto capture = [&] {
                            State s{};
                            const ValueSlot* cells[5] = {&r(0), &r(1), &r(2), &slot(0), &slot(1)};
                            for (int i = 0; i < 5; ++i) {
                                s.kinds[i] = cells[i]->kind();
                                s.payloads[i] = cells[i]->payload;
                            }
                            s.flag = ctx->compareFlag;
                            return s;
                        };
                        setUpState();
                        ctx->pc = 0;
                        ASSERT_EQ(ctx->run(), 0);
                        const State loop = capture();
                        setUpState();
                        ctx->pc = 0;
                        ctx->instructionLength = f.length;
                        (ctx->*f.executor)();
                        ctx->instructionLength = 0;
                        const State executor = capture();
                        ++compared;
                        for (int i = 0; i < 5; ++i) {
                            static const char* names[5] = {"r0", "r1", "r2", "slot 0", "slot 1"};
                            EXPECT_EQ(loop.kinds[i], executor.kinds[i])
                                << f.name << " a kind " << int(a.kind) << " at " << wa << ", b kind " << int(b.kind)
                                << " at " << wb << ": kind of " << names[i];
                            EXPECT_EQ(loop.payloads[i], executor.payloads[i])
                                << f.name << " a kind " << int(a.kind) << " at " << wa << ", b kind " << int(b.kind)
                                << " at " << wb << ": payload of " << names[i];
                        }
                        EXPECT_EQ(loop.flag, executor.flag) << f.name << " a kind " << int(a.kind) << " at " << wa
                                                            << ", b kind " << int(b.kind) << " at " << wb;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

}  // namespace directpaths
}  // namespace quarnvm
