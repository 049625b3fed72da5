// Template classes at statement level and their instances met outside the
// declaration pass.  The declaration pass declares templates and makes
// the instances it meets (one per key, queued for compilation); here a
// template declaration the pass did not reach is declared, and an instance
// named by a statement is found or made, then compiled once.
#include "arrayobject.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "nodeaccess.h"
#include "sourcetextcache.h"

int32_t CompileContext::compileTemplateDeclaration(const AstNode& node) {
    if (objectLink(node)) {
        if (languageServiceFiles) languageServiceFiles->add(*sources, node, ObjectHandle<IRObject>(objectLink(node)));
        return 0;
    }
    TempalteClassObject* templ = new (std::nothrow) TempalteClassObject();
    if (!templ) return reportError("内存溢出", node);
    registerLiveObject(templ);
    ObjectHandle<IRObject> handle(templ);
    templ->setDeclaration(node);
    templ->setResult(IRResult(currentClass()));
    OperandSlot value = createClassObject(templ->name(), handle, true, uint8_t(node->flags & 0x1));
    if (value.kind == OPK_REFUSED) return reportError("相同命名的对象已存在", node);
    setObjectLink(node, templ);
    if (languageServiceFiles) languageServiceFiles->add(*sources, node, handle);
    return 0;
}

bool CompileContext::instantiateTemplateClass(const ObjectHandle<IRObject>& templ, const AstNode& typeNode,
                                              ObjectHandle<IRObject>& cls, OperandSlot& value) {
    // The declaration pass's instantiation does the work; what it defers
    // (argument count, unknown argument types) is reported at once here.
    clearDeferred();
    instantiateTemplate(ObjectHandle<IRObject>(), templ, typeNode, false);
    reportDeferred();
    clearDeferred();
    if (hasError()) return false;
    if (resultCount() == 0 || resultData()[0].object.empty()) {
        reportError("找不到对象:", typeNode);
        return false;
    }
    cls = resultData()[0].object;
    clearResults();
    value.initFunctionRef(ObjectHandle<qvircode>(cls), 0);
    return true;
}

void CompileContext::compileTemplateInstance(const ObjectHandle<IRObject>& templ, const AstNode& node) {
    if (templ.empty()) return;
    if (templ->isNativeTemplate()) {
        ObjectHandle<IRObject> cls;
        OperandSlot value;
        if (!instantiateTemplateClass(templ, node, cls, value)) return;
        IRResult result(cls);
        result.node = node;
        result.operand = value;
        IRResultVector single;
        single.push_back(result);
        setResults(std::move(single));
        return;
    }
    compileClassDeclaration(node, templ, 0);
}
