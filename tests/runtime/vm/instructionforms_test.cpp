// Loaded code is dispatched by the forms decoded beside it: each scalar
// instruction whose operands are frame slots, registers or immediates gets a
// form with those places fixed.  Every form, over every kind of value its
// slots may hold (plain scalars of each kind, nothing, an object reference,
// a lock-protected slot) must leave what the same instruction leaves when
// it is dispatched by its word: registers, slots, the compare flag and the
// objects' counts.
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "codemap.h"
#include "handlertable.h"
#include "instructionforms.h"
#include "interp_fixture.h"
#include "monitor.h"
#include "object.h"
#include "scalarrules.h"

namespace quarnvm {
namespace instructionforms {

struct BlockStep;
int emitBlock(CodeAssembler& a, std::vector<int>& labels, const std::vector<BlockStep>& block, bool markAll,
              bool closed);

class InstructionFormTest : public InterpreterFixture {
protected:
    // The forms decoded for a block emitted as emitBlock emits it, from its
    // pushar on.
    const uint16_t* decodedBlock(const std::vector<BlockStep>& block, bool markAll, bool closed) {
        CodeAssembler asm_;
        const int pushar = emitBlock(asm_, labels, block, markAll, closed);
        prepare(asm_);
        decode(asm_, true);
        return &runtime->codeMap.forms[uint64_t(asm_.offsetOf(pushar))];
    }

    // Decodes forms for the prepared code as the loader does; with `decoded`
    // false the run loop goes by the words.
    void decode(CodeAssembler& a, bool decoded) {
        CodeMap& map = runtime->codeMap;
        map = CodeMap();
        if (!decoded) return;
        map.reset(code.data(), code.size());
        for (int label : labels) map.markInstruction(uint64_t(a.offsetOf(label)));
        forms::decodeForms(map);
    }
    std::vector<int> labels;

    // What a run leaves cleared for the next: the raise, the frame stack,
    // registers 0 to 3, and `member` unshared and empty.
    void clearRunAndMember(ValueSlot* member) {
        ctx->pendingException.clear();
        ctx->unwinding = false;
        ctx->frameStack->truncate(0);
        for (int n = 0; n < 4; ++n) r(n).clear();
        member->flags = uint8_t(member->flags & ~ValueSlot::SHARED);
        member->clear();
    }

    // A label bound here, marked as an instruction for the forms.
    int markNext(CodeAssembler& asm_) {
        labels.push_back(asm_.label());
        asm_.bind(labels.back());
        return labels.back();
    }

    // The instructions `emit` lays out (one, or more each after markNext)
    // inside a block that catches the exception class `caught` (any
    // exception by default) by setting register 3 to 1, each instruction
    // marked for the forms, prepared: answers the first one's label.
    template <typename Emit>
    int layOutGuarded(CodeAssembler& asm_, Emit emit, int32_t caught = int32_t(CLS_EXCEPTION)) {
        labels.clear();
        auto mark = [&] { markNext(asm_); };
        const int handler = asm_.label();
        mark();
        asm_.emit(OP_MAPSEH, {sysClass(caught), to(handler)});
        mark();
        asm_.emit(OP_INST_SEH, {imm(0)});
        mark();
        const int instruction = labels.back();
        emit();
        mark();
        asm_.emit(OP_UIST_SEH, {imm(0)});
        mark();
        asm_.emit(OP_EXIT);
        asm_.bind(handler);
        labels.push_back(handler);
        asm_.emit(OP_MOVI, {reg(3), imm(1)});
        mark();
        asm_.emit(OP_EXIT);
        prepare(asm_);
        return instruction;
    }

    // A current object of a class Owner {n, items} (ownerCls, which the test
    // lets go at its end), held by `self`: answers its member `items`, which
    // holds the array for the member places (null where the object could
    // not be made).
    ValueSlot* currentOwnerItems(ValueSlot& self, Class*& ownerCls) {
        ownerCls = programClass("Owner", {"n", "items"});
        if (!ownerCls->newInstance(ctx, self)) return nullptr;
        ctx->currentObject.assign(self);
        return self.fieldRef(0, 1);
    }

    // What a run left in registers 0–2 and frame slots 0–2 (entries 0–5)
    // and, where an array is given, in its three elements (entries 6–8).
    void seeCells(uint8_t (&kinds)[9], uint64_t (&payloads)[9], Array* elements) {
        const ValueSlot* cells[6] = {&r(0), &r(1), &r(2), &slot(0), &slot(1), &slot(2)};
        for (int n = 0; n < 6; ++n) {
            kinds[n] = cells[n]->kind();
            payloads[n] = cells[n]->payload;
        }
        if (elements == nullptr) return;
        ValueSlot i, e;
        for (int n = 0; n < 3; ++n) {
            i.setInt(n);
            elements->readElementAt(ctx, i, e);
            kinds[6 + n] = e.kind();
            payloads[6 + n] = e.payload;
        }
        e.clear();
    }

    // An object of a class Cell {v}, and a current object `self` of a class
    // Owner whose member `items` holds the array for the member places.
    struct CellAndOwner {
        Class* cls = nullptr;
        ValueSlot made;
        gcObject* object = nullptr;
        Class* ownerCls = nullptr;
        ValueSlot self;
        ValueSlot* itemsMember = nullptr;
    };
    bool makeCellAndOwner(CellAndOwner& o) {
        o.cls = programClass("Cell", {"v"});
        if (!o.cls->newInstance(ctx, o.made)) return false;
        o.object = o.made.object();
        o.itemsMember = currentOwnerItems(o.self, o.ownerCls);
        return o.itemsMember != nullptr;
    }
    void dropCellAndOwner(CellAndOwner& o) {
        ctx->currentObject.clear();
        o.self.clear();
        o.ownerCls->dropRootReference();
        o.made.clear();
        o.cls->dropRootReference();
    }

    // Objects a and b of a class Cell {v}, and the current object as above,
    // for the object element tests.
    struct ElementObjects : CellAndOwner {
        ValueSlot madeB;
        gcObject* a = nullptr;
        gcObject* b = nullptr;
    };
    bool makeElementObjects(ElementObjects& o) {
        if (!makeCellAndOwner(o) || !o.cls->newInstance(ctx, o.madeB)) return false;
        o.a = o.object;
        o.b = o.madeB.object();
        return true;
    }
    void dropElementObjects(ElementObjects& o) {
        o.madeB.clear();
        dropCellAndOwner(o);
    }

    // An operand's place for the element tests, and the places of an
    // element instruction's array: a frame slot, registers 1 and 0, the
    // member `items` of the current object, unshared and shared.
    struct ElementPlace {
        forms::Loc loc;
        Operand operand;
        const char* name;
        bool shared;
    };
    std::vector<ElementPlace> objectArrayHolders() {
        return {{forms::SLOT, stack(0), "slot", false},
                {forms::REG, reg(1), "r1", false},
                {forms::REG, reg(0), "r0", false},
                {forms::MEMBER, member(0, 1), "member", false},
                {forms::MEMBER, member(0, 1), "shared member", true}};
    }

    // An object array's three elements for an element test: element 1
    // nothing (case 0), object a (1) or object b (2); element 2 object b.
    void fillObjectElements(Array* array, int elementCase, gcObject* a, gcObject* b) {
        ValueSlot i, e;
        for (int n = 0; n < 3; ++n) {
            i.setInt(n);
            if (n == 1 && elementCase == 1) e.setObjectRef(a);
            else if (n == 1 && elementCase == 2) e.setObjectRef(b);
            else if (n == 2) e.setObjectRef(b);
            else e.clear();
            array->writeElement(ctx, i, e);
        }
        e.clear();
    }

    // What an element instruction's run left: the cells, whether it raised,
    // the counts of objects a and b and of the array, and the array's edges
    // to a and b.  The run is then undone: nothing pending, no frame slot,
    // registers 0–3 and the member `items` empty, the elements emptied.
    struct ElementRun {
        uint8_t kinds[9];
        uint64_t payloads[9];
        bool raised;
        uint64_t counts[3];
        int32_t edges[2];
    };
    ElementRun seeElementRun(Array* array, bool objects, gcObject* a, gcObject* b, ValueSlot* itemsMember) {
        ElementRun s{};
        seeCells(s.kinds, s.payloads, objects ? array : nullptr);
        s.raised = caught();
        s.counts[0] = a->countWord();
        s.counts[1] = b->countWord();
        s.counts[2] = array->countWord();
        s.edges[0] = array->edgeCount(a);
        s.edges[1] = array->edgeCount(b);
        clearRunAndMember(itemsMember);
        if (objects) {
            ValueSlot i, e;
            for (int n = 0; n < 3; ++n) {
                i.setInt(n);
                array->writeElement(ctx, i, e);
            }
        }
        return s;
    }

    // The run by the form and the general run left the same, and neither
    // left a count of a or b behind (countA, countB: theirs before).
    void expectSameElementRun(const ElementRun& specialised, const ElementRun& general, const std::string& what,
                              gcObject* a, gcObject* b, uint64_t countA, uint64_t countB) {
        for (int n = 0; n < 9; ++n) {
            EXPECT_EQ(specialised.kinds[n], general.kinds[n]) << what << ": kind of cell " << n;
            EXPECT_EQ(specialised.payloads[n], general.payloads[n]) << what << ": payload of cell " << n;
        }
        EXPECT_EQ(specialised.raised, general.raised) << what;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(specialised.counts[n], general.counts[n]) << what << ": counts " << n;
        EXPECT_EQ(specialised.edges[0], general.edges[0]) << what << ": edges to a";
        EXPECT_EQ(specialised.edges[1], general.edges[1]) << what << ": edges to b";
        EXPECT_EQ(a->countWord(), countA) << what << ": a count left behind";
        EXPECT_EQ(b->countWord(), countB) << what << ": a count left behind";
    }

    // What a run left in registers 0–4 (a string's payload as 0: its buffer
    // differs from run to run) and in the frame slots from `base` up.
    void seeRegistersAndPushed(uint8_t (&kinds)[5], uint64_t (&payloads)[5], std::vector<uint8_t>& pushedKinds,
                               std::vector<uint64_t>& pushedPayloads, uint64_t base) {
        for (int i = 0; i < 5; ++i) {
            kinds[i] = r(i).kind();
            payloads[i] = r(i).kind() == VT_STRING ? 0 : r(i).payload;
        }
        for (uint64_t i = base; i < ctx->frameStack->count; ++i) {
            pushedKinds.push_back(slot(int(i)).kind());
            pushedPayloads.push_back(slot(int(i)).payload);
        }
    }

    // What a run of code left: registers 0–4, the slots pushed from base up
    // and whether it raised; the registers, the stack and the save are
    // cleared after it.
    struct PushedRun {
        uint8_t kinds[5];
        uint64_t payloads[5];
        std::vector<uint8_t> stackKinds;
        std::vector<uint64_t> stackPayloads;
        bool raised;
    };
    PushedRun runPushed(CodeAssembler& a, bool decoded, uint64_t base) {
        prepare(a);
        decode(a, decoded);
        ctx->pc = 0;
        ctx->run();
        PushedRun s{};
        seeRegistersAndPushed(s.kinds, s.payloads, s.stackKinds, s.stackPayloads, base);
        s.raised = caught();
        ctx->pendingException.clear();
        ctx->unwinding = false;
        ctx->registerSave->truncate(0);
        ctx->frameStack->truncate(0);
        for (int n = 0; n < 5; ++n) r(n).clear();
        return s;
    }
    void expectSamePushed(const PushedRun& byForm, const PushedRun& byWord) {
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(byForm.kinds[n], byWord.kinds[n]) << "register " << n;
            EXPECT_EQ(byForm.payloads[n], byWord.payloads[n]) << "register " << n;
        }
        EXPECT_EQ(byForm.stackKinds, byWord.stackKinds);
        EXPECT_EQ(byForm.stackPayloads, byWord.stackPayloads);
        EXPECT_EQ(byForm.raised, byWord.raised);
    }

    void TearDown() override {
        runtime->codeMap = CodeMap();
        InterpreterFixture::TearDown();
    }
};

struct Group {
    const char* name;
    uint32_t op;
    int group;
    int operands;
};

const Group kGroups[] = {
    {"add", OP_ADD, 0, 2},    {"sub", OP_SUB, 1, 2},    {"mul", OP_MUL, 2, 2},    {"div", OP_DIV, 3, 2},
    {"mod", OP_MOD, 4, 2},    {"and", OP_AND, 5, 2},    {"or", OP_OR, 6, 2},      {"xor", OP_XOR, 7, 2},
    {"shl", OP_SHL, 8, 2},    {"shr", OP_SHR, 9, 2},    {"addm", OP_ADDM, 10, 2}, {"subm", OP_SUBM, 11, 2},
    {"mulm", OP_MULM, 12, 2}, {"divm", OP_DIVM, 13, 2}, {"modm", OP_MODM, 14, 2}, {"andm", OP_ANDM, 15, 2},
    {"orm", OP_ORM, 16, 2},   {"xorm", OP_XORM, 17, 2}, {"shlm", OP_SHLM, 18, 2}, {"shrm", OP_SHRM, 19, 2},
    {"cmp", OP_CMP, 20, 2},   {"mov", OP_MOV, 21, 2},   {"movi", OP_MOVI, 22, 2}, {"movl", OP_MOVL, 23, 2},
    {"movf", OP_MOVF, 24, 2}, {"finc", OP_FINC, 25, 1}, {"fdec", OP_FDEC, 26, 1}, {"binc", OP_BINC, 27, 1},
    {"bdec", OP_BDEC, 28, 1}, {"movc", OP_MOVC, 29, 2}, {"movb", OP_MOVB, 30, 2}, {"movs", OP_MOVS, 31, 2},
};

// What a slot or register holds before the instruction: values at the edges
// of their kinds, nothing, an object reference, and an int in a
// lock-protected slot.
enum Content { C_BYTE, C_CHAR, C_SHORT, C_INT, C_ZERO, C_LONG, C_DOUBLE, C_BOOL, C_EMPTY, C_OBJECT, C_SHARED, C_COUNT };
const Val kScalars[] = {Byte(200), Char(0x141), Short(-5), Int(-7), Int(0), Long(-(1LL << 40) + 5),
                        Double(-2.5), Bool(true), Empty()};
const char* kContentNames[] = {"byte", "char", "short", "int", "zero", "long", "double", "bool", "empty", "object", "shared int"};

// The current object the push tests read from, an instance of a class with
// one member bound to a closure of one captured variable, and another
// object, whose reference is one of the contents put into the cells (as is
// a text, C_TEXT).
constexpr int C_TEXT = C_COUNT;
struct PushHolder {
    ValueSlot self, target;
    gcObject* object = nullptr;
    ValueSlot* own = nullptr;
    ValueSlot* captured = nullptr;
    void make(Class* cls, VMRuntime* runtime, Context* ctx) {
        ASSERT_TRUE(cls->newInstance(ctx, self));
        ASSERT_TRUE(cls->newInstance(ctx, target));
        Closesure* closure = runtime->newClosure();
        ASSERT_NE(closure, nullptr);
        closure->ensure(1);
        self.bindClosure(closure);
        closure->dropRootReference();
        ctx->currentObject.assign(self);
        object = target.object();
        own = self.fieldRef(0, 0);
        captured = closure->slot(0);
    }
    void put(ValueSlot& s, int c) const {
        if (c == C_OBJECT) s.setObjectRef(object);
        else if (c == C_SHARED) s.setInt(41);
        else if (c == C_TEXT) s.setString("pushed", 6);
        else setVal(s, kScalars[c]);
    }
    void drop(Context* ctx) {
        ctx->currentObject.clear();
        self.clear();
        target.clear();
    }
};

// A place a push reads, with the form it is decoded to and its name in messages.
struct PushPlace {
    forms::Loc loc;
    Operand operand;
    const char* name;
};

// What the push tests compare after each run: the cells' kinds, payloads
// and lengths, how far the stack moved, and the object's counts.
struct CellState {
    std::vector<uint8_t> kinds;
    std::vector<uint64_t> payloads;
    std::vector<uint32_t> lengths;
    uint64_t count = 0;
    uint64_t objectCount = 0;
    static CellState of(std::initializer_list<const ValueSlot*> cells, uint64_t count, const gcObject* object) {
        CellState s;
        for (const ValueSlot* c : cells) {
            s.kinds.push_back(c->kind());
            // A text's bytes may be copied anywhere: its kind and length say enough.
            s.payloads.push_back(c->kind() == VT_STRING ? 0 : c->payload);
            s.lengths.push_back(c->length);
        }
        s.count = count;
        s.objectCount = object->countWord();
        return s;
    }
    void expectSame(const CellState& general, const std::string& what) const {
        ASSERT_EQ(kinds.size(), general.kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            EXPECT_EQ(kinds[i], general.kinds[i]) << what << ": kind of cell " << i;
            EXPECT_EQ(payloads[i], general.payloads[i]) << what << ": payload of cell " << i;
            EXPECT_EQ(lengths[i], general.lengths[i]) << what << ": length of cell " << i;
        }
        EXPECT_EQ(count, general.count) << what << ": stack count";
        EXPECT_EQ(objectCount, general.objectCount) << what << ": object counts";
    }
};

// The value a content stands for, as a divisor or count is read from it.
scalar::Value contentValue(int c) {
    if (c == C_SHARED) return {41, VT_INT};
    // An object has no scalar value: the callers never compute with it.
    if (c == C_OBJECT) return {0, VT_OBJECT};
    ValueSlot t;
    setVal(t, kScalars[c]);
    const scalar::Value v{t.payload, t.kind()};
    t.clear();
    return v;
}

// The second operand's places: a frame slot, a register, an immediate of
// each kind a form reads.
struct Second {
    forms::Loc loc;
    const char* name;
};
const Second kSeconds[] = {{forms::SLOT, "slot"},       {forms::REG, "register"},   {forms::IMM_INT, "int"},
                           {forms::IMM_LONG, "long"},   {forms::IMM_DOUBLE, "double"}, {forms::IMM_BOOL, "bool"}};

// Both paths raise on a zero divisor (a remainder also by what counts as
// none: a bool, nothing, a double below 1); what a raise leaves is checked
// by the exception tests.
bool raisesOn(uint32_t op, scalar::Value b) {
    if (op == OP_DIV || op == OP_DIVM) return scalar::zeroDivisor(arith::DIV, b);
    if (op == OP_MOD || op == OP_MODM) return scalar::countOf(scalar::MOD, b) == 0;
    return false;
}

// An immediate operand's value as the forms read it.
scalar::Value immediateValueOf(Operand o) {
    switch (o.kind) {
        case OPK_INT: return {uint32_t(o.value), VT_INT};
        case OPK_LONG: return {uint64_t(o.value), VT_LONG};
        case OPK_DOUBLE: return {uint64_t(o.value), VT_DOUBLE};
        default: return {o.value != 0 ? 1u : 0u, VT_BOOL};
    }
}

// Immediates at the edges too (a zero int among them, for the divisors).
Operand immediateFor(forms::Loc loc, int variant) {
    switch (loc) {
        case forms::IMM_INT: return imm(variant == 0 ? 0 : (variant == 1 ? 33 : -9));
        case forms::IMM_LONG: return lng(variant == 0 ? 0 : (variant == 1 ? (1LL << 35) + 1 : -3));
        case forms::IMM_DOUBLE: return dbl(variant == 0 ? 0.0 : (variant == 1 ? 0.75 : -1e10));
        default: return boolean(variant != 0);
    }
}

TEST_F(InstructionFormTest, EveryFormMatchesTheInstructionDispatchedByItsWord) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    // A counted text kept here as well: what is left of its count shows
    // whether register 0 let go of it.
    ValueSlot text;
    text.setString("held", 4);
    auto put = [&](ValueSlot& s, int c) {
        if (c == C_OBJECT) s.setObjectRef(object);
        else if (c == C_SHARED) s.setInt(41);
        else if (c == C_TEXT) s.assign(text);
        else setVal(s, kScalars[c]);
    };
    constexpr int kCells = 6;
    struct State {
        uint8_t kinds[kCells];
        uint64_t payloads[kCells];
        int32_t flag;
        uint64_t count;
        int64_t textCount;
    };
    auto capture = [&] {
        State s{};
        const ValueSlot* cells[kCells] = {&r(0), &r(1), &r(2), &slot(0), &slot(1), &slot(2)};
        for (int i = 0; i < kCells; ++i) {
            s.kinds[i] = cells[i]->kind();
            s.payloads[i] = cells[i]->payload;
        }
        s.flag = ctx->compareFlag;
        s.count = object->countWord();
        s.textCount = StringBuffer::count(text.text());
        return s;
    };
    // The frame and registers emptied again between runs.
    auto settle = [&] {
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 3; ++i) r(i).clear();
    };
    const uint64_t baseCount = object->countWord();

    int compared = 0;
    for (const Group& g : kGroups) {
        // Object references only where the instruction takes them whole.
        const int contents = g.op == OP_MOV ? C_COUNT : C_COUNT - 1;
        auto content = [&](int i) { return i < C_OBJECT || g.op == OP_MOV ? i : i + 1; };
        for (forms::Loc first : {forms::SLOT, forms::REG})
        // A register operand is register 0 (the result register itself) or
        // another one.
        for (int firstRegister : {0, 1}) {
            if (first == forms::SLOT && firstRegister == 0) continue;
            for (const Second& second : kSeconds) {
                if (g.operands == 1 && second.loc != forms::SLOT) continue;
                const bool immediate = second.loc != forms::SLOT && second.loc != forms::REG;
                for (int secondRegister : {0, 2})
                for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                    if (second.loc != forms::REG && secondRegister == 0) continue;
                    const Operand a = first == forms::SLOT ? stack(0) : reg(firstRegister);
                    const Operand b = second.loc == forms::SLOT ? stack(1)
                                      : second.loc == forms::REG ? reg(secondRegister)
                                                                  : immediateFor(second.loc, variant);
                    CodeAssembler asm_;
                    labels.clear();
                    labels.push_back(asm_.label());
                    asm_.bind(labels.back());
                    if (g.operands == 2) asm_.emit(g.op, {a, b});
                    else asm_.emit(g.op, {a});
                    labels.push_back(asm_.label());
                    asm_.bind(labels.back());
                    asm_.emit(OP_EXIT);
                    prepare(asm_);
                    decode(asm_, true);
                    ASSERT_EQ(runtime->codeMap.forms[0],
                              forms::formNumber(g.group, first, g.operands == 2 ? second.loc : forms::SLOT))
                        << g.name << " is not given its form";
                    // Register 0 holds an int, an object or a text (the
                    // value a load left there) when no operand names it.
                    for (int r0Content : {int(C_INT), int(C_OBJECT), C_TEXT})
                    for (int ia = 0; ia < contents; ++ia)
                    for (int ib = 0; ib < (g.operands == 2 && !immediate ? contents : 1); ++ib) {
                        const int ca = content(ia), cb = content(ib);
                        const bool secondIsFirst = second.loc == forms::REG && first == forms::REG &&
                                                   secondRegister == 0 && firstRegister == 0;
                        if (g.operands == 2) {
                            const scalar::Value bv = immediate ? immediateValueOf(b) : contentValue(secondIsFirst ? ca : cb);
                            if (cb != C_OBJECT && ca != C_OBJECT && raisesOn(g.op, bv)) continue;
                        }
                        auto setUp = [&] {
                            settle();
                            for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                            put(slot(0), ca);
                            put(slot(1), cb);
                            put(slot(2), C_INT);
                            if (ca == C_SHARED) slot(0).markShared();
                            if (cb == C_SHARED) slot(1).markShared();
                            put(r(0), r0Content);
                            put(r(1), ca == C_SHARED ? C_INT : ca);
                            put(r(2), cb == C_SHARED ? C_INT : cb);
                            if (first == forms::REG && firstRegister == 0) put(r(0), ca == C_SHARED ? C_INT : ca);
                            if (second.loc == forms::REG && secondRegister == 0 && !secondIsFirst)
                                put(r(0), cb == C_SHARED ? C_INT : cb);
                            ctx->compareFlag = 7;
                        };
                        auto runOnce = [&](bool decoded) {
                            decode(asm_, decoded);
                            setUp();
                            ctx->pc = 0;
                            EXPECT_EQ(ctx->run(), 0);
                            const State s = capture();
                            settle();
                            return s;
                        };
                        const std::string what =
                            std::string(g.name) + (r0Content == C_OBJECT ? " (r0 an object) " : r0Content == C_TEXT ? " (r0 a text) " : " ") + (first == forms::SLOT ? "slot" : "r" + std::to_string(firstRegister)) +
                            " holding " + kContentNames[ca] + (g.operands == 1 ? std::string() : ", " + std::string(second.name)) +
                            (g.operands == 1 ? std::string() : immediate ? " immediate " + std::to_string(variant)
                                       : (second.loc == forms::REG ? " r" + std::to_string(secondRegister) : std::string()) +
                                             " holding " + kContentNames[cb]);
                        const State specialised = runOnce(true);
                        const State general = runOnce(false);
                        EXPECT_EQ(object->countWord(), baseCount) << what << ": counts left over";
                        for (int i = 0; i < kCells; ++i) {
                            EXPECT_EQ(specialised.kinds[i], general.kinds[i]) << what << ": kind of cell " << i;
                            EXPECT_EQ(specialised.payloads[i], general.payloads[i]) << what << ": payload of cell " << i;
                        }
                        EXPECT_EQ(specialised.flag, general.flag) << what << ": compare flag";
                        EXPECT_EQ(specialised.count, general.count) << what << ": object counts";
                        EXPECT_EQ(specialised.textCount, general.textCount) << what << ": text counts";
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    made.clear();
    text.clear();
    cls->dropRootReference();
}

// The element forms: the array in a frame slot, register 1, register 0 or
// a member of the current object (plain or lock-protected), the index in a
// slot, a register or the instruction, over arrays of every packed type,
// an array of objects (its middle element an object, the others empty),
// and holders of no array.  Each
// instruction, inside a try region, must leave the elements, the registers,
// the slots, what it raised and the objects' counts as the same instruction
// dispatched by its word.
TEST_F(InstructionFormTest, ElementFormsMatchTheInstructionDispatchedByItsWord) {
    struct ElementGroup {
        const char* name;
        uint32_t op;
        int group;
        bool withValue;
    };
    const ElementGroup groups[] = {
        {"load_element", OP_LOAD_ELEMENT, 32, false}, {"mov_elem", OP_MOV_ELEM, 33, true},
        {"add_elem", OP_ADD_ELEM, 34, true},          {"sub_elem", OP_SUB_ELEM, 35, true},
        {"binc_elem", OP_BINC_ELEM, 36, false},       {"finc_elem", OP_FINC_ELEM, 37, false},
        {"mul_elem", OP_MUL_ELEM, 38, true},
    };
    struct TypeCase {
        uint32_t type;
        Val elements[3];
    };
    const TypeCase types[] = {
        {VT_BYTE, {Byte(250), Byte(0), Byte(7)}},         {VT_CHAR, {Char(0xFFF0), Char(0), Char(65)}},
        {VT_SHORT, {Short(-300), Short(32767), Short(1)}}, {VT_INT, {Int(-7), Int(INT32_MIN), Int(INT32_MAX)}},
        {VT_LONG, {Long((1LL << 40) + 3), Long(-1), Long(INT64_MAX)}},
        {VT_DOUBLE, {Double(-2.5), Double(0.0), Double(1e300)}}, {VT_BOOL, {Bool(true), Bool(false), Bool(true)}},
        {VT_OBJECT, {Empty(), Empty(), Empty()}},
    };
    // A Cell, and the current object, whose second member holds the array
    // for the member places.
    CellAndOwner fixtureCell;
    ASSERT_TRUE(makeCellAndOwner(fixtureCell));
    gcObject* object = fixtureCell.object;
    ValueSlot* itemsMember = fixtureCell.itemsMember;

    // Where the array is; what the index operand is (a slot's content is
    // set per case below).
    struct HolderPlace {
        forms::Loc loc;
        Operand operand;
        const char* name;
        bool shared;  // a member: lock-protected, as a member holding an object is
    };
    const HolderPlace holders[] = {{forms::SLOT, stack(0), "slot", false},
                                   {forms::REG, reg(1), "r1", false},
                                   {forms::REG, reg(0), "r0", false},
                                   {forms::MEMBER, member(0, 1), "member", false},
                                   {forms::MEMBER, member(0, 1), "shared member", true}};
    struct IndexPlace {
        forms::Loc loc;
        Operand operand;
        const char* name;
    };
    const IndexPlace indexes[] = {
        {forms::SLOT, stack(2), "slot"},   {forms::REG, reg(2), "r2"},      {forms::IMM_INT, imm(1), "int 1"},
        {forms::IMM_INT, imm(3), "int 3"}, {forms::IMM_INT, imm(-1), "int -1"}, {forms::IMM_LONG, lng(2), "long 2"},
        {forms::IMM_DOUBLE, dbl(1.0), "double 1"}, {forms::IMM_BOOL, boolean(1), "bool"},
    };
    // What an index slot or register holds: in range by each integer kind,
    // past either end, and no integer at all.
    const Val indexContents[] = {Int(1), Int(3), Int(-1), Long(2), Byte(0), Short(2), Char(1), Double(1.0), Bool(true), Empty()};
    // The value: a slot holding each kind, register 0, immediates.
    const Val valueContents[] = {Byte(200), Char(0x141), Short(-5), Int(-7), Int(0), Long(-(1LL << 40) + 5),
                                 Double(-2.5), Double(0.0), Bool(true), Empty()};
    const Operand valueOperands[] = {stack(1), reg(0), imm(-3), dbl(0.5), lng(1LL << 33)};

    int compared = 0, raised = 0;
    for (const ElementGroup& g : groups)
    for (const HolderPlace& h : holders)
    for (const IndexPlace& ix : indexes)
    for (const Operand& valueOperand : valueOperands) {
        if (!g.withValue && valueOperand.kind != stack(1).kind) continue;
        const bool valueInR0 = g.withValue && valueOperand.kind == reg(0).kind;
        if (valueInR0 && h.operand.kind == reg(0).kind && h.operand.value == 0) continue;
        CodeAssembler asm_;
        const int element = layOutGuarded(asm_, [&] {
            if (g.withValue) asm_.emit(g.op, {h.operand, ix.operand, valueOperand});
            else asm_.emit(g.op, {h.operand, ix.operand});
        });
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(element))], forms::formNumber(g.group, h.loc, ix.loc))
            << g.name << " is not given its form";
        const bool holderIsR0 = h.operand.kind == reg(0).kind && h.operand.value == 0;
        const int indexCases = ix.loc == forms::SLOT || ix.loc == forms::REG ? int(std::size(indexContents)) : 1;
        const int valueCases = g.withValue && valueOperand.kind == stack(1).kind ? int(std::size(valueContents))
                               : valueInR0 ? 2 : 1;
        // The holder: an array of each type, or an int, an object, nothing.
        for (int holderCase = 0; holderCase < int(std::size(types)) + 3; ++holderCase) {
            Array* array = nullptr;
            ValueSlot arrayHolder;
            const TypeCase* t = holderCase < int(std::size(types)) ? &types[holderCase] : nullptr;
            if (t != nullptr) {
                array = runtime->newArray();
                ASSERT_TRUE(array->allocate(ctx, t->type, 3));
                arrayHolder.setObjectRef(array);
                array->dropRootReference();
            } else if (holderCase == int(std::size(types))) {
                arrayHolder.setInt(1);
            } else if (holderCase == int(std::size(types)) + 1) {
                arrayHolder.setObjectRef(object);
            }
            const uint64_t arrayCount = array ? array->countWord() : 0;
            const uint64_t objectCount = object->countWord();  // the holder may hold it
            for (int indexCase = 0; indexCase < indexCases; ++indexCase)
            for (int valueCase = 0; valueCase < valueCases; ++valueCase)
            for (int r0Content = 0; r0Content < (holderIsR0 || valueInR0 ? 1 : 2); ++r0Content) {
                const Val value = valueInR0 ? (valueCase == 0 ? Double(-2.5) : Int(-7)) : valueContents[valueCase];
                auto setUp = [&] {
                    ctx->frameStack->truncate(0);
                    for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                    for (int i = 0; i < 4; ++i) r(i).clear();
                    slot(0).assign(arrayHolder);
                    setVal(slot(1), value);
                    setVal(slot(2), indexContents[indexCase]);
                    r(1).assign(arrayHolder);
                    itemsMember->assign(arrayHolder);
                    if (h.shared) itemsMember->markShared();
                    setVal(r(2), indexContents[indexCase]);
                    if (r0Content == 1) r(0).setObjectRef(object);
                    else r(0).setInt(99);
                    if (holderIsR0) r(0).assign(arrayHolder);
                    if (valueInR0) setVal(r(0), value);
                    if (t != nullptr && t->type != VT_OBJECT) {
                        ValueSlot i, e;
                        for (int n = 0; n < 3; ++n) {
                            i.setInt(n);
                            setVal(e, t->elements[n]);
                            array->writeElement(ctx, i, e);
                        }
                        e.clear();
                    }
                    if (t != nullptr && t->type == VT_OBJECT) {
                        // An array of objects holds one in its middle element.
                        ValueSlot i, e;
                        i.setInt(1);
                        e.setObjectRef(object);
                        array->writeElement(ctx, i, e);
                        e.clear();
                    }
                };
                struct Seen {
                    uint8_t kinds[9];
                    uint64_t payloads[9];
                    bool raised;
                    uint64_t counts[2];
                };
                auto runOnce = [&](bool decoded) {
                    decode(asm_, decoded);
                    setUp();
                    ctx->pc = 0;
                    ctx->run();
                    Seen s{};
                    seeCells(s.kinds, s.payloads,
                             array != nullptr && array->data != nullptr && t->type != VT_OBJECT ? array : nullptr);
                    s.raised = caught();
                    // The member still holds what it held.
                    EXPECT_EQ(itemsMember->kind(), arrayHolder.kind());
                    EXPECT_EQ(itemsMember->payload, arrayHolder.payload);
                    clearRunAndMember(itemsMember);
                    if (t != nullptr && t->type == VT_OBJECT) {
                        ValueSlot i, e;
                        i.setInt(1);
                        array->writeElement(ctx, i, e);
                    }
                    s.counts[0] = object->countWord();
                    s.counts[1] = array ? array->countWord() : 0;
                    return s;
                };
                const Seen specialised = runOnce(true);
                const Seen general = runOnce(false);
                const std::string what = std::string(g.name) + " array in " + h.name + " (holder case " +
                                         std::to_string(holderCase) + "), index " + ix.name + " case " +
                                         std::to_string(indexCase) + ", value operand kind " +
                                         std::to_string(valueOperand.kind) + " case " + std::to_string(valueCase) +
                                         (r0Content == 1 ? ", r0 a reference" : "");
                for (int n = 0; n < 9; ++n) {
                    EXPECT_EQ(specialised.kinds[n], general.kinds[n]) << what << ": kind of cell " << n;
                    EXPECT_EQ(specialised.payloads[n], general.payloads[n]) << what << ": payload of cell " << n;
                }
                EXPECT_EQ(specialised.raised, general.raised) << what;
                EXPECT_EQ(specialised.counts[0], objectCount) << what << ": object counts";
                EXPECT_EQ(specialised.counts[1], general.counts[1]) << what << ": array counts";
                EXPECT_EQ(general.counts[1], arrayCount) << what << ": array counts";
                raised += general.raised;
                ++compared;
            }
            arrayHolder.clear();
        }
    }
    EXPECT_GT(compared, 20000);
    EXPECT_GT(raised, 1000);
    dropCellAndOwner(fixtureCell);
}

// Every element instruction dispatched by its word on an int[], a double[]
// or a byte[] held in a member of the current object: with the member
// shared (as a member other threads reach is), the element is read or
// changed under the member's hold, by a path of its own, which must leave
// the elements, the registers, the slots and what was raised as they are
// left with the member unshared, for an index inside and past either end,
// values of several kinds (zero divisors among them) and a register 0
// holding a scalar or a reference; and it must leave the member free.
TEST_F(InstructionFormTest, ElementWordsOnASharedMemberMatchThoseOnAnUnsharedOne) {
    const auto& ops = ELEMENT_WORDS;
    struct TypeCase {
        uint32_t type;
        Val elements[3];
    };
    const TypeCase types[] = {
        {VT_INT, {Int(-7), Int(INT32_MIN), Int(INT32_MAX)}},
        {VT_DOUBLE, {Double(-2.5), Double(0.0), Double(1e300)}},
        {VT_BYTE, {Byte(250), Byte(0), Byte(7)}},
    };
    // Inside, past the end, before the start; a long index inside.
    const Operand indexes[] = {imm(1), imm(3), imm(-1), lng(2)};
    const Val values[] = {Int(3), Int(0), Int(-1), Double(2.5), Double(0.0), Long(1LL << 40), Empty()};
    CellAndOwner fixtureCell;
    ASSERT_TRUE(makeCellAndOwner(fixtureCell));
    gcObject* object = fixtureCell.object;
    ValueSlot* itemsMember = fixtureCell.itemsMember;

    int compared = 0, raised = 0;
    for (const ElementWord& g : ops)
    for (const TypeCase& t : types)
    for (const Operand& index : indexes)
    for (int valueCase = 0; valueCase < (g.withValue ? int(std::size(values)) : 1); ++valueCase)
    for (int r0Content = 0; r0Content < 2; ++r0Content) {
        CodeAssembler asm_;
        layOutGuarded(asm_, [&] {
            if (g.withValue) asm_.emit(g.op, {member(0, 1), index, stack(1)});
            else asm_.emit(g.op, {member(0, 1), index});
        });
        decode(asm_, false);
        Array* array = runtime->newArray();
        ASSERT_TRUE(array->allocate(ctx, t.type, 3));
        ValueSlot arrayHolder;
        arrayHolder.setObjectRef(array);
        array->dropRootReference();
        struct Seen {
            uint8_t kinds[9];
            uint64_t payloads[9];
            bool raised;
        };
        auto runOnce = [&](bool shared) {
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
            for (int i = 0; i < 4; ++i) r(i).clear();
            setVal(slot(1), values[valueCase]);
            if (r0Content == 1) r(0).setObjectRef(object);
            else r(0).setInt(99);
            ValueSlot i, e;
            for (int n = 0; n < 3; ++n) {
                i.setInt(n);
                setVal(e, t.elements[n]);
                array->writeElement(ctx, i, e);
            }
            itemsMember->assign(arrayHolder);
            if (shared) itemsMember->markShared();
            ctx->pc = 0;
            ctx->run();
            Seen s{};
            seeCells(s.kinds, s.payloads, array);
            s.raised = caught();
            EXPECT_EQ(itemsMember->payload, arrayHolder.payload);
            EXPECT_EQ(ctx->unheldAccess.load(), 0) << g.name << ": the solo mark was left set";
            if (shared) {
                // Free again: a hold left taken would stop every later access.
                EXPECT_TRUE(itemsMember->tryHoldShort()) << g.name << ": the member's hold was left taken";
                itemsMember->releaseShort();
            }
            clearRunAndMember(itemsMember);
            return s;
        };
        const Seen unshared = runOnce(false);
        const Seen shared = runOnce(true);
        const std::string what = std::string(g.name) + " on element type " + std::to_string(t.type) +
                                 ", index operand " + std::to_string(index.value) + ", value case " +
                                 std::to_string(valueCase) + (r0Content == 1 ? ", r0 a reference" : "");
        for (int n = 0; n < 9; ++n) {
            EXPECT_EQ(shared.kinds[n], unshared.kinds[n]) << what << ": kind of cell " << n;
            EXPECT_EQ(shared.payloads[n], unshared.payloads[n]) << what << ": payload of cell " << n;
        }
        EXPECT_EQ(shared.raised, unshared.raised) << what;
        raised += unshared.raised;
        ++compared;
        arrayHolder.clear();
    }
    // Both the raising and the quiet cases were reached.
    EXPECT_GT(raised, 100);
    EXPECT_GT(compared - raised, 100);
    dropCellAndOwner(fixtureCell);
}

// load_element and mov_elem of an array held in a member of the current
// object, dispatched by their forms (which read an int or a double element
// and store an int into an int[] or a double into a double[] by paths of
// their own) and by their words: the member unshared, shared, and shared
// while this Context has the right to go without the member's hold; the
// member holding an int[], a double[], a byte[], an array of objects, an
// object that is no array, or nothing; the index an int in a frame slot, a
// register or the instruction, at both ends, past both ends and at the
// int's extremes; the value an int, a double, a long, a byte or nothing, in
// a frame slot, a register or the instruction; register 0 holding a scalar
// or an object.  Both must leave the same registers, slots, elements,
// raise and counts, no mark set and the member free.
TEST_F(InstructionFormTest, MemberArrayLoadsAndStoresMatchTheirWords) {
    CellAndOwner fixtureCell;
    ASSERT_TRUE(makeCellAndOwner(fixtureCell));
    gcObject* object = fixtureCell.object;
    ValueSlot* itemsMember = fixtureCell.itemsMember;

    enum Holding { PLAIN, SHARED, SHARED_ALONE };
    // What the member holds: an array of each of the first four types (the
    // elements set as listed; an array of objects holds the object in its
    // middle element), an object that is no array, or nothing.
    struct Content {
        uint32_t type;
        Val elements[3];
    };
    const Content contents[] = {
        {VT_INT, {Int(-7), Int(INT32_MIN), Int(INT32_MAX)}},
        {VT_DOUBLE, {Double(-2.5), Double(0.0), Double(1e300)}},
        {VT_BYTE, {Byte(250), Byte(0), Byte(7)}},
        {VT_OBJECT, {}},
        {VT_VOID, {}},  // the object
        {VT_VOID, {}},  // nothing
    };
    const int objectArray = 3, noArray = 4;
    // Both ends of the three elements, past both, and the int's extremes.
    const int32_t indexes[] = {-1, 0, 2, 3, INT32_MIN, INT32_MAX};
    enum IndexPlace { IN_SLOT, IN_REGISTER, IMMEDIATE };
    // A value in frame slot 1 or register 1 (set as listed), or in the
    // instruction.
    struct ValueCase {
        Operand operand;
        Val held;
    };
    const ValueCase values[] = {
        {stack(1), Int(5)},  {stack(1), Double(2.5)}, {stack(1), Long(1LL << 40)}, {stack(1), Empty()},
        {reg(1), Int(-9)},   {reg(1), Double(-0.5)},  {reg(1), Byte(9)},           {imm(-3), Empty()},
        {dbl(0.75), Empty()}, {lng(4), Empty()},
    };

    int compared = 0, raised = 0, stored = 0;
    for (const bool store : {false, true})
    for (const Holding holding : {PLAIN, SHARED, SHARED_ALONE})
    for (int content = 0; content < int(std::size(contents)); ++content)
    for (const IndexPlace indexPlace : {IN_SLOT, IN_REGISTER, IMMEDIATE})
    for (const int32_t index : indexes)
    for (int valueCase = 0; valueCase < (store ? int(std::size(values)) : 1); ++valueCase)
    for (int r0Content = 0; r0Content < 2; ++r0Content) {
        if (holding == SHARED_ALONE && !SoloAccess::possible()) continue;
        const Content& c = contents[content];
        const ValueCase& value = values[valueCase];
        const Operand indexOperand = indexPlace == IN_SLOT ? stack(2) : indexPlace == IN_REGISTER ? reg(2) : imm(index);
        CodeAssembler asm_;
        const int element = layOutGuarded(asm_, [&] {
            if (store) asm_.emit(OP_MOV_ELEM, {member(0, 1), indexOperand, value.operand});
            else asm_.emit(OP_LOAD_ELEMENT, {member(0, 1), indexOperand});
        });
        Array* array = nullptr;
        ValueSlot arrayHolder;
        if (content <= objectArray) {
            array = runtime->newArray();
            ASSERT_TRUE(array->allocate(ctx, c.type, 3));
            arrayHolder.setObjectRef(array);
            array->dropRootReference();
        } else if (content == noArray) {
            arrayHolder.setObjectRef(object);
        }
        const uint64_t arrayCount = array != nullptr ? array->countWord() : 0;
        const uint64_t objectCount = object->countWord();  // the holder may hold it
        struct Seen {
            uint8_t kinds[9];
            uint64_t payloads[9];
            bool raised;
            uint64_t counts[2];
        };
        auto runOnce = [&](bool decoded) {
            decode(asm_, decoded);
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
            for (int i = 0; i < 4; ++i) r(i).clear();
            if (value.operand.kind == stack(1).kind) setVal(slot(1), value.held);
            if (value.operand.kind == reg(1).kind) setVal(r(1), value.held);
            slot(2).setInt(index);
            r(2).setInt(index);
            if (r0Content == 1) r(0).setObjectRef(object);
            else r(0).setInt(99);
            ValueSlot i, e;
            if (content < objectArray) {
                for (int n = 0; n < 3; ++n) {
                    i.setInt(n);
                    setVal(e, c.elements[n]);
                    array->writeElement(ctx, i, e);
                }
            } else if (content == objectArray) {
                i.setInt(1);
                e.setObjectRef(object);
                array->writeElement(ctx, i, e);
                e.clear();
            }
            itemsMember->assign(arrayHolder);
            if (holding != PLAIN) itemsMember->markShared();
            if (holding == SHARED_ALONE) {
                ThreadRegistry::add(ctx);
                SoloAccess::grantIfAlone(ctx);
                EXPECT_EQ(SoloAccess::owner.load(), ctx);
            }
            ctx->pc = 0;
            ctx->run();
            if (holding == SHARED_ALONE) ThreadRegistry::remove(ctx);
            Seen s{};
            seeCells(s.kinds, s.payloads, content < objectArray ? array : nullptr);
            s.raised = caught();
            EXPECT_EQ(ctx->unheldAccess.load(), 0) << "the solo mark was left set";
            EXPECT_EQ(itemsMember->spin.load() | uint16_t(itemsMember->readers.load()), 0) << "the member's hold was left taken";
            EXPECT_EQ(itemsMember->kind(), arrayHolder.kind());
            EXPECT_EQ(itemsMember->payload, arrayHolder.payload);
            clearRunAndMember(itemsMember);
            if (content == objectArray) {
                i.setInt(1);
                array->writeElement(ctx, i, e);
            }
            s.counts[0] = object->countWord();
            s.counts[1] = array != nullptr ? array->countWord() : 0;
            return s;
        };
        const Seen specialised = runOnce(true);
        ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(element))],
                  forms::formNumber(store ? 33 : 32, forms::MEMBER,
                                    indexPlace == IN_SLOT       ? forms::SLOT
                                    : indexPlace == IN_REGISTER ? forms::REG
                                                                : forms::IMM_INT))
            << "the member element instruction is not given its form";
        const Seen general = runOnce(false);
        const std::string what = std::string(store ? "mov_elem" : "load_element") + " holding " +
                                 std::to_string(holding) + ", content " + std::to_string(content) + ", index " +
                                 std::to_string(index) + " at " + std::to_string(indexPlace) + ", value case " +
                                 std::to_string(valueCase) + (r0Content == 1 ? ", r0 a reference" : "");
        for (int n = 0; n < 9; ++n) {
            EXPECT_EQ(specialised.kinds[n], general.kinds[n]) << what << ": kind of cell " << n;
            EXPECT_EQ(specialised.payloads[n], general.payloads[n]) << what << ": payload of cell " << n;
        }
        EXPECT_EQ(specialised.raised, general.raised) << what;
        EXPECT_EQ(specialised.counts[0], objectCount) << what << ": object counts";
        EXPECT_EQ(general.counts[0], objectCount) << what << ": object counts";
        EXPECT_EQ(specialised.counts[1], arrayCount) << what << ": array counts";
        EXPECT_EQ(general.counts[1], arrayCount) << what << ": array counts";
        raised += general.raised;
        // Stores that went through (into the int[] or the double[]).
        stored += store && content < 2 && !general.raised;
        ++compared;
        arrayHolder.clear();
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(raised, 2000);
    EXPECT_GT(compared - raised, 500);
    EXPECT_GT(stored, 100);
    dropCellAndOwner(fixtureCell);
}

// The element forms on arrays of objects: an element loaded into register
// 0, and an object reference from a frame slot or a register stored into an
// element that holds nothing, another object or the same one.  Over the
// array's places, index places and contents, values and what register 0
// held, each must leave what the instruction dispatched by its word leaves:
// registers, slots, the elements, the objects' counts and the array's edges.
TEST_F(InstructionFormTest, ObjectElementFormsMatchTheInstructionDispatchedByItsWord) {
    ElementObjects objects;
    ASSERT_TRUE(makeElementObjects(objects));
    gcObject* a = objects.a;
    gcObject* b = objects.b;
    ValueSlot* itemsMember = objects.itemsMember;

    using Place = ElementPlace;
    const std::vector<Place> holders = objectArrayHolders();
    const Place indexes[] = {{forms::SLOT, stack(2), "slot", false},
                             {forms::REG, reg(2), "r2", false},
                             {forms::IMM_INT, imm(1), "int 1", false},
                             {forms::IMM_INT, imm(3), "int 3", false},
                             {forms::IMM_LONG, lng(0), "long 0", false}};
    const Val indexContents[] = {Int(1), Int(0), Int(3), Int(-1), Long(2), Short(1), Double(1.0), Empty()};
    // The value's place, and what it holds: 0 object a, 1 object b,
    // 2 nothing, 3 an int.
    const Operand valueOperands[] = {stack(1), reg(3), reg(0)};
    // What element 1 holds: 0 nothing, 1 object a, 2 object b; and the
    // array holder: 0 an object array, 1 an int array, 2 an object.
    int compared = 0, stored = 0;
    for (const bool store : {false, true})
    for (const Place& h : holders)
    for (const Place& ix : indexes)
    for (const Operand& valueOperand : valueOperands) {
        if (!store && valueOperand.kind != stack(1).kind) continue;
        const bool holderIsR0 = h.operand.kind == reg(0).kind && h.operand.value == 0;
        const bool valueInR0 = store && valueOperand.kind == reg(0).kind && valueOperand.value == 0;
        if (valueInR0 && holderIsR0) continue;
        CodeAssembler asm_;
        const int element = layOutGuarded(asm_, [&] {
            if (store) asm_.emit(OP_MOV_ELEM, {h.operand, ix.operand, valueOperand});
            else asm_.emit(OP_LOAD_ELEMENT, {h.operand, ix.operand});
        });
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(element))],
                  forms::formNumber(store ? 33 : 32, h.loc, ix.loc));
        const int indexCases = ix.loc == forms::SLOT || ix.loc == forms::REG ? int(std::size(indexContents)) : 1;
        const int valueCases = store ? 4 : 1;
        for (int holderCase = 0; holderCase < 3; ++holderCase)
        for (int indexCase = 0; indexCase < indexCases; ++indexCase)
        for (int valueCase = 0; valueCase < valueCases; ++valueCase)
        for (int elementCase = 0; elementCase < 3; ++elementCase)
        for (int r0Case = 0; r0Case < (holderIsR0 || valueInR0 ? 1 : 2); ++r0Case) {
            Array* array = runtime->newArray();
            ASSERT_TRUE(array->allocate(ctx, holderCase == 1 ? VT_INT : VT_OBJECT, 3));
            ValueSlot arrayHolder, keptArray;
            keptArray.setObjectRef(array);
            array->dropRootReference();
            if (holderCase == 2) arrayHolder.setObjectRef(b);
            else arrayHolder.assign(keptArray);
            auto setUp = [&] {
                ctx->frameStack->truncate(0);
                for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                for (int i = 0; i < 4; ++i) r(i).clear();
                slot(0).assign(arrayHolder);
                r(1).assign(arrayHolder);
                itemsMember->assign(arrayHolder);
                if (h.shared) itemsMember->markShared();
                setVal(slot(2), indexContents[indexCase]);
                setVal(r(2), indexContents[indexCase]);
                ValueSlot& value = valueOperand.kind == stack(1).kind ? slot(1) : r(int(valueOperand.value));
                if (valueCase == 0) value.setObjectRef(a);
                else if (valueCase == 1) value.setObjectRef(b);
                else if (valueCase == 3) value.setInt(5);
                if (!valueInR0) {
                    if (r0Case == 1) r(0).setObjectRef(b);
                    else r(0).setInt(99);
                }
                if (holderIsR0) r(0).assign(arrayHolder);
                if (holderCase != 1) fillObjectElements(array, elementCase, a, b);
            };
            auto runOnce = [&](bool decoded) {
                decode(asm_, decoded);
                setUp();
                ctx->pc = 0;
                ctx->run();
                return seeElementRun(array, holderCase != 1, a, b, itemsMember);
            };
            const uint64_t countA = a->countWord(), countB = b->countWord();
            const ElementRun specialised = runOnce(true);
            const ElementRun general = runOnce(false);
            const std::string what = std::string(store ? "mov_elem" : "load_element") + " array in " + h.name +
                                     " (holder case " + std::to_string(holderCase) + "), index " + ix.name +
                                     " case " + std::to_string(indexCase) + ", value operand kind " +
                                     std::to_string(valueOperand.kind) + " case " + std::to_string(valueCase) +
                                     ", element case " + std::to_string(elementCase) +
                                     (r0Case == 1 ? ", r0 a reference" : "");
            expectSameElementRun(specialised, general, what, a, b, countA, countB);
            stored += store && !general.raised && specialised.kinds[7] == VT_OBJECT;
            ++compared;
            arrayHolder.clear();
            keptArray.clear();
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(stored, 500);
    dropElementObjects(objects);
}

// mov_elem of nilptr, by its form or (an index in a member) by its word:
// the element of an array of objects held in a local, a register or a
// member of this (shared or not) is emptied as the general store of an
// empty slot empties it: the same cells, the same raise, the array's edges
// and every object's counts the same.
TEST_F(InstructionFormTest, StoringNothingIntoAnElementMatchesTheGeneralStoreOfAnEmptySlot) {
    ElementObjects objects;
    ASSERT_TRUE(makeElementObjects(objects));
    gcObject* a = objects.a;
    gcObject* b = objects.b;
    ValueSlot& self = objects.self;
    ValueSlot* itemsMember = objects.itemsMember;

    using Place = ElementPlace;
    const std::vector<Place> holders = objectArrayHolders();
    const Place indexes[] = {{forms::SLOT, stack(2), "slot", false},
                             {forms::REG, reg(2), "r2", false},
                             {forms::IMM_INT, imm(1), "int 1", false},
                             {forms::IMM_INT, imm(3), "int 3", false},
                             {forms::ANY, member(0, 0), "member", false}};
    const Val indexContents[] = {Int(1), Int(0), Int(3), Int(-1), Long(1), Double(1.0), Empty()};
    // The holder: 0 an object array, 1 an int array, 2 an object, 3 nothing.
    // Element 1: 0 nothing, 1 object a, 2 object b (also in element 2).
    const char* holderNames[] = {"object array", "int array", "object", "nothing"};
    int compared = 0, emptied = 0;
    for (const Place& h : holders)
    for (const Place& ix : indexes) {
        // The general store: the same instruction with an empty frame slot
        // as its value, dispatched by its word.
        CodeAssembler general;
        layOutGuarded(general, [&] { general.emit(OP_MOV_ELEM, {h.operand, ix.operand, stack(1)}); });
        const std::vector<uint8_t> generalCode = code;
        const std::vector<int> generalLabels = labels;
        CodeAssembler asm_;
        const int element = layOutGuarded(asm_, [&] { asm_.emit(OP_MOV_ELEM, {h.operand, ix.operand, nil()}); });
        const std::vector<uint8_t> nilCode = code;
        const std::vector<int> nilLabels = labels;
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(element))],
                  ix.loc == forms::ANY ? uint16_t(OP_MOV_ELEM) : forms::formNumber(33, h.loc, ix.loc));
        const int indexCases = ix.loc == forms::IMM_INT ? 1 : int(std::size(indexContents));
        for (int holderCase = 0; holderCase < 4; ++holderCase)
        for (int indexCase = 0; indexCase < indexCases; ++indexCase)
        for (int elementCase = 0; elementCase < 3; ++elementCase) {
            Array* array = runtime->newArray();
            ASSERT_TRUE(array->allocate(ctx, holderCase == 1 ? VT_INT : VT_OBJECT, 3));
            ValueSlot arrayHolder, keptArray;
            keptArray.setObjectRef(array);
            array->dropRootReference();
            if (holderCase == 2) arrayHolder.setObjectRef(b);
            else if (holderCase == 0 || holderCase == 1) arrayHolder.assign(keptArray);
            const bool objects = holderCase != 1;
            auto runOnce = [&](bool specialised) {
                code = specialised ? nilCode : generalCode;
                labels = specialised ? nilLabels : generalLabels;
                ctx->setCode(code.data(), int32_t(code.size()));
                decode(specialised ? asm_ : general, specialised);
                ctx->frameStack->truncate(0);
                for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                for (int i = 0; i < 4; ++i) r(i).clear();
                slot(0).assign(arrayHolder);
                r(0).assign(arrayHolder);
                r(1).assign(arrayHolder);
                itemsMember->assign(arrayHolder);
                if (h.shared) itemsMember->markShared();
                setVal(slot(2), indexContents[indexCase]);
                setVal(r(2), indexContents[indexCase]);
                setVal(*self.fieldRef(0, 0), indexContents[indexCase]);
                if (objects) fillObjectElements(array, elementCase, a, b);
                ctx->pc = 0;
                ctx->run();
                return seeElementRun(array, objects, a, b, itemsMember);
            };
            const uint64_t countA = a->countWord(), countB = b->countWord();
            const auto specialised = runOnce(true);
            const auto general = runOnce(false);
            const std::string what = std::string("array in ") + h.name + " (" + holderNames[holderCase] +
                                     "), index " + ix.name + " case " + std::to_string(indexCase) +
                                     ", element case " + std::to_string(elementCase);
            expectSameElementRun(specialised, general, what, a, b, countA, countB);
            emptied += holderCase == 0 && elementCase != 0 && !general.raised && general.kinds[7] == VT_VOID;
            ++compared;
            arrayHolder.clear();
            keptArray.clear();
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(emptied, 50);
    dropElementObjects(objects);
}

// The forms are a view of the code as loaded: operands of other kinds, and
// offsets where no instruction begins, are dispatched by the word there.
TEST_F(InstructionFormTest, OtherOperandsAndOffsetsKeepTheirOpcode) {
    CodeAssembler asm_;
    labels.clear();
    struct Case {
        uint32_t op;
        std::vector<Operand> operands;
        uint32_t expected;
    };
    const Case cases[] = {
        {OP_ADD, {member(1, 0), stack(0)}, OP_ADD},        // an outer object's member: the opcode's own handler
        {OP_ADD, {imm(3), stack(0)}, forms::immediateFirstForm(0, forms::IMM_INT, forms::SLOT)},
        {OP_CMP, {boolean(1), boolean(1)}, forms::immediateFirstForm(20, forms::IMM_BOOL, forms::IMM_BOOL)},
        {OP_SHR, {lng(3), member(0, 1)}, forms::immediateFirstForm(9, forms::IMM_LONG, forms::MEMBER)},
        {OP_ADDM, {imm(3), stack(0)}, OP_ADDM},            // an immediate to change: no form
        {OP_MOV, {imm(3), stack(0)}, OP_MOV},
        {OP_MUL, {imm(2), byte_(4)}, OP_MUL},              // a byte immediate second
        {OP_MUL, {byte_(2), stack(0)}, OP_MUL},            // a byte immediate first
        {OP_SUB, {dbl(2.0), member(1, 0)}, OP_SUB},        // an outer object's member second
        {OP_CMP, {imm(0), nil()}, OP_CMP},
        {OP_SUB_PROP, {stack(2), lng(0), lng(1), reg(1)}, forms::memberChangeForm(3, forms::SLOT, forms::REG)},
        {OP_BITXOR_PROP, {reg(3), lng(0), lng(0), boolean(1)}, forms::memberChangeForm(9, forms::REG, forms::IMM_BOOL)},
        {OP_SHL_PROP, {stack(2), lng(0), lng(0), imm(2)}, forms::memberChangeForm(0, forms::SLOT, forms::IMM_INT)},
        {OP_ADD_PROP, {reg(0), lng(0), lng(1), imm(1)}, OP_ADD_PROP},         // register 0 is what it writes
        {OP_ADD_PROP, {stack(2), lng(1), lng(1), imm(1)}, OP_ADD_PROP},       // an outer level
        {OP_MUL_PROP, {stack(2), lng(0), lng(1), member(0, 0)}, OP_MUL_PROP}, // a member value
        {OP_DIV_PROP, {member(0, 1), lng(0), lng(1), imm(2)}, OP_DIV_PROP},   // held by a member of this
        {OP_MOD_PROP, {stack(2), lng(0), lng(1), byte_(2)}, OP_MOD_PROP},
        {OP_MOV, {stack(0), byte_(4)}, OP_MOV},            // a byte immediate has no form
        {OP_CMP, {reg(1), stack(2)}, forms::formNumber(20, forms::REG, forms::SLOT)},
        {OP_FINC, {stack(2)}, forms::formNumber(25, forms::SLOT, forms::SLOT)},
        {OP_JMP, {imm(0)}, OP_JMP},
        {OP_PUSH, {stack(0)}, forms::pushForm(forms::SLOT)},
        {OP_PUSH, {{OPK_CLOSURE, 0}}, forms::pushForm(forms::CAPTURED)},
        {OP_PUSH, {member(1, 0)}, OP_PUSH},              // an outer object's member
        {OP_PUSH, {byte_(4)}, OP_PUSH},                  // a byte immediate has no form
        {OP_PUSH, {nil()}, OP_PUSH},
        {OP_ADD, {member(0, 2), stack(0)}, forms::formNumber(0, forms::MEMBER, forms::SLOT)},
        {OP_MUL, {stack(1), {OPK_CLOSURE, 1}}, forms::formNumber(2, forms::SLOT, forms::CAPTURED)},
        {OP_ADD, {{OPK_CLOSURE, int64_t(1) << 32}, imm(1)}, OP_ADD},  // captured a level out
        {OP_MOVI, {member(0, 0), imm(1)}, OP_MOVI},        // a typed move into a member: the general path
        {OP_LOAD_ELEMENT, {member(0, 1), stack(0)}, forms::formNumber(32, forms::MEMBER, forms::SLOT)},
        {OP_MOV_ELEM, {member(1, 1), imm(0), stack(0)}, OP_MOV_ELEM},          // the array an outer object's member
        {OP_LOAD_ELEMENT, {{OPK_CLOSURE, 1}, stack(0)}, OP_LOAD_ELEMENT},      // a captured array
        {OP_LOAD_ELEMENT, {member(0, 1), member(0, 0)}, OP_LOAD_ELEMENT},      // the index a member
        {OP_MOVI, {stack(0), member(0, 1)}, forms::formNumber(22, forms::SLOT, forms::MEMBER)},
        {OP_BINC, {{OPK_CLOSURE, 0}}, forms::formNumber(27, forms::CAPTURED, forms::SLOT)},
        {OP_MEMBER, {stack(2), lng(0), lng(1)}, forms::memberReadForm(forms::SLOT)},
        {OP_MEMBER, {reg(3), lng(0), lng(1)}, forms::memberReadForm(forms::REG)},
        {OP_MEMBER, {reg(0), lng(0), lng(1)}, OP_MEMBER},  // register 0 is what the read writes
        {OP_MEMBER, {stack(2), lng(1), lng(1)}, OP_MEMBER},  // an outer level
        {OP_MOV_PROP, {stack(2), lng(0), lng(0), reg(1)}, forms::memberStoreForm(forms::SLOT, forms::REG)},
        {OP_MOV_PROP, {reg(3), lng(0), lng(0), dbl(0.5)}, forms::memberStoreForm(forms::REG, forms::IMM_DOUBLE)},
        {OP_MOV_PROP, {stack(2), lng(0), lng(0), member(0, 1)}, OP_MOV_PROP},
        {OP_MOV_PROP, {stack(2), lng(0), lng(0), byte_(3)}, OP_MOV_PROP},
        {OP_MEMBER, {member(0, 1), lng(0), lng(2)}, forms::throughMemberForm(0)},
        {OP_BDEC_PROP, {member(0, 1), lng(0), lng(2)}, forms::throughMemberForm(4)},
        {OP_FINC_PROP, {member(1, 1), lng(0), lng(2)}, OP_FINC_PROP},    // held by an outer object's member
        {OP_FDEC_PROP, {member(0, 1), lng(1), lng(2)}, OP_FDEC_PROP},    // a member of an outer level
        {OP_BINC_PROP, {stack(1), lng(0), lng(2)}, forms::memberStepForm(2, forms::SLOT)},
        {OP_FDEC_PROP, {reg(2), lng(0), lng(2)}, forms::memberStepForm(1, forms::REG)},
        {OP_FINC_PROP, {reg(0), lng(0), lng(2)}, OP_FINC_PROP},          // register 0 is what it writes
        {OP_BDEC_PROP, {stack(1), lng(1), lng(2)}, OP_BDEC_PROP},        // an outer level
        {OP_MEMBER, {{OPK_CLOSURE, 0}, lng(0), lng(2)}, OP_MEMBER},
        {OP_CMP, {stack(1), nil()}, forms::cmpNilForm(forms::SLOT)},
        {OP_CMP, {reg(0), nil()}, forms::cmpNilForm(forms::REG)},
        {OP_CMP, {member(0, 1), nil()}, forms::cmpNilForm(forms::MEMBER)},
        {OP_CMP, {member(1, 1), nil()}, OP_CMP},  // an outer object's member
        {OP_CMP, {{OPK_CLOSURE, 0}, nil()}, OP_CMP},
        {OP_CMP, {nil(), stack(1)}, OP_CMP},
    };
    for (const Case& c : cases) {
        labels.push_back(asm_.label());
        asm_.bind(labels.back());
        if (c.operands.size() == 1) asm_.emit(c.op, {c.operands[0]});
        else if (c.operands.size() == 2) asm_.emit(c.op, {c.operands[0], c.operands[1]});
        else if (c.operands.size() == 3) asm_.emit(c.op, {c.operands[0], c.operands[1], c.operands[2]});
        else asm_.emit(c.op, {c.operands[0], c.operands[1], c.operands[2], c.operands[3]});
    }
    labels.push_back(asm_.label());
    asm_.bind(labels.back());
    asm_.emit(OP_EXIT);
    prepare(asm_);
    decode(asm_, true);
    const CodeMap& map = runtime->codeMap;
    ASSERT_EQ(map.forms.size(), code.size() - 3);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(labels[i]))], cases[i].expected) << "case " << i;
    // Inside an instruction: the operand bytes as a word (the kind byte of
    // an int immediate is 0, no opcode; a frame slot's kind, 7, is one).
    const uint64_t second = uint64_t(asm_.offsetOf(labels[1]));
    EXPECT_EQ(map.forms[second + 4], OPK_INT);
    EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(labels[0])) + 16], OPK_STACK);
}

// A method call on an object in a frame slot or a member of the current
// object is decoded as one form at its `pushload this` only when the whole
// shape is there: the holder, the call of a
// method of the current level right after it, the `pop this` right after
// that, each an instruction of its own.  The call and the pop keep their
// opcodes (a jump or the debugger may reach them alone).
TEST_F(InstructionFormTest, CallOnASlotIsOneFormOnlyForTheWholeShape) {
    struct Case {
        const char* name;
        Operand holder;
        Operand callee;
        uint32_t after;      // the word after the call
        bool markAll;        // the call and the pop marked as instructions
        uint32_t expected;   // the pushload's form
    };
    const Case cases[] = {
        {"slot, method, pop", stack(1), method(0, 3), OP_POP_THIS, true, forms::CALL_ON_SLOT_FORM},
        {"register holder", reg(1), method(0, 3), OP_POP_THIS, true, OP_PUSHLOAD_THIS_OPERAND},
        {"own member holder", member(0, 1), method(0, 3), OP_POP_THIS, true, forms::CALL_ON_MEMBER_FORM},
        {"own captured holder", {OPK_CLOSURE, 1}, method(0, 3), OP_POP_THIS, true, forms::CALL_ON_CAPTURED_FORM},
        {"an outer level's captured", {OPK_CLOSURE, (int64_t(1) << 32) | 1}, method(0, 3), OP_POP_THIS, true,
         OP_PUSHLOAD_THIS_OPERAND},
        {"own captured, no pop", {OPK_CLOSURE, 1}, method(0, 3), OP_THIS_TO_EAX, true, OP_PUSHLOAD_THIS_OPERAND},
        {"an outer level's member", member(1, 1), method(0, 3), OP_POP_THIS, true, OP_PUSHLOAD_THIS_OPERAND},
        {"own member, no pop", member(0, 1), method(0, 3), OP_THIS_TO_EAX, true, OP_PUSHLOAD_THIS_OPERAND},
        {"an outer level's method", stack(1), method(1, 3), OP_POP_THIS, true, OP_PUSHLOAD_THIS_OPERAND},
        {"a call by offset", stack(1), imm(0), OP_POP_THIS, true, OP_PUSHLOAD_THIS_OPERAND},
        {"no pop after the call", stack(1), method(0, 3), OP_THIS_TO_EAX, true, OP_PUSHLOAD_THIS_OPERAND},
        {"call and pop not instructions", stack(1), method(0, 3), OP_POP_THIS, false, OP_PUSHLOAD_THIS_OPERAND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeAssembler asm_;
        labels.clear();
        const int pushload = asm_.label(), call = asm_.label(), after = asm_.label(), end = asm_.label();
        asm_.bind(pushload);
        asm_.emit(OP_PUSHLOAD_THIS_OPERAND, {c.holder});
        asm_.bind(call);
        asm_.emit(OP_CALL, {c.callee, imm(0)});
        asm_.bind(after);
        asm_.emit(c.after);
        asm_.bind(end);
        asm_.emit(OP_EXIT);
        labels = c.markAll ? std::vector<int>{pushload, call, after, end} : std::vector<int>{pushload, end};
        prepare(asm_);
        decode(asm_, true);
        const CodeMap& map = runtime->codeMap;
        EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(pushload))], c.expected);
        if (c.markAll) {
            EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(call))], OP_CALL);
            EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(after))], c.after);
        }
    }
    // Cut short by the end of the code: no room for the call and the pop.
    CodeAssembler asm_;
    labels.clear();
    labels.push_back(asm_.label());
    asm_.bind(labels.back());
    asm_.emit(OP_PUSHLOAD_THIS_OPERAND, {stack(1)});
    labels.push_back(asm_.label());
    asm_.bind(labels.back());
    asm_.emit(OP_EXIT);
    prepare(asm_);
    decode(asm_, true);
    EXPECT_EQ(runtime->codeMap.forms[0], OP_PUSHLOAD_THIS_OPERAND);
}

// An instruction of a block as the tests below write it.
struct BlockStep {
    uint32_t op;
    std::vector<Operand> operands;
};

// Emits the step, a label bound at it (an instruction of the decoded code).
void emitStep(CodeAssembler& a, std::vector<int>& labels, const BlockStep& s) {
    labels.push_back(a.here());
    switch (s.operands.size()) {
        case 0: a.emit(s.op); break;
        case 1: a.emit(s.op, {s.operands[0]}); break;
        default: a.emit(s.op, {s.operands[0], s.operands[1]}); break;
    }
}

// Emits the steps inside a try region catching every exception, whose
// catch leaves 1 in register 3, then an exit; each step and the catch are
// instructions of the decoded code.
void emitGuardedSteps(CodeAssembler& a, std::vector<int>& labels, const std::vector<BlockStep>& steps) {
    labels.clear();
    const int caughtAt = a.label();
    emitStep(a, labels, {OP_MAPSEH, {sysClass(int32_t(CLS_EXCEPTION)), to(caughtAt)}});
    emitStep(a, labels, {OP_INST_SEH, {imm(0)}});
    for (const BlockStep& s : steps) emitStep(a, labels, s);
    emitStep(a, labels, {OP_UIST_SEH, {imm(0)}});
    emitStep(a, labels, {OP_SETEF, {}});
    emitStep(a, labels, {OP_EXIT, {}});
    a.bind(caughtAt);
    labels.push_back(caughtAt);
    a.emit(OP_MOVI, {reg(3), imm(1)});
    emitStep(a, labels, {OP_SETEF, {}});
    emitStep(a, labels, {OP_EXIT, {}});
}

// Emits `pushar`, the block's steps (each bound to a label of its own but
// the second where markAll is false), the popar where closed, and an exit;
// answers the pushar's label.
int emitBlock(CodeAssembler& a, std::vector<int>& labels, const std::vector<BlockStep>& block, bool markAll,
              bool closed) {
    labels.clear();
    const int pushar = a.here();
    labels.push_back(pushar);
    a.emit(OP_PUSHAR);
    for (size_t i = 0; i < block.size(); ++i) {
        emitStep(a, labels, block[i]);
        if (!markAll && i == 1) labels.pop_back();
    }
    if (closed) emitStep(a, labels, {OP_POPAR, {}});
    emitStep(a, labels, {OP_EXIT, {}});
    return pushar;
}

// A pushar is decoded as the light form only when every instruction up to
// its popar writes no register but register 0 (arithmetic and integer
// instructions, pushes) and each is an instruction of its own; as the heavy
// form when its instructions come to one no argument block runs before the
// popar; anything else keeps the opcode, whose save takes all five
// registers.
TEST_F(InstructionFormTest, APusharIsLightOnlyWhenItsBlockWritesNoOtherRegister) {
    const std::vector<BlockStep> tooLong(size_t(forms::LIGHT_BLOCK_LIMIT) + 1, BlockStep{OP_PUSH, {imm(1)}});
    struct Case {
        const char* name;
        std::vector<BlockStep> block;
        bool closed;      // a popar ends the block
        bool markAll;     // every instruction of the block marked
        uint32_t form;    // what the pushar is decoded as
    };
    constexpr uint32_t LIGHT = forms::LIGHT_PUSHAR_FORM, HEAVY = forms::HEAVY_PUSHAR_FORM, OPCODE = OP_PUSHAR,
                       LIGHT_OR_HEAVY = forms::LIGHT_OR_HEAVY_PUSHAR_FORM;
    const Case cases[] = {
        {"arithmetic and pushes", {{OP_AND, {stack(3), imm(15)}}, {OP_PUSH, {reg(0)}}, {OP_PUSH_INT, {stack(1)}}}, true, true, LIGHT},
        {"every arithmetic and integer instruction",
         {{OP_ADD, {stack(0), imm(1)}}, {OP_SUB, {reg(1), stack(0)}}, {OP_MUL, {stack(0), dbl(2)}},
          {OP_DIV, {stack(0), imm(3)}}, {OP_MOD, {stack(0), imm(3)}}, {OP_OR, {stack(0), imm(3)}},
          {OP_XOR, {stack(0), member(0, 1)}}, {OP_SHL, {stack(0), imm(3)}}, {OP_SHR, {stack(0), imm(3)}}},
         true, true, LIGHT},
        {"every typed push",
         {{OP_PUSH_DOUBLE, {stack(0)}}, {OP_PUSH_LONG, {stack(0)}}, {OP_PUSH_CHAR, {stack(0)}},
          {OP_PUSH_BYTE, {stack(0)}}, {OP_PUSH_SHORT, {stack(0)}}},
         true, true, LIGHT_OR_HEAVY},
        {"nothing in between", {}, true, true, LIGHT},
        {"a typed move into register 2", {{OP_PUSH, {stack(0)}}, {OP_MOVI, {reg(2), imm(4)}}}, true, true, HEAVY},
        {"a compound into a local", {{OP_ADDM, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, true, HEAVY},
        {"a call", {{OP_CALL, {method(0, 1), imm(0)}}, {OP_PUSH, {reg(0)}}}, true, true, HEAVY},
        {"a pop into a register", {{OP_PUSH, {stack(0)}}, {OP_POP, {reg(1)}}}, true, true, HEAVY},
        {"a nested block", {{OP_PUSHAR, {}}, {OP_PUSH, {stack(0)}}, {OP_POPAR, {}}}, true, true, HEAVY},
        // An argument block runs add … shr, not, cpl, push and push_int: a typed push
        // other than push_int (a light block's) before a move ends it too; a block of
        // those alone up to its popar is tried as one each time.
        {"a double pushed, then a move", {{OP_PUSH_DOUBLE, {stack(0)}}, {OP_MOV, {reg(2), imm(4)}}}, true, true, HEAVY},
        {"a complement and pushes, then a call",
         {{OP_NOT, {stack(0)}}, {OP_PUSH_INT, {reg(0)}}, {OP_CPL, {stack(1)}}, {OP_PUSH, {reg(0)}}, {OP_CALL, {method(0, 1), imm(2)}}},
         true, true, HEAVY},
        {"a complement pushed, nothing else", {{OP_NOT, {stack(0)}}, {OP_PUSH, {reg(0)}}}, true, true, OPCODE},
        {"elements loaded and pushed", {{OP_LOAD_ELEMENT, {stack(0), stack(1)}}, {OP_PUSH, {reg(0)}},
          {OP_LOAD_ELEMENT, {member(0, 1), imm(2)}}, {OP_PUSH, {reg(0)}}}, true, true, LIGHT_OR_HEAVY},
        {"an element loaded among arithmetic", {{OP_ADD, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}},
          {OP_LOAD_ELEMENT, {stack(1), reg(0)}}, {OP_PUSH, {reg(0)}}}, true, true, LIGHT_OR_HEAVY},
        {"an element loaded into a local", {{OP_LOAD_ELEMENT, {stack(0), stack(1)}}, {OP_MOVI, {stack(2), reg(0)}}},
         true, true, HEAVY},
        {"no popar before the end (an exit)", {{OP_PUSH, {stack(0)}}}, false, true, HEAVY},
        {"an instruction not marked", {{OP_PUSH, {stack(0)}}, {OP_PUSH, {stack(1)}}}, true, false, OPCODE},
        {"an instruction not marked before a move", {{OP_PUSH, {stack(0)}}, {OP_PUSH, {stack(1)}}, {OP_MOV, {reg(2), imm(4)}}},
         true, false, OPCODE},
        {"more instructions than the scan looks at", tooLong, true, true, OPCODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedBlock(c.block, c.markAll, c.closed)[0], c.form);
    }
}

// A light block that only makes a call's one computed argument (`pushar;
// <add … shr> <frame slot>, <frame slot or int>; push r0; popar`) keeps its
// form and is marked inside its pushar; a block with anything more, an
// operand at another place, or an instruction not marked as one, is not.
TEST_F(InstructionFormTest, ABlockOfOneComputedArgumentIsMarkedInsideItsPushar) {
    struct Case {
        std::string name;
        std::vector<BlockStep> block;
        bool markAll;  // every instruction of the block marked
        bool computed;
    };
    std::vector<Case> cases;
    for (uint32_t op : {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR}) {
        cases.push_back({"opcode " + std::to_string(op) + " of two locals",
                         {{op, {stack(0), stack(1)}}, {OP_PUSH, {reg(0)}}}, true, true});
        cases.push_back({"opcode " + std::to_string(op) + " of a local and an int",
                         {{op, {stack(2), imm(-3)}}, {OP_PUSH, {reg(0)}}}, true, true});
    }
    const Case others[] = {
        {"a double immediate", {{OP_MUL, {stack(0), dbl(2)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a long immediate", {{OP_ADD, {stack(0), lng(2)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"an immediate first", {{OP_SUB, {imm(1), stack(0)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a register first", {{OP_ADD, {reg(1), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a register second", {{OP_ADD, {stack(0), reg(2)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a member first", {{OP_ADD, {member(0, 1), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a compound instruction", {{OP_ADDM, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a local pushed in place of register 0", {{OP_ADD, {stack(0), imm(1)}}, {OP_PUSH, {stack(1)}}}, true, false},
        {"a typed push", {{OP_ADD, {stack(0), imm(1)}}, {OP_PUSH_INT, {reg(0)}}}, true, false},
        {"a local pushed before", {{OP_PUSH, {stack(1)}}, {OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"a local pushed after", {{OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_PUSH, {stack(1)}}}, true, false},
        {"two computed arguments",
         {{OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_ADD, {stack(1), imm(1)}}, {OP_PUSH, {reg(0)}}}, true,
         false},
        {"two instructions into one value",
         {{OP_MUL, {stack(0), stack(1)}}, {OP_SUB, {reg(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, false},
        {"pushes only", {{OP_PUSH, {stack(0)}}, {OP_PUSH, {imm(1)}}}, true, false},
        {"nothing in between", {}, true, false},
        {"the push not marked", {{OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, false, false},
    };
    cases.insert(cases.end(), std::begin(others), std::end(others));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t* f = decodedBlock(c.block, c.markAll, true);
        if (c.computed) {
            EXPECT_EQ(f[0], forms::LIGHT_PUSHAR_FORM);
        }
        EXPECT_EQ(f[forms::ARGUMENT_COMPUTED_AT] == OP_PUSHAR, c.computed);
    }
}

// A light block that only pushes an element as a call's one argument
// (`pushar; load_element <array in a local or register>, <index>; push r0;
// popar`) is marked inside its pushar by OP_LOAD_ELEMENT; a block with
// anything more, the array held elsewhere, another push, or an instruction
// not marked as one, is not (and a computed argument keeps its own mark).
TEST_F(InstructionFormTest, ABlockOfOneElementArgumentIsMarkedInsideItsPushar) {
    struct Case {
        const char* name;
        std::vector<BlockStep> block;
        bool markAll;   // every instruction of the block marked
        uint16_t mark;  // what the pushar holds at ARGUMENT_COMPUTED_AT
    };
    const uint16_t ELEMENT = OP_LOAD_ELEMENT, COMPUTED = OP_PUSHAR, NONE = 0;
    const Case cases[] = {
        {"an array in a local, an int index", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, ELEMENT},
        {"an array in a local, a local index", {{OP_LOAD_ELEMENT, {stack(0), stack(1)}}, {OP_PUSH, {reg(0)}}}, true,
         ELEMENT},
        {"an array in a register, a register index", {{OP_LOAD_ELEMENT, {reg(1), reg(0)}}, {OP_PUSH, {reg(0)}}}, true,
         ELEMENT},
        {"an array in a member", {{OP_LOAD_ELEMENT, {member(0, 1), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, NONE},
        {"a typed push", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH_INT, {reg(0)}}}, true, NONE},
        {"a local pushed in place of register 0", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {stack(1)}}}, true,
         NONE},
        {"a local pushed after", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_PUSH, {stack(1)}}},
         true, NONE},
        {"a local pushed before", {{OP_PUSH, {stack(1)}}, {OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}},
         true, NONE},
        {"two elements (marked as such)", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}},
          {OP_LOAD_ELEMENT, {stack(0), imm(2)}}, {OP_PUSH, {reg(0)}}}, true, OP_PUSH},
        {"the push not marked", {{OP_LOAD_ELEMENT, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, false, NONE},
        {"a computed argument", {{OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, true, COMPUTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t* f = decodedBlock(c.block, c.markAll, true);
        if (c.mark != NONE) {
            EXPECT_TRUE(f[0] == forms::LIGHT_PUSHAR_FORM || f[0] == forms::LIGHT_OR_HEAVY_PUSHAR_FORM);
        }
        EXPECT_EQ(f[forms::ARGUMENT_COMPUTED_AT], c.mark);
    }
}

// A light block made only of element loads each followed by a push of
// register 0 (`cmp.compare(a[j], a[i])`) is marked inside its pushar (by
// OP_LOAD_ELEMENT for one, OP_PUSH with the count beside it for more);
// every instruction inside keeps its own form (a jump may land on any of
// them).  No more than four are taken, nothing else may come between, and
// with more than one no load may read register 0 (the load before it
// writes it).
TEST_F(InstructionFormTest, ABlockOfElementArgumentsIsMarkedWithItsCount) {
    const BlockStep push{OP_PUSH, {reg(0)}};
    auto load = [](Operand array, Operand index) { return BlockStep{OP_LOAD_ELEMENT, {array, index}}; };
    struct Case {
        const char* name;
        std::vector<BlockStep> block;
        bool markAll;    // every instruction of the block marked
        uint16_t count;  // the elements marked, 0 for no mark
    };
    const Case cases[] = {
        {"one", {load(stack(0), imm(1)), push}, true, 1},
        {"two from one array, the same index", {load(stack(0), stack(1)), push, load(stack(0), stack(1)), push}, true, 2},
        {"three, arrays in registers", {load(reg(1), stack(1)), push, load(reg(2), imm(0)), push, load(reg(1), reg(3)), push},
         true, 3},
        {"four", {load(stack(0), imm(0)), push, load(stack(2), imm(1)), push, load(stack(0), imm(2)), push,
                  load(stack(2), stack(3)), push},
         true, 4},
        {"five", {load(stack(0), imm(0)), push, load(stack(0), imm(1)), push, load(stack(0), imm(2)), push,
                  load(stack(0), imm(3)), push, load(stack(0), imm(4)), push},
         true, 0},
        {"the second index in register 0", {load(stack(0), imm(1)), push, load(stack(0), reg(0)), push}, true, 0},
        {"the first index in register 0", {load(stack(0), reg(0)), push, load(stack(0), imm(1)), push}, true, 0},
        {"the second array in register 0", {load(stack(0), imm(1)), push, load(reg(0), imm(1)), push}, true, 0},
        {"an add between", {load(stack(0), imm(1)), push, {OP_ADD, {stack(1), imm(1)}}, load(stack(0), reg(0)), push},
         true, 0},
        {"a local pushed between", {load(stack(0), imm(1)), push, {OP_PUSH, {stack(1)}}, load(stack(0), imm(2)), push},
         true, 0},
        {"an array in a member", {load(stack(0), imm(1)), push, load(member(0, 1), imm(2)), push}, true, 0},
        {"the first push not marked", {load(stack(0), imm(1)), push, load(stack(0), imm(2)), push}, false, 0},
    };
    constexpr uint64_t PAIR = forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t* f = decodedBlock(c.block, c.markAll, true);
        const uint16_t mark = c.count == 0 ? 0 : c.count == 1 ? uint16_t(OP_LOAD_ELEMENT) : uint16_t(OP_PUSH);
        EXPECT_EQ(f[forms::ARGUMENT_COMPUTED_AT], mark);
        if (c.count == 0) continue;
        EXPECT_TRUE(f[0] == forms::LIGHT_PUSHAR_FORM || f[0] == forms::LIGHT_OR_HEAVY_PUSHAR_FORM);
        if (c.count > 1) EXPECT_EQ(f[forms::ELEMENT_ARGUMENTS_AT], c.count);
        // Each load keeps its fused form (the last with the popar), each
        // push and the popar their own, all where a jump would land.
        for (uint64_t i = 0; i < c.count; ++i) {
            const uint64_t at = 4 + i * PAIR;
            EXPECT_EQ(f[at], i + 1 == c.count ? forms::LOAD_PUSH_POPAR_FORM : forms::LOAD_PUSH_FORM) << "load " << i;
            EXPECT_EQ(f[at + forms::LOAD_ELEMENT_LENGTH], forms::pushForm(forms::REG)) << "push " << i;
        }
        EXPECT_EQ(f[4 + c.count * PAIR], uint16_t(OP_POPAR));
        EXPECT_EQ(forms::elementArgumentsLength(c.count), 4 + c.count * PAIR + 4);
    }
}

// A light block run from its decoded form leaves what the same code leaves
// dispatched by its words (all five registers saved and restored): the
// pushed values, register 0 put back, registers 1 to 4 each at its kind's
// width, an empty register save stack, the objects' counts.  With a string
// or an object in a register the block takes the five-register save, and
// a division by zero in the block leaves the save stack to the handler.
// The region around a raising block ends as a compiled one does, on both
// ways out, with its setef (which gives register 4 back): a region never
// ended keeps what its entry put aside, a count that no real code leaves.
// Every count the run took is given back once the registers and the
// pushed slots are cleared.
TEST_F(InstructionFormTest, ALightBlockLeavesWhatTheSaveOfEveryRegisterLeaves) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    ValueSlot text;
    ASSERT_TRUE(text.setString("abc", 3));
    struct Case {
        const char* name;
        std::vector<BlockStep> block;
        bool raises;  // a division by zero in the block, caught around it
                      // (the region's entry puts register 4 aside)
        uint32_t caught = CLS_DIV_BY_ZERO_EXCEPTION;  // what raises
    };
    const Case cases[] = {
        {"an and pushed, a local pushed",
         {{OP_AND, {stack(0), imm(15)}}, {OP_PUSH, {reg(0)}}, {OP_PUSH_INT, {stack(1)}}}, false},
        {"registers read, a double product, typed pushes",
         {{OP_ADD, {reg(1), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_MUL, {stack(1), dbl(0.5)}}, {OP_PUSH, {reg(0)}},
          {OP_PUSH, {reg(2)}}, {OP_PUSH_LONG, {reg(3)}}, {OP_PUSH, {reg(4)}}},
         false},
        {"pushes only", {{OP_PUSH, {stack(0)}}, {OP_PUSH_DOUBLE, {stack(1)}}}, false},
        {"nothing in between", {}, false},
        {"a block inside a block that moves into register 2",
         {{OP_PUSH, {stack(0)}}, {OP_PUSHAR, {}}, {OP_SUB, {stack(1), imm(2)}}, {OP_PUSH, {reg(0)}}, {OP_POPAR, {}},
          {OP_MOVI, {reg(2), imm(4)}}, {OP_PUSH, {reg(0)}}},
         false},
        {"a division by zero", {{OP_PUSH, {stack(0)}}, {OP_DIV, {stack(0), imm(0)}}, {OP_PUSH, {reg(0)}}}, true},
        // Locals 2 and 3 hold an int[] and an object array (the object in
        // its middle element).
        {"an int element and an object element loaded and pushed",
         {{OP_LOAD_ELEMENT, {stack(2), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(1)}},
          {OP_PUSH, {reg(0)}}, {OP_PUSH, {stack(0)}}},
         false},
        {"an object element loaded, then arithmetic",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_ADD, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}},
         false},
        {"an element loaded, then a division by zero",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_DIV, {stack(0), imm(0)}}}, true},
        // Blocks that only make a call's one computed argument, computed
        // and pushed with no register written where the values allow it.
        {"a difference pushed", {{OP_SUB, {stack(0), imm(1)}}, {OP_PUSH, {reg(0)}}}, false},
        {"a long's remainder by an int local", {{OP_MOD, {stack(1), stack(0)}}, {OP_PUSH, {reg(0)}}}, false},
        {"a long divided by an int local", {{OP_DIV, {stack(1), stack(0)}}, {OP_PUSH, {reg(0)}}}, false},
        {"a long shifted", {{OP_SHL, {stack(1), imm(3)}}, {OP_PUSH, {reg(0)}}}, false},
        {"a division by zero as the one argument", {{OP_DIV, {stack(0), imm(0)}}, {OP_PUSH, {reg(0)}}}, true},
        // Blocks that only push an element as a call's one argument, pushed
        // with nothing saved where the registers allow the light save.
        {"an int element as the one argument", {{OP_LOAD_ELEMENT, {stack(2), imm(1)}}, {OP_PUSH, {reg(0)}}}, false},
        {"an object element as the one argument", {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}}, false},
        {"an empty object element as the one argument", {{OP_LOAD_ELEMENT, {stack(3), imm(2)}}, {OP_PUSH, {reg(0)}}},
         false},
        // Blocks that only push elements as a call's arguments: objects and
        // nothing pushed with one count each; an int array among them, or
        // an index outside, runs the instructions, which raise from the
        // load that is outside with the first element already pushed.
        {"an object and an empty element as two arguments",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(2)}},
          {OP_PUSH, {reg(0)}}},
         false},
        {"the same object element twice",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(1)}},
          {OP_PUSH, {reg(0)}}},
         false},
        {"four elements of the object array",
         {{OP_LOAD_ELEMENT, {stack(3), imm(0)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(1)}},
          {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(2)}}, {OP_PUSH, {reg(0)}},
          {OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}},
         false},
        {"an object element and an int element",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(2), imm(1)}},
          {OP_PUSH, {reg(0)}}},
         false},
        {"the second element's index outside",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), imm(3)}},
          {OP_PUSH, {reg(0)}}},
         true, CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION},
        {"the second element's index negative, from a local",
         {{OP_LOAD_ELEMENT, {stack(3), imm(1)}}, {OP_PUSH, {reg(0)}}, {OP_LOAD_ELEMENT, {stack(3), stack(0)}},
          {OP_PUSH, {reg(0)}}},
         true, CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION},
    };
    Array* numbers = runtime->newArray();
    Array* objects = runtime->newArray();
    ASSERT_TRUE(numbers->allocate(ctx, VT_INT, 3));
    ASSERT_TRUE(objects->allocate(ctx, VT_OBJECT, 3));
    {
        ValueSlot i, e;
        i.setInt(1);
        e.setInt(-77);
        numbers->writeElement(ctx, i, e);
        e.setObjectRef(object);
        objects->writeElement(ctx, i, e);
        e.clear();
    }
    struct State {
        uint8_t kinds[5];
        uint64_t payloads[5];
        std::vector<uint8_t> pushedKinds;
        std::vector<uint64_t> pushedPayloads;
        uint32_t saved;
        uint64_t objectCount;
        int64_t textCount;
        uint64_t regionsLeft;  // put-aside registers 4, reasons, handler tables
        bool countsBack;       // nothing counted left once all is cleared
    };
    // Register contents: plain scalars (register 1 an int with bits above
    // its width), a string in register 4, an object in register 0, all
    // empty but register 0, a string in register 2 (compiled code writes
    // registers 0 to 3; register 4 is put aside by a region's entry, so
    // inside a region a reference the save must hold comes from these), an
    // object in register 1 (an element copied through it before), objects
    // in registers 1, 3 and 4 with an object in register 0 too.
    enum Mode { SCALARS, STRING4, OBJECT0, EMPTY, STRING2, OBJECT1, OBJECTS, MODES };
    const char* modeNames[] = {"scalars", "a string in register 4", "an object in register 0", "empty",
                               "a string in register 2", "an object in register 1", "objects in four registers"};
    auto runCase = [&](const Case& c, int mode, bool decoded, bool& light) {
        CodeAssembler asm_;
        labels.clear();
        const int caughtAt = asm_.label();
        if (c.raises) {
            emitStep(asm_, labels, {OP_MAPSEH, {sysClass(int32_t(c.caught)), to(caughtAt)}});
            emitStep(asm_, labels, {OP_INST_SEH, {imm(0)}});
        }
        const int pushar = asm_.here();
        labels.push_back(pushar);
        asm_.emit(OP_PUSHAR);
        for (const BlockStep& s : c.block) emitStep(asm_, labels, s);
        emitStep(asm_, labels, {OP_POPAR, {}});
        if (c.raises) {
            emitStep(asm_, labels, {OP_UIST_SEH, {imm(0)}});
            emitStep(asm_, labels, {OP_SETEF, {}});
        }
        emitStep(asm_, labels, {OP_EXIT, {}});
        // The handler marks register 3 with a typed move.
        asm_.bind(caughtAt);
        labels.push_back(caughtAt);
        asm_.emit(OP_MOVI, {reg(3), imm(77)});
        emitStep(asm_, labels, {OP_SETEF, {}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        ctx->frameStack->truncate(0);
        local(Int(-9));
        local(Long(int64_t(1) << 40));
        localObject(numbers);
        localObject(objects);
        const uint64_t base = ctx->frameStack->count;
        for (int i = 0; i < 5; ++i) r(i).clear();
        const uint64_t objectAtRest = object->countWord();
        const int64_t textAtRest = StringBuffer::count(text.text());
        setVal(r(0), Int(-1));
        setVal(r(1), Int(5));
        r(1).payload |= 0xFFFFFFFF00000000ull;
        setVal(r(2), Double(0.5));
        setVal(r(3), Byte(9));
        setVal(r(4), Short(-3));
        if (mode == STRING4) r(4).assign(text);
        if (mode == STRING2) r(2).assign(text);
        if (mode == OBJECT0 || mode == OBJECTS) r(0).setObjectRef(object);
        if (mode == OBJECT1 || mode == OBJECTS) r(1).setObjectRef(object);
        if (mode == OBJECTS) {
            r(3).setObjectRef(object);
            r(4).setObjectRef(object);
        }
        if (mode == EMPTY)
            for (int i = 1; i < 5; ++i) r(i).clear();
        const uint64_t objectBefore = object->countWord();
        const int64_t textBefore = StringBuffer::count(text.text());
        prepare(asm_);
        decode(asm_, decoded);
        // The block itself, or the one inside it.
        light = false;
        for (uint16_t f : runtime->codeMap.forms)
            light = light || f == forms::LIGHT_PUSHAR_FORM || f == forms::LIGHT_OR_HEAVY_PUSHAR_FORM;
        ctx->run();
        State s{};
        seeRegistersAndPushed(s.kinds, s.payloads, s.pushedKinds, s.pushedPayloads, base);
        s.saved = ctx->registerSave->count;
        // What the run added (the registers still hold their values).
        s.objectCount = object->countWord() - objectBefore;
        s.textCount = StringBuffer::count(text.text()) - textBefore;
        s.regionsLeft = ctx->register4Stack.count + ctx->reasonStack.count + ctx->handlerStack.count +
                        (ctx->activeHandlers != nullptr);
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 5; ++i) r(i).clear();
        s.countsBack = object->countWord() == objectAtRest && StringBuffer::count(text.text()) == textAtRest;
        return s;
    };
    for (const Case& c : cases)
    for (int mode = 0; mode < MODES; ++mode) {
        SCOPED_TRACE(std::string(c.name) + ", " + modeNames[mode]);
        bool light = false, unused = false;
        const State byWord = runCase(c, mode, false, unused);
        const State byForm = runCase(c, mode, true, light);
        EXPECT_TRUE(light) << "the block is not decoded as light";
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(byForm.kinds[i], byWord.kinds[i]) << "register " << i;
            EXPECT_EQ(byForm.payloads[i], byWord.payloads[i]) << "register " << i;
        }
        EXPECT_EQ(byForm.pushedKinds, byWord.pushedKinds);
        EXPECT_EQ(byForm.pushedPayloads, byWord.pushedPayloads);
        EXPECT_EQ(byForm.saved, 0u);
        EXPECT_EQ(byWord.saved, 0u);
        EXPECT_EQ(byForm.objectCount, byWord.objectCount);
        EXPECT_EQ(byForm.textCount, byWord.textCount);
        EXPECT_EQ(byWord.regionsLeft, 0u);
        EXPECT_EQ(byForm.regionsLeft, 0u);
        EXPECT_TRUE(byWord.countsBack) << "a count left by the run dispatched by its words";
        EXPECT_TRUE(byForm.countsBack) << "a count left by the run of the decoded forms";
        if (c.raises) {
            EXPECT_EQ(byForm.kinds[3], VT_INT);
            EXPECT_EQ(byForm.payloads[3], 77u) << "the handler did not run";
        } else {
            // Register 0 is put back; an int keeps its width.
            EXPECT_EQ(byForm.kinds[0], mode == OBJECT0 || mode == OBJECTS ? VT_OBJECT : VT_INT);
            if (mode == OBJECT1 || mode == OBJECTS) {
                EXPECT_EQ(byForm.kinds[1], VT_OBJECT);
                EXPECT_EQ(byForm.payloads[1], uint64_t(reinterpret_cast<uintptr_t>(object)));
            } else if (mode != EMPTY) {
                EXPECT_EQ(byForm.payloads[1], 5u);
            }
        }
    }
    numbers->dropRootReference();
    objects->dropRootReference();
    text.clear();
    made.clear();
    cls->dropRootReference();
}

// An element load followed by a push of register 0 is one form, with two
// more for a popar or a pop into another register after the push; each
// leaves what the instructions dispatched by their words leave (registers,
// the frame stack, the register save, the counts), over arrays of each
// packed type and of objects, the array in a slot or a register, indexes
// inside and outside, register 0 holding a scalar, an object or a string,
// and a block saved light or heavy.
TEST_F(InstructionFormTest, AnElementLoadAndItsPushLeaveWhatTheInstructionsLeave) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* a = madeA.object();
    gcObject* b = madeB.object();
    ValueSlot text;
    ASSERT_TRUE(text.setString("abc", 3));
    struct ArrayCase {
        uint32_t type;
        Val element;  // element 1 (an object array: Empty() for nothing, Word(1) for object a)
    };
    const ArrayCase arrays[] = {{VT_INT, Int(-7)},      {VT_BYTE, Byte(250)},  {VT_DOUBLE, Double(-2.5)},
                                {VT_BOOL, Bool(true)},  {VT_LONG, Long(-1)},   {VT_CHAR, Char(0xFFF0)},
                                {VT_OBJECT, Word(1)},   {VT_OBJECT, Empty()}};
    const Operand holders[] = {stack(0), reg(1), reg(0)};
    const Operand indexes[] = {imm(1), stack(1), imm(3), imm(-1), reg(2)};
    enum Shape { ALONE, BLOCK_LAST, BLOCK_FIRST, POPPED, POPPED_INTO_HOLDER, RAISING_BLOCK, SHAPES };
    const char* shapeNames[] = {"alone", "the last of a block", "followed by another push in a block",
                                "popped into register 3", "popped into the holder's register", "a block that raises"};
    const uint16_t shapeForms[] = {uint16_t(forms::LOAD_PUSH_FORM),     uint16_t(forms::LOAD_PUSH_POPAR_FORM),
                                   uint16_t(forms::LOAD_PUSH_FORM),     uint16_t(forms::LOAD_PUSH_POP_FORM),
                                   uint16_t(forms::LOAD_PUSH_POP_FORM), uint16_t(forms::LOAD_PUSH_FORM)};
    // Register 0 before: an int, object b, a string; the other registers:
    // scalars and an object, or a string in register 2 too (the block saved
    // heavy; the region's entry puts register 4 aside).
    enum R0 { R0_INT, R0_OBJECT, R0_STRING, R0_CASES };
    struct State {
        uint8_t kinds[5];
        uint64_t payloads[5];
        std::vector<uint8_t> stackKinds;
        std::vector<uint64_t> stackPayloads;
        uint32_t saved;
        uint64_t counts[2];
        int64_t textCount;
        bool raised;
    };
    int compared = 0, fused = 0;
    for (const ArrayCase& ac : arrays)
    for (const Operand& holder : holders)
    for (const Operand& index : indexes)
    for (int shape = 0; shape < SHAPES; ++shape)
    for (int r0Case = 0; r0Case < R0_CASES; ++r0Case)
    for (const bool heavy : {false, true}) {
        const bool holderIsR0 = holder.kind == reg(0).kind && holder.value == 0;
        if (holderIsR0 && r0Case != R0_INT) continue;
        if (shape == POPPED_INTO_HOLDER && !(holder.kind == reg(1).kind && holder.value == 1)) continue;
        const bool block = shape == BLOCK_LAST || shape == BLOCK_FIRST || shape == RAISING_BLOCK;
        if (heavy && (!block || (index.kind == reg(2).kind && index.value == 2))) continue;
        const Operand popInto = shape == POPPED_INTO_HOLDER ? holder : reg(3);
        auto runCase = [&](bool decoded, bool& formSeen) {
            // Every count the case adds is gone once it is cleared: the
            // array's elements and the registers hold them.
            const uint64_t countA = a->countWord(), countB = b->countWord();
            CodeAssembler asm_;
            labels.clear();
            const int caughtAt = asm_.label();
            emitStep(asm_, labels, {OP_MAPSEH, {sysClass(int32_t(CLS_EXCEPTION)), to(caughtAt)}});
            emitStep(asm_, labels, {OP_INST_SEH, {imm(0)}});
            if (block) emitStep(asm_, labels, {OP_PUSHAR, {}});
            const int load = asm_.here();
            emitStep(asm_, labels, {OP_LOAD_ELEMENT, {holder, index}});
            emitStep(asm_, labels, {OP_PUSH, {reg(0)}});
            if (shape == BLOCK_FIRST) emitStep(asm_, labels, {OP_PUSH, {stack(1)}});
            if (shape == RAISING_BLOCK) emitStep(asm_, labels, {OP_DIV, {stack(1), imm(0)}});
            if (block) emitStep(asm_, labels, {OP_POPAR, {}});
            if (shape == POPPED || shape == POPPED_INTO_HOLDER) emitStep(asm_, labels, {OP_POP, {popInto}});
            emitStep(asm_, labels, {OP_UIST_SEH, {imm(0)}});
            emitStep(asm_, labels, {OP_SETEF, {}});
            emitStep(asm_, labels, {OP_EXIT, {}});
            asm_.bind(caughtAt);
            labels.push_back(caughtAt);
            asm_.emit(OP_MOVI, {reg(3), imm(1)});
            emitStep(asm_, labels, {OP_SETEF, {}});
            emitStep(asm_, labels, {OP_EXIT, {}});

            Array* array = runtime->newArray();
            EXPECT_TRUE(array->allocate(ctx, ac.type, 3));
            {
                ValueSlot i, e;
                i.setInt(1);
                if (ac.element.kind == VT_WORD) e.setObjectRef(a);
                else setVal(e, ac.element);
                array->writeElement(ctx, i, e);
                i.setInt(2);
                if (ac.type == VT_OBJECT) e.setObjectRef(b);
                array->writeElement(ctx, i, e);
                e.clear();
            }
            ctx->frameStack->truncate(0);
            localObject(array);
            local(Int(2));
            array->dropRootReference();
            const uint64_t base = ctx->frameStack->count;
            for (int i = 0; i < 5; ++i) r(i).clear();
            setVal(r(0), Int(-1));
            if (r0Case == R0_OBJECT) r(0).setObjectRef(b);
            if (r0Case == R0_STRING) r(0).assign(text);
            r(1).setObjectRef(array);
            setVal(r(2), Short(1));
            setVal(r(3), Byte(9));
            setVal(r(4), Long(-3));
            if (heavy) r(2).assign(text);
            if (holderIsR0) r(0).setObjectRef(array);
            const uint64_t heldA = a->countWord(), heldB = b->countWord();
            const int64_t textBefore = StringBuffer::count(text.text());
            prepare(asm_);
            decode(asm_, decoded);
            // The load's own form stays beside the fused one: a scalar
            // element, or anything else the fused paths refuse, runs by it.
            const uint64_t at = uint64_t(asm_.offsetOf(load));
            auto placeOf = [&](const Operand& o) {
                return o.kind == stack(0).kind ? forms::SLOT : o.kind == reg(0).kind ? forms::REG : forms::IMM_INT;
            };
            const uint16_t own = uint16_t(forms::formNumber(32, placeOf(holder), placeOf(index)));  // load_element's group
            formSeen = decoded && runtime->codeMap.forms[at] == shapeForms[shape] &&
                       runtime->codeMap.forms[at + forms::LOAD_OWN_FORM_AT] == own;
            ctx->pc = 0;
            ctx->run();
            State s{};
            seeRegistersAndPushed(s.kinds, s.payloads, s.stackKinds, s.stackPayloads, base);
            s.saved = ctx->registerSave->count;
            s.counts[0] = a->countWord() - heldA;
            s.counts[1] = b->countWord() - heldB;
            s.textCount = StringBuffer::count(text.text()) - textBefore;
            s.raised = caught();
            ctx->pendingException.clear();
            ctx->unwinding = false;
            ctx->registerSave->truncate(0);
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 5; ++i) r(i).clear();
            EXPECT_EQ(a->countWord(), countA) << "a count left behind";
            EXPECT_EQ(b->countWord(), countB) << "a count left behind";
            return s;
        };
        bool formSeen = false, unused = false;
        const State byWord = runCase(false, unused);
        const State byForm = runCase(true, formSeen);
        SCOPED_TRACE(std::string("type ") + std::to_string(ac.type) + ", holder kind " + std::to_string(holder.kind) +
                     " " + std::to_string(holder.value) + ", index kind " + std::to_string(index.kind) + " " +
                     std::to_string(index.value) + ", " + shapeNames[shape] + ", r0 case " + std::to_string(r0Case) +
                     (heavy ? ", heavy" : ""));
        EXPECT_TRUE(formSeen) << "not decoded as the fused form";
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(byForm.kinds[i], byWord.kinds[i]) << "register " << i;
            EXPECT_EQ(byForm.payloads[i], byWord.payloads[i]) << "register " << i;
        }
        EXPECT_EQ(byForm.stackKinds, byWord.stackKinds);
        EXPECT_EQ(byForm.stackPayloads, byWord.stackPayloads);
        EXPECT_EQ(byForm.saved, byWord.saved);
        EXPECT_EQ(byForm.counts[0], byWord.counts[0]) << "counts of a";
        EXPECT_EQ(byForm.counts[1], byWord.counts[1]) << "counts of b";
        EXPECT_EQ(byForm.textCount, byWord.textCount);
        EXPECT_EQ(byForm.raised, byWord.raised);
        fused += !byWord.raised && r0Case != R0_STRING;
        ++compared;
    }
    EXPECT_GT(compared, 1500);
    EXPECT_GT(fused, 500);
    text.clear();
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// The element load and push whose index is an int in a frame slot or a
// register (`x[j]`, `row[j + 1]` with the index in register 0): a double[]
// and an int[] (the element read at its width), a long[] and a byte[] (the
// element rules), indexes at both ends, just past each end and far out,
// and register 0 holding a scalar or an object (when it is not the index);
// each leaves what the two instructions dispatched by their words leave,
// registers, pushed slots and raise alike.
TEST_F(InstructionFormTest, AWideElementLoadedAndPushedMatchesTheInstructions) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    struct ArrayCase {
        uint32_t type;
        Val elements[3];
    };
    const ArrayCase arrays[] = {{VT_DOUBLE, {Double(-2.5), Double(1e300), Double(0.0)}},
                                {VT_INT, {Int(INT32_MIN), Int(-7), Int(8)}},
                                {VT_LONG, {Long(-1), Long(1LL << 40), Long(3)}},
                                {VT_BYTE, {Byte(250), Byte(0), Byte(7)}}};
    const Operand indexes[] = {stack(1), reg(0), reg(2)};
    const int32_t values[] = {0, 2, 3, -1, INT32_MIN};
    int compared = 0, raised = 0;
    for (const ArrayCase& ac : arrays)
    for (const Operand& index : indexes)
    for (int32_t value : values)
    for (bool objectInR0 : {false, true}) {
        const bool indexInR0 = index.kind == reg(0).kind && index.value == 0;
        if (objectInR0 && indexInR0) continue;
        auto runCase = [&](bool decoded) {
            CodeAssembler asm_;
            emitGuardedSteps(asm_, labels, {{OP_LOAD_ELEMENT, {stack(0), index}}, {OP_PUSH, {reg(0)}}});
            ValueSlot arrayHolder;
            heldArray(arrayHolder, ac.type, {ac.elements[0], ac.elements[1], ac.elements[2]});
            ctx->frameStack->truncate(0);
            local(Int(0));
            slot(0).assign(arrayHolder);
            arrayHolder.clear();
            local(Int(value));
            const uint64_t base = ctx->frameStack->count;
            for (int n = 0; n < 5; ++n) r(n).clear();
            r(0).setInt(value);
            if (objectInR0) r(0).assign(made);
            r(2).setInt(value);
            return runPushed(asm_, decoded, base);
        };
        const PushedRun byWord = runCase(false);
        const PushedRun byForm = runCase(true);
        SCOPED_TRACE(std::string("type ") + std::to_string(ac.type) + ", index kind " + std::to_string(index.kind) +
                     " " + std::to_string(index.value) + " = " + std::to_string(value) +
                     (objectInR0 ? ", object in r0" : ""));
        expectSamePushed(byForm, byWord);
        raised += byWord.raised;
        ++compared;
    }
    EXPECT_EQ(compared, 100);
    EXPECT_GT(raised, 50);
    made.clear();
    cls->dropRootReference();
}

// The element load and push of a double[] or an int[] with an int index in
// a frame slot or a register, taken alone or with a pop into register 1
// after it (`b[k] = a[j]`): elements NaN (a payload of its own), both
// infinities, -0.0 and the int edges read bit for bit; the index inside,
// past the end and below zero; the holder holding nothing; register 1
// holding an object where the pop lands.  Each leaves what the instructions
// dispatched by their words leave: registers, pushed slots and raise alike.
TEST_F(InstructionFormTest, ADoubleOrIntElementPushedOrPoppedMatchesTheInstructions) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    double nan;
    const uint64_t nanBits = 0x7FF8000000ABCDEFull;
    std::memcpy(&nan, &nanBits, 8);
    struct ArrayCase {
        uint32_t type;
        Val elements[3];
    };
    const ArrayCase arrays[] = {
        {VT_DOUBLE, {Double(nan), Double(-0.0), Double(std::numeric_limits<double>::infinity())}},
        {VT_DOUBLE, {Double(-std::numeric_limits<double>::infinity()), Double(5e-324), Double(-1.5)}},
        {VT_INT, {Int(INT32_MIN), Int(INT32_MAX), Int(-1)}},
        {VT_OBJECT, {Empty(), Empty(), Empty()}},  // stands for no array at all
    };
    const Operand indexes[] = {stack(1), reg(2)};
    const int32_t values[] = {0, 1, 2, 3, -1};
    enum Shape { PUSHED, POPPED, POPPED_OVER_OBJECT, SHAPES };
    int compared = 0, raised = 0;
    for (const ArrayCase& ac : arrays)
    for (const Operand& index : indexes)
    for (int32_t value : values)
    for (int shape = 0; shape < SHAPES; ++shape) {
        const bool noArray = ac.type == VT_OBJECT;
        auto runCase = [&](bool decoded) {
            CodeAssembler asm_;
            std::vector<BlockStep> steps = {{OP_LOAD_ELEMENT, {stack(0), index}}, {OP_PUSH, {reg(0)}}};
            if (shape == POPPED || shape == POPPED_OVER_OBJECT) steps.push_back({OP_POP, {reg(1)}});
            emitGuardedSteps(asm_, labels, steps);
            ctx->frameStack->truncate(0);
            local(Int(0));
            if (!noArray) {
                ValueSlot arrayHolder;
                heldArray(arrayHolder, ac.type, {ac.elements[0], ac.elements[1], ac.elements[2]});
                slot(0).assign(arrayHolder);
                arrayHolder.clear();
            } else {
                slot(0).clear();
            }
            local(Int(value));
            const uint64_t base = ctx->frameStack->count;
            for (int n = 0; n < 5; ++n) r(n).clear();
            r(0).setInt(-9);
            r(1).setLong(-3);
            if (shape == POPPED_OVER_OBJECT) r(1).assign(made);
            r(2).setInt(value);
            return runPushed(asm_, decoded, base);
        };
        const PushedRun byWord = runCase(false);
        const PushedRun byForm = runCase(true);
        SCOPED_TRACE(std::string("type ") + std::to_string(ac.type) + " " + std::to_string(&ac - arrays) +
                     ", index kind " + std::to_string(index.kind) + " = " + std::to_string(value) + ", shape " +
                     std::to_string(shape));
        expectSamePushed(byForm, byWord);
        raised += byWord.raised;
        ++compared;
    }
    EXPECT_EQ(compared, 120);
    EXPECT_GE(raised, 48);
    made.clear();
    cls->dropRootReference();
}

// The forms with a member or a captured variable of the current object among
// their operands, and the member reads and stores through an object held in
// a frame slot or a register: over every scalar kind at its edges, nothing,
// and (for the moves) an object reference, with the members and captured
// variables plain and lock-protected, each must leave what the instruction
// dispatched by its word leaves: registers, frame slots, members, captured
// variables, the compare flag and the objects' counts.
TEST_F(InstructionFormTest, MemberAndCapturedFormsMatchTheInstructionDispatchedByItsWord) {
    Class* cls = programClass("Counter", {"a", "b"});
    ValueSlot self, target;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ASSERT_TRUE(cls->newInstance(ctx, target));
    Closesure* closure = runtime->newClosure();
    ASSERT_NE(closure, nullptr);
    closure->ensure(2);
    self.bindClosure(closure);
    closure->dropRootReference();
    ctx->currentObject.assign(self);
    gcObject* object = target.object();
    ValueSlot* members[2] = {self.fieldRef(0, 0), self.fieldRef(0, 1)};
    ValueSlot* captured[2] = {closure->slot(0), closure->slot(1)};
    ValueSlot* held[2] = {target.fieldRef(0, 0), target.fieldRef(0, 1)};
    ASSERT_TRUE(members[0] && members[1] && captured[0] && captured[1] && held[0] && held[1]);

    // The shared contents of this test come from the slots' own sharing
    // below; C_SHARED stands for the same int the other test locks.
    auto put = [&](ValueSlot& s, int c) {
        if (c == C_OBJECT) {
            s.setObjectRef(object);
        } else if (c == C_SHARED) {
            s.setInt(41);
        } else {
            setVal(s, kScalars[c]);
            if (c == C_EMPTY) s.payload = 0;
        }
    };
    constexpr int kCells = 13;
    struct State {
        uint8_t kinds[kCells];
        uint64_t payloads[kCells];
        int32_t flag;
        uint64_t count;
    };
    auto cells = [&](int i) -> const ValueSlot* {
        const ValueSlot* all[kCells] = {&r(0),       &r(1),       &r(2),      &r(3),      &slot(0),
                                        &slot(1),    &slot(2),    members[0], members[1], captured[0],
                                        captured[1], held[0],     held[1]};
        return all[i];
    };
    static const char* kCellNames[kCells] = {"r0",         "r1",         "r2",       "r3",       "slot 0",
                                             "slot 1",     "slot 2",     "member 0", "member 1", "captured 0",
                                             "captured 1", "held member 0", "held member 1"};
    auto capture = [&] {
        State s{};
        for (int i = 0; i < kCells; ++i) {
            s.kinds[i] = cells(i)->kind();
            s.payloads[i] = cells(i)->payload;
        }
        s.flag = ctx->compareFlag;
        s.count = object->countWord();
        return s;
    };
    auto settle = [&] {
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 4; ++i) r(i).clear();
        for (int i = 0; i < 2; ++i) {
            members[i]->clear();
            captured[i]->clear();
            held[i]->clear();
        }
    };
    const uint64_t baseCount = object->countWord();
    // Runs the one instruction (then exit) from the same state, decoded and
    // by its word, and compares what each leaves.
    int compared = 0;
    auto compare = [&](const std::vector<uint8_t>& assembled, CodeAssembler& asm_, uint32_t expectedForm,
                       const std::function<void()>& setUp, const std::string& what) {
        code = assembled;
        ctx->setCode(code.data(), int32_t(code.size()));
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[0], expectedForm) << what << ": not given its form";
        auto runOnce = [&](bool decoded) {
            decode(asm_, decoded);
            settle();
            setUp();
            ctx->compareFlag = 7;
            ctx->pc = 0;
            EXPECT_EQ(ctx->run(), 0) << what;
            const State s = capture();
            settle();
            return s;
        };
        const State specialised = runOnce(true);
        const State general = runOnce(false);
        EXPECT_EQ(object->countWord(), baseCount) << what << ": counts left over";
        for (int i = 0; i < kCells; ++i) {
            EXPECT_EQ(specialised.kinds[i], general.kinds[i]) << what << ": kind of " << kCellNames[i];
            EXPECT_EQ(specialised.payloads[i], general.payloads[i]) << what << ": payload of " << kCellNames[i];
        }
        EXPECT_EQ(specialised.flag, general.flag) << what << ": compare flag";
        EXPECT_EQ(specialised.count, general.count) << what << ": object counts";
        ++compared;
    };
    auto assemble = [&](CodeAssembler& asm_, uint32_t op, std::vector<Operand> operands) {
        labels.clear();
        labels.push_back(asm_.label());
        asm_.bind(labels.back());
        switch (operands.size()) {
            case 1: asm_.emit(op, {operands[0]}); break;
            case 2: asm_.emit(op, {operands[0], operands[1]}); break;
            case 3: asm_.emit(op, {operands[0], operands[1], operands[2]}); break;
            default: asm_.emit(op, {operands[0], operands[1], operands[2], operands[3]}); break;
        }
        labels.push_back(asm_.label());
        asm_.bind(labels.back());
        asm_.emit(OP_EXIT);
        return asm_.finish();
    };
    const Second kAllSeconds[] = {{forms::SLOT, "slot"},         {forms::REG, "r2"},         {forms::MEMBER, "member 1"},
                                  {forms::CAPTURED, "captured 1"}, {forms::IMM_INT, "int"},    {forms::IMM_LONG, "long"},
                                  {forms::IMM_DOUBLE, "double"},  {forms::IMM_BOOL, "bool"}};
    auto own = [](forms::Loc l) { return l == forms::MEMBER || l == forms::CAPTURED; };
    auto placeName = [](forms::Loc l) {
        switch (l) {
            case forms::SLOT: return "slot 0";
            case forms::REG: return "r1";
            case forms::MEMBER: return "member 0";
            default: return "captured 0";
        }
    };

    for (bool shared : {false, true}) {
        if (shared) {
            for (int i = 0; i < 2; ++i) {
                members[i]->markShared();
                captured[i]->markShared();
                held[i]->markShared();
            }
        }
        for (const Group& g : kGroups) {
            const bool typedMove = g.op == OP_MOVI || g.op == OP_MOVL || g.op == OP_MOVF || g.op == OP_MOVC ||
                                   g.op == OP_MOVB || g.op == OP_MOVS;
            const int contents = g.op == OP_MOV ? C_COUNT : C_COUNT - 1;
            auto content = [&](int i) { return i < C_OBJECT || g.op == OP_MOV ? i : i + 1; };
            // An immediate first operand (add … shr and cmp) with every
            // second place, the immediates at their edges on both sides.
            const bool takesImmediate = g.group <= 9 || g.group == 20;
            for (forms::Loc first : {forms::SLOT, forms::REG, forms::MEMBER, forms::CAPTURED, forms::IMM_INT,
                                     forms::IMM_LONG, forms::IMM_DOUBLE, forms::IMM_BOOL}) {
                if (typedMove && own(first)) continue;
                const bool immediateFirst = first >= forms::IMM_INT;
                if (immediateFirst && !takesImmediate) continue;
                for (const Second& second : kAllSeconds) {
                    if (g.operands == 1 && second.loc != forms::SLOT) continue;
                    if (!own(first) && !own(second.loc) && !immediateFirst) continue;  // the other test's
                    const bool immediate = second.loc >= forms::IMM_INT;
                    for (int firstVariant = 0; firstVariant < (immediateFirst ? 3 : 1); ++firstVariant)
                    for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                        auto placed = [&](forms::Loc l, int n) -> Operand {
                            switch (l) {
                                case forms::SLOT: return stack(n);
                                case forms::REG: return reg(n + 1);
                                case forms::MEMBER: return member(0, n);
                                case forms::CAPTURED: return {OPK_CLOSURE, int64_t(n)};
                                default: return immediateFor(l, n == 0 ? firstVariant : variant);
                            }
                        };
                        const Operand a = placed(first, 0), b = placed(second.loc, 1);
                        CodeAssembler asm_;
                        const std::vector<uint8_t> assembled =
                            g.operands == 2 ? assemble(asm_, g.op, {a, b}) : assemble(asm_, g.op, {a});
                        const uint32_t form =
                            immediateFirst ? forms::immediateFirstForm(g.group, first, second.loc)
                                           : forms::formNumber(g.group, first, g.operands == 2 ? second.loc : forms::SLOT);
                        for (int r0Content : {C_INT, C_OBJECT})
                        for (int ia = 0; ia < (immediateFirst ? 1 : contents); ++ia)
                        for (int ib = 0; ib < (g.operands == 2 && !immediate ? contents : 1); ++ib) {
                            const int ca = immediateFirst ? C_INT : content(ia), cb = content(ib);
                            if (g.operands == 2 && ca != C_OBJECT && cb != C_OBJECT &&
                                raisesOn(g.op, immediate ? immediateValueOf(b) : contentValue(cb)))
                                continue;
                            auto setUp = [&] {
                                for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                                put(r(0), r0Content);
                                put(slot(0), ca);
                                put(r(1), ca);
                                put(*members[0], ca);
                                put(*captured[0], ca);
                                put(slot(1), cb);
                                put(r(2), cb);
                                put(*members[1], cb);
                                put(*captured[1], cb);
                                put(slot(2), C_INT);
                            };
                            const std::string what =
                                std::string(g.name) + (shared ? " (shared)" : "") +
                                (r0Content == C_OBJECT ? " (r0 a reference) " : " ") +
                                (immediateFirst ? "immediate " + std::to_string(int(first)) + "/" + std::to_string(firstVariant)
                                                : std::string(placeName(first)) + " holding " + kContentNames[ca]) +
                                (g.operands == 1 ? std::string()
                                                 : ", " + std::string(second.name) +
                                                       (immediate ? " immediate " + std::to_string(variant)
                                                                  : std::string(" holding ") + kContentNames[cb]));
                            compare(assembled, asm_, form, setUp, what);
                        }
                    }
                }
            }
        }

        // member holder, 0, index and mov_prop holder, 0, index, value, the
        // holder slot 2 or register 3 holding the second object.
        for (forms::Loc holder : {forms::SLOT, forms::REG}) {
            const Operand h = holder == forms::SLOT ? stack(2) : reg(3);
            const char* holderName = holder == forms::SLOT ? "slot 2" : "r3";
            for (int index : {0, 1}) {
                {
                    CodeAssembler asm_;
                    const std::vector<uint8_t> assembled = assemble(asm_, OP_MEMBER, {h, lng(0), lng(index)});
                    for (int r0Content : {C_INT, C_OBJECT})
                    for (int cm = 0; cm < C_COUNT; ++cm) {
                        if (cm == C_SHARED) continue;
                        auto setUp = [&] {
                            for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                            put(slot(2), C_OBJECT);
                            put(r(3), C_OBJECT);
                            put(r(0), r0Content);
                            put(*held[index], cm);
                            put(*held[1 - index], C_INT);
                        };
                        compare(assembled, asm_, forms::memberReadForm(holder), setUp,
                                std::string("member ") + holderName + "." + std::to_string(index) + (shared ? " (shared)" : "") +
                                    (r0Content == C_OBJECT ? " (r0 a reference)" : "") + " holding " + kContentNames[cm]);
                    }
                }
                for (forms::Loc value : {forms::SLOT, forms::REG, forms::IMM_INT, forms::IMM_LONG, forms::IMM_DOUBLE,
                                         forms::IMM_BOOL}) {
                    const bool immediate = value >= forms::IMM_INT;
                    for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                        const Operand v = value == forms::SLOT ? stack(1) : value == forms::REG ? reg(2) : immediateFor(value, variant);
                        CodeAssembler asm_;
                        const std::vector<uint8_t> assembled = assemble(asm_, OP_MOV_PROP, {h, lng(0), lng(index), v});
                        for (int r0Content : {C_INT, C_OBJECT})
                        for (int cm = 0; cm < C_COUNT; ++cm)
                        for (int cv = 0; cv < (immediate ? 1 : C_COUNT); ++cv) {
                            if (cm == C_SHARED || cv == C_SHARED) continue;
                            auto setUp = [&] {
                                for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                                put(slot(2), C_OBJECT);
                                put(r(3), C_OBJECT);
                                put(r(0), r0Content);
                                put(*held[index], cm);
                                put(*held[1 - index], C_INT);
                                put(slot(1), cv);
                                put(r(2), cv);
                            };
                            compare(assembled, asm_, forms::memberStoreForm(holder, value), setUp,
                                    std::string("mov_prop ") + holderName + "." + std::to_string(index) + (shared ? " (shared)" : "") +
                                        (r0Content == C_OBJECT ? " (r0 a reference)" : "") + " holding " + kContentNames[cm] +
                                        (immediate ? " from immediate " + std::to_string(variant)
                                                   : std::string(" from ") + kContentNames[cv]));
                        }
                    }
                }
                // The steps, over each content of the member.
                for (uint32_t op : {OP_FINC_PROP, OP_FDEC_PROP, OP_BINC_PROP, OP_BDEC_PROP}) {
                    CodeAssembler asm_;
                    const std::vector<uint8_t> assembled = assemble(asm_, op, {h, lng(0), lng(index)});
                    for (int r0Content : {C_INT, C_OBJECT})
                    for (int cm = 0; cm < C_COUNT; ++cm) {
                        if (cm == C_SHARED || cm == C_OBJECT) continue;
                        auto setUp = [&] {
                            for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                            put(slot(2), C_OBJECT);
                            put(r(3), C_OBJECT);
                            put(r(0), r0Content);
                            put(*held[index], cm);
                            put(*held[1 - index], C_INT);
                        };
                        compare(assembled, asm_, forms::memberStepForm(int(op - OP_FINC_PROP), holder), setUp,
                                "step op " + std::to_string(op) + " " + holderName + "." + std::to_string(index) +
                                    (shared ? " (shared)" : "") + (r0Content == C_OBJECT ? " (r0 a reference)" : "") +
                                    " holding " + kContentNames[cm]);
                    }
                }
                // The compound member instructions, each value place over
                // each content of the member and the value.
                const uint32_t changes[] = {OP_SHL_PROP, OP_SHR_PROP, OP_ADD_PROP,    OP_SUB_PROP,   OP_MUL_PROP,
                                            OP_DIV_PROP, OP_MOD_PROP, OP_BITAND_PROP, OP_BITOR_PROP, OP_BITXOR_PROP};
                for (uint32_t op : changes)
                for (forms::Loc value : {forms::SLOT, forms::REG, forms::IMM_INT, forms::IMM_LONG, forms::IMM_DOUBLE,
                                         forms::IMM_BOOL}) {
                    const bool immediate = value >= forms::IMM_INT;
                    for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                        const Operand v = value == forms::SLOT ? stack(1) : value == forms::REG ? reg(2) : immediateFor(value, variant);
                        CodeAssembler asm_;
                        const std::vector<uint8_t> assembled = assemble(asm_, op, {h, lng(0), lng(index), v});
                        for (int r0Content : {C_INT, C_OBJECT})
                        for (int cm = 0; cm < C_COUNT; ++cm)
                        for (int cv = 0; cv < (immediate ? 1 : C_COUNT); ++cv) {
                            // No program changes an object member by a
                            // number.
                            if (cm == C_SHARED || cv == C_SHARED || cm == C_OBJECT) continue;
                            // A divisor of nothing raises on both paths:
                            // the exception tests check what that leaves.
                            if (op == OP_DIV_PROP || op == OP_MOD_PROP) {
                                const scalar::Value d = immediate ? immediateValueOf(v) : contentValue(cv);
                                const bool zero = d.kind == VT_DOUBLE ? scalar::doubleOf(d.bits) == 0.0 : d.bits == 0;
                                if (zero || !scalar::numeric(d.kind)) continue;
                            }
                            auto setUp = [&] {
                                for (int i = 0; i < 3; ++i) ctx->frameStack->appendEmpty();
                                put(slot(2), C_OBJECT);
                                put(r(3), C_OBJECT);
                                put(r(0), r0Content);
                                put(*held[index], cm);
                                put(*held[1 - index], C_INT);
                                put(slot(1), cv);
                                put(r(2), cv);
                            };
                            compare(assembled, asm_, forms::memberChangeForm(int(op - OP_SHL_PROP), holder, value), setUp,
                                    "prop op " + std::to_string(op) + " " + holderName + "." + std::to_string(index) +
                                        (shared ? " (shared)" : "") + (r0Content == C_OBJECT ? " (r0 a reference)" : "") +
                                        " holding " + kContentNames[cm] +
                                        (immediate ? " by immediate " + std::to_string(variant)
                                                   : std::string(" by ") + kContentNames[cv]));
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    ctx->currentObject.clear();
    self.clear();
    target.clear();
    cls->dropRootReference();
}

// push over every place its forms read (a frame slot, register 0 and
// register 1, a member and a captured variable of the current object, plain
// and lock-protected, and an immediate of each kind) and every content
// (scalars at the edges of their kinds, nothing, an object reference, a
// lock-protected int, a text), with room on the frame stack and with the
// stack full (the push then grows it while reading a slot of it): the
// pushed slot, the stack's count, the cells and the objects' counts must be
// what the push dispatched by its word leaves.
TEST_F(InstructionFormTest, PushFormsMatchThePushDispatchedByItsWord) {
    Class* cls = programClass("Holder", {"a"});
    PushHolder holder;
    holder.make(cls, runtime, ctx);
    ASSERT_TRUE(holder.own && holder.captured);
    gcObject* object = holder.object;
    ValueSlot* own = holder.own;
    ValueSlot* captured = holder.captured;
    auto put = [&](ValueSlot& s, int c) { holder.put(s, c); };
    Closesure* fs = ctx->frameStack;
    auto settle = [&] {
        fs->truncate(0);
        for (int i = 0; i < 2; ++i) r(i).clear();
        own->clear();
        captured->clear();
    };
    const uint64_t baseCount = object->countWord();
    const PushPlace places[] = {
        {forms::SLOT, stack(0), "slot 0"},
        {forms::REG, reg(0), "r0"},
        {forms::REG, reg(1), "r1"},
        {forms::MEMBER, member(0, 0), "member"},
        {forms::CAPTURED, {OPK_CLOSURE, 0}, "captured"},
        {forms::IMM_INT, imm(-9), "int -9"},
        {forms::IMM_INT, imm(0x7fffffff), "int max"},
        {forms::IMM_LONG, lng((1LL << 35) + 1), "long"},
        {forms::IMM_LONG, lng(-3), "long -3"},
        {forms::IMM_DOUBLE, dbl(-1e10), "double"},
        {forms::IMM_BOOL, boolean(true), "true"},
        {forms::IMM_BOOL, boolean(false), "false"},
    };
    int compared = 0;
    for (bool sharedOwn : {false, true}) {
        if (sharedOwn) {
            own->markShared();
            captured->markShared();
        }
        for (const PushPlace& place : places) {
            CodeAssembler asm_;
            labels.clear();
            labels.push_back(asm_.label());
            asm_.bind(labels.back());
            asm_.emit(OP_PUSH, {place.operand});
            labels.push_back(asm_.label());
            asm_.bind(labels.back());
            asm_.emit(OP_EXIT);
            prepare(asm_);
            decode(asm_, true);
            ASSERT_EQ(runtime->codeMap.forms[0], forms::pushForm(place.loc)) << place.name;
            const bool immediate = place.loc >= forms::IMM_INT;
            for (bool full : {false, true})
            for (int c = 0; c <= C_TEXT; ++c) {
                if (immediate && c > 0) break;
                // A lock-protected content where the place may be one.
                if (c == C_SHARED && place.loc == forms::REG) continue;
                // Each growth doubles the stack for good: a few of them.
                if (full && (sharedOwn || immediate || place.loc == forms::MEMBER || place.loc == forms::CAPTURED ||
                             (c != C_INT && c != C_OBJECT)))
                    continue;
                uint64_t before = 0;
                auto setUp = [&] {
                    fs->appendEmpty();
                    // With `full`, the push finds no room and grows the stack.
                    while (full && fs->count < fs->capacity) fs->appendEmpty();
                    put(slot(0), c);
                    if (c == C_SHARED) slot(0).markShared();
                    put(r(0), c == C_SHARED ? C_INT : c);
                    put(r(1), c == C_SHARED ? C_INT : c);
                    put(*own, c);
                    put(*captured, c);
                    before = fs->count;
                };
                auto runOnce = [&](bool decoded) {
                    decode(asm_, decoded);
                    settle();
                    setUp();
                    ctx->pc = 0;
                    EXPECT_EQ(ctx->run(), 0);
                    const CellState s = CellState::of({&r(0), &r(1), &slot(0), own, captured, &fs->slots[fs->count - 1]},
                                                      fs->count - before, object);
                    settle();
                    return s;
                };
                const std::string what = std::string(place.name) + (sharedOwn ? " (own slots shared)" : "") +
                                         (full ? " (stack full)" : "") + " holding " +
                                         (c == C_TEXT ? "text" : kContentNames[c]);
                const CellState specialised = runOnce(true);
                const CellState general = runOnce(false);
                EXPECT_EQ(object->countWord(), baseCount) << what << ": counts left over";
                specialised.expectSame(general, what);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 120);
    holder.drop(ctx);
    cls->dropRootReference();
}

// push followed by a pop into a register is one form at the push (the pop
// keeps its own, for a jump that reaches it alone); a pop into a frame slot
// is not taken with it.  Over every place push's forms read, every content
// there (scalars at the edges of their kinds, nothing, an object reference,
// a lock-protected int, a text) and a register taking it that holds a
// scalar of another width, nothing, an object or a text, the pair must
// leave what the two dispatched by their words leave: the registers, the
// cells read, the stack's count and top, the objects' counts.
TEST_F(InstructionFormTest, APushAndThePopAfterItLeaveWhatTheTwoLeave) {
    Class* cls = programClass("Holder", {"a"});
    PushHolder holder;
    holder.make(cls, runtime, ctx);
    ASSERT_TRUE(holder.own && holder.captured);
    gcObject* object = holder.object;
    ValueSlot* own = holder.own;
    ValueSlot* captured = holder.captured;
    auto put = [&](ValueSlot& s, int c) { holder.put(s, c); };
    Closesure* fs = ctx->frameStack;
    const uint64_t baseCount = object->countWord();
    const PushPlace places[] = {
        {forms::SLOT, stack(0), "slot 0"},      {forms::REG, reg(0), "r0"},
        {forms::REG, reg(2), "r2"},             {forms::MEMBER, member(0, 0), "member"},
        {forms::CAPTURED, {OPK_CLOSURE, 0}, "captured"}, {forms::IMM_INT, imm(-9), "int -9"},
        {forms::IMM_LONG, lng((1LL << 35) + 1), "long"}, {forms::IMM_DOUBLE, dbl(-1e10), "double"},
        {forms::IMM_BOOL, boolean(true), "true"},
    };
    const Operand intos[] = {reg(1), reg(0), reg(2), reg(4), stack(1)};
    // What the register taking the value holds before: a byte (narrower
    // than most), a double, nothing, an object, a text.
    const int intoContents[] = {C_BYTE, C_DOUBLE, C_EMPTY, C_OBJECT, C_TEXT};
    int compared = 0;
    for (bool sharedOwn : {false, true}) {
        if (sharedOwn) {
            own->markShared();
            captured->markShared();
        }
        for (const PushPlace& place : places)
        for (const Operand& into : intos) {
            const bool intoRegister = into.kind == reg(0).kind;
            CodeAssembler asm_;
            labels.clear();
            emitStep(asm_, labels, {OP_PUSH, {place.operand}});
            emitStep(asm_, labels, {OP_POP, {into}});
            emitStep(asm_, labels, {OP_EXIT, {}});
            prepare(asm_);
            decode(asm_, true);
            ASSERT_EQ(runtime->codeMap.forms[0],
                      intoRegister ? forms::pushPopForm(place.loc) : forms::pushForm(place.loc))
                << place.name;
            ASSERT_EQ(runtime->codeMap.forms[forms::PUSH_LENGTH], OP_POP) << "the pop keeps its own form";
            const bool immediate = place.loc >= forms::IMM_INT;
            for (int c = 0; c <= C_TEXT; ++c)
            for (int d : intoContents) {
                if (immediate && c > 0) break;
                if (c == C_SHARED && place.loc == forms::REG) continue;
                auto runOnce = [&](bool decoded) {
                    decode(asm_, decoded);
                    fs->truncate(0);
                    for (int i = 0; i < 5; ++i) r(i).clear();
                    own->clear();
                    captured->clear();
                    fs->appendEmpty();
                    fs->appendEmpty();
                    put(slot(0), c);
                    if (c == C_SHARED) slot(0).markShared();
                    put(slot(1), C_LONG);
                    for (int i = 0; i < 5; ++i) put(r(i), C_SHORT);
                    if (into.kind == reg(0).kind) put(r(int(into.value)), d);
                    if (place.loc == forms::REG) put(r(int(place.operand.value)), c == C_SHARED ? C_INT : c);
                    put(*own, c);
                    put(*captured, c);
                    const uint64_t before = fs->count;
                    ctx->pc = 0;
                    EXPECT_EQ(ctx->run(), 0);
                    // The five registers, slot 0, the member, the captured variable, the stack's top.
                    const CellState s = CellState::of(
                        {&r(0), &r(1), &r(2), &r(3), &r(4), &slot(0), own, captured, &fs->slots[fs->count - 1]},
                        fs->count - before, object);
                    fs->truncate(0);
                    for (int i = 0; i < 5; ++i) r(i).clear();
                    own->clear();
                    captured->clear();
                    return s;
                };
                const std::string what = std::string(place.name) + (sharedOwn ? " (own slots shared)" : "") +
                                         " holding " + (c == C_TEXT ? "text" : kContentNames[c]) + ", popped into " +
                                         (intoRegister ? "r" : "slot ") + std::to_string(into.value) + " holding " +
                                         (d == C_TEXT ? "text" : kContentNames[d]);
                const CellState specialised = runOnce(true);
                const CellState general = runOnce(false);
                EXPECT_EQ(object->countWord(), baseCount) << what << ": counts left over";
                specialised.expectSame(general, what);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 500);
    holder.drop(ctx);
    cls->dropRootReference();
}

// `op x, b; mov x, r0` on a captured variable x (`count = count + 1`) is
// one form at the first instruction only when the move right after it is
// an instruction storing register 0 into the same captured variable; the
// move keeps its own form (a jump or the debugger may reach it alone).
TEST_F(InstructionFormTest, ACapturedUpdateIsOneFormOnlyForAMoveOfItsResultIntoTheSameVariable) {
    const Operand x{OPK_CLOSURE, 1};
    struct Case {
        const char* name;
        uint32_t op;
        Operand first;
        uint32_t move;
        Operand target;
        Operand value;
        bool moveMarked;
        uint32_t expected;  // the first instruction's form
    };
    const uint32_t addPlain = forms::formNumber(0, forms::CAPTURED, forms::IMM_INT);
    const Case cases[] = {
        {"add then mov", OP_ADD, x, OP_MOV, x, reg(0), true, forms::capturedUpdateForm(0, forms::IMM_INT)},
        {"shr then mov", OP_SHR, x, OP_MOV, x, reg(0), true, forms::capturedUpdateForm(9, forms::IMM_INT)},
        {"into another captured variable", OP_ADD, x, OP_MOV, {OPK_CLOSURE, 2}, reg(0), true, addPlain},
        {"into the variable one level out", OP_ADD, x, OP_MOV, {OPK_CLOSURE, (int64_t(1) << 32) | 1}, reg(0), true,
         addPlain},
        {"a member of the same index", OP_ADD, x, OP_MOV, member(0, 1), reg(0), true, addPlain},
        {"another register moved", OP_ADD, x, OP_MOV, x, reg(1), true, addPlain},
        {"a local moved", OP_ADD, x, OP_MOV, x, stack(0), true, addPlain},
        {"a typed move", OP_ADD, x, OP_MOVI, x, reg(0), true, addPlain},
        {"the move no instruction", OP_ADD, x, OP_MOV, x, reg(0), false, addPlain},
        {"a member updated", OP_ADD, member(0, 1), OP_MOV, member(0, 1), reg(0), true,
         forms::formNumber(0, forms::MEMBER, forms::IMM_INT)},
        {"a compound group", OP_ADDM, x, OP_MOV, x, reg(0), true, forms::formNumber(10, forms::CAPTURED, forms::IMM_INT)},
        {"a compare", OP_CMP, x, OP_MOV, x, reg(0), true, forms::formNumber(20, forms::CAPTURED, forms::IMM_INT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeAssembler asm_;
        labels.clear();
        const int first = asm_.label(), move = asm_.label(), end = asm_.label();
        asm_.bind(first);
        asm_.emit(c.op, {c.first, imm(1)});
        asm_.bind(move);
        asm_.emit(c.move, {c.target, c.value});
        asm_.bind(end);
        asm_.emit(OP_EXIT);
        labels = c.moveMarked ? std::vector<int>{first, move, end} : std::vector<int>{first, end};
        prepare(asm_);
        decode(asm_, true);
        const CodeMap& map = runtime->codeMap;
        EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(first))], c.expected);
        if (c.moveMarked) { EXPECT_LT(map.forms[uint64_t(asm_.offsetOf(move))], forms::CAPTURED_UPDATE_FORM); }
    }
    // Cut short by the end of the code: no room for the move.
    CodeAssembler asm_;
    labels.clear();
    labels.push_back(asm_.label());
    asm_.bind(labels.back());
    asm_.emit(OP_ADD, {x, imm(1)});
    labels.push_back(asm_.label());
    asm_.bind(labels.back());
    asm_.emit(OP_EXIT);
    prepare(asm_);
    decode(asm_, true);
    EXPECT_EQ(runtime->codeMap.forms[0], forms::formNumber(0, forms::CAPTURED, forms::IMM_INT));
}

// The update form, for every arithmetic and integer group and every place of
// b, over every scalar kind at its edges (x of one kind, b of another: a
// result of another kind is converted to x's as the move converts it) and
// nothing, register 0 an int or an object reference, the captured
// variables plain and lock-protected, must leave what the two instructions
// dispatched by their words leave: registers, frame slots, members, captured
// variables and the objects' counts.  The move's own pc, reached by a jump,
// runs the move alone.
TEST_F(InstructionFormTest, ACapturedUpdateLeavesWhatItsTwoInstructionsLeave) {
    Class* cls = programClass("Tally", {"a", "b"});
    ValueSlot self, target;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ASSERT_TRUE(cls->newInstance(ctx, target));
    Closesure* closure = runtime->newClosure();
    ASSERT_NE(closure, nullptr);
    closure->ensure(2);
    self.bindClosure(closure);
    closure->dropRootReference();
    ctx->currentObject.assign(self);
    gcObject* object = target.object();
    ValueSlot* members[2] = {self.fieldRef(0, 0), self.fieldRef(0, 1)};
    ValueSlot* captured[2] = {closure->slot(0), closure->slot(1)};
    ASSERT_TRUE(members[0] && members[1] && captured[0] && captured[1]);
    auto put = [&](ValueSlot& s, int c) {
        if (c == C_OBJECT) {
            s.setObjectRef(object);
        } else {
            setVal(s, kScalars[c]);
            if (c == C_EMPTY) s.payload = 0;
        }
    };
    constexpr int kCells = 9;
    const ValueSlot* cells[kCells] = {&r(0), &r(1), &r(2), members[0], members[1], captured[0], captured[1], nullptr, nullptr};
    const char* kCellNames[kCells] = {"r0", "r1", "r2", "member 0", "member 1", "captured 0", "captured 1", "slot 0", "slot 1"};
    struct State {
        uint8_t kinds[kCells];
        uint64_t payloads[kCells];
        uint64_t count;
    };
    auto capture = [&] {
        State st{};
        for (int i = 0; i < kCells; ++i) {
            const ValueSlot* c = cells[i] ? cells[i] : &slot(i - 7);
            st.kinds[i] = c->kind();
            st.payloads[i] = c->payload;
        }
        st.count = object->countWord();
        return st;
    };
    auto settle = [&] {
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 4; ++i) r(i).clear();
        for (int i = 0; i < 2; ++i) {
            members[i]->clear();
            captured[i]->clear();
        }
    };
    const uint64_t baseCount = object->countWord();
    const Second kAllSeconds[] = {{forms::SLOT, "slot 1"},       {forms::REG, "r2"},       {forms::MEMBER, "member 1"},
                                  {forms::CAPTURED, "captured 1"}, {forms::IMM_INT, "int"},  {forms::IMM_LONG, "long"},
                                  {forms::IMM_DOUBLE, "double"},  {forms::IMM_BOOL, "bool"}};
    int compared = 0, updated = 0;
    for (bool shared : {false, true}) {
        if (shared) {
            for (int i = 0; i < 2; ++i) {
                members[i]->markShared();
                captured[i]->markShared();
            }
        }
        for (const Group& g : kGroups) {
            if (g.group >= forms::UPDATE_GROUPS) continue;
            for (const Second& second : kAllSeconds) {
                const bool immediate = second.loc >= forms::IMM_INT;
                for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                    Operand b;
                    switch (second.loc) {
                        case forms::SLOT: b = stack(1); break;
                        case forms::REG: b = reg(2); break;
                        case forms::MEMBER: b = member(0, 1); break;
                        case forms::CAPTURED: b = {OPK_CLOSURE, 1}; break;
                        default: b = immediateFor(second.loc, variant);
                    }
                    CodeAssembler asm_;
                    labels.clear();
                    const int first = asm_.label(), move = asm_.label(), end = asm_.label();
                    asm_.bind(first);
                    asm_.emit(g.op, {{OPK_CLOSURE, 0}, b});
                    asm_.bind(move);
                    asm_.emit(OP_MOV, {{OPK_CLOSURE, 0}, reg(0)});
                    asm_.bind(end);
                    asm_.emit(OP_EXIT);
                    labels = {first, move, end};
                    code = asm_.finish();
                    ctx->setCode(code.data(), int32_t(code.size()));
                    decode(asm_, true);
                    ASSERT_EQ(runtime->codeMap.forms[0], forms::capturedUpdateForm(g.group, second.loc)) << g.name;
                    for (int r0Content : {C_INT, C_OBJECT})
                    for (int ca = 0; ca < C_OBJECT; ++ca)
                    for (int cb = 0; cb < (immediate ? 1 : C_OBJECT); ++cb) {
                        if (raisesOn(g.op, immediate ? immediateValueOf(b) : contentValue(cb))) continue;
                        const std::string what = std::string(g.name) + (shared ? " (shared)" : "") +
                                                 (r0Content == C_OBJECT ? " (r0 a reference)" : "") + " captured 0 holding " +
                                                 kContentNames[ca] + ", " + second.name +
                                                 (immediate ? " immediate " + std::to_string(variant)
                                                            : std::string(" holding ") + kContentNames[cb]);
                        for (bool atMove : {false, true}) {
                            auto runOnce = [&](bool decoded) {
                                decode(asm_, decoded);
                                settle();
                                for (int i = 0; i < 2; ++i) ctx->frameStack->appendEmpty();
                                put(r(0), r0Content);
                                put(*captured[0], ca);
                                put(*members[0], C_INT);
                                put(slot(0), C_INT);
                                put(slot(1), cb);
                                put(r(1), C_INT);
                                put(r(2), cb);
                                put(*members[1], cb);
                                put(*captured[1], cb);
                                ctx->pc = atMove ? asm_.offsetOf(move) : 0;
                                EXPECT_EQ(ctx->run(), 0) << what;
                                const State st = capture();
                                settle();
                                return st;
                            };
                            const State specialised = runOnce(true);
                            const State general = runOnce(false);
                            EXPECT_EQ(object->countWord(), baseCount) << what << ": counts left over";
                            for (int i = 0; i < kCells; ++i) {
                                EXPECT_EQ(specialised.kinds[i], general.kinds[i]) << what << ": kind of " << kCellNames[i];
                                EXPECT_EQ(specialised.payloads[i], general.payloads[i])
                                    << what << ": payload of " << kCellNames[i];
                            }
                            EXPECT_EQ(specialised.count, general.count) << what << ": object counts";
                            ++compared;
                            if (!atMove && specialised.kinds[5] == specialised.kinds[0] && ca != C_EMPTY) ++updated;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    // Results of x's own kind are many among them (the form's own path).
    EXPECT_GT(updated, 1000);
    ctx->currentObject.clear();
    self.clear();
    target.clear();
    cls->dropRootReference();
}

// The read and the steps through an object a member of the current object
// holds (`member own, 0, index`, `finc_prop own, 0, index` …): over every
// kind the reached member may hold, the members shared or not, register 0
// holding an int, a counted reference or a borrowed one, and the holding
// member holding no object (which raises), the decoded form must leave what
// the instruction dispatched by its word leaves: registers, both objects'
// members, what was raised and the objects' counts.
TEST_F(InstructionFormTest, ThroughMemberFormsMatchTheInstructionDispatchedByItsWord) {
    struct Through {
        const char* name;
        uint32_t op;
        int which;
    };
    const Through kThrough[] = {{"member", OP_MEMBER, 0},    {"finc_prop", OP_FINC_PROP, 1}, {"fdec_prop", OP_FDEC_PROP, 2},
                                {"binc_prop", OP_BINC_PROP, 3}, {"bdec_prop", OP_BDEC_PROP, 4}};
    Class* holderClass = programClass("Adder", {"counter", "n"});
    Class* cellClass = programClass("Counter", {"lock", "value"});
    ValueSlot self, target, other;
    ASSERT_TRUE(holderClass->newInstance(ctx, self));
    ASSERT_TRUE(cellClass->newInstance(ctx, target));
    ASSERT_TRUE(cellClass->newInstance(ctx, other));
    ctx->currentObject.assign(self);
    ValueSlot* own[2] = {self.fieldRef(0, 0), self.fieldRef(0, 1)};
    ValueSlot* held[2] = {target.fieldRef(0, 0), target.fieldRef(0, 1)};
    ASSERT_TRUE(own[0] && own[1] && held[0] && held[1]);
    gcObject* targetObject = target.object();
    gcObject* otherObject = other.object();

    // What the reached member holds: each scalar kind at its edges (the
    // steps wrap and widen as the kind says), nothing, an object.
    const Val kReached[] = {Byte(255),  Byte(0),       Char(0xFFFF), Char(0),   Short(32767), Short(-32768),
                            Int(INT32_MAX), Int(INT32_MIN), Int(0),  Long(INT64_MAX), Long(-1), Double(-2.5),
                            Double(1e300), Bool(true), Bool(false), Empty()};
    const int kObjectCase = int(std::size(kReached));
    // What the holding member holds: the object, nothing, an int.
    enum Holding { H_OBJECT, H_EMPTY, H_INT };
    // Register 0: an int, a counted reference, a borrowed one.
    enum R0 { R0_INT, R0_COUNTED, R0_BORROWED };

    int compared = 0, raised = 0;
    for (bool shared : {false, true}) {
        if (shared) {
            for (int i = 0; i < 2; ++i) {
                own[i]->markShared();
                held[i]->markShared();
            }
        }
        for (const Through& t : kThrough)
        for (int index : {0, 1}) {
            CodeAssembler asm_;
            const int instruction = layOutGuarded(
                asm_, [&] { asm_.emit(t.op, {member(0, 0), lng(0), lng(index)}); },
                int32_t(CLS_NULL_POINTER_EXCEPTION));
            decode(asm_, true);
            ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(instruction))], forms::throughMemberForm(t.which))
                << t.name << " is not given its form";
            const uint64_t targetCount = targetObject->countWord(), otherCount = otherObject->countWord();
            for (int holding : {H_OBJECT, H_EMPTY, H_INT})
            for (int reached = 0; reached <= kObjectCase; ++reached)
            for (int r0 : {R0_INT, R0_COUNTED, R0_BORROWED}) {
                if (holding != H_OBJECT && reached > 0) continue;  // nothing reached: one case each
                auto setUp = [&] {
                    ctx->frameStack->truncate(0);
                    for (int i = 0; i < 4; ++i) r(i).clear();
                    for (int i = 0; i < 2; ++i) {
                        own[i]->clear();
                        held[i]->clear();
                    }
                    if (holding == H_OBJECT) own[0]->setObjectRef(targetObject);
                    else if (holding == H_INT) own[0]->setInt(3);
                    own[1]->setInt(17);
                    if (reached == kObjectCase) {
                        held[index]->setObjectRef(otherObject);
                        // The store marks a member holding an object shared;
                        // the unshared pass reads one without the mark too.
                        if (!shared) held[index]->flags = uint8_t(held[index]->flags & ~ValueSlot::SHARED);
                    } else {
                        setVal(*held[index], kReached[reached]);
                    }
                    held[1 - index]->setInt(-4);
                    if (r0 == R0_INT) {
                        r(0).setInt(99);
                    } else if (r0 == R0_COUNTED) {
                        r(0).setObjectRef(otherObject);
                    } else {
                        // As a lock leaves it: the reference lent by a holder
                        // that keeps the object (here the test's own slot).
                        r(0).payload = uint64_t(reinterpret_cast<uintptr_t>(otherObject));
                        r(0).flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
                    }
                };
                struct Seen {
                    uint8_t kinds[8];
                    uint64_t payloads[8];
                    bool raised;
                    uint64_t counts[2];
                };
                auto runOnce = [&](bool decoded) {
                    decode(asm_, decoded);
                    setUp();
                    ctx->pc = 0;
                    ctx->run();
                    Seen s{};
                    const ValueSlot* cells[8] = {&r(0), &r(1), &r(2), &r(3), own[0], own[1], held[0], held[1]};
                    for (int n = 0; n < 8; ++n) {
                        s.kinds[n] = cells[n]->kind();
                        s.payloads[n] = cells[n]->payload;
                    }
                    s.raised = caught();
                    s.counts[0] = targetObject->countWord();
                    s.counts[1] = otherObject->countWord();
                    ctx->pendingException.clear();
                    ctx->unwinding = false;
                    for (int i = 0; i < 4; ++i) r(i).clear();
                    for (int i = 0; i < 2; ++i) {
                        own[i]->clear();
                        held[i]->clear();
                    }
                    return s;
                };
                const Seen specialised = runOnce(true);
                const Seen general = runOnce(false);
                const std::string what = std::string(t.name) + (shared ? " (shared)" : "") + " member " +
                                         std::to_string(index) + ", holding case " + std::to_string(holding) +
                                         ", reached case " + std::to_string(reached) + ", r0 case " + std::to_string(r0);
                for (int n = 0; n < 8; ++n) {
                    EXPECT_EQ(specialised.kinds[n], general.kinds[n]) << what << ": kind of cell " << n;
                    EXPECT_EQ(specialised.payloads[n], general.payloads[n]) << what << ": payload of cell " << n;
                }
                EXPECT_EQ(specialised.raised, general.raised) << what;
                EXPECT_EQ(specialised.raised, holding != H_OBJECT) << what << ": a null holder raises";
                EXPECT_EQ(specialised.counts[0], general.counts[0]) << what << ": counts of the reached object";
                EXPECT_EQ(specialised.counts[1], general.counts[1]) << what << ": counts of the member's object";
                EXPECT_EQ(targetObject->countWord(), targetCount) << what << ": counts left over";
                EXPECT_EQ(otherObject->countWord(), otherCount) << what << ": counts left over";
                raised += general.raised;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(raised, 50);
    ctx->currentObject.clear();
    self.clear();
    target.clear();
    other.clear();
    holderClass->dropRootReference();
    cellClass->dropRootReference();
}

// `lock` on register 0 gets its form only when the instruction after it
// overwrites the register first (a read or step through a member of this),
// and the read before it is fused with it only when the lock has that form;
// a step through a member of this is fused with an unlock right after it.
TEST_F(InstructionFormTest, LockFormsFollowTheLockAndItsNeighbours) {
    struct Step {
        uint32_t op;
        std::vector<Operand> operands;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // the first is the one looked at
        uint32_t expected;
        uint32_t second;  // the form expected for the second step, 0 for no check
    };
    const Step read{OP_MEMBER, {member(0, 0), lng(0), lng(0)}};
    const Step step{OP_BINC_PROP, {member(0, 0), lng(0), lng(1)}};
    const Step lock0{OP_LOCK, {reg(0)}};
    const Case cases[] = {
        {"lock, read", {lock0, read}, forms::LOCK_HANDED_FORM, forms::throughMemberForm(0)},
        {"lock, step", {lock0, step}, forms::LOCK_HANDED_FORM, forms::throughMemberForm(3)},
        {"lock, fdec", {lock0, {OP_FDEC_PROP, {member(0, 0), lng(0), lng(1)}}}, forms::LOCK_HANDED_FORM, 0},
        {"lock, step through a local", {lock0, {OP_BINC_PROP, {stack(0), lng(0), lng(1)}}}, OP_LOCK, 0},
        {"lock, a move", {lock0, {OP_MOVI, {reg(1), imm(1)}}}, OP_LOCK, 0},
        {"lock on register 1, step", {{OP_LOCK, {reg(1)}}, step}, OP_LOCK, 0},
        {"lock on a slot, step", {{OP_LOCK, {stack(0)}}, step}, OP_LOCK, 0},
        {"lock on a member, step", {{OP_LOCK, {member(0, 0)}}, step}, OP_LOCK, 0},
        {"read, lock, step", {read, lock0, step}, forms::THROUGH_MEMBER_LOCK_FORM, forms::LOCK_HANDED_FORM},
        {"read, lock, a move", {read, lock0, {OP_MOVI, {reg(1), imm(1)}}}, forms::throughMemberForm(0), OP_LOCK},
        {"read, lock on register 1", {read, {OP_LOCK, {reg(1)}}, step}, forms::throughMemberForm(0), OP_LOCK},
        {"read through a local, lock, step", {{OP_MEMBER, {stack(1), lng(0), lng(0)}}, lock0, step},
         forms::memberReadForm(forms::SLOT), forms::LOCK_HANDED_FORM},
        {"step, unlock", {step, {OP_UNLOCK, {}}}, forms::throughStepUnlockForm(3), OP_UNLOCK},
        {"fdec, unlock", {{OP_FDEC_PROP, {member(0, 0), lng(0), lng(1)}}, {OP_UNLOCK, {}}},
         forms::throughStepUnlockForm(2), OP_UNLOCK},
        {"read, unlock", {read, {OP_UNLOCK, {}}}, forms::throughMemberForm(0), OP_UNLOCK},
        {"step through a local, unlock", {{OP_BINC_PROP, {stack(0), lng(0), lng(1)}}, {OP_UNLOCK, {}}},
         forms::memberStepForm(2, forms::SLOT), OP_UNLOCK},
        {"step, unlockread", {step, {OP_UNLOCKREAD, {}}}, forms::throughMemberForm(3), OP_UNLOCKREAD},
    };
    for (const Case& c : cases) {
        CodeAssembler asm_;
        labels.clear();
        std::vector<int> at;
        for (const Step& st : c.steps) {
            labels.push_back(asm_.label());
            asm_.bind(labels.back());
            at.push_back(labels.back());
            if (st.operands.empty()) asm_.emit(st.op);
            else if (st.operands.size() == 1) asm_.emit(st.op, {st.operands[0]});
            else if (st.operands.size() == 2) asm_.emit(st.op, {st.operands[0], st.operands[1]});
            else asm_.emit(st.op, {st.operands[0], st.operands[1], st.operands[2]});
        }
        labels.push_back(asm_.label());
        asm_.bind(labels.back());
        asm_.emit(OP_EXIT);
        prepare(asm_);
        decode(asm_, true);
        const CodeMap& map = runtime->codeMap;
        EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(at[0]))], c.expected) << c.what;
        if (c.second != 0) { EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(at[1]))], c.second) << c.what; }
        // The instruction after the lock (or the lock after the read) must
        // be one: not marked, the lock and the read keep their own ways.
        uint32_t alone = 0;
        if (c.expected == forms::LOCK_HANDED_FORM) alone = OP_LOCK;
        else if (c.expected == forms::THROUGH_MEMBER_LOCK_FORM) alone = forms::throughMemberForm(0);
        else if (c.expected >= forms::throughStepUnlockForm(1) && c.expected <= forms::throughStepUnlockForm(4))
            alone = forms::throughMemberForm(int(c.expected - forms::THROUGH_STEP_UNLOCK_FORM) + 1);
        if (alone != 0) {
            labels.erase(labels.begin() + 1);
            decode(asm_, true);
            EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(at[0]))], alone)
                << c.what << ", the next instruction not marked";
        }
    }
    // A lock as the last instruction, with no room for one after it.
    code.assign(16, 0);
    std::vector<uint8_t> bare(16, 0);
    uint32_t word = OP_LOCK;
    std::memcpy(bare.data(), &word, sizeof word);
    bare[4] = OPK_REGISTER;
    EXPECT_EQ(forms::chooseForm(bare.data(), bare.size()), uint16_t(OP_LOCK));
}

// `synchronized (counter.lock) { counter.value++; }` run by the decoded forms
// (the fused read and lock, the fused step and unlock) and by
// the words, over the lock object's states: no monitor yet, a free one, one
// this thread holds already (an outer scope), and no lock object at all (the
// lock raises).  Both must leave the same registers, members, counts, and
// the monitor free (or held once, by the outer scope).
TEST_F(InstructionFormTest, ALockScopeRunByItsFormsMatchesTheScopeRunByWords) {
    Class* holderClass = programClass("Adder", {"counter", "n"});
    Class* cellClass = programClass("Counter", {"lock", "value"});
    ValueSlot self, target;
    ASSERT_TRUE(holderClass->newInstance(ctx, self));
    ASSERT_TRUE(cellClass->newInstance(ctx, target));
    ctx->currentObject.assign(self);
    ValueSlot* counterMember = self.fieldRef(0, 0);
    ValueSlot* lockMember = target.fieldRef(0, 0);
    ValueSlot* valueMember = target.fieldRef(0, 1);
    ASSERT_TRUE(counterMember && lockMember && valueMember);
    counterMember->setObjectRef(target.object());

    CodeAssembler asm_;
    int lockAt = 0, stepAt = 0;
    const int readAt = layOutGuarded(
        asm_,
        [&] {
            asm_.emit(OP_MEMBER, {member(0, 0), lng(0), lng(0)});
            lockAt = markNext(asm_);
            asm_.emit(OP_LOCK, {reg(0)});
            stepAt = markNext(asm_);
            asm_.emit(OP_BINC_PROP, {member(0, 0), lng(0), lng(1)});
            markNext(asm_);
            asm_.emit(OP_UNLOCK);
        },
        int32_t(CLS_NULL_POINTER_EXCEPTION));
    decode(asm_, true);
    ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(readAt))], forms::THROUGH_MEMBER_LOCK_FORM);
    ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(lockAt))], forms::LOCK_HANDED_FORM);
    ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(stepAt))], forms::throughStepUnlockForm(3));

    enum State { NO_MONITOR, FREE, HELD_HERE, NO_LOCK_OBJECT };
    for (State state : {NO_MONITOR, FREE, HELD_HERE, NO_LOCK_OBJECT}) {
        struct Seen {
            uint8_t kinds[4];
            uint64_t payloads[4];
            uint64_t value, lockCounts, stack;
            bool raised, heldAfter;
        } seen[2]{};
        for (bool decoded : {true, false}) {
            decode(asm_, decoded);
            ValueSlot lockObject;
            Class* lock = nullptr;
            if (state != NO_LOCK_OBJECT) {
                ASSERT_TRUE(cellClass->newInstance(ctx, lockObject));
                lock = static_cast<Class*>(lockObject.object());
                lockMember->setObjectRef(lock);
                if (state != NO_MONITOR) lock->ensureMonitor();
                if (state == HELD_HERE) { ASSERT_TRUE(monitorLockObject(ctx, lock)); }
            } else {
                lockMember->clear();
            }
            valueMember->setLong(41);
            for (int i = 0; i < 4; ++i) r(i).clear();
            r(0).setInt(9);
            ctx->pc = 0;
            ctx->run();
            Seen& s = seen[decoded ? 0 : 1];
            for (int n = 0; n < 4; ++n) {
                s.kinds[n] = r(n).kind();
                s.payloads[n] = r(n).payload;
            }
            s.value = valueMember->payload;
            s.raised = caught();
            s.stack = ctx->monitorStack.count;
            if (lock != nullptr) {
                s.lockCounts = lock->countWord();
                s.heldAfter = lock->madeMonitor() != nullptr && lock->madeMonitor()->holder.load() != 0;
            }
            if (state == HELD_HERE) monitorUnlock(ctx);
            ctx->pendingException.clear();
            ctx->unwinding = false;
            for (int i = 0; i < 4; ++i) r(i).clear();
            lockMember->clear();
            lockObject.clear();
        }
        const std::string what = "state " + std::to_string(int(state));
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(seen[0].kinds[n], seen[1].kinds[n]) << what << ": kind of register " << n;
            EXPECT_EQ(seen[0].payloads[n], seen[1].payloads[n]) << what << ": payload of register " << n;
        }
        EXPECT_EQ(seen[0].value, seen[1].value) << what;
        EXPECT_EQ(seen[0].value, state == NO_LOCK_OBJECT ? 41u : 42u) << what;
        EXPECT_EQ(seen[0].raised, state == NO_LOCK_OBJECT) << what;
        EXPECT_EQ(seen[0].raised, seen[1].raised) << what;
        EXPECT_EQ(seen[0].lockCounts, seen[1].lockCounts) << what;
        EXPECT_EQ(seen[0].stack, seen[1].stack) << what;
        EXPECT_EQ(seen[0].stack, state == HELD_HERE ? 1u : 0u) << what;
        EXPECT_EQ(seen[0].heldAfter, state == HELD_HERE) << what;
        EXPECT_EQ(seen[0].heldAfter, seen[1].heldAfter) << what;
    }
    ctx->currentObject.clear();
    counterMember->clear();
    self.clear();
    target.clear();
    holderClass->dropRootReference();
    cellClass->dropRootReference();
}

// A try region's catch entries and its entry run as one where the code is
// decoded (each class read where it lies: a global class slot or a class
// record in the code; a class read any other way makes its entry alone),
// and a region left normally, its finally's end and the reason jumps after
// it have short paths of their own.  Each shape, with and without a throw
// from inside the region (and from a region nested in it), must leave what
// the same code dispatched by its words leaves: the clause that ran, the
// finally's run, the registers (register 4 put aside and restored, a
// counted text in it included), the current object (none, or a call's
// borrowed receiver, which the region keeps borrowed) and its count, and the
// region, reason and register 4 stacks emptied.
TEST_F(InstructionFormTest, ATryRegionRunByItsFormsMatchesTheRegionRunByWords) {
    // Where a clause's class is: a global slot, a record in the code, a
    // register (read as an operand by the general entry).
    enum Place { GLOBAL, IN_CODE, IN_REGISTER };
    struct Clause {
        Place place;
        uint32_t id;
    };
    // The region's body: nothing thrown; a division by zero; the same in a
    // region nested in it that catches only NullPointerException, or that
    // catches it (leaving 9 in register 3).
    enum Body { QUIET, THROWS, INNER_PASSES, INNER_CATCHES };
    struct Case {
        const char* name;
        std::vector<Clause> clauses;
        bool withFinally;
        Body body;
        bool textInRegister4;
        int32_t clauseRun;  // register 3 after the run: 0 none, else k + 1
        bool escapes;       // caught only by the region around the case
    };
    const uint32_t DIV = CLS_DIV_BY_ZERO_EXCEPTION, NPE = CLS_NULL_POINTER_EXCEPTION, ANY = CLS_EXCEPTION;
    const Case cases[] = {
        {"one clause, no throw", {{GLOBAL, DIV}}, false, QUIET, false, 0, false},
        {"one clause, caught", {{GLOBAL, DIV}}, false, THROWS, false, 1, false},
        {"two clauses, the second takes it", {{GLOBAL, NPE}, {GLOBAL, ANY}}, false, THROWS, false, 2, false},
        {"classes in the code", {{IN_CODE, NPE}, {IN_CODE, DIV}}, false, THROWS, false, 2, false},
        {"a class in a register between two", {{GLOBAL, NPE}, {IN_REGISTER, DIV}, {GLOBAL, ANY}}, false, THROWS,
         false, 2, false},
        {"a class in a register first", {{IN_REGISTER, NPE}, {IN_CODE, DIV}}, true, THROWS, false, 2, false},
        {"no clause takes it", {{GLOBAL, NPE}}, false, THROWS, false, 0, true},
        {"finally, no throw", {{GLOBAL, DIV}}, true, QUIET, false, 0, false},
        {"finally, caught", {{GLOBAL, NPE}, {GLOBAL, DIV}}, true, THROWS, false, 2, false},
        {"finally, no clause takes it", {{GLOBAL, NPE}}, true, THROWS, false, 0, true},
        {"finally, text in register 4", {{GLOBAL, DIV}}, true, QUIET, true, 0, false},
        {"text in register 4, caught", {{GLOBAL, DIV}}, true, THROWS, true, 1, false},
        {"text in register 4, no finally", {{GLOBAL, DIV}}, false, QUIET, true, 0, false},
        {"the inner region passes it out", {{GLOBAL, ANY}}, true, INNER_PASSES, false, 1, false},
        {"the inner region catches it", {{GLOBAL, DIV}}, false, INNER_CATCHES, false, 9, false},
        {"finally only, the inner region passes it out", {}, true, INNER_PASSES, false, 0, true},
    };
    Class* receiverClass = programClass("Receiver", {"v"});
    ValueSlot receiver;
    ASSERT_TRUE(receiverClass->newInstance(ctx, receiver));
    gcObject* const self = receiver.object();
    const uint64_t selfCountsBefore = self->countWord();
    // Each case runs in a static function (no current object) and in a
    // method whose receiver the caller's local keeps (borrowed).
    for (size_t run = 0; run < 2 * std::size(cases); ++run) {
        const Case& c = cases[run / 2];
        const bool borrowedSelf = run % 2 == 1;
        const std::string name = std::string(c.name) + (borrowedSelf ? ", in a method" : "");
        labels.clear();
        CodeAssembler a;
        auto mark = [&] { markNext(a); };
        auto place = [&](int label) {
            a.bind(label);
            labels.push_back(label);
        };
        // A region around the case takes what the case lets out (8 in
        // register 2); each region ends with its setef, as compiled code's.
        const int outerCaught = a.label(), finallyOnThrow = a.label(), finallyBody = a.label(), join = a.label(),
                  rethrow = a.label(), returned = a.label(), innerCaught = a.label(), innerJoin = a.label();
        mark();
        a.emit(OP_MAPSEH, {sysClass(int32_t(ANY)), to(outerCaught)});
        mark();
        a.emit(OP_INST_SEH, {imm(1)});
        std::vector<int> catches;
        std::vector<std::pair<int, uint32_t>> codeClasses;
        for (const Clause& k : c.clauses) {
            catches.push_back(a.label());
            mark();
            if (k.place == GLOBAL) {
                a.emit(OP_MAPSEH, {sysClass(int32_t(k.id)), to(catches.back())});
            } else if (k.place == IN_CODE) {
                codeClasses.push_back({a.label(), k.id});
                a.emit(OP_MAPSEH, {to(codeClasses.back().first), to(catches.back())});
            } else {
                a.emit(OP_MAPSEH, {reg(2), to(catches.back())});
            }
        }
        if (c.withFinally) {
            mark();
            a.emit(OP_MAPSEH, {imm(0), to(finallyOnThrow)});
        }
        mark();
        a.emit(OP_INST_SEH, {imm(int32_t(c.clauses.size() + (c.withFinally ? 1 : 0)))});
        mark();
        a.emit(OP_MOVI, {reg(1), imm(11)});
        if (c.body == THROWS) {
            mark();
            a.emit(OP_DIV, {imm(1), imm(0)});
        } else if (c.body == INNER_PASSES || c.body == INNER_CATCHES) {
            mark();
            a.emit(OP_MAPSEH, {sysClass(int32_t(c.body == INNER_CATCHES ? DIV : NPE)), to(innerCaught)});
            mark();
            a.emit(OP_INST_SEH, {imm(1)});
            mark();
            a.emit(OP_DIV, {imm(1), imm(0)});
            mark();
            a.emit(OP_UIST_SEH, {imm(0)});
            mark();
            a.emit(OP_JMP, {to(innerJoin)});
            place(innerCaught);
            a.emit(OP_MOVI, {reg(3), imm(9)});
            place(innerJoin);
            a.emit(OP_SETEF);
        }
        mark();
        a.emit(OP_UIST_SEH, {imm(0)});
        mark();
        a.emit(OP_JMP, {to(c.withFinally ? finallyBody : join)});
        for (size_t k = 0; k < catches.size(); ++k) {
            place(catches[k]);
            if (c.withFinally) {
                // An exception in the clause still runs the finally.
                a.emit(OP_MAPSEH, {imm(0), to(finallyOnThrow)});
                mark();
                a.emit(OP_INST_SEH, {imm(1)});
                mark();
            }
            a.emit(OP_MOVI, {reg(3), imm(int32_t(k + 1))});
            if (c.withFinally) {
                mark();
                a.emit(OP_UIST_SEH, {imm(0)});
                mark();
                a.emit(OP_SETEF);
            }
            mark();
            a.emit(OP_JMP, {to(c.withFinally ? finallyBody : join)});
        }
        place(finallyOnThrow);
        a.emit(OP_SETJF, {imm(REASON_EXCEPTION)});
        place(finallyBody);
        a.emit(OP_MOVI, {reg(0), imm(5)});  // the finally ran
        place(join);
        a.emit(OP_SETEF);
        mark();
        a.emit(OP_JEX, {imm(REASON_RETURN), to(returned)});
        mark();
        a.emit(OP_JEX, {imm(REASON_EXCEPTION), to(rethrow)});
        mark();
        a.emit(OP_MOVI, {reg(2), imm(7)});  // went on after the region
        mark();
        a.emit(OP_UIST_SEH, {imm(0)});
        mark();
        a.emit(OP_SETEF);
        mark();
        a.emit(OP_EXIT);
        place(rethrow);
        a.emit(OP_THROW, {exceptionReg()});
        place(returned);
        a.emit(OP_EXIT);
        place(outerCaught);
        a.emit(OP_MOVI, {reg(2), imm(8)});
        mark();
        a.emit(OP_SETEF);
        mark();
        a.emit(OP_EXIT);
        // A class record in the code: a value slot the mapseh's offset names.
        for (auto& [label, id] : codeClasses) {
            a.code.resize((a.code.size() + 15) & ~size_t(15), 0);
            a.bind(label);
            a.code.resize(a.code.size() + 32, 0);
        }
        prepare(a);
        for (auto& [label, id] : codeClasses)
            reinterpret_cast<ValueSlot*>(at(a, label))->setObjectRef(globalSlot(id)->object());
        const Clause* inRegister = nullptr;
        for (const Clause& k : c.clauses)
            if (k.place == IN_REGISTER) inRegister = &k;

        struct Seen {
            uint8_t kinds[5];
            uint64_t payloads[5];
            uint64_t handlers, reasons, saved4, frameSlots, selfCounts, selfPayload;
            uint8_t selfFlags;
            int32_t finallyReason;
            bool active, pending;
        } seen[2]{};
        for (bool decoded : {true, false}) {
            decode(a, decoded);
            if (borrowedSelf) {
                ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(self));
                ctx->currentObject.length = 0;
                ctx->currentObject.flags = VT_OBJECT | ValueSlot::BORROWED;
            }
            for (int i = 0; i < 5; ++i) r(i).clear();
            if (inRegister != nullptr) r(2).setObjectRef(globalSlot(inRegister->id)->object());
            if (c.textInRegister4) {
                ASSERT_TRUE(r(4).setString("kept across the region", 22));
            } else {
                r(4).setInt(44);
            }
            const uint64_t slots = ctx->frameStack->count;
            ctx->pc = 0;
            ctx->finallyReason = -1;
            ctx->run();
            Seen& s = seen[decoded ? 0 : 1];
            for (int n = 0; n < 5; ++n) {
                s.kinds[n] = r(n).kind();
                s.payloads[n] = r(n).kind() == VT_STRING ? r(n).length : r(n).payload;
            }
            s.handlers = ctx->handlerStack.count;
            s.reasons = ctx->reasonStack.count;
            s.saved4 = ctx->register4Stack.count;
            s.frameSlots = ctx->frameStack->count - slots;
            s.finallyReason = ctx->finallyReason;
            s.active = ctx->activeHandlers != nullptr;
            s.pending = ctx->pendingHandlers != nullptr && ctx->pendingHandlers->catches.count != 0;
            s.selfCounts = self->countWord();
            s.selfPayload = ctx->currentObject.payload;
            s.selfFlags = ctx->currentObject.flags;
            ctx->currentObject.clear();
            EXPECT_EQ(self->countWord(), selfCountsBefore) << name << ": the receiver's counts come back";
            ctx->pendingException.clear();
            ctx->unwinding = false;
            for (int i = 0; i < 5; ++i) r(i).clear();
        }
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(seen[0].kinds[n], seen[1].kinds[n]) << name << ": kind of register " << n;
            EXPECT_EQ(seen[0].payloads[n], seen[1].payloads[n]) << name << ": payload of register " << n;
        }
        EXPECT_EQ(seen[0].kinds[3] == VT_INT ? int32_t(seen[0].payloads[3]) : 0, c.clauseRun) << name;
        EXPECT_EQ(seen[0].kinds[2] == VT_INT ? int32_t(seen[0].payloads[2]) : 0, c.escapes ? 8 : 7) << name;
        EXPECT_EQ(seen[0].kinds[0] == VT_INT && seen[0].payloads[0] == 5, c.withFinally)
            << name << ": the finally ran";
        EXPECT_EQ(seen[0].kinds[4], c.textInRegister4 ? VT_STRING : VT_INT) << name << ": register 4 restored";
        EXPECT_EQ(seen[0].finallyReason, seen[1].finallyReason) << name;
        EXPECT_EQ(seen[0].selfCounts, seen[1].selfCounts) << name;
        EXPECT_EQ(seen[0].selfPayload, seen[1].selfPayload) << name;
        EXPECT_EQ(seen[0].selfFlags, seen[1].selfFlags) << name;
        EXPECT_EQ(seen[0].selfPayload, borrowedSelf ? uint64_t(reinterpret_cast<uintptr_t>(self)) : 0u) << name;
        for (const Seen& s : seen) {
            EXPECT_EQ(s.handlers, 0u) << name;
            EXPECT_EQ(s.reasons, 0u) << name;
            EXPECT_EQ(s.saved4, 0u) << name;
            EXPECT_EQ(s.frameSlots, 0u) << name;
            EXPECT_FALSE(s.active) << name;
            EXPECT_FALSE(s.pending) << name;
        }
        for (auto& [label, id] : codeClasses) reinterpret_cast<ValueSlot*>(at(a, label))->clear();
    }
    receiver.clear();
    receiverClass->dropRootReference();
}

// A Context that starts at a target (a program thread, a lent Context) takes
// the loaded code as its base when the target is an instruction or an entry
// of it, as the main thread has, so that its run finds the decoded forms;
// anything else (no map, a place outside the program) stays its own base.
TEST_F(InstructionFormTest, AContextStartingInTheLoadedCodeTakesItsBase) {
    code.assign(256, 0);
    std::vector<uint8_t> elsewhere(16, 0);
    CodeMap& map = runtime->codeMap;
    uint8_t* const savedCode = ctx->code;
    const int64_t savedPc = ctx->pc;
    const int32_t savedLength = ctx->codeLength;
    struct Case {
        const char* what;
        bool mapped;
        uint8_t* target;
        bool fromMap;
    };
    const Case cases[] = {
        {"an instruction", true, code.data() + 40, true},
        {"the first instruction", true, code.data(), true},
        {"an entry past the code", true, code.data() + 200, true},
        {"past the code, no entry", true, code.data() + 180, false},
        {"outside the program", true, elsewhere.data(), false},
        {"no map", false, code.data() + 40, false},
    };
    for (const Case& c : cases) {
        map = CodeMap();
        if (c.mapped) {
            map.reset(code.data(), 160);
            map.addEntry(code.data() + 200);
            map.sortEntries();
        }
        ctx->setCode(nullptr, 0);
        ctx->setCodeFor(c.target);
        EXPECT_EQ(ctx->code, c.fromMap ? code.data() : c.target) << c.what;
        EXPECT_EQ(ctx->code + ctx->pc, c.target) << c.what;
    }
    ctx->setCode(savedCode, savedLength);
    ctx->pc = savedPc;
}

// A heavy block (its pushar decoded as HEAVY_PUSHAR_FORM) saves the five
// registers and its popar restores them; register 0 may hold a plain
// scalar or an object reference at the save and at the restore.  Run from
// the decoded form and by the words, it must leave what the general save
// (a capture of each register) and restore (popRegisters) leave around the
// same block: registers, the objects' counts, the objects alive (a
// reference register 0 held alone goes at the restore), the save stack.
TEST_F(InstructionFormTest, AHeavyBlockSavesAndRestoresAsEachRegisterIsCaptured) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot madeA, madeB;
    ASSERT_TRUE(cls->newInstance(ctx, madeA));
    ASSERT_TRUE(cls->newInstance(ctx, madeB));
    gcObject* objects[2] = {madeA.object(), madeB.object()};
    ValueSlot text;
    ASSERT_TRUE(text.setString("abc", 3));
    // What register 0 holds when the block ends: the block writes it.
    struct Block {
        const char* name;
        std::vector<BlockStep> steps;
    };
    const Block blocks[] = {
        // A fresh object in slot 1 pushed, the slot overwritten, the pushed
        // reference popped into register 0: the register holds it alone.
        {"register 0 the only holder of a new object",
         {{OP_PUSH, {stack(1)}}, {OP_MOV, {stack(1), imm(0)}}, {OP_POP, {reg(0)}}}},
        {"register 0 a second object", {{OP_MOV, {reg(0), stack(2)}}}},
        {"register 0 an int", {{OP_MOVI, {reg(0), imm(7)}}}},
        {"register 0 left alone", {{OP_MOVI, {reg(3), imm(9)}}}},
    };
    // Register 0 at the save; registers 1 to 4 plain scalars (register 1 an
    // int with bits above its width) or a text in register 4.
    enum Saved { S_NOTHING, S_INT, S_FIRST, S_SECOND, S_COUNT };
    const char* savedNames[] = {"nothing", "an int", "the first object", "the second object"};
    struct State {
        uint8_t kinds[5];
        uint64_t payloads[5];
        uint64_t counts[2];
        uint64_t objects;
        uint32_t saved, frame;
        int64_t textCount;
    };
    auto runCase = [&](const Block& b, int saved, bool text4, bool rooted, int how, uint32_t& form) {
        ctx->frameStack->truncate(0);
        ctx->registerSave->rootSlots = rooted;
        for (int i = 0; i < 5; ++i) r(i).clear();
        local(Int(3));
        ValueSlot fresh;
        EXPECT_TRUE(cls->newInstance(ctx, fresh));
        ctx->frameStack->capture(fresh);
        fresh.clear();
        localObject(objects[1]);
        if (saved == S_INT) setVal(r(0), Int(-4));
        if (saved == S_FIRST || saved == S_SECOND) r(0).setObjectRef(objects[saved - S_FIRST]);
        setVal(r(1), Int(5));
        r(1).payload |= 0xFFFFFFFF00000000ull;
        setVal(r(2), Double(0.5));
        setVal(r(3), Byte(9));
        setVal(r(4), Short(-3));
        if (text4) r(4).assign(text);
        const int64_t textBefore = StringBuffer::count(text.text());
        CodeAssembler asm_;
        labels.clear();
        if (how != 2) {
            labels.push_back(asm_.here());
            asm_.emit(OP_PUSHAR);
        }
        for (const BlockStep& st : b.steps) emitStep(asm_, labels, st);
        if (how != 2) emitStep(asm_, labels, {OP_POPAR, {}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, how == 0);
        form = how == 0 ? runtime->codeMap.forms[0] : 0;
        if (how == 2) {
            // The general save, the block, the general restore.
            for (int i = 0; i < 5; ++i) ctx->registerSave->capture(r(i));
            EXPECT_EQ(ctx->run(), 0);
            ctx->popRegisters();
        } else {
            EXPECT_EQ(ctx->run(), 0);
        }
        State s{};
        for (int i = 0; i < 5; ++i) {
            s.kinds[i] = r(i).kind();
            s.payloads[i] = r(i).kind() == VT_STRING ? 0 : r(i).payload;
        }
        s.counts[0] = objects[0]->countWord();
        s.counts[1] = objects[1]->countWord();
        s.objects = runtime->gcHeap.objectCount();
        s.saved = ctx->registerSave->count;
        s.frame = uint32_t(ctx->frameStack->count);
        s.textCount = StringBuffer::count(text.text()) - textBefore;
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 5; ++i) r(i).clear();
        return s;
    };
    for (bool rooted : {true, false})
    for (bool text4 : {false, true})
    for (const Block& b : blocks)
    for (int saved = 0; saved < S_COUNT; ++saved) {
        SCOPED_TRACE(std::string(b.name) + ", saved " + savedNames[saved] + (text4 ? ", a text in register 4" : "") +
                     (rooted ? "" : ", a save stack that owns its slots"));
        uint32_t form = 0, unused = 0;
        const State general = runCase(b, saved, text4, rooted, 2, unused);
        const State byWord = runCase(b, saved, text4, rooted, 1, unused);
        const State byForm = runCase(b, saved, text4, rooted, 0, form);
        EXPECT_EQ(form, forms::HEAVY_PUSHAR_FORM);
        for (const State* s : {&byWord, &byForm}) {
            const char* way = s == &byWord ? "by word" : "by form";
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(s->kinds[i], general.kinds[i]) << way << ", register " << i;
                EXPECT_EQ(s->payloads[i], general.payloads[i]) << way << ", register " << i;
            }
            EXPECT_EQ(s->counts[0], general.counts[0]) << way << ": the first object's counts";
            EXPECT_EQ(s->counts[1], general.counts[1]) << way << ": the second object's counts";
            EXPECT_EQ(s->objects, general.objects) << way << ": objects alive";
            EXPECT_EQ(s->saved, 0u) << way;
            EXPECT_EQ(s->frame, general.frame) << way;
            EXPECT_EQ(s->textCount, general.textCount) << way;
        }
    }
    ctx->registerSave->rootSlots = true;
    // Nothing is left over: every object but the two held here has gone.
    text.clear();
    madeA.clear();
    madeB.clear();
    cls->dropRootReference();
}

// cmp of a frame slot, a register or a member of the current object against
// nilptr, from its decoded form and by its word: over what the first
// operand may hold (nothing, an object, a text, an int, a bool, a
// lock-protected slot holding an object or nothing) the same compare flag,
// the same raise (none) and the objects' and the text's counts unchanged.
TEST_F(InstructionFormTest, ACompareWithNothingMatchesTheInstructionDispatchedByItsWord) {
    Class* cls = programClass("Holder", {"a", "b"});
    ValueSlot self, target;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ASSERT_TRUE(cls->newInstance(ctx, target));
    ctx->currentObject.assign(self);
    gcObject* object = target.object();
    ValueSlot text;
    ASSERT_TRUE(text.setString("t", 1));
    enum Content { NOTHING, OBJECT, TEXT, INT, BOOL, SHARED_OBJECT, SHARED_NOTHING, CONTENTS };
    const char* names[] = {"nothing", "an object", "a text", "an int", "a bool", "a lock-protected object",
                           "a lock-protected empty slot"};
    const Operand places[] = {stack(1), reg(2), member(0, 1)};
    const uint32_t expectedForms[] = {forms::cmpNilForm(forms::SLOT), forms::cmpNilForm(forms::REG),
                                      forms::cmpNilForm(forms::MEMBER)};
    const char* placeNames[] = {"a frame slot", "a register", "a member"};
    for (int p = 0; p < 3; ++p)
    for (int c = 0; c < CONTENTS; ++c) {
        if (p == 1 && (c == SHARED_OBJECT || c == SHARED_NOTHING)) continue;  // registers are never shared
        SCOPED_TRACE(std::string(placeNames[p]) + " holding " + names[c]);
        int32_t flags[2];
        uint64_t counts[2];
        int64_t textCounts[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            ctx->frameStack->truncate(0);
            local(Int(0));
            local(Int(0));
            ValueSlot& cell = p == 0 ? slot(1) : p == 1 ? r(2) : *self.fieldRef(0, 1);
            cell.clear();
            switch (c) {
                case OBJECT:
                case SHARED_OBJECT: cell.setObjectRef(object); break;
                case TEXT: cell.assign(text); break;
                case INT: cell.setInt(-4); break;
                case BOOL: setVal(cell, Bool(false)); break;
                default: break;
            }
            if (c == SHARED_OBJECT || c == SHARED_NOTHING) cell.markShared();
            const uint64_t countBefore = object->countWord();
            const int64_t textBefore = StringBuffer::count(text.text());
            CodeAssembler asm_;
            labels.clear();
            emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(5)}});
            emitStep(asm_, labels, {OP_CMP, {places[p], nil()}});
            emitStep(asm_, labels, {OP_EXIT, {}});
            prepare(asm_);
            decode(asm_, decoded == 1);
            if (decoded) { EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(labels[1]))], expectedForms[p]); }
            ctx->compareFlag = 7;
            EXPECT_EQ(ctx->run(), 0);
            flags[decoded] = ctx->compareFlag;
            counts[decoded] = object->countWord() - countBefore;
            textCounts[decoded] = StringBuffer::count(text.text()) - textBefore;
            EXPECT_EQ(ctx->unwinding, false);
            // Emptied without its lock bit for the next case.
            cell.clear();
            cell.flags = VT_VOID;
        }
        EXPECT_EQ(flags[1], flags[0]);
        EXPECT_EQ(counts[1], counts[0]);
        EXPECT_EQ(textCounts[1], textCounts[0]);
        if (c == NOTHING || c == SHARED_NOTHING) { EXPECT_EQ(flags[1], 0); }
        if (c == OBJECT || c == TEXT || c == SHARED_OBJECT) { EXPECT_EQ(flags[1], 1); }
    }
    ctx->frameStack->truncate(0);
    ctx->currentObject.clear();
    text.clear();
    self.clear();
    target.clear();
    cls->dropRootReference();
}

// A compare of the cmp group followed by a conditional jump is one form at
// the compare, and only where the jump is an instruction of its own with an
// instruction after it; the jump keeps its opcode.  Run by the form, each
// pair must jump (or fall through) where the two dispatched by their words
// do and leave the same compare flag, over every jump, the first operand in
// a slot or a register, the second in a slot, a register or an immediate,
// and values of each kind on either side of each other (an empty slot and
// an object reference among them, which the form leaves to the opcode).
TEST_F(InstructionFormTest, ACompareAndItsJumpMatchTheTwoDispatchedByTheirWords) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    const uint32_t jumps[] = {OP_JB, OP_JG, OP_JNB, OP_JNG, OP_JE, OP_JNE};
    const Val values[] = {Int(-3),   Int(4),        Int(INT32_MIN), Long(-(1LL << 40)), Long(4), Double(-0.5),
                          Double(4.0), Bool(true), Bool(false),    Byte(200),          Short(-3), Empty()};
    constexpr int kObject = int(std::size(values));  // the last content: an object reference
    struct Place {
        Operand operand;
        forms::Loc loc;
    };
    const Place firsts[] = {{stack(0), forms::SLOT},       {reg(1), forms::REG},        {imm(4), forms::IMM_INT},
                            {imm(INT32_MIN), forms::IMM_INT}, {lng(-3), forms::IMM_LONG}, {dbl(4.0), forms::IMM_DOUBLE},
                            {boolean(1), forms::IMM_BOOL},    {boolean(0), forms::IMM_BOOL}};
    const Place seconds[] = {{stack(1), forms::SLOT}, {reg(2), forms::REG},          {imm(4), forms::IMM_INT},
                             {imm(-3), forms::IMM_INT}, {lng(4), forms::IMM_LONG},   {dbl(-0.5), forms::IMM_DOUBLE},
                             {boolean(1), forms::IMM_BOOL}};
    auto put = [&](ValueSlot& cell, int c) {
        cell.clear();
        if (c == kObject) cell.setObjectRef(made.object());
        else setVal(cell, values[c]);
    };
    int compared = 0;
    for (uint32_t jump : jumps)
    for (const Place& first : firsts)
    for (const Place& second : seconds) {
        const bool immediate = second.loc != forms::SLOT && second.loc != forms::REG;
        const bool immediateFirst = first.loc >= forms::IMM_INT;
        CodeAssembler asm_;
        labels.clear();
        const int taken = asm_.label();
        labels.push_back(asm_.here());
        asm_.emit(OP_CMP, {first.operand, second.operand});
        labels.push_back(asm_.here());
        asm_.emit(jump, {to(taken)});
        emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(1)}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        asm_.bind(taken);
        emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(2)}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[0], immediateFirst ? forms::immediateCmpJumpForm(first.loc, second.loc)
                                                            : forms::cmpJumpForm(first.loc, second.loc));
        ASSERT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(labels[1]))], jump);
        for (int ca = 0; ca <= (immediateFirst ? 0 : kObject); ++ca)
        for (int cb = 0; cb <= (immediate ? 0 : kObject); ++cb) {
            int32_t flags[2];
            uint64_t results[2];
            int64_t pcs[2];
            for (int decoded = 0; decoded < 2; ++decoded) {
                decode(asm_, decoded == 1);
                ctx->frameStack->truncate(0);
                local(Int(0));
                local(Int(0));
                if (!immediateFirst) put(first.loc == forms::SLOT ? slot(0) : r(1), ca);
                if (!immediate) put(second.loc == forms::SLOT ? slot(1) : r(2), cb);
                r(3).clear();
                ctx->compareFlag = 7;
                ctx->pc = 0;
                EXPECT_EQ(ctx->run(), 0);
                flags[decoded] = ctx->compareFlag;
                results[decoded] = r(3).payload;
                pcs[decoded] = ctx->pc;
                slot(0).clear();
                slot(1).clear();
                r(1).clear();
                r(2).clear();
            }
            const std::string what = "jump " + std::to_string(jump) + ", contents " + std::to_string(ca) + " and " +
                                     std::to_string(cb) + ", places " + std::to_string(int(first.loc)) + " and " +
                                     std::to_string(int(second.loc)) + " (first " + std::to_string(first.operand.value) + ")";
            EXPECT_EQ(flags[1], flags[0]) << what;
            EXPECT_EQ(results[1], results[0]) << what;
            EXPECT_EQ(pcs[1], pcs[0]) << what;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
    // Where no instruction follows the jump, or the compare is followed by
    // something else, the compare keeps the cmp group's form.
    struct Case {
        std::vector<BlockStep> steps;
        uint32_t expected;
    };
    const Case cases[] = {
        {{{OP_CMP, {stack(0), imm(1)}}, {OP_JNE, {imm(0)}}}, forms::formNumber(20, forms::SLOT, forms::IMM_INT)},
        {{{OP_CMP, {stack(0), imm(1)}}, {OP_JMP, {imm(0)}}, {OP_EXIT, {}}}, forms::formNumber(20, forms::SLOT, forms::IMM_INT)},
        {{{OP_CMP, {stack(0), imm(1)}}, {OP_JNE, {imm(0)}}, {OP_EXIT, {}}}, forms::cmpJumpForm(forms::SLOT, forms::IMM_INT)},
        {{{OP_CMP, {stack(0), nil()}}, {OP_JNE, {imm(0)}}, {OP_EXIT, {}}}, forms::cmpNilForm(forms::SLOT)},
        {{{OP_CMP, {boolean(1), boolean(1)}}, {OP_JNE, {imm(0)}}},
         forms::immediateFirstForm(20, forms::IMM_BOOL, forms::IMM_BOOL)},
        {{{OP_CMP, {imm(1), stack(0)}}, {OP_JMP, {imm(0)}}, {OP_EXIT, {}}},
         forms::immediateFirstForm(20, forms::IMM_INT, forms::SLOT)},
        {{{OP_CMP, {boolean(1), boolean(1)}}, {OP_JNE, {imm(0)}}, {OP_EXIT, {}}},
         forms::immediateCmpJumpForm(forms::IMM_BOOL, forms::IMM_BOOL)},
        {{{OP_CMP, {dbl(1.5), member(0, 0)}}, {OP_JB, {imm(0)}}, {OP_EXIT, {}}},
         forms::immediateCmpJumpForm(forms::IMM_DOUBLE, forms::MEMBER)},
        // A jump past the end of the code, or into the middle of the jump
        // itself: to no instruction the decoded code has.
        {{{OP_CMP, {stack(0), imm(1)}}, {OP_JNE, {imm(4)}}, {OP_EXIT, {}}}, forms::formNumber(20, forms::SLOT, forms::IMM_INT)},
        {{{OP_CMP, {imm(1), stack(0)}}, {OP_JB, {imm(-2)}}, {OP_EXIT, {}}},
         forms::immediateFirstForm(20, forms::IMM_INT, forms::SLOT)},
    };
    for (const Case& c : cases) {
        CodeAssembler asm_;
        labels.clear();
        for (const BlockStep& step : c.steps) emitStep(asm_, labels, step);
        prepare(asm_);
        decode(asm_, true);
        EXPECT_EQ(runtime->codeMap.forms[0], c.expected) << "case " << (&c - cases);
    }
    ctx->frameStack->truncate(0);
    made.clear();
    cls->dropRootReference();
}

// A jmp by an offset to an instruction of the decoded code has a form of
// its own, and a step of a frame slot followed by such a jmp is one form at
// the step.  Run by the forms, over each step, values of each kind in the
// slot (an int at its wrap, a long, and those the form leaves to the
// opcode: a double, a byte, nothing, an object reference, a lock-protected
// int) and register 0 holding an int or an object reference, the code must
// leave the slot, register 0, the object's count and where the run ends as
// the same instructions dispatched by their words.  The jumps go both ways:
// forward to the step, and back from the jmp after it.
TEST_F(InstructionFormTest, AStepAndItsJumpMatchTheTwoDispatchedByTheirWords) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    const uint32_t steps[] = {OP_FINC, OP_FDEC, OP_BINC, OP_BDEC};
    const Val values[] = {Int(-3),     Int(INT32_MAX), Int(INT32_MIN), Long(-1), Long(INT64_MAX),
                          Double(2.5), Byte(255),      Short(-3),      Empty()};
    constexpr int kObject = int(std::size(values));  // then a shared int
    constexpr int kShared = kObject + 1;
    auto put = [&](ValueSlot& cell, int c) {
        cell.clear();
        if (c == kObject) cell.setObjectRef(object);
        else if (c == kShared) cell.setInt(41);
        else setVal(cell, values[c]);
    };
    int compared = 0;
    for (int which = 0; which < 4; ++which) {
        // jmp in; back: movi r3, 2; exit; in: <step> stack[0]; jmp back;
        // movi r3, 1; exit.  The step runs once, then the run ends at back.
        CodeAssembler asm_;
        labels.clear();
        const int in = asm_.label(), back = asm_.label();
        emitStep(asm_, labels, {OP_JMP, {to(in)}});
        asm_.bind(back);
        emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(2)}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        asm_.bind(in);
        emitStep(asm_, labels, {steps[which], {stack(0)}});
        emitStep(asm_, labels, {OP_JMP, {to(back)}});
        emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(1)}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, true);
        const uint64_t stepAt = uint64_t(asm_.offsetOf(in));
        ASSERT_EQ(runtime->codeMap.forms[0], forms::JUMP_FORM);
        ASSERT_EQ(runtime->codeMap.forms[stepAt], forms::stepJumpForm(which));
        ASSERT_EQ(runtime->codeMap.forms[stepAt + forms::STEP_LENGTH], forms::JUMP_FORM);
        for (int c = 0; c <= kShared; ++c)
        for (int r0Object = 0; r0Object < 2; ++r0Object) {
            uint8_t kinds[2][2];
            uint64_t payloads[2][2], results[2], counts[2];
            int64_t pcs[2];
            for (int decoded = 0; decoded < 2; ++decoded) {
                decode(asm_, decoded == 1);
                ctx->frameStack->truncate(0);
                local(Int(0));
                put(slot(0), c);
                if (c == kShared) slot(0).markShared();
                put(r(0), r0Object ? kObject : 0);
                r(3).clear();
                ctx->pc = 0;
                EXPECT_EQ(ctx->run(), 0);
                const ValueSlot* cells[2] = {&slot(0), &r(0)};
                for (int n = 0; n < 2; ++n) {
                    kinds[decoded][n] = cells[n]->kind();
                    payloads[decoded][n] = cells[n]->payload;
                }
                results[decoded] = r(3).payload;
                pcs[decoded] = ctx->pc;
                counts[decoded] = object->countWord();
                slot(0).clear();
                r(0).clear();
            }
            const std::string what = "step " + std::to_string(steps[which]) + ", content " + std::to_string(c) +
                                     (r0Object ? ", an object in register 0" : "");
            for (int n = 0; n < 2; ++n) {
                EXPECT_EQ(kinds[1][n], kinds[0][n]) << what << ", cell " << n;
                EXPECT_EQ(payloads[1][n], payloads[0][n]) << what << ", cell " << n;
            }
            EXPECT_EQ(results[0], 2u) << what;
            EXPECT_EQ(results[1], results[0]) << what;
            EXPECT_EQ(pcs[1], pcs[0]) << what;
            EXPECT_EQ(counts[1], counts[0]) << what;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4 * (kShared + 1) * 2);
    // `<step>; <jump>; exit`: a jmp by an int, or to no instruction of the
    // decoded code (past its end), keeps its opcode, and a step before it
    // its own form; so does a step of anything but a frame slot, and one
    // followed by another jump.
    struct Case {
        BlockStep step;
        uint32_t jump;
        enum { TO_EXIT, BY_INT, PAST_END } target;
        uint32_t stepForm, jumpForm;
    };
    const Case cases[] = {
        {{OP_BDEC, {stack(1)}}, OP_JMP, Case::TO_EXIT, forms::stepJumpForm(3), forms::JUMP_FORM},
        {{OP_BINC, {stack(0)}}, OP_JMP, Case::BY_INT, forms::formNumber(27, forms::SLOT, forms::SLOT), OP_JMP},
        {{OP_BINC, {stack(0)}}, OP_JMP, Case::PAST_END, forms::formNumber(27, forms::SLOT, forms::SLOT), OP_JMP},
        {{OP_BINC, {reg(1)}}, OP_JMP, Case::TO_EXIT, forms::formNumber(27, forms::REG, forms::SLOT), forms::JUMP_FORM},
        {{OP_FDEC, {member(0, 0)}}, OP_JMP, Case::TO_EXIT, forms::formNumber(26, forms::MEMBER, forms::SLOT),
         forms::JUMP_FORM},
        {{OP_FINC, {stack(1)}}, OP_JNE, Case::TO_EXIT, forms::formNumber(25, forms::SLOT, forms::SLOT), OP_JNE},
    };
    for (const Case& c : cases) {
        CodeAssembler asm_;
        labels.clear();
        const int target = asm_.label();
        emitStep(asm_, labels, c.step);
        emitStep(asm_, labels, {c.jump, {c.target == Case::BY_INT ? imm(0) : to(target)}});
        if (c.target != Case::PAST_END) asm_.bind(target);
        emitStep(asm_, labels, {OP_EXIT, {}});
        if (c.target == Case::PAST_END) asm_.bind(target);
        prepare(asm_);
        decode(asm_, true);
        EXPECT_EQ(runtime->codeMap.forms[0], c.stepForm) << "case " << (&c - cases);
        EXPECT_EQ(runtime->codeMap.forms[forms::STEP_LENGTH], c.jumpForm) << "case " << (&c - cases);
    }
    ctx->frameStack->truncate(0);
    made.clear();
    cls->dropRootReference();
}

// A compare of the cmp group whose outcome is made a bool in register 0
// (`cmp a, b; mov r0, true; j<cc> over; mov r0, false`) is one form at the
// compare.  Run by the form, over every jump, the first operand in a slot,
// a register, register 0 itself or a member of this (plain or
// lock-protected), the second in a slot, a register, a member or an
// immediate, values of each kind on either side (an empty slot and an
// object reference among them, which the form leaves to the opcode) and
// register 0 holding an int or an object reference, the four must leave
// register 0, the compare flag, the counts and where the run goes on as the
// four dispatched by their words.
TEST_F(InstructionFormTest, ACompareMadeABoolMatchesTheFourDispatchedByTheirWords) {
    Class* cls = programClass("Pair", {"a", "b"});
    ValueSlot self, made;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ASSERT_TRUE(cls->newInstance(ctx, made));
    ctx->currentObject.assign(self);
    gcObject* object = made.object();
    ValueSlot* members[2] = {self.fieldRef(0, 0), self.fieldRef(0, 1)};
    ASSERT_TRUE(members[0] && members[1]);
    const uint32_t jumps[] = {OP_JB, OP_JG, OP_JNB, OP_JNG, OP_JE, OP_JNE};
    const Val values[] = {Int(-3), Int(4), Int(INT32_MIN), Long(-(1LL << 40)), Double(4.0), Bool(true), Byte(200), Empty()};
    constexpr int kObject = int(std::size(values));  // the last content: an object reference
    struct Place {
        Operand operand;
        forms::Loc loc;
        bool shared;
    };
    const Place firsts[] = {{stack(0), forms::SLOT, false},    {reg(1), forms::REG, false},
                            {reg(0), forms::REG, false},       {member(0, 0), forms::MEMBER, false},
                            {member(0, 0), forms::MEMBER, true}};
    const Place seconds[] = {{stack(1), forms::SLOT, false},  {reg(2), forms::REG, false},
                             {member(0, 1), forms::MEMBER, true}, {imm(4), forms::IMM_INT, false},
                             {boolean(1), forms::IMM_BOOL, false}};
    auto cellOf = [&](const Place& place) -> ValueSlot* {
        switch (place.loc) {
            case forms::SLOT: return &slot(int(place.operand.value));
            case forms::REG: return &r(int(place.operand.value));
            case forms::MEMBER: return members[uint32_t(place.operand.value)];
            default: return nullptr;
        }
    };
    auto put = [&](ValueSlot* cell, int c, bool shared) {
        cell->flags = uint8_t(cell->flags & ~ValueSlot::SHARED);
        cell->clear();
        if (c == kObject) cell->setObjectRef(object);
        else setVal(*cell, values[c]);
        if (shared) cell->markShared();
    };
    int compared = 0, fused = 0;
    for (uint32_t jump : jumps)
    for (const Place& first : firsts)
    for (const Place& second : seconds) {
        const bool firstInR0 = first.operand.kind == reg(0).kind && first.operand.value == 0;
        CodeAssembler asm_;
        labels.clear();
        const int after = asm_.label();
        emitStep(asm_, labels, {OP_CMP, {first.operand, second.operand}});
        emitStep(asm_, labels, {OP_MOV, {reg(0), boolean(1)}});
        labels.push_back(asm_.here());
        asm_.emit(jump, {to(after)});
        emitStep(asm_, labels, {OP_MOV, {reg(0), boolean(0)}});
        asm_.bind(after);
        emitStep(asm_, labels, {OP_MOVI, {reg(3), imm(1)}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, true);
        ASSERT_EQ(runtime->codeMap.forms[0], forms::cmpBoolForm(first.loc, second.loc));
        const int secondContents = second.loc >= forms::IMM_INT ? 1 : kObject + 1;
        for (int ca = 0; ca <= kObject; ++ca)
        for (int cb = 0; cb < secondContents; ++cb)
        for (int r0Content = 0; r0Content < (firstInR0 ? 1 : 2); ++r0Content) {
            int32_t flags[2];
            uint8_t kinds[2];
            uint64_t results[2], counts[2], marks[2];
            int64_t pcs[2];
            for (int decoded = 0; decoded < 2; ++decoded) {
                decode(asm_, decoded == 1);
                ctx->frameStack->truncate(0);
                local(Int(0));
                local(Int(0));
                r(0).clear();
                if (r0Content == 1) r(0).setObjectRef(object);
                else r(0).setInt(99);
                put(cellOf(first), ca, first.shared);
                if (second.loc < forms::IMM_INT) put(cellOf(second), cb, second.shared);
                r(3).clear();
                const uint64_t countBefore = object->countWord();
                ctx->compareFlag = 7;
                ctx->pc = 0;
                EXPECT_EQ(ctx->run(), 0);
                flags[decoded] = ctx->compareFlag;
                kinds[decoded] = r(0).kind();
                results[decoded] = r(0).payload;
                marks[decoded] = r(3).payload;
                pcs[decoded] = ctx->pc;
                for (int i = 0; i < 3; ++i) r(i).clear();
                slot(0).clear();
                slot(1).clear();
                for (ValueSlot* m : members) {
                    m->flags = uint8_t(m->flags & ~ValueSlot::SHARED);
                    m->clear();
                }
                counts[decoded] = object->countWord() - countBefore;
            }
            const std::string what = "jump " + std::to_string(jump) + ", contents " + std::to_string(ca) + " and " +
                                     std::to_string(cb) + ", places " + std::to_string(int(first.loc)) + " (" +
                                     std::to_string(first.operand.value) + ") and " + std::to_string(int(second.loc)) +
                                     (r0Content == 1 ? ", r0 a reference" : "");
            EXPECT_EQ(flags[1], flags[0]) << what;
            EXPECT_EQ(kinds[1], kinds[0]) << what;
            EXPECT_EQ(results[1], results[0]) << what;
            EXPECT_EQ(marks[1], marks[0]) << what;
            EXPECT_EQ(pcs[1], pcs[0]) << what;
            EXPECT_EQ(counts[1], counts[0]) << what;
            fused += kinds[0] == VT_BOOL && r0Content == 0;
            ++compared;
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(fused, 1000);
    // Anything but the whole shape keeps the cmp group's form: a jump that
    // passes over more than the second move, moves of the wrong bools or
    // into another register, a move of another kind, no instruction after.
    struct Case {
        const char* name;
        std::vector<BlockStep> steps;
        int64_t jumpOver;  // the jump's offset: 28 passes over the second move alone
        bool last;         // nothing after the second move
        uint32_t expected;
    };
    const uint32_t plain = forms::formNumber(20, forms::SLOT, forms::SLOT);
    const Case cases[] = {
        {"the shape", {{OP_MOV, {reg(0), boolean(1)}}, {OP_MOV, {reg(0), boolean(0)}}}, 28, false,
         forms::cmpBoolForm(forms::SLOT, forms::SLOT)},
        {"a longer jump", {{OP_MOV, {reg(0), boolean(1)}}, {OP_MOV, {reg(0), boolean(0)}}}, 44, false, plain},
        {"false first", {{OP_MOV, {reg(0), boolean(0)}}, {OP_MOV, {reg(0), boolean(1)}}}, 28, false, plain},
        {"register 1", {{OP_MOV, {reg(1), boolean(1)}}, {OP_MOV, {reg(1), boolean(0)}}}, 28, false, plain},
        {"ints", {{OP_MOV, {reg(0), imm(1)}}, {OP_MOV, {reg(0), imm(0)}}}, 28, false, plain},
        {"a typed move", {{OP_MOVI, {reg(0), boolean(1)}}, {OP_MOV, {reg(0), boolean(0)}}}, 28, false, plain},
        {"nothing after", {{OP_MOV, {reg(0), boolean(1)}}, {OP_MOV, {reg(0), boolean(0)}}}, 28, true, plain},
    };
    for (const Case& c : cases) {
        CodeAssembler asm_;
        labels.clear();
        emitStep(asm_, labels, {OP_CMP, {stack(0), stack(1)}});
        emitStep(asm_, labels, c.steps[0]);
        emitStep(asm_, labels, {OP_JB, {imm(c.jumpOver)}});
        emitStep(asm_, labels, c.steps[1]);
        if (!c.last) {
            emitStep(asm_, labels, {OP_EXIT, {}});
            emitStep(asm_, labels, {OP_EXIT, {}});
        }
        prepare(asm_);
        decode(asm_, true);
        EXPECT_EQ(runtime->codeMap.forms[0], c.expected) << c.name;
    }
    ctx->frameStack->truncate(0);
    ctx->currentObject.clear();
    self.clear();
    made.clear();
    cls->dropRootReference();
}

// An `&&` or `||` condition (two compares made bools, each tested at once
// by `cmp r0, <bool>; je`, then `mov r0, <bool>` either followed by a jmp
// to the final `cmp r0, true; jne` or falling into it) runs its tests and
// the moves into them without the dispatches between.  Each instruction
// keeps its own form: entered at any of them (a jump into the middle), with
// the operands both ways, an operand that is no number (the compare's
// opcode then), register 0 holding a bool, an int or an object reference
// beforehand, the run must leave register 0, the compare flag, the mark of
// the branch taken and where it ends as the instructions dispatched by
// their words.  A move whose jmp lands on anything but such a compare, or
// on a compare of another register, keeps the move's form.
TEST_F(InstructionFormTest, AnAndOrConditionMatchesItsInstructionsDispatchedByTheirWords) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    const uint16_t boolTest = uint16_t(forms::cmpJumpForm(forms::REG, forms::IMM_BOOL));
    const uint16_t boolMove = uint16_t(forms::formNumber(21, forms::REG, forms::IMM_BOOL));  // mov
    struct Layout {
        std::vector<int> at;  // every instruction's label, in order
        int firstCmp, firstTest, secondCmp, secondTest, moveThenJump, jump, moveFalling, finalTest;
    };
    // `x < y && z < w` (or `||`), as the compiler lays it out for a loop's
    // or an if's condition; register 3 marks the branch taken.
    auto emitCondition = [&](CodeAssembler& a, bool both, uint32_t cc, Layout& l) {
        labels.clear();
        const int shortCut = a.label(), test = a.label(), out = a.label();
        auto step = [&](const BlockStep& s) {
            emitStep(a, labels, s);
            return labels.back();
        };
        auto compareToBool = [&](Operand x, Operand y) {
            const int cmp = step({OP_CMP, {x, y}});
            const int over = a.label();
            step({OP_MOV, {reg(0), boolean(1)}});
            labels.push_back(a.here());
            a.emit(cc, {to(over)});
            step({OP_MOV, {reg(0), boolean(0)}});
            a.bind(over);
            return cmp;
        };
        l.firstCmp = compareToBool(stack(0), stack(1));
        l.firstTest = step({OP_CMP, {reg(0), boolean(both ? 0 : 1)}});
        labels.push_back(a.here());
        a.emit(OP_JE, {to(shortCut)});
        l.secondCmp = compareToBool(stack(2), stack(3));
        l.secondTest = step({OP_CMP, {reg(0), boolean(both ? 0 : 1)}});
        labels.push_back(a.here());
        a.emit(OP_JE, {to(shortCut)});
        l.moveThenJump = step({OP_MOV, {reg(0), boolean(both ? 1 : 0)}});
        l.jump = a.here();
        labels.push_back(l.jump);
        a.emit(OP_JMP, {to(test)});
        a.bind(shortCut);
        l.moveFalling = step({OP_MOV, {reg(0), boolean(both ? 0 : 1)}});
        a.bind(test);
        l.finalTest = step({OP_CMP, {reg(0), boolean(1)}});
        labels.push_back(a.here());
        a.emit(OP_JNE, {to(out)});
        step({OP_MOVI, {reg(3), imm(1)}});
        a.bind(out);
        step({OP_EXIT, {}});
        l.at = labels;
    };
    const Val values[] = {Int(1), Int(2), Double(1.5), Empty()};
    enum R0 { R0_TRUE, R0_FALSE, R0_INT, R0_OBJECT, R0_KINDS };
    int compared = 0;
    for (bool both : {true, false})
    for (uint32_t cc : {OP_JB, OP_JNG, OP_JE, OP_JNE}) {
        CodeAssembler asm_;
        Layout l;
        emitCondition(asm_, both, cc, l);
        prepare(asm_);
        decode(asm_, true);
        const std::vector<uint16_t>& f = runtime->codeMap.forms;
        auto at = [&](int label) { return uint64_t(asm_.offsetOf(label)); };
        // The marks and forms, each instruction keeping its own.
        EXPECT_EQ(f[at(l.firstCmp)], forms::cmpBoolForm(forms::SLOT, forms::SLOT));
        EXPECT_EQ(f[at(l.firstCmp) + forms::BOOL_BRANCH_AT], forms::BOOL_BRANCH_MARK);
        EXPECT_EQ(f[at(l.secondCmp) + forms::BOOL_BRANCH_AT], forms::BOOL_BRANCH_MARK);
        EXPECT_EQ(f[at(l.firstTest)], boolTest);
        EXPECT_EQ(f[at(l.secondTest)], boolTest);
        EXPECT_EQ(f[at(l.finalTest)], boolTest);
        EXPECT_EQ(f[at(l.moveThenJump)], forms::BOOL_JUMP_TEST_FORM);
        EXPECT_EQ(f[at(l.jump)], forms::JUMP_FORM);
        EXPECT_EQ(f[at(l.moveFalling)], forms::BOOL_JUMP_TEST_FORM);
        // The final test's outcome, known from the bool each move makes:
        // true goes on past its jne (flag 0), false jumps (flag 1).
        EXPECT_EQ(f[at(l.moveThenJump) + forms::BOOL_TEST_KNOWN_AT], both ? 0 : 3);
        EXPECT_EQ(f[at(l.moveFalling) + forms::BOOL_TEST_KNOWN_AT], both ? 3 : 0);
        for (int start : l.at)
        for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 3; ++z)
        for (int r0 = 0; r0 < R0_KINDS; ++r0) {
            int32_t flags[2];
            uint8_t kinds[2];
            uint64_t payloads[2], marks[2], counts[2];
            int64_t pcs[2];
            for (int decoded = 0; decoded < 2; ++decoded) {
                decode(asm_, decoded == 1);
                ctx->frameStack->truncate(0);
                local(values[x]);
                local(Int(2));
                local(values[z]);
                local(Int(1));
                r(0).clear();
                if (r0 == R0_TRUE || r0 == R0_FALSE) setVal(r(0), Bool(r0 == R0_TRUE));
                else if (r0 == R0_INT) setVal(r(0), Int(5));
                else r(0).setObjectRef(object);
                setVal(r(3), Int(0));
                const uint64_t countBefore = object->countWord();
                ctx->compareFlag = 7;
                ctx->pc = int64_t(at(start));
                ctx->run();
                flags[decoded] = ctx->compareFlag;
                kinds[decoded] = r(0).kind();
                payloads[decoded] = r(0).payload;
                marks[decoded] = r(3).payload;
                pcs[decoded] = ctx->pc;
                for (int i = 0; i < 4; ++i) r(i).clear();
                ctx->frameStack->truncate(0);
                counts[decoded] = object->countWord() - countBefore;
            }
            const std::string what = std::string(both ? "&&" : "||") + ", jump " + std::to_string(cc) + ", from " +
                                     std::to_string(at(start)) + ", values " + std::to_string(x) + " " +
                                     std::to_string(z) + ", register 0 " + std::to_string(r0);
            EXPECT_EQ(flags[1], flags[0]) << what;
            EXPECT_EQ(kinds[1], kinds[0]) << what;
            EXPECT_EQ(payloads[1], payloads[0]) << what;
            EXPECT_EQ(marks[1], marks[0]) << what;
            EXPECT_EQ(pcs[1], pcs[0]) << what;
            EXPECT_EQ(counts[1], counts[0]) << what;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
    // The move keeps its own form where its jmp lands elsewhere, and the
    // made bool's compare its own where register 1 is tested.
    {
        CodeAssembler asm_;
        labels.clear();
        const int elsewhere = asm_.label();
        emitStep(asm_, labels, {OP_MOV, {reg(0), boolean(1)}});
        labels.push_back(asm_.here());
        asm_.emit(OP_JMP, {to(elsewhere)});
        asm_.bind(elsewhere);
        emitStep(asm_, labels, {OP_MOV, {stack(0), reg(0)}});
        const size_t moveToR1Test = labels.size();
        emitStep(asm_, labels, {OP_MOV, {reg(0), boolean(1)}});
        emitStep(asm_, labels, {OP_CMP, {reg(1), boolean(1)}});
        labels.push_back(asm_.here());
        asm_.emit(OP_JNE, {imm(0)});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, true);
        EXPECT_EQ(runtime->codeMap.forms[0], boolMove);
        EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(labels[moveToR1Test]))], boolMove);
    }
    ctx->frameStack->truncate(0);
    made.clear();
    cls->dropRootReference();
}

// A cast to a built-in class is one form for the number classes (byte to
// double) with the value in a frame slot or a register, and the opcode for
// any other class or place.  Run by the form, every such cast must leave
// what the cast dispatched by its word leaves: register 0, the raise, the
// value and the objects' counts, for values of every kind (numbers at and
// past each narrower kind's range, a double past an int's, nothing, a bool,
// an object reference, a text, a lock-protected local) and register 0
// holding an int or an object reference beforehand.
TEST_F(InstructionFormTest, ACastToANumberClassMatchesTheCastDispatchedByItsWord) {
    Class* cls = programClass("Cell", {"v"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* object = made.object();
    ValueSlot text;
    ASSERT_TRUE(text.setString("12", 2));
    enum Content { OBJECT = 100, TEXT, NOTHING, SHARED_INT };
    struct Value_ {
        const char* name;
        int content;  // an index of `plain`, or one of the kinds above
    };
    const Val plain[] = {Int(-5), Int(70000), Long(int64_t(0x123456789ABLL)), Long(-1), Double(-3.75),
                         Double(1e20), Byte(200), Char(65535), Short(-2), Bool(true)};
    const char* plainNames[] = {"int -5", "int 70000", "a long past an int", "long -1", "double -3.75",
                                "double 1e20", "byte 200", "char 65535", "short -2", "a bool"};
    std::vector<Value_> values;
    for (int i = 0; i < int(std::size(plain)); ++i) values.push_back({plainNames[i], i});
    values.push_back({"an object", OBJECT});
    values.push_back({"a text", TEXT});
    values.push_back({"nothing", NOTHING});
    values.push_back({"a lock-protected int", SHARED_INT});
    const BuiltinClassId classes[] = {CLS_BYTE, CLS_CHAR, CLS_SHORT, CLS_INT, CLS_LONG, CLS_DOUBLE, CLS_BOOL, CLS_STRING};
    const Operand places[] = {stack(1), reg(2)};
    const forms::Loc placeLocs[] = {forms::SLOT, forms::REG};
    for (int p = 0; p < 2; ++p)
    for (BuiltinClassId c : classes)
    for (const Value_& v : values)
    for (int r0Object = 0; r0Object < 2; ++r0Object) {
        if (p == 1 && v.content == SHARED_INT) continue;  // registers are never shared
        SCOPED_TRACE(std::string(p == 0 ? "a frame slot" : "a register") + " holding " + v.name + " cast to class " +
                     std::to_string(int(c)) + (r0Object ? ", register 0 an object" : ""));
        uint8_t kinds[2], valueKinds[2];
        uint64_t payloads[2], valuePayloads[2], counts[2];
        bool raised[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            ctx->frameStack->truncate(0);
            local(Int(0));
            local(Int(0));
            ValueSlot& cell = p == 0 ? slot(1) : r(2);
            cell.clear();
            if (v.content == OBJECT) cell.setObjectRef(object);
            else if (v.content == TEXT) cell.assign(text);
            else if (v.content == SHARED_INT) cell.setInt(9);
            else if (v.content != NOTHING) setVal(cell, plain[v.content]);
            if (v.content == SHARED_INT) cell.markShared();
            r(0).clear();
            if (r0Object) r(0).setObjectRef(object);
            else r(0).setInt(3);
            r(3).setInt(0);
            const uint64_t countBefore = object->countWord();
            CodeAssembler asm_;
            const int at = layOutGuarded(asm_, [&] { asm_.emit(OP_CAST2, {sysClass(int32_t(c)), places[p]}); });
            decode(asm_, decoded == 1);
            if (decoded) {
                const bool number = c >= CLS_BYTE && c <= CLS_DOUBLE;
                EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(at))],
                          number ? forms::castNumberForm(placeLocs[p]) : uint32_t(OP_CAST2));
            }
            EXPECT_EQ(ctx->run(), 0);
            kinds[decoded] = r(0).kind();
            payloads[decoded] = r(0).kind() == VT_STRING ? 0 : r(0).payload;
            valueKinds[decoded] = cell.kind();
            valuePayloads[decoded] = cell.kind() == VT_STRING ? 0 : cell.payload;
            raised[decoded] = caught();
            r(0).clear();
            cell.clear();
            cell.flags = VT_VOID;
            counts[decoded] = object->countWord() - countBefore;
        }
        EXPECT_EQ(kinds[1], kinds[0]);
        EXPECT_EQ(payloads[1], payloads[0]);
        EXPECT_EQ(valueKinds[1], valueKinds[0]);
        EXPECT_EQ(valuePayloads[1], valuePayloads[0]);
        EXPECT_EQ(raised[1], raised[0]);
        EXPECT_EQ(counts[1], counts[0]);
    }
    // A value in a member keeps the opcode.
    CodeAssembler asm_;
    const int at = layOutGuarded(asm_, [&] { asm_.emit(OP_CAST2, {sysClass(int32_t(CLS_INT)), member(0, 0)}); });
    decode(asm_, true);
    EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(at))], uint32_t(OP_CAST2));
    ctx->frameStack->truncate(0);
    text.clear();
    made.clear();
    cls->dropRootReference();
}

// A member read through a holder in a frame slot, a register or a member of
// this (plain or lock-protected) whose object is an array answers the
// array's length as its member 0 by the member forms.  Over holders of an
// int array, an object array, a program object, nothing and an int, members
// 0 and 1, and register 0 holding an int or a reference, each read must
// leave what the read dispatched by its word leaves: register 0, the raise
// and the objects' counts.
TEST_F(InstructionFormTest, AnArrayLengthReadThroughAHolderMatchesTheReadDispatchedByItsWord) {
    Class* cls = programClass("Cell", {"v", "w"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    gcObject* cell = made.object();
    made.fieldRef(0, 0)->setInt(7);
    Class* ownerCls;
    ValueSlot self;
    ValueSlot* itemsMember = currentOwnerItems(self, ownerCls);
    ASSERT_NE(itemsMember, nullptr);
    Array* ints = runtime->newArray();
    ASSERT_TRUE(ints->allocate(ctx, VT_INT, 5));
    Array* objects = runtime->newArray();
    ASSERT_TRUE(objects->allocate(ctx, VT_OBJECT, 3));
    ValueSlot keptInts, keptObjects;
    keptInts.setObjectRef(ints);
    keptObjects.setObjectRef(objects);
    ints->dropRootReference();
    objects->dropRootReference();

    struct Place {
        Operand operand;
        uint32_t form;
        const char* name;
        bool shared;
    };
    const Place holders[] = {{stack(0), forms::memberReadForm(forms::SLOT), "a frame slot", false},
                             {reg(1), forms::memberReadForm(forms::REG), "a register", false},
                             {member(0, 1), forms::throughMemberForm(0), "a member", false},
                             {member(0, 1), forms::throughMemberForm(0), "a lock-protected member", true}};
    const char* contentNames[] = {"an int array", "an object array", "a program object", "nothing", "an int"};
    int compared = 0;
    for (const Place& h : holders)
    for (int content = 0; content < 5; ++content)
    for (int index = 0; index < 2; ++index)
    for (int r0Object = 0; r0Object < 2; ++r0Object) {
        SCOPED_TRACE(std::string(h.name) + " holding " + contentNames[content] + ", member " + std::to_string(index) +
                     (r0Object ? ", register 0 a reference" : ""));
        CodeAssembler asm_;
        const int read = layOutGuarded(asm_, [&] { asm_.emit(OP_MEMBER, {h.operand, imm(0), imm(index)}); });
        struct Seen {
            uint8_t kind;
            uint64_t payload;
            bool raised;
            uint64_t counts[3];
        };
        auto runOnce = [&](bool decoded) {
            decode(asm_, decoded);
            if (decoded) { EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(read))], h.form); }
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 2; ++i) ctx->frameStack->appendEmpty();
            for (int i = 0; i < 4; ++i) r(i).clear();
            ValueSlot holder;
            if (content == 0) holder.assign(keptInts);
            else if (content == 1) holder.assign(keptObjects);
            else if (content == 2) holder.setObjectRef(cell);
            else if (content == 4) holder.setInt(4);
            slot(0).assign(holder);
            r(1).assign(holder);
            itemsMember->assign(holder);
            if (h.shared) itemsMember->markShared();
            holder.clear();
            if (r0Object) r(0).setObjectRef(cell);
            else r(0).setInt(3);
            ctx->pc = 0;
            ctx->run();
            Seen s{r(0).kind(), r(0).payload, caught(), {cell->countWord(), ints->countWord(), objects->countWord()}};
            clearRunAndMember(itemsMember);
            return s;
        };
        const Seen specialised = runOnce(true);
        const Seen general = runOnce(false);
        EXPECT_EQ(specialised.kind, general.kind);
        EXPECT_EQ(specialised.payload, general.payload);
        EXPECT_EQ(specialised.raised, general.raised);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(specialised.counts[n], general.counts[n]) << "counts " << n;
        if (content == 0 && index == 0) {
            EXPECT_EQ(specialised.kind, VT_LONG);
            EXPECT_EQ(specialised.payload, 5u);
        }
        ++compared;
    }
    EXPECT_EQ(compared, 80);
    keptInts.clear();
    keptObjects.clear();
    ctx->currentObject.clear();
    self.clear();
    ownerCls->dropRootReference();
    made.clear();
    cls->dropRootReference();
}

// A double member changed by a double through an object held in a frame slot
// (`b.x += dt * b.vx`), the double in a register or in the instruction:
// the member and register 0 must carry exactly the bits the instruction
// dispatched by its word leaves, signed zeros, infinities and NaNs with
// their payloads among them, and the IEEE result itself.
TEST_F(InstructionFormTest, ADoubleMemberChangedByADoubleKeepsEveryBit) {
    Class* cls = programClass("Body", {"x", "vx"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    ValueSlot* x = made.fieldRef(0, 0);
    ASSERT_NE(x, nullptr);
    const uint64_t quietNaN = 0x7FF8000000000123ull;
    const double members[] = {1.5, -0.0, 0.0, std::numeric_limits<double>::infinity(), scalar::doubleOf(quietNaN),
                              -3.0e300};
    const double operands[] = {2.0, -0.0, 0.0, -std::numeric_limits<double>::infinity(), scalar::doubleOf(quietNaN ^ 0x8000000000000000ull),
                               1.0e10};
    struct Op {
        uint32_t op;
        double (*apply)(double, double);
    };
    const Op ops[] = {{OP_ADD_PROP, [](double a, double b) { return a + b; }},
                      {OP_SUB_PROP, [](double a, double b) { return a - b; }},
                      {OP_MUL_PROP, [](double a, double b) { return a * b; }},
                      {OP_DIV_PROP, [](double a, double b) { return a / b; }}};
    int compared = 0;
    for (const Op& o : ops)
    for (bool inRegister : {true, false})
    for (double a : members)
    for (double b : operands) {
        SCOPED_TRACE("op " + std::to_string(o.op) + (inRegister ? " by a register" : " by an immediate") +
                     ", member bits " + std::to_string(scalar::bitsOf(a)) + ", operand bits " +
                     std::to_string(scalar::bitsOf(b)));
        CodeAssembler asm_;
        const int change = layOutGuarded(asm_, [&] {
            asm_.emit(o.op, {stack(0), lng(0), lng(0), inRegister ? reg(2) : dbl(b)});
        });
        struct Seen {
            uint8_t memberKind, r0Kind;
            uint64_t member, r0;
        };
        auto runOnce = [&](bool decoded) {
            decode(asm_, decoded);
            if (decoded) {
                EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(change))],
                          forms::memberChangeForm(int(o.op - OP_SHL_PROP), forms::SLOT,
                                                  inRegister ? forms::REG : forms::IMM_DOUBLE));
            }
            ctx->frameStack->truncate(0);
            ctx->frameStack->appendEmpty().assign(made);
            for (int i = 0; i < 4; ++i) r(i).clear();
            r(2).setDouble(b);
            x->setDouble(a);
            ctx->pc = 0;
            ctx->run();
            EXPECT_FALSE(caught());
            Seen s{x->kind(), r(0).kind(), x->payload, r(0).payload};
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 4; ++i) r(i).clear();
            return s;
        };
        const Seen specialised = runOnce(true);
        const Seen general = runOnce(false);
        EXPECT_EQ(specialised.memberKind, VT_DOUBLE);
        EXPECT_EQ(specialised.r0Kind, VT_DOUBLE);
        EXPECT_EQ(specialised.member, general.member);
        EXPECT_EQ(specialised.r0, general.r0);
        EXPECT_EQ(specialised.member, specialised.r0);
        EXPECT_EQ(general.memberKind, VT_DOUBLE);
        const uint64_t expected = scalar::bitsOf(o.apply(a, b));
        if (std::isnan(o.apply(a, b))) EXPECT_TRUE(std::isnan(scalar::doubleOf(specialised.member)));
        else EXPECT_EQ(specialised.member, expected);
        ++compared;
    }
    EXPECT_EQ(compared, 4 * 2 * 6 * 6);
    made.clear();
    cls->dropRootReference();
}

// The compound member forms by a double check the member's kind first: a
// member of another kind (an int, a long, nothing), or a double changed by
// an int, must be left to the kind rules exactly as the instruction
// dispatched by its word leaves it, through an object held in a frame slot
// or in a register, with the double in a register or in the instruction.
TEST_F(InstructionFormTest, AMemberOfAnyKindChangedByAFormMatchesTheInstruction) {
    Class* cls = programClass("Mixed", {"m"});
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    ValueSlot* m = made.fieldRef(0, 0);
    ASSERT_NE(m, nullptr);
    struct Member {
        const char* name;
        void (*set)(ValueSlot&);
    };
    const Member members[] = {
        {"int 7", [](ValueSlot& v) { v.setInt(7); }},
        {"long -5", [](ValueSlot& v) { v.setLong(-5); }},
        {"double 2.5", [](ValueSlot& v) { v.setDouble(2.5); }},
        {"double -0.0", [](ValueSlot& v) { v.setDouble(-0.0); }},
        {"empty", [](ValueSlot& v) { v.clear(); }},
    };
    struct Operand3 {
        const char* name;
        bool inRegister;
        bool isDouble;
        double d;
        int32_t i;
    };
    const Operand3 values[] = {
        {"double 0.25 in a register", true, true, 0.25, 0},
        {"double -4 in the instruction", false, true, -4.0, 0},
        {"double 0 in a register", true, true, 0.0, 0},
        {"int 3 in a register", true, false, 0.0, 3},
    };
    const uint32_t ops[] = {OP_ADD_PROP, OP_SUB_PROP, OP_MUL_PROP, OP_DIV_PROP};
    for (uint32_t op : ops)
    for (bool holderInRegister : {false, true})
    for (const Member& member : members)
    for (const Operand3& value : values) {
        SCOPED_TRACE("op " + std::to_string(op) + (holderInRegister ? ", held in a register" : ", held in a slot") +
                     ", member " + member.name + ", by " + value.name);
        CodeAssembler asm_;
        const Operand holder = holderInRegister ? reg(1) : stack(0);
        const Operand by = value.inRegister ? reg(2) : dbl(value.d);
        const int change = layOutGuarded(asm_, [&] { asm_.emit(op, {holder, lng(0), lng(0), by}); });
        struct Seen {
            uint8_t memberKind, r0Kind;
            uint64_t member, r0;
            bool thrown;
        };
        auto runOnce = [&](bool decoded) {
            decode(asm_, decoded);
            if (decoded && value.inRegister) {
                EXPECT_EQ(runtime->codeMap.forms[uint64_t(asm_.offsetOf(change))],
                          forms::memberChangeForm(int(op - OP_SHL_PROP), holderInRegister ? forms::REG : forms::SLOT,
                                                  forms::REG));
            }
            ctx->frameStack->truncate(0);
            ctx->frameStack->appendEmpty().assign(made);
            for (int i = 0; i < 4; ++i) r(i).clear();
            if (holderInRegister) r(1).assign(made);
            if (value.isDouble) r(2).setDouble(value.d);
            else r(2).setInt(value.i);
            member.set(*m);
            ctx->pc = 0;
            ctx->run();
            Seen s{m->kind(), r(0).kind(), m->payload, r(0).payload, caught()};
            ctx->frameStack->truncate(0);
            for (int i = 0; i < 4; ++i) r(i).clear();
            return s;
        };
        const Seen specialised = runOnce(true);
        const Seen general = runOnce(false);
        EXPECT_EQ(specialised.thrown, general.thrown);
        EXPECT_EQ(specialised.memberKind, general.memberKind);
        EXPECT_EQ(specialised.member, general.member);
        EXPECT_EQ(specialised.r0Kind, general.r0Kind);
        EXPECT_EQ(specialised.r0, general.r0);
    }
    made.clear();
    cls->dropRootReference();
}

// `op x, b; mov x, r0` on a frame slot x (a while loop's `i = i + 1`) is
// one form at the first instruction only when the move right after it is an
// instruction storing register 0 into the same slot; the move keeps its own
// form.
TEST_F(InstructionFormTest, ASlotUpdateIsOneFormOnlyForAMoveOfItsResultIntoTheSameSlot) {
    struct Case {
        const char* name;
        uint32_t op;
        Operand first;
        uint32_t move;
        Operand target;
        Operand value;
        bool moveMarked;
        uint32_t expected;  // the first instruction's form
    };
    const uint32_t addPlain = forms::formNumber(0, forms::SLOT, forms::IMM_INT);
    const Case cases[] = {
        {"add then mov", OP_ADD, stack(1), OP_MOV, stack(1), reg(0), true, forms::slotUpdateForm(0, forms::IMM_INT)},
        {"shr then mov", OP_SHR, stack(1), OP_MOV, stack(1), reg(0), true, forms::slotUpdateForm(9, forms::IMM_INT)},
        {"into another slot", OP_ADD, stack(1), OP_MOV, stack(2), reg(0), true, addPlain},
        {"into a captured variable of the same index", OP_ADD, stack(1), OP_MOV, {OPK_CLOSURE, 1}, reg(0), true,
         addPlain},
        {"another register moved", OP_ADD, stack(1), OP_MOV, stack(1), reg(1), true, addPlain},
        {"a typed move", OP_ADD, stack(1), OP_MOVI, stack(1), reg(0), true, addPlain},
        {"the move no instruction", OP_ADD, stack(1), OP_MOV, stack(1), reg(0), false, addPlain},
        {"a register updated", OP_ADD, reg(1), OP_MOV, reg(1), reg(0), true,
         forms::formNumber(0, forms::REG, forms::IMM_INT)},
        {"a compound group", OP_ADDM, stack(1), OP_MOV, stack(1), reg(0), true,
         forms::formNumber(10, forms::SLOT, forms::IMM_INT)},
        {"a compare", OP_CMP, stack(1), OP_MOV, stack(1), reg(0), true, forms::formNumber(20, forms::SLOT, forms::IMM_INT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeAssembler asm_;
        labels.clear();
        const int first = asm_.label(), move = asm_.label(), end = asm_.label();
        asm_.bind(first);
        asm_.emit(c.op, {c.first, imm(1)});
        asm_.bind(move);
        asm_.emit(c.move, {c.target, c.value});
        asm_.bind(end);
        asm_.emit(OP_EXIT);
        labels = c.moveMarked ? std::vector<int>{first, move, end} : std::vector<int>{first, end};
        prepare(asm_);
        decode(asm_, true);
        const CodeMap& map = runtime->codeMap;
        EXPECT_EQ(map.forms[uint64_t(asm_.offsetOf(first))], c.expected);
        if (c.moveMarked) { EXPECT_LT(map.forms[uint64_t(asm_.offsetOf(move))], forms::CAPTURED_UPDATE_FORM); }
    }
}

// The slot update form, for every arithmetic and integer group and every
// place of b (b the slot x itself among them, and register 0, which the
// result overwrites), over every content of x (the kinds at their edges,
// nothing, an object reference and a lock-protected int, which the form
// leaves to the two instructions) and of b, register 0 an int or an object
// reference, must leave what the two instructions dispatched by their words
// leave: registers, frame slots, the member, the captured variable and the
// object's counts.  The move's own pc, reached by a jump, runs the move
// alone.
TEST_F(InstructionFormTest, ASlotUpdateLeavesWhatItsTwoInstructionsLeave) {
    Class* cls = programClass("Tally", {"v"});
    PushHolder h;
    h.make(cls, runtime, ctx);
    const uint64_t baseCount = h.object->countWord();
    constexpr int kCells = 7;
    const char* kCellNames[kCells] = {"r0", "r1", "r2", "slot 0", "slot 1", "member", "captured"};
    struct State {
        uint8_t kinds[kCells];
        uint64_t payloads[kCells];
        uint64_t count;
    };
    auto capture = [&] {
        State st{};
        const ValueSlot* cells[kCells] = {&r(0), &r(1), &r(2), &slot(0), &slot(1), h.own, h.captured};
        for (int i = 0; i < kCells; ++i) {
            st.kinds[i] = cells[i]->kind();
            st.payloads[i] = cells[i]->payload;
        }
        st.count = h.object->countWord();
        return st;
    };
    auto settle = [&] {
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 4; ++i) r(i).clear();
        h.own->clear();
        h.captured->clear();
    };
    struct Place {
        forms::Loc loc;
        Operand operand;
        const char* name;
    };
    const Place kPlaces[] = {{forms::SLOT, stack(1), "slot 1"},        {forms::SLOT, stack(0), "x itself"},
                             {forms::REG, reg(2), "r2"},               {forms::REG, reg(0), "r0"},
                             {forms::MEMBER, member(0, 0), "member"},  {forms::CAPTURED, {OPK_CLOSURE, 0}, "captured"},
                             {forms::IMM_INT, {}, "int"},              {forms::IMM_LONG, {}, "long"},
                             {forms::IMM_DOUBLE, {}, "double"},        {forms::IMM_BOOL, {}, "bool"}};
    int compared = 0, updated = 0;
    for (const Group& g : kGroups) {
        if (g.group >= forms::UPDATE_GROUPS) continue;
        for (const Place& place : kPlaces) {
            const bool immediate = place.loc >= forms::IMM_INT;
            for (int variant = 0; variant < (immediate ? 3 : 1); ++variant) {
                const Operand b = immediate ? immediateFor(place.loc, variant) : place.operand;
                CodeAssembler asm_;
                labels.clear();
                const int first = asm_.label(), move = asm_.label(), end = asm_.label();
                asm_.bind(first);
                asm_.emit(g.op, {stack(0), b});
                asm_.bind(move);
                asm_.emit(OP_MOV, {stack(0), reg(0)});
                asm_.bind(end);
                asm_.emit(OP_EXIT);
                labels = {first, move, end};
                prepare(asm_);
                decode(asm_, true);
                ASSERT_EQ(runtime->codeMap.forms[0], forms::slotUpdateForm(g.group, place.loc)) << g.name;
                const bool bIsX = b.kind == OPK_STACK && b.value == 0;
                const bool bIsR0 = b.kind == OPK_REGISTER && b.value == 0;
                for (int r0Content : {C_INT, C_OBJECT})
                for (int ca = 0; ca < C_COUNT; ++ca)
                for (int cb = 0; cb < (immediate || bIsX ? 1 : C_COUNT); ++cb) {
                    if (bIsR0 && cb != r0Content) continue;
                    const int bContent = bIsX ? ca : bIsR0 ? r0Content : cb;
                    // A remainder by an object raises as by zero.
                    if (raisesOn(g.op, immediate ? immediateValueOf(b) : contentValue(bContent))) continue;
                    const std::string what = std::string(g.name) + (r0Content == C_OBJECT ? " (r0 a reference)" : "") +
                                             ", x holding " + kContentNames[ca] + ", b " + place.name +
                                             (immediate ? " immediate " + std::to_string(variant)
                                                        : bIsX ? std::string() : std::string(" holding ") + kContentNames[cb]);
                    for (bool atMove : {false, true}) {
                        auto runOnce = [&](bool decoded) {
                            decode(asm_, decoded);
                            settle();
                            for (int i = 0; i < 2; ++i) ctx->frameStack->appendEmpty();
                            h.put(slot(0), ca);
                            if (ca == C_SHARED) slot(0).markShared();
                            h.put(slot(1), cb);
                            if (cb == C_SHARED) slot(1).markShared();
                            h.put(r(0), r0Content);
                            h.put(r(1), C_INT);
                            h.put(r(2), cb == C_SHARED ? C_INT : cb);
                            h.put(*h.own, cb == C_SHARED ? C_INT : cb);
                            h.put(*h.captured, cb == C_SHARED ? C_INT : cb);
                            ctx->pc = atMove ? asm_.offsetOf(move) : 0;
                            EXPECT_EQ(ctx->run(), 0) << what;
                            const State st = capture();
                            settle();
                            return st;
                        };
                        const State specialised = runOnce(true);
                        const State general = runOnce(false);
                        EXPECT_EQ(h.object->countWord(), baseCount) << what << ": counts left over";
                        for (int i = 0; i < kCells; ++i) {
                            EXPECT_EQ(specialised.kinds[i], general.kinds[i]) << what << ": kind of " << kCellNames[i];
                            EXPECT_EQ(specialised.payloads[i], general.payloads[i]) << what << ": payload of " << kCellNames[i];
                        }
                        EXPECT_EQ(specialised.count, general.count) << what << ": object counts";
                        ++compared;
                        if (!atMove && ca < C_EMPTY && specialised.kinds[3] == uint8_t(kScalars[ca].kind) &&
                            specialised.kinds[0] == specialised.kinds[3])
                            ++updated;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    // Results of x's own kind are many among them (the form's own path).
    EXPECT_GT(updated, 1000);
    h.drop(ctx);
    cls->dropRootReference();
}

// The member accesses made by the one thread running program code, which
// then reads and writes members without their lock words, leave what the
// same accesses leave when they take the holds: members, register 0, the
// counts of objects and texts, by the forms and by the words alike; the
// lock words free afterwards, no mark left behind, and no version moved by
// a form of the thread alone.
TEST_F(InstructionFormTest, MemberAccessesLeaveTheSameWithAndWithoutTheirHolds) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    Class* cls = programClass("Body", {"a", "b"});
    ValueSlot self, target, other, text;
    ASSERT_TRUE(cls->newInstance(ctx, self));
    ASSERT_TRUE(cls->newInstance(ctx, target));
    ASSERT_TRUE(cls->newInstance(ctx, other));
    ASSERT_TRUE(text.setString("held", 4));
    ctx->currentObject.assign(self);
    ValueSlot* members[4] = {self.fieldRef(0, 0), self.fieldRef(0, 1), target.fieldRef(0, 0), target.fieldRef(0, 1)};
    for (ValueSlot* m : members) {
        ASSERT_NE(m, nullptr);
        m->markShared();
    }
    gcObject* targetObject = target.object();
    gcObject* otherObject = other.object();

    // Where the accessed member lies: a member of this, of the object in
    // frame slot 0, or of the object this's member a holds.
    enum Where { THIS, LOCAL, THROUGH };
    enum Put { P_INT, P_LONG, P_DOUBLE, P_BOOL, P_TEXT, P_OBJECT };
    struct Case {
        const char* name;
        Where where;
        Put put;
        uint32_t op;
        std::vector<Operand> operands;
    };
    const Operand here = member(0, 0), local = stack(0), through = member(0, 0);
    const Case cases[] = {
        {"this.int = 5", THIS, P_INT, OP_MOV, {here, imm(5)}},
        {"this.long = -5", THIS, P_LONG, OP_MOV, {here, lng(-5)}},
        {"this.double = 0.5", THIS, P_DOUBLE, OP_MOV, {here, dbl(0.5)}},
        {"this.bool = false", THIS, P_BOOL, OP_MOV, {here, boolean(0)}},
        {"this.object = r1", THIS, P_OBJECT, OP_MOV, {here, reg(1)}},
        {"this.int += 3", THIS, P_INT, OP_ADDM, {here, imm(3)}},
        {"this.long -= r2", THIS, P_LONG, OP_SUBM, {here, reg(2)}},
        {"this.double *= 1.5", THIS, P_DOUBLE, OP_MULM, {here, dbl(1.5)}},
        {"this.int %= 4", THIS, P_INT, OP_MODM, {here, imm(4)}},
        {"++this.int", THIS, P_INT, OP_FINC, {here}},
        {"this.long--", THIS, P_LONG, OP_BDEC, {here}},
        {"local.int = 7", LOCAL, P_INT, OP_MOV_PROP, {local, imm(0), imm(0), imm(7)}},
        {"local.double = r2", LOCAL, P_DOUBLE, OP_MOV_PROP, {local, imm(0), imm(0), reg(2)}},
        {"local.object = r1", LOCAL, P_OBJECT, OP_MOV_PROP, {local, imm(0), imm(0), reg(1)}},
        {"local.double += 1.5", LOCAL, P_DOUBLE, OP_ADD_PROP, {local, imm(0), imm(0), dbl(1.5)}},
        {"local.double -= r2", LOCAL, P_DOUBLE, OP_SUB_PROP, {local, imm(0), imm(0), reg(2)}},
        {"local.long *= 3", LOCAL, P_LONG, OP_MUL_PROP, {local, imm(0), imm(0), imm(3)}},
        {"local.int ^= 6", LOCAL, P_INT, OP_BITXOR_PROP, {local, imm(0), imm(0), imm(6)}},
        {"++local.int", LOCAL, P_INT, OP_FINC_PROP, {local, imm(0), imm(0)}},
        {"local.long++", LOCAL, P_LONG, OP_BINC_PROP, {local, imm(0), imm(0)}},
        {"read local.int", LOCAL, P_INT, OP_MEMBER, {local, imm(0), imm(0)}},
        {"read local.bool", LOCAL, P_BOOL, OP_MEMBER, {local, imm(0), imm(0)}},
        {"read local.text", LOCAL, P_TEXT, OP_MEMBER, {local, imm(0), imm(0)}},
        {"read local.object", LOCAL, P_OBJECT, OP_MEMBER, {local, imm(0), imm(0)}},
        {"read this.a.double", THROUGH, P_DOUBLE, OP_MEMBER, {through, imm(0), imm(1)}},
        {"read this.a.object", THROUGH, P_OBJECT, OP_MEMBER, {through, imm(0), imm(1)}},
        {"read this.a.text", THROUGH, P_TEXT, OP_MEMBER, {through, imm(0), imm(1)}},
        {"++this.a.int", THROUGH, P_INT, OP_FINC_PROP, {through, imm(0), imm(1)}},
        {"this.a.long--", THROUGH, P_LONG, OP_BDEC_PROP, {through, imm(0), imm(1)}},
        {"this.a.int = 9", THROUGH, P_INT, OP_MOV_PROP, {through, imm(0), imm(1), imm(9)}},
        {"this.a.double += 2", THROUGH, P_DOUBLE, OP_ADD_PROP, {through, imm(0), imm(1), dbl(2)}},
        {"this.a.int |= 8", THROUGH, P_INT, OP_BITOR_PROP, {through, imm(0), imm(1), imm(8)}},
    };
    const Val kPut[] = {Int(41), Long(-(1LL << 40) + 5), Double(-2.5), Bool(true)};

    struct Seen {
        uint8_t kinds[5];
        uint64_t payloads[5];
        uint64_t counts[2];
        int64_t textCount;
        bool raised;
    };
    auto runOnce = [&](const Case& c, CodeAssembler& asm_, bool decoded, bool alone, uint16_t (&versions)[4]) {
        decode(asm_, decoded);
        ctx->frameStack->truncate(0);
        localObject(targetObject);
        for (int i = 0; i < 4; ++i) r(i).clear();
        r(1).setObjectRef(otherObject);
        r(2).setNumber(c.put == P_DOUBLE ? VT_DOUBLE : VT_LONG, 3, 0.25);
        ValueSlot* accessed = c.where == THIS ? members[0] : c.where == LOCAL ? members[2] : members[3];
        if (c.where == THROUGH) members[0]->setObjectRef(targetObject);
        if (c.put == P_TEXT) accessed->assign(text);
        else if (c.put == P_OBJECT) accessed->setObjectRef(targetObject);
        else setVal(*accessed, kPut[c.put]);
        for (int i = 0; i < 4; ++i) versions[i] = members[i]->version.load();
        if (alone) {
            ThreadRegistry::add(ctx);
            SoloAccess::grantIfAlone(ctx);
            EXPECT_EQ(SoloAccess::owner.load(), ctx) << c.name;
        }
        ctx->pc = 0;
        ctx->run();
        if (alone) ThreadRegistry::remove(ctx);
        Seen s{};
        const ValueSlot* cells[5] = {&r(0), members[0], members[1], members[2], members[3]};
        for (int n = 0; n < 5; ++n) {
            s.kinds[n] = cells[n]->kind();
            s.payloads[n] = cells[n]->payload;
        }
        s.counts[0] = targetObject->countWord();
        s.counts[1] = otherObject->countWord();
        s.textCount = StringBuffer::count(text.text());
        s.raised = caught();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(members[i]->spin.load() | uint16_t(members[i]->readers.load()), 0) << c.name << ": lock left";
            versions[i] = uint16_t(members[i]->version.load() - versions[i]);
        }
        EXPECT_EQ(ctx->unheldAccess.load(), 0) << c.name << ": mark left";
        ctx->pendingException.clear();
        ctx->unwinding = false;
        ctx->frameStack->truncate(0);
        for (int i = 0; i < 4; ++i) r(i).clear();
        for (ValueSlot* m : members) m->clear();
        return s;
    };
    int compared = 0;
    for (const Case& c : cases) {
        CodeAssembler asm_;
        layOutGuarded(asm_, [&] {
            switch (c.operands.size()) {
                case 1: asm_.emit(c.op, {c.operands[0]}); break;
                case 2: asm_.emit(c.op, {c.operands[0], c.operands[1]}); break;
                case 3: asm_.emit(c.op, {c.operands[0], c.operands[1], c.operands[2]}); break;
                default: asm_.emit(c.op, {c.operands[0], c.operands[1], c.operands[2], c.operands[3]}); break;
            }
        });
        uint16_t heldVersions[4], aloneVersions[4];
        for (bool decoded : {true, false}) {
            const std::string what = std::string(c.name) + (decoded ? " by its form" : " by its word");
            const Seen held = runOnce(c, asm_, decoded, false, heldVersions);
            const Seen alone = runOnce(c, asm_, decoded, true, aloneVersions);
            for (int n = 0; n < 5; ++n) {
                EXPECT_EQ(held.kinds[n], alone.kinds[n]) << what << ": kind of cell " << n;
                EXPECT_EQ(held.payloads[n], alone.payloads[n]) << what << ": payload of cell " << n;
            }
            EXPECT_EQ(held.counts[0], alone.counts[0]) << what << ": counts of the accessed object";
            EXPECT_EQ(held.counts[1], alone.counts[1]) << what << ": counts of the stored object";
            EXPECT_EQ(held.textCount, alone.textCount) << what << ": count of the text";
            EXPECT_FALSE(held.raised || alone.raised) << what;
            // The one thread alone writes by the forms without moving any
            // version (the general handlers behind the words still lock).
            if (decoded) {
                for (int i = 0; i < 4; ++i) EXPECT_EQ(aloneVersions[i], 0) << what << ": version of member " << i;
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2 * int(std::size(cases)));
    ctx->currentObject.clear();
    self.clear();
    target.clear();
    other.clear();
    text.clear();
    cls->dropRootReference();
}

// `load_element A, I; push r0; [S;] pop r2; mov_elem B, J, r2`, an element
// copied through the stack (`b[k] = a[j]`, and `b[k++] = a[j++]` with S a
// step of frame slot 3 whose result is J): decoded as one run at the load
// while the push, the step, the pop and the store keep their own forms (a
// jump or the debugger reaching one runs it alone), and run so it leaves
// what the instructions dispatched by their words leave: registers, frame
// slots, both arrays' elements, every count and edge, the raise.  Over the
// source array in a slot, a register or a member of this (shared or not; a
// member's copy a run only without a step, by the place of its index: a
// slot, a register or an int), an array of objects or, in a member, of
// ints; the target in a slot or a member, or the source array itself; the
// target nilptr or an int array; each step and none; the source index
// inside or outside; the target index over nothing, another object or the
// same object, or outside once stepped; registers 0 and 2 holding a scalar
// or an object; and the run entered at its load or by a jump straight to
// its push.
TEST_F(InstructionFormTest, AnElementCopiedThroughTheStackMatchesTheInstructions) {
    ElementObjects objects;
    ASSERT_TRUE(makeElementObjects(objects));
    gcObject* a = objects.a;
    gcObject* b = objects.b;
    ValueSlot* itemsMember = objects.itemsMember;
    struct Place {
        forms::Loc loc;
        Operand operand;
        const char* name;
    };
    const Place sources[] = {{forms::SLOT, stack(0), "slot"}, {forms::REG, reg(1), "r1"},
                             {forms::MEMBER, member(0, 1), "member"}};
    // The source index's places: frame slot 2 for every source, and for a
    // member's array also register 4 and the ints 1 and 3.
    const Place indexPlaces[] = {{forms::SLOT, stack(2), "index in a slot"}, {forms::REG, reg(4), "index in r4"},
                                 {forms::IMM_INT, imm(1), "index 1"}, {forms::IMM_INT, imm(3), "index 3"}};
    enum Target { TO_SLOT, TO_MEMBER, TO_SAME, TARGETS };
    const char* targetNames[] = {"a slot", "a member", "the source array"};
    const uint32_t steps[] = {0, OP_FINC, OP_FDEC, OP_BINC, OP_BDEC};
    enum TargetArray { OBJECTS, NIL, INTS, TARGET_ARRAYS };
    struct MoveRun {
        uint8_t kinds[10];
        uint64_t payloads[10];
        uint64_t stackCount;
        uint8_t elementKinds[6];
        uint64_t elementPayloads[6];
        uint64_t counts[4];
        int32_t edges[4];
    };
    int compared = 0, stored = 0, intsCopied = 0;
    for (const Place& source : sources)
    for (const Place& indexPlace : indexPlaces)
    for (int target = 0; target < TARGETS; ++target)
    for (const uint32_t step : steps) {
        // A member target with a member source is the same array; a
        // register is no target the run takes.
        if (target == TO_MEMBER && source.loc == forms::MEMBER) continue;
        if (target == TO_SAME && source.loc == forms::REG) continue;
        if (indexPlace.loc != forms::SLOT && source.loc != forms::MEMBER) continue;
        const bool memberUsed = source.loc == forms::MEMBER || target == TO_MEMBER;
        const Operand targetOperand = target == TO_SLOT ? stack(1) : target == TO_MEMBER ? member(0, 1) : source.operand;
        const forms::Loc targetLoc = target == TO_SLOT ? forms::SLOT : target == TO_MEMBER ? forms::MEMBER : source.loc;
        CodeAssembler asm_;
        int push = 0, stepAt = 0, pop = 0, store = 0;
        const int pushLabel = asm_.label();
        int load = 0;
        layOutGuarded(asm_, [&] {
            // Frame slot 4 not 0: straight to the push.
            asm_.emit(OP_CMP, {stack(4), imm(0)});
            markNext(asm_);
            asm_.emit(OP_JNE, {to(pushLabel)});
            load = markNext(asm_);
            asm_.emit(OP_LOAD_ELEMENT, {source.operand, indexPlace.operand});
            asm_.bind(pushLabel);
            labels.push_back(pushLabel);
            push = pushLabel;
            asm_.emit(OP_PUSH, {reg(0)});
            if (step != 0) {
                stepAt = markNext(asm_);
                asm_.emit(step, {stack(3)});
            }
            pop = markNext(asm_);
            asm_.emit(OP_POP, {reg(2)});
            store = markNext(asm_);
            asm_.emit(OP_MOV_ELEM, {targetOperand, step != 0 ? reg(0) : stack(3), reg(2)});
        });
        decode(asm_, true);
        const std::string shape = std::string("from ") + source.name + ", " + indexPlace.name + ", into " +
                                  targetNames[target] + ", step " + std::to_string(step);
        {
            const uint16_t* f = runtime->codeMap.forms.data();
            auto at = [&](int label) { return uint64_t(asm_.offsetOf(label)); };
            const uint16_t own = forms::formNumber(32, source.loc, indexPlace.loc);
            if (source.loc == forms::MEMBER && step != 0) {
                // A member's array with a step keeps the load's own form.
                EXPECT_EQ(f[at(load)], own) << shape;
            } else if (source.loc == forms::MEMBER) {
                EXPECT_EQ(f[at(load)], forms::moveMemberElementForm(indexPlace.loc)) << shape;
                EXPECT_EQ(f[at(load) + forms::LOAD_OWN_FORM_AT], own) << shape;
            } else {
                EXPECT_EQ(f[at(load)], step != 0 ? forms::MOVE_ELEMENT_STEP_FORM : forms::MOVE_ELEMENT_FORM) << shape;
                EXPECT_EQ(f[at(load) + forms::LOAD_OWN_FORM_AT], own) << shape;
                EXPECT_EQ(f[at(load) + forms::LOAD_PUSH_FORM_AT],
                          step != 0 ? forms::LOAD_PUSH_FORM : forms::LOAD_PUSH_POP_FORM)
                    << shape;
            }
            // Outside a run, the push of a member's element keeps it across
            // the step.
            const uint16_t pushed = step == 0                   ? forms::pushPopForm(forms::REG)
                                    : source.loc != forms::MEMBER ? forms::pushForm(forms::REG)
                                                                  : forms::KEPT_ACROSS_FORM + 2 + (step - OP_FINC);
            EXPECT_EQ(f[at(push)], pushed) << shape;
            if (step != 0)
                EXPECT_EQ(f[at(stepAt)], forms::formNumber(25 + int(step - OP_FINC), forms::SLOT, forms::SLOT)) << shape;
            EXPECT_EQ(f[at(pop)], OP_POP) << shape;
            EXPECT_EQ(f[at(store)], forms::formNumber(33, targetLoc, step != 0 ? forms::REG : forms::SLOT)) << shape;
        }
        for (const bool intSource : {false, true})
        for (const bool shared : {false, true})
        for (const int sourceIndex : {1, 3})
        for (const int counter : {0, 2, 3})
        for (int elementCase = 0; elementCase < 3; ++elementCase)
        for (int targetArray = 0; targetArray < (target == TO_SAME ? 1 : int(TARGET_ARRAYS)); ++targetArray)
        for (const bool r0Object : {false, true})
        for (const bool r2Object : {false, true})
        for (const bool atPush : {false, true}) {
            if (shared && !memberUsed) continue;
            if (intSource && (source.loc != forms::MEMBER || elementCase != 0)) continue;
            if (indexPlace.loc == forms::IMM_INT && sourceIndex != int(indexPlace.operand.value)) continue;
            // Entered at the push, only the element cases differ.
            if (atPush && (counter != 2 || sourceIndex != 1)) continue;
            Array* from = runtime->newArray();
            Array* to = runtime->newArray();
            ASSERT_TRUE(from->allocate(ctx, intSource ? VT_INT : VT_OBJECT, 3));
            ASSERT_TRUE(to->allocate(ctx, targetArray == INTS ? VT_INT : VT_OBJECT, 3));
            ValueSlot keptFrom, keptTo;
            keptFrom.setObjectRef(from);
            keptTo.setObjectRef(to);
            from->dropRootReference();
            to->dropRootReference();
            auto emptyElements = [&](Array* array) {
                ValueSlot i, e;
                for (int n = 0; n < 3; ++n) {
                    i.setInt(n);
                    array->writeElement(ctx, i, e);
                }
            };
            auto setUp = [&] {
                ctx->frameStack->truncate(0);
                for (int i = 0; i < 5; ++i) ctx->frameStack->appendEmpty();
                for (int i = 0; i < 5; ++i) r(i).clear();
                // The source's element 1 nothing, a or b, element 2 b (ints
                // 10, 11 and 12 in an int array); the target's (another
                // array) a, nothing, b.
                if (intSource) {
                    ValueSlot i, e;
                    for (int n = 0; n < 3; ++n) {
                        i.setInt(n);
                        e.setInt(10 + n);
                        from->writeElement(ctx, i, e);
                    }
                } else {
                    fillObjectElements(from, elementCase, a, b);
                }
                if (targetArray == OBJECTS) {
                    ValueSlot i, e;
                    i.setInt(0);
                    e.setObjectRef(a);
                    to->writeElement(ctx, i, e);
                    i.setInt(2);
                    e.setObjectRef(b);
                    to->writeElement(ctx, i, e);
                    e.clear();
                }
                ValueSlot& sourceHolder = source.loc == forms::SLOT ? slot(0) : source.loc == forms::REG ? r(1) : *itemsMember;
                sourceHolder.assign(keptFrom);
                if (targetArray != NIL && target == TO_SLOT) slot(1).assign(keptTo);
                if (targetArray != NIL && target == TO_MEMBER) itemsMember->assign(keptTo);
                if (shared) itemsMember->markShared();
                slot(2).setInt(sourceIndex);
                slot(3).setInt(counter);
                slot(4).setInt(atPush ? 1 : 0);
                r(4).setInt(sourceIndex);
                if (r0Object) r(0).setObjectRef(b);
                else r(0).setInt(99);
                if (r2Object) r(2).setObjectRef(a);
                else r(2).setInt(5);
            };
            auto runOnce = [&](bool decoded) {
                decode(asm_, decoded);
                setUp();
                ctx->pc = 0;
                ctx->run();
                MoveRun s{};
                s.stackCount = ctx->frameStack->count;
                for (int n = 0; n < 5; ++n) {
                    s.kinds[n] = r(n).kind();
                    s.payloads[n] = r(n).payload;
                    if (uint64_t(n) < ctx->frameStack->count) {
                        s.kinds[5 + n] = slot(n).kind();
                        s.payloads[5 + n] = slot(n).payload;
                    }
                }
                ValueSlot i, e;
                for (int n = 0; n < 6; ++n) {
                    i.setInt(n % 3);
                    (n < 3 ? from : to)->readElementAt(ctx, i, e);
                    s.elementKinds[n] = e.kind();
                    s.elementPayloads[n] = e.payload;
                }
                e.clear();
                s.counts[0] = a->countWord();
                s.counts[1] = b->countWord();
                s.counts[2] = from->countWord();
                s.counts[3] = to->countWord();
                s.edges[0] = from->edgeCount(a);
                s.edges[1] = from->edgeCount(b);
                s.edges[2] = to->edgeCount(a);
                s.edges[3] = to->edgeCount(b);
                ctx->pendingException.clear();
                ctx->unwinding = false;
                ctx->frameStack->truncate(0);
                for (int n = 0; n < 5; ++n) r(n).clear();
                itemsMember->flags = uint8_t(itemsMember->flags & ~ValueSlot::SHARED);
                itemsMember->clear();
                if (!intSource) emptyElements(from);
                if (targetArray != INTS) emptyElements(to);
                return s;
            };
            const uint64_t countA = a->countWord(), countB = b->countWord();
            const MoveRun byForm = runOnce(true);
            const MoveRun byWord = runOnce(false);
            const std::string what = shape + (intSource ? ", int source" : "") + (shared ? ", member shared" : "") +
                                     ", source index " + std::to_string(sourceIndex) + ", counter " +
                                     std::to_string(counter) + ", element case " + std::to_string(elementCase) +
                                     ", target array case " + std::to_string(targetArray) +
                                     (r0Object ? ", r0 object" : "") + (r2Object ? ", r2 object" : "") +
                                     (atPush ? ", entered at the push" : "");
            for (int n = 0; n < 10; ++n) {
                EXPECT_EQ(byForm.kinds[n], byWord.kinds[n]) << what << ": kind of cell " << n;
                EXPECT_EQ(byForm.payloads[n], byWord.payloads[n]) << what << ": payload of cell " << n;
            }
            EXPECT_EQ(byForm.stackCount, byWord.stackCount) << what;
            for (int n = 0; n < 6; ++n) {
                EXPECT_EQ(byForm.elementKinds[n], byWord.elementKinds[n]) << what << ": kind of element " << n;
                EXPECT_EQ(byForm.elementPayloads[n], byWord.elementPayloads[n]) << what << ": element " << n;
            }
            for (int n = 0; n < 4; ++n) {
                EXPECT_EQ(byForm.counts[n], byWord.counts[n]) << what << ": counts " << n;
                EXPECT_EQ(byForm.edges[n], byWord.edges[n]) << what << ": edges " << n;
            }
            EXPECT_EQ(a->countWord(), countA) << what << ": a count left behind";
            EXPECT_EQ(b->countWord(), countB) << what << ": a count left behind";
            stored += byWord.kinds[3] != VT_INT && byWord.kinds[2] == VT_OBJECT;
            intsCopied += intSource && !atPush && byWord.kinds[2] == VT_INT && byWord.payloads[2] >= 10 &&
                          byWord.payloads[2] <= 12;
            ++compared;
            keptFrom.clear();
            keptTo.clear();
        }
    }
    EXPECT_GT(compared, 3000);
    EXPECT_GT(stored, 300);
    EXPECT_GT(intsCopied, 30);
    dropElementObjects(objects);
}

// `push r0; S; pop rX`, a binary operator's left operand kept while S makes
// its right one, is one form at the push for each S it takes; the push
// keeps it only where S reads neither register 0 nor rX and rX is a register
// 1 to 4.  An element load whose push is taken so goes back to its own form.
TEST_F(InstructionFormTest, AValueIsKeptAcrossOnlyAnInstructionThatLeavesItAlone) {
    struct Shape {
        const char* name;
        std::vector<BlockStep> before;  // the instructions before the push
        BlockStep across;
        Operand into;
        bool kept;
    };
    const Shape shapes[] = {
        {"member through a slot", {}, {OP_MEMBER, {stack(0), lng(0), lng(0)}}, reg(1), true},
        {"member through rX", {}, {OP_MEMBER, {reg(2), lng(0), lng(0)}}, reg(2), false},
        {"element at index r0", {}, {OP_LOAD_ELEMENT, {stack(2), reg(0)}}, reg(2), false},
        {"element at index rX", {}, {OP_LOAD_ELEMENT, {stack(2), reg(4)}}, reg(4), false},
        {"element of an array in rX", {}, {OP_LOAD_ELEMENT, {reg(1), imm(0)}}, reg(1), false},
        {"popped into r0", {}, {OP_FINC, {stack(1)}}, reg(0), false},
        {"popped into a slot", {}, {OP_FINC, {stack(1)}}, stack(3), false},
        {"a division", {}, {OP_DIV, {stack(1), imm(2)}}, reg(2), false},
        {"a member's member", {}, {OP_MEMBER, {member(0, 1), lng(0), lng(0)}}, reg(2), false},
        {"after an element load", {{OP_LOAD_ELEMENT, {stack(2), stack(3)}}}, {OP_BINC, {stack(1)}}, reg(2), true},
    };
    for (const Shape& shape : shapes) {
        CodeAssembler asm_;
        labels.clear();
        for (const BlockStep& s : shape.before) emitStep(asm_, labels, s);
        const int push = markNext(asm_);
        asm_.emit(OP_PUSH, {reg(0)});
        const int across = markNext(asm_);
        if (shape.across.operands.size() == 3)
            asm_.emit(shape.across.op, {shape.across.operands[0], shape.across.operands[1], shape.across.operands[2]});
        else
            emitStep(asm_, labels, shape.across);
        emitStep(asm_, labels, {OP_POP, {shape.into}});
        emitStep(asm_, labels, {OP_EXIT, {}});
        prepare(asm_);
        decode(asm_, true);
        const uint16_t* f = runtime->codeMap.forms.data();
        const uint16_t pushed = f[asm_.offsetOf(push)];
        const uint16_t own = f[asm_.offsetOf(across)];
        EXPECT_EQ(pushed >= forms::KEPT_ACROSS_FORM && pushed < forms::KEPT_ACROSS_FORM + forms::KEPT_ACROSS_FORMS,
                  shape.kept)
            << shape.name;
        if (shape.kept) EXPECT_EQ(forms::keptAcrossForms[pushed - forms::KEPT_ACROSS_FORM], own) << shape.name;
        else EXPECT_EQ(pushed, forms::pushForm(forms::REG)) << shape.name;
        if (!shape.before.empty()) EXPECT_EQ(f[0], forms::formNumber(32, forms::SLOT, forms::SLOT)) << shape.name;
    }
}

// A value kept across S (forms::KEPT_ACROSS_FORM) over every S the form
// takes, register 0 holding each scalar kind or an object (which the form
// leaves to the push), rX a scalar, an object or a text before, and S's
// operands such that its form computes it, declines, or raises (a nil
// holder, an index outside the array, an object to step): registers, the
// stack's depth and top, the objects' counts and the raise as the three
// instructions dispatched by their words leave them, also where a jump
// reaches S or the pop on its own (each keeps its own form).
TEST_F(InstructionFormTest, AValueKeptAcrossAnInstructionLeavesWhatThePushAndThePopLeave) {
    Class* cellCls = programClass("Cell", {"v"});
    ValueSlot holderMade, otherMade, text;
    ASSERT_TRUE(cellCls->newInstance(ctx, holderMade));
    ASSERT_TRUE(cellCls->newInstance(ctx, otherMade));
    ASSERT_TRUE(text.setString("kept", 4));
    gcObject* holder = holderMade.object();
    gcObject* other = otherMade.object();
    ValueSlot self;
    Class* ownerCls = nullptr;
    ValueSlot* items = currentOwnerItems(self, ownerCls);
    ASSERT_NE(items, nullptr);
    struct Across {
        const char* name;
        uint32_t op;
        std::vector<Operand> operands;
    };
    // In the order of forms::keptAcrossForms: the holder in slot 0 or r1,
    // the stepped or computed slot 1, the array in slot 2, r1 or the
    // member, the index in slot 3, r4 or an int.
    const Across acrosses[] = {
        {"member through slot 0", OP_MEMBER, {stack(0), lng(0), lng(0)}},
        {"member through r1", OP_MEMBER, {reg(1), lng(0), lng(0)}},
        {"finc", OP_FINC, {stack(1)}},
        {"fdec", OP_FDEC, {stack(1)}},
        {"binc", OP_BINC, {stack(1)}},
        {"bdec", OP_BDEC, {stack(1)}},
        {"element slot[slot]", OP_LOAD_ELEMENT, {stack(2), stack(3)}},
        {"element slot[r4]", OP_LOAD_ELEMENT, {stack(2), reg(4)}},
        {"element slot[1]", OP_LOAD_ELEMENT, {stack(2), imm(1)}},
        {"element r1[slot]", OP_LOAD_ELEMENT, {reg(1), stack(3)}},
        {"element r1[r4]", OP_LOAD_ELEMENT, {reg(1), reg(4)}},
        {"element r1[2]", OP_LOAD_ELEMENT, {reg(1), imm(2)}},
        {"element member[slot]", OP_LOAD_ELEMENT, {member(0, 1), stack(3)}},
        {"element member[r4]", OP_LOAD_ELEMENT, {member(0, 1), reg(4)}},
        {"element member[-1]", OP_LOAD_ELEMENT, {member(0, 1), imm(-1)}},
        {"add slot, slot", OP_ADD, {stack(1), stack(3)}},
        {"add slot, int", OP_ADD, {stack(1), imm(7)}},
        {"sub slot, slot", OP_SUB, {stack(1), stack(3)}},
        {"sub slot, int", OP_SUB, {stack(1), imm(-7)}},
        {"mul slot, slot", OP_MUL, {stack(1), stack(3)}},
        {"mul slot, int", OP_MUL, {stack(1), imm(3)}},
    };
    static_assert(std::size(acrosses) == forms::KEPT_ACROSS_FORMS);
    // S's operands: the holder's member, slot 1, the array and the index.
    struct Operands {
        const char* name;
        bool nilHolder;
        Val member, counter;
        uint32_t arrayType;
        Val element;
        int32_t index;
    };
    const Operands operandCases[] = {
        {"ints", false, Int(-5), Int(0x7FFFFFFF), VT_INT, Int(-9), 1},
        {"doubles and a long", false, Double(0.5), Long(-(1LL << 40)), VT_DOUBLE, Double(-2.25), 1},
        {"bytes and a bool", false, Bool(true), Long(3), VT_BYTE, Byte(250), 1},
        {"a nil holder, an object, index 5", true, Int(1), Word(0), VT_INT, Int(1), 5},
    };
    // Register 0 before; an object is none of the scalars the form keeps.
    const int r0Contents[] = {C_BYTE, C_CHAR, C_SHORT, C_INT, C_LONG, C_DOUBLE, C_BOOL, C_EMPTY, C_OBJECT};
    const int intoContents[] = {C_SHORT, C_DOUBLE, C_OBJECT, C_TEXT};
    enum Entry { FROM_PUSH, AT_S, AT_POP, ENTRIES };
    const char* entryNames[] = {"from the push", "jumped to S", "jumped to the pop"};
    auto put = [&](ValueSlot& s, int c) {
        if (c == C_OBJECT) s.setObjectRef(other);
        else if (c == C_TEXT) s.assign(text);
        else setVal(s, kScalars[c]);
    };
    Closesure* fs = ctx->frameStack;
    const uint64_t holderCount = holder->countWord(), otherCount = other->countWord();
    int compared = 0, kept = 0;
    for (uint32_t which = 0; which < forms::KEPT_ACROSS_FORMS; ++which) {
        const Across& across = acrosses[which];
        // Slot 4 picks the entry; slot 5's value is pushed first, for the
        // pop a jump reaches on its own.
        CodeAssembler asm_;
        labels.clear();
        const int handler = asm_.label(), atS = asm_.label(), atPop = asm_.label();
        markNext(asm_);
        asm_.emit(OP_MAPSEH, {sysClass(int32_t(CLS_EXCEPTION)), to(handler)});
        markNext(asm_);
        asm_.emit(OP_INST_SEH, {imm(0)});
        markNext(asm_);
        asm_.emit(OP_PUSH, {stack(5)});
        markNext(asm_);
        asm_.emit(OP_CMP, {stack(4), imm(AT_S)});
        markNext(asm_);
        asm_.emit(OP_JE, {to(atS)});
        markNext(asm_);
        asm_.emit(OP_CMP, {stack(4), imm(AT_POP)});
        markNext(asm_);
        asm_.emit(OP_JE, {to(atPop)});
        const int push = markNext(asm_);
        asm_.emit(OP_PUSH, {reg(0)});
        asm_.bind(atS);
        labels.push_back(atS);
        if (across.operands.size() == 3)
            asm_.emit(across.op, {across.operands[0], across.operands[1], across.operands[2]});
        else if (across.operands.size() == 2)
            asm_.emit(across.op, {across.operands[0], across.operands[1]});
        else
            asm_.emit(across.op, {across.operands[0]});
        asm_.bind(atPop);
        labels.push_back(atPop);
        asm_.emit(OP_POP, {reg(2)});
        markNext(asm_);
        asm_.emit(OP_UIST_SEH, {imm(0)});
        markNext(asm_);
        asm_.emit(OP_EXIT);
        asm_.bind(handler);
        labels.push_back(handler);
        asm_.emit(OP_MOVI, {reg(3), imm(1)});
        markNext(asm_);
        asm_.emit(OP_EXIT);
        prepare(asm_);
        decode(asm_, true);
        {
            const uint16_t* f = runtime->codeMap.forms.data();
            ASSERT_EQ(f[asm_.offsetOf(push)], forms::KEPT_ACROSS_FORM + which) << across.name;
            EXPECT_EQ(f[asm_.offsetOf(atS)], forms::keptAcrossForms[which]) << across.name << ": S keeps its form";
            EXPECT_EQ(f[asm_.offsetOf(atPop)], OP_POP) << across.name << ": the pop keeps its form";
        }
        for (const Operands& oc : operandCases)
        for (const int c0 : r0Contents)
        for (const int cx : intoContents)
        for (int entry = 0; entry < ENTRIES; ++entry) {
            if (entry != FROM_PUSH && (c0 != C_INT || cx == C_TEXT)) continue;
            auto runOnce = [&](bool decoded) {
                decode(asm_, decoded);
                fs->truncate(0);
                for (int i = 0; i < 6; ++i) fs->appendEmpty();
                ValueSlot array;
                heldArray(array, oc.arrayType, {oc.element, oc.element, oc.element});
                if (oc.nilHolder) slot(0).clear();
                else slot(0).setObjectRef(holder);
                setVal(*holderMade.fieldRef(0, 0), oc.member);
                if (oc.counter.kind == VT_WORD) slot(1).setObjectRef(other);
                else setVal(slot(1), oc.counter);
                slot(2).assign(array);
                items->assign(array);
                slot(3).setInt(oc.index);
                slot(4).setInt(entry);
                slot(5).setLong(-77);
                put(r(0), c0);
                if (across.op == OP_MEMBER) r(1).assign(slot(0));
                else r(1).assign(array);
                put(r(2), cx);
                r(3).clear();
                r(4).setInt(oc.index);
                array.clear();
                ctx->pc = 0;
                ctx->run();
                const CellState state =
                    CellState::of({&r(0), &r(1), &r(2), &r(3), &r(4), &slot(1), &fs->slots[fs->count - 1]},
                                  fs->count, other);
                const bool raised = caught();
                ctx->pendingException.clear();
                ctx->unwinding = false;
                fs->truncate(0);
                for (int i = 0; i < 5; ++i) r(i).clear();
                items->clear();
                holderMade.fieldRef(0, 0)->clear();
                return std::make_pair(state, raised);
            };
            const std::string what = std::string(across.name) + " over " + oc.name + ", r0 holding " +
                                     kContentNames[c0] + ", r2 holding " + (cx == C_TEXT ? "text" : kContentNames[cx]) +
                                     ", " + entryNames[entry];
            const auto byForm = runOnce(true);
            const auto byWord = runOnce(false);
            byForm.first.expectSame(byWord.first, what);
            EXPECT_EQ(byForm.second, byWord.second) << what << ": raised";
            EXPECT_EQ(holder->countWord(), holderCount) << what << ": counts left over";
            EXPECT_EQ(other->countWord(), otherCount) << what << ": counts left over";
            kept += entry == FROM_PUSH && !byWord.second && c0 != C_OBJECT;
            ++compared;
        }
    }
    EXPECT_GT(kept, 1000);
    ctx->currentObject.clear();
    self.clear();
    ownerCls->dropRootReference();
    text.clear();
    holderMade.clear();
    otherMade.clear();
    cellCls->dropRootReference();
}

}  // namespace instructionforms
}  // namespace quarnvm
