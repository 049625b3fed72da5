#include "variant.h"

#include <algorithm>
#include <vector>

#include "compilecontext.h"
#include "nylog.h"

CoreVariantHooks coreVariantHooks = {};

void diagPrintObject(CompileContext* context, IRResultVector& candidates, nystl::nystring& message) {
    if (coreVariantHooks.diagPrintObject) coreVariantHooks.diagPrintObject(context, candidates, message);
}

void diagTypeNotFound(IRResultVector& candidates, nystl::nystring& message) {
    if (coreVariantHooks.diagTypeNotFound) coreVariantHooks.diagTypeNotFound(candidates, message);
}

void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message) {
    if (coreVariantHooks.diagMethodNotFound) coreVariantHooks.diagMethodNotFound(candidates, message);
}

void diagCallArguments(nystl::nyvector<IRResultVector>& arguments, nystl::nystring& message) {
    if (coreVariantHooks.diagCallArguments) coreVariantHooks.diagCallArguments(arguments, message);
}

void diagMethodCandidates(ObjectHandleVector& entries, nystl::nystring& message) {
    if (coreVariantHooks.diagMethodCandidates) coreVariantHooks.diagMethodCandidates(entries, message);
}

void noOpHook(CompileContext* context) {
    if (coreVariantHooks.entryHook) coreVariantHooks.entryHook(context);
}

void guardEnter() {}
void guardLeave() {}

void reportMissingEntryPoint(CompileContext* context) {
    if (!context->entryPointSet) {
        context->reportError(
            "程序没有设定入口点,入口点方法应该为下面格式:\n\tint main(String[] args){\n\t\t//TODO:...\n\t\treturn "
            "intValue;\n\t}",
            AstNode());
        return;
    }
    qvircode entry(uint64_t(1));
    entry.opcode = OP_ENTRY;
    entry.operand(0) = context->entryPoint;
    context->newInstruction(entry, AstNode());
}

void markObjectUsedFlag(IRObject* object, CompileContext* context, const AstNode& node) {
    // The objects of the chain being marked: an embedded result or a
    // forwarding link that leads back to one of them ends the walk there
    // (it has been marked and warned about already).
    static thread_local std::vector<IRObject*> active;
    const size_t depth = active.size();
    // The embedded result of an object that is no proxy is marked last: that
    // mark is taken in this loop rather than a call deeper, as the call would
    // take it (with the node the result's use would pass).  A proxy's result
    // is marked by a call, the proxy's target after it.
    const AstNode* at = &node;
    for (IRObject* o = object; o;) {
        if (std::find(active.begin(), active.end(), o) != active.end()) break;
        o->used = 1;
        if (o->initialised != 1 && context) {
            const AstNode& where = at->empty() ? o->declNode : *at;
            context->reportWarning("变量未赋值,确认使用初始化为空的值?\n", where);
        }
        active.push_back(o);
        const IRResult& embedded = o->embeddedResult;
        if (o->isProxy()) {
            embedded.checkUse(context, *at);
            o = o->targetHandle.get();
            continue;
        }
        if (embedded.object.empty()) break;
        if (modelHooks.markUsed != markObjectUsedFlag) {
            embedded.checkUse(context, *at);
            break;
        }
        const AstNode* next = &embedded.node;
        if (next->empty() && embedded.code.count != 0) next = &embedded.code.data[0]->node;
        if (next->empty()) next = at;
        at = next;
        o = embedded.object.get();
    }
    active.resize(depth);
}

void installCommandLineVariant() {
    installLookupDiagnostics();
    coreVariantHooks.refuseAbstractInstance = refuseAbstractInstance;
    coreVariantHooks.describeBadCharLiteral = describeBadCharLiteral;
    coreVariantHooks.emitCast = emitCastInstruction;
    coreVariantHooks.entryHook = reportMissingEntryPoint;
    modelHooks.markUsed = markObjectUsedFlag;
    set_console_write_hook(consoleStdoutWrite);
    set_console_print_hook(consoleStdoutPrint);
}

void installLanguageServiceVariant() {
    coreVariantHooks = CoreVariantHooks{};
    modelHooks.markUsed = nullptr;
    set_console_write_hook(nullptr);
    set_console_print_hook(nullptr);
}
