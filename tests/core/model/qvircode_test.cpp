#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "arrayobject.h"
#include "classobject.h"
#include "functionobject.h"
#include "model_doubles.h"
#include "nativeimport.h"
#include "qvircode.h"

namespace {

class Instructions : public ::testing::Test {
protected:
    void TearDown() override { LiveObjectSet::clear(); }
    DeathLog log;
};

TEST_F(Instructions, FreshInstructionState) {
    qvircode c;
    EXPECT_EQ(c.opcode, 0);
    EXPECT_EQ(c.operandCount, 0u);
    EXPECT_EQ(c.imageOffset(), -1);
    EXPECT_TRUE(c.node.empty());
    EXPECT_EQ(c.codeOwner(), nullptr);
    const qvircode& view = c;
    for (uint64_t i = 0; i < qvircode::kMaxOperands; ++i) {
        EXPECT_EQ(view.operand(i).kind, 0);
        EXPECT_TRUE(view.operand(i).target.empty());
    }
    EXPECT_EQ(qvircode(3).operandCount, 3u);
}

TEST_F(Instructions, ConvenienceConstructors) {
    OperandSlot jumpTarget = OperandSlot::immediate(40, OPK_OFFSET);
    OperandSlot source = OperandSlot::immediate(7, OPK_STACK);
    struct Case {
        qvircode made;
        int32_t opcode;
        uint64_t count;
        int32_t kind0;
        int64_t value0;
    } cases[] = {
        {qvircode::makeOp1(OP_JMP, -24), OP_JMP, 1, OPK_OFFSET, -24},
        {qvircode::makeOp1(OP_JE, 0), OP_JE, 1, OPK_OFFSET, 0},
        {qvircode::makeOp9(2), OP_SETJF, 1, OPK_INT, 2},
        {qvircode::makeOp33(5), OP_PUSH, 1, OPK_TYPEID, 5},
        {qvircode::makeOp79(3, jumpTarget), OP_JEX, 2, OPK_INT, 3},
        {qvircode::makeOp105(0, source), OP_MOV, 2, OPK_REGISTER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        EXPECT_EQ(c.made.opcode, c.opcode);
        EXPECT_EQ(c.made.operandCount, c.count);
        EXPECT_EQ(c.made.operand(0).kind, c.kind0);
        EXPECT_EQ(c.made.operand(0).value, c.value0);
    }
    EXPECT_EQ(cases[4].made.operand(1).value, 40);
    EXPECT_EQ(cases[5].made.operand(1).kind, OPK_STACK);
}

TEST_F(Instructions, BranchPastACodeList) {
    CodeVector empty;
    qvircode toNext = qvircode::makeBranch(OP_JMP, empty);
    EXPECT_EQ(toNext.operand(0).kind, OPK_OFFSET);
    EXPECT_EQ(toNext.operand(0).value, 0);
    EXPECT_TRUE(toNext.operand(0).target.empty());

    CodeVector list;
    auto* two = new qvircode(2);
    list.push_back(two);
    qvircode past = qvircode::makeBranch(OP_JE, list);
    EXPECT_EQ(past.opcode, OP_JE);
    EXPECT_EQ(past.operand(0).kind, OPK_CODE_REF);
    EXPECT_EQ(past.operand(0).target.get(), two);
    EXPECT_EQ(past.operand(0).displacement, 28);
}

// The branch and the register move made with new hold what their templates
// hold, operand by operand, for an empty and a filled list and for a source
// with and without a target.
TEST_F(Instructions, MadeWithNewAsTheTemplatesAre) {
    CodeVector empty, list;
    list.push_back(new qvircode(1));
    list.push_back(new qvircode(3));
    OperandSlot plain = OperandSlot::immediate(7, OPK_STACK);
    OperandSlot reference;
    reference.initFunctionRef(list.data[0], 12);
    struct Case {
        qvircode made;
        qvircode* fresh;
    } cases[] = {
        {qvircode::makeBranch(OP_JMP, empty), qvircode::newBranch(OP_JMP, empty)},
        {qvircode::makeBranch(OP_JE, list), qvircode::newBranch(OP_JE, list)},
        {qvircode::makeOp105(0, plain), qvircode::newOp105(0, plain)},
        {qvircode::makeOp105(1, reference), qvircode::newOp105(1, reference)},
    };
    std::vector<ObjectHandle<qvircode>> held;
    for (Case& c : cases) {
        SCOPED_TRACE(c.made.opcode);
        held.emplace_back(c.fresh);
        EXPECT_EQ(c.fresh->opcode, c.made.opcode);
        ASSERT_EQ(c.fresh->operandCount, c.made.operandCount);
        EXPECT_EQ(c.fresh->imageOffset(), -1);
        EXPECT_TRUE(c.fresh->node.empty());
        EXPECT_EQ(c.fresh->codeOwner(), nullptr);
        for (uint64_t i = 0; i < c.made.operandCount; ++i) {
            const OperandSlot& a = c.made.operand(i);
            const OperandSlot& b = c.fresh->operand(i);
            EXPECT_EQ(b.kind, a.kind);
            EXPECT_EQ(b.value, a.value);
            EXPECT_EQ(b.displacement, a.displacement);
            EXPECT_EQ(b.target.get(), a.target.get());
        }
    }
    EXPECT_EQ(cases[1].fresh->operand(0).target.get(), list.data[1].get());
    EXPECT_EQ(cases[3].fresh->operand(1).target.get(), list.data[0].get());
}

TEST_F(Instructions, TargetOperandInsideAtAndPastTheEnd) {
    CodeVector list;
    auto* a = new qvircode(1);
    auto* b = new qvircode(0);
    list.push_back(a);
    list.push_back(b);

    OperandSlot inside = CodeList::targetOperand(0, list);
    EXPECT_EQ(inside.target.get(), a);
    EXPECT_EQ(inside.displacement, 0);
    EXPECT_EQ(inside.kind, 0);

    OperandSlot atEnd = CodeList::targetOperand(2, list);
    EXPECT_EQ(atEnd.target.get(), b);
    EXPECT_EQ(atEnd.displacement, 4);

    OperandSlot past = CodeList::targetOperand(3, list);
    EXPECT_TRUE(past.target.empty());
    EXPECT_EQ(past.kind, 0);
    EXPECT_EQ(past.value, 0);

    EXPECT_TRUE(CodeList::targetOperand(0, CodeVector()).target.empty());
}

TEST_F(Instructions, CopyFromKeepsLaterOperandsButTakesTheCount) {
    qvircode dst(6);
    for (uint64_t i = 0; i < 6; ++i) dst.operand(i).initValue(int64_t(100 + i), OPK_LONG);
    qvircode src = qvircode::makeOp1(OP_JMP, 9);
    src.imagePosition = 500;
    dst.copyFrom(src);
    EXPECT_EQ(dst.opcode, OP_JMP);
    EXPECT_EQ(dst.operandCount, 1u);
    EXPECT_EQ(dst.imageOffset(), 500);
    EXPECT_EQ(dst.operand(0).value, 9);
    EXPECT_EQ(dst.operand(1).value, 101);
    EXPECT_EQ(dst.operand(5).value, 105);
}

TEST_F(Instructions, OperandsBeyondTheInlineOnesStayPut) {
    qvircode c(9);
    OperandSlot& first = c.operand(0);
    first.initValue(1, OPK_INT);
    c.operand(8).initValue(8, OPK_INT);  // makes the extra block
    first.value = 11;
    EXPECT_EQ(c.operand(0).value, 11);
    EXPECT_EQ(c.operand(8).value, 8);
    // A 10^5-instruction program must stay far from gigabytes.
    EXPECT_LE(sizeof(qvircode), 512u);
}

// The opcode, the operand count and the image position share a word: each
// keeps every value it is given, a position far past 4 GiB and the -1 of an
// instruction not laid out included, through a copy and through a record
// that refers to the instruction.
TEST_F(Instructions, OpcodeCountAndPositionInOneWordKeepTheirValues) {
    struct Case {
        int32_t opcode;
        uint32_t operands;
        int64_t position;
    } cases[] = {
        {OP_JMP, 1, -1},
        {255, qvircode::kMaxOperands, 0},
        {OP_VARIABLE, 2, int64_t(0x7F) << 32},
        {OP_CLASS, 9, (int64_t(1) << 39) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        auto* target = new qvircode(c.operands);
        ObjectHandle<qvircode> held(target);
        target->opcode = int16_t(c.opcode);
        target->imagePosition = c.position;
        EXPECT_EQ(target->opcode, c.opcode);
        EXPECT_EQ(target->operandCount, c.operands);
        EXPECT_EQ(target->imagePosition, c.position);
        EXPECT_EQ(target->imageOffset(), c.position);
        qvircode copy(*target);
        EXPECT_EQ(copy.opcode, c.opcode);
        EXPECT_EQ(copy.operandCount, c.operands);
        EXPECT_EQ(copy.imageOffset(), c.position);
        if (c.position < 0) continue;
        OperandSlot ref;
        ref.initFunctionRef(held, 0);
        ASSERT_TRUE(ref.checkResolved());
        ref.resolve(100);
        EXPECT_EQ(ref.value, c.position - 100);
    }
    EXPECT_EQ(qvircode().imageOffset(), -1);
}

// An operand is three words (kinds in a byte, the displacement in 32 bits
// beside them, a link in the displacement and the half-word after the
// kinds), and the instruction with two of them is 88 bytes, one size of
// the object storage (the code owner shares a word with the block of the
// later operands).  What is written is unchanged: nil, the highest kind,
// goes out as 255, and a displacement the size of the widest instruction is
// added in full.
TEST_F(Instructions, OperandsInThreeWordsWriteEveryKindAndDisplacementWhole) {
    EXPECT_EQ(sizeof(OperandSlot), 24u);
    EXPECT_EQ(sizeof(qvircode), 88u);

    OperandSlot nil = OperandSlot::immediate(-2, OPK_NIL);
    ASSERT_TRUE(nil.checkResolved());
    EXPECT_EQ(nil.writtenKind, OPK_NIL);
    nystl::nyByteStream out;
    EXPECT_EQ(nil.write(out), 12u);
    ASSERT_EQ(out.dataSize, 12u);
    const uint8_t expected[12] = {0xFF, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out.data[i], expected[i]) << i;
    EXPECT_EQ(OperandSlot::immediate(1, 0x100 + OPK_LONG).kind, OPK_LONG);

    auto* target = new qvircode(0);
    ObjectHandle<qvircode> held(target);
    target->imagePosition = 1000;
    const int64_t widest = int64_t(qvircode(qvircode::kMaxOperands).imageSize());
    for (int64_t base : {int64_t(200), int64_t(5000)}) {
        OperandSlot ref;
        ref.initFunctionRef(held, widest);
        EXPECT_EQ(ref.displacement, widest);
        ASSERT_TRUE(ref.checkResolved());
        ref.resolve(base);
        EXPECT_EQ(ref.writtenKind, OPK_OFFSET);
        EXPECT_EQ(ref.value, 1000 + widest - base);
    }
}

TEST_F(Instructions, OperandsOnBothSidesOfTheObjectsEdgeAreCopiedApart) {
    // The first operands live in the object, the later ones in the extra
    // block: every count around that edge copies each operand on its own.
    for (uint64_t count : {2u, 3u, 4u, 5u, 8u, 9u, 10u, 32u}) {
        qvircode source(count);
        for (uint64_t i = 0; i < count; ++i) source.operand(i).initValue(int64_t(100 + i), OPK_LONG);
        qvircode copy(source);
        for (uint64_t i = 0; i < count; ++i) copy.operand(i).value = int64_t(200 + i);
        for (uint64_t i = 0; i < count; ++i) {
            EXPECT_EQ(source.operand(i).value, int64_t(100 + i)) << count << " operands, operand " << i;
            EXPECT_EQ(copy.operand(i).value, int64_t(200 + i)) << count << " operands, operand " << i;
            EXPECT_EQ(copy.operand(i).kind, OPK_LONG) << count << " operands, operand " << i;
        }
        EXPECT_EQ(copy.operandCount, count);
    }
}

// Operands 2, 3-8 and 9-31 live in three blocks, each made when one of its
// operands is first touched.  References stay valid when another block is
// made later; a read-only look at an operand of a block never made answers
// an empty operand; an instruction releases its targets from the last
// operand down, whichever blocks hold them, as one block of them did.
TEST_F(Instructions, OperandsOfTheLaterBlocksStayPutAndGoLastFirst) {
    auto* owner = new TrackedCode(&log, 32);
    ObjectHandle<qvircode> held(owner);
    const qvircode& readOnly = *owner;
    EXPECT_TRUE(readOnly.operand(20).target.empty());
    EXPECT_EQ(readOnly.operand(4).value, 0);
    OperandSlot& third = owner->operand(2);
    third.initValue(2, OPK_INT);
    EXPECT_EQ(readOnly.operand(3).value, 0);  // the block behind it is not made by a read
    OperandSlot& near = owner->operand(4);
    near.initValue(4, OPK_INT);
    EXPECT_TRUE(readOnly.operand(9).target.empty());  // the far block is not made by a read
    OperandSlot& far = owner->operand(31);
    far.initValue(31, OPK_INT);
    EXPECT_EQ(&owner->operand(2), &third);
    EXPECT_EQ(&owner->operand(4), &near);
    EXPECT_EQ(owner->operand(2).value, 2);
    EXPECT_EQ(owner->operand(4).value, 4);
    EXPECT_EQ(owner->operand(31).value, 31);

    TrackedCode* targets[4];
    const uint64_t at[4] = {2, 8, 9, 31};
    for (int k = 0; k < 4; ++k) {
        targets[k] = new TrackedCode(&log);
        owner->operand(at[k]).target = targets[k];
    }
    held.release();
    ASSERT_EQ(log.dead.size(), 5u);
    EXPECT_EQ(log.dead[0], owner);
    // Released from operand 31 down, the targets join the queue of pending
    // deletes in that order and are destroyed from its end: operand 2's first.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(log.dead[size_t(k) + 1], targets[k]) << at[k];

    // A record that fills operand 5 before 2 has both of their blocks made
    // at once; its operands go last first all the same.
    auto* record = new TrackedCode(&log, 9);
    ObjectHandle<qvircode> recordHeld(record);
    TrackedCode* recordTargets[3];
    const uint64_t recordAt[3] = {5, 2, 8};
    for (int k = 0; k < 3; ++k) {
        recordTargets[k] = new TrackedCode(&log);
        OperandSlot& slot = record->operand(recordAt[k]);
        slot.target = recordTargets[k];
        EXPECT_EQ(&record->operand(recordAt[k]), &slot);
    }
    EXPECT_EQ(record->operand(5).target.get(), recordTargets[0]);
    const size_t before = log.dead.size();
    recordHeld.release();
    ASSERT_EQ(log.dead.size(), before + 4);
    EXPECT_EQ(log.dead[before], record);
    // Operand 8's target is released first and 2's last, so the queue of
    // pending deletes destroys 2's first.
    EXPECT_EQ(log.dead[before + 1], recordTargets[1]);
    EXPECT_EQ(log.dead[before + 2], recordTargets[0]);
    EXPECT_EQ(log.dead[before + 3], recordTargets[2]);

    // Breaking links walks the operands in use up to the first block never made.
    auto* c = new TrackedCode(&log, 20);
    ObjectHandle<qvircode> keep(c);
    auto* t = new TrackedCode(&log);
    c->operand(1).target = t;
    c->clearLinks();
    EXPECT_TRUE(log.saw(t));
    EXPECT_EQ(c->refCount, 1);
}

static_assert(alignof(qvircode) <= modelstorage::kGrain && alignof(IRObject) <= modelstorage::kGrain &&
              alignof(ClassObject) <= modelstorage::kGrain && alignof(FunctionObject) <= modelstorage::kGrain &&
              alignof(ArrayObject) <= modelstorage::kGrain && alignof(InstanceObject) <= modelstorage::kGrain &&
              alignof(TempalteClassObject) <= modelstorage::kGrain && alignof(ImportedFunction) <= modelstorage::kGrain);

TEST_F(Instructions, ObjectsOfMixedSizesRemadeAfterDropsNeverOverlap) {
    // Dropped objects lend their storage to the next ones of their size: the
    // storage of live objects of every size must stay apart.
    struct Wide : TrackedCode {
        char payload[600];
        using TrackedCode::TrackedCode;
    };
    std::vector<ObjectHandle<qvircode>> held;
    auto make = [&](int i) {
        qvircode* made = i % 3 == 0 ? new Wide(&log) : i % 3 == 1 ? static_cast<qvircode*>(new TrackedCode(&log))
                                                                     : new FakeVariable(&log);
        made->opcode = i;
        held.push_back(ObjectHandle<qvircode>(made));
    };
    for (int i = 0; i < 3000; ++i) make(i);
    for (size_t i = 0; i < held.size(); i += 2) held[i].release();
    for (int i = 3000; i < 4500; ++i) make(i);
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const ObjectHandle<qvircode>& h : held) {
        if (h.empty()) continue;
        const uintptr_t at = reinterpret_cast<uintptr_t>(h.get());
        const size_t size = dynamic_cast<Wide*>(h.get())          ? sizeof(Wide)
                            : dynamic_cast<FakeVariable*>(h.get()) ? sizeof(FakeVariable)
                                                                   : sizeof(TrackedCode);
        spans.push_back({at, at + size});
        // The storage is cut in 8-byte steps (an instruction is 88 bytes),
        // enough for every program-model class.
        EXPECT_EQ(at % modelstorage::kGrain, 0u);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
    EXPECT_EQ(log.dead.size(), 1500u);
}

TEST_F(Instructions, CodeListsGrownPastThePooledBlocksKeepTheirEntries) {
    // A list's block moves from pooled sizes to heap ones as it grows, and
    // a copy and a shrink go back: each entry keeps its object and count.
    std::vector<TrackedCode*> made;
    CodeVector list;
    for (int i = 0; i < 300; ++i) {
        made.push_back(new TrackedCode(&log));
        made.back()->opcode = i;
        list.push_back(ObjectHandle<qvircode>(made.back()));
    }
    CodeVector copy(list);
    list.clear();
    ASSERT_EQ(copy.count, 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(copy.data[i].get(), made[size_t(i)]);
        EXPECT_EQ(copy.data[i]->opcode, i);
        EXPECT_EQ(made[size_t(i)]->refCount, 1);
    }
    EXPECT_TRUE(log.dead.empty());
    resetCodeVector(copy);
    EXPECT_EQ(log.dead.size(), 300u);
}

// List blocks come in eight sizes per doubling from 128 bytes up to the
// largest pooled size, and a list takes the whole block, so that a block a
// list frees serves a later list of about its length: a list grown to a
// length holds the block size's worth of elements, every one kept, and a
// second list that grows to a nearby length gets the first one's block.
TEST(ModelBlocksTest, ListBlocksComeInFewSizesAndServeNearbyLengths) {
    struct Case {
        uint64_t asked, block;
    } cases[] = {{8, 8},       {120, 120},   {128, 128},   {129, 144},   {144, 144},   {256, 256},
                 {257, 288},   {1000, 1024}, {1025, 1152}, {1512, 1536}, {2040, 2048}, {2048, 2048},
                 {2049, 2049}, {100000, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(ModelBlocks::fit_bytes(c.asked), c.block);
    }
    struct Growth {
        uint64_t length, capacity, nearby;  // capacity reached; a length in the same block
    } growths[] = {{10, 15, 12}, {20, 32, 25}, {40, 72, 35}, {100, 160, 110}};
    for (const Growth& g : growths) {
        SCOPED_TRACE(g.length);
        nystl::nyvector<uint64_t, uint64_t, ModelBlocks> first, second;
        for (uint64_t i = 0; i < g.length; ++i) first.push_back(i * 7);
        EXPECT_EQ(first.capacity, g.capacity);
        EXPECT_EQ(ModelBlocks::fit_bytes(first.capacity * 8), first.capacity * 8);
        for (uint64_t i = 0; i < g.length; ++i) ASSERT_EQ(first.data[i], i * 7);
        // Filling the spare room allocates nothing.
        uint64_t* const block = first.data;
        while (first.count < first.capacity) first.push_back(1);
        EXPECT_EQ(first.data, block);
        first.clear();
#if !defined(NY_ADDRESS_CHECKED)
        for (uint64_t i = 0; i < g.nearby; ++i) second.push_back(i);
        EXPECT_EQ(second.data, block);
#endif
        second.clear();
    }
}

#if !defined(NY_ADDRESS_CHECKED)
// While the process ends with its build, a list's heap block freed when the
// list moves on is cut up like a new block once the current one is spent:
// what is cut from it lies inside it, each piece apart, and holds what is
// written to it.
TEST(ModelBlocksTest, AFreedHeapBlockIsCutUpOnceTheCurrentBlockIsSpent) {
    modelstorage::keepFreedBlocks(true);
    nystl::nyvector<uint64_t, uint64_t, ModelBlocks> list;
    for (uint64_t i = 0; i < 600; ++i) list.push_back(i);
    ASSERT_EQ(list.capacity * sizeof(uint64_t), 5144u);  // past the pooled sizes
    const uintptr_t begin = reinterpret_cast<uintptr_t>(list.data);
    const uintptr_t end = begin + 5144;
    list.clear();
    std::vector<void*> taken, inside;
    for (int i = 0; i < 400; ++i) {
        void* block = ModelBlocks::allocate(2048);
        std::memset(block, i, 2048);
        taken.push_back(block);
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        if (at >= begin && at < end) inside.push_back(block);
    }
    modelstorage::keepFreedBlocks(false);
    ASSERT_EQ(inside.size(), 2u);  // its rest, 1048 bytes, is too short for a third
    std::sort(inside.begin(), inside.end());
    for (size_t i = 0; i < inside.size(); ++i) {
        EXPECT_LE(reinterpret_cast<uintptr_t>(inside[i]) + 2048, end);
        if (i) EXPECT_LE(static_cast<char*>(inside[i - 1]) + 2048, inside[i]);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(taken[i])[0], static_cast<unsigned char>(i));
        EXPECT_EQ(static_cast<unsigned char*>(taken[i])[2047], static_cast<unsigned char>(i));
    }
    for (void* block : taken) ModelBlocks::release(block, 2048);
}
#endif

TEST_F(Instructions, ClearLinksOnASelfReference) {
    auto* c = new TrackedCode(&log, 1);
    ObjectHandle<qvircode> held(c);
    c->operand(0).target = c;
    EXPECT_EQ(c->refCount, 2);
    c->clearLinks();
    EXPECT_TRUE(c->operand(0).target.empty());
    EXPECT_EQ(c->refCount, 1);
    EXPECT_FALSE(log.saw(c));
}

// The code owner shares its word with the block of operands 2-31: it is
// the same owner, counted once, whichever came first, through a change of
// owner (to itself, to another, to none) and up to the instruction's end,
// as when it had a field of its own; the operands keep their values.
TEST_F(Instructions, CodeOwnerAndLaterOperandsShareOneWord) {
    struct Case {
        const char* name;
        int64_t operand;   // operand touched (-1: none), ...
        bool ownerFirst;   // ... after the owner was set, or before it
    } cases[] = {
        {"inline only", -1, true},   {"third, owner first", 2, true}, {"third, owner after", 2, false},
        {"near, owner first", 5, true}, {"near, owner after", 8, false}, {"far, owner first", 31, true},
        {"far, owner after", 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeathLog deaths;
        auto* first = new FakeVariable(&deaths);
        auto* second = new FakeVariable(&deaths);
        ObjectHandle<IRObject> firstHandle = asObject(first);
        ObjectHandle<IRObject> secondHandle = asObject(second);
        auto* code = new TrackedCode(&deaths, 0);
        ObjectHandle<qvircode> held(code);
        code->operand(0).initValue(10, OPK_INT);
        code->operand(1).initValue(11, OPK_INT);
        auto touch = [&] {
            if (c.operand < 0) return;
            code->operand(uint64_t(c.operand)).initValue(100 + c.operand, OPK_INT);
            code->setOperandCount(uint64_t(c.operand) + 1);
        };
        if (!c.ownerFirst) touch();
        code->setCodeOwner(firstHandle.get());
        if (c.ownerFirst) touch();
        EXPECT_EQ(code->codeOwner(), firstHandle.get());
        EXPECT_EQ(first->refCount, 2);
        // The owner stored over itself, while the instruction holds its
        // last reference, stays alive.
        firstHandle.release();
        code->setCodeOwner(code->codeOwner());
        EXPECT_EQ(static_cast<const void*>(code->codeOwner()), static_cast<const void*>(first));
        EXPECT_EQ(first->refCount, 1);
        EXPECT_FALSE(deaths.saw(first));
        // Another owner: the old one goes with its last reference.
        code->setCodeOwner(secondHandle.get());
        EXPECT_TRUE(deaths.saw(first));
        EXPECT_EQ(code->codeOwner(), secondHandle.get());
        EXPECT_EQ(second->refCount, 2);
        code->releaseCodeOwner();
        EXPECT_EQ(code->codeOwner(), nullptr);
        EXPECT_EQ(second->refCount, 1);
        code->releaseCodeOwner();  // nothing to let go
        EXPECT_EQ(code->codeOwner(), nullptr);
        // The operands are as they were made.
        EXPECT_EQ(code->operand(0).value, 10);
        EXPECT_EQ(code->operand(1).value, 11);
        if (c.operand >= 0) {
            EXPECT_EQ(code->operand(uint64_t(c.operand)).value, 100 + c.operand);
        }
        // An owner still held goes with the instruction.
        code->setCodeOwner(secondHandle.get());
        secondHandle.release();
        EXPECT_FALSE(deaths.saw(second));
        held.release();
        EXPECT_TRUE(deaths.saw(code));
        EXPECT_TRUE(deaths.saw(second));
    }
}

TEST_F(Instructions, ClearLinksReachesTheCodeOwner) {
    auto* owner = new FakeVariable(&log);
    auto* inner = new TrackedCode(&log);
    owner->operand(0).target = inner;
    owner->setOperandCount(1);
    auto* c = new TrackedCode(&log, 0);
    ObjectHandle<qvircode> held(c);
    c->setCodeOwner(asObject(owner).get());
    owner->embedded.code.push_back(held);  // owner <-> instruction cycle
    c->clearLinks();
    EXPECT_EQ(c->codeOwner(), nullptr);
    EXPECT_TRUE(log.saw(owner));
    EXPECT_TRUE(log.saw(inner));
    EXPECT_EQ(c->refCount, 1);
}

TEST_F(Instructions, ClearLinksOverALongChainDoesNotNest) {
    constexpr int kChain = 100000;
    auto* head = new TrackedCode(&log, 1);
    ObjectHandle<qvircode> held(head);
    qvircode* prev = head;
    for (int i = 1; i < kChain; ++i) {
        auto* next = new TrackedCode(&log, 1);
        prev->operand(0).target = next;
        prev = next;
    }
    prev->operand(0).target = head;  // and a cycle back to the start
    head->clearLinks();
    EXPECT_EQ(log.dead.size(), size_t(kChain - 1));
    EXPECT_EQ(head->refCount, 1);
}

TEST_F(Instructions, CodeListClearEntriesBreaksCyclesAndEmptiesTheList) {
    auto* a = new TrackedCode(&log, 1);
    auto* b = new TrackedCode(&log, 1);
    a->operand(0).target = b;
    b->operand(0).target = a;
    CodeVector list;
    list.push_back(a);
    CodeList::clearEntries(list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_TRUE(log.saw(a));
    EXPECT_TRUE(log.saw(b));
}

// A link shares its word with the displacement and the kinds: whatever
// address the linked operand has (on the stack, in the heap, in static
// storage, the highest a user address takes), the link reads back whole,
// through a copy and a hand-over too, and leaves the operand's value and
// kinds as declared; dropping it leaves no displacement behind, and an
// operand given a new value or reference has no link.  Resolution copies
// the linked operand in, displacement included.
TEST_F(Instructions, ALinkKeepsItsAddressWholeBesideTheValueAndKinds) {
    static OperandSlot inStatic = OperandSlot::immediate(5, OPK_INT);
    OperandSlot onStack = OperandSlot::immediate(6, OPK_INT);
    std::unique_ptr<OperandSlot> inHeap(new OperandSlot(OperandSlot::immediate(7, OPK_INT)));
    const uintptr_t highest = (uintptr_t(1) << 47) - sizeof(OperandSlot);
    const uintptr_t straddling = (uintptr_t(0x1234) << 32) | 0x80000010u;  // low half negative as an int32
    OperandSlot* const links[] = {&inStatic, &onStack, inHeap.get(), reinterpret_cast<OperandSlot*>(highest),
                                  reinterpret_cast<OperandSlot*>(straddling)};
    for (OperandSlot* to : links) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(to));
        OperandSlot slot = OperandSlot::immediate(-9, OPK_LONG);
        slot.writtenKind = OPK_LONG;
        slot.setLink(to);
        EXPECT_EQ(slot.link(), to);
        EXPECT_EQ(slot.value, -9);
        EXPECT_EQ(slot.kind, OPK_LONG);
        EXPECT_EQ(slot.writtenKind, OPK_LONG);
        OperandSlot copy(slot);
        EXPECT_EQ(copy.link(), to);
        OperandSlot taken;
        taken.takeFrom(copy);
        EXPECT_EQ(taken.link(), to);
        EXPECT_EQ(taken.value, -9);
        slot.setLink(nullptr);
        EXPECT_EQ(slot.link(), nullptr);
        EXPECT_EQ(slot.displacement, 0);
        EXPECT_EQ(slot.value, -9);
        copy.initValue(3, OPK_INT);
        EXPECT_EQ(copy.link(), nullptr);
        taken.initFunctionRef(ObjectHandle<qvircode>(), 8);
        EXPECT_EQ(taken.link(), nullptr);
        EXPECT_EQ(taken.displacement, 8);
    }
    auto* target = new qvircode(0);
    ObjectHandle<qvircode> held(target);
    target->imagePosition = 400;
    OperandSlot label;
    label.initFunctionRef(held, 12);
    OperandSlot jump;
    jump.setLink(&label);
    jump.resolve(100);
    EXPECT_EQ(jump.link(), nullptr);
    EXPECT_EQ(jump.displacement, 12);
    EXPECT_EQ(jump.writtenKind, OPK_OFFSET);
    EXPECT_EQ(jump.value, 400 + 12 - 100);
}

}  // namespace
