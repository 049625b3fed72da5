// Template instances met by the declaration pass: the instance of a
// template for one list of argument types, made once per key (the template's
// full name and the argument types' full names), its members declared at
// once and its body queued for compilation after the top-level statements.
#include "arrayobject.h"
#include "candidateselect.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "irdecl.h"
#include "variant.h"

namespace {

// Resolves argument i of the type node in the owner's context and selects
// one class or array type; the failure is deferred on the argument.
bool resolveTypeArgument(CompileContext* context, const ObjectHandle<IRObject>& owner, const AstNode& argument,
                         IRResult& selected) {
    context->resolveTypeName(owner, argument);
    IRResultVector candidates;
    context->takeResults(candidates);
    uniqueResults(candidates);
    IRResult* chosen = nullptr;
    if (selectCandidateByKind(candidates, KIND_CLASS, KIND_ARRAY, &chosen) != SELECT_CHOSEN) {
        nystl::nystring message("找不到对象:");
        diagPrintObject(context, candidates, message);
        context->deferDiagnostic(message.c_str(), argument);
        return false;
    }
    selected = *chosen;
    return true;
}

void deferArgumentCount(CompileContext* context, const AstNode& typeNode, uint64_t arguments, uint64_t parameters) {
    nystl::nystring message;
    message.init_format("模板不接受%d个参数, 应为%d个参数", int(arguments), int(parameters));
    context->deferDiagnostic(message.c_str(), typeNode);
}

void onlyResult(CompileContext* context, const ObjectHandle<IRObject>& object) {
    context->clearResults();
    context->addResult(IRResult(object));
}

}  // namespace

void CompileContext::instantiateTemplate(const ObjectHandle<IRObject>& owner, const ObjectHandle<IRObject>& templ,
                                         const AstNode& typeNode, bool declareInScope) {
    if (templ.empty() || hasError()) return;
    DeclarationPassState& state = *declarationState;
    AstNode argumentList = nodeaccess::child(typeNode.node, 1);
    const uint64_t argumentCount = nodeaccess::childCount(argumentList.node);
    nystl::nystring key(templ->fullName());
    key.append_cstr("<");
    const uint64_t keyPrefix = key.length - 1;  // where the secondary name's part starts

    if (templ->isNativeTemplate()) {
        if (argumentCount != templ->templateParamCount()) {
            deferArgumentCount(this, typeNode, argumentCount, templ->templateParamCount());
            return;
        }
        IRResultVector arguments;
        for (uint64_t i = 0; i < argumentCount; ++i) {
            IRResult selected;
            if (!resolveTypeArgument(this, owner, argumentList->children.data[i], selected)) return;
            if (i) key.append_cstr(",");
            key.append_string(selected.object->fullName());
            arguments.push_back(selected);
        }
        key.append_cstr(">");
        lookupTemplateClass(key, typeNode);
        if (resultCount() != 0) {
            ObjectHandle<IRObject> existing = resultData()[0].object;
            onlyResult(this, existing);
            return;
        }
        ObjectHandle<ClassObject> made;
        templ->instantiate(made, this, arguments, typeNode);
        if (made.empty()) {
            deferDiagnostic("Native模板实例化失败", typeNode);
            return;
        }
        ObjectHandle<IRObject> instance(made);
        adoptNativeInstance(templ, instance, key);
        onlyResult(this, instance);
        return;
    }

    // A template of the program.  Instances whose members keep needing new
    // instances would nest for ever: the nesting is bounded.
    if (state.instantiationDepth >= kMaxInstantiationDepth) {
        nystl::nystring message;
        message.init_format("模板实例化层数过多, 超过%d层(模板可能在无限地实例化自己)", int(kMaxInstantiationDepth));
        reportError(message.c_str(), typeNode);
        return;
    }
    AstNode declaration = templ->declarationNode();
    const bool isStatic = (nodeaccess::flags(declaration.node) & FLAG_STATIC) != 0;
    pushMemberFlags(isStatic, false);
    AstNode base = IRClass(declaration).baseNode();
    ClassObject* cls = new ClassObject();
    registerLiveObject(cls);
    ObjectHandle<IRObject> handle(cls);
    cls->setName(nodeaccess::text(declaration.node));
    cls->setTemplateOrigin(templ, typeNode);

    AstNode parameterList = nodeaccess::child(declaration.node, 0);
    const uint64_t parameterCount =
        nodeaccess::type(declaration.node) == NODE_TEMPLATE_CLASS ? nodeaccess::childCount(parameterList.node) : 0;
    if (parameterCount != argumentCount) {
        deferArgumentCount(this, typeNode, argumentCount, parameterCount);
        return;
    }
    for (uint64_t i = 0; i < argumentCount; ++i) {
        IRResult selected;
        if (!resolveTypeArgument(this, owner, argumentList->children.data[i], selected)) return;
        if (i) key.append_cstr(",");
        key.append_string(selected.object->fullName());
        OperandSlot ignored;
        cls->bindTypeParameter(ignored, nodeaccess::text(nodeaccess::child(parameterList.node, i).node),
                               selected.object);
        cls->templateArgs.push_back(selected);
    }
    key.append_cstr(">");
    nystl::nystring secondary(templ->name());
    secondary.append_len(key.data + keyPrefix, key.length - keyPrefix);
    cls->setSecondaryName(secondary);

    // The base class, resolved inside the new class, where the parameter
    // names denote the arguments.
    pushClassContext(handle);
    if (base.node) {
        // An instance whose base names the same instance derives from itself;
        // one whose base names an ever larger instance never ends.  Both are
        // stopped here, before the base's resolution recurses into them.
        const std::string ownKey(key.c_str(), key.length);
        for (const DeclarationPassState::BaseInProgress& pending : state.basesInProgress) {
            if (pending.key != ownKey) continue;
            bool asBase = false;
            for (const DeclarationPassState::BaseInProgress& other : state.basesInProgress)
                asBase = asBase || other.base == typeNode.node;
            reportError(asBase ? "类的继承关系形成循环" : "模板实例的基类无限增长", declaration);
            popClassContext();
            return;
        }
        if (state.instantiationDepth >= kMaxInstantiationDepth) {
            nystl::nystring message;
            message.init_format("模板实例化层数过多, 超过%d层(模板可能在无限地实例化自己)", int(kMaxInstantiationDepth));
            reportError(message.c_str(), declaration);
            popClassContext();
            return;
        }
        state.basesInProgress.push_back({ownKey, base.node});
        ++state.instantiationDepth;
        ObjectHandle<IRObject> baseClass = resolveInstanceBase(owner, base);
        --state.instantiationDepth;
        state.basesInProgress.pop_back();
        if (hasError()) {
            popClassContext();
            return;
        }
        const char* refusalText = nullptr;
        ObjectHandle<IRObject> real = baseClass.empty() ? baseClass : baseClass->target();
        if (baseClass.empty()) refusalText = "找不到基类型";
        else if (baseClass->isFinal()) refusalText = "该类已声明为final,不可被继承";
        else if (real->valueType > 0 && real->valueType != VALUE_STRING && real->valueType != VALUE_OBJECT)
            refusalText = "对象不是类,不可被继承";
        else if (!canExtendType(baseClass, isStatic))
            refusalText = "无法扩展对象, 因为对象不是静态类型或接口,或者该对象的作用域受到限制.";
        nystl::nystring refusal;
        if (!refusalText && inheritanceRefusal(cls, baseClass, refusal)) refusalText = refusal.c_str();
        if (refusalText) {
            deferDiagnostic(refusalText, base);
            popClassContext();
            return;
        }
        cls->inheritFrom(baseClass);
    }
    popClassContext();

    // One instance per key.
    lookupTemplateClass(key, typeNode);
    ObjectHandle<IRObject> instance;
    if (resultCount() != 0) {
        instance = resultData()[0].object;
    } else {
        if (state.instancesCreated >= kMaxTemplateInstances) {
            nystl::nystring message;
            message.init_format("模板实例过多, 超过%d个(模板可能在无限地实例化自己)", int(kMaxTemplateInstances));
            reportError(message.c_str(), typeNode);
            return;
        }
        AstNode copy;
        nyAbstractNode::copyTree(copy, declaration.node);
        cls->declNode = copy;
        cls->node = copy;
        OperandSlot status = createClassObject(templ->name(), handle, declareInScope, isStatic ? 1 : 0);
        if (isRefusal(status)) {
            deferDiagnostic("相同命名的对象已存在", typeNode);
            return;
        }
        if (copy.node) copy->setDeclared(cls);
        instance = handle;
        ++state.instancesCreated;
        // Queued once, when made: its body is compiled once whatever the
        // number of places that name it.
        queuedClasses.push_back(instance);
    }
    setObjectLink(typeNode, instance.get());
    instance->setResult(IRResult(templ->owner()));

    // Its members now; a body walked completely before costs nothing.
    AstNode instanceDeclaration = instance->declarationNode();
    AstNode body = IRClass(instanceDeclaration).membersNode();
    if (body.node) {
        ++state.instantiationDepth;
        declareScope(instance, body, instanceDeclaration);
        --state.instantiationDepth;
    }
    onlyResult(this, instance);
}

void CompileContext::adoptNativeInstance(const ObjectHandle<IRObject>& templ, const ObjectHandle<IRObject>& instance,
                                         const nystl::nystring& key) {
    if (templ.empty() || instance.empty()) return;
    instance->setResult(IRResult(templ->owner()));
    // The key is the template's full name followed by the argument list.
    nystl::nystring secondary(templ->name());
    const uint64_t arguments = templ->fullName().length;
    if (key.length > arguments) secondary.append_len(key.data + arguments, key.length - arguments);
    instance->setSecondaryName(secondary);
    createClassObject(templ->name(), instance, true, 0);
}

ObjectHandle<IRObject> CompileContext::resolveInstanceBase(const ObjectHandle<IRObject>& owner,
                                                           const AstNode& baseNode) {
    if (baseNode.empty()) return ObjectHandle<IRObject>();
    resolveTypeName(owner, baseNode);
    IRResultVector candidates;
    takeResults(candidates);
    IRResult* chosen = nullptr;
    if (IRResultList::selectForType(candidates, KIND_CLASS, &chosen) != SELECT_CHOSEN) return ObjectHandle<IRObject>();
    ObjectHandle<IRObject> selected = chosen->object;
    // A base whose members are not all declared yet: the instantiation is
    // retried by a later cycle or pass.  A class without a body has none
    // to wait for.
    ObjectHandle<IRObject> real = selected->target();
    AstNode declaration = real.empty() ? AstNode() : real->declarationNode();
    if (declaration.node && IRClass(declaration).membersNode().node && !hasNodeFlag(declaration, FLAG_SCOPE_COMPLETE)) {
        ++deferredReportCount;
        return ObjectHandle<IRObject>();
    }
    return selected;
}
