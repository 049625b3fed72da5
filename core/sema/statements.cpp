// The statement dispatcher: every node analysed as a statement or as an
// operand passes through compileStatement, which picks the analyser by the
// node type.  Literals, break, continue, return, throw, the file root and
// the one-child wrapper are handled here, as are the nesting limit, the
// statement chains and blocks.
#include <cstdio>
#include <utility>

#include "builtinhandles.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "nodeaccess.h"
#include "nylog.h"
#include "opcodes.h"
#include "sourcetextcache.h"
#include "variant.h"

namespace {

constexpr int32_t kNestingLimit = 100;

// The value of an integer literal as written: "0x" hexadecimal in 32 bits,
// sign-extended; otherwise an optional sign, octal after a leading 0
// (8 and 9 weigh as octal digits do), decimal otherwise.
int64_t integerLiteralValue(const AstText& text) {
    const char* p = text.c_str();
    const char* end = p + text.length;
    if (text.length >= 2 && p[0] == '0' && p[1] == 'x') {
        uint32_t value = 0;
        for (p += 2; p < end; ++p) {
            char c = *p;
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
            else break;
            value = value * 16 + digit;
        }
        return int64_t(int32_t(value));
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return 0;
    uint64_t base = *p == '0' ? 8 : 10;
    uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * base + uint64_t(*p - '0');
    // Negated unsigned: the most negative long has no positive counterpart.
    return int64_t(negative ? 0 - value : value);
}

}  // namespace

void CompileContext::addLiteral(const ObjectHandle<IRObject>& type, int32_t operandKind, int64_t value,
                                const AstNode& node) {
    IRObject* constant = new (std::nothrow) IRObject(IRObject::TemporaryTag{}, type);
    if (!constant) {
        reportError("内存溢出", node);
        return;
    }
    registerLiveObject(constant);
    ObjectHandle<IRObject> handle(constant);
    OperandSlot operand = OperandSlot::immediate(value, operandKind);
    constant->setFinal(true);
    constant->setConstantValue(operand);
    // A literal's temporary is assigned, new and no proxy, so the command
    // line's marking only sets its flag: set here without the call.
    if (modelHooks.markUsed == markObjectUsedFlag) constant->used = 1;
    else markObjectUsed(constant, this, node);
    IRResult r(handle);
    r.node = node;
    r.operand = operand;
    addResult(std::move(r));
}

void CompileContext::compileNested(const AstNode& node) {
    if (nestingDepth >= kNestingLimit) {
        reportError("语法嵌套超过100层", node);
        return;
    }
    if (node.empty()) return;
    ++nestingDepth;
    compileStatement(node);
    --nestingDepth;
}

void CompileContext::compileStatementList(const AstNode& root) {
    // The chain of a statement list can be long: walk it in a loop and
    // recurse only into the entries' own chains.
    if (hasError()) return;
    compileNested(root);
    if (declarationMode() == DECLARE_CONSTRUCTOR_BODY) setDeclarationMode(DECLARE_METHOD_BODY);
    if (hasError()) return;
    flushSingleResult();
    if (root.empty()) return;
    for (uint64_t i = 0; i < root->extra.size(); ++i) {
        const AstNode& entry = root->extra[i];
        if (entry.empty()) continue;
        compileStatementList(entry);
        if (hasError()) return;
    }
}

void CompileContext::compileBlock(const AstNode& node) {
    uint64_t mark = scopeMark();
    CodeVector* block = new CodeVector();
    CodeListGuard guard;
    switchCodeList(block, &guard);
    for (uint64_t i = 0; i < node->children.size(); ++i) {
        compileStatementList(node->children[i]);
        if (hasError()) {
            guard.restore();
            resetCodeVector(*block);
            delete block;
            return;
        }
    }
    guard.restore();
    appendCode(*block);
    delete block;
    scopeRelease(mark);
}

void CompileContext::emitJumpTo(OperandSlot* target, const AstNode& node) {
    qvircode* jump = new qvircode(1);
    jump->opcode = OP_JMP;
    ObjectHandle<qvircode> code = newFilled(jump, node);
    OperandSlot& operand = code->operand(0);
    if (target->kind == OPK_CODE_REF) operand.copyFrom(*target);
    else operand.setLink(target);
}

// One candidate of an analysed value, or a diagnostic at the node: none, or
// several (with their descriptions).
bool CompileContext::takeSingleValue(IRResultVector& candidates, const AstNode& node, const AstNode& valueNode) {
    takeResults(candidates);
    preferPlainValue(candidates, valueNode);
    if (candidates.count == 0) {
        reportError("找不到对象", node);
        return false;
    }
    if (candidates.count > 1) {
        nystl::nystring message("对象不明确");
        message.append_cstr("\n");
        diagPrintObject(this, candidates, message);
        reportError(message.c_str(), node);
        return false;
    }
    return true;
}

void CompileContext::compileReturn(const AstNode& node) {
    if (methodFlow && (methodFlow->flags & FLOW_IN_FINALLY))
        reportWarning("finally 语句中使用 return 可能产生不可预料的后果.", node);
    ObjectHandle<IRObject> returnType = currentReturnType();
    const bool isVoid = isBuiltin(returnType.get(), builtinVoidClass);
    AstNode value = nodeaccess::child(node.node, 0);
    if (value.empty()) {
        if (!isVoid) {
            reportError("方法需要返回值", node);
            return;
        }
    } else {
        compileNested(value);
        if (hasError()) return;
        IRResultVector candidates;
        if (!takeSingleValue(candidates, node, value)) return;
        IRResult& r = candidates.data[0];
        if (isVoid) {
            reportError("方法不需要返回值", node);
            return;
        }
        ObjectHandle<IRObject> valueType = r.object.empty() ? ObjectHandle<IRObject>() : r.object->typeOf();
        if (r.object.empty() || !r.object->isKind(KIND_VARIABLE) || valueType.empty() ||
            !valueType->acceptsType(returnType, true)) {
            reportError("返回值类型不正确", node);
            return;
        }
        emitResultCode(r);
        r.checkUse(this, value);
        // The value leaves as the declared type, converted as a cast would.
        const bool known = r.object->isFinal() && r.object->hasConstantValue();
        const OperandSlot returned = known ? r.object->constantValue() : r.operand;
        if (needsSlotConversion(returnType, valueType, returned)) {
            warnConversion(returnType, valueType, returned, node);
            qvircode convert(2);
            convert.opcode = typedMoveOpcode(returnType);
            convert.operand(0).initValue(0, OPK_REGISTER);
            convert.operand(1) = returned;
            newInstruction(convert, value);
        } else if (!r.isInRegister0()) {
            newFilled(qvircode::newOp105(0, r.operand), value);
        }
    }
    if (OperandSlot* target = unwindTarget()) emitJumpTo(target, node);
    if (methodFlow && methodFlow->inLoop == 0 && methodFlow->current) methodFlow->current->returnFlag = 1;
}

void CompileContext::compileThrow(const AstNode& node) {
    AstNode value = nodeaccess::child(node.node, 0);
    compileNested(value);
    if (hasError()) return;
    IRResultVector candidates;
    if (!takeSingleValue(candidates, node, value)) return;
    IRResult& r = candidates.data[0];
    emitResultCode(r);
    r.checkUse(this, value);
    ObjectHandle<IRObject> valueType = r.object.empty() ? ObjectHandle<IRObject>() : r.object->typeOf();
    if (r.object.empty() || valueType.empty() ||
        !valueType->acceptsType(ObjectHandle<IRObject>(builtinExceptionClass), true)) {
        reportError("throw 语句只能抛出Exception类或其子类实例", node);
        return;
    }
    qvircode code(1);
    code.opcode = OP_THROW;
    code.operand(0) = r.operand;
    newInstruction(code, value);
}

int32_t CompileContext::compileStatement(const AstNode& node) {
    clearResults();
    if (node.empty()) return 0;
    const uint32_t type = node->type;
    switch (type) {
    case NODE_NAME:
        resolveName(AstTextView(node->text), node);
        break;
    case NODE_INTEGER: {
        const AstText& text = node->text;
        bool isLong = text.length && (text.data()[text.length - 1] == 'l' || text.data()[text.length - 1] == 'L');
        int64_t value = integerLiteralValue(text);
        // A decimal or octal literal too large for an int is a long: cut to
        // 32 bits it would silently become another number.
        if (!isLong && (value > INT32_MAX || value < INT32_MIN)) isLong = true;
        if (isLong) addLiteral(ObjectHandle<IRObject>(builtinLongClass), OPK_LONG, value, node);
        else addLiteral(ObjectHandle<IRObject>(builtinIntClass), OPK_INT, value, node);
        break;
    }
    case NODE_FLOAT: {
        uint64_t used = 0;
        double value = compileParseNumber(node->text.c_str(), &used, 0);
        int64_t bits;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof bits);
        addLiteral(ObjectHandle<IRObject>(builtinDoubleClass), OPK_DOUBLE, bits, node);
        break;
    }
    case NODE_BOOLEAN:
        addLiteral(ObjectHandle<IRObject>(builtinBoolClass), OPK_BOOL, node->text.equals_cstr("true") ? 1 : 0, node);
        break;
    case NODE_VARIABLE:
        compileVariableDeclaration(node);
        break;
    case NODE_FILE:
        // The language service records the file's scopes; the command line
        // shows its progress instead.
        if (languageServiceFiles) {
            languageServiceFiles->addFile(node->text);
        } else {
            nystl::nystring line;
            line.init_format("编译 %s ...\n", node->text.c_str());
            compilerConsolePrint(line.c_str());
            std::fflush(stdout);
        }
        break;
    case NODE_METHOD:
        compileMethodDefinition(node);
        break;
    case NODE_OPERATOR_METHOD:
        compileOperatorMethod(node);
        break;
    case 28:
    case 30:
    case NODE_CLASS:
        compileClassDeclaration(node, ObjectHandle<IRObject>(), 1);
        break;
    case NODE_ANONYMOUS_CLASS:
        compileTypeInstance(node);
        break;
    case NODE_TEMPLATE_CLASS:
        compileTemplateDeclaration(node);
        break;
    case NODE_TEMPLATE_TYPE:
        resolveTypeExpression(node);
        break;
    case NODE_BREAK:
        if (!breakTarget()) {
            reportError("break语句只能在循环或者开关中使用", node);
            break;
        }
        emitJumpTo(breakTarget(), node);
        break;
    case NODE_CONTINUE:
        if (!continueTarget()) {
            reportError("continue语句只能在循环中使用:", node);
            break;
        }
        emitJumpTo(continueTarget(), node);
        break;
    case NODE_RETURN:
        compileReturn(node);
        break;
    case NODE_THROW:
        compileThrow(node);
        break;
    case NODE_LIST:
        if (node->children.size() != 1) {
            reportError("语法错误", node);
            break;
        }
        compileNested(node->children[0]);
        break;
    case NODE_BLOCK:
        compileBlock(node);
        break;
    case NODE_NATIVE_IMPORT:
        declareNativeImports(node, ObjectHandle<IRObject>(), 0, false);
        break;
    case NODE_NATIVE_IMPORT_DYNAMIC:
        declareNativeImports(node, ObjectHandle<IRObject>(), 0, true);
        break;
    case NODE_STRING:
        compileStringLiteral(node);
        break;
    case NODE_CHAR:
        compileCharLiteralNode(node);
        break;
    case NODE_ARRAY_LITERAL:
        compileArrayLiteral(node);
        break;
    case NODE_IF:
        compileIf(node);
        break;
    case NODE_CONDITIONAL:
        compileConditional(node);
        break;
    case NODE_CAST:
        compileCastExpression(node);
        break;
    case NODE_CALL:
        compileCallExpression(node);
        break;
    case NODE_EXPRESSION:
        compileExpression(node);
        break;
    case NODE_ARRAY:
        compileArrayExpression(node);
        break;
    case NODE_SYNCHRONIZED:
    case NODE_SYNCHRONIZED_READ:
    case NODE_SYNCHRONIZED_WRITE:
        compileSynchronized(node);
        break;
    case NODE_FOR:
    case NODE_WHILE:
    case NODE_DO: {
        // A return inside a loop body may be skipped, so it does not count
        // for the region around the loop.  The outer loop's state comes
        // back afterwards: a return after an inner loop, still inside the
        // outer one, must not count either.
        uint8_t saved = methodFlow ? methodFlow->inLoop : 0;
        if (methodFlow) methodFlow->inLoop = 1;
        if (type == NODE_FOR) compileFor(node);
        else if (type == NODE_WHILE) compileWhile(node);
        else compileDoWhile(node);
        if (methodFlow) methodFlow->inLoop = saved;
        break;
    }
    case NODE_TRY:
    case NODE_SWITCH: {
        // try and switch get a region of their own: a return inside marks
        // a part of it, never the region around it.  The analyser marks
        // the construct's region returning when every path through it
        // returns (a switch with a default whose bodies all end in a
        // return, a try whose body and catches all return).
        FlowNode* outer = methodFlow ? methodFlow->current : nullptr;
        if (outer) methodFlow->current = &outer->addChild(FLOW_WHOLE);
        if (type == NODE_TRY) compileTryCatch(node);
        else compileSwitch(node);
        if (outer) methodFlow->current = outer;
        break;
    }
    default:
        break;
    }
    return 0;
}
