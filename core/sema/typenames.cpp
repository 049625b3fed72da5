// Type names of the declaration pass (member types, array types, template
// instances and plain names) and the small type utilities other analysers
// share.
#include "arrayobject.h"
#include "builtinhandles.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "opcodes.h"
#include "variant.h"

ObjectHandle<IRObject> primitiveTypeByName(const nystl::nystring& text) {
    struct Entry {
        const char* name;
        ObjectHandle<ClassObject>* handle;
    };
    const Entry entries[] = {
        {"void", &builtinVoidClass},     {"byte", &builtinByteClass},     {"char", &builtinCharClass},
        {"int", &builtinIntClass},       {"long", &builtinLongClass},     {"bool", &builtinBoolClass},
        {"double", &builtinDoubleClass}, {"String", &builtinStringClass}, {"ObjectPtr", &builtinObjectPtrClass},
        {"Object", &builtinObjectClass}, {"Pointer", &builtinPointerClass},
    };
    for (const Entry& e : entries)
        if (text.equals_cstr(e.name)) return ObjectHandle<IRObject>(*e.handle);
    return ObjectHandle<IRObject>();
}

int32_t typedMoveOpcode(const ObjectHandle<IRObject>& type) {
    const IRObject* t = type.get();
    if (!t) return OP_MOV;
    if (isBuiltin(t, builtinIntClass)) return OP_MOVI;
    if (isBuiltin(t, builtinLongClass)) return OP_MOVL;
    if (isBuiltin(t, builtinCharClass)) return OP_MOVC;
    if (isBuiltin(t, builtinShortClass)) return OP_MOVS;
    if (isBuiltin(t, builtinByteClass)) return OP_MOVB;
    if (isBuiltin(t, builtinDoubleClass)) return OP_MOVF;
    return OP_MOV;
}

bool needsSlotConversion(const ObjectHandle<IRObject>& slotType, const ObjectHandle<IRObject>& valueType,
                         const OperandSlot& value) {
    const int32_t move = typedMoveOpcode(slotType);
    if (move == OP_MOV) return false;  // not a primitive number
    if (!isSameType(slotType, valueType)) return true;
    const bool narrow = move == OP_MOVB || move == OP_MOVC || move == OP_MOVS;
    return narrow && (value.kind & 0xFF) == OPK_REGISTER;
}

AstNode findCallExpression(const AstNode& node) {
    // Depth first, the node before its entries, with an explicit stack.
    std::vector<const nyAbstractNode*> stack;
    if (node.node) stack.push_back(node.node);
    while (!stack.empty()) {
        const nyAbstractNode* n = stack.back();
        stack.pop_back();
        if (n->type == NODE_CALL) return AstNode(const_cast<nyAbstractNode*>(n));
        for (uint64_t i = n->children.size(); i > 0; --i)
            if (n->children[i - 1].node) stack.push_back(n->children[i - 1].node);
    }
    return AstNode();
}

void CompileContext::resolveTypeName(const ObjectHandle<IRObject>& owner, const AstNode& node) {
    clearResults();
    const nyAbstractNode* n = node.node;
    if (!n) return;
    // Outer.Inner: each member of that name of each candidate of the
    // qualifier, wrapped in a proxy that carries how it was reached.
    if (n->text.equals_cstr(".") && n->children.size() == 2) {
        resolveTypeName(owner, n->children[0]);
        IRResultVector left;
        takeResults(left);
        const AstNode& right = n->children[1];
        const nystl::nystring& member = nodeaccess::text(right.node);
        qualifyMembers(left, member, right, true);
        return;
    }
    // T[]: an array type per class or array candidate of the element type;
    // with a second entry the element type itself.
    if (n->type == NODE_ARRAY) {
        resolveTypeName(owner, nodeaccess::child(n, 0));
        IRResultVector elements;
        takeResults(elements);
        IRResultVector output;
        for (uint64_t i = 0; i < elements.count; ++i) {
            IRResult& c = elements.data[i];
            if (c.object.empty() || !(c.object->isKind(KIND_CLASS) || c.object->isKind(KIND_ARRAY))) continue;
            if (n->children.size() == 2) {
                output.push_back(IRResult(c.object));
            } else {
                ArrayObject* array = arrayTypeOf(c.object);
                output.push_back(IRResult(ObjectHandle<IRObject>(array)));
            }
        }
        setResults(std::move(output));
        return;
    }
    // Name<Arguments>: every template candidate is instantiated; anything but
    // exactly one is left undecided.
    if (n->type == NODE_TEMPLATE_TYPE) {
        AstNode templateName = nodeaccess::child(n, 0);
        resolveTypeName(owner, templateName);
        IRResultVector candidates;
        takeResults(candidates);
        int templates = 0;
        for (uint64_t i = 0; i < candidates.count; ++i) {
            IRResult& c = candidates.data[i];
            if (c.object.empty() || !c.object->isKind(KIND_TEMPLATE)) continue;
            ++templates;
            instantiateTemplate(owner, c.object->target(), node, false);
        }
        if (templates != 1) {
            nystl::nystring message("不能确定对象的类型");
            diagTypeNotFound(candidates, message);
            deferDiagnostic(message.c_str(), templateName);
        }
        return;
    }
    resolveName(AstTextView(n->text), node);
}
