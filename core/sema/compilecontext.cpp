/*
 * Sets up and tears down the state of one compilation and does its small bookkeeping between
 * analysers. The constructor allocates the code lists and tables; releaseProgram drops the
 * references they hold before freeing them, and the destructor calls it if one of them is still
 * there. The setters for jump targets and the method flow return the previous value, so a caller
 * can put it back when it leaves a construct. Deferred messages are gathered in one entry per
 * node, and reportDeferred passes them on if the node is still marked.
 */
#include "compilecontext.h"

#include <utility>

#include "declarationstate.h"
#include "resourcetable.h"
#include "sourceprocessor.h"

// ---- life cycle ------------------------------------------------------------------------

CompileContext::CompileContext()
    : errorFlag(0),
      sources(nullptr),
      ownsSources(0),
      analysisFlags(0),
      options(nullptr),
      mainCode(new CodeVector()),
      classCode(new CodeVector()),
      declarationCode(new CodeVector()),
      builtinClasses(new CodeVector()),
      symbols(new SymbolLineTable()),
      resources(new ResourceTable()),
      imports(new ImportTable()),
      currentCode(nullptr),
      stringPoolPosition(0),
      stringPoolOpcode(OP_SYMBOLTABLE),
      languageServiceFiles(nullptr),
      completionResults(nullptr),
      unwindTargetSlot(nullptr),
      methodFlow(nullptr),
      breakTargetSlot(nullptr),
      continueTargetSlot(nullptr),
      entryPointSet(0),
      nestingDepth(0),
      declarationProgress(0),
      deferredReportCount(0),
      declarationState(new DeclarationPassState()) {
    // currentCode is a borrowed pointer to one of the lists, not a list of its own; emission
    // starts in the main list.
    currentCode = mainCode;
    installContextServices();
}

CompileContext* CompileContext::newConsoleContext() {
    CompileContext* context = new CompileContext();
    context->sources = new SourceRegistry();
    context->ownsSources = 1;
    return context;
}

CompileContext::~CompileContext() {
    // What releaseProgram leaves; the code lists and the three tables are
    // gone by now, unless the context is destroyed without a release (a
    // failed start), in which case they are freed here as well.
    if (mainCode || classCode || declarationCode || builtinClasses || resources || imports || symbols) releaseProgram();
    clearDeferred();
    delete declarationState;
    declarationState = nullptr;
    results.clear();
    entryPoint = OperandSlot();
    stringPool.clear();
    referencedPackages.clear();
    declaredPackages.clear();
    queuedClasses.clear();
    codeListStack.clear();
    arrayTypes.clear();
    // releaseProgram does not touch the icon operand, so it is dropped here.
    iconResource = OperandSlot();
}

namespace {

// Null is accepted because the list pointers are null once released. Entries are emptied in place,
// so instructions in all the lists are let go before the first list is deleted.
void releaseEntries(CodeVector* list) {
    if (!list) return;
    for (uint64_t i = 0; i < list->count; ++i) list->data[i].release();
}

}  // namespace

void CompileContext::releaseProgram() {
    // 1: let go of the instructions (the lists keep their length), the
    // resources, the import links and the built-in classes.
    releaseEntries(mainCode);
    releaseEntries(classCode);
    releaseEntries(declarationCode);
    if (resources) resources->clear();
    if (imports) imports->clearLinks();
    releaseEntries(builtinClasses);
    // 2: the lists and tables themselves.
    currentCode = nullptr;
    // currentCode may point to one of the lists deleted here, which is why it was set to null
    // first.
    delete mainCode;
    delete classCode;
    delete declarationCode;
    mainCode = classCode = declarationCode = nullptr;
    delete resources;
    resources = nullptr;
    delete imports;
    imports = nullptr;
    delete builtinClasses;
    builtinClasses = nullptr;
    arrayTypes.clear();
    // 3 to 5
    scopes.clear();
    stringPool.clear();
    templateClasses.clearLinks();
    templateInstances.clearLinks();
    // 6: packages, unlinked in key order.
    for (auto* n = referencedPackages.first(); n; n = decltype(referencedPackages)::next(n)) {
        // The handle leaves the map entry before the links are cleared, so the local one keeps the
        // class alive during that call and lets it go at the end of the pass.
        ObjectHandle<IRObject> cls(std::move(n->element.value.packageClass));
        if (!cls.empty()) clearLinksOf(cls);
        n->element.value.node.reset();
    }
    referencedPackages.clear();
    for (auto* n = declaredPackages.first(); n; n = decltype(declaredPackages)::next(n)) {
        ObjectHandle<IRObject> cls(std::move(n->element.value));
        if (!cls.empty()) clearLinksOf(cls);
    }
    declaredPackages.clear();
    // 7
    if (symbols) symbols->reset();
    delete symbols;
    symbols = nullptr;
    // 8
    clearDeferred();
    if (declarationState) declarationState->clear();
    // 9
    IRResultVector taken;
    results.swap(taken);
    for (uint64_t i = 0; i < taken.count; ++i) taken.data[i].clearLinks();
    taken.clear();
    // 10
    entryPoint.clearLinks();
    errorFlag = 0;
    if (methodFlow) {
        methodFlow->returnType.release();
        MethodFlowRecord::destroyRecord(*methodFlow);
        delete methodFlow;
        methodFlow = nullptr;
    }
    entryPoint.clearLinks();
    // 11
    for (uint64_t i = 0; i < queuedClasses.count; ++i)
        if (!queuedClasses.data[i].empty()) clearLinksOf(queuedClasses.data[i]);
    queuedClasses.clear();
    // 12
    codeListStack.clear();
    entryPointSet = 0;
    // An owned registry goes with the program: its texts, its trees, its
    // path lists and map.  The context can only be destroyed after this.
    if (ownsSources) {
        // Comes after the steps that let go of syntax nodes, such as the import nodes and the
        // deferred reports, since the registry's trees go with it.
        delete sources;
        sources = nullptr;
        ownsSources = 0;
    }
}

// ---- candidate results -------------------------------------------------------------------

void CompileContext::releaseResults() { results.forget_or_clear(); }

void CompileContext::setResults(const IRResultVector& candidates) {
    if (&candidates == &results) return;
    IRResultVector copy;
    // The copy is finished before the old results are cleared, so candidates that depend on them
    // are still readable while they are copied.
    for (uint64_t i = 0; i < candidates.count; ++i) copy.push_back(candidates.data[i]);
    clearResults();
    results.swap(copy);
}

void CompileContext::setResults(IRResultVector&& candidates) {
    if (&candidates == &results) return;
    // A borrowed block stays its lender's: its entries are copied out.
    if (candidates.is_borrowed()) return setResults(static_cast<const IRResultVector&>(candidates));
    clearResults();
    results.swap(candidates);
}

// ---- jump targets and the return path ---------------------------------------------------

OperandSlot* CompileContext::setUnwindTarget(OperandSlot* target) { return std::exchange(unwindTargetSlot, target); }

OperandSlot* CompileContext::setBreakTarget(OperandSlot* target) { return std::exchange(breakTargetSlot, target); }

OperandSlot* CompileContext::setContinueTarget(OperandSlot* target) {
    return std::exchange(continueTargetSlot, target);
}

MethodFlow* CompileContext::setMethodFlow(MethodFlow* flow) { return std::exchange(methodFlow, flow); }

ObjectHandle<IRObject> CompileContext::currentReturnType() const {
    return methodFlow ? methodFlow->returnType : ObjectHandle<IRObject>();
}

// The children are parts that run one after another, so one that surely returns is enough. For a
// returning one-way branch, then an if whose else does not return, then a returning try, the first
// decides nothing, the pair fails, and the try makes the answer true.
bool flowAlwaysReturns(const FlowNode& node) {
    if (node.returnFlag) return true;
    for (uint64_t i = 0; i < node.childCount; ++i) {
        const FlowNode& child = node.childData[i];
        if (child.flowKind == FLOW_WHOLE) {
            if (flowAlwaysReturns(child)) return true;
        } else if (child.flowKind == FLOW_TWO_WAY && i + 1 < node.childCount &&
                   node.childData[i + 1].flowKind == FLOW_TWO_WAY) {
            // The then and else branches of one if: the if returns only
            // when both of them do.
            if (flowAlwaysReturns(child) && flowAlwaysReturns(node.childData[i + 1])) return true;
            // Steps over the else branch, which would otherwise be paired with the then branch of
            // a following if. For T1 E1 T2 E2 the pairs are T1 with E1 and T2 with E2, never E1
            // with T2.
            ++i;
        }
        // A one-way branch may be skipped: it decides nothing.
    }
    // Also the answer for a region with no flag and no children, such as an empty body.
    return false;
}

bool CompileContext::methodAlwaysReturns() const {
    if (!methodFlow) return false;
    if (methodFlow->root.returnFlag) return true;
    return flowAlwaysReturns(methodFlow->root);
}

// ---- member flags -----------------------------------------------------------------------------

void CompileContext::pushMemberFlags(bool isStatic, bool ownOnly) {
    // Without a class record nothing is saved, and popMemberFlags does nothing in the same state,
    // so pairs of calls stay balanced outside classes.
    ClassContextRecord* record = scopes.topClassRecord();
    if (!record) return;
    record->savedFlags.push_back(record->memberFlags);
    // The new flags replace the old ones instead of adding to them: (true, false) gives
    // MEMBERS_STATIC alone, (false, true) gives all three bits.
    record->memberFlags = MEMBERS_STATIC | (isStatic ? 0 : MEMBERS_INSTANCE) | (ownOnly ? MEMBERS_OWN_ONLY : 0);
}

void CompileContext::popMemberFlags() {
    ClassContextRecord* record = scopes.topClassRecord();
    if (!record || record->savedFlags.count == 0) return;
    record->memberFlags = record->savedFlags.back();
    record->savedFlags.pop_back();
}

// ---- deferred diagnostics ---------------------------------------------------------------------

int32_t CompileContext::deferDiagnostic(const char* message, const AstNode& node) {
    // Counts every call, including a repeated message that adds no text to the table.
    ++deferredReportCount;
    recordDeferred(message, node);
    return 0;
}

void CompileContext::recordDeferred(const char* message, const AstNode& node) {
    if (node.node) node.node->pendingMark = 1;
    nystl::nystring text(message);
    // Messages without a node share the null key and so end up in one entry. A text equal to the
    // entry's is dropped, a different one is joined to its end.
    if (auto* found = deferredIndex.find(node.node)) {
        DeferredReport& entry = deferredReports.data[found->element.value];
        if (!sameText(entry.message, text)) entry.message.append_string(text);
        return;
    }
    deferredReports.push_back(DeferredReport{text, node});
    // The index stores the entry's position, which is count - 1 only after the push. clearDeferred
    // empties both containers together, so positions do not go stale.
    deferredIndex.insert({node.node, deferredReports.count - 1});
}

void CompileContext::clearDeferred() {
    deferredReports.clear();
    deferredIndex.clear();
}

void CompileContext::reportDeferred() {
    for (uint64_t i = 0; i < deferredReports.count; ++i) {
        DeferredReport& entry = deferredReports.data[i];
        if (entry.node.empty()) {
            reportError(entry.message.c_str(), AstNode());
        } else if (entry.node->pendingMark != 0) {
            reportError(entry.message.c_str(), entry.node);
            // The entry itself stays in the list; clearing the mark keeps a second call from
            // reporting it again unless recordDeferred has marked the node anew. Entries without a
            // node have no mark and are reported on each call.
            entry.node->pendingMark = 0;
        }
    }
}
