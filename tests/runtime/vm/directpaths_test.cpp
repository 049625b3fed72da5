// The run loop computes the scalar instructions inline when their operands
// allow; each instruction form, over every pairing of operand kinds (frame
// slot, register, immediate) and value kinds, must leave exactly what its
// executor leaves when called on its own: register 0, the slots the
// operands name, and the compare flag.
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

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

// Where an operand's value is: a frame slot, a register, the instruction, a
// captured variable of the current object's closure, a member of the
// current object.
enum Where { IN_SLOT, IN_REGISTER, IMMEDIATE, CAPTURED, MEMBER };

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

constexpr int kCells = 9;

struct State {
    uint8_t kinds[kCells];
    uint64_t payloads[kCells];
    int32_t flag;
};

TEST_F(DirectPathTest, EveryFormMatchesItsExecutor) {
    // The current object: an instance of a program class with two members,
    // bound to a closure of two captured variables (run once with plain
    // captured slots, once with lock-protected ones, and once more with the
    // frame slots lock-protected too, as the frame a closure keeps is).
    Class* cls = programClass("Pair", {"a", "b"});
    ValueSlot holder;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    Closesure* closure = runtime->newClosure();
    ASSERT_NE(closure, nullptr);
    closure->ensure(2);
    holder.bindClosure(closure);
    closure->dropRootReference();
    ctx->currentObject.assign(holder);
    ValueSlot* captured[2] = {closure->slot(0), closure->slot(1)};
    ValueSlot* members[2] = {holder.fieldRef(0, 0), holder.fieldRef(0, 1)};
    ASSERT_TRUE(captured[0] && captured[1] && members[0] && members[1]);
    int compared = 0;
    enum Sharing { PLAIN, SHARED_CAPTURES, SHARED_LOCALS };
    for (Sharing sharing : {PLAIN, SHARED_CAPTURES, SHARED_LOCALS})
    for (const Form& f : kForms) {
        const bool sharedCaptures = sharing != PLAIN;
        const bool sharedLocals = sharing == SHARED_LOCALS;
        if (sharedCaptures) {
            captured[0]->markShared();
            captured[1]->markShared();
        }
        const bool two = f.length == 28;
        for (Val a : kValues) {
            for (Where wa : {IN_SLOT, IN_REGISTER, IMMEDIATE, CAPTURED, MEMBER}) {
                if (sharedCaptures && wa == MEMBER) continue;
                for (Val b : kValues) {
                    for (Where wb : {IN_SLOT, IN_REGISTER, IMMEDIATE, CAPTURED, MEMBER}) {
                        if (sharing == SHARED_CAPTURES && wa != CAPTURED && wb != CAPTURED) continue;
                        if (sharedLocals && wa != IN_SLOT && wb != IN_SLOT) continue;
                        if (!two && (wb != IN_SLOT || b.kind != VT_VOID)) continue;
                        // Both paths raise on a zero divisor; what a raise
                        // leaves is checked by the exception tests.
                        if (raisesWith(f.op, b)) continue;
                        Operand first, second;
                        if (wa == IMMEDIATE && !immediateOf(a, first)) continue;
                        if (wb == IMMEDIATE && !immediateOf(b, second)) continue;
                        auto placed = [](Where w, int n) -> Operand {
                            switch (w) {
                                case IN_SLOT: return stack(n);
                                case IN_REGISTER: return reg(n + 1);
                                case CAPTURED: return {OPK_CLOSURE, int64_t(n)};
                                default: return member(0, n);
                            }
                        };
                        if (wa != IMMEDIATE) first = placed(wa, 0);
                        if (wb != IMMEDIATE) second = placed(wb, 1);
                        CodeAssembler asm_;
                        if (two) asm_.emit(f.op, {first, second});
                        else asm_.emit(f.op, {first});
                        asm_.emit(OP_EXIT);
                        prepare(asm_);

                        auto setUpState = [&] {
                            ctx->frameStack->truncate(0);
                            local(a);
                            local(b);
                            if (sharedLocals) {
                                slot(0).markShared();
                                slot(1).markShared();
                            }
                            setVal(r(0), Int(99));
                            setVal(r(1), a);
                            setVal(r(2), b);
                            setVal(*captured[0], a);
                            setVal(*captured[1], b);
                            setVal(*members[0], a);
                            setVal(*members[1], b);
                            ctx->compareFlag = 7;
                        };
                        auto capture = [&] {
                            State s{};
                            const ValueSlot* cells[kCells] = {&r(0),        &r(1),        &r(2),
                                                              &slot(0),     &slot(1),     captured[0],
                                                              captured[1], members[0], members[1]};
                            for (int i = 0; i < kCells; ++i) {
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
                        for (int i = 0; i < kCells; ++i) {
                            static const char* names[kCells] = {"r0",         "r1",         "r2",
                                                                "slot 0",     "slot 1",     "captured 0",
                                                                "captured 1", "member 0",   "member 1"};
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
    EXPECT_GT(compared, 40000);
    ctx->currentObject.clear();
    holder.clear();
    cls->dropRootReference();
}


// A closure made by a function whose frame escapes keeps that frame: its
// captured variables are the frame's own slots, which no other object's
// closure shares.  Two such objects, each with a frame of its own, take
// turns as the current object: every form with a captured operand (first,
// second or both), over every value kind, leaves what its executor leaves
// on the same object, and the other object's captured variables as they
// were.  Run with plain and with lock-protected captured slots.
TEST_F(DirectPathTest, CapturedOperandsOfAKeptFrameFollowTheCurrentObject) {
    Class* cls = programClass("Step", {});
    ValueSlot holders[2];
    Closesure* closures[2];
    ValueSlot* captured[2][2];
    for (int h = 0; h < 2; ++h) {
        ASSERT_TRUE(cls->newInstance(ctx, holders[h]));
        closures[h] = runtime->newClosure();
        ASSERT_NE(closures[h], nullptr);
        ValueSlot from[2];
        closures[h]->keepFrame(from, 2, 2);
        holders[h].bindClosure(closures[h]);
        closures[h]->dropRootReference();
        captured[h][0] = closures[h]->slot(0);
        captured[h][1] = closures[h]->slot(1);
        ASSERT_TRUE(captured[h][0] && captured[h][1]);
        ASSERT_EQ(closures[h]->slot(2), nullptr);  // past the kept frame
    }
    enum Where { IN_SLOT, IMMEDIATE, CAPTURED_VAR };
    struct Placing {
        Where first, second;
    };
    const Placing placings[] = {{CAPTURED_VAR, IN_SLOT},      {CAPTURED_VAR, IMMEDIATE}, {CAPTURED_VAR, CAPTURED_VAR},
                                {IN_SLOT, CAPTURED_VAR},      {IMMEDIATE, CAPTURED_VAR}};
    int compared = 0;
    for (bool shared : {false, true})
    for (const Form& f : kForms)
    for (const Placing& p : placings) {
        const bool two = f.length == 28;
        if (!two && (p.first != CAPTURED_VAR || p.second != IN_SLOT)) continue;
        for (Val a : kValues)
        for (Val b : kValues) {
            if (!two && b.kind != VT_VOID) continue;
            if (raisesWith(f.op, b)) continue;
            Operand first, second;
            if (p.first == IMMEDIATE && !immediateOf(a, first)) continue;
            if (p.second == IMMEDIATE && !immediateOf(b, second)) continue;
            if (p.first != IMMEDIATE) first = p.first == IN_SLOT ? stack(0) : Operand{OPK_CLOSURE, 0};
            if (p.second != IMMEDIATE) second = p.second == IN_SLOT ? stack(1) : Operand{OPK_CLOSURE, 1};
            CodeAssembler asm_;
            if (two) asm_.emit(f.op, {first, second});
            else asm_.emit(f.op, {first});
            asm_.emit(OP_EXIT);
            prepare(asm_);
            // The object at h holds a and b; the other one -1 and -2.
            auto setUp = [&](int h) {
                ctx->frameStack->truncate(0);
                local(a);
                local(b);
                setVal(r(0), Int(99));
                for (int o = 0; o < 2; ++o) {
                    for (int n = 0; n < 2; ++n) {
                        ValueSlot& c = *captured[o][n];
                        if (c.isShared()) c.flags &= uint8_t(~ValueSlot::SHARED);
                        setVal(c, o == h ? (n == 0 ? a : b) : Int(-1 - n));
                        if (shared) c.markShared();
                    }
                }
                ctx->compareFlag = 7;
                ctx->currentObject.assign(holders[h]);
            };
            struct Outcome {
                uint8_t kinds[6];
                uint64_t payloads[6];
                int32_t flag;
            };
            auto outcome = [&] {
                Outcome o{};
                const ValueSlot* cells[6] = {&r(0), &slot(0), captured[0][0], captured[0][1], captured[1][0],
                                             captured[1][1]};
                for (int i = 0; i < 6; ++i) {
                    o.kinds[i] = cells[i]->kind();
                    o.payloads[i] = cells[i]->payload;
                }
                o.flag = ctx->compareFlag;
                return o;
            };
            // The loop on one object, then on the other: the second run
            // must not find its captured variables where the first did.
            for (int h : {0, 1}) {
                setUp(h);
                ctx->pc = 0;
                ASSERT_EQ(ctx->run(), 0);
                const Outcome loop = outcome();
                setUp(h);
                ctx->pc = 0;
                ctx->instructionLength = f.length;
                (ctx->*f.executor)();
                ctx->instructionLength = 0;
                const Outcome executor = outcome();
                ++compared;
                for (int i = 0; i < 6; ++i) {
                    EXPECT_EQ(loop.kinds[i], executor.kinds[i])
                        << f.name << " on object " << h << " a kind " << int(a.kind) << " at " << p.first
                        << ", b kind " << int(b.kind) << " at " << p.second << ", shared " << shared << ": cell " << i;
                    EXPECT_EQ(loop.payloads[i], executor.payloads[i])
                        << f.name << " on object " << h << " a kind " << int(a.kind) << " at " << p.first
                        << ", b kind " << int(b.kind) << " at " << p.second << ", shared " << shared << ": cell " << i;
                }
                EXPECT_EQ(loop.flag, executor.flag) << f.name << " on object " << h;
            }
        }
    }
    EXPECT_GT(compared, 5000);
    ctx->currentObject.clear();
    for (ValueSlot& h : holders) h.clear();
    cls->dropRootReference();
}

// A captured operand reads the closure bound to the current object as it
// is now: an object bound to another closure, and an object made (at the
// same address, as the pool hands blocks back) after an earlier one went,
// each read their own closure's frame, never one found before.
TEST_F(DirectPathTest, ACapturedOperandReadsTheClosureBoundNow) {
    Class* cls = programClass("Fn", {});
    auto keptClosure = [&](int64_t value) {
        Closesure* c = runtime->newClosure();
        ValueSlot from[1];
        from[0].setInt(int32_t(value));
        c->keepFrame(from, 1, 1);
        from[0].clear();
        return c;
    };
    // r0 := captured variable 0 + 0.
    CodeAssembler asm_;
    asm_.emit(OP_ADD, {Operand{OPK_CLOSURE, 0}, imm(0)});
    asm_.emit(OP_EXIT);
    prepare(asm_);
    auto readCaptured = [&](ValueSlot& holder) {
        ctx->currentObject.assign(holder);
        ctx->pc = 0;
        EXPECT_EQ(ctx->run(), 0);
        ctx->currentObject.clear();
        return r(0).kind() == VT_INT ? r(0).asInt() : -1;
    };
    ValueSlot holder;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    Closesure* first = keptClosure(11);
    holder.bindClosure(first);
    first->dropRootReference();
    EXPECT_EQ(readCaptured(holder), 11);
    EXPECT_EQ(readCaptured(holder), 11);

    // The same object bound to another closure.
    Closesure* second = keptClosure(22);
    holder.bindClosure(second);
    second->dropRootReference();
    EXPECT_EQ(readCaptured(holder), 22);

    // The object goes; a new one, likely in the same block, with a closure
    // of its own.
    const void* before = holder.object();
    holder.clear();
    ValueSlot next;
    ASSERT_TRUE(cls->newInstance(ctx, next));
    Closesure* third = keptClosure(33);
    next.bindClosure(third);
    third->dropRootReference();
    EXPECT_EQ(readCaptured(next), 33) << (next.object() == before ? "same block" : "another block");
    next.clear();
    cls->dropRootReference();
}


// The element instructions on arrays of every packed element type, the array
// held in a local, a register, a member of the current object or a
// lock-protected member, with every kind of value in a local, register 0 or
// the instruction, at indexes (an immediate, a local or a member) inside and
// outside the array: the run loop leaves the same elements, register 0 and
// raised exception as the Array operation the general path calls.
TEST_F(DirectPathTest, PackedElementFormsMatchTheGeneralPath) {
    Class* cls = programClass("Holder", {"elements", "at"});
    ValueSlot holder;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ctx->currentObject.assign(holder);
    ValueSlot& field = *holder.fieldRef(0, 0);
    ValueSlot& at = *holder.fieldRef(0, 1);
    struct TypeCase {
        uint32_t type;
        Val elements[3];
    };
    const TypeCase types[] = {
        {VT_BYTE, {Byte(250), Byte(0), Byte(7)}},
        {VT_CHAR, {Char(0xFFF0), Char(0), Char(65)}},
        {VT_SHORT, {Short(-300), Short(32767), Short(1)}},
        {VT_INT, {Int(-7), Int(INT32_MIN), Int(3)}},
        {VT_LONG, {Long((1LL << 40) + 3), Long(-1), Long(0)}},
        {VT_DOUBLE, {Double(-2.5), Double(0.0), Double(1e300)}},
        {VT_BOOL, {Bool(true), Bool(false), Bool(true)}},
    };
    const auto& forms = ELEMENT_WORDS;
    // The index: an int immediate, a local holding an int, a long and a
    // byte, a member holding an int, and immediates past either end.
    const std::vector<std::pair<Operand, int64_t>> indexes = {
        {imm(1), 1}, {stack(2), 2}, {stack(3), 0}, {stack(4), 1}, {member(0, 1), 2}, {imm(3), 3}, {imm(-1), -1}};
    enum Place { VALUE_IN_SLOT, VALUE_IN_R0, VALUE_IMMEDIATE };
    enum Holder { IN_LOCAL, IN_REGISTER, IN_MEMBER, IN_SHARED_MEMBER };
    int compared = 0, raised = 0;
    for (Holder h : {IN_LOCAL, IN_REGISTER, IN_MEMBER, IN_SHARED_MEMBER}) {
        if (h == IN_SHARED_MEMBER) field.markShared();
        const Operand arrayOperand = h == IN_LOCAL ? stack(0) : h == IN_REGISTER ? reg(3) : member(0, 0);
        for (const TypeCase& t : types) {
            Array* array = runtime->newArray();
            ASSERT_TRUE(array->allocate(ctx, t.type, 3));
            ValueSlot arrayHolder;
            arrayHolder.setObjectRef(array);
            array->dropRootReference();
            for (const ElementWord& f : forms) {
                for (Val v : kValues) {
                    for (Place place : {VALUE_IN_SLOT, VALUE_IN_R0, VALUE_IMMEDIATE}) {
                        if (!f.withValue && (place != VALUE_IN_SLOT || v.kind != VT_VOID)) continue;
                        Operand valueOperand = stack(1);
                        if (place == VALUE_IN_R0) valueOperand = reg(0);
                        if (place == VALUE_IMMEDIATE && !immediateOf(v, valueOperand)) continue;
                        for (const auto& indexCase : indexes) {
                            const Operand indexOperand = indexCase.first;
                            const int64_t index = indexCase.second;
                            CodeAssembler asm_;
                            guarded(asm_, CLS_EXCEPTION, [&] {
                                if (f.withValue) asm_.emit(f.op, {arrayOperand, indexOperand, valueOperand});
                                else asm_.emit(f.op, {arrayOperand, indexOperand});
                            });
                            prepare(asm_);
                            auto setUp = [&] {
                                ctx->frameStack->truncate(0);
                                for (int i = 0; i < 5; ++i) ctx->frameStack->appendEmpty();
                                slot(0).assign(arrayHolder);
                                setVal(slot(1), v);
                                slot(2).setInt(2);
                                slot(3).setLong(0);
                                slot(4).setByte(1);
                                at.setInt(2);
                                r(3).assign(arrayHolder);
                                field.assign(arrayHolder);
                                setVal(r(0), place == VALUE_IN_R0 ? v : Int(99));
                                ValueSlot i, e;
                                for (int n = 0; n < 3; ++n) {
                                    i.setInt(n);
                                    setVal(e, t.elements[n]);
                                    array->writeElement(ctx, i, e);
                                }
                                e.clear();
                            };
                            struct Seen {
                                uint8_t kinds[4];
                                uint64_t payloads[4];
                                bool raised;
                            };
                            auto capture = [&](bool raisedHere) {
                                Seen s{};
                                ValueSlot i, e;
                                for (int n = 0; n < 3; ++n) {
                                    i.setInt(n);
                                    array->readElementAt(ctx, i, e);
                                    s.kinds[n] = e.kind();
                                    s.payloads[n] = e.payload;
                                }
                                e.clear();
                                s.kinds[3] = r(0).kind();
                                s.payloads[3] = r(0).payload;
                                s.raised = raisedHere;
                                ctx->pendingException.clear();
                                ctx->unwinding = false;
                                return s;
                            };
                            setUp();
                            ctx->pc = 0;
                            ctx->run();
                            const Seen loop = capture(caught());
                            setUp();
                            {
                                ValueSlot i, value;
                                i.setInt(index);
                                setVal(value, v);
                                ValueSlot& out = r(0);
                                switch (f.op) {
                                    case OP_LOAD_ELEMENT: array->readElementAt(ctx, i, out); break;
                                    case OP_FINC_ELEM: array->incrementElement(ctx, i, 1, out); break;
                                    case OP_BINC_ELEM: array->incrementElement(ctx, i, 0, out); break;
                                    case OP_FDEC_ELEM: array->decrementElement(ctx, i, 1, out); break;
                                    case OP_BDEC_ELEM: array->decrementElement(ctx, i, 0, out); break;
                                    case OP_MOV_ELEM: array->writeElement(ctx, i, value); break;
                                    case OP_SHL_ELEM: array->shlElement(ctx, i, value, out); break;
                                    case OP_SHR_ELEM: array->shrElement(ctx, i, value, out); break;
                                    case OP_ADD_ELEM: array->addElement(ctx, i, value, out); break;
                                    case OP_SUB_ELEM: array->subElement(ctx, i, value, out); break;
                                    case OP_MUL_ELEM: array->mulElement(ctx, i, value, out); break;
                                    case OP_DIV_ELEM: array->divElement(ctx, i, value, out); break;
                                    case OP_MOD_ELEM: array->modElement(ctx, i, value, out); break;
                                    case OP_BITAND_ELEM: array->andElement(ctx, i, value, out); break;
                                    case OP_BITOR_ELEM: array->orElement(ctx, i, value, out); break;
                                    default: array->xorElement(ctx, i, value, out); break;
                                }
                                value.clear();
                            }
                            const Seen general = capture(ctx->pendingException.kind() != VT_VOID);
                            const std::string what = std::string(f.name) + " on type " + std::to_string(t.type) +
                                                     " held " + std::to_string(h) + ", value kind " +
                                                     std::to_string(v.kind) + " at " + std::to_string(place) +
                                                     ", index " + std::to_string(index);
                            for (int n = 0; n < 4; ++n) {
                                EXPECT_EQ(loop.kinds[n], general.kinds[n]) << what << ": kind of cell " << n;
                                EXPECT_EQ(loop.payloads[n], general.payloads[n]) << what << ": payload of cell " << n;
                            }
                            EXPECT_EQ(loop.raised, general.raised) << what;
                            raised += general.raised;
                            ++compared;
                        }
                    }
                }
            }
            ctx->frameStack->truncate(0);
            r(3).clear();
            field.clear();
            r(0).clear();
            arrayHolder.clear();
        }
    }
    EXPECT_GT(compared, 20000);
    EXPECT_GT(raised, 3000);
    ctx->currentObject.clear();
    holder.clear();
    cls->dropRootReference();
}

// load_element of an array held in a member of the current object, as
// `cells[row + j]` makes it, beside what the array's own read gives: each
// element type, the index an int in a frame slot, in register 0 (which the
// load overwrites), in another register or in the instruction, a long, and
// past either end; register 0 holding a scalar or an object before the
// load; the member plain, shared, and shared while this Context has the
// right to go without the member's hold; and the member holding nothing or
// an object that is no array, which raise and leave register 0 alone.
TEST_F(DirectPathTest, MemberArrayLoadsMatchTheArraysOwnRead) {
    Class* cls = programClass("Grid", {"cells"});
    ValueSlot holder, other;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ASSERT_TRUE(cls->newInstance(ctx, other));
    ctx->currentObject.assign(holder);
    ValueSlot& field = *holder.fieldRef(0, 0);
    struct TypeCase {
        uint32_t type;
        Val elements[3];
    };
    const TypeCase types[] = {
        {VT_INT, {Int(-7), Int(INT32_MIN), Int(3)}},
        {VT_DOUBLE, {Double(-2.5), Double(0.0), Double(1e300)}},
        {VT_LONG, {Long((1LL << 40) + 3), Long(-1), Long(0)}},
        {VT_BYTE, {Byte(250), Byte(0), Byte(7)}},
        {VT_BOOL, {Bool(true), Bool(false), Bool(true)}},
    };
    enum IndexPlace { IN_SLOT, IN_R0, IN_R1, IMMEDIATE };
    struct IndexCase {
        IndexPlace place;
        Val index;
    };
    const IndexCase indexes[] = {
        {IN_SLOT, Int(2)},  {IN_R0, Int(0)},     {IN_R1, Int(1)},   {IMMEDIATE, Int(1)},         {IN_SLOT, Long(1)},
        {IN_R0, Long(2)},   {IN_SLOT, Int(-1)},  {IN_R0, Int(3)},   {IN_R1, Int(INT32_MIN)},     {IMMEDIATE, Int(3)},
    };
    enum Holding { PLAIN, SHARED, SHARED_ALONE, NOTHING, NO_ARRAY };
    int compared = 0, raised = 0;
    for (Holding holding : {PLAIN, SHARED, SHARED_ALONE, NOTHING, NO_ARRAY}) {
        if (holding == SHARED_ALONE) {
            if (!SoloAccess::possible()) continue;
            ThreadRegistry::add(ctx);
            SoloAccess::grantIfAlone(ctx);
            ASSERT_EQ(SoloAccess::owner.load(), ctx);
        }
        if (holding >= SHARED) field.markShared();
        for (const TypeCase& t : types) {
            ValueSlot arrayHolder;
            Array* array = heldArray(arrayHolder, t.type, {t.elements[0], t.elements[1], t.elements[2]});
            for (const IndexCase& c : indexes)
            for (bool objectInR0 : {false, true}) {
                if (objectInR0 && c.place == IN_R0) continue;
                Operand indexOperand = stack(0);
                if (c.place == IN_R0) indexOperand = reg(0);
                if (c.place == IN_R1) indexOperand = reg(1);
                if (c.place == IMMEDIATE) indexOperand = imm(int32_t(c.index.i));
                CodeAssembler asm_;
                guarded(asm_, CLS_EXCEPTION, [&] { asm_.emit(OP_LOAD_ELEMENT, {member(0, 0), indexOperand}); });
                ctx->frameStack->truncate(0);
                local(c.index);
                setVal(r(1), c.index);
                r(3).clear();
                if (c.place == IN_R0) setVal(r(0), c.index);
                else if (objectInR0) r(0).assign(other);
                else r(0).setInt(99);
                if (holding == NOTHING) field.clear();
                else if (holding == NO_ARRAY) field.assign(other);
                else field.assign(arrayHolder);
                ValueSlot before;
                before.assign(r(0));
                prepare(asm_);
                ctx->run();
                const bool raisedHere = caught();
                // The array's own read of the same index into a slot
                // holding what register 0 held.
                ValueSlot expected, index;
                expected.assign(before);
                bool expectRaise = true;
                if (holding != NOTHING && holding != NO_ARRAY) {
                    setVal(index, c.index);
                    array->readElementAt(ctx, index, expected);
                    expectRaise = ctx->pendingException.kind() != VT_VOID;
                    ctx->pendingException.clear();
                    ctx->unwinding = false;
                }
                const std::string what = "type " + std::to_string(t.type) + " held " + std::to_string(holding) +
                                         ", index kind " + std::to_string(c.index.kind) + " value " +
                                         std::to_string(c.index.i) + " at " + std::to_string(c.place) +
                                         (objectInR0 ? ", object in r0" : "");
                EXPECT_EQ(raisedHere, expectRaise) << what;
                EXPECT_EQ(r(0).kind(), expected.kind()) << what;
                EXPECT_EQ(r(0).payload, expected.payload) << what;
                EXPECT_EQ(ctx->unheldAccess.load(), 0) << what;
                ++compared;
                raised += expectRaise;
                expected.clear();
                index.clear();
                before.clear();
                ctx->pendingException.clear();
                ctx->unwinding = false;
                r(0).clear();
            }
            field.clear();
            arrayHolder.clear();
        }
        if (holding == SHARED_ALONE) ThreadRegistry::remove(ctx);
    }
    EXPECT_GT(compared, 300);
    EXPECT_GT(raised, 100);
    ctx->frameStack->truncate(0);
    ctx->currentObject.clear();
    holder.clear();
    other.clear();
    cls->dropRootReference();
}

// An instruction with one to four operands given as a list.
void emitWith(CodeAssembler& a, uint32_t op, const std::vector<Operand>& v) {
    if (v.size() == 1) a.emit(op, {v[0]});
    else if (v.size() == 2) a.emit(op, {v[0], v[1]});
    else if (v.size() == 3) a.emit(op, {v[0], v[1], v[2]});
    else a.emit(op, {v[0], v[1], v[2], v[3]});
}

// The member instructions that step or combine a member in place.
struct PropForm {
    const char* name;
    uint32_t op;
    bool valued;
};
const PropForm kStepAndCompoundPropForms[] = {
    {"finc_prop", OP_FINC_PROP, false},  {"fdec_prop", OP_FDEC_PROP, false}, {"binc_prop", OP_BINC_PROP, false},
    {"bdec_prop", OP_BDEC_PROP, false},  {"shl_prop", OP_SHL_PROP, true},    {"shr_prop", OP_SHR_PROP, true},
    {"add_prop", OP_ADD_PROP, true},     {"sub_prop", OP_SUB_PROP, true},    {"mul_prop", OP_MUL_PROP, true},
    {"div_prop", OP_DIV_PROP, true},     {"mod_prop", OP_MOD_PROP, true},    {"bitand_prop", OP_BITAND_PROP, true},
    {"bitor_prop", OP_BITOR_PROP, true}, {"bitxor_prop", OP_BITXOR_PROP, true},
};

// Moves and pushes of object references: every pairing of what the frame
// slots, the registers and a member of the current object hold (nothing, an
// int, one object, another) for each operand form of mov and push leaves the
// same kinds, payloads and reference counts through the run loop as through
// the general path.  The element and member-read instructions are compared
// the same way: the array or object in a local (the direct path) against the
// same one in a register (the executor; a member read through a register is
// read in place as well, and is compared with the executor in
// MemberReadsThroughARegisterMatchTheExecutor).
TEST_F(DirectPathTest, MemberFormsThroughAHeldObjectMatchTheCopy) {
    // The step and compound member forms (finc_prop … bitxor_prop) on an
    // object held in a local or as `this` use it where it lies; the same
    // object in a register is read into a counted copy first.  Over every
    // member kind and operand value both leave the same member, register 0
    // and object counts.
    const auto& forms = kStepAndCompoundPropForms;
    Class* cls = programClass("Held", {"v"});
    ValueSlot held;
    ASSERT_TRUE(cls->newInstance(ctx, held));
    ValueSlot& m = *held.fieldRef(0, 0);
    const uint64_t baseCounts = held.object()->countWord();
    int compared = 0;
    for (const PropForm& f : forms) {
        for (Val a : kValues) {
            for (Val b : kValues) {
                if (!f.valued && (b.kind != VT_VOID)) continue;
                if (raisesWith(f.op == OP_DIV_PROP ? OP_DIV : f.op == OP_MOD_PROP ? OP_MOD : f.op, b)) continue;
                Operand value;
                if (f.valued && !immediateOf(b, value)) continue;
                struct Result {
                    uint8_t memberKind, r0Kind;
                    uint64_t memberBits, r0Bits, counts;
                    bool raised;
                };
                auto runWith = [&](Operand object) {
                    ctx->frameStack->truncate(0);
                    local(Empty());
                    slot(0).assign(held);
                    r(1).assign(held);
                    ctx->currentObject.assign(held);
                    m.setLong(0);  // an emptied member keeps its last payload: the same one each run
                    setVal(m, a);
                    setVal(r(0), Int(99));
                    r(3).clear();
                    CodeAssembler asm_;
                    guarded(asm_, CLS_EXCEPTION, [&] {
                        if (f.valued) asm_.emit(f.op, {object, imm(0), imm(0), value});
                        else asm_.emit(f.op, {object, imm(0), imm(0)});
                    });
                    run(asm_);
                    Result res{m.kind(), r(0).kind(), m.payload, r(0).payload, 0, caught()};
                    ctx->frameStack->truncate(0);
                    r(1).clear();
                    ctx->currentObject.clear();
                    res.counts = held.object()->countWord();
                    r(0).clear();
                    return res;
                };
                const Result copy = runWith(reg(1));
                for (Operand object : {stack(0), thisObject(0)}) {
                    const Result direct = runWith(object);
                    ++compared;
                    const std::string what = std::string(f.name) + " member kind " + std::to_string(a.kind) +
                                             ", value kind " + std::to_string(b.kind) + ", held in " +
                                             (object.kind == 7 ? "a local" : "this");
                    EXPECT_EQ(direct.memberKind, copy.memberKind) << what;
                    EXPECT_EQ(direct.memberBits, copy.memberBits) << what;
                    EXPECT_EQ(direct.r0Kind, copy.r0Kind) << what;
                    EXPECT_EQ(direct.r0Bits, copy.r0Bits) << what;
                    EXPECT_EQ(direct.raised, copy.raised) << what;
                    EXPECT_EQ(direct.counts, baseCounts) << what;
                    EXPECT_EQ(copy.counts, baseCounts) << what;
                }
            }
        }
    }
    EXPECT_GT(compared, 500);
    held.clear();
    cls->dropRootReference();
}

TEST_F(DirectPathTest, MemberFormsThroughAMemberOfThisMatchTheCopy) {
    // Every member form on an object that a member of the current object
    // holds is done under that member's short hold, the object uncounted;
    // the same object in a register goes through a counted copy and the
    // member operations.  Over every member kind, operand value and place,
    // and register 0 holding an int or a reference (let go by the form),
    // both leave the same member, register 0, raise and object counts.
    std::vector<PropForm> forms{{"member", OP_MEMBER, false}, {"mov_prop", OP_MOV_PROP, true}};
    forms.insert(forms.end(), std::begin(kStepAndCompoundPropForms), std::end(kStepAndCompoundPropForms));
    Class* cls = programClass("Target", {"v"});
    Class* holderClass = programClass("Holder", {"target"});
    ValueSlot held, holder, other;
    ASSERT_TRUE(cls->newInstance(ctx, held));
    ASSERT_TRUE(cls->newInstance(ctx, other));
    ASSERT_TRUE(holderClass->newInstance(ctx, holder));
    holder.fieldRef(0, 0)->assignField(held);
    ValueSlot& m = *held.fieldRef(0, 0);
    const uint64_t baseCounts = held.object()->countWord(), otherCounts = other.object()->countWord();
    int compared = 0;
    for (const PropForm& f : forms) {
        for (Val a : kValues) {
            for (Val b : kValues) {
                for (Where where : {IN_SLOT, IN_REGISTER, IMMEDIATE}) {
                    if (!f.valued && (b.kind != VT_VOID || where != IN_SLOT)) continue;
                    if (raisesWith(f.op == OP_DIV_PROP ? OP_DIV : f.op == OP_MOD_PROP ? OP_MOD : f.op, b)) continue;
                    Operand value = where == IN_SLOT ? stack(1) : reg(2);
                    if (where == IMMEDIATE && !immediateOf(b, value)) continue;
                    for (bool r0Object : {false, true}) {
                        struct Result {
                            uint8_t memberKind, r0Kind;
                            uint64_t memberBits, r0Bits, counts, otherCounts;
                            bool raised;
                        };
                        auto runWith = [&](Operand object) {
                            ctx->frameStack->truncate(0);
                            local(Empty());
                            local(Empty());
                            setVal(slot(1), b);
                            setVal(r(2), b);
                            r(1).assign(held);
                            ctx->currentObject.assign(holder);
                            m.setLong(0);
                            setVal(m, a);
                            if (r0Object) r(0).assign(other);
                            else setVal(r(0), Int(99));
                            r(3).clear();
                            CodeAssembler asm_;
                            guarded(asm_, CLS_EXCEPTION, [&] {
                                if (f.valued) asm_.emit(f.op, {object, imm(0), imm(0), value});
                                else asm_.emit(f.op, {object, imm(0), imm(0)});
                            });
                            run(asm_);
                            Result res{m.kind(), r(0).kind(), m.payload, r(0).payload, 0, 0, caught()};
                            if (res.r0Kind == VT_OBJECT)
                                res.r0Bits = res.r0Bits == uintptr_t(other.object()) ? 1 : res.r0Bits == uintptr_t(held.object()) ? 2 : 3;
                            ctx->frameStack->truncate(0);
                            r(1).clear();
                            r(2).clear();
                            r(0).clear();
                            ctx->currentObject.clear();
                            res.counts = held.object()->countWord();
                            res.otherCounts = other.object()->countWord();
                            return res;
                        };
                        const Result copy = runWith(reg(1));
                        const Result direct = runWith(member(0, 0));
                        ++compared;
                        const std::string what = std::string(f.name) + " member kind " + std::to_string(a.kind) +
                                                 ", value kind " + std::to_string(b.kind) + " from " +
                                                 std::to_string(int(where)) + (r0Object ? ", r0 an object" : "");
                        EXPECT_EQ(direct.memberKind, copy.memberKind) << what;
                        EXPECT_EQ(direct.memberBits, copy.memberBits) << what;
                        EXPECT_EQ(direct.r0Kind, copy.r0Kind) << what;
                        EXPECT_EQ(direct.r0Bits, copy.r0Bits) << what;
                        EXPECT_EQ(direct.raised, copy.raised) << what;
                        EXPECT_EQ(direct.counts, baseCounts) << what;
                        EXPECT_EQ(copy.counts, baseCounts) << what;
                        EXPECT_EQ(direct.otherCounts, otherCounts) << what;
                        EXPECT_EQ(copy.otherCounts, otherCounts) << what;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);

    // The member's write lock busy (a reader in on another thread): the
    // step waits for it the general way and counts nothing over.
    setVal(m, Int(5));
    std::atomic<int> phase{0};
    std::thread reader([&] {
        m.lockRead();
        phase = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m.unlockRead();
    });
    while (phase.load() == 0) std::this_thread::yield();
    ctx->frameStack->truncate(0);
    ctx->currentObject.assign(holder);
    setVal(r(0), Int(99));
    CodeAssembler asm_;
    asm_.emit(OP_BINC_PROP, {member(0, 0), imm(0), imm(0)});
    run(asm_);
    reader.join();
    EXPECT_EQ(m.kind(), VT_INT);
    EXPECT_EQ(m.asInt(), 6);
    EXPECT_EQ(r(0).asInt(), 5);
    ctx->currentObject.clear();
    r(0).clear();
    EXPECT_EQ(held.object()->countWord(), baseCounts);

    holder.clear();
    other.clear();
    held.clear();
    holderClass->dropRootReference();
    cls->dropRootReference();
}

TEST_F(DirectPathTest, MemberReadsAndCompoundsOnEveryLayoutMatchTheCopy) {
    // Member reads and the compound member forms through an object held in a
    // local or as `this` find the member in line and compute in place; the
    // same object in a register goes through a counted copy and the member
    // operations.  Over objects with no field, one, three and twenty (the
    // last with its table outside the object's block), a member index past
    // the last, members of every kind, and operands in a frame slot, a
    // register and the instruction (zero divisors included), both leave the
    // same member, register 0, raise and object counts.
    std::vector<const char*> twenty;
    static const char* const kNames[] = {"f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",
                                         "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19"};
    twenty.assign(std::begin(kNames), std::end(kNames));
    struct Layout {
        const char* name;
        std::vector<const char*> fields;
        int32_t index;
    };
    const Layout layouts[] = {
        {"NoField", {}, 0},      {"OneField", {"a"}, 0},         {"ThreeFields", {"a", "b", "c"}, 2},
        {"Past", {"a", "b"}, 2}, {"TwentyFields", twenty, 18},
    };
    const uint32_t ops[] = {OP_MEMBER,   OP_SHL_PROP, OP_SHR_PROP, OP_ADD_PROP,    OP_SUB_PROP,   OP_MUL_PROP,
                            OP_DIV_PROP, OP_MOD_PROP, OP_BITAND_PROP, OP_BITOR_PROP, OP_BITXOR_PROP};
    int compared = 0;
    for (const Layout& l : layouts) {
        Class* cls = programClass(l.name, l.fields);
        ValueSlot held;
        ASSERT_TRUE(cls->newInstance(ctx, held));
        ValueSlot* m = held.fieldRef(0, l.index);
        ValueSlot scratch;  // stands for the member where the object has none
        ValueSlot& member = m ? *m : scratch;
        const uint64_t baseCounts = held.object()->countWord();
        for (uint32_t op : ops) {
            for (Val a : kValues) {
                for (Val b : kValues) {
                    for (Where where : {IN_SLOT, IN_REGISTER, IMMEDIATE}) {
                        if (op == OP_MEMBER && (b.kind != VT_VOID || where != IN_SLOT)) continue;
                        Operand value = stack(1);
                        if (where == IN_REGISTER) value = reg(2);
                        if (where == IMMEDIATE && !immediateOf(b, value)) continue;
                        struct Result {
                            uint8_t memberKind, r0Kind;
                            uint64_t memberBits, r0Bits, counts;
                            bool raised;
                        };
                        auto runWith = [&](Operand object) {
                            ctx->frameStack->truncate(0);
                            local(Empty());
                            local(Empty());
                            slot(0).assign(held);
                            setVal(slot(1), b);
                            setVal(r(2), b);
                            r(1).assign(held);
                            ctx->currentObject.assign(held);
                            member.setLong(0);
                            setVal(member, a);
                            setVal(r(0), Int(99));
                            r(3).clear();
                            CodeAssembler asm_;
                            guarded(asm_, CLS_EXCEPTION, [&] {
                                if (op == OP_MEMBER) asm_.emit(op, {object, imm(0), imm(l.index)});
                                else asm_.emit(op, {object, imm(0), imm(l.index), value});
                            });
                            run(asm_);
                            Result res{member.kind(), r(0).kind(), member.payload, r(0).payload, 0, caught()};
                            ctx->frameStack->truncate(0);
                            r(1).clear();
                            r(2).clear();
                            ctx->currentObject.clear();
                            res.counts = held.object()->countWord();
                            r(0).clear();
                            return res;
                        };
                        const Result copy = runWith(reg(1));
                        for (Operand object : {stack(0), thisObject(0)}) {
                            const Result direct = runWith(object);
                            ++compared;
                            const std::string what = std::string(l.name) + " op " + std::to_string(op) +
                                                     " member kind " + std::to_string(a.kind) + ", value kind " +
                                                     std::to_string(b.kind) + " from " + std::to_string(int(where)) +
                                                     ", held in " + (object.kind == 7 ? "a local" : "this");
                            EXPECT_EQ(direct.memberKind, copy.memberKind) << what;
                            EXPECT_EQ(direct.memberBits, copy.memberBits) << what;
                            EXPECT_EQ(direct.r0Kind, copy.r0Kind) << what;
                            EXPECT_EQ(direct.r0Bits, copy.r0Bits) << what;
                            EXPECT_EQ(direct.raised, copy.raised) << what;
                            EXPECT_EQ(direct.counts, baseCounts) << what;
                            EXPECT_EQ(copy.counts, baseCounts) << what;
                        }
                    }
                }
            }
        }
        scratch.clear();
        held.clear();
        cls->dropRootReference();
    }
    EXPECT_GT(compared, 10000);
}

TEST_F(DirectPathTest, ReferenceMovesMatchTheGeneralPath) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot madeA, madeB, holder;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ValueSlot& field = *holder.fieldRef(0, 0);
    ctx->currentObject.assign(holder);
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    Array* array = runtime->newArray();
    ASSERT_TRUE(array->allocate(ctx, VT_OBJECT, 3));
    ValueSlot arrayHolder;
    arrayHolder.setObjectRef(array);
    array->dropRootReference();

    enum Content { NOTHING, AN_INT, FIRST, SECOND };
    auto put = [&](ValueSlot& s, int c) {
        if (c == NOTHING) s.clear();
        else if (c == AN_INT) s.setInt(-3);
        else s.setObjectRef(objects[c - FIRST]);
    };
    struct State {
        uint8_t kinds[8];
        uint64_t payloads[8];
        uint64_t counts[2];
        uint32_t frameCount;
        uint8_t elementKinds[3];
        uint64_t elementPayloads[3];
    };
    auto capture = [&] {
        State s{};
        const ValueSlot* cells[8] = {&r(0), &r(1), &r(2), &field, &slot(0), &slot(1), &slot(2), &slot(3)};
        for (int i = 0; i < 8; ++i) {
            const bool present = i < 4 || uint32_t(i - 4) < ctx->frameStack->count;
            s.kinds[i] = present ? cells[i]->kind() : 0xFF;
            s.payloads[i] = present ? cells[i]->payload : 0;
        }
        for (int i = 0; i < 2; ++i) s.counts[i] = objects[i]->countWord();
        s.frameCount = ctx->frameStack->count;
        return s;
    };
    // Once the frame, the registers and the elements are emptied again, each
    // object is back at the counts it started with: no reference was lost
    // or left over.
    const uint64_t baseCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
    auto settle = [&](const std::string& what) {
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 3; ++i) r(i).clear();
        field.clear();
        ValueSlot index, nothing;
        for (int i = 0; i < 3; ++i) {
            index.setInt(i);
            array->writeElement(ctx, index, nothing);
        }
        EXPECT_EQ(objects[0]->countWord(), baseCounts[0]) << what << ": counts of the first object";
        EXPECT_EQ(objects[1]->countWord(), baseCounts[1]) << what << ": counts of the second object";
    };
    auto expectSame = [](const State& loop, const State& general, const std::string& what) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(loop.kinds[i], general.kinds[i]) << what << ": kind of cell " << i;
            EXPECT_EQ(loop.payloads[i], general.payloads[i]) << what << ": payload of cell " << i;
        }
        EXPECT_EQ(loop.counts[0], general.counts[0]) << what << ": counts of the first object";
        EXPECT_EQ(loop.counts[1], general.counts[1]) << what << ": counts of the second object";
        EXPECT_EQ(loop.frameCount, general.frameCount) << what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loop.elementKinds[i], general.elementKinds[i]) << what << ": kind of element " << i;
            EXPECT_EQ(loop.elementPayloads[i], general.elementPayloads[i]) << what << ": payload of element " << i;
        }
    };

    // mov and push, against the executor and the general push.
    struct MoveForm {
        const char* name;
        uint32_t op;
        std::vector<Operand> operands;
    };
    const MoveForm moves[] = {
        {"mov slot, slot", OP_MOV, {stack(0), stack(1)}},   {"mov slot, r2", OP_MOV, {stack(0), reg(2)}},
        {"mov slot, r0", OP_MOV, {stack(0), reg(0)}},       {"mov slot, int", OP_MOV, {stack(0), imm(9)}},
        {"mov r1, slot", OP_MOV, {reg(1), stack(1)}},       {"mov r1, r2", OP_MOV, {reg(1), reg(2)}},
        {"mov r0, slot", OP_MOV, {reg(0), stack(1)}},       {"mov r0, int", OP_MOV, {reg(0), imm(9)}},
        {"mov slot, itself", OP_MOV, {stack(0), stack(0)}}, {"push slot", OP_PUSH, {stack(1)}},
        {"push r2", OP_PUSH, {reg(2)}},                     {"push r0", OP_PUSH, {reg(0)}},
        {"mov member, slot", OP_MOV, {member(0, 0), stack(1)}}, {"mov member, r0", OP_MOV, {member(0, 0), reg(0)}},
        {"mov member, int", OP_MOV, {member(0, 0), imm(9)}}, {"mov slot, member", OP_MOV, {stack(0), member(0, 0)}},
    };
    int compared = 0;
    // A thread's own frame stack holds root references; an escaped frame,
    // whose slots a closure keeps, holds owner edges: both kinds of slot.
    ASSERT_TRUE(ctx->frameStack->rootSlots);
    for (bool rooted : {true, false})
    for (const MoveForm& f : moves) {
        ctx->frameStack->rootSlots = rooted;
        CodeAssembler asm_;
        emitWith(asm_, f.op, f.operands);
        asm_.emit(OP_EXIT);
        prepare(asm_);
        for (int c = 0; c < 4 * 4 * 4 * 4 * 4 * 4; ++c) {
            auto setUp = [&] {
                ctx->frameStack->truncate(0);
                ctx->frameStack->appendEmpty();
                ctx->frameStack->appendEmpty();
                put(slot(0), c % 4);
                put(slot(1), c / 4 % 4);
                put(r(0), c / 16 % 4);
                put(r(1), c / 64 % 4);
                put(r(2), c / 256 % 4);
                put(field, c / 1024 % 4);
            };
            setUp();
            ctx->pc = 0;
            ASSERT_EQ(ctx->run(), 0);
            const State loop = capture();
            settle(std::string(f.name) + " through the loop, contents " + std::to_string(c));
            setUp();
            ctx->pc = 0;
            ctx->instructionLength = f.op == OP_MOV ? 28 : 16;
            if (f.op == OP_MOV) {
                ctx->executeMove();
            } else {
                ValueSlot t;
                ctx->readOperand(0, t);
                ctx->frameStack->capture(t);
                t.clear();
            }
            ctx->instructionLength = 0;
            const State general = capture();
            settle(std::string(f.name) + " through the executor, contents " + std::to_string(c));
            expectSame(loop, general, std::string(f.name) + (rooted ? "" : " (edges)") + " with contents " +
                                          std::to_string(c));
            ++compared;
        }
    }
    ctx->frameStack->truncate(0);
    ctx->frameStack->rootSlots = true;

    // The element forms: slot 2 holds the array for the direct path,
    // register 3 the same array for the executor.
    struct ElementForm {
        const char* name;
        uint32_t op;
        std::vector<Operand> operands;  // after the array or object operand
        bool onObject;                  // the operand is the object holding the member, not the array
        bool throughThis = false;       // the direct form names the object as the current object
    };
    const ElementForm elements[] = {
        {"load element", OP_LOAD_ELEMENT, {imm(1)}, false},
        {"load element by slot", OP_LOAD_ELEMENT, {stack(3)}, false},
        {"mov_elem from slot", OP_MOV_ELEM, {imm(1), stack(1)}, false},
        {"mov_elem from r2", OP_MOV_ELEM, {imm(1), reg(2)}, false},
        {"mov_elem from r0", OP_MOV_ELEM, {imm(0), reg(0)}, false},
        {"mov_elem int", OP_MOV_ELEM, {imm(2), imm(4)}, false},
        {"member", OP_MEMBER, {imm(0), imm(0)}, true},
        {"mov_prop from slot", OP_MOV_PROP, {imm(0), imm(0), stack(1)}, true},
        {"mov_prop from r2", OP_MOV_PROP, {imm(0), imm(0), reg(2)}, true},
        {"mov_prop from r0", OP_MOV_PROP, {imm(0), imm(0), reg(0)}, true},
        {"mov_prop int", OP_MOV_PROP, {imm(0), imm(0), imm(4)}, true},
        {"mov_prop long", OP_MOV_PROP, {imm(0), imm(0), lng(-5)}, true},
        {"mov_prop from slot through this", OP_MOV_PROP, {imm(0), imm(0), stack(1)}, true, true},
        {"mov_prop from r0 through this", OP_MOV_PROP, {imm(0), imm(0), reg(0)}, true, true},
        {"mov_prop double through this", OP_MOV_PROP, {imm(0), imm(0), dbl(0.5)}, true, true},
    };
    for (const ElementForm& f : elements) {
        CodeAssembler viaLocal, viaRegister;
        std::vector<Operand> local = {f.throughThis ? thisObject() : stack(2)}, held = {reg(3)};
        local.insert(local.end(), f.operands.begin(), f.operands.end());
        held.insert(held.end(), f.operands.begin(), f.operands.end());
        emitWith(viaLocal, f.op, local);
        viaLocal.emit(OP_EXIT);
        emitWith(viaRegister, f.op, held);
        viaRegister.emit(OP_EXIT);
        std::vector<uint8_t> localCode = viaLocal.finish(), registerCode = viaRegister.finish();
        for (int c = 0; c < 4 * 4 * 4 * 4 * 4 * 4; ++c) {
            State states[2];
            for (int pass = 0; pass < 2; ++pass) {
                ctx->frameStack->truncate(0);
                for (int i = 0; i < 4; ++i) ctx->frameStack->appendEmpty();
                slot(2).assign(f.onObject ? holder : arrayHolder);
                slot(3).setInt(1);
                r(3).assign(f.onObject ? holder : arrayHolder);
                put(field, c / 1024 % 4);
                put(slot(1), c % 4);
                put(r(0), c / 4 % 4);
                put(r(2), c / 16 % 4);
                // Elements 0 and 1 hold nothing or an object, as c says; 2
                // nothing.
                ValueSlot e;
                for (int i = 0; i < 3; ++i) {
                    const int content = i < 2 ? c / (64 << (2 * i)) % 4 : NOTHING;
                    put(e, content == AN_INT ? NOTHING : content);
                    ValueSlot index;
                    index.setInt(i);
                    array->writeElement(ctx, index, e);
                }
                e.clear();
                std::vector<uint8_t>& body = pass == 0 ? localCode : registerCode;
                ctx->setCode(body.data(), int32_t(body.size()));
                ctx->pc = 0;
                ASSERT_EQ(ctx->run(), 0);
                states[pass] = capture();
                ValueSlot index;
                for (int i = 0; i < 3; ++i) {
                    index.setInt(i);
                    ValueSlot element;
                    array->readElementAt(ctx, index, element);
                    states[pass].elementKinds[i] = element.kind();
                    states[pass].elementPayloads[i] = element.payload;
                    element.clear();
                }
                settle(std::string(f.name) + (pass == 0 ? " on a local" : " on a register") + ", contents " +
                       std::to_string(c));
            }
            expectSame(states[0], states[1], std::string(f.name) + " with contents " + std::to_string(c));
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000);

    settle("at the end");
    r(3).clear();
    ctx->currentObject.clear();
    holder.clear();
    arrayHolder.clear();
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// What the reference tests below put in a slot: nothing, an int, one of two
// objects, or a text.
enum RefContent { R_NOTHING, R_INT, R_FIRST, R_SECOND, R_TEXT, R_CONTENTS };

void putRef(ValueSlot& s, int c, gcObject* const objects[2]) {
    switch (c) {
        case R_NOTHING: s.clear(); break;
        case R_INT: s.setInt(-3); break;
        case R_TEXT: s.setString("text", 4); break;
        default: s.setObjectRef(objects[c - R_FIRST]); break;
    }
}

// cmp with references and nilptr: every pairing of operand places (nilptr,
// a frame slot, a register, a member and a captured variable of the current
// object, a lock-protected frame slot) and of contents leaves the same
// compare flag through the run loop as through the executor, and every
// object's counts as they were.
TEST_F(DirectPathTest, ReferenceComparesMatchTheExecutor) {
    Class* cls = programClass("Ref", {"a", "b"});
    ValueSlot holder, madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    Closesure* closure = runtime->newClosure();
    ASSERT_NE(closure, nullptr);
    closure->ensure(2);
    holder.bindClosure(closure);
    closure->dropRootReference();
    ctx->currentObject.assign(holder);
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    const uint64_t baseCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
    ValueSlot* members[2] = {holder.fieldRef(0, 0), holder.fieldRef(0, 1)};
    ValueSlot* captured[2] = {closure->slot(0), closure->slot(1)};
    ASSERT_TRUE(members[0] && members[1] && captured[0] && captured[1]);

    enum Place { NIL, SLOT, REGISTER, MEMBER_OF_THIS, CAPTURED_VAR, SHARED_SLOT, PLACES };
    auto operandAt = [](int place, int n) -> Operand {
        switch (place) {
            case NIL: return nil();
            case SLOT: return stack(n);
            case REGISTER: return reg(n + 1);
            case MEMBER_OF_THIS: return member(0, n);
            case CAPTURED_VAR: return {OPK_CLOSURE, int64_t(n)};
            default: return stack(n + 2);
        }
    };
    int compared = 0;
    for (int pa = 0; pa < PLACES; ++pa)
    for (int pb = 0; pb < PLACES; ++pb) {
        CodeAssembler asm_;
        asm_.emit(OP_CMP, {operandAt(pa, 0), operandAt(pb, 1)});
        asm_.emit(OP_EXIT);
        prepare(asm_);
        for (int ca = 0; ca < R_CONTENTS; ++ca)
        for (int cb = 0; cb < R_CONTENTS; ++cb) {
            if ((pa == NIL && ca != R_NOTHING) || (pb == NIL && cb != R_NOTHING)) continue;
            auto setUp = [&] {
                ctx->frameStack->truncate(0);
                for (int i = 0; i < 4; ++i) ctx->frameStack->appendEmpty();
                slot(2).markShared();
                slot(3).markShared();
                const int contents[2] = {ca, cb};
                for (int n = 0; n < 2; ++n) {
                    putRef(slot(n), contents[n], objects);
                    putRef(r(n + 1), contents[n], objects);
                    putRef(*members[n], contents[n], objects);
                    putRef(*captured[n], contents[n], objects);
                    putRef(slot(n + 2), contents[n], objects);
                }
                ctx->compareFlag = 7;
            };
            auto settle = [&](const std::string& what) {
                ctx->frameStack->truncate(0);
                for (int n = 0; n < 2; ++n) {
                    r(n + 1).clear();
                    members[n]->clear();
                    captured[n]->clear();
                }
                EXPECT_EQ(objects[0]->countWord(), baseCounts[0]) << what << ": counts of the first object";
                EXPECT_EQ(objects[1]->countWord(), baseCounts[1]) << what << ": counts of the second object";
            };
            const std::string what = "cmp place " + std::to_string(pa) + " holding " + std::to_string(ca) +
                                     " with place " + std::to_string(pb) + " holding " + std::to_string(cb);
            setUp();
            ctx->pc = 0;
            ASSERT_EQ(ctx->run(), 0);
            const int32_t loop = ctx->compareFlag;
            const uint64_t loopCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
            settle(what + " through the loop");
            setUp();
            ctx->pc = 0;
            ctx->instructionLength = 28;
            ctx->execCmp();
            ctx->instructionLength = 0;
            const int32_t executor = ctx->compareFlag;
            const uint64_t executorCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
            settle(what + " through the executor");
            EXPECT_EQ(loop, executor) << what;
            EXPECT_EQ(loopCounts[0], executorCounts[0]) << what;
            EXPECT_EQ(loopCounts[1], executorCounts[1]) << what;
            ++compared;
        }
    }
    EXPECT_GT(compared, 500);
    ctx->frameStack->truncate(0);
    ctx->currentObject.clear();
    holder.clear();
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// member through an object a register holds: register 0 (holder and
// destination at once, as `a.next.value` leaves it) or another register,
// against the same object in a lock-protected frame slot, which the executor
// reads into a counted copy.  Over every content of the member and of
// register 0 both leave the same register 0 and counts, and both raise for
// a register holding no object.
TEST_F(DirectPathTest, MemberReadsThroughARegisterMatchTheExecutor) {
    Class* cls = programClass("Link", {"v"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    ValueSlot& field = *madeA.fieldRef(0, 0);
    const uint64_t baseCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
    struct Result {
        uint8_t r0Kind;
        uint64_t r0Bits, counts[2];
        bool raised;
    };
    int compared = 0;
    for (int holderContent : {R_NOTHING, R_INT, R_FIRST})
    for (int fieldContent = 0; fieldContent < R_CONTENTS; ++fieldContent)
    for (int r0Content = 0; r0Content < R_CONTENTS; ++r0Content) {
        // Through register 0 the holder is register 0 itself.
        for (int holderRegister : {0, 3}) {
            if (holderRegister == 0 && r0Content != holderContent) continue;
            auto runWith = [&](Operand holderOperand) {
                ctx->frameStack->truncate(0);
                ctx->frameStack->appendEmpty();
                slot(0).markShared();
                putRef(slot(0), holderContent, objects);
                putRef(r(holderRegister), holderContent, objects);
                if (holderRegister != 0) putRef(r(0), r0Content, objects);
                putRef(field, fieldContent, objects);
                r(3).clear();
                if (holderRegister == 3) putRef(r(3), holderContent, objects);
                r(2).clear();
                CodeAssembler asm_;
                int caughtAt = asm_.label();
                asm_.emit(OP_MAPSEH, {sysClass(int32_t(CLS_EXCEPTION)), to(caughtAt)});
                asm_.emit(OP_INST_SEH, {imm(0)});
                asm_.emit(OP_MEMBER, {holderOperand, imm(0), imm(0)});
                asm_.emit(OP_UIST_SEH, {imm(0)});
                asm_.emit(OP_EXIT);
                asm_.bind(caughtAt);
                asm_.emit(OP_MOVI, {reg(2), imm(1)});
                asm_.emit(OP_EXIT);
                run(asm_);
                Result res{r(0).kind(), r(0).payload, {0, 0}, r(2).kind() == VT_INT};
                // Holders let go: what is left counts register 0 and the member.
                ctx->frameStack->truncate(0);
                if (holderRegister != 0) r(holderRegister).clear();
                ctx->pendingException.clear();
                for (int i = 0; i < 2; ++i) res.counts[i] = objects[i]->countWord();
                r(0).clear();
                field.clear();
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(objects[i]->countWord(), baseCounts[i]) << "object " << i << " left counted";
                return res;
            };
            const Result direct = runWith(reg(holderRegister));
            const Result executor = runWith(stack(0));
            const std::string what = "holder in r" + std::to_string(holderRegister) + " holding " +
                                     std::to_string(holderContent) + ", member " + std::to_string(fieldContent) +
                                     ", r0 " + std::to_string(r0Content);
            EXPECT_EQ(direct.raised, executor.raised) << what;
            EXPECT_EQ(direct.r0Kind, executor.r0Kind) << what;
            if (direct.r0Kind != VT_STRING) { EXPECT_EQ(direct.r0Bits, executor.r0Bits) << what; }
            EXPECT_EQ(direct.counts[0], executor.counts[0]) << what;
            EXPECT_EQ(direct.counts[1], executor.counts[1]) << what;
            ++compared;
        }
    }
    EXPECT_GT(compared, 60);
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// Register 0 holding the only reference to the object it is read through:
// the object goes once the member's value is in register 0, and the value
// read (an object the going one held) stays, counted for register 0.
TEST_F(DirectPathTest, AnObjectOnlyRegisterZeroHeldGoesAfterItsMemberIsRead) {
    Class* cls = programClass("Link", {"next"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* b = madeB.object();
    madeA.fieldRef(0, 0)->assign(madeB);
    madeB.clear();  // b: held by a's member alone
    r(0).moveFrom(madeA);  // a: held by register 0 alone
    const uint64_t before = runtime->gcHeap.objectCount();
    CodeAssembler asm_;
    asm_.emit(OP_MEMBER, {reg(0), imm(0), imm(0)});
    asm_.emit(OP_EXIT);
    ASSERT_EQ(run(asm_), 0);
    EXPECT_EQ(r(0).kind(), VT_OBJECT);
    EXPECT_EQ(r(0).object(), b);
    EXPECT_EQ(runtime->gcHeap.objectCount(), before - 1) << "the object read through is gone";
    r(0).clear();
    EXPECT_EQ(runtime->gcHeap.objectCount(), before - 2) << "register 0's reference was the last";
    cls->dropRootReference();
}

// Object references coming back into registers: a restore of the five
// registers after a save (pushar … popar) and a pop of a pushed slot into a
// register, over every content of the registers and the slot, on the
// thread's own stack and on an escaped one: each register ends as it would
// after an assignment, and every object's counts come back to where they
// were once everything is let go.
TEST_F(DirectPathTest, ReferencesRestoredOrPoppedIntoRegistersKeepTheirCounts) {
    Class* cls = programClass("Held", {"v"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    const uint64_t baseCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
    auto expectBase = [&](const std::string& what) {
        EXPECT_EQ(objects[0]->countWord(), baseCounts[0]) << what << ": counts of the first object";
        EXPECT_EQ(objects[1]->countWord(), baseCounts[1]) << what << ": counts of the second object";
    };
    const int kinds[4] = {R_NOTHING, R_INT, R_FIRST, R_SECOND};
    for (bool rooted : {true, false}) {
        ctx->frameStack->rootSlots = rooted;
        ctx->registerSave->rootSlots = rooted;
        // pushar; registers overwritten; popar: each register back as saved
        // (register 2 given a reference too, or left as saved).
        for (bool overwriteR2 : {true, false})
        for (int c = 0; c < 4 * 4 * 4; ++c) {
            const int saved[3] = {kinds[c % 4], kinds[c / 4 % 4], kinds[c / 16 % 4]};
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 3; ++i) putRef(r(i), saved[i], objects);
            ctx->frameStack->appendEmpty();
            putRef(slot(0), R_SECOND, objects);
            CodeAssembler asm_;
            asm_.emit(OP_PUSHAR);
            asm_.emit(OP_MOV, {reg(0), stack(0)});
            asm_.emit(OP_MOV, {reg(1), imm(5)});
            if (overwriteR2) asm_.emit(OP_MOV, {reg(2), stack(0)});
            asm_.emit(OP_POPAR);
            asm_.emit(OP_EXIT);
            ASSERT_EQ(run(asm_), 0);
            const std::string what = std::string(rooted ? "" : "escaped, ") + "restore of contents " + std::to_string(c) +
                                     (overwriteR2 ? "" : ", r2 kept");
            for (int i = 0; i < 3; ++i) {
                ValueSlot expected;
                putRef(expected, saved[i], objects);
                EXPECT_EQ(r(i).kind(), expected.kind()) << what << ": register " << i;
                EXPECT_EQ(r(i).payload, expected.payload) << what << ": register " << i;
                expected.clear();
            }
            EXPECT_EQ(ctx->registerSave->count, 0u) << what;
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 3; ++i) r(i).clear();
            expectBase(what);
        }
        // push slot; pop rN against the slot assigned to rN.
        for (int target : {0, 1}) {
            for (int c = 0; c < 4 * 4; ++c) {
                struct State {
                    uint8_t kind;
                    uint64_t bits, counts[2];
                    uint32_t frameCount;
                };
                State states[2];
                for (int pass = 0; pass < 2; ++pass) {
                    ctx->frameStack->truncate(0);
                    ctx->frameStack->appendEmpty();
                    putRef(slot(0), kinds[c % 4], objects);
                    putRef(r(target), kinds[c / 4], objects);
                    if (pass == 0) {
                        CodeAssembler asm_;
                        asm_.emit(OP_PUSH, {stack(0)});
                        asm_.emit(OP_POP, {reg(target)});
                        asm_.emit(OP_EXIT);
                        ASSERT_EQ(run(asm_), 0);
                    } else {
                        r(target).assign(slot(0));  // the general assignment
                    }
                    states[pass] = {r(target).kind(), r(target).payload,
                                    {objects[0]->countWord(), objects[1]->countWord()}, uint32_t(ctx->frameStack->count)};
                    ctx->frameStack->truncate(0);
                    r(0).clear();
                    r(target).clear();
                    expectBase("pop into r" + std::to_string(target) + ", contents " + std::to_string(c));
                }
                const std::string what = std::string(rooted ? "" : "escaped, ") + "pop into r" +
                                         std::to_string(target) + ", contents " + std::to_string(c);
                EXPECT_EQ(states[0].kind, states[1].kind) << what;
                EXPECT_EQ(states[0].bits, states[1].bits) << what;
                EXPECT_EQ(states[0].counts[0], states[1].counts[0]) << what;
                EXPECT_EQ(states[0].counts[1], states[1].counts[1]) << what;
                EXPECT_EQ(states[0].frameCount, states[1].frameCount) << what;
            }
        }
    }
    ctx->frameStack->rootSlots = true;
    ctx->registerSave->rootSlots = true;
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// this to eax and a made object moved into register 0, over every content
// of register 0 and a current object held counted or borrowed: register 0
// ends holding the object counted once, and what it held before is let go.
TEST_F(DirectPathTest, RegisterZeroTakesTheCurrentObjectAsAnAssignmentDoes) {
    Class* cls = programClass("Held", {"v"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    const uint64_t baseCounts[2] = {objects[0]->countWord(), objects[1]->countWord()};
    for (bool borrowed : {false, true})
    for (int c : {R_NOTHING, R_INT, R_FIRST, R_SECOND, R_TEXT}) {
        uint64_t counts[2][2];
        uint8_t kinds[2];
        uint64_t bits[2];
        for (int pass = 0; pass < 2; ++pass) {
            ctx->currentObject.clear();
            if (borrowed) {
                ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(objects[0]));
                ctx->currentObject.flags = VT_OBJECT | ValueSlot::BORROWED;
            } else {
                ctx->currentObject.assign(madeA);
            }
            putRef(r(0), c, objects);
            if (pass == 0) {
                CodeAssembler asm_;
                asm_.emit(OP_THIS_TO_EAX);
                asm_.emit(OP_EXIT);
                ASSERT_EQ(run(asm_), 0);
            } else {
                r(0).assign(ctx->currentObject);
            }
            kinds[pass] = r(0).kind();
            bits[pass] = r(0).payload;
            counts[pass][0] = objects[0]->countWord();
            counts[pass][1] = objects[1]->countWord();
            r(0).clear();
            if (borrowed) ctx->currentObject.flags = VT_VOID;
            ctx->currentObject.clear();
            EXPECT_EQ(objects[0]->countWord(), baseCounts[0]);
            EXPECT_EQ(objects[1]->countWord(), baseCounts[1]);
        }
        const std::string what = std::string(borrowed ? "borrowed" : "counted") + " this, r0 holding " + std::to_string(c);
        EXPECT_EQ(kinds[0], kinds[1]) << what;
        EXPECT_EQ(bits[0], bits[1]) << what;
        EXPECT_EQ(counts[0][0], counts[1][0]) << what;
        EXPECT_EQ(counts[0][1], counts[1][1]) << what;
    }
    // A made object moved into a slot holding the only reference to another:
    // the other goes after the move, the made one keeps its single count.
    for (int c : {R_NOTHING, R_INT, R_FIRST}) {
        ValueSlot made, other;
        ASSERT_TRUE(cls->newInstance(ctx, made));
        ASSERT_TRUE(cls->newInstance(ctx, other));
        gcObject* m = made.object();
        const uint64_t madeCounts = m->countWord();
        if (c == R_FIRST) r(0).moveFrom(other);
        else putRef(r(0), c, objects);
        other.clear();
        const uint64_t before = runtime->gcHeap.objectCount();
        moveIntoSlot(r(0), made);
        EXPECT_EQ(r(0).object(), m);
        EXPECT_EQ(made.kind(), VT_VOID);
        EXPECT_EQ(m->countWord(), madeCounts);
        EXPECT_EQ(runtime->gcHeap.objectCount(), before - (c == R_FIRST ? 1 : 0)) << "contents " << c;
        r(0).clear();
    }
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// A frame's slots go when it is popped (a return): each as clear() lets it
// go.  Over every content a slot may hold (an object held only by the slot,
// an object held elsewhere too, a text, nothing, an int, a lock-protected
// object slot) and over a stack whose slots hold root references or owner
// edges, the objects left alive and the count words are those of clearing
// the same slots one by one, top first.
TEST_F(DirectPathTest, APoppedFrameLetsGoOfItsSlotsAsClearingThemDoes) {
    Class* cls = programClass("Held", {"v"});
    ValueSlot kept;
    ASSERT_TRUE(cls->newInstance(ctx, kept));
    gcObject* other = kept.object();
    ValueSlot text;
    ASSERT_TRUE(text.setString("frame", 5));
    enum Content { SOLE, OTHER, TEXT, NOTHING, INT, SHARED_OTHER, CONTENTS };
    const char* names[] = {"an object held only here", "an object held elsewhere", "a text", "nothing", "an int",
                           "a lock-protected slot holding an object held elsewhere"};
    struct State {
        uint64_t objects, otherCounts;
        int64_t textCount;
        uint64_t count;
    };
    for (bool rooted : {true, false})
    for (int a = 0; a < CONTENTS; ++a)
    for (int b = 0; b < CONTENTS; ++b) {
        State states[2];
        for (int pass = 0; pass < 2; ++pass) {
            Closesure* fs = ctx->frameStack;
            fs->truncate(0);
            fs->rootSlots = rooted;
            // What each pass changes, whatever an earlier one left.
            const uint64_t objectsBefore = runtime->gcHeap.objectCount(), countsBefore = other->countWord();
            local(Int(1));  // the caller's own slot, below the frame
            for (int c : {a, b}) {
                ValueSlot& s = fs->appendEmpty();
                switch (c) {
                    case SOLE: {
                        ValueSlot made;
                        ASSERT_TRUE(cls->newInstance(ctx, made));
                        s.assign(made);
                        made.clear();
                        break;
                    }
                    case OTHER: s.assign(kept); break;
                    case TEXT: s.assign(text); break;
                    case INT: s.setInt(7); break;
                    case SHARED_OTHER: s.assign(kept); s.markShared(); break;
                    default: break;
                }
            }
            const int64_t textBefore = StringBuffer::count(text.text());
            if (pass == 0) {
                fs->pushFrame(2);
                fs->pop();
            } else {
                slot(2).clear();
                slot(1).clear();
                fs->truncate(1);
            }
            states[pass] = {runtime->gcHeap.objectCount() - objectsBefore, other->countWord() - countsBefore,
                            StringBuffer::count(text.text()) - textBefore, fs->count};
            fs->truncate(0);
            fs->rootSlots = true;
        }
        const std::string what = std::string(rooted ? "" : "owner edges, ") + names[a] + " under " + names[b];
        EXPECT_EQ(states[0].objects, states[1].objects) << what << ": objects alive";
        EXPECT_EQ(states[0].otherCounts, states[1].otherCounts) << what << ": counts of the object held elsewhere";
        EXPECT_EQ(states[0].textCount, states[1].textCount) << what;
        EXPECT_EQ(states[0].count, 1u) << what;
        EXPECT_EQ(states[1].count, 1u) << what;
    }
    text.clear();
    kept.clear();
    cls->dropRootReference();
}

// What register 0 holds after a text was read into it: its kind, whether
// it borrows, its length and text, and the counts gained since the run began
// on a counted text and on the text register 0 held before.
struct TextInRegister0 {
    uint8_t kind;
    bool borrowed;
    uint32_t length;
    std::string text;
    int64_t textCount, registerTextCount;
};
TextInRegister0 seeTextInRegister0(const ValueSlot& r0, const char* counted, int64_t countedBefore,
                                   const char* registerText, int64_t registerTextBefore) {
    const bool text = r0.kind() == VT_STRING;
    return {r0.kind(),
            text && r0.isBorrowed(),
            text ? r0.length : 0,
            text ? std::string(r0.text(), r0.length) : "",
            StringBuffer::count(counted) - countedBefore,
            StringBuffer::count(registerText) - registerTextBefore};
}
void expectSameTextInRegister0(const TextInRegister0& a, const TextInRegister0& b, const std::string& what) {
    EXPECT_EQ(a.kind, b.kind) << what;
    EXPECT_EQ(a.borrowed, b.borrowed) << what;
    EXPECT_EQ(a.length, b.length) << what;
    EXPECT_EQ(a.text, b.text) << what;
    EXPECT_EQ(a.textCount, b.textCount) << what;
    EXPECT_EQ(a.registerTextCount, b.registerTextCount) << what;
}

// load_element of a String[] held in a local and in a member of this
// (the direct forms) against the same array held in a register (the
// executor's assignment): every element kind (a counted text, a literal,
// the empty text, nothing) over every register 0 content (nothing, an int,
// an object, a text, which the direct forms leave to the executor) leaves
// register 0 and the counts of the text and the object the same.  An
// element slot another thread may reach goes the general way too.
TEST_F(DirectPathTest, TextElementLoadsMatchTheExecutor) {
    Class* cls = programClass("Words", {"a"});
    ValueSlot holder, other;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ASSERT_TRUE(cls->newInstance(ctx, other));
    ValueSlot& field = *holder.fieldRef(0, 0);
    ctx->currentObject.assign(holder);
    Array* array = runtime->newArray();
    ASSERT_TRUE(array->allocate(ctx, VT_STRING, 5));
    field.setObjectRef(array);
    array->dropRootReference();
    ValueSlot counted, registerText;
    ASSERT_TRUE(counted.setString("counted", 7));
    ASSERT_TRUE(registerText.setString("in r0", 5));
    auto setElements = [&](bool sharedLast) {
        ValueSlot e, index;
        for (int i = 0; i < 5; ++i) {
            switch (i) {
                case 0: e.assign(counted); break;
                case 1: e.setStringLiteral("literal", 7); break;
                case 2: ASSERT_TRUE(e.setString("", 0)); break;
                case 3: e.clear(); break;
                default: e.assign(counted); break;
            }
            index.setInt(i);
            ASSERT_TRUE(array->writeElement(ctx, index, e));
        }
        e.clear();
        auto* last = const_cast<ValueSlot*>(array->elementSlot(4));
        if (sharedLast) last->markShared();
    };
    enum R0 { NOTHING, AN_INT, AN_OBJECT, A_TEXT, R0_CONTENTS };
    struct State {
        TextInRegister0 r0;
        uint64_t objectCounts;
    };
    const Operand places[3] = {stack(0), member(0, 0), reg(3)};
    const char* placeNames[3] = {"a local", "a member of this", "a register (the executor)"};
    int compared = 0;
    for (bool sharedLast : {false, true})
    for (int element = 0; element < 5; ++element)
    for (int content = 0; content < R0_CONTENTS; ++content) {
        State states[3];
        for (int place = 0; place < 3; ++place) {
            setElements(sharedLast);
            ctx->frameStack->truncate(0);
            localObject(field.object());
            r(3).assign(field);
            switch (content) {
                case NOTHING: r(0).clear(); break;
                case AN_INT: r(0).setInt(5); break;
                case AN_OBJECT: r(0).assign(other); break;
                default: r(0).assign(registerText); break;
            }
            const int64_t textBefore = StringBuffer::count(counted.text());
            const int64_t registerTextBefore = StringBuffer::count(registerText.text());
            const uint64_t objectBefore = other.object()->countWord();
            CodeAssembler a;
            a.emit(OP_LOAD_ELEMENT, {places[place], imm(element)});
            a.emit(OP_EXIT);
            ASSERT_EQ(run(a), 0);
            State& st = states[place];
            st.r0 = seeTextInRegister0(r(0), counted.text(), textBefore, registerText.text(), registerTextBefore);
            st.objectCounts = other.object()->countWord() - objectBefore;
            r(0).clear();
            r(3).clear();
            ctx->frameStack->truncate(0);
        }
        for (int place = 0; place < 2; ++place) {
            const std::string what = std::string("element ") + std::to_string(element) + " from " +
                                     placeNames[place] + ", register 0 content " + std::to_string(content) +
                                     (sharedLast ? ", last element shared" : "");
            expectSameTextInRegister0(states[place].r0, states[2].r0, what);
            EXPECT_EQ(states[place].objectCounts, states[2].objectCounts) << what;
            ++compared;
        }
        // The copy of a counted text is a count of its own.
        if (element == 0 || element == 4) { EXPECT_EQ(states[2].r0.textCount, 1) << element; }
    }
    EXPECT_EQ(compared, 2 * 5 * R0_CONTENTS * 2);
    ctx->currentObject.clear();
    field.clear();
    holder.clear();
    other.clear();
    counted.clear();
    registerText.clear();
    cls->dropRootReference();
}

// A text member read through an object held in a local, a register
// (register 0 itself among them) or as `this` is copied into register 0
// under the member's hold; the same read through a shared frame slot takes
// the executor's counted copy.  Over each kind of text (counted, a literal,
// an empty counted one), a member shared or not and each content register
// 0 held, both leave register 0 the same text with the same counts on it,
// on what register 0 held and on the object read through.
TEST_F(DirectPathTest, TextMemberReadsMatchTheExecutor) {
    Class* cls = programClass("Named", {"name"});
    ValueSlot holder, other, counted, registerText;
    ASSERT_TRUE(cls->newInstance(ctx, holder));
    ASSERT_TRUE(cls->newInstance(ctx, other));
    ASSERT_TRUE(counted.setString("counted", 7));
    ASSERT_TRUE(registerText.setString("in r0", 5));
    gcObject* held = holder.object();
    ValueSlot& field = *holder.fieldRef(0, 0);
    enum Text { COUNTED, LITERAL, EMPTY_COUNTED, TEXTS };
    enum R0 { NOTHING, AN_INT, AN_OBJECT, THE_HOLDER, A_TEXT, R0_CONTENTS };
    struct State {
        TextInRegister0 r0;
        uint64_t otherCounts, heldCounts;
    };
    const Operand places[4] = {stack(0), reg(3), thisObject(0), stack(0)};
    const char* placeNames[4] = {"a local", "a register", "this", "a shared local (the executor)"};
    int compared = 0;
    for (bool sharedMember : {false, true})
    for (int text = 0; text < TEXTS; ++text)
    for (int content = 0; content < R0_CONTENTS; ++content) {
        State states[4];
        for (int place = 0; place < 4; ++place) {
            field.clear();
            if (sharedMember) field.markShared();
            switch (text) {
                case COUNTED: field.assign(counted); break;
                case LITERAL: field.setStringLiteral("literal", 7); break;
                default: ASSERT_TRUE(field.setString("", 0)); break;
            }
            ctx->frameStack->truncate(0);
            ctx->frameStack->appendEmpty();
            if (place == 3) slot(0).markShared();
            slot(0).assign(holder);
            r(3).assign(holder);
            ctx->currentObject.assign(holder);
            switch (content) {
                case NOTHING: r(0).clear(); break;
                case AN_INT: r(0).setInt(5); break;
                case AN_OBJECT: r(0).assign(other); break;
                case THE_HOLDER: r(0).assign(holder); break;
                default: r(0).assign(registerText); break;
            }
            const int64_t textBefore = StringBuffer::count(counted.text());
            const int64_t registerTextBefore = StringBuffer::count(registerText.text());
            const uint64_t otherBefore = other.object()->countWord();
            const uint64_t heldBefore = held->countWord();
            // Register 0 holding the object is itself the register holder.
            const Operand through = place == 1 && content == THE_HOLDER ? reg(0) : places[place];
            CodeAssembler a;
            a.emit(OP_MEMBER, {through, imm(0), imm(0)});
            a.emit(OP_EXIT);
            ASSERT_EQ(run(a), 0);
            State& st = states[place];
            st.r0 = seeTextInRegister0(r(0), counted.text(), textBefore, registerText.text(), registerTextBefore);
            st.otherCounts = other.object()->countWord() - otherBefore;
            st.heldCounts = held->countWord() - heldBefore;
            r(0).clear();
            r(3).clear();
            ctx->currentObject.clear();
            ctx->frameStack->truncate(0);
        }
        for (int place = 0; place < 3; ++place) {
            const std::string what = std::string("text ") + std::to_string(text) + " through " + placeNames[place] +
                                     ", register 0 content " + std::to_string(content) +
                                     (sharedMember ? ", member shared" : "");
            EXPECT_EQ(states[place].r0.kind, VT_STRING) << what;
            expectSameTextInRegister0(states[place].r0, states[3].r0, what);
            EXPECT_EQ(states[place].otherCounts, states[3].otherCounts) << what;
            EXPECT_EQ(states[place].heldCounts, states[3].heldCounts) << what;
            ++compared;
        }
        // The copy of a counted text is a count of its own.
        if (text == COUNTED) { EXPECT_EQ(states[3].r0.textCount, 1); }
    }
    EXPECT_EQ(compared, 2 * TEXTS * R0_CONTENTS * 3);
    field.clear();
    holder.clear();
    other.clear();
    counted.clear();
    registerText.clear();
    cls->dropRootReference();
}

// mov of a text between locals and registers, register 0 as the source
// among them (a text just made or loaded, stored into a local): through the
// run loop and through the executor alike, every cell named keeps the same
// kind, borrowed mark, length and bytes, and the two counted texts the same
// counts.  Sources: a counted text, a literal, an empty counted text (both
// ways make it the empty literal); destinations and register 0: nothing, an
// int, the other counted text, the same counted text, a literal.
TEST_F(DirectPathTest, TextMovesMatchTheExecutor) {
    ValueSlot first, second;
    ASSERT_TRUE(first.setString("first", 5));
    ASSERT_TRUE(second.setString("second!", 7));
    enum Content { NOTHING, AN_INT, FIRST, SECOND, LITERAL, EMPTY_COUNTED, CONTENTS };
    auto put = [&](ValueSlot& s, int c) {
        switch (c) {
            case NOTHING: s.clear(); break;
            case AN_INT: s.setInt(4); break;
            case FIRST: s.assign(first); break;
            case SECOND: s.assign(second); break;
            case LITERAL: s.setStringLiteral("lit", 3); break;
            default: {
                // A counted buffer seen as the empty text.
                s.clear();
                s.payload = uint64_t(reinterpret_cast<uintptr_t>(StringBuffer::allocate(0)));
                s.length = 0;
                s.flags = VT_STRING;
                break;
            }
        }
    };
    struct Cell {
        uint8_t kind;
        bool borrowed;
        std::string text;
    };
    struct State {
        Cell cells[4];  // r0, r1, slot 0, slot 1
        int64_t counts[2];
    };
    const int64_t base[2] = {StringBuffer::count(first.text()), StringBuffer::count(second.text())};
    auto capture = [&] {
        State st{};
        const ValueSlot* cells[4] = {&r(0), &r(1), &slot(0), &slot(1)};
        for (int i = 0; i < 4; ++i) {
            const bool text = cells[i]->kind() == VT_STRING;
            st.cells[i] = {cells[i]->kind(), text && cells[i]->isBorrowed(),
                           text ? std::string(cells[i]->text(), cells[i]->length) : std::to_string(cells[i]->payload)};
        }
        st.counts[0] = StringBuffer::count(first.text()) - base[0];
        st.counts[1] = StringBuffer::count(second.text()) - base[1];
        return st;
    };
    enum Place { R0, R1, S0, S1 };
    auto cell = [&](Place p) -> ValueSlot& { return p == R0 ? r(0) : p == R1 ? r(1) : slot(p == S0 ? 0 : 1); };
    struct MoveForm {
        const char* name;
        std::vector<Operand> operands;
        Place to, from;
    };
    const MoveForm moves[] = {
        {"mov slot, r0", {stack(0), reg(0)}, S0, R0},     {"mov r1, r0", {reg(1), reg(0)}, R1, R0},
        {"mov r0, r0", {reg(0), reg(0)}, R0, R0},         {"mov slot, slot", {stack(0), stack(1)}, S0, S1},
        {"mov r0, slot", {reg(0), stack(1)}, R0, S1},     {"mov r1, slot", {reg(1), stack(1)}, R1, S1},
        {"mov slot, itself", {stack(0), stack(0)}, S0, S0},
    };
    int compared = 0;
    for (const MoveForm& f : moves)
    for (int source : {FIRST, LITERAL, EMPTY_COUNTED})
    for (int destination = 0; destination < CONTENTS; ++destination)
    for (int held = 0; held < CONTENTS; ++held) {
        // Contents for the destination and register 0 only where they are
        // cells of their own.
        if ((f.to == f.from && destination != 0) || ((f.to == R0 || f.from == R0) && held != 0)) continue;
        auto setUp = [&] {
            ctx->frameStack->truncate(0);
            ctx->frameStack->appendEmpty();
            ctx->frameStack->appendEmpty();
            put(cell(f.from), source);
            if (f.to != f.from) put(cell(f.to), destination);
            if (f.to != R0 && f.from != R0) put(r(0), held);
        };
        auto settle = [&](const std::string& what) {
            ctx->frameStack->truncate(0);
            r(0).clear();
            r(1).clear();
            EXPECT_EQ(StringBuffer::count(first.text()), base[0]) << what << ": counts of the first text";
            EXPECT_EQ(StringBuffer::count(second.text()), base[1]) << what << ": counts of the second text";
        };
        const std::string what = std::string(f.name) + ", source " + std::to_string(source) + ", destination " +
                                 std::to_string(destination) + ", register 0 " + std::to_string(held);
        CodeAssembler a;
        emitWith(a, OP_MOV, f.operands);
        a.emit(OP_EXIT);
        setUp();
        ASSERT_EQ(run(a), 0);
        const State loop = capture();
        settle(what + " through the loop");
        setUp();
        ctx->pc = 0;
        ctx->instructionLength = 28;
        ctx->executeMove();
        ctx->instructionLength = 0;
        const State general = capture();
        settle(what + " through the executor");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(loop.cells[i].kind, general.cells[i].kind) << what << ": kind of cell " << i;
            EXPECT_EQ(loop.cells[i].borrowed, general.cells[i].borrowed) << what << ": borrowed mark of cell " << i;
            EXPECT_EQ(loop.cells[i].text, general.cells[i].text) << what << ": value of cell " << i;
        }
        EXPECT_EQ(loop.counts[0], general.counts[0]) << what << ": counts of the first text";
        EXPECT_EQ(loop.counts[1], general.counts[1]) << what << ": counts of the second text";
        ++compared;
    }
    EXPECT_EQ(compared, 291);
    first.clear();
    second.clear();
}

// The restore of the five registers after a save (pushar … popar) where
// register 0 or its save holds a text (`s + " " + f(x)`: the text made
// before the call is put back over the call's result): over every pairing
// of what register 0 held when saved and what it holds at the restore (a
// counted text, a literal, an empty counted text, nothing, an int, an
// object), popar leaves register 0 the same value, with the same counts on
// both texts and on the object, as the general restore (popRegisters), and
// the save empty.  A text in register 1 takes the general way.
TEST_F(DirectPathTest, TextsRestoredIntoRegister0MatchTheGeneralRestore) {
    Class* cls = programClass("Kept", {"v"});
    ValueSlot object, savedText, laterText;
    ASSERT_TRUE(cls->newInstance(ctx, object));
    ASSERT_TRUE(savedText.setString("saved", 5));
    ASSERT_TRUE(laterText.setString("later", 5));
    enum Content { COUNTED, LITERAL, EMPTY_COUNTED, NOTHING, AN_INT, AN_OBJECT, CONTENTS };
    auto put = [&](ValueSlot& s, int content, const ValueSlot& counted) {
        switch (content) {
            case COUNTED: s.assign(counted); break;
            case LITERAL: s.setStringLiteral("literal", 7); break;
            case EMPTY_COUNTED: ASSERT_TRUE(s.setString("", 0)); break;
            case NOTHING: s.clear(); break;
            case AN_INT: s.setInt(-9); break;
            default: s.assign(object); break;
        }
    };
    struct State {
        TextInRegister0 r0;
        int64_t savedLeft, laterLeft;
        uint64_t objectCount;
        uint64_t saveCount;
        uint8_t r1Kind;
    };
    int compared = 0;
    for (bool textInR1 : {false, true})
    for (int saved = 0; saved < CONTENTS; ++saved)
    for (int later = 0; later < CONTENTS; ++later) {
        State states[2];
        for (int general = 0; general < 2; ++general) {
            const int64_t savedBase = StringBuffer::count(savedText.text());
            const int64_t laterBase = StringBuffer::count(laterText.text());
            ctx->frameStack->truncate(0);
            ctx->frameStack->appendEmpty();
            put(slot(0), later, laterText);
            put(r(0), saved, savedText);
            if (textInR1) r(1).assign(laterText);
            const int64_t savedBefore = StringBuffer::count(savedText.text());
            const int64_t laterBefore = StringBuffer::count(laterText.text());
            const uint64_t objectBefore = object.object()->countWord();
            CodeAssembler a;
            a.emit(OP_PUSHAR);
            a.emit(OP_MOV, {reg(0), stack(0)});
            if (!general) a.emit(OP_POPAR);
            a.emit(OP_EXIT);
            ASSERT_EQ(run(a), 0);
            if (general) ctx->popRegisters();
            State& st = states[general];
            st.r0 = seeTextInRegister0(r(0), savedText.text(), savedBefore, laterText.text(), laterBefore);
            st.saveCount = ctx->registerSave->count;
            st.r1Kind = r(1).kind();
            for (int i = 0; i < 5; ++i) r(i).clear();
            ctx->frameStack->truncate(0);
            st.savedLeft = StringBuffer::count(savedText.text()) - savedBase;
            st.laterLeft = StringBuffer::count(laterText.text()) - laterBase;
            st.objectCount = object.object()->countWord() - objectBefore;
        }
        const std::string what = "saved " + std::to_string(saved) + ", later " + std::to_string(later) +
                                 (textInR1 ? ", a text in register 1" : "");
        expectSameTextInRegister0(states[0].r0, states[1].r0, what);
        EXPECT_EQ(states[0].objectCount, states[1].objectCount) << what;
        EXPECT_EQ(states[0].saveCount, states[1].saveCount) << what;
        EXPECT_EQ(states[0].r1Kind, states[1].r1Kind) << what;
        EXPECT_EQ(states[0].saveCount, 0u) << what;
        // Once the registers are let go, nothing of either text stays counted.
        for (const State& st : states) {
            EXPECT_EQ(st.savedLeft, 0) << what;
            EXPECT_EQ(st.laterLeft, 0) << what;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 2 * CONTENTS * CONTENTS);
    object.clear();
    savedText.clear();
    laterText.clear();
    cls->dropRootReference();
}

}  // namespace directpaths
}  // namespace quarnvm
