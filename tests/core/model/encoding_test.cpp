/*
 * Checks the opcode and operand kind tables, and the bytes that instruction records turn into in
 * the image. The table tests expand opcodes.def with macros of their own, so they look at the rows
 * themselves. The writing tests build qvircode records and hand them to writeAll, which assigns
 * offsets, resolves operands and then writes; a relative distance needs the offsets of both ends,
 * so that order matters. Expected bytes come from record and join, independently of the writer,
 * with opcodes and kinds given as plain numbers, so renumbering a row used there breaks these
 * tests too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "model_doubles.h"
#include "nystream.h"
#include "opcodes.h"
#include "qvircode.h"

namespace {

// ---- the tables ------------------------------------------------------------------

TEST(OpcodeTable, NumbersAreUniqueAscendingAndLeaveTheMarkBitsClear) {
    std::vector<int> numbers;
// The definitions in force at the include decide what a row of opcodes.def does. Both sorts of row
// go into one list here, so a compiler code may not reuse an instruction's number either.
#define QUARN_OPCODE(number, name, text, operands) numbers.push_back(number);
#define QUARN_COMPILER_CODE(number, name) numbers.push_back(number);
#include "opcodes.def"
    std::set<int> seen;
    for (int n : numbers) {
        EXPECT_TRUE(seen.insert(n).second) << "opcode number used twice: " << n;
        // A number reaching outside the mask would look like a smaller opcode with a mark set.
        EXPECT_EQ(uint32_t(n) & ~kOpcodeMask, 0u);
        EXPECT_LE(n, kMaxOpcode);
    }
    int previous = 0;
// QUARN_COMPILER_CODE is not defined for this include, so ascending order is demanded of the
// QUARN_OPCODE rows alone. Starting from 0 also rules out 0 as an instruction number.
#define QUARN_OPCODE(number, name, text, operands) \
    EXPECT_LT(previous, number);                   \
    previous = number;
#include "opcodes.def"

    std::set<int> kinds;
#define QUARN_OPERAND_KIND(number, name, text, inImage) EXPECT_TRUE(kinds.insert(number).second) << number;
#include "opcodes.def"
}

TEST(OpcodeTable, LookupsAnswerTheRowsOfTheTable) {
    struct Row {
        int32_t number;
        const char* listing;
        int32_t operands;
    } rows[] = {
        {OP_CALL, "call ", 2},       {OP_RET_DELESP, "ret delesp", 0}, {OP_CAST3, "cast ", 3},
        {OP_PUSH_SHORT, "push short", 1}, {OP_MEMBER, "member ", 3},    {OP_JLOOP, "JLOOP ", 7},
        {OP_XORM, "xor ", 2},        {OP_MOV_PROP, "mov_prop ", 4},  {OP_CLASS, "", 9},
        {OP_HEAP, "HEAP", -1},       {OP_SYMBOLTABLE, "SYMBOLTABLE = 0x%08X", -1},
    };
    for (const Row& r : rows) {
        const OpcodeInfo* info = opcodeInfo(r.number);
        ASSERT_NE(info, nullptr) << r.number;
        EXPECT_STREQ(info->listing, r.listing);
        EXPECT_EQ(info->operands, r.operands) << r.number;
    }
    // Gaps in the numbering, 0 and a negative number must give null, not a neighbouring row or a
    // read outside the table.
    for (int unassigned : {0, 43, 47, 50, 57, 58, 94, 95, 152, 163, -1})
        EXPECT_EQ(opcodeInfo(unassigned), nullptr) << unassigned;

    EXPECT_STREQ(operandKindInfo(OPK_SYSCLASS)->listing, "SysClass[%d]");
    EXPECT_FALSE(operandKindInfo(OPK_CODE_REF)->inImage);
    EXPECT_TRUE(operandKindInfo(OPK_NIL)->inImage);
    EXPECT_EQ(operandKindInfo(13), nullptr);
    EXPECT_EQ(OPK_OFFSET, 17);
    EXPECT_EQ(OPK_NIL, 255);
}

// ---- layout, resolution and writing ---------------------------------------------

constexpr uint64_t kImageStart = 176;

class ImageWriting : public ::testing::Test {
protected:
    // The set is static and outlasts a test, so it is emptied before the next one starts.
    void TearDown() override { LiveObjectSet::clear(); }

    // The pipeline's three passes over the records, in order.
    std::vector<uint8_t> writeAll(const std::vector<qvircode*>& records) {
        // assignImageOffset returns the position just behind the record, where the next one
        // begins. The start of 176 shows up in offsets only; the stream itself begins empty.
        uint64_t pos = kImageStart;
        for (qvircode* r : records) pos = r->assignImageOffset(nullptr, pos);
        // A record may settle only after another one has, so the pass is repeated until a whole
        // round reports success. The limit of four keeps records that never settle from looping
        // forever.
        for (int pass = 0; pass < 4; ++pass) {
            bool settled = true;
            // The call stands to the left of && so that it runs for each record, even after an
            // earlier one has reported false.
            for (qvircode* r : records) settled = r->resolveOperands(nullptr) && settled;
            if (settled) break;
        }
        nystl::nyByteStream out;
        for (qvircode* r : records) {
            uint64_t before = out.dataSize;
            uint64_t n = r->writeImage(nullptr, out, uint64_t(r->imageOffset()));
            // The returned count, the growth of the stream and imageSize must agree: the offsets
            // were laid out before writing, so a record of another size would shift those behind
            // it and falsify the distances.
            EXPECT_EQ(n, out.dataSize - before);
            EXPECT_EQ(n, r->imageSize());
        }
        return std::vector<uint8_t>(out.data, out.data + out.dataSize);
    }

    // Builds the expected bytes of one instruction: n operands take 4 + 12 * n bytes, so one
    // operand gives 16 and two give 28.
    static std::vector<uint8_t> record(uint32_t opcode, std::initializer_list<std::pair<uint32_t, int64_t>> ops) {
        std::vector<uint8_t> bytes;
        auto put = [&](uint64_t v, int n) {
            // Writes the low byte first whatever the host's byte order. A value of -20 becomes
            // 0xEC followed by seven bytes of 0xFF.
            for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        };
        put(opcode, 4);
        for (auto [kind, value] : ops) {
            put(kind, 4);
            put(uint64_t(value), 8);
        }
        return bytes;
    }

    static std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // An instruction with one operand referring to `target`.
    static qvircode* refTo(int32_t opcode, qvircode* target, int64_t displacement = 0) {
        // Returned as a bare pointer, which the caller must put into a handle.
        auto* c = new qvircode(1);
        c->opcode = opcode;
        c->operand(0).initFunctionRef(ObjectHandle<qvircode>(target), displacement);
        return c;
    }
};

TEST_F(ImageWriting, InstructionWithoutOperandsIsItsOpcodeWord) {
    ObjectHandle<qvircode> ret(new qvircode(0));
    ret->opcode = OP_RET;
    EXPECT_TRUE(ret->resolveOperands(nullptr));
    EXPECT_EQ(writeAll({ret.get()}), record(4, {}));
    EXPECT_EQ(ret->imageOffset(), int64_t(kImageStart));
}

TEST_F(ImageWriting, JumpsAreRelativeToTheEndOfTheInstruction) {
    ObjectHandle<qvircode> next(new qvircode(0));
    next->opcode = OP_RET;
    ObjectHandle<qvircode> forward(refTo(OP_JMP, next.get()));
    // jmp at 176 (16 bytes) to the ret at 192: distance 0.
    EXPECT_EQ(writeAll({forward.get(), next.get()}), join({record(77, {{17, 0}}), record(4, {})}));

    ObjectHandle<qvircode> top(new qvircode(0));
    top->opcode = OP_RET;
    ObjectHandle<qvircode> back(refTo(OP_JMP, top.get()));
    // ret at 176, jmp at 180 ending at 196: distance -20.
    EXPECT_EQ(writeAll({top.get(), back.get()}), join({record(4, {}), record(77, {{17, -20}})}));
}

TEST_F(ImageWriting, BranchPastAListLandsAfterItsLastInstruction) {
    ObjectHandle<qvircode> body(new qvircode(2));
    body->opcode = OP_ADD;
    body->operand(0).initValue(1, OPK_STACK);
    body->operand(1).initValue(2, OPK_INT);
    CodeVector list;
    list.push_back(body);
    // The branch is made before offsets exist, so it cannot hold a distance yet. The final 28 is
    // the size of the add it skips, 4 + 2 * 12.
    ObjectHandle<qvircode> skip(new qvircode(qvircode::makeBranch(OP_JE, list)));
    ObjectHandle<qvircode> after(new qvircode(0));
    after->opcode = OP_RET;
    // je at 176..192, add at 192..220, ret at 220: distance 28.
    EXPECT_EQ(writeAll({skip.get(), body.get(), after.get()}),
              join({record(84, {{17, 28}}), record(61, {{7, 1}, {0, 2}}), record(4, {})}));
}

TEST_F(ImageWriting, ClassReferencesByIdentifierOrPosition) {
    int marked = 0;
    // The hook below is a lambda without captures, so it reaches the local counter through this
    // static pointer.
    static int* markedCount;
    markedCount = &marked;
    // The hooks are global, so a copy is kept for putting them back at the end.
    ModelHooks saved = modelHooks;
    modelHooks.markUsed = [](IRObject*, CompileContext* context, const AstNode& node) {
        // writeAll passes a null context to the records, and the hook receives it unchanged.
        EXPECT_EQ(context, nullptr);
        EXPECT_TRUE(node.empty());
        ++*markedCount;
    };

    // A class with a nonzero identifier is written as kind 28 with that identifier, here 10. With
    // 0 the reference becomes a distance of kind 17: the instruction ends at 208 and the class
    // record starts at 212, which gives 4.
    ObjectHandle<qvircode> builtin(new FakeClass(10));
    ObjectHandle<qvircode> declared(new FakeClass(0));
    ObjectHandle<qvircode> useBuiltin(refTo(OP_ALLOC, builtin.get()));
    ObjectHandle<qvircode> useDeclared(refTo(OP_ALLOC, declared.get()));
    // Class records are laid out after the code (the doubles have no
    // operands): the built-in one at 208, the other at 212.
    std::vector<uint8_t> bytes = writeAll({useBuiltin.get(), useDeclared.get(), builtin.get(), declared.get()});
    // The two instructions take 16 bytes each; the class records behind them are laid out but not
    // compared.
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32),
              join({record(15, {{28, 10}}), record(15, {{17, 212 - 208}})}));
    // A reference written by identifier no longer needs the object, so resolving lets go of the
    // target.
    EXPECT_TRUE(useBuiltin->operand(0).target.empty());
    EXPECT_EQ(marked, 2);
    modelHooks = saved;
}

TEST_F(ImageWriting, ResourceReferencesAreKind27) {
    ObjectHandle<qvircode> resource(new qvircode(0));
    resource->opcode = OP_RESOURCE;
    // The resource record starts right where the push ends, so the distance is 0 and the 8 in the
    // expected bytes comes from the displacement.
    ObjectHandle<qvircode> use(refTo(OP_PUSH, resource.get(), 8));
    // push at 176..192, resource record at 192; displacement 8.
    EXPECT_EQ(writeAll({use.get(), resource.get()}), join({record(33, {{27, 8}}), record(154, {})}));
}

TEST_F(ImageWriting, FinalConstantsAreWrittenAsTheirValue) {
    auto* five = new FakeVariable();
    five->finalFlag = true;
    five->constantFlag = true;
    five->constant.initValue(5, OPK_INT);
    // A constant defined by another constant is followed through.
    auto* alias = new FakeVariable();
    alias->finalFlag = true;
    alias->constantFlag = true;
    alias->constant.initFunctionRef(ObjectHandle<qvircode>(five), 0);
    // Final without a constant value stays a reference.
    auto* plain = new FakeVariable();
    plain->finalFlag = true;
    ObjectHandle<qvircode> keepPlain(plain);

    ObjectHandle<qvircode> direct(refTo(OP_PUSH, five));
    ObjectHandle<qvircode> viaAlias(refTo(OP_PUSH, alias));
    ObjectHandle<qvircode> ref(refTo(OP_PUSH, plain));
    std::vector<uint8_t> bytes = writeAll({direct.get(), viaAlias.get(), ref.get()});
    // The third push is left out of the comparison because plain is not among the records and is
    // given no offset by writeAll; the kind chosen for it is checked instead.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32),
              join({record(33, {{0, 5}}), record(33, {{0, 5}})}));
    EXPECT_EQ(ref->operand(0).writtenKind, OPK_OFFSET);
}

TEST_F(ImageWriting, ConstantsThatLeadBackToThemselvesStillFinish) {
    auto* a = new FakeVariable();
    auto* b = new FakeVariable();
    for (FakeVariable* v : {a, b}) v->finalFlag = v->constantFlag = true;
    // Following the constants from a leads to b and back to a without reaching a value.
    // checkResolved must still return, report the slot as settled and keep the target, so the
    // operand remains a reference.
    a->constant.initFunctionRef(ObjectHandle<qvircode>(b), 0);
    b->constant.initFunctionRef(ObjectHandle<qvircode>(a), 0);
    ObjectHandle<qvircode> holdA(a), holdB(b);
    OperandSlot s;
    s.initFunctionRef(holdA, 0);
    EXPECT_TRUE(s.checkResolved());
    EXPECT_FALSE(s.target.empty());
    // The two constants hold handles on each other, so one side is cleared to break the ring
    // before the local handles go away.
    a->clearLinks();
}

TEST_F(ImageWriting, LinkedOperandsTakeTheLinkedContent) {
    ObjectHandle<qvircode> target(new qvircode(0));
    target->opcode = OP_RET;
    OperandSlot label;
    label.target = target;
    label.kind = OPK_LABEL;
    OperandSlot constant = OperandSlot::immediate(3, OPK_INT);
    // This slot is resolved before it is linked while the label is not, so the test covers links
    // to both states.
    constant.checkResolved();

    ObjectHandle<qvircode> toLabel(new qvircode(1));
    toLabel->opcode = OP_JMP;
    // The operand is given the address of a local slot, which therefore has to live until the
    // operands are resolved.
    toLabel->operand(0).setLink(&label);
    ObjectHandle<qvircode> toConstant(new qvircode(1));
    toConstant->opcode = OP_PUSH;
    toConstant->operand(0).setLink(&constant);
    // jmp 176..192, push 192..208, ret 208: the jump goes 16 bytes on.
    EXPECT_EQ(writeAll({toLabel.get(), toConstant.get(), target.get()}),
              join({record(77, {{17, 16}}), record(33, {{0, 3}}), record(4, {})}));
    // Once the content is taken over the link is dropped, so the operand no longer depends on the
    // other slot.
    EXPECT_EQ(toLabel->operand(0).link(), nullptr);
}

}  // namespace
