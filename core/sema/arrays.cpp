// Bracket expressions: reading an array element, and creating an array with
// its dimension sizes given.
#include "arrayobject.h"
#include "candidateselect.h"
#include "expressionsupport.h"
#include "nodeaccess.h"

namespace {

// Set while the element part of a creation is compiled, so that an inner
// bracket node is a creation too.
constexpr uint32_t kNestedCreation = 0x4;

// Accepts codes 1 to 8 of expr::valueTypeCode, which runs from byte to string, so string counts as
// built in here. Other types have code 10 and are refused.
bool isBuiltinValueType(const ObjectHandle<IRObject>& type) {
    const int32_t code = expr::valueTypeCode(type);
    return code >= 1 && code <= 8;
}

// Pushes the first two of the three values that OP_ALLOC_ARRAY0 is given: the element type's
// operand, then its value type code. The caller pushes the size after them, and the order must
// stay as it is.
void emitTypePushes(CompileContext* c, IRResult& r, const IRResult& type, const AstNode& node) {
    expr::emit(c, r, OP_PUSH, {type.operand}, node);
    r.emitCopy(qvircode::makeOp33(expr::valueTypeCode(type.object)), currentScopeOwner(c), node);
}

}  // namespace

// Hands out one array type per element type, keyed by the element's address, so repeated requests
// for the same element object return the same ArrayObject.
ArrayObject* CompileContext::arrayTypeOf(const ObjectHandle<IRObject>& element) {
    // The lookup creates an empty entry on the first request, and the reference lets the new type
    // be stored in that entry.
    ObjectHandle<IRObject>& known = arrayTypes[element.get()];
    if (known.empty()) {
        ArrayObject* made = new ArrayObject(element);
        registerLiveObject(made);
        known = ObjectHandle<IRObject>(made);
    }
    return static_cast<ArrayObject*>(known.get());
}

void CompileContext::compileArrayExpression(const AstNode& node) {
    // The flag is read and cleared before any child is compiled. In a creation sized by a[0], the
    // bracket in the size must compile as a read.
    const bool nested = (analysisFlags & kNestedCreation) != 0;
    analysisFlags &= ~kNestedCreation;
    const bool creation = (nodeaccess::flags(node.node) & FLAG_NEW) != 0 || nested;
    const AstNode first = nodeaccess::child(node.node, 0);
    const AstNode second = nodeaccess::child(node.node, 1);
    IRResult r;
    r.node = node;

    if (!creation) {
        compileNested(second);
        if (hasError()) return;
        IRResultVector indexes;
        takeResults(indexes);
        compileNested(first);
        if (hasError()) return;
        IRResultVector arrays;
        takeResults(arrays);
        IRResult* index = nullptr;
        if (IRResultList::selectForType(indexes, KIND_VARIABLE, &index) != SELECT_CHOSEN) {
            reportError("数组下标不正确", second.empty() ? node : second);
            return;
        }
        if (!isIntegralType(expr::typeOfResult(*index))) {
            reportError("数组下标只能是整数", second.empty() ? node : second);
            return;
        }
        // The index code goes in ahead of the array's code, so the index is evaluated first.
        r.appendCodeOf(*index);
        IRResult* array = nullptr;
        if (IRResultList::selectForType(arrays, KIND_VARIABLE, &array) != SELECT_CHOSEN) {
            reportError("找不到对象", first.empty() ? node : first);
            return;
        }
        if (array->object.empty() || !array->object->isArray()) {
            reportError("对象不是数组", first.empty() ? node : first);
            return;
        }
        r.object = expr::temporary(array->object->elementType());
        OperandSlot indexOperand = index->operand;
        array->prepareCode();
        // An index held in a register is lost if the array occupies the same register or runs code
        // of its own. For x[i][j + 1] with j + 1 in eax, reading x[i] would overwrite it, so the
        // index waits on the stack and comes back in ecx.
        const bool clash = expr::isRegister(indexOperand) &&
                           ((expr::isRegister(array->operand) && array->operand.value == indexOperand.value) ||
                            array->hasCode());
        if (clash) {
            expr::emit(this, r, OP_PUSH, {indexOperand}, node);
            r.appendCodeOf(*array);
            expr::emit(this, r, OP_POP, {expr::reg(expr::kEcx)}, node);
            indexOperand = expr::reg(expr::kEcx);
        } else {
            r.appendCodeOf(*array);
        }
        array->checkUse(this, first);
        index->checkUse(this, second);
        // The element load has to stay the last instruction of the result: an assignment looks
        // there for a read that it can turn into an update in place.
        expr::emit(this, r, OP_LOAD_ELEMENT, {array->operand, indexOperand}, node);
        r.setOperand(expr::reg(expr::kEax));
        clearResults();
        addResult(std::move(r));
        return;
    }

    // Creation: the element type, then the size of this dimension.
    resolveTypeExpression(first);
    IRResultVector types;
    takeResults(types);
    IRResult* picked = nullptr;
    ObjectHandle<IRObject> element;
    // The status is not tested here; a null pick simply leads to the second branch.
    IRResultList::selectForType(types, KIND_CLASS, &picked);
    if (picked && isBuiltinValueType(picked->object) && !nodeaccess::text(first.node).equals_cstr("[]")) {
        element = picked->object;
        emitTypePushes(this, r, *picked, node);
    } else {
        // A class type, or an inner dimension: compiled as a creation of its own.
        analysisFlags |= kNestedCreation;
        compileNested(first);
        // A bracket child has already cleared the flag on entry, but a plain class name has not,
        // and the size expression must not inherit it.
        analysisFlags &= ~kNestedCreation;
        if (hasError()) return;
        IRResultVector parts;
        takeResults(parts);
        bool seen = false;
        // Empty parts are skipped until one with an object is found; a further part after that
        // makes the type ambiguous.
        for (uint64_t i = 0; i < parts.count; ++i) {
            IRResult& p = parts.data[i];
            if (seen) {
                reportError("不明确的类型", first.empty() ? node : first);
                return;
            }
            element = p.object;
            if (p.object.empty()) continue;
            seen = true;
            r.appendCodeOf(p);
            // An inner dimension has already pushed its type and code along with its size, so they
            // are not pushed again.
            if (!p.object->isArray()) emitTypePushes(this, r, p, node);
        }
    }
    if (element.empty()) {
        reportError("未知的类型", first.empty() ? node : first);
        return;
    }
    compileNested(second);
    if (hasError()) return;
    IRResultVector sizes;
    takeResults(sizes);
    IRResult* size = nullptr;
    if (IRResultList::selectForType(sizes, KIND_VARIABLE, &size) != SELECT_CHOSEN) {
        reportError("数组下标不正确", first.empty() ? node : first);
        return;
    }
    size->checkUse(this, second);
    if (!isIntegralType(expr::typeOfResult(*size))) {
        reportError("数组下标类型不正确", first.empty() ? node : first);
        return;
    }
    r.appendCodeOf(*size);
    expr::emit(this, r, OP_PUSH, {size->operand}, first);
    ArrayObject* arrayType = arrayTypeOf(element);
    // The node with FLAG_NEW allocates once for all dimensions. An inner int dimension leaves
    // type, code 4 and its size pushed and returns the bare array type; the outer node adds its
    // own size and then allocates.
    if (nodeaccess::flags(node.node) & FLAG_NEW) {
        expr::emit(this, r, OP_ALLOC_ARRAY0, {}, node);
        r.object = expr::temporary(ObjectHandle<IRObject>(arrayType));
    } else {
        r.object = ObjectHandle<IRObject>(arrayType);
    }
    r.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(r));
}
