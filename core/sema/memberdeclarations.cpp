// Fields, globals, methods and operator methods of the declaration pass:
// names, flags and types only; initialisers and bodies are compiled with the
// statements.  A declaration whose types are not known yet is entered anyway
// and completed by a later attempt.
#include "candidateselect.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "functionobject.h"
#include "irdecl.h"
#include "variant.h"

namespace {

// The first candidate that is a class or an array type.
ObjectHandle<IRObject> firstTypeCandidate(IRResultVector& candidates) {
    // Results are scanned in order and an empty handle or an object of another kind is passed
    // over, so a variable that shares the type's name does not hide the type behind it.
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const ObjectHandle<IRObject>& o = candidates.data[i].object;
        if (!o.empty() && (o->isKind(KIND_CLASS) || o->isKind(KIND_ARRAY))) return o;
    }
    // No match is an empty handle, not an error; the callers test for it and defer their own
    // diagnostic.
    return ObjectHandle<IRObject>();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Builds the name an operator method is entered and looked up under: the node's text without
// surrounding blanks, plus a suffix for the four operators that exist in two forms. " ++ " with
// one parameter becomes "++b" and without parameters "++f"; "-" becomes "-b" or "-f" the same way,
// while "*" stays "*". Both the declaration pass and the body compiler call this, so the two agree
// on the name.
nystl::nystring operatorMethodKey(const AstNode& node) {
    const nystl::nystring& text = nodeaccess::text(node.node);
    uint64_t begin = 0;
    uint64_t end = text.length;
    while (begin < end && isBlank(text.data[begin])) ++begin;
    while (end > begin && isBlank(text.data[end - 1])) --end;
    nystl::nystring key;
    // Text made of blanks only leaves begin equal to end; the key is then empty and the text's
    // data pointer is not used.
    key.assign_bytes(end > begin ? text.data + begin : "", end - begin);
    if (key.equals_cstr("++") || key.equals_cstr("--") || key.equals_cstr("+") || key.equals_cstr("-")) {
        AstNode parameters = nodeaccess::child(node.node, 1);
        key.append_cstr(nodeaccess::childCount(parameters.node) > 0 ? "b" : "f");
    }
    return key;
}

// ---- fields and globals ----------------------------------------------------------------------

ObjectHandle<IRObject> CompileContext::declareField(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                    uint32_t) {
    // The pass may visit a node several times. A node that carries the flag is finished, so a
    // repeat visit costs nothing and enters nothing twice.
    if (hasNodeFlag(node, FLAG_DECLARED)) return ObjectHandle<IRObject>();
    const bool isStatic = (node->flags & FLAG_STATIC) != 0;
    const bool isFinal = (node->flags & FLAG_FINAL) != 0;
    pushMemberFlags(isStatic, false);
    AstNode typeNode;
    AstNode list;
    // Two children are a type followed by the variable list; any other shape has the list first
    // and no type, which leaves typeNode empty and the declaration incomplete.
    if (node->children.size() == 2) {
        typeNode = node->children[0];
        list = node->children[1];
    } else {
        list = nodeaccess::child(node.node, 0);
    }
    ObjectHandle<IRObject> type;
    if (typeNode.node) {
        resolveTypeName(owner, typeNode);
        IRResultVector candidates;
        takeResults(candidates);
        uniqueResults(candidates);
        type = firstTypeCandidate(candidates);
    }
    // An unknown type does not end the attempt. The loop below still enters the variables, so
    // their names exist for other declarations while the type is pending.
    if (type.empty()) deferDiagnostic("未知的类型", typeNode);

    ClassObject* ownerClass = owner.empty() ? nullptr : dynamic_cast<ClassObject*>(owner.get());
    for (uint64_t i = 0; i < nodeaccess::childCount(list.node); ++i) {
        AstNode variable = list->children[i];
        if (variable.empty() || hasNodeFlag(variable, FLAG_DECLARED)) continue;
        // The link on the variable node is what carries the object from one attempt to the next;
        // only a variable without one is created and entered.
        ObjectHandle<IRObject> object(objectLink(variable));
        if (object.empty()) {
            IRObject* v = new IRObject(IRObject::OwnerNextTag{}, variable->text, KIND_VARIABLE, ObjectHandle<IRObject>());
            registerLiveObject(v);
            object = ObjectHandle<IRObject>(v);
            // Stays 1 until an attempt finds the type. For "int a, b" with the type unknown at
            // first, attempt one enters a and b with this set; attempt two finds both through
            // their links, sets the type and clears it.
            v->inProgress = 1;
            v->setResult(IRResult(owner));
            v->setStatic(isStatic);
            v->setFinal(isFinal);
            v->declNode = node;
            OperandSlot status;
            // Without an owner the name goes to the current scopes as a global; with a class as
            // owner it becomes a property of that class. The status tells whether the name was
            // accepted.
            if (owner.empty()) status = scopes.declareVariable(variable->text, object, isStatic);
            else if (ownerClass) ownerClass->addProperty(status, variable->text, object, isStatic);
            // A refused name ends the whole declaration: the variables after it in the list are
            // not entered in this attempt, and neither this variable nor the node is marked as
            // declared.
            if (isRefusal(status)) {
                deferDiagnostic("相同命名的对象已存在", node);
                return ObjectHandle<IRObject>();
            }
            setObjectLink(variable, v);
        }
        object->setType(type);
        // Progress is counted per completed variable, so completing "int a, b" adds 2, and an
        // attempt that only entered names adds nothing.
        if (!type.empty()) {
            object->inProgress = 0;
            ++declarationProgress;
            setNodeFlag(variable, FLAG_DECLARED);
        }
    }
    if (!type.empty()) setNodeFlag(node, FLAG_DECLARED);
    return ObjectHandle<IRObject>();
}

// ---- methods and operator methods ----------------------------------------------------------------

ObjectHandle<IRObject> CompileContext::declareMethod(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                     uint32_t) {
    IRFunction record(node);
    return declareFunctionSignature(owner, record, 0);
}

// The key is computed before the shared path runs, because that path recognises the postfix forms
// and the operators that cannot be overloaded by the function's name.
ObjectHandle<IRObject> CompileContext::declareOperatorMethod(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                             uint32_t) {
    IROperator record(node);
    record.operatorName = operatorMethodKey(node);
    return declareFunctionSignature(owner, record, 1);
}

// Shared by methods and operator methods. The handle returned is empty on every path, success
// included; the outcome is read from the node's flag, its link and the deferred diagnostics. An
// early return leaves the node unflagged, so the next attempt repeats the type and parameter work
// on the same function object.
ObjectHandle<IRObject> CompileContext::declareFunctionSignature(const ObjectHandle<IRObject>& owner,
                                                                const IRFunction& record, int32_t isOperator) {
    const AstNode& node = record.declNode;
    if (node.empty() || hasNodeFlag(node, FLAG_DECLARED)) return ObjectHandle<IRObject>();
    const bool isStatic = record.isStatic();
    pushMemberFlags(isStatic, false);

    // The function object, entered once and completed by later attempts.
    FunctionObject* f = dynamic_cast<FunctionObject*>(objectLink(node));
    ObjectHandle<IRObject> handle(f);
    if (!f) {
        f = new FunctionObject();
        registerLiveObject(f);
        handle = ObjectHandle<IRObject>(f);
        f->inProgress = 1;
        f->isOperator = uint8_t(isOperator ? 1 : 0);
        f->setOverride(record.isOverride());
        f->setName(record.name());
        f->setStatic(isStatic);
        f->setFinal(record.isFinal());
        f->setResult(IRResult(currentClass()));
        // Overloads start without parameters, so their signatures are not
        // compared here: the method compiler checks them once complete.
        f->uncheckedAdd = 1;
        if (owner.empty()) {
            scopes.declareFunction(f->name(), handle, isStatic);
        } else if (ClassObject* cls = dynamic_cast<ClassObject*>(owner.get())) {
            // Adding a method may touch the class's recheck mark; the old value is put back so
            // that entering an unfinished signature leaves the mark as it was.
            uint8_t recheck = cls->recheckPending;
            OperandSlot ignored;
            cls->addMethod(ignored, f->name(), handle, isStatic);
            cls->recheckPending = recheck;
        }
        f->uncheckedAdd = 0;
        f->declNode = node;
        f->node = node;
        // From here on later attempts find this object through the node and skip the whole
        // creation block, so the overload is added to its table once.
        setObjectLink(node, f);
    }

    // Return type.
    AstNode returnNode = record.returnTypeNode();
    ObjectHandle<IRObject> returnType;
    const bool constructor = f->isConstructor();
    // A constructor must have no return type and any other method must have one; either mismatch
    // stops before the parameters are looked at.
    if (returnNode.empty()) {
        if (!constructor) {
            deferDiagnostic("方法不是构造函数, 需要返回类型", node);
            return ObjectHandle<IRObject>();
        }
    } else if (constructor) {
        deferDiagnostic("构造函数无需返回类型", node);
        return ObjectHandle<IRObject>();
    } else {
        resolveTypeName(owner, returnNode);
        IRResultVector candidates;
        takeResults(candidates);
        uniqueResults(candidates);
        uint64_t types = 0;
        for (uint64_t i = 0; i < candidates.count; ++i) {
            const ObjectHandle<IRObject>& o = candidates.data[i].object;
            if (o.empty() || !(o->isKind(KIND_CLASS) || o->isKind(KIND_ARRAY))) continue;
            // Counting goes on past the first match so that ambiguity can be told from success.
            // Duplicates were removed above, so one type reached by two routes still counts as 1.
            if (++types == 1) returnType = o;
        }
        if (types > 1) {
            nystl::nystring message("类型不明确(找到多个可能的对象,但无法确定唯一选择)");
            diagTypeNotFound(candidates, message);
            deferDiagnostic(message.c_str(), returnNode);
            return ObjectHandle<IRObject>();
        }
        if (types == 0) {
            deferDiagnostic("未知的类型", returnNode);
            return ObjectHandle<IRObject>();
        }
    }
    f->setType(returnType);

    // Operators that cannot be overloaded, and the postfix forms, whose int
    // parameter only marks them and is not a parameter of the function.
    const nystl::nystring& name = f->name();
    if (name.equals_cstr("[]") || name.equals_cstr(".") || name.equals_cstr("&&") || name.equals_cstr("||")) {
        deferDiagnostic("不支持重载此操作符", node);
        return ObjectHandle<IRObject>();
    }
    const bool postfix = name.equals_cstr("++b") || name.equals_cstr("--b");
    // Only the shape is checked here: exactly one parameter whose type is written int. Nothing is
    // added to the function, so its parameter count does not include the marker.
    if (postfix) {
        AstNode typeNode = record.parameterTypeNode(0);
        if (record.parameterCount() != 1 || typeNode.empty() || !typeNode->text.equals_cstr("int")) {
            deferDiagnostic("后置自增或者自减操作需要一个int参数", node);
            return ObjectHandle<IRObject>();
        }
    } else {
        // Parameters, rebuilt in full at every attempt.
        f->parameters.clear();
        AstNode list = nodeaccess::child(node.node, 1);
        for (uint64_t i = 0; i < record.parameterCount(); ++i) {
            AstNode parameterNode = nodeaccess::child(list.node, i);
            AstNode typeNode = record.parameterTypeNode(i);
            ObjectHandle<IRObject> type;
            if (typeNode.node) {
                resolveTypeName(owner, typeNode);
                IRResultVector candidates;
                takeResults(candidates);
                uniqueResults(candidates);
                type = firstTypeCandidate(candidates);
            }
            // One unresolved parameter discards those already built. With (A a, B b) and B
            // unknown, a is dropped too and the next attempt starts again from a.
            if (type.empty()) {
                deferDiagnostic("未知的类型", typeNode);
                f->parameters.clear();
                return ObjectHandle<IRObject>();
            }
            IRObject* p = new IRObject(record.parameterName(i), KIND_VARIABLE, type);
            registerLiveObject(p);
            ObjectHandle<IRObject> parameter(p);
            p->declNode = parameterNode;
            if (!f->addParameter(parameter)) deferDiagnostic("相同命名的参数已存在", parameterNode);
        }
    }
    // The full name is rebuilt only once the return type and the parameters are settled; the node
    // is flagged after that, which ends further attempts.
    f->rebuildFullName();
    setNodeFlag(node, FLAG_DECLARED);
    f->inProgress = 0;
    ++declarationProgress;
    return ObjectHandle<IRObject>();
}
