#include "variant.h"

#include <cstring>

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

namespace {

// The objects of the chains being marked, outermost first: an embedded
// result or a forwarding link that leads back to one of them ends the walk
// there (it has been marked and warned about already).  A chain is one or
// two objects nearly always and a build marks a use some hundred thousand
// times per MB, so the entries live in a plain block kept by the thread.
// Marking a proxy's result is a call deeper, which adds its own entries and
// takes them off again.
class MarkChain {
public:
    MarkChain() = default;
    MarkChain(const MarkChain&) = delete;
    MarkChain& operator=(const MarkChain&) = delete;
    ~MarkChain() { delete[] items; }

    size_t size() const { return count; }
    bool holds(const IRObject* o) const {
        for (size_t i = 0; i < count; ++i)
            if (items[i] == o) return true;
        return false;
    }
    void push(IRObject* o) {
        if (count == capacity) grow();
        items[count++] = o;
    }
    void truncate(size_t n) { count = n; }

private:
    void grow() {
        const size_t wanted = capacity ? 2 * capacity : 16;
        IRObject** block = new IRObject*[wanted];
        if (count) std::memcpy(block, items, count * sizeof *items);
        delete[] items;
        items = block;
        capacity = wanted;
    }
    IRObject** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

thread_local MarkChain markChain;

}  // namespace

void markObjectUsedFlag(IRObject* object, CompileContext* context, const AstNode& node) {
    MarkChain& active = markChain;
    const size_t depth = active.size();
    // The embedded result of an object that is no proxy is marked last: that
    // mark is taken in this loop rather than a call deeper, as the call would
    // take it (with the node the result's use would pass).  A proxy's result
    // is marked by a call, the proxy's target after it.
    const AstNode* at = &node;
    for (IRObject* o = object; o;) {
        if (active.holds(o)) break;
        o->used = 1;
        if (o->initialised != 1 && context) {
            const AstNode& where = at->empty() ? o->declNode : *at;
            context->reportWarning("变量未赋值,确认使用初始化为空的值?\n", where);
        }
        active.push(o);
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
    active.truncate(depth);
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
