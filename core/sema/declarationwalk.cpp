// The declaration walk: every class, template, method, operator method,
// native import and field of a scope is handed to its declaring operation,
// in a fixed order of node types, and the bodies of the declared classes are
// walked in turn.  What cannot be resolved yet is deferred and retried by the
// next cycle or pass.
#include <unordered_set>
#include <utility>

#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "irdecl.h"

nystl::nystring packagePath(const AstNode& node) {
    // Qualifiers nest through child 0; collect them innermost first.
    nystl::nyvector<const nyAbstractNode*> parts;
    for (const nyAbstractNode* n = node.node; n; n = n->children.size() ? n->children[0].node : nullptr)
        parts.push_back(n);
    nystl::nystring path;
    for (uint64_t i = parts.count; i > 0; --i) {
        path.append_cstr("/");
        path.append_string(parts.data[i - 1]->text);
    }
    return path;
}

void CompileContext::collectPackageReferences(const AstNode& root) {
    // Preorder over extra lists only, with an explicit stack: a list inside a
    // class body is reached through a child list and is not collected.
    std::vector<std::pair<const nyAbstractNode*, uint64_t>> stack;
    auto visit = [&](const nyAbstractNode* n) {
        if (n->type == NODE_USING) {
            for (uint64_t i = 0; i < n->children.size(); ++i) {
                const AstNode& name = n->children[i];
                if (name.empty()) continue;
                nystl::nystring key = packagePath(name);
                if (auto* found = referencedPackages.find(key)) {
                    found->element.value.packageClass.release();
                    found->element.value.node = name;
                } else {
                    referencedPackages.insert({key, PackageReference{ObjectHandle<IRObject>(), name}});
                }
            }
        }
        stack.push_back({n, 0});
    };
    if (root.node) visit(root.node);
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        while (next < n->extra.size() && !n->extra[next].node) ++next;
        if (next >= n->extra.size()) {
            stack.pop_back();
            if (hasError()) return;
            continue;
        }
        const nyAbstractNode* child = n->extra[next++].node;
        visit(child);
    }
}

void CompileContext::declareScope(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot,
                                  const AstNode& outerNode) {
    // 1: a complete body is not walked again; a body being walked is not
    // entered by a nested walk.
    if (hasNodeFlag(outerNode, FLAG_SCOPE_COMPLETE)) return;
    setNodeFlag(outerNode, FLAG_SCOPE_COMPLETE);
    DeclarationPassState& state = *declarationState;
    if (outerNode.node) ++state.activeScopes[outerNode.node];

    // 2, 3
    int32_t savedProgress = declarationProgress;
    int32_t savedDeferred = deferredReportCount;
    declarationProgress = 0;
    deferredReportCount = 0;
    if (!owner.empty()) pushClassContext(owner);
    DeclarationFrame frame;
    frame.owner = owner;
    state.frames.push_back(&frame);

    // 4: cycles until one declares no type, so a class whose base comes
    // later in the same scope is declared in this pass.
    int32_t total = 0;
    do {
        declarationProgress = 0;
        declareTypes(owner, scopeRoot);
        total += declarationProgress;
    } while (declarationProgress != 0);
    // 5, 6
    declarationProgress = 0;
    declareMembers(owner, scopeRoot);
    walkDeclarations(owner, scopeRoot, &CompileContext::declareField, NODE_VARIABLE);
    total += declarationProgress;

    // 7, 8
    state.frames.pop_back();
    if (!owner.empty()) popClassContext();
    declarationProgress = total;
    if (outerNode.node) {
        if (deferredReportCount != 0) clearNodeFlag(outerNode, FLAG_SCOPE_COMPLETE);
        else setNodeFlag(outerNode, FLAG_SCOPE_COMPLETE);
        auto active = state.activeScopes.find(outerNode.node);
        if (active != state.activeScopes.end() && --active->second == 0) state.activeScopes.erase(active);
    }
    // 9
    declarationProgress += savedProgress;
    deferredReportCount += savedDeferred;
    // 10, 11
    verifyPackages();
    if (!owner.empty()) {
        if (ClassObject* cls = dynamic_cast<ClassObject*>(owner.get())) cls->checkOverrides(this);
    }
}

int32_t CompileContext::declareTypes(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot) {
    walkDeclarations(owner, scopeRoot, &CompileContext::declareClassHeader, NODE_CLASS);
    walkDeclarations(owner, scopeRoot, &CompileContext::declareTemplateClass, NODE_TEMPLATE_CLASS);
    return 0;
}

int32_t CompileContext::declareMembers(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot) {
    walkDeclarations(owner, scopeRoot, &CompileContext::declareOperatorMethod, NODE_OPERATOR_METHOD);
    walkDeclarations(owner, scopeRoot, &CompileContext::declareMethod, NODE_METHOD);
    walkDeclarations(owner, scopeRoot, &CompileContext::declareNativeImportNode, NODE_NATIVE_IMPORT);
    walkDeclarations(owner, scopeRoot, &CompileContext::declareNativeImportNode, NODE_NATIVE_IMPORT_DYNAMIC);
    return 0;
}

int32_t CompileContext::walkDeclarations(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                         DeclareCallback callback, uint32_t nodeType) {
    // Preorder: the node, the body of what it declares, then its extra list;
    // an explicit stack keeps long statement chains off the native stack.
    // Class members are reached only through the class's body walk.
    std::vector<std::pair<AstNode, uint64_t>> stack;
    auto visit = [&](const AstNode& current) {
        if (current->type == nodeType) {
            ObjectHandle<IRObject> declared = (this->*callback)(owner, current, nodeType);
            if (!declared.empty()) current->setDeclared(declared.get());
        }
        if (current->declared()) declareClassScope(ObjectHandle<IRObject>(current->declared()), nodeType, callback);
        stack.push_back({current, 0});
    };
    if (node.node) visit(node);
    while (!stack.empty()) {
        const nyAbstractNode* n = stack.back().first.node;
        uint64_t& next = stack.back().second;
        while (next < n->extra.size() && !n->extra[next].node) ++next;
        if (next >= n->extra.size()) {
            stack.pop_back();
            continue;
        }
        AstNode child = n->extra[next++];
        visit(child);
    }
    return 0;
}

namespace {

ClassObject* declaredClass(const ObjectHandle<IRObject>& handle) {
    if (handle.empty() || !handle->isKind(KIND_CLASS)) return nullptr;
    return dynamic_cast<ClassObject*>(handle.get());
}

// Copies the base's members into a class again, when it holds none of its
// own yet: its header may have been declared before the base's body was.
void inheritAgain(ClassObject* cls) {
    if (cls->superClass.empty()) return;
    Container* const tables[] = {cls->instanceMethods.made(), cls->staticMethods.made(), cls->instanceFields.made(),
                                 cls->staticFields.made()};  // null: unmade, so empty
    for (Container* table : tables) {
        for (uint64_t i = 0; table && i < table->members.count; ++i) {
            const ObjectHandle<IRObject>& member = table->members.data[i];
            if (member.empty()) continue;
            ObjectHandle<IRObject> owner = member->owner();
            if (owner.empty() || owner->target().get() == cls) return;
        }
    }
    for (Container* table : tables)
        if (table) table->members.clear();
    cls->inheritFrom(ObjectHandle<IRObject>(cls->superClass));
}

}  // namespace

int32_t CompileContext::declareClassScope(const ObjectHandle<IRObject>& cls, uint32_t nodeType,
                                          DeclareCallback callback) {
    // A template class is walked only through its instances.
    ClassObject* start = declaredClass(cls);
    if (!start) return 0;
    DeclarationPassState& state = *declarationState;
    if (state.completeChains.count(start)) return 0;
    // Base classes first.  The chain is collected up to the first class
    // whose whole chain is known complete, then walked from the top down,
    // so long chains cost neither native stack nor repeated climbs.
    std::vector<ObjectHandle<IRObject>> chain;
    std::unordered_set<const ClassObject*> seen;
    for (ClassObject* c = start; c && !state.completeChains.count(c);) {
        // A cycle of bases cannot be built by the declaring operations; one
        // would end the chain at its first repeated class.
        if (!seen.insert(c).second) break;
        chain.push_back(ObjectHandle<IRObject>(c));
        ObjectHandle<IRObject> base(c->superClass);
        c = declaredClass(base);
    }
    for (uint64_t i = chain.size(); i > 0; --i) {
        const ObjectHandle<IRObject>& k = chain[i - 1];
        AstNode declaration = k->declarationNode();
        AstNode body;
        if (declaration.node) body = IRClass(declaration).membersNode();
        // A class whose header was declared before its base's body copied
        // the base's members as they were then: before its own body is first
        // walked it takes them again, now that the bases above it are walked.
        if (state.bodiesEntered.insert(k.get()).second) inheritAgain(static_cast<ClassObject*>(k.get()));
        if (body.node) declareScope(k, body, declaration);
        // A class is known complete once its body has nothing unresolved and
        // no walk of it is running, and the same holds for its base.
        bool selfDone = !body.node || (hasNodeFlag(declaration, FLAG_SCOPE_COMPLETE) &&
                                       !state.activeScopes.count(declaration.node));
        ClassObject* kc = static_cast<ClassObject*>(k.get());
        ObjectHandle<IRObject> base(kc->superClass);
        bool baseDone = base.empty() || !declaredClass(base) || state.completeChains.count(base.get());
        if (selfDone && baseDone) state.completeChains.insert(k.get());
    }
    (void)nodeType;
    (void)callback;
    return 0;
}

ObjectHandle<IRObject> CompileContext::declareNativeImportNode(const ObjectHandle<IRObject>& owner,
                                                               const AstNode& node, uint32_t nodeType) {
    if (hasNodeFlag(node, FLAG_DECLARED)) return ObjectHandle<IRObject>();
    int32_t before = deferredReportCount;
    declareNativeImports(node, owner, 1, nodeType == NODE_NATIVE_IMPORT_DYNAMIC);
    if (deferredReportCount == before) setNodeFlag(node, FLAG_DECLARED);
    return ObjectHandle<IRObject>();
}
