// Conditions turned into conditional jumps, the short-circuit operators "&&"
// and "||", and the control flow of if, while, do-while and for.  A
// condition leaves its code (ending in cmp) as the only pending result; the
// statement flushes it and emits the jump around code lists it compiled
// separately, so that every branch target exists when the jump is made.
#include <utility>

#include "builtinhandles.h"
#include "candidateselect.h"
#include "jumptargets.h"
#include "nodeaccess.h"
#include "variant.h"

namespace {

AstNode part(const AstNode& node, uint64_t i) { return nodeaccess::child(node.node, i); }

// The jump for a comparison text: [taken when false, taken when true];
// 0 for a text without one.
int32_t comparisonJump(const AstText& text, bool whenFalse) {
    struct Row {
        const char* text;
        int32_t whenFalse;
        int32_t whenTrue;
    };
    // In each row the two opcodes are opposites, so the table also does the inversion. For "a <
    // b", a caller that skips code on a false condition gets OP_JNB, and one that loops back on a
    // true condition gets OP_JB.
    static const Row rows[] = {
        {"<", OP_JNB, OP_JB},  {"<=", OP_JG, OP_JNG}, {">", OP_JNG, OP_JG},
        {">=", OP_JB, OP_JNB}, {"==", OP_JNE, OP_JE}, {"!=", OP_JE, OP_JNE},
    };
    for (const Row& row : rows)
        if (text.equals_cstr(row.text)) return whenFalse ? row.whenFalse : row.whenTrue;
    return 0;
}

// A missing object or an object without a type counts as not bool, so callers report an ordinary
// type error and need no null check of their own.
bool acceptsBool(const ObjectHandle<IRObject>& object) {
    if (object.empty()) return false;
    ObjectHandle<IRObject> type = object->typeOf();
    return !type.empty() && type->acceptsType(ObjectHandle<IRObject>(builtinBoolClass), true);
}

// A jump whose operand refers to the instruction itself (offset 0).
void pointJumpAt(const ObjectHandle<qvircode>& jump, const ObjectHandle<qvircode>& at) {
    jump->operand(0).initFunctionRef(at, 0);
}

}  // namespace

// On success, jump holds the opcode that fits the cmp at the end of the pending result; after an
// error neither is usable, so callers test hasError() first. The caller has to flush the result
// before it emits the jump, or the jump would come ahead of its cmp.
void CompileContext::compileCondition(const AstNode& node, int32_t& jump, bool jumpWhenFalse) {
    bool comparison = operatorCode(node) == OP_CMP;
    if (comparison) analysisFlags |= ANALYSIS_CONDITION;
    // Cleared before the nested compile so that a flag left by an earlier expression is not taken
    // for the answer of this one.
    analysisFlags &= ~uint32_t(ANALYSIS_OPERATOR_METHOD);
    compileNested(node);
    // A comparison answered by an operator method left a bool value, which
    // is tested like any other bool.
    if (analysisFlags & ANALYSIS_OPERATOR_METHOD) comparison = false;
    // Both flags are dropped before the error return, so that a failed condition does not leave
    // them set for the next expression.
    analysisFlags &= ~uint32_t(ANALYSIS_CONDITION | ANALYSIS_OPERATOR_METHOD);
    if (hasError()) return;
    IRResultVector candidates;
    takeResults(candidates);
    IRResult* chosen = nullptr;
    IRResultList::selectForType(candidates, KIND_VARIABLE, &chosen);
    if (!chosen) {
        nystl::nystring message("找不到对象:");
        diagPrintObject(this, candidates, message);
        reportError(message.c_str(), node);
        return;
    }
    IRResult r(chosen->object);
    r.takeCodeOf(*chosen);
    r.operand = chosen->operand;
    r.node = node;
    if (comparison) {
        jump = comparisonJump(node->text, jumpWhenFalse);
        if (jump == 0) {
            reportError("表达式的类型错误", node);
            return;
        }
    } else {
        if (!acceptsBool(r.object)) {
            reportError("表达式类型不是 bool ,无法参与运算", node);
            return;
        }
        // The test below compares with 1, so "equal" means true. With a false flag, 0 against 1 is
        // unequal and OP_JNE takes the jump that an if or a while wants.
        jump = jumpWhenFalse ? OP_JNE : OP_JE;
        qvircode* test = new qvircode(2);
        test->opcode = OP_CMP;
        test->operand(0) = r.operand;
        test->operand(1).initValue(1, OPK_BOOL);
        // The cmp goes through the result r, not straight into the current code list, because the
        // operand's own code is still pending there and has to run first.
        r.emitFilled(test, currentScopeOwner(this), node);
    }
    r.checkUse(this, node);
    // Clearing first leaves r as the only pending result, which the flushSingleResult() calls of
    // the statements build on.
    clearResults();
    addResult(std::move(r));
}

// Emits both tests, then a move of the undecided value, a jump over the next instruction, and a
// move of the decisive value that both tests jump to. For "a && b" with a = 1 and b = 0 the
// decisive value is 0: the first test falls through, the second matches, and the result is 0. The
// return value is 0 on success and on failure alike, so errors show only through hasError().
int32_t CompileContext::compileLogical(int32_t code, const AstNode& node) {
    AstNode left, right;
    decodeOperator(node, &left, &right, nullptr);
    // The value that decides the whole expression: false for "&&", true for "||".
    const int64_t decisive = code == kOperatorLogicalAnd ? 0 : 1;

    // One operand: its code, a comparison with the decisive value and a
    // jump taken when it matches.  The jump's target is set by the caller.
    auto testOperand = [&](const AstNode& operand, const AstNode& cmpNode) -> ObjectHandle<qvircode> {
        compileNested(operand);
        if (hasError()) return ObjectHandle<qvircode>();
        IRResultVector candidates;
        takeResults(candidates);
        if (candidates.count == 0 || candidates.data[0].object.empty()) {
            reportError("错误的表达式", operand);
            return ObjectHandle<qvircode>();
        }
        IRResult& r = candidates.data[0];
        if (!acceptsBool(r.object)) {
            reportError("表达式类型不是 bool ,无法参与运算", operand);
            return ObjectHandle<qvircode>();
        }
        // Unlike compileCondition, this writes the operand's code out at once. The left test and
        // its jump must already stand in the list before any code of the right operand, or the
        // right side would run even when the left one decides.
        emitResultCode(r);
        r.checkUse(this, operand);
        qvircode* test = new qvircode(2);
        test->opcode = OP_CMP;
        test->operand(0) = r.operand;
        test->operand(1).initValue(decisive, OPK_BOOL);
        newFilled(test, cmpNode);
        qvircode* decided = new qvircode(1);
        decided->opcode = OP_JE;
        return newFilled(decided, node);
    };

    ObjectHandle<qvircode> first = testOperand(left, node);
    if (first.empty()) return 0;
    ObjectHandle<qvircode> second = testOperand(right, AstNode());
    if (second.empty()) return 0;
    // Reached only when neither operand matched, so the value is the opposite of the decisive one:
    // 1 for "&&", 0 for "||".
    newFilled(qvircode::newOp105(0, OperandSlot::immediate(1 - decisive, OPK_BOOL)), node);
    // Built before it is emitted because the jump in front needs its image size as the distance to
    // skip. The two test jumps are pointed at it afterwards, once it exists in the list.
    const qvircode decidedMove = qvircode::makeOp105(0, OperandSlot::immediate(decisive, OPK_BOOL));
    newInstruction(qvircode::makeOp1(OP_JMP, int64_t(decidedMove.imageSize())), node);
    ObjectHandle<qvircode> decided = newInstruction(decidedMove, node);
    pointJumpAt(first, decided);
    pointJumpAt(second, decided);

    IRObject* value = new (std::nothrow) IRObject(IRObject::TemporaryTag{}, ObjectHandle<IRObject>(builtinBoolClass));
    if (!value) {
        reportError("内存溢出", node);
        return 0;
    }
    registerLiveObject(value);
    IRResult r{ObjectHandle<IRObject>(value)};
    r.node = node;
    // Both moves above are made with 0 as their first argument, so the value is found in register
    // 0 whichever path ran.
    r.operand = OperandSlot::immediate(0, OPK_REGISTER);
    clearResults();
    addResult(std::move(r));
    return 0;
}

void CompileContext::compileIf(const AstNode& node) {
    int32_t jump = OP_JE;
    compileCondition(part(node, 0), jump, true);
    if (hasError()) return;
    flushSingleResult();

    const AstNode elseBranch = part(node, 2);
    // A third child that is present but empty counts as no else.
    const bool hasElse = node->children.size() == 3 && !elseBranch.empty();
    // Each branch in a list of its own, with its own return-path region.
    auto compileBranch = [&](ScratchList& into, const AstNode& branch, uint8_t kind) {
        CodeListGuard guard;
        switchCodeList(into.list, &guard);
        FlowRegion region(this, kind);
        // The scope is released per branch, so what the then branch declares is gone before the
        // else branch is compiled.
        uint64_t mark = scopeMark();
        compileStatementList(branch);
        scopeRelease(mark);
        region.leave();
        guard.restore();
        return !hasError();
    };

    ScratchList thenList;
    if (!compileBranch(thenList, part(node, 1), hasElse ? FLOW_TWO_WAY : FLOW_ONE_WAY)) return;
    if (!hasElse) {
        // The branch is made from the finished then list and emitted before that list is appended,
        // so a false condition passes over the whole of it.
        newFilled(qvircode::newBranch(jump, *thenList.list), AstNode());
        appendCode(*thenList.list);
        return;
    }
    ScratchList elseList;
    if (!compileBranch(elseList, elseBranch, FLOW_TWO_WAY)) return;
    // The then list ends with the jump over the else code; the condition's
    // jump, a branch over the then list, lands on the first else instruction.
    {
        CodeListGuard guard;
        switchCodeList(thenList.list, &guard);
        // This jump has to join the then list before the conditional branch over that list is
        // made. With three instructions in the then branch, the conditional branch must pass four;
        // otherwise a false condition would land on this jump and skip the else code too.
        newFilled(qvircode::newBranch(OP_JMP, *elseList.list), elseBranch);
        guard.restore();
    }
    newFilled(qvircode::newBranch(jump, *thenList.list), elseBranch);
    appendCode(*thenList.list);
    appendCode(*elseList.list);
}

void CompileContext::compileWhile(const AstNode& node) {
    uint64_t mark = scopeMark();
    LoopTargets targets(this, true);
    targets.install();
    const uint64_t start = codeSize();
    int32_t jump = OP_JE;
    compileCondition(part(node, 0), jump, true);
    if (hasError()) return;
    flushSingleResult();
    // Read only after the flush, since the condition's first instruction is not in the list before
    // that. A handle is kept because the back jump is made while another code list is current.
    ObjectHandle<qvircode> top = *codeAt(start);

    ScratchList body;
    {
        CodeListGuard guard;
        switchCodeList(body.list, &guard);
        compileStatementList(part(node, 1));
        if (!hasError()) {
            // The back jump is part of the body list, so the exit branch made from that list
            // passes over it as well and leaves the loop.
            qvircode back(1);
            back.opcode = OP_JMP;
            newInstruction(back, AstNode())->operand(0).initFunctionRef(top, 0);
        }
        guard.restore();
    }
    if (hasError()) return;
    newFilled(qvircode::newBranch(jump, *body.list), AstNode());
    appendCode(*body.list);

    // The back jump is now the last instruction, so break lands behind the loop, while continue
    // goes to the top and tests the condition again.
    bindAfter(targets.breakSlot, lastInstruction());
    bindLabel(targets.continueSlot, top, 0);
    resolveJumpTargets(start, codeSize());
    targets.restore();
    scopeRelease(mark);
}

void CompileContext::compileDoWhile(const AstNode& node) {
    uint64_t mark = scopeMark();
    LoopTargets targets(this, true);
    targets.install();
    const uint64_t start = codeSize();
    compileStatementList(part(node, 0));
    if (hasError()) return;
    int32_t jump = OP_JE;
    // Remembered for continue, which must still evaluate the condition and so cannot go to the top
    // of the body.
    const uint64_t conditionStart = codeSize();
    // Here the jump is taken when the condition is true, since it leads back: "while (i < 3)"
    // yields OP_JB, and a false condition simply falls out of the loop.
    compileCondition(part(node, 1), jump, false);
    if (hasError()) return;
    flushSingleResult();

    qvircode back(1);
    back.opcode = jump;
    // Fetched after the condition is flushed, so an instruction exists at start even if the body
    // produced no code; the loop then repeats the condition alone.
    ObjectHandle<qvircode> top = *codeAt(start);
    newInstruction(back, AstNode())->operand(0).initFunctionRef(top, 0);

    bindAfter(targets.breakSlot, lastInstruction());
    bindLabel(targets.continueSlot, *codeAt(conditionStart), 0);
    resolveJumpTargets(start, codeSize());
    targets.restore();
    scopeRelease(mark);
}

void CompileContext::compileFor(const AstNode& node) {
    LoopTargets targets(this, true);
    uint64_t mark = scopeMark();
    const uint64_t start = codeSize();
    compileStatementList(part(node, 0));
    if (hasError()) return;
    // The counted form is tried first and, on true, has dealt with the rest of the loop. False can
    // mean either "not such a loop" or an error, hence the check that follows; the general form
    // installs its jump targets only after that.
    if (compileCountedLoop(node, start)) {
        scopeRelease(mark);
        return;
    }
    if (hasError()) return;

    targets.install();
    // Kept as an index because nothing may stand there yet: without a condition, the first
    // instruction at this place arrives only when the body list is appended.
    const uint64_t top = codeSize();
    AstNode condition = part(node, 1);
    const bool hasCondition = !condition.empty() && condition->type != NODE_EMPTY;
    int32_t jump = 0;
    if (hasCondition) {
        AstNode call = findCallExpression(condition);
        if (!call.empty())
            reportHint("性能建议:循环体中未变更的重复Call操作将影响性能, 建议替换为变量.", call);
        jump = OP_JE;
        compileCondition(condition, jump, true);
        if (hasError()) return;
        flushSingleResult();
    }

    ScratchList body;
    ObjectHandle<qvircode> back, stepFirst;
    {
        CodeListGuard guard;
        switchCodeList(body.list, &guard);
        compileStatementList(part(node, 3));
        // The step follows the body in the same list, and its position is noted so that continue
        // runs the step before the next test.
        const uint64_t stepStart = body.list->count;
        AstNode step = part(node, 2);
        if (!hasError() && !step.empty() && step->type != NODE_EMPTY) compileStatementList(step);
        if (!hasError()) {
            qvircode jumpBack(1);
            jumpBack.opcode = OP_JMP;
            back = newInstruction(jumpBack, AstNode());
            // Looked up after the back jump is added, so the index is valid even without a step;
            // continue then goes straight to the back jump.
            stepFirst = body.list->data[stepStart];
        }
        guard.restore();
    }
    if (hasError()) return;
    if (hasCondition) newFilled(qvircode::newBranch(jump, *body.list), AstNode());
    appendCode(*body.list);
    // Set only now because the target may be the body's own first instruction, as in "for (;;)",
    // and that has an index in the current list only after the append.
    back->operand(0).initFunctionRef(*codeAt(top), 0);

    bindAfter(targets.breakSlot, back);
    bindLabel(targets.continueSlot, stepFirst, 0);
    targets.restore();
    resolveJumpTargets(start, codeSize());
    scopeRelease(mark);
}
