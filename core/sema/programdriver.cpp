// The one entry from a build into semantic analysis, the fixed-point loop of
// the declaration pass, and the compilation of queued template instances.
#include "compilecontext.h"
#include "variant.h"

int32_t CompileContext::compileProgram(const AstNode& root) {
    addIconResource();
    if (hasError()) {
        reportError("发生错误,编译中断", AstNode());
        return 0;
    }
    collectPackageReferences(root);
    runDeclarationPass(ObjectHandle<IRObject>(), root, AstNode());
    compileStatementList(root);
    if (hasError()) {
        reportError("发生错误,编译中断", AstNode());
        return 0;
    }
    compileQueuedClasses();
    if (options && options->nativeGlue) return 0;
    noOpHook(this);
    qvircode exitCode;
    exitCode.opcode = OP_EXIT;
    newInstruction(exitCode, AstNode());
    return 0;
}

int32_t CompileContext::runDeclarationPass(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot,
                                           const AstNode& outerNode) {
    // Each pass declares what it can and defers what cannot be resolved yet;
    // a pass that declares nothing new ends the loop, and only what the last
    // pass deferred is reported.
    do {
        clearDeferred();
        declarationProgress = 0;
        deferredReportCount = 0;
        declareScope(owner, scopeRoot, outerNode);
    } while (declarationProgress != 0);
    reportDeferred();
    return 0;
}

int32_t CompileContext::compileQueuedClasses() {
    while (queuedClasses.count != 0) {
        nystl::nyvector<ObjectHandle<IRObject>> taken;
        queuedClasses.swap(taken);
        for (uint64_t i = 0; i < taken.count; ++i) {
            const ObjectHandle<IRObject>& cls = taken.data[i];
            if (cls.empty()) continue;
            compileQueuedClass(cls);
        }
    }
    return 0;
}
