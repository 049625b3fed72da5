// Native import declarations: the functions of a native library with their
// calling convention, return type and parameter types.  Each becomes an
// ImportedFunction in the module of its library; a dynamic import table
// binds its functions to a module of the class that holds it, and the class
// gets a static method per function that jumps to it.  Every declared
// function also adds its C stub to the module's glue text.
#include <cstring>
#include <new>

#include "builtinhandles.h"
#include "callingconvention.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "nodeaccess.h"

namespace {

// Turns the syntax tree of a native library declaration into callable objects and C text. A module
// is found or added first; each function node then yields an import with its parameters, return
// type and convention, which is handed to the module and, if there is an owner, gets a stub there.
// A flag on each finished function and one on the whole declaration let a repeated call pass over
// what is done. An error ends the run at once and leaves the declaration itself unmarked.
AstNode part(const AstNode& node, uint64_t i) { return nodeaccess::child(node.node, i); }

// The C type of a native type as knl.h names it.
const char* cTypeName(const ObjectHandle<IRObject>& type) {
    // The table stores pointers to the handles, not copies. It is built once, on the first call,
    // and each lookup still reads a handle's present value.
    struct Row {
        const ObjectHandle<ClassObject>* handle;
        const char* text;
    };
    static const Row rows[] = {
        {&builtinVoidClass, "void "},        {&builtinByteClass, "kbyte "},   {&builtinCharClass, "kchar "},
        {&builtinIntClass, "kint "},         {&builtinLongClass, "klong "},   {&builtinBoolClass, "kbool "},
        {&builtinDoubleClass, "double "},    {&builtinStringClass, "kstring "}, {&builtinObjectPtrClass, "kptr "},
        {&builtinObjectClass, "KObject * "}, {&builtinPointerClass, "void * "},
    };
    for (const Row& row : rows)
        if (!type.empty() && isBuiltin(type.get(), *row.handle)) return row.text;
    return "unknow";
}

const char* conventionMacro(int32_t convention) {
    // A value outside 0 to 3, such as the -1 used for a function that is no import, adds no macro.
    switch (convention) {
    case 0: return "KI_CDECL ";
    case 1: return "KI_STDCALL ";
    case 2: return "KI_FASTCALL ";
    case 3: return "KI_PASCAL ";
    default: return "";
    }
}

// The name a parameter got for want of one of its own.
bool isGeneratedParameterName(const nystl::nystring& name) {
    static const char prefix[] = "$UNUSED_PARAM_";
    // sizeof counts the closing zero, so n is 14. The length test must come before memcmp, which
    // would otherwise read past the end of a shorter name.
    const uint64_t n = sizeof prefix - 1;
    return name.length >= n && std::memcmp(name.data, prefix, n) == 0;
}

}  // namespace

// Builds one C function with a blank body. Return type int, convention 1, name Add, a parameter
// int a and an unnamed double give "KNLEXPORT kint KI_STDCALL Add(kint a, double arg1)"; the
// number in arg1 is the position counted from zero. An empty handle gives an empty text.
nystl::nystring CompileContext::nativeStubText(const ObjectHandle<IRObject>& function) const {
    nystl::nystring text;
    if (function.empty()) return text;
    const ImportedFunction* imported = dynamic_cast<const ImportedFunction*>(function.get());
    // The call block keeps the convention in a byte: -1 reads back as 255.
    const int32_t convention = imported ? int32_t(int8_t(imported->callingConvention())) : -1;
    text.append_cstr("KNLEXPORT ");
    text.append_cstr(cTypeName(function->typeOf()));
    text.append_cstr(conventionMacro(convention));
    text.append_string(function->name());
    text.append_cstr("(");
    for (uint64_t i = 0; i < function->paramCount(); ++i) {
        ObjectHandle<IRObject> parameter = function->param(i);
        if (parameter.empty()) continue;
        if (i != 0) text.append_cstr(", ");
        text.append_cstr(cTypeName(parameter->typeOf()));
        const nystl::nystring& name = parameter->name();
        if (name.length == 0 || isGeneratedParameterName(name)) {
            nystl::nystring generated;
            generated.init_format("arg%d", int(i));
            text.append_string(generated);
        } else {
            text.append_string(name);
        }
    }
    text.append_cstr("){\n\t\n\t\n\t\n}\n\n");
    return text;
}

void CompileContext::declareNativeImports(const AstNode& node, const ObjectHandle<IRObject>& owner, int32_t deferred,
                                          bool dynamicTable) {
    if (node.empty() || hasNodeFlag(node, FLAG_DECLARED)) return;
    // Errors share this route so that a nonzero deferred postpones them; the warning about double
    // parameters does not pass through it.
    auto report = [&](const char* message, const AstNode& at) {
        if (deferred) deferDiagnostic(message, at);
        else reportError(message, at);
    };

    ImportModule* module = nullptr;
    if (dynamicTable) {
        if (owner.empty()) {
            report("动态导入表只能在类中声明", node);
            return;
        }
        nystl::nystring name("$library_");
        // The module is named after its owner: one with the full name Gfx gets $library_Gfx.
        name.append_string(owner->fullName());
        module = imports->findOrAddModule(name, TABLE_DYNAMIC_IMPORT_MODULE);
    } else {
        module = imports->findOrAddModule(node->text, TABLE_IMPORT_MODULE);
    }
    // Null also when there is an owner that is not a ClassObject, which the addMethod step has to
    // allow for.
    ClassObject* ownerClass = owner.empty() ? nullptr : dynamic_cast<ClassObject*>(owner.get());

    const AstNode functions = part(node, 0);
    for (uint64_t i = 0; i < nodeaccess::childCount(functions.node); ++i) {
        const AstNode f = part(functions, i);
        if (f.empty() || hasNodeFlag(f, FLAG_DECLARED)) continue;
        // With nothrow a failed allocation returns null; plain new would throw and the test below
        // would never see it.
        ImportedFunction* imported = new (std::nothrow) ImportedFunction();
        if (!imported) {
            report("内存溢出", f);
            return;
        }
        registerLiveObject(imported);
        ObjectHandle<IRObject> function(imported);
        imported->setName(f->text);
        imported->setResult(IRResult(owner));
        imported->declNode = f;
        imported->node = f;

        const AstNode parameters = part(f, 2);
        for (uint64_t j = 0; j < nodeaccess::childCount(parameters.node); ++j) {
            const AstNode p = part(parameters, j);
            if (p.empty()) continue;
            ObjectHandle<IRObject> type = primitiveTypeByName(p->text);
            if (type.empty()) {
                report("本地调用函数参数的类型错误", p);
                return;
            }
            // j counts from zero, so 4 is the fifth parameter. A double there draws a warning and
            // is declared all the same.
            if (j >= 4 && isBuiltin(type.get(), builtinDoubleClass))
                reportWarning("第四个以后的 double 型参数可能因平台差异导致数值传递不正确", p);
            IRObject* parameter = new (std::nothrow) IRObject(nodeaccess::text(part(p, 0).node), KIND_VARIABLE, type);
            if (!parameter) {
                report("内存溢出", p);
                return;
            }
            registerLiveObject(parameter);
            parameter->declNode = p;
            // A full call block refuses the parameter and says so itself.
            const bool full = imported->importData[1] >= kMaxImportParameters;
            if (!imported->addParameter(ObjectHandle<IRObject>(parameter))) {
                if (!full) report("相同命名的参数已存在", p);
                return;
            }
        }
        ObjectHandle<IRObject> returnType = primitiveTypeByName(nodeaccess::text(part(f, 0).node));
        if (returnType.empty()) {
            report("本地函数返回值的类型错误", f);
            return;
        }
        imported->opcode = OP_NATIVE_CALL;
        imported->setOperandCount(1);
        imported->operand(0).initValue(0, OPK_REGISTER);
        imported->setType(returnType);
        imported->setCallingConvention(parseCallingConvention(nodeaccess::text(part(f, 1).node)));
        imported->rebuildFullName();
        // The one call here that hands the function to its module. It comes after the name,
        // parameters, return type and convention have been set and the full name rebuilt.
        findOverloadsByName(*module, f->text, function);

        if (!owner.empty()) {
            FunctionObject* stub = new (std::nothrow) FunctionObject();
            if (!stub) {
                report("内存溢出", f);
                return;
            }
            registerLiveObject(stub);
            ObjectHandle<IRObject> stubHandle(stub);
            stub->setStatic(true);
            stub->setName(f->text);
            stub->setType(returnType);
            // The stub takes the import's own parameter objects, so the two signatures agree.
            for (uint64_t j = 0; j < imported->paramCount(); ++j) stub->addParameter(imported->param(j));
            stub->opcode = OP_JMP;
            stub->setOperandCount(1);
            stub->operand(0).initFunctionRef(ObjectHandle<qvircode>(imported), 0);
            stub->setResult(IRResult(owner));
            stub->rebuildFullName();
            stub->declNode = f;
            stub->node = f;
            // Starts as a refusal so that an owner that is no class, for which addMethod is not
            // called, ends in the error below and does not pass as added.
            OperandSlot added = refusal(CHECK_NAME_TAKEN);
            if (ownerClass) ownerClass->addMethod(added, f->text, stubHandle, true);
            if (isRefusal(added)) {
                report("方法无法重载,相同的方法已经存在", f);
                return;
            }
        }
        // Appended after the stub was accepted, so a function refused above leaves no text in the
        // module.
        module->stubText.append_string(nativeStubText(function));
        setNodeFlag(f, FLAG_DECLARED);
    }
    // The owner cannot be empty here, since a dynamic table without one has returned near the top.
    if (dynamicTable) owner->importTableOperand()->initFunctionRef(module->recordMarker, 0);
    setNodeFlag(node, FLAG_DECLARED);
}
