// The counted form of a for loop: a comparison of two variables as the
// condition and "++" or "--" of a variable as the step become one JLOOP that
// carries them, followed by the body and the four markers that hand control
// back to it.  The interpreter then compares and steps by itself.
#include "builtinhandles.h"
#include "candidateselect.h"
#include "jumptargets.h"
#include "nodeaccess.h"

namespace {

AstNode part(const AstNode& node, uint64_t i) { return nodeaccess::child(node.node, i); }

// Where the interpreter can find the variable itself, to read and step it
// in place: a frame slot, a captured value or a member of this.  Literals,
// registers and constants that resolution turns into immediates are not.
bool isLoopSlot(const IRResult& r) {
    switch (r.operand.kind) {
    case OPK_STACK:
    case OPK_CLOSURE:
    case OPK_OBJECT_PTR:
        break;
    default:
        return false;
    }
    return !(r.object->isFinal() && r.object->hasConstantValue());
}

}  // namespace

bool isSimpleOperandNode(const AstNode& node) {
    if (node.empty()) return false;
    return node->type == NODE_NAME || node->type == NODE_INTEGER || node->type == NODE_FLOAT;
}

OperandSlot conditionCodeOperand(const nystl::nystring& text) {
    static const char* const codes[] = {"==", "!=", "<", ">", "<=", ">="};
    for (int64_t i = 0; i < 6; ++i)
        if (text.equals_cstr(codes[i])) return OperandSlot::immediate(i, OPK_CONDITION);
    return OperandSlot::immediate(OPK_REFUSED, OPK_REFUSED);
}

bool CompileContext::compileCountedLoop(const AstNode& node, uint64_t start) {
    // ---- applicability: nothing is reported and nothing emitted ----
    AstNode condition = part(node, 1);
    AstNode step = part(node, 2);
    if (condition.empty() || step.empty() || step->extra.size() != 0 || condition->type != NODE_EXPRESSION)
        return false;
    AstNode left, right;
    if (decodeOperator(condition, &left, &right, nullptr) != OP_CMP) return false;
    if (!isSimpleOperandNode(left)) return false;

    const ObjectHandle<IRObject> byteType(builtinByteClass);
    // A variable of a numeric type that the interpreter can address.
    auto applies = [&](const AstNode& operand) {
        resolveTypeExpression(operand);
        IRResultVector candidates;
        takeResults(candidates);
        IRResult* chosen = nullptr;
        if (candidates.count == 0 || IRResultList::selectForType(candidates, KIND_VARIABLE, &chosen) != SELECT_CHOSEN ||
            !chosen)
            return false;
        if (chosen->operand.kind == OPK_REGISTER || !isLoopSlot(*chosen)) return false;
        ObjectHandle<IRObject> type = chosen->object->typeOf();
        return !type.empty() && type->acceptsType(byteType, true);
    };
    if (hasError() || !applies(left) || !applies(right)) return false;
    AstNode stepped;
    const int32_t stepCode = decodeOperator(step, &stepped, nullptr, nullptr);
    if (stepCode < OP_FINC || stepCode > OP_BDEC) return false;
    if (!isSimpleOperandNode(stepped) || !applies(stepped)) return false;
    const OperandSlot conditionCode = conditionCodeOperand(condition->text);
    if (conditionCode.kind == OPK_REFUSED) return false;
    if (hasError()) return false;

    // ---- emission into a list of its own ----
    ScratchList loop;
    SwitchedCodeList guard(this, loop.list);
    IRResultVector operands[3];
    const AstNode operandNodes[3] = {left, right, stepped};
    IRResult* chosen[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        compileNested(operandNodes[i]);
        if (hasError()) return false;
        takeResults(operands[i]);
        if (IRResultList::selectForType(operands[i], KIND_VARIABLE, &chosen[i]) != SELECT_CHOSEN || !chosen[i])
            return false;
    }
    emitResultCode(*chosen[0]);

    qvircode templ(7);
    templ.opcode = OP_JLOOP;
    templ.operand(0) = chosen[0]->operand;
    templ.operand(1) = chosen[1]->operand;
    templ.operand(2) = conditionCode;
    templ.operand(3) = chosen[2]->operand;
    templ.operand(4) = OperandSlot::immediate(stepCode == OP_FINC || stepCode == OP_BINC ? 1 : 0, OPK_CONDITION);

    OperandSlot breakSlot = unboundLabel(), unwindSlot = unboundLabel(), continueSlot = unboundLabel();
    OperandSlot* outerBreak = setBreakTarget(&breakSlot);
    OperandSlot* outerUnwind = setUnwindTarget(&unwindSlot);
    OperandSlot* outerContinue = setContinueTarget(&continueSlot);
    auto restoreTargets = [&] {
        setBreakTarget(outerBreak);
        setUnwindTarget(outerUnwind);
        setContinueTarget(outerContinue);
    };

    ObjectHandle<qvircode> jloop = newInstruction(templ, node);
    const uint64_t bodyStart = loop.list->count;
    compileStatementList(part(node, 3));
    if (hasError()) {
        restoreTargets();
        return false;
    }
    ObjectHandle<qvircode> markers[4];
    for (int i = 0; i < 4; ++i) {
        qvircode marker;
        marker.opcode = OP_JSPIN + i;
        markers[i] = newInstruction(marker, node);
    }
    bindLabel(breakSlot, markers[1], 0);
    bindLabel(unwindSlot, markers[3], 0);
    bindLabel(continueSlot, markers[2], 0);
    guard.restore();

    // The interpreter counts the exit from the end of JLOOP, where the body
    // starts: the body and the markers, nothing before the loop instruction.
    const uint64_t exit = codeBytes(*loop.list, bodyStart, loop.list->count);
    jloop->operand(5).initValue(int64_t(exit), OPK_OFFSET);
    appendCode(*loop.list);
    restoreTargets();
    if (outerUnwind) pointAt(jloop->operand(6), outerUnwind);
    else jloop->operand(6).initValue(int64_t(exit), OPK_OFFSET);  // no method around: leave the loop
    resolveJumpTargets(start, codeSize());
    for (int i = 0; i < 3; ++i) chosen[i]->checkUse(this, operandNodes[i]);
    return true;
}
