// Process-wide handles of the built-in type objects.  Each build creates the
// objects anew and stores them here; the rest of the compiler compares types
// against them by identity ("is this the int class?").
#pragma once

#include <cstdint>

#include "qvsmartcore.h"

// Objects of kind 18.
extern ObjectHandle<IRObject> builtinAnyObject;     // "*", untyped: the element of array literals
extern ObjectHandle<IRObject> builtinTrueObject;    // "true"
extern ObjectHandle<IRObject> builtinFalseObject;   // "false"
extern ObjectHandle<IRObject> builtinNilptrObject;  // "nilptr"

// Classes without an identifier.
extern ObjectHandle<ClassObject> builtinVoidClass;
extern ObjectHandle<ClassObject> builtinNilClass;
extern ObjectHandle<ClassObject> builtinObjectPtrClass;
extern ObjectHandle<ClassObject> builtinPointerClass;

// One handle per built-in class identifier, named in builtinids.def
// (builtinIntClass, builtinStringClass, builtinObjectClass for "*" shown as
// "Object", builtinSystemClass for "_system_", builtinCrashHandlerClass for
// "ICrashHandler", ...).  declareBuiltinTypes fills the core types' handles,
// the class registry the others.  IRObject::clearLinksAll empties the core
// types' handles except ICrashHandler's; the others keep their objects until
// the next build replaces them.
#define QUARN_BUILTIN_CLASS(number, name, text, handle) extern ObjectHandle<ClassObject> handle;
#include "builtinids.def"

// The handle of the class with that identifier; null for 0, 23 and numbers
// outside 1-58.
ObjectHandle<ClassObject>* builtinClassHandle(int32_t id);
// The class's own name ("Iterator" for both iterators); null like the handle.
const char* builtinClassName(int32_t id);

// Whether the object is the one a built-in handle holds (false for an empty handle).
template <typename T, typename U>
inline bool isBuiltin(const T* object, const ObjectHandle<U>& handle) noexcept {
    return object && static_cast<const void*>(object) == static_cast<const void*>(handle.object);
}
