// Class headers and template class declarations of the declaration pass:
// the class object with its name, flags, owner and base class, created once
// its base clause is valid, or the template object that keeps the
// declaration for its instances.
#include <string>

#include "candidateselect.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "irdecl.h"
#include "arrayobject.h"

namespace {

// The name a base clause starts with: the class whose declaration may make
// the clause resolvable.
const nystl::nystring* leadingName(const nyAbstractNode* n) {
    // Follows first children down to the leftmost name. A leaf that is not a name gives null, and
    // the header is then put on no waiting list.
    while (n) {
        if (n->type == NODE_NAME) return &n->text.str();
        if (n->children.size() == 0) return nullptr;
        n = n->children[0].node;
    }
    return nullptr;
}

std::string keyOf(const nystl::nystring& text) { return std::string(text.data ? text.data : "", text.length); }

}  // namespace

// The order of the tests matters: an interface or static class passes before the proxy test is
// reached, and a class without an owner, or owned by a package, passes before the context is
// looked at. What is left is a non-static class nested in another object: within a class context a
// non-static declaration may extend it and a static one may not; outside one, the class itself
// decides.
bool CompileContext::canExtendType(const ObjectHandle<IRObject>& cls, bool isStatic) {
    if (cls.empty()) return false;
    if (cls->isInterface() || cls->isStatic()) return true;
    if (cls->isProxy()) return false;
    ObjectHandle<IRObject> owner = cls->owner();
    if (owner.empty() || owner->isPackage()) return true;
    if (!currentClass().empty()) return !isStatic;
    return cls->canReachWithoutContext();
}

ObjectHandle<IRObject> CompileContext::declareClassHeader(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                          uint32_t) {
    // A header can be attempted several times, so a finished one returns its recorded object and
    // is not built again.
    if (hasNodeFlag(node, FLAG_DECLARED)) return ObjectHandle<IRObject>(node->declared());
    const bool isStatic = (node->flags & FLAG_STATIC) != 0;
    pushMemberFlags(isStatic, false);

    // Base class.
    AstNode base = IRClass(node).baseNode();
    ObjectHandle<IRObject> baseClass;
    if (base.node) {
        resolveTypeName(owner, base);
        IRResultVector candidates;
        takeResults(candidates);
        uniqueResults(candidates);
        IRResult* chosen = nullptr;
        if (IRResultList::selectForType(candidates, KIND_CLASS, &chosen) != SELECT_CHOSEN) {
            deferDiagnostic("未知的基类型", base);
            // Retried as soon as a class or template of the leading name is
            // declared in this walk, rather than one cycle later.
            if (!declarationState->frames.empty()) {
                if (const nystl::nystring* name = leadingName(base.node))
                    declarationState->frames.back()->waiting[keyOf(*name)].push_back(node);
            }
            return ObjectHandle<IRObject>();
        }
        baseClass = chosen->object;
        ObjectHandle<IRObject> real = baseClass->target();
        if (real.empty()) real = baseClass;
        const char* refusalText = nullptr;
        // The first refusal that applies supplies the message. State and value type are read from
        // the target, finality and reach from the candidate as it was named. A valueType of zero
        // or less passes, as do string and object.
        if (real->inProgress) refusalText = "找不到基类型";
        else if (baseClass->isFinal()) refusalText = "该类已声明为final,不可被继承";
        else if (real->valueType > 0 && real->valueType != VALUE_STRING && real->valueType != VALUE_OBJECT)
            refusalText = "对象不是类,不可被继承";
        else if (!canExtendType(baseClass, isStatic))
            refusalText = "无法扩展对象, 因为对象不是静态类型或接口,或者该对象的作用域受到限制.";
        if (refusalText) {
            deferDiagnostic(refusalText, base);
            return ObjectHandle<IRObject>();
        }
    }

    // The class object, made at the first attempt whose base clause is valid.
    ObjectHandle<IRObject> handle(objectLink(node));
    // An earlier attempt may have made the object and then been refused below for a circular base.
    // Its link stays on the node and its name is already registered, so it is used again; a second
    // object would be refused for its own name.
    if (handle.empty()) {
        ClassObject* cls = new ClassObject();
        registerLiveObject(cls);
        handle = ObjectHandle<IRObject>(cls);
        cls->setName(node->text);
        cls->setStatic(isStatic);
        cls->setFinal((node->flags & FLAG_FINAL) != 0);
        cls->setResult(IRResult(owner));
        cls->declNode = node;
        cls->node = node;
        setObjectLink(node, cls);
        OperandSlot status;
        if (!owner.empty()) {
            if (ClassObject* outer = dynamic_cast<ClassObject*>(owner.get()))
                outer->addInnerClass(status, node->text, ObjectHandle<ClassObject>(cls), isStatic);
        }
        if (!isRefusal(status)) status = createClassObject(node->text, handle, owner.empty(), isStatic ? 1 : 0);
        if (isRefusal(status)) {
            // The link is taken back so that a later attempt builds a new object instead of
            // carrying on with the one whose name was refused.
            setObjectLink(node, nullptr);
            deferDiagnostic("相同命名的对象已存在", node);
            return ObjectHandle<IRObject>();
        }
    }
    if (!baseClass.empty()) {
        nystl::nystring refusal;
        if (inheritanceRefusal(handle.get(), baseClass, refusal)) {
            deferDiagnostic(refusal.c_str(), node);
            return ObjectHandle<IRObject>();
        }
        if (ClassObject* cls = dynamic_cast<ClassObject*>(handle.get())) cls->inheritFrom(baseClass);
    }
    ++declarationProgress;
    node->setDeclared(handle.get());
    setNodeFlag(node, FLAG_DECLARED);
    // Runs after the flag and the declared object are set, because this node may itself still be
    // listed as waiting and is then skipped on the flag.
    retryWaitingHeaders(node->text);
    return handle;
}

const char* CompileContext::inheritanceRefusal(const IRObject* cls, const ObjectHandle<IRObject>& base,
                                               nystl::nystring& message) {
    // Walked with a loop, never recursion, and without bound on its length:
    // the chain may be long.  A second walker at twice the pace meets the
    // first inside any closed chain, even one the class is not part of.
    ObjectHandle<IRObject> real = base.empty() ? base : base->target();
    const ClassObject* b = dynamic_cast<const ClassObject*>(real.empty() ? base.get() : real.get());
    const ClassObject* ahead = b;
    while (b && b != cls) {
        for (int step = 0; step < 2 && ahead; ++step) ahead = ahead->superClass.get();
        b = b->superClass.get();
        // Catches a closed chain that does not contain cls. For X and Y extending each other,
        // starting at X: after the first round ahead is X and b is Y, after the second both are X
        // and the walk stops with b set, which counts as a refusal.
        if (ahead && ahead == b) break;
    }
    // b is null when the chain ended without meeting cls, and also when the base is no ClassObject
    // at all.
    if (!b) return nullptr;
    message.set_cstr("类的继承关系形成循环");
    return message.c_str();
}

ObjectHandle<IRObject> CompileContext::declareTemplateClass(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                            uint32_t) {
    if (hasNodeFlag(node, FLAG_DECLARED)) return ObjectHandle<IRObject>(node->declared());
    const bool isStatic = (node->flags & FLAG_STATIC) != 0;
    // The base clause is not examined here, so unlike a class header a template never waits for
    // another declaration.
    TempalteClassObject* templ = new TempalteClassObject();
    registerLiveObject(templ);
    ObjectHandle<IRObject> handle(templ);
    templ->setDeclaration(node);
    templ->setResult(IRResult(owner));
    OperandSlot status;
    if (owner.empty()) {
        status = createClassObject(templ->name(), handle, true, isStatic ? 1 : 0);
    } else if (ClassObject* outer = dynamic_cast<ClassObject*>(owner.get())) {
        outer->addInnerClass(status, node->text, ObjectHandle<ClassObject>(templ), isStatic);
    }
    if (isRefusal(status)) {
        deferDiagnostic("相同命名的对象已存在", node);
        return ObjectHandle<IRObject>();
    }
    setNodeFlag(node, FLAG_DECLARED);
    setObjectLink(node, templ);
    retryWaitingHeaders(node->text);
    return handle;
}

// Nested calls only add a name and return, so a long chain of waiting headers does not deepen the
// stack. With B waiting for A and C for B, declaring A retries B; B's own call adds "B" to woken,
// and the outer loop then takes C.
void CompileContext::retryWaitingHeaders(const nystl::nystring& name) {
    if (declarationState->frames.empty()) return;
    DeclarationFrame& frame = *declarationState->frames.back();
    if (frame.waiting.empty()) return;
    frame.woken.push_back(keyOf(name));
    if (frame.retrying) return;  // the loop below takes it
    frame.retrying = true;
    while (!frame.woken.empty() && !hasError()) {
        std::string key = std::move(frame.woken.back());
        frame.woken.pop_back();
        auto found = frame.waiting.find(key);
        if (found == frame.waiting.end()) continue;
        // The list is moved out and its entry erased before the retries, because a header that
        // fails again adds itself to the same table, possibly under the same key.
        std::vector<AstNode> headers = std::move(found->second);
        frame.waiting.erase(found);
        for (const AstNode& header : headers) {
            if (hasNodeFlag(header, FLAG_DECLARED)) continue;
            ObjectHandle<IRObject> declared = declareClassHeader(frame.owner, header, NODE_CLASS);
            if (!declared.empty()) header->setDeclared(declared.get());
        }
    }
    frame.retrying = false;
}
