/*
 * Creates the core type objects for a build, stores them in the shared handles and applies the
 * general rules for conversion and operators. Classes come first, then the constants typed by
 * them, then members supplied through hooks, then exception inheritance, and last the announcement
 * to the compile context. The rules compare objects with the handles by identity, so they give
 * useful answers only after declareBuiltinTypes has run; an empty handle matches nothing.
 */
#include "builtintypes.h"

#include "opcodes.h"

// Starts with null entries; runHook skips a null hook, so a class without one simply gets no
// members from here.
BuiltinMemberHooks builtinMemberHooks = {};

namespace {

// Holds addresses of handles, so the table stays valid when a new build replaces the objects. It
// has nine entries and no end marker, and callers of builtinExceptionSubclassHandles must know
// that count.
ObjectHandle<ClassObject>* const kExceptionSubclasses[] = {
    &builtinDivByZeroExceptionClass,      &builtinIndexOutOfBoundsExceptionClass,
    &builtinArrayStoreExceptionClass,     &builtinClassCastExceptionClass,
    &builtinIllegalArgumentExceptionClass, &builtinNullPointerExceptionClass,
    &builtinOutOfMemoryExceptionClass,    &builtinInvalidIteratorExceptionClass,
    &builtinStackOverflowExceptionClass,
};

struct ClassSpec {
    ObjectHandle<ClassObject>* handle;
    const char* name;
    // Zero for the classes without an identifier: void, nil, ObjectPtr and Pointer.
    int32_t id;
    int32_t valueType;
    // Rises from 1 for byte to 6 for double in steps of one; nil has -1 and the remaining rows 0.
    int32_t rank;
    bool final;
    bool interface;
};

void makeClass(const ClassSpec& spec) {
    ClassObject* c = new ClassObject(spec.name);
    registerLiveObject(c);
    *spec.handle = c;
    c->valueType = spec.valueType;
    c->numericRank = spec.rank;
    c->setFinal(spec.final);
    c->interfaceFlag = spec.interface ? 1 : 0;
    c->setBuiltinClassId(uint32_t(spec.id));
    c->rebuildFullName();
}

// The type's handle is read at once, so its class must have been made already.
void makeObject(ObjectHandle<IRObject>& handle, const char* name, const ObjectHandle<ClassObject>& type) {
    IRObject* o = new IRObject(name, KIND_VARIABLE, ObjectHandle<IRObject>(type));
    registerLiveObject(o);
    handle = o;
}

void runHook(BuiltinMemberHooks::DeclareFn fn, CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    if (fn) fn(context, cls);
}

void declareToContext(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinClassToContext(context, ObjectHandle<ClassObject>(), cls);
}

bool isOneOf(const IRObject* object, std::initializer_list<const ObjectHandle<ClassObject>*> handles) {
    for (const ObjectHandle<ClassObject>* h : handles)
        if (isBuiltin(object, *h)) return true;
    return false;
}

// bool and Pointer are not numeric here, which matters for the nil and number rules in
// isCompatibleBuiltin.
bool isNumericType(const IRObject* object) {
    return isOneOf(object, {&builtinByteClass, &builtinCharClass, &builtinShortClass, &builtinIntClass,
                            &builtinLongClass, &builtinDoubleClass});
}

// The object is the type, or a value of that type.
bool isTypeOrValueOf(const IRObject* object, const ObjectHandle<ClassObject>& type) {
    // Accepts both int itself and a variable whose type is int, because operators are asked of
    // types and of values alike. Null answers false, so callers may pass a missing operand.
    if (!object) return false;
    if (isBuiltin(object, type)) return true;
    ObjectHandle<IRObject> t = object->typeOf();
    return isBuiltin(t.get(), type);
}

}  // namespace

ObjectHandle<ClassObject>* const* builtinExceptionSubclassHandles() { return kExceptionSubclasses; }

void declareBuiltinClassToContext(CompileContext* context, const ObjectHandle<ClassObject>& owner,
                                  const ObjectHandle<ClassObject>& cls) {
    // Does nothing for an empty class or while no declaring service is installed, so the types can
    // also be built without a class registry.
    if (cls.empty() || !classServices.declareBuiltinClass) return;
    classServices.declareBuiltinClass(context, ObjectHandle<IRObject>(owner), cls, 1);
}

// Each call makes new objects and puts them in the same handles. The static tables hold only
// handle addresses and plain values, so they serve every build unchanged.
void declareBuiltinTypes(CompileContext* context) {
    {
        // The untyped object is made first and has an empty type, so it depends on no class.
        IRObject* any = new IRObject("*", KIND_VARIABLE, ObjectHandle<IRObject>());
        registerLiveObject(any);
        builtinAnyObject = any;
    }
    static const ClassSpec first[] = {
        {&builtinVoidClass, "void", 0, 0, 0, true, false},
        {&builtinBoolClass, "bool", BUILTIN_BOOL, VALUE_BOOL, 0, true, false},
        {&builtinNilClass, "nil", 0, 0, -1, true, false},
        {&builtinByteClass, "byte", BUILTIN_BYTE, VALUE_BYTE, 1, true, false},
        {&builtinCharClass, "char", BUILTIN_CHAR, VALUE_CHAR, 2, true, false},
        {&builtinShortClass, "short", BUILTIN_SHORT, VALUE_SHORT, 3, true, false},
        {&builtinIntClass, "int", BUILTIN_INT, VALUE_INT, 4, true, false},
        {&builtinLongClass, "long", BUILTIN_LONG, VALUE_LONG, 5, true, false},
        {&builtinDoubleClass, "double", BUILTIN_DOUBLE, VALUE_DOUBLE, 6, true, false},
        {&builtinStringClass, "String", BUILTIN_STRING, VALUE_STRING, 0, true, false},
        {&builtinObjectClass, "*", BUILTIN_OBJECT, VALUE_OBJECT, 0, false, false},
        {&builtinObjectPtrClass, "ObjectPtr", 0, VALUE_POINTER, 0, true, true},
        {&builtinPointerClass, "Pointer", 0, VALUE_POINTER, 0, true, true},
        {&builtinThreadClass, "Thread", BUILTIN_THREAD, -1, 0, false, false},
    };
    for (const ClassSpec& spec : first) makeClass(spec);

    // These three take their types from the bool and nil handles, which the loop above has just
    // filled.
    makeObject(builtinTrueObject, "true", builtinBoolClass);
    makeObject(builtinFalseObject, "false", builtinBoolClass);
    makeObject(builtinNilptrObject, "nilptr", builtinNilClass);

    static const ClassSpec second[] = {
        {&builtinExceptionClass, "Exception", BUILTIN_EXCEPTION, -1, 0, false, false},
        {&builtinSystemClass, "_system_", BUILTIN_SYSTEM, 0, 0, true, false},
        {&builtinDivByZeroExceptionClass, "DivByZeroException", BUILTIN_DIV_BY_ZERO_EXCEPTION, 0, 0, false, false},
        {&builtinIndexOutOfBoundsExceptionClass, "IndexOutOfBoundsException", BUILTIN_INDEX_OUT_OF_BOUNDS_EXCEPTION, 0,
         0, false, false},
        {&builtinArrayStoreExceptionClass, "ArrayStoreException", BUILTIN_ARRAY_STORE_EXCEPTION, 0, 0, false, false},
        {&builtinClassCastExceptionClass, "ClassCastException", BUILTIN_CLASS_CAST_EXCEPTION, 0, 0, false, false},
        {&builtinIllegalArgumentExceptionClass, "IllegalArgumentException", BUILTIN_ILLEGAL_ARGUMENT_EXCEPTION, 0, 0,
         false, false},
        {&builtinNullPointerExceptionClass, "NullPointerException", BUILTIN_NULL_POINTER_EXCEPTION, 0, 0, false,
         false},
        {&builtinOutOfMemoryExceptionClass, "OutOfMemoryException", BUILTIN_OUT_OF_MEMORY_EXCEPTION, 0, 0, false,
         false},
        {&builtinInvalidIteratorExceptionClass, "InvalidIteratorException", BUILTIN_INVALID_ITERATOR_EXCEPTION, 0, 0,
         false, false},
        {&builtinStackOverflowExceptionClass, "StackOverflowException", BUILTIN_STACK_OVERFLOW_EXCEPTION, 0, 0, false,
         false},
    };
    for (const ClassSpec& spec : second) makeClass(spec);

    {
        // Made outside the tables, so its value type and rank keep the constructor's values. It is
        // also declared to the context right here, because registerBuiltinTypes does not include
        // it.
        ClassObject* crash = new ClassObject();
        registerLiveObject(crash);
        builtinCrashHandlerClass = crash;
        crash->setName(nystl::nystring("ICrashHandler"));
        crash->interfaceFlag = 1;
        crash->setBuiltinClassId(BUILTIN_CRASH_HANDLER);
        runHook(builtinMemberHooks.declareICrashHandlerMembers, context, builtinCrashHandlerClass);
        declareToContext(context, builtinCrashHandlerClass);
    }
    // Member hooks run once all classes of both tables exist, so a declaration can refer to any of
    // them by its handle.
    runHook(builtinMemberHooks.declareStringMembers, context, builtinStringClass);
    runHook(builtinMemberHooks.declareExceptionMembers, context, builtinExceptionClass);
    runHook(builtinMemberHooks.declareSystemMembers, context, builtinSystemClass);
    runHook(builtinMemberHooks.declareThreadMembers, context, builtinThreadClass);
    // Inheritance is set up after Exception has received its members and before any subclass gets
    // its own. Two separate loops make sure that every subclass has its base when the first
    // subclass hook runs.
    for (ObjectHandle<ClassObject>* h : kExceptionSubclasses)
        (*h)->inheritFrom(ObjectHandle<IRObject>(builtinExceptionClass));
    for (ObjectHandle<ClassObject>* h : kExceptionSubclasses)
        runHook(builtinMemberHooks.declareExceptionSubclassMembers, context, *h);
    registerBuiltinTypes(context);
}

// Announces the classes in a fixed order, the exception subclasses after Exception itself. void
// and nil are left out, so they exist as handles but are not declared to the context here.
void registerBuiltinTypes(CompileContext* context) {
    const ObjectHandle<ClassObject>* order[] = {
        &builtinBoolClass,   &builtinByteClass,     &builtinCharClass,      &builtinShortClass,
        &builtinIntClass,    &builtinLongClass,     &builtinDoubleClass,    &builtinStringClass,
        &builtinThreadClass, &builtinObjectClass,   &builtinObjectPtrClass, &builtinPointerClass,
        &builtinExceptionClass, &builtinSystemClass,
    };
    for (const ObjectHandle<ClassObject>* h : order) declareToContext(context, *h);
    for (ObjectHandle<ClassObject>* h : kExceptionSubclasses) declareToContext(context, *h);
}

// ---- type rules -----------------------------------------------------------------------------

bool IRObject::convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) {
    if (targetType.empty()) return false;
    // Repeats until the target is no proxy. A proxy that has lost its member yields an empty
    // target, which the check above refuses.
    if (targetType->isProxy()) return convertsTo(targetType->target(), allowConversion);
    return isCompatibleBuiltin(targetType, allowConversion);
}

// Tries identity, then the loose rules if conversion is allowed, then template origins. Without
// conversion, int matches only int, and a plain class that is not an instance of a template stops
// at the return false below.
bool IRObject::isCompatibleBuiltin(const ObjectHandle<IRObject>& targetType, bool allowConversion) {
    IRObject* t = targetType.get();
    if (!t) return false;
    if (t == this) return true;
    if (allowConversion) {
        if (isBuiltin(t, builtinObjectClass) || isBuiltin(t, builtinObjectPtrClass)) return true;
        if ((isBuiltin(t, builtinLongClass) && isBuiltin(this, builtinPointerClass)) ||
            (isBuiltin(this, builtinLongClass) && isBuiltin(t, builtinPointerClass)))
            return true;
        // nil is decided here for good: it converts to bool, String or a class, but not to int or
        // the other numeric types.
        if (isBuiltin(this, builtinNilClass)) return !isNumericType(t);
        // Any numeric type converts to any other, narrowing included, so double to byte is
        // accepted; rank plays no part.
        if (isNumericType(this) && isNumericType(t)) return true;
    }
    ObjectHandle<IRObject> mine, theirs;
    if (isTemplateInstance()) {
        mine = ObjectHandle<IRObject>(templateOrigin());
        theirs = ObjectHandle<IRObject>(t->templateOrigin());
    } else if (isNativeTemplateInstance()) {
        mine = ObjectHandle<IRObject>(nativeOrigin());
        theirs = ObjectHandle<IRObject>(t->nativeOrigin());
    } else {
        return false;
    }
    if (mine.empty()) return false;
    // A target that is no template instance is compared with the template itself, so the type
    // arguments have no say.
    if (theirs.empty()) return mine->convertsTo(targetType, allowConversion);
    if (!mine->convertsTo(theirs, allowConversion)) return false;
    // Arguments are compared pair by pair once the origins agree. They are asked with conversion
    // allowed even if the caller forbade it. An instance with 2 arguments fails against a target
    // with 1 when i reaches 1.
    for (uint64_t i = 0; i < templateArgs.count; ++i) {
        if (i >= t->templateArgs.count) return false;
        const ObjectHandle<IRObject>& argument = templateArgs.data[i].object;
        if (argument.empty() || !argument->convertsTo(t->templateArgs.data[i].object, true)) return false;
    }
    return true;
}

// This object is the left side and the operand the right; a proxy operand is judged by its target.
// An empty operand leaves o null, which the four step operators ignore and the others refuse.
bool IRObject::supportsOperator(int32_t op, const ObjectHandle<IRObject>& operandHandle) {
    ObjectHandle<IRObject> other = operandHandle.empty() ? ObjectHandle<IRObject>() : operandHandle->target();
    IRObject* o = other.get();
    switch (op) {
        case OP_FINC:
        case OP_FDEC:
        case OP_BINC:
        case OP_BDEC:
            return isNumeric() && !isTypeOrValueOf(this, builtinDoubleClass);
        case OP_MOV:
            // Must precede the numeric test: long is numeric and Pointer is not, so the rule below
            // would refuse this pair.
            if ((isTypeOrValueOf(this, builtinLongClass) && isTypeOrValueOf(o, builtinPointerClass)) ||
                (isTypeOrValueOf(o, builtinLongClass) && isTypeOrValueOf(this, builtinPointerClass)))
                return true;
            if (!o) return false;
            if (isNumeric()) return o->isNumeric();
            // bool takes only bool. The general conversion further down would also let nil
            // through.
            if (isBool()) return o->isBool();
            return o->convertsTo(ObjectHandle<IRObject>(this), true);
        case OP_ADDM:
        case OP_SUBM:
        case OP_MULM:
        case OP_DIVM:
            return o && isNumeric() && o->isNumeric();
        // These need whole numbers, so double is refused on either side, while the group above
        // accepts it.
        case OP_SHLM:
        case OP_SHRM:
        case OP_MODM:
        case OP_ANDM:
        case OP_ORM:
        case OP_XORM:
            return o && isNumeric() && o->isNumeric() && !isTypeOrValueOf(this, builtinDoubleClass) &&
                   !isTypeOrValueOf(o, builtinDoubleClass);
        default:
            return false;
    }
}
