// Resolving a name to every object it could denote, in a fixed order of
// places; the analyser that needs the name chooses among the candidates.
#include "arrayobject.h"
#include "compilecontext.h"

// Adds a result to the context for each object a name may denote, so the result list is the shared
// channel: it must be empty beforehand if the returned flag, count != 0, is to mean that this name
// was found. The full search goes on after a hit, while the global one asks just two heaps. Type
// expressions recurse into the left part of a dotted name, an array's element or a template's
// name, then take those results out and work on from them. A separate step narrows the candidates
// of a plain name to one when a single one is nearest.
bool ScopeStack::lookup(CompileContext* context, const nystl::nystring& name, const AstNode& node) {
    const ObjectHandle<IRObject> none;
    // 1: the variable of the catch clause being compiled.
    if (!owner.empty() && sameText(owner->name(), name)) {
        // The exception object is reached through its own register, so the result gets a register
        // operand and no stack place.
        IRResult r(owner);
        r.node = node;
        r.operand.initValue(0, OPK_EXCEPTION_REG);
        context->addResult(std::move(r));
    }
    // 2: the method scope, with its static locals.
    current->addNamed(context, none, nullptr, 0, 0, name, node);
    for (uint64_t i = 0; i < staticLocals.count; ++i) {
        // A static local lives in the program heap under heapName, so the name in the source is
        // matched here and then swapped for the stored one. The scope test keeps out a static
        // local of the same name that belongs to another scope.
        const StaticLocal& local = staticLocals.data[i];
        if (local.scope == current && sameText(local.name, name))
            programHeap->addNamed(context, none, nullptr, 0, 0, local.heapName, node);
    }
    // 3: the innermost class context.
    if (classContexts.count) {
        // The last record is the innermost context. The count test above keeps count - 1 from
        // going below zero.
        const ClassContextRecord& record = classContexts.data[classContexts.count - 1];
        int32_t flags = record.memberFlags;
        const ObjectHandle<IRObject>& k = record.object;
        if (!k.empty()) {
            // With both bits set the masked value is not MEMBERS_INSTANCE, so neither the current
            // object nor a base class is offered and just the member search below runs.
            if ((flags & (MEMBERS_INSTANCE | MEMBERS_OWN_ONLY)) == MEMBERS_INSTANCE) {
                if (isKeyword(name, "this")) {
                    IRResult r(classThisObject(k));
                    r.node = node;
                    r.operand.initValue(0, OPK_THIS);
                    context->addResult(std::move(r));
                }
                // A base class's name denotes the current object seen as that class.
                if (ClassObject* cls = k->asClassObject()) {
                    ObjectHandle<ClassObject> base = cls->findInSuper(name);
                    if (!base.empty()) {
                        ObjectHandle<IRObject> baseObject(base);
                        IRResult r(classThisObject(baseObject));
                        r.node = node;
                        r.operand.initFunctionRef(ObjectHandle<qvircode>(base), 0);
                        context->addResult(std::move(r));
                    }
                }
            }
            // Runs whatever the two bits say, with the record's flags passed on; results added
            // above do not end the search.
            k->findMemberCall(context, none, nullptr, uint32_t(flags), 0, name, node);
        }
    }
    // 4 to 6: the auxiliary table, the program heap, the built-in heap.
    auxiliary->addNamed(context, none, nullptr, 0, 0, name, node);
    programHeap->addNamed(context, none, nullptr, 0, 0, name, node);
    builtinHeap->addNamed(context, none, nullptr, 0, 0, name, node);
    return context->resultCount() != 0;
}

void CompileContext::preferPlainValue(IRResultVector& candidates, const AstNode& valueNode) {
    // The node is tested for empty before its type is read.
    if (candidates.count < 2 || valueNode.empty() || valueNode->type != NODE_NAME) return;
    // Rank: 0 a local or parameter, 1 a field, 2 a method; anything else
    // (a global, a class) takes part in no choice.
    auto rank = [](const IRResult& c) -> int {
        if (c.object.empty()) return 3;
        const int32_t kind = c.operand.kind & 0xFF;
        if (c.object->isKind(KIND_VARIABLE)) {
            if (kind == OPK_STACK) return 0;
            if (kind == OPK_OBJECT_PTR) return 1;
            return 3;
        }
        if (c.object->isKind(KIND_FUNCTION)) return 2;
        return 3;
    };
    // A field's distance: how many enclosing objects out it lives.
    auto level = [](const IRResult& c) { return uint64_t(c.operand.value) >> 32; };
    int best = 3;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const int r = rank(candidates.data[i]);
        if (r < best) best = r;
    }
    if (best == 3) return;
    // Something that takes part in no choice is alike to everything.
    for (uint64_t i = 0; i < candidates.count; ++i)
        if (rank(candidates.data[i]) == 3) return;
    // The start value of chosen is an index no candidate has, meaning none taken yet; alike counts
    // the candidates tied with the chosen one. Fields at levels 2, 1, 1 end with the second chosen
    // and alike 2, so nothing is narrowed. Levels 2, 1, 3 end with alike 1, and the second is
    // kept.
    uint64_t chosen = candidates.count, alike = 0;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const IRResult& c = candidates.data[i];
        if (rank(c) != best) continue;
        if (chosen == candidates.count || (best == 1 && level(c) < level(candidates.data[chosen]))) {
            chosen = i;
            alike = 1;
        } else if (best != 1 || level(c) == level(candidates.data[chosen])) {
            ++alike;
        }
    }
    // A tie leaves the list as it was, so two methods of the same name both stay.
    if (alike != 1) return;
    // Copied out first, since clearing the list destroys the element it comes from.
    IRResult kept = candidates.data[chosen];
    candidates.clear();
    candidates.push_back(kept);
}

bool ScopeStack::lookupGlobal(CompileContext* context, const nystl::nystring& name, const AstNode& node) {
    const ObjectHandle<IRObject> none;
    // Scopes, class contexts and the auxiliary table are not asked, so a local variable of the
    // same name cannot hide the global one.
    programHeap->addNamed(context, none, nullptr, 1, 0, name, node);
    builtinHeap->addNamed(context, none, nullptr, 1, 0, name, node);
    return context->resultCount() != 0;
}

void CompileContext::qualifyMembers(IRResultVector& qualifiers, const nystl::nystring& member,
                                    const AstNode& memberNode, bool keepCandidate) {
    IRResultVector output;
    for (uint64_t i = 0; i < qualifiers.count; ++i) {
        IRResult& c = qualifiers.data[i];
        if (c.object.empty()) continue;
        ObjectHandle<IRObject> qualifier = c.object;
        qualifier->findMemberCall(this, qualifier, nullptr, 7, 0, member, memberNode);
        IRResultVector found;
        // The results are taken after each search, so that found holds the members of this
        // qualifier alone and no proxy pairs a member with the wrong one.
        takeResults(found);
        for (uint64_t j = 0; j < found.count; ++j) {
            IRResult& m = found.data[j];
            // The member is wrapped with what it was reached through: the whole candidate if
            // keepCandidate is set, else its bare object.
            InstanceObject* proxy = new InstanceObject(m.object, keepCandidate ? c : IRResult(qualifier));
            registerLiveObject(proxy);
            IRResult r{ObjectHandle<IRObject>(proxy)};
            if (keepCandidate) r.node = m.node;
            r.setOperand(m.operand);
            r.appendCodeOf(m);
            output.push_back(std::move(r));
        }
    }
    // Set even when output is empty, so a member that no qualifier has leaves an empty list and no
    // error from here.
    setResults(std::move(output));
}

void CompileContext::resolveTypeExpression(const AstNode& node) {
    // Clearing first makes an early return, as for a null node or an array node without children,
    // mean that nothing was found.
    clearResults();
    const nyAbstractNode* n = node.node;
    if (!n) return;
    // A dotted name: the members of every candidate of the left part.
    if (n->type == NODE_EXPRESSION && n->text.equals_cstr(".") && n->children.size() == 2) {
        resolveTypeExpression(n->children[0]);
        IRResultVector left;
        takeResults(left);
        const AstNode& right = n->children[1];
        // A missing right part gives an empty name. Binding to a const reference keeps the
        // temporary alive to the end of the block.
        const nystl::nystring& member = right.empty() ? nystl::nystring() : right->text;
        qualifyMembers(left, member, right, false);
        return;
    }
    // An array type, or an element type with a size.
    if (n->type == NODE_ARRAY) {
        if (n->children.size() == 0) return;
        resolveTypeExpression(n->children[0]);
        IRResultVector elements;
        takeResults(elements);
        IRResultVector output;
        for (uint64_t i = 0; i < elements.count; ++i) {
            IRResult& c = elements.data[i];
            // Drops candidates that cannot be an element type, such as a variable with the same
            // name as a class.
            if (c.object.empty() || !(c.object->isKind(KIND_CLASS) || c.object->isKind(KIND_ARRAY))) continue;
            // One child means an array type is built over the element. Otherwise the element type
            // itself is the result, and the size is not compiled here.
            if (n->children.size() == 1) {
                ArrayObject* array = arrayTypeOf(c.object);
                output.push_back(IRResult(ObjectHandle<IRObject>(array)));
            } else {
                IRResult r(c.object);
                r.setOperand(c.operand);
                output.push_back(std::move(r));
            }
        }
        setResults(std::move(output));
        return;
    }
    // A template instance type: every template candidate is instantiated
    // before the count is judged.
    if (n->type == NODE_TEMPLATE_TYPE) {
        AstNode templateName = n->children.size() ? n->children[0] : AstNode();
        resolveTypeExpression(templateName);
        IRResultVector candidates;
        takeResults(candidates);
        int templates = 0;
        for (uint64_t i = 0; i < candidates.count; ++i) {
            IRResult& c = candidates.data[i];
            if (c.object.empty() || !c.object->isKind(KIND_TEMPLATE)) continue;
            ++templates;
            compileTemplateInstance(c.object, node);
        }
        if (templates == 0) reportError("未知的类型", templateName);
        else if (templates > 1) reportError("类型不明确", templateName);
        return;
    }
    if (n->type == NODE_INTEGER) {
        compileNested(node);
        return;
    }
    resolveName(AstTextView(n->text), node);
}
