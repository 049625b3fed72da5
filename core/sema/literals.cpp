// String, char and array literals, typed array initialisers, casts and the
// instance of an anonymous class.
#include "arrayobject.h"
#include "candidateselect.h"
#include "expressionsupport.h"
#include "nodeaccess.h"
#include "resourcetable.h"
#include "variant.h"

// ---- literals ---------------------------------------------------------------------------------

void CompileContext::compileStringLiteral(const AstNode& node) {
    // Equal texts share one resource.
    OperandSlot text = resources->findOrAdd(this, AstTextView(node->text), RESOURCE_TEXT, node->text.c_str(),
                                            node->text.length, node);
    // No instruction is emitted for a string literal. The resource slot serves both as the
    // constant value of the temporary and as the operand of the result, so the users of either
    // refer to the same resource.
    ObjectHandle<IRObject> constant = expr::temporary(ObjectHandle<IRObject>(builtinStringClass));
    constant->setFinal(true);
    constant->setConstantValue(text);
    markObjectUsed(constant.get(), this, node);
    IRResult r(constant);
    r.node = node;
    r.setOperand(text);
    clearResults();
    addResult(std::move(r));
}

// Accepts exactly one byte and passes it to compileCharLiteral. An empty text fails the same test
// as a long one, and the error path adds no result.
void CompileContext::compileCharLiteralNode(const AstNode& node) {
    // The length is in bytes: a character that takes several bytes in UTF-8
    // is refused like two characters.
    if (node->text.length != 1) {
        // The hook only words the message. The error is reported whether or not one is installed.
        nystl::nystring message;
        if (coreVariantHooks.describeBadCharLiteral) coreVariantHooks.describeBadCharLiteral(node, message);
        reportError(message.c_str(), node);
        return;
    }
    compileCharLiteral(node->text.data()[0], node);
}

// The byte is sign-extended through int8_t, which makes the stored number independent of whether
// plain char is signed on the host: byte 200 becomes -56, byte 65 stays 65.
void CompileContext::compileCharLiteral(char value, const AstNode& node) {
    addLiteral(ObjectHandle<IRObject>(builtinCharClass), OPK_CHAR, int64_t(int8_t(value)), node);
}

// Builds an array value that has no element type yet and emits no code for it. The element results
// are parked in templateArgs of the temporary, where convertArrayLiteral reads them later. A
// literal without elements still yields a result, with an empty list.
void CompileContext::compileArrayLiteral(const AstNode& node) {
    ArrayObject* type = new (std::nothrow) ArrayObject(builtinAnyObject);
    if (!type) {
        reportError("内存溢出", node);
        return;
    }
    registerLiveObject(type);
    ObjectHandle<IRObject> literal = expr::temporary(ObjectHandle<IRObject>(type));
    for (uint64_t i = 0; i < node->children.size(); ++i) {
        const AstNode element = node->children[i];
        // Each element is compiled into the context's result list and taken out again before the
        // next one. It must have exactly one meaning: none and several are both errors that end
        // the literal.
        compileNested(element);
        if (hasError()) return;
        IRResultVector candidates;
        takeResults(candidates);
        if (candidates.count == 0) {
            // An empty element node cannot give the error a place, so the literal itself is named
            // instead.
            reportError("找不到对象", element.empty() ? node : element);
            return;
        }
        if (candidates.count > 1) {
            nystl::nystring message("对象不明确");
            message.append_cstr("\n");
            diagPrintObject(this, candidates, message);
            reportError(message.c_str(), element);
            return;
        }
        // The elements wait, each with its code, for the declaration that gives them a type.
        literal->templateArgs.push_back(candidates.data[0]);
    }
    IRResult r(literal);
    r.node = node;
    clearResults();
    addResult(std::move(r));
}

// ---- typed array initialisers -----------------------------------------------------------------

void CompileContext::convertArrayLiteral(IRResult& candidate, const ObjectHandle<IRObject>& type,
                                         const AstNode& node) {
    // This return leaves the context's results as they were. The returns below come after
    // clearResults, so a literal that does not fit shows as an empty result list, with no error
    // reported here.
    if (candidate.object.empty()) return;
    clearResults();
    if (type.empty() || !candidate.object->isArray() || !type->isArray()) return;
    ObjectHandle<IRObject> element = type->typeOf();
    IRResultVector& elements = candidate.object->templateArgs;
    const uint64_t n = elements.count;
    // The new array type is made from the wanted element type, not from the provisional one that
    // compileArrayLiteral gave the literal.
    ArrayObject* arrayType = arrayTypeOf(element);
    IRResult r(expr::temporary(ObjectHandle<IRObject>(arrayType)));
    r.node = node;
    // All elements are checked before the first instruction is emitted. A single element without a
    // type, or of a type that the element type does not accept, gives up the whole conversion.
    for (uint64_t i = 0; i < n; ++i) {
        IRResult& e = elements.data[i];
        ObjectHandle<IRObject> valueType = expr::typeOfResult(e);
        if (valueType.empty() || !valueType->acceptsType(element, true)) return;
        e.checkUse(this, node);
    }
    // The code of an element is followed at once by its push. An element whose value is left in
    // eax, such as a cast, is therefore saved before the code of the next element can overwrite
    // it.
    for (uint64_t i = 0; i < n; ++i) {
        IRResult& e = elements.data[i];
        r.appendCodeOf(e);
        expr::emit(this, r, OP_PUSH, {e.operand}, node);
    }
    // The pushes after the elements follow a fixed order: element class, value-type code, count.
    // For three int elements that is three values, the class, code 4 and the number 3, and then
    // the allocation, which carries 3 as its operand too.
    OperandSlot elementClass;
    elementClass.initFunctionRef(ObjectHandle<qvircode>(element), 0);
    expr::emit(this, r, OP_PUSH, {elementClass}, node);
    r.emitCopy(qvircode::makeOp33(expr::valueTypeCode(element)), currentScopeOwner(this), node);
    expr::emit(this, r, OP_PUSH, {OperandSlot::immediate(int64_t(n), OPK_INT)}, node);
    expr::emit(this, r, OP_ALLOC_ARRAY1, {OperandSlot::immediate(int64_t(n), OPK_INT)}, node);
    r.setOperand(expr::reg(expr::kEax));
    addResult(std::move(r));
}

// Converts every candidate separately. convertArrayLiteral leaves its outcome in the context's
// result list, so that list is emptied into converted before the next candidate. Literals that do
// not fit drop out, and the final list may be empty.
void CompileContext::convertArrayLiteralCandidates(const ObjectHandle<IRObject>& type, const AstNode& node) {
    IRResultVector candidates;
    takeResults(candidates);
    IRResultVector converted;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        convertArrayLiteral(candidates.data[i], type, node);
        for (uint64_t j = 0; j < resultCount(); ++j) converted.push_back(std::move(resultData()[j]));
        clearResults();
    }
    setResults(std::move(converted));
}

// ---- casts ------------------------------------------------------------------------------------

void CompileContext::compileCastExpression(const AstNode& node) {
    // Child 0 is the type and child 1 the value. The type is resolved and its results taken first,
    // because compiling the value uses the same result list.
    const AstNode typeNode = nodeaccess::child(node.node, 0);
    const AstNode valueNode = nodeaccess::child(node.node, 1);
    resolveTypeExpression(typeNode);
    IRResultVector types;
    takeResults(types);
    uniqueResults(types);
    IRResult* type = nullptr;
    if (selectCandidateByKind(types, KIND_CLASS, KIND_ARRAY, &type) != SELECT_CHOSEN) {
        nystl::nystring message("找不到对象:");
        diagPrintObject(this, types, message);
        reportError(message.c_str(), node);
        return;
    }
    IRResult chosenType(*type);
    compileNested(valueNode);
    if (hasError()) return;
    IRResultVector values;
    takeResults(values);
    IRResult* value = nullptr;
    if (IRResultList::selectForType(values, KIND_VARIABLE, &value) != SELECT_CHOSEN) {
        nystl::nystring message("找不到对象:");
        diagPrintObject(this, values, message);
        reportError(message.c_str(), node);
        return;
    }
    if (chosenType.object.empty()) return;
    IRResult r(expr::temporary(chosenType.object));
    r.node = node;
    // The code that computes the value has to precede the cast or the move below, which read its
    // operand.
    r.appendCodeOf(*value);
    // With a hook installed, the hook emits the conversion. Otherwise the value is at most moved
    // and gets the new type. The result is read from eax on both paths, so a hook must leave the
    // value there.
    if (coreVariantHooks.emitCast) {
        value->checkUse(this, valueNode);
        chosenType.checkUse(this, typeNode);
        coreVariantHooks.emitCast(this, r, chosenType, *value, node);
    } else {
        // The cast value lives in eax: a value that stays in its own place
        // (a variable, a constant) is moved there first.
        if (!value->isInRegister0()) r.emitFilled(qvircode::newOp105(0, value->operand), currentScopeOwner(this), node);
        value->checkUse(this, valueNode);
    }
    r.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(r));
}

// Quotes the whole text of the node, which may be empty or several characters long.
void describeBadCharLiteral(const AstNode& node, nystl::nystring& message) {
    message.init_format("无效的字符常量定义: %s", node->text.c_str());
}

// Emits only the final step of a cast, as the caller has already appended the code of the value.
// The array test comes before the pointer case, so an array target takes the array path whatever
// its valueType is. compileCastExpression reads the outcome from eax.
void emitCastInstruction(CompileContext* context, IRResult& result, IRResult& type, IRResult& value,
                         const AstNode& node) {
    const ObjectHandle<IRObject>& target = type.object;
    if (!target->isArray() && target->valueType == VALUE_POINTER) {
        // Pointer and ObjectPtr have no class record to name: the value is
        // only retyped, as an assignment to such a variable would take it.
        if (!value.isInRegister0()) result.emitFilled(qvircode::newOp105(0, value.operand), currentScopeOwner(context), node);
        return;
    }
    if (target->isArray()) {
        // The runtime checks an array against its innermost element class
        // and the number of levels above it.
        int32_t levels = 0;
        // The call fills levels, which is read only afterwards. The instruction gets one less than
        // that count: 2 levels are passed as 1.
        ObjectHandle<IRObject> element = target->baseElementType(levels);
        OperandSlot elementClass;
        elementClass.initFunctionRef(ObjectHandle<qvircode>(element), 0);
        result.emitCopy(
            expr::instruction(OP_CAST3, {elementClass, value.operand, OperandSlot::immediate(levels - 1, OPK_INT)}),
            currentScopeOwner(context), node);
    } else {
        // A class target is named by the operand that resolving the type produced, so no class
        // reference is built here.
        result.emitCopy(expr::instruction(OP_CAST2, {type.operand, value.operand}), currentScopeOwner(context), node);
    }
}

// ---- anonymous class instances ----------------------------------------------------------------

void CompileContext::constructAnonymousInstance(const AstNode& node) {
    // On entry the context's results must hold the class candidates. They are taken out first
    // because compiling the arguments reuses that list. Child 0 of the node is the construction,
    // whose child 1 holds the arguments.
    IRResultVector candidates;
    takeResults(candidates);
    const AstNode construction = nodeaccess::child(node.node, 0);
    const AstNode argumentList = nodeaccess::child(construction.node, 1);
    ArgumentLists arguments;
    for (uint64_t i = 0; i < nodeaccess::childCount(argumentList.node); ++i) {
        const AstNode argument = nodeaccess::child(argumentList.node, i);
        if (argument.empty()) {
            reportError("参数错误", node);
            return;
        }
        arguments.push_back(IRResultVector());
        // Instructions that go straight to the current code list while the argument compiles are
        // caught in direct. They are later put in front of the argument's own code, so they travel
        // with the argument into the call.
        CodeVector direct;
        CodeListGuard guard;
        switchCodeList(&direct, &guard);
        compileNested(argument);
        // Restored before the error test, so that a failing argument also leaves the previous code
        // list current.
        guard.restore();
        if (hasError()) return;
        // The reference is taken only after the push_back above, as growing the vector may move
        // its entries.
        IRResultVector& list = arguments.data[arguments.count - 1];
        takeResults(list);
        preferPlainValue(list, argument);
        if (list.count == 0) {
            nystl::nystring message;
            message.init_format("找不到对象: %s", argument->text.c_str());
            reportError(message.c_str(), argument);
            return;
        }
        if (list.count > 1) {
            reportError("无法确定对象", argument);
            return;
        }
        list.data[0].insertCodeList(0, direct);
    }
    // One candidate whose target is a class is enough to go on. The list is not filtered, and
    // resolveCall receives all of it.
    bool hasClass = false;
    for (uint64_t i = 0; i < candidates.count && !hasClass; ++i) {
        const ObjectHandle<IRObject>& o = candidates.data[i].object;
        hasClass = !o.empty() && o->target()->isKind(KIND_CLASS);
    }
    if (!hasClass) {
        reportError("找不到对象", construction.empty() ? node : construction);
        return;
    }
    // Filled only when a constructor does not fit: no storage until then.
    nystl::nystring diagnostics(nystl::nystring::no_storage);
    resolveCall(nullptr, candidates, arguments, true, construction, &diagnostics);
    // An error already raised during resolution ends here, so the general message below is not
    // added to it.
    if (hasError()) return;
    // Exactly one constructor must remain. None and several get different opening words, followed
    // by the same detail on candidates and arguments.
    if (resultCount() != 1) {
        nystl::nystring message(resultCount() == 0 ? "找不到方法(参数不正确或找不到对应的方法)"
                                                   : "调用不明确(找到多个可能使用的对象,但无法确定唯一选择)");
        diagMethodNotFound(candidates, message);
        diagCallArguments(arguments, message);
        clearResults();
        reportCallFailure(diagnostics, message, node);
        return;
    }
    // The chosen call is moved out before the list is cleared. Its code goes through
    // emitResultCode, and the new instance is then read from eax.
    IRResult made(std::move(resultData()[0]));
    emitResultCode(made);
    made.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(made));
}
