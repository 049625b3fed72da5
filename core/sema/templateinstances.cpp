// Template instances met by the declaration pass: the instance of a
// template for one list of argument types, made once per key (the template's
// full name and the argument types' full names), its members declared at
// once and its body queued for compilation after the top-level statements.
#include <algorithm>
#include <string>
#include <vector>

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

// A base whose members are not all declared yet: the instance waits for a
// later cycle or pass.  A class without a body has none to wait for.
ObjectHandle<IRObject> baseWithDeclaredBody(CompileContext* context, const ObjectHandle<IRObject>& selected) {
    if (selected.empty()) return selected;
    ObjectHandle<IRObject> real = selected->target();
    AstNode declaration = real.empty() ? AstNode() : real->declarationNode();
    if (declaration.node && IRClass(declaration).membersNode().node && !hasNodeFlag(declaration, FLAG_SCOPE_COMPLETE)) {
        ++context->deferredReportCount;
        return ObjectHandle<IRObject>();
    }
    return selected;
}

// An instance of a template of the program being made: its class, key and
// base clause, and once known the base it derives from.
struct PendingInstance {
    ObjectHandle<IRObject> templ;
    AstNode typeNode;     // the type node that names the instance
    AstNode declaration;  // the template's declaration
    AstNode base;         // its base clause, if any
    ObjectHandle<IRObject> handle;
    nystl::nystring key;
    bool isStatic = false;
    bool started = false;  // counted as in progress, its base being resolved
    bool baseKnown = false;
    ObjectHandle<IRObject> baseClass;  // empty when not found or not ready
};

enum PrepareOutcome { PREPARE_FAILED, PREPARE_EXISTING, PREPARE_NEW };

// The class of an instance for the type node's arguments, resolved in the
// current context, and its key; an instance made before for that key is
// returned instead.  A class handed out while its instance was in progress
// is taken again, so that what names it names the instance once made.
// Failures are deferred on the type node.
PrepareOutcome prepareInstance(CompileContext* context, const ObjectHandle<IRObject>& owner,
                               const ObjectHandle<IRObject>& templ, const AstNode& typeNode, PendingInstance& out,
                               ObjectHandle<IRObject>& existing) {
    DeclarationPassState& state = *context->declarationState;
    AstNode argumentList = nodeaccess::child(typeNode.node, 1);
    const uint64_t argumentCount = nodeaccess::childCount(argumentList.node);
    out.templ = templ;
    out.typeNode = typeNode;
    out.declaration = templ->declarationNode();
    out.isStatic = (nodeaccess::flags(out.declaration.node) & FLAG_STATIC) != 0;
    out.base = IRClass(out.declaration).baseNode();

    AstNode parameterList = nodeaccess::child(out.declaration.node, 0);
    const uint64_t parameterCount = nodeaccess::type(out.declaration.node) == NODE_TEMPLATE_CLASS
                                        ? nodeaccess::childCount(parameterList.node)
                                        : 0;
    if (parameterCount != argumentCount) {
        deferArgumentCount(context, typeNode, argumentCount, parameterCount);
        return PREPARE_FAILED;
    }
    nystl::nystring& key = out.key;
    key = templ->fullName();
    key.append_cstr("<");
    const uint64_t keyPrefix = key.length - 1;  // where the secondary name's part starts
    IRResultVector arguments;
    for (uint64_t i = 0; i < argumentCount; ++i) {
        IRResult selected;
        if (!resolveTypeArgument(context, owner, argumentList->children[i], selected)) return PREPARE_FAILED;
        if (i) key.append_cstr(",");
        key.append_string(selected.object->fullName());
        arguments.push_back(selected);
    }
    key.append_cstr(">");

    // One instance per key.
    context->lookupTemplateClass(key, typeNode);
    if (context->resultCount() != 0) {
        existing = context->resultData()[0].object;
        return PREPARE_EXISTING;
    }
    auto handed = state.handedOutInstances.find(std::string(key.c_str(), key.length));
    if (handed != state.handedOutInstances.end()) {
        out.handle = handed->second;
        return PREPARE_NEW;
    }
    ClassObject* cls = new ClassObject();
    registerLiveObject(cls);
    out.handle = ObjectHandle<IRObject>(cls);
    cls->setName(nodeaccess::text(out.declaration.node));
    cls->setTemplateOrigin(templ, typeNode);
    for (uint64_t i = 0; i < argumentCount; ++i) {
        OperandSlot ignored;
        cls->bindTypeParameter(ignored, nodeaccess::text(nodeaccess::child(parameterList.node, i).node),
                               arguments.data[i].object);
        cls->templateArgs.push_back(arguments.data[i]);
    }
    nystl::nystring secondary(templ->name());
    secondary.append_len(key.data + keyPrefix, key.length - keyPrefix);
    cls->setSecondaryName(secondary);
    return PREPARE_NEW;
}

// The type node now names the instance; its members are declared, which
// costs nothing for a body walked completely before.
void adoptInstance(CompileContext* context, const ObjectHandle<IRObject>& templ,
                   const ObjectHandle<IRObject>& instance, const AstNode& typeNode) {
    setObjectLink(typeNode, instance.get());
    instance->setResult(IRResult(templ->owner()));
    AstNode instanceDeclaration = instance->declarationNode();
    AstNode body = IRClass(instanceDeclaration).membersNode();
    if (body.node) {
        DeclarationPassState& state = *context->declarationState;
        ++state.instantiationDepth;
        context->declareScope(instance, body, instanceDeclaration);
        --state.instantiationDepth;
    }
}

// The template of the program a base clause names as Name<Arguments>, when
// it names exactly one; any other base is resolved as a plain type name.
ObjectHandle<IRObject> programTemplateOfBase(CompileContext* context, const ObjectHandle<IRObject>& owner,
                                             const AstNode& base) {
    if (nodeaccess::type(base.node) != NODE_TEMPLATE_TYPE) return ObjectHandle<IRObject>();
    context->resolveTypeName(owner, nodeaccess::child(base.node, 0));
    IRResultVector candidates;
    context->takeResults(candidates);
    ObjectHandle<IRObject> found;
    int templates = 0;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        if (c.object.empty() || !c.object->isKind(KIND_TEMPLATE)) continue;
        ++templates;
        found = c.object->target();
    }
    if (templates != 1 || found.empty() || found->isNativeTemplate()) return ObjectHandle<IRObject>();
    return found;
}

// Per template, the shortest key of its instances on one walk, after each
// entry.
using KeyLengths = std::unordered_map<const IRObject*, std::vector<uint64_t>>;

void leaveProgress(DeclarationPassState& state, KeyLengths& lengths, PendingInstance& pending) {
    if (!pending.started) return;
    pending.started = false;
    state.instancesInProgress.erase(std::string(pending.key.c_str(), pending.key.length));
    auto b = state.baseNodesInProgress.find(pending.base.node);
    if (b != state.baseNodesInProgress.end() && --b->second == 0) state.baseNodesInProgress.erase(b);
    auto t = lengths.find(pending.templ.get());
    if (t != lengths.end()) {
        t->second.pop_back();
        if (t->second.empty()) lengths.erase(t);
    }
}

enum ProgressOutcome { PROGRESS_ENTERED, PROGRESS_ENDLESS, PROGRESS_IN_HAND };

// Counts the instance as in progress, unless it cannot end: an instance met
// again as a base further down its own chain derives from itself (met as
// the base clause of an instance in progress) or from an ever larger
// instance of itself, and so does one whose template is met again further
// down the same chain with a longer key.  The error is reported at the
// template's declaration.  An instance in progress that a type argument or
// a member names (`class Node<T> : Ordered<Node<T>>`, a field of the
// derived type in a base) is no such loop: the class being made is handed
// out, and becomes the instance when its walk ends.
ProgressOutcome enterProgress(CompileContext* context, DeclarationPassState& state, KeyLengths& lengths,
                              PendingInstance& pending, uint64_t pendingCount) {
    const std::string key(pending.key.c_str(), pending.key.length);
    const char* endless = nullptr;
    auto running = state.instancesInProgress.find(key);
    if (running != state.instancesInProgress.end()) {
        if (pendingCount == 1) {
            pending.handle = running->second;
            state.handedOutInstances[key] = running->second;
            return PROGRESS_IN_HAND;
        }
        endless = state.baseNodesInProgress.count(pending.typeNode.node) ? "类的继承关系形成循环"
                                                                          : "模板实例的基类无限增长";
    }
    auto shortest = lengths.find(pending.templ.get());
    if (!endless && shortest != lengths.end() && shortest->second.back() < key.size())
        endless = "模板实例的基类无限增长";
    if (endless) {
        context->reportError(endless, pending.declaration);
        return PROGRESS_ENDLESS;
    }
    if (state.instancesCreated + pendingCount > kMaxTemplateInstances) {
        nystl::nystring message;
        message.init_format("模板实例过多, 超过%d个(模板可能在无限地实例化自己)", int(kMaxTemplateInstances));
        context->reportError(message.c_str(), pending.typeNode);
        return PROGRESS_ENDLESS;
    }
    state.instancesInProgress[key] = pending.handle;
    ++state.baseNodesInProgress[pending.base.node];
    std::vector<uint64_t>& sizes = lengths[pending.templ.get()];
    sizes.push_back(sizes.empty() ? key.size() : std::min<uint64_t>(sizes.back(), key.size()));
    pending.started = true;
    return PROGRESS_ENTERED;
}

// Makes the instance of a pending entry whose base is known (or which has
// none): the base is checked and inherited, the class joins the template
// instances and is queued for compilation, and its members are declared.
// Empty when refused or deferred.
ObjectHandle<IRObject> makeInstance(CompileContext* context, PendingInstance& pending, bool declareInScope) {
    DeclarationPassState& state = *context->declarationState;
    ClassObject* cls = static_cast<ClassObject*>(pending.handle.get());
    if (pending.base.node) {
        const ObjectHandle<IRObject>& baseClass = pending.baseClass;
        context->pushClassContext(pending.handle);
        const char* refusalText = nullptr;
        ObjectHandle<IRObject> real = baseClass.empty() ? baseClass : baseClass->target();
        if (baseClass.empty()) refusalText = "找不到基类型";
        else if (baseClass->isFinal()) refusalText = "该类已声明为final,不可被继承";
        else if (real->valueType > 0 && real->valueType != VALUE_STRING && real->valueType != VALUE_OBJECT)
            refusalText = "对象不是类,不可被继承";
        else if (!context->canExtendType(baseClass, pending.isStatic))
            refusalText = "无法扩展对象, 因为对象不是静态类型或接口,或者该对象的作用域受到限制.";
        nystl::nystring refusal;
        if (!refusalText && CompileContext::inheritanceRefusal(cls, baseClass, refusal))
            refusalText = refusal.c_str();
        if (refusalText) {
            context->deferDiagnostic(refusalText, pending.base);
            context->popClassContext();
            return ObjectHandle<IRObject>();
        }
        cls->inheritFrom(baseClass);
        context->popClassContext();
    }

    ObjectHandle<IRObject> instance;
    context->lookupTemplateClass(pending.key, pending.typeNode);
    if (context->resultCount() != 0) {
        instance = context->resultData()[0].object;
    } else {
        if (state.instancesCreated >= kMaxTemplateInstances) {
            nystl::nystring message;
            message.init_format("模板实例过多, 超过%d个(模板可能在无限地实例化自己)", int(kMaxTemplateInstances));
            context->reportError(message.c_str(), pending.typeNode);
            return ObjectHandle<IRObject>();
        }
        AstNode copy;
        nyAbstractNode::copyTree(copy, pending.declaration.node);
        cls->declNode = copy;
        cls->node = copy;
        OperandSlot status =
            context->createClassObject(pending.templ->name(), pending.handle, declareInScope, pending.isStatic ? 1 : 0);
        if (isRefusal(status)) {
            context->deferDiagnostic("相同命名的对象已存在", pending.typeNode);
            return ObjectHandle<IRObject>();
        }
        if (copy.node) copy->setDeclared(cls);
        instance = pending.handle;
        state.handedOutInstances.erase(std::string(pending.key.c_str(), pending.key.length));
        ++state.instancesCreated;
        // Queued once, when made: its body is compiled once whatever the
        // number of places that name it.
        context->queuedClasses.push_back(instance);
    }
    adoptInstance(context, pending.templ, instance, pending.typeNode);
    return instance;
}

// Makes the first entry's instance and, before it, every new instance of
// its chain of generic bases.  The chain is an explicit stack, the deepest
// base last: a base that names an instance not made yet pushes it, and a
// finished entry hands its instance to the one below as the base.  Long
// chains take no native stack; a chain that cannot end stops at its first
// repeated or growing instance.
ObjectHandle<IRObject> walkInstanceBases(CompileContext* context, const ObjectHandle<IRObject>& owner,
                                         std::vector<PendingInstance>& walk, bool declareInScope) {
    DeclarationPassState& state = *context->declarationState;
    KeyLengths lengths;
    auto abandon = [&]() {
        for (uint64_t i = walk.size(); i > 0; --i) leaveProgress(state, lengths, walk[i - 1]);
        return ObjectHandle<IRObject>();
    };
    while (true) {
        PendingInstance& top = walk.back();
        if (top.base.node && !top.baseKnown) {
            const ProgressOutcome progress = enterProgress(context, state, lengths, top, walk.size());
            if (progress == PROGRESS_ENDLESS) return abandon();
            if (progress == PROGRESS_IN_HAND) {
                setObjectLink(top.typeNode, top.handle.get());
                return top.handle;  // the first entry: nothing below it
            }
            // The base clause is resolved inside the new class, where the
            // parameter names denote the arguments.
            context->pushClassContext(top.handle);
            ObjectHandle<IRObject> baseTemplate = programTemplateOfBase(context, owner, top.base);
            PrepareOutcome outcome = PREPARE_FAILED;
            PendingInstance next;
            ObjectHandle<IRObject> existing;
            if (baseTemplate.empty()) top.baseClass = context->resolveInstanceBase(owner, top.base);
            else outcome = prepareInstance(context, owner, baseTemplate, top.base, next, existing);
            context->popClassContext();
            if (outcome == PREPARE_NEW) {
                walk.push_back(std::move(next));
                continue;
            }
            if (outcome == PREPARE_EXISTING) {
                adoptInstance(context, baseTemplate, existing, top.base);
                top.baseClass = baseWithDeclaredBody(context, existing);
            }
            top.baseKnown = true;
        }
        leaveProgress(state, lengths, top);
        if (context->hasError()) return abandon();
        ObjectHandle<IRObject> made = makeInstance(context, top, walk.size() == 1 && declareInScope);
        walk.pop_back();
        if (walk.empty()) return made;
        PendingInstance& derived = walk.back();
        derived.baseClass = baseWithDeclaredBody(context, made);
        derived.baseKnown = true;
    }
}

}  // namespace

void CompileContext::instantiateTemplate(const ObjectHandle<IRObject>& owner, const ObjectHandle<IRObject>& templ,
                                         const AstNode& typeNode, bool declareInScope) {
    if (templ.empty() || hasError()) return;
    DeclarationPassState& state = *declarationState;
    AstNode argumentList = nodeaccess::child(typeNode.node, 1);
    const uint64_t argumentCount = nodeaccess::childCount(argumentList.node);
    if (templ->isNativeTemplate()) {
        nystl::nystring key(templ->fullName());
        key.append_cstr("<");
        if (argumentCount != templ->templateParamCount()) {
            deferArgumentCount(this, typeNode, argumentCount, templ->templateParamCount());
            return;
        }
        IRResultVector arguments;
        for (uint64_t i = 0; i < argumentCount; ++i) {
            IRResult selected;
            if (!resolveTypeArgument(this, owner, argumentList->children[i], selected)) return;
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
    // instances nest natively, once per member: that nesting is bounded.
    if (state.instantiationDepth >= kMaxInstantiationDepth) {
        nystl::nystring message;
        message.init_format("模板实例化层数过多, 超过%d层(模板可能在无限地实例化自己)", int(kMaxInstantiationDepth));
        reportError(message.c_str(), typeNode);
        return;
    }
    const bool isStatic = (nodeaccess::flags(templ->declarationNode().node) & FLAG_STATIC) != 0;
    pushMemberFlags(isStatic, false);
    std::vector<PendingInstance> walk(1);
    ObjectHandle<IRObject> existing;
    const PrepareOutcome outcome = prepareInstance(this, owner, templ, typeNode, walk[0], existing);
    if (outcome == PREPARE_FAILED) {
        clearResults();
        return;
    }
    if (outcome == PREPARE_EXISTING) {
        adoptInstance(this, templ, existing, typeNode);
        onlyResult(this, existing);
        return;
    }
    ObjectHandle<IRObject> made = walkInstanceBases(this, owner, walk, declareInScope);
    if (made.empty()) {
        clearResults();
        return;
    }
    onlyResult(this, made);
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
    return baseWithDeclaredBody(this, chosen->object);
}
