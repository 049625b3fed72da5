// The built-in type objects of a build and the declarations that make them.
// Every build (every analysis in the language service) creates them anew in
// one fixed order; the process-wide handles of builtinhandles.h hold them.
#pragma once

#include "arrayobject.h"
#include "builtinhandles.h"
#include "classobject.h"

// The member declarations of the built-in classes made here live in a later
// library; it points these at its functions at start-up.  A hook left null
// declares nothing: the class exists with its identifier and no members.
struct BuiltinMemberHooks {
    using DeclareFn = void (*)(CompileContext* context, const ObjectHandle<ClassObject>& cls);
    DeclareFn declareICrashHandlerMembers;
    DeclareFn declareStringMembers;
    DeclareFn declareExceptionMembers;
    DeclareFn declareSystemMembers;
    DeclareFn declareThreadMembers;
    DeclareFn declareExceptionSubclassMembers;
};
extern BuiltinMemberHooks builtinMemberHooks;

// Creates the built-in type objects, has their members declared and declares
// the classes to the compile context.
void declareBuiltinTypes(CompileContext* context);
// The last step of declareBuiltinTypes: the classes programs may name.
void registerBuiltinTypes(CompileContext* context);

// Makes a built-in class known to programs through the compile context; the
// owner is empty for a top-level class and the outer class for a nested one.
void declareBuiltinClassToContext(CompileContext* context, const ObjectHandle<ClassObject>& owner,
                                  const ObjectHandle<ClassObject>& cls);

// The nine runtime exception classes, in declaration order.
ObjectHandle<ClassObject>* const* builtinExceptionSubclassHandles();
