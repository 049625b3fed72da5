#include "builtinframe.h"

#include <cstring>
#include <memory>

#include "modelcontext.h"

namespace {

void classNotReady(const BuiltinType& type) {
    // A declaration names a class whose handle the registry has not filled
    // yet: the declaration order is wrong.
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        if (builtinClassHandle(id) != type.handle) continue;
        nystl::nystring message("built-in type used before its declaration: ");
        message.append_cstr(builtinClassName(id));
        ModelContext::reportModelError(message.c_str(), AstNode());
        return;
    }
    ModelContext::reportModelError("built-in type used before its declaration", AstNode());
}

void nameClass(ClassObject* c, int32_t id, uint32_t flags) {
    const char* name = builtinClassName(id);
    c->setName(nystl::nystring(name ? name : ""));
    if (flags & CLASS_INTERFACE) c->interfaceFlag = 1;
}

void numberClass(ClassObject* c, int32_t id, uint32_t flags) {
    c->setBuiltinClassId(uint32_t(id));
    if (flags & CLASS_FINAL) c->setFinal(true);
}

// Lists the object and makes the identifier's handle hold it.
ObjectHandle<ClassObject> installClass(int32_t id, ClassObject* c) {
    registerLiveObject(c);
    ObjectHandle<ClassObject>* slot = builtinClassHandle(id);
    ObjectHandle<ClassObject> held(c);
    if (slot) *slot = held;
    return held;
}

void declareConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                     const BuiltinType& type, const OperandSlot& value) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> constant = makeBuiltinVariable(name, makeBuiltinType(type));
    constant->setConstantValue(value);
    constant->setFinal(true);
    OperandSlot added;
    cls->addStaticConstant(added, context, constant);
}

}  // namespace

ObjectHandle<IRObject> makeBuiltinType(const BuiltinType& type) {
    if (!type.handle) return ObjectHandle<IRObject>();
    if (type.handle->empty()) {
        classNotReady(type);
        return ObjectHandle<IRObject>();
    }
    ObjectHandle<IRObject> made(*type.handle);
    for (uint8_t i = 0; i < type.dimensions; ++i) {
        ArrayObject* array = new ArrayObject(made);
        registerLiveObject(array);
        made = ObjectHandle<IRObject>(array);
    }
    return made;
}

ObjectHandle<IRObject> makeBuiltinVariable(const char* name, const ObjectHandle<IRObject>& type) {
    IRObject* variable = new IRObject(nystl::nystring(name ? name : ""), KIND_VARIABLE, type);
    registerLiveObject(variable);
    return ObjectHandle<IRObject>(variable);
}

void declareBuiltinMethods(CompileContext* context, const ObjectHandle<ClassObject>& cls,
                           const BuiltinMethodRow* rows, size_t count) {
    if (cls.empty() || !rows || count == 0) return;
    std::unique_ptr<MethodDescriptor[]> descriptors(new MethodDescriptor[count]);
    const void* entry = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const BuiltinMethodRow& row = rows[i];
        MethodDescriptor& d = descriptors[i];
        if (row.name) d.name = row.name;
        else d.name = cls->name();
        d.returnType = makeBuiltinType(row.returns);
        for (int p = 0; p < kRowParameters && row.parameters[p].type.handle; ++p) {
            const BuiltinParameter& parameter = row.parameters[p];
            d.parameters[d.parameterCount++] = makeBuiltinVariable(parameter.name, makeBuiltinType(parameter.type));
        }
        switch (row.entry) {
            case NativeEntry::None:
                d.nativeEntry = nullptr;
                break;
            case NativeEntry::SameAsPrevious:
                if (entry) {
                    d.nativeEntry = entry;
                    break;
                }
                [[fallthrough]];
            case NativeEntry::Own:
                entry = &row;
                d.nativeEntry = entry;
                break;
        }
        d.isStatic = (row.flags & kStatic) ? 1 : 0;
        d.isFinal = (row.flags & kFinal) ? 1 : 0;
    }
    declareMethodTable(context, cls, descriptors.get(), int64_t(count));
    for (size_t i = count; i > 0; --i) descriptors[i - 1].destroy();
}

void addBuiltinField(const ObjectHandle<ClassObject>& cls, const char* name, const BuiltinType& type) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> field = makeBuiltinVariable(name, makeBuiltinType(type));
    OperandSlot added;
    cls->addNativeObjectField(added, field);
}

void declareIntConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                        int32_t value) {
    declareConstant(context, cls, name, T_INT, OperandSlot::immediate(int64_t(value), OPK_INT));
}

void declareDoubleConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                           double value) {
    int64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    declareConstant(context, cls, name, T_DOUBLE, OperandSlot::immediate(bits, OPK_DOUBLE));
}

ObjectHandle<ClassObject> createBuiltinClass(int32_t id, uint32_t flags) {
    ObjectHandle<ClassObject> c = installClass(id, new ClassObject());
    nameClass(c.get(), id, flags);
    numberClass(c.get(), id, flags);
    return c;
}

ObjectHandle<ClassObject> createBuiltinTemplate(int32_t id, uint32_t flags, uint32_t typeParameters,
                                                IRObject::InstantiateFn instantiate) {
    ObjectHandle<ClassObject> c = installClass(id, new TempalteClassObject());
    nameClass(c.get(), id, flags);
    c->setNativeTemplate(true);
    c->setTemplateParamCount(typeParameters);
    c->setInstantiationCallback(instantiate);
    numberClass(c.get(), id, flags);
    return c;
}

ObjectHandle<ClassObject> prepareBuiltinClass(int32_t id) { return installClass(id, new ClassObject()); }

ObjectHandle<ClassObject> completeBuiltinClass(int32_t id, uint32_t flags) {
    ObjectHandle<ClassObject>* slot = builtinClassHandle(id);
    if (!slot || slot->empty()) return createBuiltinClass(id, flags);
    ObjectHandle<ClassObject> c = *slot;
    nameClass(c.get(), id, flags);
    numberClass(c.get(), id, flags);
    return c;
}
