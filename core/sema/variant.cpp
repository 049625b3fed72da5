#include "variant.h"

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

void markObjectUsedFlag(IRObject* object, CompileContext*, const AstNode&) {
    if (object) object->used = 1;
}

void installCommandLineVariant() {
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
