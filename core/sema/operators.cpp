// The built-in operators, operator overloading, comparisons used as values
// and the conditional operator.  Every built-in operator emits one
// instruction whose opcode is its operator code and leaves its value in eax;
// the right operand's code runs before the left operand's.
#include "candidateselect.h"
#include "expressionsupport.h"
#include "nodeaccess.h"
#include "variant.h"

namespace {

// Compiles operator expressions in two stages: one candidate is chosen for each operand, then an
// operator method is looked for, and failing that a built-in instruction is checked and emitted.
// Values pass through the context's result list, while an operand's code travels inside its result
// until the pieces are joined in running order. Failures are reported where they occur, so callers
// test hasError after nested work. A comparison is left bare for a condition or turned into 1 or
// 0, as an analysis flag says. The conditional operator compiles its branches into separate lists
// so that jumps over them can be built.
const char kTypeNotSupported[] = "类型不支持该操作";

// One operand of an operator: compiled into a list of its own, which then
// goes in front of the chosen candidate's code.  The chosen candidate is
// moved out of the list; its object stays behind, which is all that the
// overload lookup reads of the list until it finds an operator method (it
// then puts the candidate back whole).  `picked` is its position.
bool compileOperand(CompileContext* c, const AstNode& node, IRResultVector& candidates, IRResult& chosen,
                    uint64_t& picked) {
    // Catches the operand's code apart from the caller's list, because its place in the running
    // order is settled later, when both operands are known.
    CodeVector direct;
    CodeListGuard guard;
    c->switchCodeList(&direct, &guard);
    c->compileNested(node);
    // Restored before the error test, so that each return below leaves the caller's code list in
    // place.
    guard.restore();
    if (c->hasError()) return false;
    c->takeResults(candidates);
    c->preferPlainValue(candidates, node);
    if (candidates.count == 0) {
        c->reportError("找不到对象", node);
        return false;
    }
    // The code in direct belongs to the operand as a whole. With two or more candidates left there
    // is no telling which one it should go with.
    if (direct.count != 0 && candidates.count >= 2) {
        c->reportError("无法确定对象", node);
        return false;
    }
    IRResult* selected = nullptr;
    if (IRResultList::selectForType(candidates, KIND_VARIABLE, &selected) != SELECT_CHOSEN) {
        c->reportError("找不到对象", node);
        return false;
    }
    selected->insertCodeList(0, direct);
    chosen = std::move(*selected);
    selected->object = chosen.object;
    // resolveOverload uses this index to put the moved candidate back into its own slot.
    picked = uint64_t(selected - candidates.data);
    return true;
}

// An operator method's name, put together on the stack and lent to the
// lookups as a borrowed text: operators are compiled by the ten thousand,
// their texts are a few bytes long and the lookups keep no name.  A longer
// text is copied as usual.
class OperatorName : public nystl::nystring {
public:
    OperatorName(const char* text, uint64_t n, char suffix) : nystl::nystring(nystl::nystring::no_storage) {
        const uint64_t total = n + (suffix ? 1 : 0);
        // One byte is kept for the closing zero: 15 characters, suffix included, fit the buffer,
        // and 16 take the copying path.
        if (total + 1 > sizeof local) {
            append_len(text, n);
            if (suffix) append_len(&suffix, 1);
            if (data == nullptr) push_back(0);
            return;
        }
        if (n) std::memcpy(local, text, n);
        if (suffix) local[n] = suffix;
        local[total] = 0;
        data = local;
        length = total;
        count = total + 1;
        capacity = nystl::NYSTRING_BORROWED;
    }
    // A copy's data would point into the local buffer of its source. Declaring this assignment
    // also hides those of the base, which the using line brings back for the later change of name.
    OperatorName(const OperatorName&) = delete;
    OperatorName& operator=(const OperatorName&) = delete;
    using nystl::nystring::operator=;

private:
    char local[16];
};

void reportTypes(CompileContext* c, std::initializer_list<ObjectHandle<IRObject>> types, const AstNode& node) {
    nystl::nystring message(kTypeNotSupported);
    ObjectHandleVector list;
    for (const ObjectHandle<IRObject>& t : types) list.push_back(t);
    diagMethodCandidates(list, message);
    c->reportError(message.c_str(), node);
}

}  // namespace

// ---- operator overloading ---------------------------------------------------------------------

bool CompileContext::resolveOverload(IRResultVector& left, IRResult* right, const AstNode& node) {
    // For callers whose left list is still whole: nothing was moved out, hence the null pointer
    // and an index that is not read.
    AstNode leftNode, rightNode;
    int32_t count = 0;
    const int32_t code = decodeOperator(node, &leftNode, &rightNode, &count);
    return resolveOverload(left, right, node, code, leftNode, nullptr, 0);
}

bool CompileContext::resolveOverload(IRResultVector& left, IRResult* right, const AstNode& node, int32_t code,
                                     const AstNode& leftNode, const IRResult* movedOut, uint64_t movedIndex) {
    // The operator text without surrounding blanks.
    const AstText& text = node->text;
    // Two indexes cut the blanks without a copy. The text " - " ends with from 1 and to 2, leaving
    // "-"; blanks alone end with from equal to to and length 0.
    uint64_t from = 0, to = text.length;
    while (from < to && (text.data()[from] == ' ' || text.data()[from] == '\t')) ++from;
    while (to > from && (text.data()[to - 1] == ' ' || text.data()[to - 1] == '\t')) --to;
    const char* const trimmed = text.data() + from;
    const uint64_t trimmedLength = to - from;
    auto textIs = [&](const char* s, uint64_t n) {
        return trimmedLength == n && std::memcmp(trimmed, s, n) == 0;
    };
    // A program's binary plus is declared as "+b" (its unary form as "+f"),
    // while the built-in classes declare theirs as "+": both are looked up,
    // the program's first.
    const bool binaryPlus = code == OP_ADD && textIs("+", 1) && !nodeaccess::child(node.node, 0).empty();
    // The suffix tells apart forms that share a sign. a - b has a first child and looks for "-b",
    // a minus without one looks for "-f", and "++" with OP_FINC looks for "++f".
    char suffix = 0;
    if (textIs("++", 2) || textIs("--", 2) || textIs("-", 1)) {
        if (code == OP_FINC || code == OP_FDEC) suffix = 'f';
        else if (code == OP_BINC || code == OP_BDEC) suffix = 'b';
        else if (code == OP_SUB) suffix = nodeaccess::child(node.node, 0).empty() ? 'f' : 'b';
    }
    OperatorName name(trimmed, trimmedLength, suffix);
    // Leftover results must go, since takeResults below would hand them over as if they were
    // operator methods.
    clearResults();
    IRResultVector found;
    const OperatorName binaryPlusName("+b", 2, 0);
    // Most operands are of classes without any operator method: their
    // lookup would add nothing, and is passed over.
    const bool operatorName = MemberTable::isOperatorName(name);
    for (uint64_t i = 0; i < left.count; ++i) {
        IRResult& c = left.data[i];
        if (c.object.empty()) continue;
        if (operatorName && !c.object->mayHaveOperatorMembers()) {
            // Each pass replaces found and does not add to it. Clearing here gives a candidate
            // that is passed over the same effect as a search without a match, so the shortcut
            // does not change the outcome.
            if (found.count) found.clear();
            continue;
        }
        // Searched first so that its methods stand first in the results; the choice below stops at
        // the first method that fits.
        if (binaryPlus) c.object->findMemberCall(this, ObjectHandle<IRObject>(), nullptr, 7, 0, binaryPlusName, node);
        c.object->findMemberCall(this, ObjectHandle<IRObject>(), nullptr, 7, 0, name, node);
        found.clear();
        takeResults(found);
    }
    if (found.count == 0) return false;
    bool chosen = false;
    const ObjectHandle<IRObject> rightType =
        right && !right->object.empty() ? right->object->typeOf() : ObjectHandle<IRObject>();
    for (uint64_t i = 0; i < found.count && !chosen; ++i) {
        const ObjectHandle<IRObject>& f = found.data[i].object;
        if (f.empty() || !f->isKind(KIND_FUNCTION)) continue;
        int32_t matched = 0;
        for (uint64_t k = 0; k < f->paramCount(); ++k) {
            ObjectHandle<IRObject> parameter = f->param(k);
            if (parameter.empty()) continue;
            ObjectHandle<IRObject> type = parameter->typeOf();
            if (rightType.empty() || type.empty() || !rightType->acceptsType(type, true)) break;
            ++matched;
        }
        // Exactly one accepted parameter is asked for. A method with two parameters that both fit
        // reaches 2 and is passed over, and the loop goes on to the next.
        chosen = matched == 1;
        // Takes over the name of the method that fitted, so that the access below asks for "+b" or
        // "+", whichever it was.
        if (chosen) name = f->name();
    }
    if (!chosen) return false;

    // The operator method is reached through the candidates as they were.
    if (movedOut) left.data[movedIndex] = *movedOut;
    clearResults();
    compileIdentifierAccess(leftNode, &left, name, node);
    if (hasError()) return false;
    IRResultVector methods;
    takeResults(methods);
    if (methods.count == 0) {
        reportError("找不到重载的运算符操作", node);
        return false;
    }
    // One argument list, which stays empty when there is no right operand.
    ArgumentLists arguments;
    arguments.push_back(IRResultVector());
    if (right) arguments.data[0].push_back(*right);
    nystl::nystring diagnostics;
    resolveCall(nullptr, methods, arguments, false, node, &diagnostics);
    if (hasError()) return false;
    // No result means that no method takes the argument, several mean a tie. The list is cleared
    // before reporting, so that tied candidates are not left behind as values.
    if (resultCount() != 1) {
        nystl::nystring message(resultCount() == 0 ? "找不到方法(参数不正确或找不到对应的方法)"
                                                   : "调用不明确(找到多个可能使用的对象,但无法确定唯一选择)");
        diagMethodNotFound(methods, message);
        diagCallArguments(arguments, message);
        clearResults();
        reportCallFailure(diagnostics, message, node);
        return false;
    }
    // Moved out first, since clearResults would destroy it. Its code is emitted at once, and from
    // then on the value is described as lying in eax.
    IRResult called(std::move(resultData()[0]));
    emitResultCode(called);
    called.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(called));
    return true;
}

// ---- constant conditions ----------------------------------------------------------------------

void CompileContext::checkConstantCondition(const ObjectHandle<IRObject>& left, const ObjectHandle<IRObject>& right,
                                            const nystl::nystring& text, const AstNode& node) {
    // A variable that has a constant but is not final does not count as known, as its value may
    // have changed since.
    auto known = [](const ObjectHandle<IRObject>& o) { return !o.empty() && o->isFinal() && o->hasConstant(); };
    auto numericKind = [](const OperandSlot& v) {
        const int32_t k = v.kind & 0xFF;
        return k == OPK_INT || k == OPK_LONG || k == OPK_DOUBLE || k == OPK_BYTE || k == OPK_CHAR || k == OPK_SHORT;
    };
    // A copy, because the sign may be turned round below.
    nystl::nystring op(text);
    ObjectHandle<IRObject> constant, other;
    if (known(left)) {
        constant = left;
        other = right;
    } else if (known(right)) {
        constant = right;
        other = left;
        // Seen from the constant's side, the comparison turns round.
        char from = 0, to = 0;
        // n <= 5 is read as 5 >= n: from becomes '<', to becomes '>' and the '=' stays. The search
        // for '>' runs when no '<' was found, so a sign is turned once and not turned back.
        for (uint64_t i = 0; i < op.length; ++i) {
            if (op.data[i] == '<') from = '<', to = '>';
        }
        if (!from) {
            for (uint64_t i = 0; i < op.length; ++i)
                if (op.data[i] == '>') from = '>', to = '<';
        }
        for (uint64_t i = 0; from && i < op.length; ++i)
            if (op.data[i] == from) op.data[i] = to;
    } else {
        return;
    }
    const OperandSlot value = constant->constantValue();
    // The checks below compare the value field as a number, so a constant of another kind stops
    // here.
    if (!numericKind(value)) return;
    if (known(other) && numericKind(other->constantValue()) && other->constantValue().value == value.value &&
        op.equals_cstr("=="))
        reportWarning("常量值恒为True", node);
    if (value.value == 0 && (op.equals_cstr("<") || op.equals_cstr(">") || op.equals_cstr(">=")) &&
        !other.empty() && expr::isUnsignedType(other->typeOf()))
        reportWarning("无符号整数恒大于等于0", node);
}

// ---- built-in operators -------------------------------------------------------------------------

void CompileContext::compileOperator(const AstNode& node) {
    AstNode leftNode, rightNode;
    int32_t decoded = 0;
    const int32_t code = decodeOperator(node, &leftNode, &rightNode, &decoded);
    IRResultVector leftCandidates, rightCandidates;
    IRResult left, right;
    const bool hasLeft = !leftNode.empty();
    const bool hasRight = decoded == 2 && !rightNode.empty();
    uint64_t leftPicked = 0, rightPicked = 0;
    // The left operand is compiled first although its code will run second; with a list for each
    // operand the two orders do not depend on each other. On false the error has already been
    // reported.
    if (hasLeft && !compileOperand(this, leftNode, leftCandidates, left, leftPicked)) return;
    if (hasRight && !compileOperand(this, rightNode, rightCandidates, right, rightPicked)) return;
    const int32_t present = int32_t(hasLeft) + int32_t(hasRight);

    // Only this comparison's own overload may tell its condition so, not
    // one among its operands.
    analysisFlags &= ~uint32_t(ANALYSIS_OPERATOR_METHOD);
    if (resolveOverload(leftCandidates, hasRight ? &right : nullptr, node, code, leftNode, hasLeft ? &left : nullptr,
                        leftPicked)) {
        if (code == OP_CMP) analysisFlags |= ANALYSIS_OPERATOR_METHOD;
        return;
    }
    // False from resolveOverload means either that no method fits or that the attempt failed.
    // After a failure the built-in operator must not be tried.
    if (hasError()) return;

    const ObjectHandle<IRObject> lt = hasLeft ? expr::typeOfResult(left) : ObjectHandle<IRObject>();
    const ObjectHandle<IRObject> rt = hasRight ? expr::typeOfResult(right) : ObjectHandle<IRObject>();
    // A minus without a left operand has its operand on the right, while OP_CPL and OP_NOT want
    // theirs on the left.
    const bool unaryMinus = code == OP_SUB && !hasLeft && hasRight;
    ObjectHandle<IRObject> resultType;
    auto missing = [&]() { return reportError("缺少必要的操作数", node); };
    switch (code) {
    case OP_CPL:
        if (present != 1 || !hasLeft) return (void)missing();
        if (lt.empty() || !expr::isType(lt, builtinBoolClass)) {
            reportError("非bool类型无法参与运算", node);
            return;
        }
        resultType = lt;
        break;
    case OP_NOT:
        if (present != 1 || !hasLeft) return (void)missing();
        if (lt.empty()) return (void)reportError(kTypeNotSupported, node);
        if (!isIntegralType(lt)) return reportTypes(this, {lt}, node);
        resultType = lt;
        break;
    case OP_SHL:
    case OP_SHR:
    case OP_MOD:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
        if (present != 2) return (void)missing();
        if (lt.empty()) return (void)reportError(kTypeNotSupported, node);
        if (!isIntegralType(lt)) return reportTypes(this, {lt}, node);
        if (!isIntegralType(rt)) return reportTypes(this, {rt}, node);
        // The left type is the starting point. With ranks 2 and 4, a & b moves on to the right
        // operand's type and a << b stays with the left's.
        resultType = lt;
        // A wider right operand widens the result (no silent narrowing);
        // a shift keeps the type of the value shifted.
        if (code != OP_SHL && code != OP_SHR && rt->numericRank > lt->numericRank) resultType = rt;
        break;
    case OP_SUB:
        if (unaryMinus) {
            if (rt.empty()) return (void)reportError(kTypeNotSupported, node);
            if (!expr::isNumericType(rt)) return reportTypes(this, {rt}, node);
            resultType = rt;
            break;
        }
        [[fallthrough]];
    case OP_ADD:
    case OP_MUL:
    case OP_DIV:
        if (present != 2) return (void)missing();
        if (lt.empty()) return (void)reportError(kTypeNotSupported, node);
        if (!expr::isNumericType(lt)) return reportTypes(this, {lt}, node);
        if (!expr::isNumericType(rt)) return reportTypes(this, {rt}, node);
        // The higher rank wins, whichever side it is on: ranks 2 and 4 give the type of rank 4.
        // Equal ranks take the right operand's type.
        resultType = lt->numericRank > rt->numericRank ? lt : rt;
        break;
    case OP_LOAD_ELEMENT: {
        if (present != 2) return (void)missing();
        if (lt.empty() || !lt->isArray()) {
            reportError("对象不是数组,无法进行此操作", node);
            return;
        }
        // The element type is tested too, so an array whose elements are not integral is refused
        // even though it is an array.
        ObjectHandle<IRObject> element = left.object->elementType();
        if (!isIntegralType(element)) return reportTypes(this, {element}, node);
        resultType = element;
        break;
    }
    case OP_CMP: {
        if (present != 2) return (void)missing();
        const AstText& text = node->text;
        const bool equality = text.equals_cstr("==") || text.equals_cstr("!=");
        // Ordering needs numbers on both sides. A pair with a non-number is at most tested for
        // equality, and then one type has to accept the other.
        const bool ln = expr::isNumericType(lt), rn = expr::isNumericType(rt);
        auto convertible = [&]() {
            return !lt.empty() && !rt.empty() && (rt->acceptsType(lt, true) || lt->acceptsType(rt, true));
        };
        if (ln && !rn) {
            if (!equality) return (void)reportError(kTypeNotSupported, node);
            if (!convertible()) return reportTypes(this, {lt, rt}, node);
        } else if (!ln) {
            if (!equality) return reportTypes(this, {lt}, node);
            // A non-number on the left with a number on the right is refused without asking about
            // conversion; the reverse pair above does ask.
            if (rn || !convertible()) return reportTypes(this, {lt, rt}, node);
        }
        checkConstantCondition(left.object, right.object, AstTextView(text), node);
        if (expr::isUnsignedType(lt) != expr::isUnsignedType(rt))
            reportWarning("有符号/无符号不匹配,运算结果可能不正确.", node);
        // Typed as int and not bool, because this is the bare comparison. Where a bool value is
        // wanted, compileComparison makes it.
        resultType = ObjectHandle<IRObject>(builtinIntClass);
        break;
    }
    default:
        reportError(kTypeNotSupported, node);
        return;
    }

    IRResult out(expr::temporary(resultType));
    out.node = node;
    IRResult tail;
    if (present == 2) {
        OperandSlot rightOperand = right.operand;
        ObjectHandle<qvircode> pushed;
        // The left operand's code may overwrite the register that holds the right value, so it is
        // pushed before that code and popped into ebx after it. (a - b) * (c + d) runs c + d, the
        // push, a - b, the pop, then the multiplication. The pop waits in tail because the left's
        // code is not in out yet.
        if (expr::isRegister(right.operand)) {
            pushed = expr::emit(this, right, OP_PUSH, {right.operand}, node);
            expr::emit(this, tail, OP_POP, {expr::reg(expr::kEbx)}, node);
            rightOperand = expr::reg(expr::kEbx);
        }
        out.takeCodeOf(right);
        out.takeCodeOf(left);
        // If the push is still the last instruction, the left operand brought no code and nothing
        // can overwrite the register. For a * (c + d), with a plain variable a, push and pop are
        // both dropped and the right value is used where it lies.
        if (!pushed.empty() && out.code.data[out.code.count - 1] == pushed) {
            tail.clearCode();
            out.eraseCode(out.code.count - 1, 1);
            rightOperand = right.operand;
        }
        out.appendCodeList(tail.code);
        expr::emit(this, out, code, {left.operand, rightOperand}, node);
        left.checkUse(this, leftNode);
        right.checkUse(this, rightNode);
    } else if (unaryMinus) {
        out.takeCodeOf(right);
        // Negation is subtraction from zero: -x becomes OP_SUB with the operands 0 and x.
        expr::emit(this, out, OP_SUB, {OperandSlot::immediate(0, OPK_INT), right.operand}, node);
        right.checkUse(this, rightNode);
    } else {
        out.takeCodeOf(left);
        expr::emit(this, out, code, {left.operand}, node);
        left.checkUse(this, leftNode);
    }
    out.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(out));
}

// ---- comparisons as values ----------------------------------------------------------------------

void CompileContext::compileComparison(int32_t, const AstNode& node) {
    // Read and then cleared before anything is compiled, so a comparison nested in an operand, as
    // in (a < b) == c, still yields a proper bool inside a condition.
    const bool inCondition = (analysisFlags & ANALYSIS_CONDITION) != 0;
    analysisFlags &= ~uint32_t(ANALYSIS_CONDITION);
    if (inCondition) {
        compileOperator(node);
        return;
    }
    int32_t jump = OP_JE;
    // The last argument is false here and true in compileConditional because the jumps have
    // opposite senses. Here a taken jump keeps the 1, so it must be taken when the comparison
    // holds; there it skips the first branch, so it must be taken when the condition fails.
    compileCondition(node, jump, false);
    if (hasError()) return;
    if (resultCount() != 1) {
        reportError("错误的表达式.", node);
        return;
    }
    IRResult r(std::move(resultData()[0]));
    r.checkUse(this, node);
    // The 1 is loaded in advance and stays if the jump is taken. As this mov stands between the
    // comparison and its jump, it must leave alone what the jump tests.
    expr::emit(this, r, OP_MOV, {expr::reg(expr::kEax), OperandSlot::immediate(1, OPK_BOOL)}, node);
    // Skips the next mov: 4 bytes of opcode and two 12-byte operands.
    expr::emit(this, r, jump, {OperandSlot::immediate(28, OPK_OFFSET)}, node);
    // The jump's fixed offset covers this one instruction. A second one in the skipped stretch
    // would need a larger offset.
    expr::emit(this, r, OP_MOV, {expr::reg(expr::kEax), OperandSlot::immediate(0, OPK_BOOL)}, node);
    r.object = expr::temporary(ObjectHandle<IRObject>(builtinBoolClass));
    r.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(r));
}

// ---- the conditional operator -------------------------------------------------------------------

namespace {

// One branch of ?: compiled into its own list, ending with its value moved to eax.
bool compileBranch(CompileContext* c, const AstNode& node, CodeVector& list, IRResult& value) {
    // The list stays switched until the value is in eax, since the emitting calls write to the
    // current list. Each way out, failures included, has to restore it.
    CodeListGuard guard;
    c->switchCodeList(&list, &guard);
    c->compileNested(node);
    if (c->hasError()) {
        guard.restore();
        return false;
    }
    IRResultVector results;
    c->takeResults(results);
    if (results.count == 0) {
        guard.restore();
        c->reportError("未知的对象", node);
        return false;
    }
    value = std::move(results.data[0]);
    value.checkUse(c, node);
    // The value's own code must come before the move, which reads the operand that this code
    // fills.
    c->emitResultCode(value);
    c->newFilled(qvircode::newOp105(0, value.operand), node);
    guard.restore();
    return true;
}

}  // namespace

void CompileContext::compileConditional(const AstNode& node) {
    const AstNode condition = nodeaccess::child(node.node, 0);
    const AstNode whenTrue = nodeaccess::child(node.node, 1);
    const AstNode whenFalse = nodeaccess::child(node.node, 2);
    int32_t jump = OP_JE;
    compileCondition(condition, jump, true);
    if (hasError()) return;
    // Brings out the condition's code now, ahead of the jump that tests it, and before
    // compileBranch takes the results of its own expression.
    flushSingleResult();
    CodeVector first, second;
    IRResult a, b;
    if (!compileBranch(this, whenTrue, first, a)) return;
    if (!compileBranch(this, whenFalse, second, b)) {
        resetCodeVector(first);
        return;
    }
    CodeListGuard guard;
    switchCodeList(&first, &guard);
    // Added to first before the conditional jump is built from that list, because this jump must
    // also pass over the OP_JMP to land on the second branch. The final order is condition,
    // conditional jump, first branch, OP_JMP, second branch.
    newFilled(qvircode::newBranch(OP_JMP, second), whenFalse);
    guard.restore();
    // The guard has been restored, so this goes into the main list, straight after the condition's
    // code.
    newFilled(qvircode::newBranch(jump, first), node);
    for (uint64_t i = 0; i < second.count; ++i) first.push_back(second.data[i]);
    second.clear();
    appendCode(first);

    if (a.object.empty()) {
        reportError("错误的对象", whenTrue);
        return;
    }
    if (b.object.empty()) {
        reportError("错误的对象", whenFalse);
        return;
    }
    ObjectHandle<IRObject> ta = a.object->typeOf(), tb = b.object->typeOf();
    ObjectHandle<IRObject> type;
    // If either type is empty the choice is skipped and type stays empty, which ends in the error
    // below.
    if (!ta.empty() && !tb.empty()) {
        if (ta.get() == tb.get()) type = ta;
        // Two numeric branches give the wider type, whichever comes first.
        else if (ta->isNumeric() && tb->isNumeric()) type = ta->numericRank > tb->numericRank ? ta : tb;
        else if (ta->acceptsType(tb, true)) type = tb;
        else if (tb->acceptsType(ta, true)) type = ta;
    }
    if (type.empty()) {
        reportError("无法确定对象的返回类型", node);
        return;
    }
    // Both branches leave their value in eax, so one operand describes the result whichever ran.
    // Their code is already in the main list, and r carries none.
    IRResult r(expr::temporary(type));
    r.node = node;
    r.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(r));
}
