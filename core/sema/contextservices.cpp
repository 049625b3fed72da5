// Services of the compile context that touch several of its tables at once,
// the resource table's lookup, and the service tables through which the
// program model reaches the context.
#include <cstring>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "cjson_names.h"
#include "compilecontext.h"
#include "resourcetable.h"
#include "sourceprocessor.h"
#include "variant.h"

// ---- name resolution --------------------------------------------------------------------------

namespace {

// Appends one candidate whose operand carries the value itself, with the kind telling nil from
// bool: "true" arrives as value 1 of OPK_BOOL, "false" as value 0. It adds to the result list
// without emptying it, so resolveName clears the list first.
void addConstant(CompileContext* context, const ObjectHandle<IRObject>& object, const AstNode& node, int32_t kind,
                 int64_t value) {
    IRResult r(object);
    r.node = node;
    r.operand.initValue(value, kind);
    context->addResult(std::move(r));
}

}  // namespace

// Gathers candidates rather than settling on one: no step looks at whether an earlier step found
// something, so a declared name and a keyword of the same spelling can both be in the list. The
// caller chooses among them, typically after takeResults.
void CompileContext::resolveName(const nystl::nystring& name, const AstNode& node) {
    clearResults();
    if (name.equals_cstr("nilptr")) addConstant(this, builtinNilptrObject, node, OPK_NIL, 0);
    else if (name.equals_cstr("void")) addConstant(this, ObjectHandle<IRObject>(builtinVoidClass), node, OPK_NIL, 0);
    else if (name.equals_cstr("true")) addConstant(this, builtinTrueObject, node, OPK_BOOL, 1);
    else if (name.equals_cstr("false")) addConstant(this, builtinFalseObject, node, OPK_BOOL, 0);
    // The keywords go on to the tables too: a program may declare the names.
    templateClasses.lookupName(this, ObjectHandle<IRObject>(), nullptr, 0, 0, name, node);
    scopes.lookup(this, name, node);
    // The import table is optional, and without one the search goes straight on to the packages.
    if (imports) imports->lookupName(this, name, node);
    lookupInPackages(name, node);
}

// Continues the search begun by resolveName, so it must not clear the results gathered so far.
void CompileContext::lookupInPackages(const nystl::nystring& name, const AstNode& node) {
    for (auto* n = referencedPackages.first(); n; n = decltype(referencedPackages)::next(n)) {
        const ObjectHandle<IRObject>& package = n->element.value.packageClass;
        // A reference has no class until verifyPackages has matched it to a declared package, and
        // collectPackageReferences empties it again when it meets the same path anew.
        if (package.empty()) continue;
        package->findMemberCall(this, package, nullptr, 1, 0, name, node);
    }
}

// Searches the made instances, whereas resolveName searches the templates themselves. Earlier
// results are dropped, so a caller that still needs them must take them first.
void CompileContext::lookupTemplateClass(const nystl::nystring& name, const AstNode& node) {
    clearResults();
    templateInstances.lookupName(this, ObjectHandle<IRObject>(), nullptr, 0, 0, name, node);
}

// ---- classes and functions ----------------------------------------------------------------------

OperandSlot CompileContext::createClassObject(const nystl::nystring& name, const ObjectHandle<IRObject>& cls,
                                              bool declare, uint8_t isStatic) {
    if (cls.empty()) return OperandSlot();
    if (cls->isPackage()) {
        const nystl::nystring& path = cls->fullName();
        // A second package of the same full path is turned away before anything is recorded for
        // it; the caller has to check the answer for OPK_REFUSED.
        if (declaredPackages.find(path)) return OperandSlot::immediate(0, OPK_REFUSED);
        declaredPackages.insert({path, cls});
    }
    OperandSlot answer;
    // A template gets neither a declaration record nor a static slot; those belong to the classes
    // handled in the other branch.
    if (cls->isKind(KIND_TEMPLATE)) {
        answer = templateClasses.declareMember(cls->fullName(), cls);
    } else {
        if (cls->isTemplateInstance() || cls->isNativeTemplateInstance()) {
            templateInstances.declareMember(cls->fullName(), cls);
            // Instances are kept by full name in their own table and get no symbol in the open
            // scope, so the answer stays the direct reference to the class set below.
            declare = false;
        }
        if (!cls->node.empty()) cls->declNode = cls->node;
        // Like an instruction, the class records the owner of the open scope
        // (the method it is declared in); its own owner stays as declared.
        cls->setCodeOwner(currentScopeOwner(this));
        declarationCode->push_back(ObjectHandle<qvircode>(cls));
        // The class's static slot: a global named after the class.
        qvHeap* heap = scopes.globalHeap();
        nystl::nystring labelName;
        // The heap's member count, read before the label joins the heap, goes into the name: with
        // 12 members, class Foo gets "$class12@Foo".
        labelName.init_format("$class%d@%s", int(heap->memberCount()), name.c_str());
        IRObject* label = new IRObject(labelName, KIND_CLASS_REFERENCE, ObjectHandle<IRObject>(builtinObjectClass));
        registerLiveObject(label);
        ObjectHandle<IRObject> labelHandle(label);
        heap->declareMember(labelName, labelHandle);
        // Operand 0 of the class leads to its static slot, while the answer leads to the class
        // itself.
        cls->operand(0).initFunctionRef(ObjectHandle<qvircode>(labelHandle), 0);
        answer.initFunctionRef(ObjectHandle<qvircode>(cls), 0);
    }
    // The symbol's operand replaces whatever answer was built above, for templates too.
    if (declare) answer = scopes.declareClassSymbol(name, cls, isStatic != 0);
    return answer;
}

// Built-in counterpart of createClassObject: the class goes to builtinClasses instead of
// declarationCode, and no static slot is made here.
void CompileContext::declareBuiltinClass(const ObjectHandle<IRObject>& package, const ObjectHandle<IRObject>& cls,
                                         uint8_t isStatic) {
    if (cls.empty()) return;
    nystl::nystring name(cls->name());
    ClassObject* c = dynamic_cast<ClassObject*>(cls.get());
    if (c) c->bindFinalizer();
    if (cls->fullName().equals_cstr("/*") && name.equals_cstr("*")) name.set_cstr("Object");
    if (c) c->rebuildPending = 0;  // built-in classes skip the base-class check
    cls->builtinLibraryClass = 1;
    // With the path recorded, verifyPackages can resolve references to it, and createClassObject
    // refuses a program package of the same path.
    if (cls->isPackage()) declaredPackages.insert({cls->fullName(), cls});
    if (cls->isKind(KIND_TEMPLATE)) {
        templateClasses.declareMember(cls->fullName(), cls);
    } else {
        if (cls->isTemplateInstance() || cls->isNativeTemplateInstance())
            templateInstances.declareMember(cls->fullName(), cls);
        builtinClasses->push_back(ObjectHandle<qvircode>(cls));
    }
    // Without a package the class is declared under its plain name, and nothing more is needed.
    if (package.empty()) {
        scopes.declareBuiltin(name, cls);
        return;
    }
    nystl::nystring label;
    // Class List in package core gets the label "$buildin_List@core"; its plain name is added to
    // the package as an inner class below.
    label.init_format("$buildin_%s@%s", name.c_str(), package->name().c_str());
    scopes.declareBuiltin(label, cls);
    if (ClassObject* p = dynamic_cast<ClassObject*>(package.get())) {
        OperandSlot ignored;
        p->addInnerClass(ignored, name, ObjectHandle<ClassObject>(cls), isStatic != 0);
    }
}

void CompileContext::registerFunction(const ObjectHandle<IRObject>& function) {
    if (function.empty()) return;
    // The full name serves as the resource key below, so it has to be brought up to date before it
    // is read.
    function->rebuildFullName();
    const nystl::nystring& fullName = function->fullName();
    OperandSlot name =
        resources->findOrAdd(this, fullName, RESOURCE_TEXT, fullName.c_str(), fullName.length, AstNode());
    // Operand 1 must exist before the name is stored there; a function that already has two or
    // more operands keeps its count.
    if (function->operandCount < 2) function->setOperandCount(2);
    function->operand(1) = name;
    declarationCode->push_back(ObjectHandle<qvircode>(function));
}

// The first call wins: a later one reports an error and leaves the recorded entry point as it was.
void CompileContext::setEntryPoint(const ObjectHandle<qvircode>& firstInstruction) {
    if (entryPointSet) {
        reportError("入口点已经设置,重复的入口方法", AstNode());
        return;
    }
    entryPoint.initFunctionRef(firstInstruction, 0);
    entryPointSet = 1;
}

// Runs at the end of each scope walk that declareScope completes, when a package may simply not be
// declared yet; a miss is therefore recorded as deferred instead of being reported at once.
void CompileContext::verifyPackages() {
    for (auto* n = referencedPackages.first(); n; n = decltype(referencedPackages)::next(n)) {
        PackageReference& ref = n->element.value;
        // Both tables use the path as key, in the form packagePath builds, such as "/a/b", so it
        // must equal the package's full name.
        if (auto* declared = declaredPackages.find(n->element.key)) ref.packageClass = declared->element.value;
        else recordDeferred("找不到包", ref.node);
    }
}

void CompileContext::buildStructMap(JsonItem* object) {
    JsonItem* templates = cJSON_CreateArray();
    templateClasses.writeJson(templates);
    JsonItem* instances = cJSON_CreateArray();
    templateInstances.writeJson(instances);
    JsonItem* heap = cJSON_CreateArray();
    // Program and built-in members share one array, the program's first.
    scopes.programHeap->writeJson(heap);
    scopes.builtinHeap->writeJson(heap);
    JsonItem* paths = cJSON_CreateArray();
    // Without a source table the "sources" entry is still written, as an empty array.
    if (sources)
        for (uint64_t i = 0; i < sources->paths.count; ++i)
            cJSON_AddItemToArray(paths, cJSON_CreateString(sources->paths[i].c_str()));
    // From here on the object owns the four arrays, and deleting it deletes them too.
    cJSON_AddItemToObject(object, "sources", paths);
    cJSON_AddItemToObject(object, "template_class", templates);
    cJSON_AddItemToObject(object, "template_instance", instances);
    cJSON_AddItemToObject(object, "heap", heap);
}

// ---- the model's service tables ------------------------------------------------------------------------

void installContextServices() {
    // The lambdas capture nothing and take the context as an argument, so the same tables serve
    // whichever context is passed. They must be filled before the model calls through them.
    contextServices.addResult = [](CompileContext* c, const IRResult& r) { c->addResult(r); };
    // A named rvalue reference is itself an lvalue, so without std::move this would pick the
    // copying form.
    contextServices.addResultMoved = [](CompileContext* c, IRResult&& r) { c->addResult(std::move(r)); };
    // The pointer leads into the context's own list; finish with it before another result is added
    // or the list is cleared, since either may invalidate it.
    contextServices.newResult = [](CompileContext* c) { return &c->results.emplace_back(); };
    contextServices.resultCount = [](CompileContext* c) { return c->resultCount(); };
    contextServices.takeResults = [](CompileContext* c, IRResultVector& out) { c->takeResults(out); };
    contextServices.reportError = [](CompileContext* c, const char* m, const AstNode& n) { c->reportError(m, n); };
    contextServices.currentScopeOwner = [](CompileContext* c) { return currentScopeOwner(c); };
    contextServices.completionResults = [](CompileContext* c) { return c->completionResults; };
    contextServices.stringPool = [](CompileContext* c) { return &c->stringPool; };
    contextServices.stringPoolPosition = [](CompileContext* c) { return int64_t(c->stringPoolPosition); };
    contextServices.addDeclaration = [](CompileContext* c, const ObjectHandle<qvircode>& record) {
        c->declarationCode->push_back(record);
    };
    contextServices.diagMethodNotFound = [](IRResultVector& candidates, nystl::nystring& message) {
        diagMethodNotFound(candidates, message);
    };

    // Passes the same kind and arguments as registerFunction does for a function's full name.
    classServices.textResource = [](CompileContext* c, const nystl::nystring& text) {
        return c->resources->findOrAdd(c, text, RESOURCE_TEXT, text.c_str(), text.length, AstNode());
    };
    classServices.registerFunction = [](CompileContext* c, const ObjectHandle<IRObject>& f) { c->registerFunction(f); };
    classServices.hasError = [](CompileContext* c) { return c->hasError(); };
    classServices.declareBuiltinClass = [](CompileContext* c, const ObjectHandle<IRObject>& package,
                                           const ObjectHandle<ClassObject>& cls, int32_t flag) {
        // Only the low eight bits of the flag get through: 1 means static, but 256 would arrive as
        // 0 and count as not static.
        c->declareBuiltinClass(package, ObjectHandle<IRObject>(cls), uint8_t(flag));
    };
    // The return type is spelled out because the lambda would otherwise return qvHeap* rather than
    // the Container* the model works with.
    classServices.globalsHeap = [](CompileContext* c) -> Container* { return c->scopes.globalHeap(); };
    // Each scope pushed here stays open until popScope below is called, so callers must pair the
    // two on error paths as well.
    classServices.pushChildScope = [](CompileContext* c) { return c->scopes.pushChildScope(); };
    classServices.popScope = [](CompileContext* c) { c->scopes.popScope(); };
}
