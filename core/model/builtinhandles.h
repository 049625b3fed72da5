// Process-wide handles of the built-in type objects.  Each build creates the
// objects anew and stores them here; the rest of the compiler compares types
// against them by identity ("is this the int class?").
#pragma once

#include "qvsmartcore.h"

// Objects of kind 18.
extern ObjectHandle<IRObject> builtinAnyObject;     // "*", untyped: the element of array literals
extern ObjectHandle<IRObject> builtinTrueObject;    // "true"
extern ObjectHandle<IRObject> builtinFalseObject;   // "false"
extern ObjectHandle<IRObject> builtinNilptrObject;  // "nilptr"

// Classes.
extern ObjectHandle<ClassObject> builtinVoidClass;
extern ObjectHandle<ClassObject> builtinBoolClass;
extern ObjectHandle<ClassObject> builtinNilClass;
extern ObjectHandle<ClassObject> builtinByteClass;
extern ObjectHandle<ClassObject> builtinCharClass;
extern ObjectHandle<ClassObject> builtinShortClass;
extern ObjectHandle<ClassObject> builtinIntClass;
extern ObjectHandle<ClassObject> builtinLongClass;
extern ObjectHandle<ClassObject> builtinDoubleClass;
extern ObjectHandle<ClassObject> builtinObjectClass;  // "*", shown as "Object"
extern ObjectHandle<ClassObject> builtinStringClass;
extern ObjectHandle<ClassObject> builtinObjectPtrClass;
extern ObjectHandle<ClassObject> builtinPointerClass;
extern ObjectHandle<ClassObject> builtinExceptionClass;
extern ObjectHandle<ClassObject> builtinSystemClass;  // "_system_"
extern ObjectHandle<ClassObject> builtinThreadClass;
extern ObjectHandle<ClassObject> builtinDivByZeroExceptionClass;
extern ObjectHandle<ClassObject> builtinIndexOutOfBoundsExceptionClass;
extern ObjectHandle<ClassObject> builtinArrayStoreExceptionClass;
extern ObjectHandle<ClassObject> builtinClassCastExceptionClass;
extern ObjectHandle<ClassObject> builtinIllegalArgumentExceptionClass;
extern ObjectHandle<ClassObject> builtinNullPointerExceptionClass;
extern ObjectHandle<ClassObject> builtinOutOfMemoryExceptionClass;
extern ObjectHandle<ClassObject> builtinInvalidIteratorExceptionClass;
extern ObjectHandle<ClassObject> builtinStackOverflowExceptionClass;
extern ObjectHandle<ClassObject> builtinCrashHandlerClass;  // "ICrashHandler"; not released by clearLinksAll

// Whether the object is the one a built-in handle holds (false for an empty handle).
template <typename T, typename U>
inline bool isBuiltin(const T* object, const ObjectHandle<U>& handle) noexcept {
    return object && static_cast<const void*>(object) == static_cast<const void*>(handle.object);
}
