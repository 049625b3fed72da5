/*
 * Checks the result object that carries an expression's operand, its code list, its object and its
 * source node. The tests follow reference counts closely: copies share instructions, moves and
 * takes hand them over uncounted, and borrowed lists are left to their lender. Others cover
 * rewriting a trailing load into an in-place operation, emitting instructions, and choosing the
 * node for a use. A few replace global hooks and must put them back before they end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "irresult.h"
#include "model_doubles.h"

namespace {

// The log is a member of the fixture, so it outlives the handles local to a test body and can
// still record objects that die when the body ends.
class Results : public ::testing::Test {
protected:
    // The set of live objects is static and would otherwise carry entries over into the next test.
    void TearDown() override { LiveObjectSet::clear(); }

    static ObjectHandle<qvircode> instruction(int32_t opcode, uint64_t operands = 0) {
        auto* c = new qvircode(operands);
        c->opcode = opcode;
        return ObjectHandle<qvircode>(c);
    }

    // A result whose value is left in register 0 by a trailing load.
    static IRResult endingIn(int32_t loadOpcode) {
        IRResult r;
        r.operand.initValue(0, OPK_REGISTER);
        r.code.push_back(instruction(OP_PUSH, 1));
        // A member load has three operands and the other loads used here have two; fusion adds to
        // this number, so it must be right from the start.
        r.code.push_back(instruction(loadOpcode, loadOpcode == OP_MEMBER ? 3 : 2));
        return r;
    }

    DeathLog log;
};

TEST_F(Results, ConstructedResultIsEmpty) {
    IRResult r;
    EXPECT_TRUE(r.object.empty());
    EXPECT_TRUE(r.node.empty());
    EXPECT_EQ(r.operand.kind, 0);
    EXPECT_EQ(r.operand.value, 0);
    EXPECT_FALSE(r.hasCode());
    // An index past the end gives an empty handle instead of reading outside the list.
    EXPECT_TRUE(r.codeAt(0).empty());
}

TEST_F(Results, CopiesShareInstructions) {
    IRResult r;
    for (int i = 0; i < 3; ++i) r.code.push_back(instruction(OP_RET));
    {
        IRResult copy(r);
        ASSERT_EQ(copy.codeCount(), 3u);
        // A copy reserves exactly as many places as it has entries.
        EXPECT_EQ(copy.code.capacity, 3u);
        for (uint64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(copy.codeAt(i).get(), r.code[i].get());
            // The copy has a block of its own, but its entries point at the same instructions,
            // each now counted twice.
            EXPECT_EQ(r.code[i]->refCount, 2);
        }
    }
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(r.code[i]->refCount, 1);
    EXPECT_EQ(r.codeCount(), 3u);
}

TEST_F(Results, FusionTurnsTheTrailingLoadIntoTheInPlaceForm) {
    // Each operation has one in-place form for an element and one for a member, the latter 15
    // higher: OP_ADDM becomes 129 or 144. Increments and decrements bring no value; the others add
    // one operand.
    struct Row {
        int32_t operation;
        int32_t afterElement;
        int32_t afterMember;
        bool withValue;
    } rows[] = {
        {OP_FINC, 122, 137, false}, {OP_FDEC, 123, 138, false}, {OP_BINC, 124, 139, false},
        {OP_BDEC, 125, 140, false}, {OP_MOV, 126, 141, true},   {OP_SHLM, 127, 142, true},
        {OP_SHRM, 128, 143, true},  {OP_ADDM, 129, 144, true},  {OP_SUBM, 130, 145, true},
        {OP_MULM, 131, 146, true},  {OP_DIVM, 132, 147, true},  {OP_MODM, 133, 148, true},
        {OP_ANDM, 134, 149, true},  {OP_ORM, 135, 150, true},   {OP_XORM, 136, 151, true},
    };
    OperandSlot value = OperandSlot::immediate(9, OPK_INT);
    for (const Row& row : rows) {
        for (int32_t load : std::initializer_list<int32_t>{OP_LOAD_ELEMENT, OP_MEMBER}) {
            SCOPED_TRACE(testing::Message() << "operation " << row.operation << " after " << load);
            IRResult r = endingIn(load);
            // This raw pointer stays good because the load is rewritten where it stands, not
            // replaced.
            qvircode* last = r.code[1].get();
            uint64_t before = last->operandCount;
            ASSERT_TRUE(r.fuseIntoAccess(row.operation, row.withValue, nullptr, value));
            int32_t expected = load == OP_LOAD_ELEMENT ? row.afterElement : row.afterMember;
            EXPECT_EQ(last->opcode, expected);
            // An element load goes from two operands to three when a value is added, and a member
            // load from three to four.
            EXPECT_EQ(last->operandCount, before + (row.withValue ? 1 : 0));
            // The rewritten record has exactly the operand count of its opcode.
            EXPECT_EQ(int64_t(last->operandCount), opcodeInfo(expected)->operands);
            if (row.withValue) {
                // The value goes after the operands of the load, at the index that used to be the
                // end.
                EXPECT_EQ(last->operand(before).value, 9);
            }
            // With no template passed, nothing is inserted and the list keeps its length.
            EXPECT_EQ(r.codeCount(), 2u);
            EXPECT_TRUE(r.isInRegister0());
        }
    }
}

TEST_F(Results, FusionRefusesAndChangesNothing) {
    OperandSlot value = OperandSlot::immediate(1, OPK_INT);
    // None of these has an in-place form. The list includes 122, which is itself the result of a
    // fusion and cannot be fused again.
    for (int32_t operation : std::initializer_list<int32_t>{OP_JLOOP, OP_MOVF, OP_MOVI, OP_MOVL, OP_MOVC, OP_MOVB, OP_MOVS, OP_DBGINFO, 122, 0}) {
        IRResult r = endingIn(OP_MEMBER);
        EXPECT_FALSE(r.fuseIntoAccess(operation, true, nullptr, value)) << operation;
        // A refusal must leave the load as it was, for the caller still has to use it.
        EXPECT_EQ(r.code[1]->opcode, OP_MEMBER);
        EXPECT_EQ(r.code[1]->operandCount, 3u);
    }
    IRResult empty;
    // The operand alone would qualify, so the refusal comes from the missing code.
    empty.operand.initValue(0, OPK_REGISTER);
    EXPECT_FALSE(empty.fuseIntoAccess(OP_ADDM, true, nullptr, value));

    // Each of these breaks one condition: the value is not in register 0, it is not in a register,
    // or the last instruction is not a load. The operation itself, OP_FINC, would be accepted.
    IRResult inRegister1 = endingIn(OP_MEMBER);
    inRegister1.operand.initValue(1, OPK_REGISTER);
    IRResult immediate = endingIn(OP_MEMBER);
    immediate.operand.initValue(0, OPK_INT);
    IRResult notALoad = endingIn(OP_ADD);
    // Looping over pointers tests the results themselves, not copies of them.
    for (IRResult* r : {&inRegister1, &immediate, &notALoad}) {
        int32_t opcode = r->code[1]->opcode;
        EXPECT_FALSE(r->fuseIntoAccess(OP_FINC, false, nullptr, value));
        EXPECT_EQ(r->code[1]->opcode, opcode);
    }
}

TEST_F(Results, FusionPutsTheTemplateCopyBeforeTheRewrittenLoad) {
    IRResult r = endingIn(OP_LOAD_ELEMENT);
    qvircode popToRegister1(1);
    popToRegister1.opcode = OP_POP;
    popToRegister1.operand(0).initValue(1, OPK_REGISTER);
    AstNode templateNode = makeTestNode();
    popToRegister1.node = templateNode;
    // The value to store is named as register 1, which the inserted pop fills just before the
    // rewritten instruction reads it.
    OperandSlot saved = OperandSlot::immediate(1, OPK_REGISTER);

    ASSERT_TRUE(r.fuseIntoAccess(OP_MOV, true, &popToRegister1, saved));
    // The order is push, pop into register 1, then the store into the element. With the pop placed
    // last, the store would run before its value was in the register.
    ASSERT_EQ(r.codeCount(), 3u);
    EXPECT_EQ(r.code[1]->opcode, OP_POP);
    // The list gets a registered copy, since the template lives on the stack and ends with the
    // test. The copy keeps the template's node and has no owner.
    EXPECT_NE(r.code[1].get(), &popToRegister1);
    EXPECT_EQ(r.code[1]->node.node, templateNode.node);
    EXPECT_EQ(r.code[1]->codeOwner(), nullptr);
    EXPECT_TRUE(LiveObjectSet::contains(r.code[1].get()));
    EXPECT_EQ(r.code[2]->opcode, OP_MOV_ELEM);
}

TEST_F(Results, EmitCopyRegistersAndAttachesNodeAndOwner) {
    auto* owner = new FakeVariable(&log);
    ObjectHandle<IRObject> ownerHandle = asObject(owner);
    qvircode jump = qvircode::makeOp1(OP_JMP, 12);
    // This node differs from the one passed to emitCopy, so the checks can tell which of the two
    // ends up on the instruction.
    jump.node = makeTestNode();
    AstNode use = makeTestNode();
    IRResult r;
    ObjectHandle<qvircode> made = r.emitCopy(jump, ownerHandle, use);
    EXPECT_EQ(made->refCount, 2);  // the returned handle and the code list
    EXPECT_TRUE(LiveObjectSet::contains(made.get()));
    // The node of the emit replaces the template's own.
    EXPECT_EQ(made->node.node, use.node);
    EXPECT_EQ(made->codeOwner(), ownerHandle.get());
    EXPECT_EQ(made->operand(0).value, 12);
    EXPECT_EQ(r.code[0], made);
    // A count of zero shows that no handle was made to the template, which is a local and must not
    // be deleted through one.
    EXPECT_EQ(jump.refCount, 0);  // the template is left alone

    ObjectHandle<qvircode> bare = r.emitCopy(jump, ObjectHandle<IRObject>(), AstNode());
    // An empty node replaces the template's node too; it does not mean "keep".
    EXPECT_TRUE(bare->node.empty());
}

// A template copied or moved, operands listed, or an instruction filled by
// the caller: each way gives the same registered instruction, with the node
// and owner of the emit, placed after the ones before it.  Three operands
// put the last one outside the instruction.
TEST_F(Results, EveryWayOfEmittingGivesTheSameInstruction) {
    auto* owner = new FakeVariable(&log);
    ObjectHandle<IRObject> ownerHandle = asObject(owner);
    ObjectHandle<qvircode> jumpTarget = instruction(OP_RET);
    AstNode use = makeTestNode();
    for (uint64_t operands : {uint64_t(1), uint64_t(3)}) {
        SCOPED_TRACE(operands);
        OperandSlot slots[3];
        // The three slots cover a reference with a displacement, a negative value and a value too
        // wide for 32 bits, so a lost field or a cut value would be noticed.
        slots[0].initFunctionRef(jumpTarget, 5);
        slots[1].initValue(-7, OPK_LONG);
        slots[2].initValue(int64_t(1) << 40, OPK_INT);
        auto filledTemplate = [&](qvircode& c) {
            c.opcode = OP_MEMBER;
            for (uint64_t i = 0; i < operands; ++i) c.operand(i) = slots[i];
        };
        IRResult r;
        qvircode copied(operands);
        filledTemplate(copied);
        r.emitCopy(copied, ownerHandle, use);
        qvircode moved(operands);
        filledTemplate(moved);
        // Moving the template passes its target on, so the moved template no longer adds to the
        // target's count.
        r.emitCopy(std::move(moved), ownerHandle, use);
        if (operands == 1) r.emit(OP_MEMBER, {slots[0]}, ownerHandle, use);
        else r.emit(OP_MEMBER, {slots[0], slots[1], slots[2]}, ownerHandle, use);
        auto* filled = new qvircode(operands);
        filledTemplate(*filled);
        ObjectHandle<qvircode> last = r.emitFilled(filled, ownerHandle, use);
        // Here the instruction made by the caller goes into the list itself, not as a copy.
        EXPECT_EQ(last.get(), filled);
        EXPECT_EQ(filled->refCount, 2);  // the returned handle and the code list

        ASSERT_EQ(r.codeCount(), 4u);
        for (uint64_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const qvircode& c = *r.code[k];
            EXPECT_TRUE(LiveObjectSet::contains(r.code[k].get()));
            EXPECT_EQ(c.opcode, OP_MEMBER);
            EXPECT_EQ(c.operandCount, operands);
            EXPECT_EQ(c.node.node, use.node);
            EXPECT_EQ(c.codeOwner(), ownerHandle.get());
            // An emitted instruction has no place in the image yet, and -1 says so.
            EXPECT_EQ(c.imagePosition, -1);
            for (uint64_t i = 0; i < operands; ++i) {
                const OperandSlot& o = c.operand(i);
                EXPECT_EQ(o.kind, slots[i].kind);
                EXPECT_EQ(o.value, slots[i].value);
                EXPECT_EQ(o.displacement, slots[i].displacement);
                EXPECT_EQ(o.target.get(), slots[i].target.get());
                EXPECT_EQ(o.link(), nullptr);
            }
        }
        // The test's handle, its slot, the copied template (the moved one
        // gave its target away) and the four instructions.
        EXPECT_EQ(jumpTarget->refCount, 1 + 1 + 1 + 4);
    }
    // Templates, results and slots are gone after each round, which leaves only the test's own
    // handle.
    EXPECT_EQ(jumpTarget->refCount, 1);
}

TEST_F(Results, PendingObjectCodeIsTakenOnce) {
    auto* variable = new FakeVariable(&log);
    ObjectHandle<IRObject> v = asObject(variable);
    ObjectHandle<qvircode> pending = instruction(OP_MEMBER, 3);
    // The object's own embedded result holds code that has yet to run before the object can be
    // used.
    variable->embedded.code.push_back(pending);

    IRResult use(v);
    ObjectHandle<qvircode> own = instruction(OP_PUSH, 1);
    use.code.push_back(own);
    use.prepareCode();
    ASSERT_EQ(use.codeCount(), 2u);
    // The pending code goes ahead of the code the result already had, and the object's list is
    // left empty.
    EXPECT_EQ(use.code[0], pending);
    EXPECT_EQ(use.code[1], own);
    EXPECT_FALSE(variable->embedded.hasCode());
    // A second call finds nothing pending, so the code is not put in twice.
    use.prepareCode();
    EXPECT_EQ(use.codeCount(), 2u);

    // appendCodeOf prepares the other result and shares its entries.
    variable->embedded.code.push_back(pending);
    IRResult other(v);
    other.code.push_back(own);
    IRResult joined;
    // Preparing the other result first gives it two entries, and both lists then hold the same two
    // instructions.
    joined.appendCodeOf(other);
    ASSERT_EQ(joined.codeCount(), 2u);
    ASSERT_EQ(other.codeCount(), 2u);
    EXPECT_EQ(joined.code[0], other.code[0]);
    EXPECT_EQ(joined.code[1], other.code[1]);
    variable->embedded.clearCode();
}

TEST_F(Results, TakingCodeHandsEntriesOverWithoutCounting) {
    // The destination either starts empty (the source's block changes
    // hands) or already has code (the entries are moved after it); a
    // pending list on the source's object comes first either way.
    struct Row {
        int ownBefore;
        bool pending;
    };
    const Row rows[] = {{0, false}, {0, true}, {2, false}, {2, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ownBefore << " " << row.pending);
        auto* variable = new FakeVariable(&log);
        ObjectHandle<IRObject> v = asObject(variable);
        ObjectHandle<qvircode> pending = instruction(OP_MEMBER, 3);
        if (row.pending) variable->embedded.code.push_back(pending);
        IRResult into;
        // The order wanted is the destination's own code, the pending code, then the source's. The
        // last row gives two returns, the pending load, a push and a pop: five entries.
        std::vector<ObjectHandle<qvircode>> expected;
        for (int i = 0; i < row.ownBefore; ++i) {
            expected.push_back(instruction(OP_RET));
            into.code.push_back(expected.back());
        }
        IRResult source(v);
        ObjectHandle<qvircode> a = instruction(OP_PUSH, 1), b = instruction(OP_POP, 1);
        source.code.push_back(a);
        source.code.push_back(b);
        if (row.pending) expected.push_back(pending);
        expected.push_back(a);
        expected.push_back(b);

        std::vector<int> counts;
        // These counts include the test's own handles and the copies in the vector, so only a
        // change in them matters.
        for (const ObjectHandle<qvircode>& e : expected) counts.push_back(e->refCount);

        // Taking empties both the source and the object's pending list. A count one higher
        // afterwards would mean that an entry had been copied instead of handed over.
        into.takeCodeOf(source);
        EXPECT_FALSE(source.hasCode());
        EXPECT_FALSE(variable->embedded.hasCode());
        ASSERT_EQ(into.codeCount(), expected.size());
        for (uint64_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(into.code[i], expected[i]);
            EXPECT_EQ(expected[i]->refCount, counts[i]);  // one list let go, one took
        }
        // Nothing to take leaves the destination as it is.
        into.takeCodeOf(source);
        EXPECT_EQ(into.codeCount(), expected.size());
    }
}

TEST_F(Results, CheckUseAfterTakingPointsWhereItDidBefore) {
    // Static, because the hook is a lambda without captures and can reach only variables of static
    // storage.
    static const nyAbstractNode* seen;
    seen = nullptr;
    ModelHooks saved = modelHooks;
    modelHooks.markUsed = [](IRObject*, CompileContext*, const AstNode& node) { seen = node.node; };
    auto* variable = new FakeVariable(&log);
    ObjectHandle<IRObject> v = asObject(variable);
    AstNode own = makeTestNode(), first = makeTestNode(), given = makeTestNode();
    struct Row {
        bool withNode;
        bool firstHasNode;
        const AstNode* expected;
    };
    // The result's own node comes first, then that of its first instruction, then the one given by
    // the caller.
    const Row rows[] = {{true, true, &own}, {false, true, &first}, {false, false, &given}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.withNode << " " << row.firstHasNode);
        IRResult source(v);
        if (row.withNode) source.node = own;
        ObjectHandle<qvircode> c = instruction(OP_PUSH, 1);
        if (row.firstHasNode) c->node = first;
        source.code.push_back(c);
        IRResult into;
        into.takeCodeOf(source);
        // The code has already gone to the other result, yet in the second row the node of its
        // first instruction must still be the one reported.
        source.checkUse(nullptr, given);
        EXPECT_EQ(seen, row.expected->node);
    }
    // The hooks are global, so without this line later tests would keep calling the lambda.
    modelHooks = saved;
}

TEST_F(Results, TakingFromABorrowedListCopiesAndLeavesTheLender) {
    ObjectHandle<qvircode> shared = instruction(OP_RET);
    // Raw storage leaves the lifetime of the reference to the test: it is made with placement new
    // and ended by an explicit destructor call.
    alignas(ObjectRef<qvircode>) unsigned char storage[sizeof(ObjectRef<qvircode>)];
    auto* slot = new (storage) ObjectRef<qvircode>(shared);
    {
        IRResult view;
        view.code.data = slot;
        view.code.count = 1;
        // A capacity of all ones marks a list whose block belongs to someone else.
        view.code.capacity = ~0ull;
        IRResult into;
        into.takeCodeOf(view);
        ASSERT_EQ(into.codeCount(), 1u);
        EXPECT_EQ(into.code[0].get(), shared.get());
        // The test's handle, the lender's slot and the destination make three. The entry had to be
        // copied, because the lender still owns its reference and the block.
        EXPECT_EQ(shared->refCount, 3);
    }
    EXPECT_EQ(shared->refCount, 2);
    slot->~ObjectRef<qvircode>();
}

TEST_F(Results, Writability) {
    auto* variable = new FakeVariable(&log);
    IRResult r{asObject(variable)};
    // Only the kind changes the answer here: stack, register, heap and object pointer places can
    // be written, while strings, the exception register and constants cannot.
    struct Row {
        int32_t kind;
        int64_t value;
        bool writable;
    } rows[] = {
        {OPK_STACK, 1, true},   {OPK_REGISTER, 0, true}, {OPK_HEAP, 3, true},   {OPK_OBJECT_PTR, 2, true},
        {OPK_STRING, 8, false}, {OPK_EXCEPTION_REG, 0, false}, {OPK_INT, 4, false}, {OPK_SHORT, 4, false},
    };
    for (const Row& row : rows) {
        r.operand.initValue(row.value, 0);
        // The kind is set directly, after initValue has put the same starting state in place for
        // the row.
        r.operand.kind = row.kind;
        EXPECT_EQ(r.isWritable(), row.writable) << row.kind;
    }
    // A final variable is not writable, even in a stack place that was writable above.
    variable->finalFlag = true;
    r.operand.initValue(1, OPK_STACK);
    EXPECT_FALSE(r.isWritable());
}

TEST_F(Results, SameObjectAndUnique) {
    auto* a = new FakeVariable(&log);
    auto* b = new FakeVariable(&log);
    auto* c = new FakeVariable(&log);
    IRResult none;
    IRResult ra{asObject(a)};
    // Two results without an object do not count as the same, not even a result compared with
    // itself.
    EXPECT_FALSE(none.sameObject(none));
    EXPECT_FALSE(none.sameObject(ra));
    EXPECT_TRUE(ra.sameObject(IRResult(asObject(a))));

    IRResultVector list;
    // The objects come as a, b, a, c, b and carry their positions 0 to 4 as values.
    for (qvircode* p : {static_cast<qvircode*>(a), static_cast<qvircode*>(b), static_cast<qvircode*>(a),
                        static_cast<qvircode*>(c), static_cast<qvircode*>(b)}) {
        IRResult r{asObject(p)};
        r.operand.initValue(int64_t(list.count), OPK_INT);  // tells the copies apart
        list.push_back(r);
    }
    uniqueResults(list);
    ASSERT_EQ(list.count, 3u);
    // The first result of each object stays, in the original order: positions 0, 1 and 3.
    EXPECT_EQ(list[0].operand.value, 0);
    EXPECT_EQ(list[1].operand.value, 1);
    EXPECT_EQ(list[2].operand.value, 3);
}

TEST_F(Results, CheckUsePicksTheBestNode) {
    static const nyAbstractNode* seen;
    static int calls;
    seen = nullptr;
    calls = 0;
    ModelHooks saved = modelHooks;
    // The lambda has no captures, so it can serve as the hook only by writing to the static
    // variables above.
    modelHooks.markUsed = [](IRObject*, CompileContext*, const AstNode& node) {
        seen = node.node;
        ++calls;
    };
    auto* variable = new FakeVariable(&log);
    AstNode own = makeTestNode(), first = makeTestNode(), given = makeTestNode();

    IRResult noObject;
    noObject.checkUse(nullptr, given);
    // Without an object there is nothing to mark, so the hook is not called.
    EXPECT_EQ(calls, 0);

    IRResult r{asObject(variable)};
    r.checkUse(nullptr, given);
    EXPECT_EQ(seen, given.node);
    // The result gains better nodes step by step, and each call must prefer the newest one over
    // the node passed in.
    ObjectHandle<qvircode> firstCode = instruction(OP_PUSH, 1);
    firstCode->node = first;
    r.code.push_back(firstCode);
    r.checkUse(nullptr, given);
    EXPECT_EQ(seen, first.node);
    r.node = own;
    r.checkUse(nullptr, given);
    EXPECT_EQ(seen, own.node);
    // One call for each use that had an object.
    EXPECT_EQ(calls, 3);
    modelHooks = saved;
}

TEST_F(Results, EraseCode) {
    IRResult r;
    ObjectHandle<qvircode> codes[4] = {instruction(1), instruction(2), instruction(3), instruction(4)};
    r.insertCode(0, codes, 4);
    // A length of zero erases nothing.
    r.eraseCode(1, 0);
    EXPECT_EQ(r.codeCount(), 4u);
    // The arguments are a start and a length, so the second and third instructions go and the
    // fourth moves up to index 1.
    r.eraseCode(1, 2);
    ASSERT_EQ(r.codeCount(), 2u);
    EXPECT_EQ(r.code[0], codes[0]);
    EXPECT_EQ(r.code[1], codes[3]);
    // The erased entry was let go by the list; only the handle in the array still counts it.
    EXPECT_EQ(codes[1]->refCount, 1);
    r.eraseCode(0, r.codeCount());
    EXPECT_FALSE(r.hasCode());
    EXPECT_EQ(codes[0]->refCount, 1);
}

TEST_F(Results, ClearLinksThroughAnObjectWhoseResultLeadsBack) {
    auto* variable = new FakeVariable(&log);
    auto* target = new TrackedCode(&log);
    ObjectHandle<IRObject> v = asObject(variable);
    // The object holds a reference to itself, so counting alone would never free it.
    variable->embedded.object = v;  // the object's own result names it
    ObjectHandle<qvircode> load = instruction(OP_MEMBER, 3);
    load->setCodeOwner(v.get());
    variable->embedded.code.push_back(load);
    variable->embedded.operand.initFunctionRef(ObjectHandle<qvircode>(target), 0);

    IRResult r(v);
    r.node = makeTestNode();
    r.code.push_back(load);
    // With the test's handles released, what keeps these objects alive is the result and the loop
    // through the object's embedded result.
    load.release();
    v.release();
    r.clearLinks();
    EXPECT_TRUE(r.object.empty());
    EXPECT_FALSE(r.hasCode());
    EXPECT_TRUE(r.node.empty());
    // The pointers serve here only to look up entries in the log; the objects behind them are
    // gone.
    EXPECT_TRUE(log.saw(variable));
    EXPECT_TRUE(log.saw(target));
}

TEST_F(Results, MovesHandOverWithoutCounting) {
    auto* variable = new FakeVariable(&log);
    ObjectHandle<IRObject> object = asObject(variable);
    ObjectHandle<qvircode> target = instruction(OP_RET);
    IRResult r(object);
    r.operand.initFunctionRef(target, 4);
    for (int i = 0; i < 3; ++i) r.code.push_back(instruction(OP_PUSH, 1));
    const ObjectRef<qvircode>* block = r.code.data;
    // These baselines include the reference held by r, which is why the counts at the end of the
    // test are one lower.
    const int objectRefs = variable->refCount;
    const int targetRefs = target->refCount;

    IRResult moved(std::move(r));
    EXPECT_EQ(moved.object.get(), object.get());
    EXPECT_EQ(moved.code.data, block);  // the block changes hands, its entries are not touched
    EXPECT_EQ(moved.codeCount(), 3u);
    EXPECT_EQ(moved.operand.target.get(), target.get());
    EXPECT_EQ(moved.operand.displacement, 4);
    // The reference moved from one result to the other, so the total is unchanged.
    EXPECT_EQ(variable->refCount, objectRefs);
    EXPECT_EQ(target->refCount, targetRefs);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(moved.code[i]->refCount, 1);
    // The source must be empty afterwards, or its destructor would let go of the same references
    // again.
    EXPECT_TRUE(r.object.empty());
    EXPECT_TRUE(r.operand.target.empty());
    EXPECT_FALSE(r.hasCode());

    // Assignment lets go of what the result held before and takes the
    // other's; giving a result to itself keeps it whole.
    ObjectHandle<qvircode> old = instruction(OP_RET);
    IRResult into;
    into.code.push_back(old);
    into = std::move(moved);
    EXPECT_EQ(old->refCount, 1);
    EXPECT_EQ(into.code.data, block);
    EXPECT_EQ(variable->refCount, objectRefs);
    IRResult& self = into;
    // The reference names the same result, so this is a move onto itself; one that cleared its
    // destination first would lose everything.
    into = std::move(self);
    EXPECT_EQ(into.codeCount(), 3u);
    EXPECT_EQ(into.object.get(), object.get());
    EXPECT_EQ(target->refCount, targetRefs);

    // A result moved into a list is the list's: nothing is counted twice.
    IRResultVector list;
    for (int i = 0; i < 5; ++i) list.push_back(IRResult(object));  // grows on the way
    list.push_back(std::move(into));
    // The five results made in the loop add one reference each, while the moved one brings along
    // the reference it already had.
    EXPECT_EQ(variable->refCount, objectRefs + 5);
    EXPECT_EQ(list[5].code.data, block);
    list.clear();
    EXPECT_EQ(variable->refCount, objectRefs - 1);  // the last result held one of the original's
    EXPECT_EQ(target->refCount, targetRefs - 1);
}

// A moved result's operand arrives whole, by construction and by
// assignment, for every kind of operand; the source keeps every field but
// its target, and the destination's old target is let go.  An operand made
// for setOperand arrives whole too.
TEST_F(Results, MovedOperandArrivesWholeAndTheSourceKeepsAllButItsTarget) {
    ObjectHandle<qvircode> target = instruction(OP_RET);
    // Only its address is used, as the link of the last case.
    OperandSlot linked;
    struct Case {
        const char* name;
        OperandSlot operand;
    } cases[] = {
        {"empty", OperandSlot()},
        {"immediate", OperandSlot::immediate(-7, OPK_INT)},
        {"register", OperandSlot::immediate(0, OPK_REGISTER)},
        {"code reference", OperandSlot()},
        {"linked and resolved", OperandSlot::immediate(12, OPK_OFFSET)},
    };
    cases[3].operand.initFunctionRef(target, 24);
    // A linked operand displaces nothing of its own: its displacement holds
    // part of the link.
    cases[4].operand.setLink(&linked);
    cases[4].operand.writtenKind = 9;
    // This includes the reference held by the operand of the third case.
    const int before = target->refCount;
    // All six fields are compared, among them the link and the written kind, which a copy of just
    // kind and value would miss.
    auto same = [](const OperandSlot& a, const OperandSlot& b) {
        return a.link() == b.link() && a.target.get() == b.target.get() && a.value == b.value &&
               a.displacement == b.displacement && a.kind == b.kind && a.writtenKind == b.writtenKind;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool assign : {false, true}) {
            IRResult from;
            from.operand = c.operand;
            // Taken after the operand was copied into the source, so the moves that follow must
            // not change it.
            const int held = target->refCount;
            ObjectHandle<qvircode> old = instruction(OP_PUSH);
            IRResult into;
            into.operand.initFunctionRef(old, 0);
            if (assign) into = std::move(from);
            // In the assigning round the operand passes through both ways of moving: assigned into
            // the first result, then constructed into the second. In the other round it is
            // constructed directly, and the first result keeps its old target.
            IRResult made(std::move(assign ? into : from));
            EXPECT_TRUE(same(made.operand, c.operand));
            EXPECT_EQ(old->refCount, assign ? 1 : 2);  // assignment let go of the old target
            EXPECT_TRUE(from.operand.target.empty());
            // The source gives up its target alone; the other fields are plain values and stay as
            // they were.
            EXPECT_EQ(from.operand.link(), c.operand.link());
            EXPECT_EQ(from.operand.value, c.operand.value);
            EXPECT_EQ(from.operand.displacement, c.operand.displacement);
            EXPECT_EQ(from.operand.kind, c.operand.kind);
            EXPECT_EQ(from.operand.writtenKind, c.operand.writtenKind);
            EXPECT_EQ(target->refCount, held);  // counted once, wherever it went
        }
        // An operand made for the call is taken over the same way.
        IRResult set;
        // An earlier target is put in place so that setOperand has something to replace.
        set.operand.initFunctionRef(instruction(OP_PUSH), 0);
        const int held = target->refCount;
        set.setOperand(OperandSlot(c.operand));
        EXPECT_TRUE(same(set.operand, c.operand));
        // Only the code reference has a target, so it adds one to the count and the other cases
        // add none.
        EXPECT_EQ(target->refCount, held + (c.operand.target.empty() ? 0 : 1));
    }
    // Overwriting the operands lets go of the reference in the third case, one less than at the
    // start.
    for (Case& c : cases) c.operand.initValue(0, 0);
    EXPECT_EQ(target->refCount, before - 1);
}

TEST_F(Results, BorrowedCodeListsAreOnlyForgotten) {
    ObjectHandle<qvircode> shared = instruction(OP_RET);
    // The block holds one counted reference that belongs to someone else.
    alignas(ObjectRef<qvircode>) unsigned char storage[sizeof(ObjectRef<qvircode>)];
    auto* slot = new (storage) ObjectRef<qvircode>(shared);
    {
        IRResult view;
        view.code.data = slot;
        view.code.count = 1;
        // With this mark the view's destructor must neither release the entry nor free the block,
        // which lies on the stack.
        view.code.capacity = ~0ull;
    }
    // Still the test's handle and the slot. A view that had released its entry would leave 1, and
    // the destructor call below would then release it a second time.
    EXPECT_EQ(shared->refCount, 2);
    slot->~ObjectRef<qvircode>();
}

TEST_F(Results, ListsGrowAroundTheirResultsWithoutCounting) {
    // Growing a list moves its results as they are: every handle, operand
    // target and code block stays with its result, counted once.
    auto* variable = new FakeVariable(&log);
    ObjectHandle<IRObject> object = asObject(variable);
    ObjectHandle<qvircode> target = instruction(OP_RET);
    const int objectRefs = variable->refCount;
    const int targetRefs = target->refCount;
    IRResultVector list;
    std::vector<const ObjectRef<qvircode>*> blocks;
    for (int i = 0; i < 40; ++i) {
        // The remainders mix the shapes independently: by 3 for an object, by 2 for a target, by 4
        // for the number of instructions, by 5 for copied or moved. Result 11, for example, has an
        // object, a target with displacement 11 and three instructions, and is moved in.
        IRResult r(i % 3 ? object : ObjectHandle<IRObject>());
        if (i % 2) r.operand.initFunctionRef(target, i);
        else r.operand.initValue(i, OPK_LONG);
        for (int k = 0; k < i % 4; ++k) r.code.push_back(instruction(OP_PUSH, 1));
        // Noted before the move, since the local result no longer has the block afterwards.
        blocks.push_back(r.code.data);
        if (i % 5 == 4) list.push_back(r);  // a copy: the local keeps its own counts
        else list.push_back(std::move(r));
    }
    int withObject = 0, withTarget = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
        SCOPED_TRACE(i);
        const IRResult& r = list[i];
        EXPECT_EQ(r.object.get(), i % 3 ? object.get() : nullptr);
        withObject += i % 3 ? 1 : 0;
        if (i % 2) {
            EXPECT_EQ(r.operand.target.get(), target.get());
            EXPECT_EQ(r.operand.displacement, int32_t(i));
            ++withTarget;
        } else {
            EXPECT_TRUE(r.operand.target.empty());
            EXPECT_EQ(r.operand.value, int64_t(i));
        }
        ASSERT_EQ(r.codeCount(), i % 4);
        // Copied results have a block of their own, so only moved ones can be expected at the
        // noted address.
        if (i % 5 != 4) {
            EXPECT_EQ(r.code.data, blocks[i]);
        }
        // This holds for the copies as well, because the local result that shared their
        // instructions ended with its loop pass.
        for (uint64_t k = 0; k < r.codeCount(); ++k) EXPECT_EQ(r.code[k]->refCount, 1);
    }
    // Of 40 results, 26 have an object and 20 have a target; a growth step that counted again
    // would give more.
    EXPECT_EQ(variable->refCount, objectRefs + withObject);
    EXPECT_EQ(target->refCount, targetRefs + withTarget);
    list.clear();
    // Clearing the list brings both counts back to the start, so no reference was lost or left
    // behind while it grew.
    EXPECT_EQ(variable->refCount, objectRefs);
    EXPECT_EQ(target->refCount, targetRefs);
}

}  // namespace
