// Class declarations and anonymous classes: the class object (made here
// when the declaration pass has not), the base class, the body compiled
// once into the class's initialiser routine followed by its methods, and
// the class as the statement's one result.
#include <unordered_map>
#include <vector>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "candidateselect.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "functionobject.h"
#include "nodeaccess.h"
#include "opcodes.h"
#include "sourcetextcache.h"

namespace {

constexpr uint32_t kClassStatic = 0x1;
constexpr uint32_t kClassFinal = 0x4;

ClassObject* asClass(const ObjectHandle<IRObject>& handle) { return dynamic_cast<ClassObject*>(handle.get()); }

// The parts of a class declaration node by its type.
struct ClassParts {
    AstNode base;
    AstNode body;
    AstNode end;
};

ClassParts classParts(const AstNode& d, bool anonymous) {
    ClassParts parts;
    if (d.empty()) return parts;
    if (anonymous) {
        parts.base = nodeaccess::child(nodeaccess::child(d.node, 0).node, 0);
        if (d->children.size() >= 2) parts.body = d->children[1];
        parts.end = nodeaccess::child(d.node, 2);
        return parts;
    }
    const uint64_t first = d->type == NODE_TEMPLATE_CLASS ? 1 : 0;
    parts.base = nodeaccess::child(d.node, first);
    parts.body = nodeaccess::child(d.node, first + 1);
    parts.end = nodeaccess::child(d.node, first + 2);
    return parts;
}

}  // namespace

ObjectHandle<IRObject> CompileContext::resolveBaseType(const AstNode& baseNode) {
    if (baseNode.empty()) return ObjectHandle<IRObject>();
    resolveTypeExpression(baseNode);
    IRResultVector candidates;
    takeResults(candidates);
    uniqueResults(candidates);
    IRResult* chosen = nullptr;
    if (IRResultList::selectForType(candidates, KIND_CLASS, &chosen) != SELECT_CHOSEN || !chosen ||
        chosen->object.empty()) {
        reportError("未知的基类型", baseNode);
        return ObjectHandle<IRObject>();
    }
    return chosen->object;
}

// Whether the class has an initialiser routine for its derived classes to
// call: one written with a body has, and so has one with an empty body
// above which some base has one (its routine calls the base's).  Answers
// are kept, so that a long chain of empty bodies is climbed once.
bool hasInitialiserRoutine(CompileContext* context, const ObjectHandle<IRObject>& cls) {
    std::unordered_map<const IRObject*, bool>& known = context->declarationState->initialiserRoutines;
    std::vector<const IRObject*> climbed;
    bool answer = false;
    for (ObjectHandle<IRObject> current = cls;;) {
        if (current.empty() || current->builtinClassId() != 0) break;
        auto found = known.find(current.get());
        if (found != known.end()) {
            answer = found->second;
            break;
        }
        ClassObject* k = dynamic_cast<ClassObject*>(current.get());
        if (!k || k->declarationNode().empty() ||
            !classParts(k->declarationNode(), k->anonymous != 0).body.empty()) {
            answer = true;
            break;
        }
        climbed.push_back(k);
        current = ObjectHandle<IRObject>(k->superClass);
    }
    for (const IRObject* k : climbed) known[k] = answer;
    return answer;
}

// Steps shared by declared and anonymous classes: base check, body,
// initialiser routine, methods, finaliser.  False after an error.
bool CompileContext::compileClassBody(const ObjectHandle<IRObject>& cls, const AstNode& declaration, bool anonymous,
                                      const AstNode& node) {
    ClassObject* k = asClass(cls);
    pushClassContext(cls);
    const int32_t savedMode = setDeclarationMode(DECLARE_CLASS_MEMBERS);
    const ClassParts outer = classParts(declaration, anonymous);

    if (k->superClass.empty() && !outer.base.empty()) {
        ObjectHandle<IRObject> base = resolveBaseType(outer.base);
        if (base.empty()) {
            reportError("找不到基类型", outer.base);
            return false;
        }
        if (base->isFinal()) {
            reportError("该类已声明为final,不可被继承", outer.base);
            return false;
        }
        if (base->valueType != VALUE_STRING && base->valueType != VALUE_OBJECT && base->valueType > 0) {
            reportError("对象不是类,不可被继承", outer.base);
            return false;
        }
        if (!canExtendType(base, (declaration->flags & kClassStatic) != 0)) {
            reportError("无法扩展对象, 因为对象不是静态类型或接口,或者该对象的作用域受到限制.", outer.base);
            return false;
        }
        nystl::nystring refusal;
        if (inheritanceRefusal(k, base, refusal)) {
            reportError(refusal.c_str(), declaration);
            return false;
        }
        k->inProgress = 1;
        k->inheritFrom(base);
    }

    CodeListGuard classList;
    enterCodeList(1, &classList);
    const uint64_t start = codeSize();
    // A template instance compiles its own copy of the template's tree.
    const AstNode own = k->declarationNode().empty() ? declaration : k->declarationNode();
    const ClassParts parts = classParts(own, anonymous);
    // A class with an empty body still needs a routine when its base has
    // initialisers to run.
    if (!parts.body.empty() || hasInitialiserRoutine(this, k->superClass)) {
        CodeVector* members = new CodeVector();
        CodeVector* methods = new CodeVector();
        if (!parts.body.empty()) {
            k->markCodeEmitted();
            runDeclarationPass(cls, parts.body, own);
            if (hasError()) {
                delete members;
                delete methods;
                classList.restore();
                return false;
            }
            CodeListGuard memberList, methodList;
            switchCodeList(members, &memberList);
            replaceInitList(methods, &methodList);
            compileStatementList(parts.body);
            if (hasError()) {
                // The analysis stops; the lists go back so that nothing is lost.
                methodList.restore();
                memberList.restore();
                resetCodeVector(*members);
                resetCodeVector(*methods);
                delete members;
                delete methods;
                classList.restore();
                return false;
            }
            if (anonymous) k->releaseCapturedScope(this);
            methodList.restore();
            resolveJumpTargets(0, members->count);
            memberList.restore();
        }

        const uint64_t routine = codeSize();
        if (k->capturesScope) {
            qvircode closure;
            closure.opcode = OP_MAKECLOSESURE;
            newInstruction(closure, AstNode());
        }
        if (uint64_t fields = k->fieldCount()) {
            qvircode check(2);
            check.opcode = OP_CHECKETP;
            check.operand(0).initValue(int64_t(fields), OPK_LONG);
            check.operand(1).initValue(int64_t(fields), OPK_LONG);
            newInstruction(check, AstNode());
        }
        if (hasInitialiserRoutine(this, k->superClass)) {
            qvircode pushThis;
            pushThis.opcode = OP_PUSHLOAD_THIS;
            newInstruction(pushThis, AstNode());
            qvircode call(2);
            call.opcode = OP_CALL;
            OperandSlot* initialiser = k->superClass->initialiserOperand();
            // The base's routine may come later in the build: link to its
            // operand, which is copied in when the image is written.
            if (initialiser->kind == OPK_CODE_REF) call.operand(0).copyFrom(*initialiser);
            else call.operand(0).setLink(initialiser);
            call.operand(1).initValue(0, OPK_LONG);
            newInstruction(call, node);
        }
        appendCode(*members);
        qvircode done;
        done.opcode = OP_RET_THIS;
        newInstruction(done, parts.end);
        appendInitCode(*methods);
        k->initialiserOperand()->initFunctionRef(currentCode->data[routine], 0);
        k->bindFinalizer();
        resetCodeVector(*members);
        resetCodeVector(*methods);
        delete members;
        delete methods;
    }
    resolveJumpTargets(start, codeSize());
    classList.restore();
    popClassContext();
    setDeclarationMode(savedMode);
    return true;
}

int32_t CompileContext::compileClassDeclaration(const AstNode& node, const ObjectHandle<IRObject>& templ,
                                                int32_t declareInScope) {
    const AstNode declaration = templ.empty() ? node : templ->declarationNode();
    if (declaration.empty() || node.empty()) return 0;  // nothing written to compile
    const bool pushFlags = declarationMode() == DECLARE_CLASS_MEMBERS;
    if (pushFlags) pushMemberFlags((declaration->flags & kClassStatic) != 0, false);

    ObjectHandle<IRObject> cls(objectLink(node));
    OperandSlot value;
    if (!cls.empty()) {
        value.initFunctionRef(ObjectHandle<qvircode>(cls), 0);
    } else if (!templ.empty()) {
        if (!instantiateTemplateClass(templ, node, cls, value)) return 0;
        setObjectLink(node, cls.get());
    } else {
        ClassObject* k = new (std::nothrow) ClassObject();
        if (!k) return reportError("内存溢出", node);
        registerLiveObject(k);
        cls = ObjectHandle<IRObject>(k);
        k->setFinal((declaration->flags & kClassFinal) != 0);
        k->anonymous = 0;
        k->setName(declaration->text);
        k->declNode = declaration;
        k->node = declaration;
        k->setResult(IRResult(currentClass()));
        value = createClassObject(declaration->text, cls, declareInScope != 0,
                                  uint8_t(declaration->flags & kClassStatic));
        if (value.kind == OPK_REFUSED) {
            reportError("相同命名的对象已存在", node);
            return 0;
        }
        setObjectLink(node, k);
    }
    ClassObject* k = asClass(cls);
    if (!k) return 0;
    // Recorded before the body, so that its methods find it pending.
    if (languageServiceFiles) languageServiceFiles->add(*sources, declaration, cls);
    if (k->needsCode() && !compileClassBody(cls, declaration, false, node)) return 0;
    if (pushFlags) popMemberFlags();
    IRResult result(cls);
    result.node = node;
    result.operand = value;
    IRResultVector single;
    single.push_back(result);
    setResults(std::move(single));
    return 0;
}

void CompileContext::compileQueuedClass(const ObjectHandle<IRObject>& cls) {
    // The instance is compiled from what it holds itself (its template, its
    // copy of the template's tree), never through the link of the type node
    // that named it: that node may belong to the template's own tree, shared
    // by every instance, and remember only the last one made.
    ClassObject* k = asClass(cls);
    if (!k || !k->needsCode() || hasError()) return;
    ObjectHandle<IRObject> templ(cls->templateOrigin());
    const AstNode declaration = templ.empty() ? k->declarationNode() : templ->declarationNode();
    if (declaration.empty()) return;
    compileClassBody(cls, declaration, false, cls->originNode());
}

int32_t CompileContext::compileAnonymousClass(const AstNode& node, const ObjectHandle<IRObject>&) {
    const bool pushFlags = declarationMode() == DECLARE_CLASS_MEMBERS;
    if (pushFlags) pushMemberFlags((node->flags & kClassStatic) != 0, false);
    ObjectHandle<IRObject> cls(objectLink(node));
    OperandSlot value;
    if (!cls.empty()) {
        value.initFunctionRef(ObjectHandle<qvircode>(cls), 0);
    } else {
        ClassObject* k = new (std::nothrow) ClassObject();
        if (!k) return reportError("内存溢出", node);
        registerLiveObject(k);
        cls = ObjectHandle<IRObject>(k);
        k->setFinal((node->flags & kClassFinal) != 0);
        k->anonymous = 1;
        nystl::nystring name;
        name.init_format("anonymous_class_%d_%d@%d", int(node->line), int(node->column), int(node->fileIndex));
        k->setName(name);
        k->captureScope(this);
        k->declNode = node;
        k->node = node;
        k->setResult(IRResult(currentClass()));
        value = createClassObject(name, cls, true, uint8_t(node->flags & kClassStatic));
        if (value.kind == OPK_REFUSED) {
            reportError("相同命名的对象已存在", node);
            return 0;
        }
        setObjectLink(node, k);
    }
    ClassObject* k = asClass(cls);
    if (!k) return 0;
    if (languageServiceFiles) languageServiceFiles->add(*sources, node, cls);
    if (k->needsCode() && !compileClassBody(cls, node, true, node)) return 0;
    // A class whose body was never compiled still gives its scope back.
    if (k->capturedScope && k->capturedScope != k->capturedCopy.made()) k->releaseCapturedScope(this);
    if (pushFlags) popMemberFlags();
    ObjectHandle<IRObject> denoted = cls;
    if (!currentClass().empty() && !(node->flags & kClassStatic)) {
        InstanceObject* instance = new InstanceObject(cls, IRResult());
        registerLiveObject(instance);
        denoted = ObjectHandle<IRObject>(instance);
    }
    IRResult result(denoted);
    result.node = node;
    result.operand = value;
    IRResultVector single;
    single.push_back(result);
    setResults(std::move(single));
    return 0;
}

int32_t CompileContext::compileTypeInstance(const AstNode& node) {
    compileAnonymousClass(node, ObjectHandle<IRObject>());
    if (hasError()) return 0;
    constructAnonymousInstance(node);
    return 0;
}

bool CompileContext::emitBaseConstructorCalls(const ObjectHandle<IRObject>& cls, IRResult& result,
                                              const AstNode& node) {
    // A base without a constructor of its own passes the call on to its own
    // base: walked with a loop, since a chain of bases may be long.
    for (ObjectHandle<IRObject> current = cls;;) {
        ClassObject* k = asClass(current);
        if (!k || k->superClass.empty()) return true;
        ObjectHandle<IRObject> base(k->superClass);
        if (base->isInterface()) return true;
        k->findOwnMembers(this, ObjectHandle<IRObject>(), nullptr, 2, 0, base->name(), node);
        IRResultVector candidates;
        takeResults(candidates);
        bool status = true;
        for (uint64_t i = 0; i < candidates.count; ++i) {
            const ObjectHandle<IRObject>& o = candidates.data[i].object;
            if (o.empty() || !o->isKind(KIND_FUNCTION)) continue;
            ObjectHandle<IRObject> owner = o->owner();
            if (owner.empty() || owner->target().get() == k) continue;
            FunctionObject* f = dynamic_cast<FunctionObject*>(o.get());
            if (f && f->isConstructor() && f->paramCount() == 0) {
                IRResult creation;
                base->runCreationCallback(this, creation, node);
                if (hasError()) return false;
                result.appendCodeOf(creation);
                qvircode call(2);
                call.opcode = OP_CALL;
                call.operand(0).initFunctionRef(ObjectHandle<qvircode>(o), 0);
                call.operand(1).initValue(0, OPK_INT);
                result.emitCopy(call, currentScopeOwner(this), node);
                return true;
            }
            status = false;
        }
        if (!status) return false;
        current = base;
    }
}
