/*
 * Checks how instructions get into the context's code lists and how they are altered there. New
 * instructions go to the current list, which is the main list until a guarded call redirects it;
 * restoring the guards in reverse order brings back the earlier state. Candidate results carry
 * code of their own, which reaches a list only when it is flushed or taken. Jumps start as
 * operands linked to label slots owned by the test, and a later pass over a range of instructions
 * turns those links into code references.
 */
#include "sema_fixture.h"

namespace {

class CodeLists : public SemaTest {
protected:
    // Fills a temporary template and returns the instruction the context made from it, so the
    // template may go out of scope. Without a node argument the instruction gets the empty node.
    ObjectHandle<qvircode> emit(int32_t opcode, uint64_t operands = 0, const AstNode& at = AstNode()) {
        qvircode t(operands);
        t.opcode = opcode;
        return context->newInstruction(t, at);
    }
    // Reduces a list to its opcodes in order, so contents and order can be compared in one
    // expectation.
    std::vector<int32_t> opcodes(const CodeVector& list) const {
        std::vector<int32_t> out;
        for (uint64_t i = 0; i < list.count; ++i) out.push_back(list.data[i]->opcode);
        return out;
    }
};

TEST_F(CodeLists, NewInstructionCopiesTheTemplateAndTakesNodeAndScopeOwner) {
    ObjectHandle<IRObject> method = variable("m");
    // The owner of the innermost scope becomes the code owner of new instructions; once the scope
    // is popped at the end, the owner is null.
    context->scopes.pushScope(method, TABLE_SCOPE);
    qvircode t(uint64_t(2));
    t.opcode = OP_ENTRY;
    // One plain value and one reference with a displacement, so the copy is checked for both forms
    // of operand.
    t.operand(0).initValue(5, OPK_LONG);
    t.operand(1).initFunctionRef(ObjectHandle<qvircode>(method), 8);
    // Differs from the node passed to newInstruction, which shows below that the argument wins
    // over the template's node.
    t.node = node(NODE_NAME, "template");
    AstNode at = node(NODE_NAME, "here");
    ObjectHandle<qvircode> made = context->newInstruction(t, at);
    ASSERT_EQ(context->codeSize(), 1u);
    EXPECT_EQ(context->lastInstruction(), made);
    EXPECT_EQ(made->opcode, OP_ENTRY);
    EXPECT_EQ(made->operandCount, 2u);
    EXPECT_EQ(made->operand(0).value, 5);
    EXPECT_EQ(made->operand(1).target, method);
    EXPECT_EQ(made->operand(1).displacement, 8);
    EXPECT_EQ(made->node.node, at.node);
    EXPECT_EQ(made->codeOwner(), method.get());
    // newInstruction registers its result as a live object; an instruction created directly with
    // new has to be registered by hand, as AppendEraseAndFlush does.
    EXPECT_TRUE(LiveObjectSet::contains(smartCoreOf(made.get())));

    ObjectHandle<qvircode> bare = emit(OP_EXIT);
    EXPECT_TRUE(bare->node.empty());
    EXPECT_EQ(bare->operandCount, 0u);
    context->scopes.popScope();
    EXPECT_EQ(emit(OP_EXIT)->codeOwner(), nullptr);
}

TEST_F(CodeLists, GuardsRestoreInReverseOrder) {
    CodeVector* main = context->mainCode;
    CodeVector* cls = context->classCode;

    CodeListGuard entered;
    // Index 1 selects the class list. Entering adds one entry to codeListStack and the guard's
    // restore removes it.
    context->enterCodeList(1, &entered);
    EXPECT_EQ(context->currentCodeList(), cls);
    EXPECT_EQ(context->codeListStack.count, 1u);
    entered.restore();
    EXPECT_EQ(context->currentCodeList(), main);
    EXPECT_EQ(context->codeListStack.count, 0u);
    entered.restore();  // a second restore does nothing
    EXPECT_EQ(context->codeListStack.count, 0u);

    CodeVector l, m;
    CodeListGuard first, second;
    // switchCodeList moves only the current list, while replaceInitList swaps the list that
    // classCode points to. With l current, the swap leaves emission alone.
    context->switchCodeList(&l, &first);
    context->replaceInitList(&m, &second);
    EXPECT_EQ(context->classCode, &m);
    EXPECT_EQ(context->currentCodeList(), &l);  // the class list was not current
    second.restore();
    first.restore();
    EXPECT_EQ(context->classCode, cls);
    EXPECT_EQ(context->currentCodeList(), main);

    // While the class list is current, replacing it moves the current list too.
    CodeListGuard toClass, replaced;
    context->enterCodeList(1, &toClass);
    context->replaceInitList(&m, &replaced);
    EXPECT_EQ(context->currentCodeList(), &m);
    // Each guard undoes just its own step: this one puts cls back as class list and current list,
    // and toClass then returns to main.
    replaced.restore();
    EXPECT_EQ(context->currentCodeList(), cls);
    toClass.restore();
    EXPECT_EQ(context->currentCodeList(), main);

    // A guard that was never handed to the context restores nothing, so restore() may be called
    // unconditionally.
    CodeListGuard never;
    never.restore();
    EXPECT_EQ(context->currentCodeList(), main);
}

TEST_F(CodeLists, AppendEraseAndFlush) {
    emit(1);
    emit(2);
    emit(3);
    emit(4);
    // Removes the entries at index 1 and 2, which hold opcodes 2 and 3, and the tail closes up to
    // {1, 4}.
    context->eraseCode(1, 2);
    EXPECT_EQ(opcodes(*context->mainCode), (std::vector<int32_t>{1, 4}));
    context->eraseCode(1, 1);
    EXPECT_EQ(opcodes(*context->mainCode), (std::vector<int32_t>{1}));

    // appendInitCode answers where the appended code starts in the class list.
    CodeVector init;
    qvircode t;
    t.opcode = 7;
    init.push_back(ObjectHandle<qvircode>(new qvircode(t)));
    registerLiveObject(init.data[0].get());
    EXPECT_EQ(context->appendInitCode(init), 0u);
    init.push_back(context->classCode->data[0]);
    EXPECT_EQ(context->appendInitCode(init), 1u);
    EXPECT_EQ(init.count, 0u);
    // Also proves that the first append emptied init: had its instruction stayed there, the second
    // call would have added two and the count would be 3.
    EXPECT_EQ(context->classCode->count, 2u);

    // Two candidates: nothing is emitted and both stay.
    IRResult a(variable("a")), b(variable("b"));
    // Gives a one instruction with opcode 7, so a flush that emits would show as growth of the
    // main list.
    a.emitCopy(t, ObjectHandle<IRObject>(), AstNode());
    context->addResult(a);
    context->addResult(b);
    context->flushSingleResult();
    EXPECT_EQ(context->resultCount(), 2u);
    EXPECT_EQ(context->codeSize(), 1u);
    context->clearResults();
    // As the only candidate, a has its code emitted and the results are cleared; the main list
    // goes from {1} to {1, 7}.
    context->addResult(a);
    context->flushSingleResult();
    EXPECT_EQ(context->resultCount(), 0u);
    EXPECT_EQ(opcodes(*context->mainCode), (std::vector<int32_t>{1, 7}));

    OperandSlot out;
    IRResult value(variable("v"));
    value.operand.initValue(0, OPK_REGISTER);
    value.emitCopy(t, ObjectHandle<IRObject>(), AstNode());
    // Appends the value's code to the current list, hands its operand to out and leaves the value
    // without code, so the same code cannot be emitted twice.
    context->emitAndTakeValue(&value, out);
    EXPECT_EQ(out.kind, OPK_REGISTER);
    EXPECT_EQ(value.codeCount(), 0u);
    EXPECT_EQ(context->codeSize(), 3u);
    // A null result is accepted; the test only needs the call to return.
    context->emitAndTakeValue(nullptr, out);
}

TEST_F(CodeLists, JumpsBindToPlacedLabelsOnly) {
    ObjectHandle<qvircode> target = emit(OP_EXIT);
    OperandSlot bound, unbound;
    bound.initValue(0, OPK_LABEL);
    bound.target = target;
    bound.displacement = 4;
    // This label never gets a target, which is what marks it as not placed.
    unbound.initValue(0, OPK_LABEL);
    qvircode jump(uint64_t(2));
    jump.opcode = 84;
    jump.operand(0).setLink(&bound);
    jump.operand(1).setLink(&unbound);
    ObjectHandle<qvircode> j = context->newInstruction(jump, AstNode());

    // The range excludes its end, so (1, 1) is empty and the jump at index 1 keeps its link; (0,
    // 2) covers both instructions.
    context->resolveJumpTargets(1, 1);
    EXPECT_EQ(j->operand(0).link(), &bound);
    context->resolveJumpTargets(0, 2);
    EXPECT_EQ(j->operand(0).link(), nullptr);
    EXPECT_EQ(j->operand(0).kind, OPK_CODE_REF);
    EXPECT_EQ(j->operand(0).target, target);
    EXPECT_EQ(j->operand(0).displacement, 4);
    // With no target to bind to, the operand keeps its link instead of becoming a reference to
    // nothing.
    EXPECT_EQ(j->operand(1).link(), &unbound);
}

// A link binds wherever it sits among the operands in use (inline, the third,
// the block of 3-8 and the one after it), whatever else the instruction has;
// a slot past the operand count is not an operand and keeps its link.
TEST_F(CodeLists, JumpsBindInEveryOperandInUseAndNowhereElse) {
    ObjectHandle<qvircode> target = emit(OP_EXIT);
    OperandSlot label;
    label.initValue(0, OPK_LABEL);
    label.target = target;
    label.displacement = 2;
    struct Case {
        uint64_t count;
        // Zero-based index of the linked operand, so it has to be below count.
        uint64_t linked;
    };
    // The pairs sit on the edges of the operand storage: 2 is the third operand, 3 and 8 the ends
    // of the block, 9 the first slot after it and 31 the last of 32. Low indexes in long
    // instructions check that a large count does not hide them.
    const Case cases[] = {{1, 0}, {2, 0}, {2, 1}, {3, 2}, {4, 3}, {9, 3}, {9, 8}, {10, 9}, {32, 9}, {32, 31}, {32, 2}};
    std::vector<ObjectHandle<qvircode>> jumps;
    for (const Case& c : cases) {
        qvircode jump(c.count);
        jump.opcode = 84;
        jump.operand(c.linked).setLink(&label);
        jumps.push_back(context->newInstruction(jump, AstNode()));
    }
    // Operand 1 linked, then the count drops to 1: slot 1 is out of use.
    qvircode shrunk(uint64_t(2));
    shrunk.opcode = 84;
    shrunk.operand(1).setLink(&label);
    ObjectHandle<qvircode> cut = context->newInstruction(shrunk, AstNode());
    cut->setOperandCount(1);
    // Several operands of one instruction linked, with an empty one between.
    qvircode several(uint64_t(12));
    several.opcode = 84;
    // Covers both inline slots, the middle of the block and the storage after it within one
    // instruction.
    for (uint64_t k : {0u, 1u, 5u, 11u}) several.operand(k).setLink(&label);
    ObjectHandle<qvircode> many = context->newInstruction(several, AstNode());

    context->resolveJumpTargets(0, context->codeSize());
    for (size_t i = 0; i < jumps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "count " << cases[i].count << ", linked " << cases[i].linked);
        const OperandSlot& slot = jumps[i]->operand(cases[i].linked);
        EXPECT_EQ(slot.link(), nullptr);
        EXPECT_EQ(slot.kind, OPK_CODE_REF);
        EXPECT_EQ(slot.target, target);
        EXPECT_EQ(slot.displacement, 2);
        for (uint64_t k = 0; k < cases[i].count; ++k) {
            if (k == cases[i].linked) continue;
            // Kind 0 is what an operand has when nothing was set, so binding wrote to the linked
            // slot alone.
            EXPECT_EQ(jumps[i]->operand(k).kind, 0) << "operand " << k;
        }
    }
    // Raising the count brings slot 1 back into use; its link is intact, so it was skipped, not
    // cleared.
    cut->setOperandCount(2);
    EXPECT_EQ(cut->operand(1).link(), &label);
    for (uint64_t k = 0; k < 12; ++k) {
        const bool linked = k == 0 || k == 1 || k == 5 || k == 11;
        EXPECT_EQ(many->operand(k).kind, linked ? OPK_CODE_REF : 0) << "operand " << k;
        EXPECT_EQ(many->operand(k).link(), nullptr) << "operand " << k;
    }
}

}  // namespace
