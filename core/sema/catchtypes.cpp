// The class a catch clause catches.  Only Exception and its subclasses can
// be caught: a clause naming anything else is refused here, where its type
// is resolved, so the handler table never holds a clause without an entry.
#include "builtinhandles.h"
#include "compilecontext.h"
#include "variant.h"

bool CompileContext::resolveCatchType(const AstNode& typeNode, IRResult& caught) {
    resolveTypeExpression(typeNode);
    IRResultVector candidates;
    takeResults(candidates);
    if (candidates.count == 0) {
        reportError("找不到对象", typeNode);
        return false;
    }
    const ObjectHandle<IRObject> exception(builtinExceptionClass);
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const ObjectHandle<IRObject>& o = candidates.data[i].object;
        if (o.empty() || !o->acceptsType(exception, true)) continue;
        if (i + 1 < candidates.count) {
            nystl::nystring message("对象不明确");
            message.append_cstr("\n");
            diagPrintObject(this, candidates, message);
            reportError(message.c_str(), typeNode);
            return false;
        }
        caught = candidates.data[i];
        return true;
    }
    reportError("catch 类型不正确", typeNode);
    return false;
}
