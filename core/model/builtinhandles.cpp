/*
 * Defines the shared built-in handles and the lookups from a class identifier to its handle or
 * name. One list, builtinids.def, is expanded three times with a different macro body, which keeps
 * the definitions and both switches in step.
 */
#include "builtinhandles.h"

#include "irobject.h"

ObjectHandle<IRObject> builtinAnyObject;
ObjectHandle<IRObject> builtinTrueObject;
ObjectHandle<IRObject> builtinFalseObject;
ObjectHandle<IRObject> builtinNilptrObject;

ObjectHandle<ClassObject> builtinVoidClass;
ObjectHandle<ClassObject> builtinNilClass;
ObjectHandle<ClassObject> builtinObjectPtrClass;
ObjectHandle<ClassObject> builtinPointerClass;

// The macro is defined anew before each include with no #undef between, so the list has to
// undefine it itself.
#define QUARN_BUILTIN_CLASS(number, name, text, handle) ObjectHandle<ClassObject> handle;
#include "builtinids.def"

// Gives the address of the handle, not its object, so a caller can also fill it; the handle may
// still be empty.
ObjectHandle<ClassObject>* builtinClassHandle(int32_t id) {
    switch (id) {
#define QUARN_BUILTIN_CLASS(number, name, text, handle) \
    case number:                                        \
        return &handle;
#include "builtinids.def"
        default:
            return nullptr;
    }
}

const char* builtinClassName(int32_t id) {
    switch (id) {
#define QUARN_BUILTIN_CLASS(number, name, text, handle) \
    case number:                                        \
        return text;
#include "builtinids.def"
        default:
            return nullptr;
    }
}

// This list is written by hand, so a core type added to declareBuiltinTypes must be added here
// too.
void IRObject::clearLinksAll() {
    clearLinksThenRelease(builtinAnyObject, builtinTrueObject, builtinFalseObject, builtinNilptrObject,
                          builtinVoidClass, builtinBoolClass, builtinNilClass, builtinByteClass, builtinCharClass,
                          builtinShortClass, builtinIntClass, builtinLongClass, builtinDoubleClass,
                          builtinObjectClass, builtinStringClass, builtinObjectPtrClass, builtinPointerClass,
                          builtinExceptionClass, builtinSystemClass, builtinThreadClass,
                          builtinDivByZeroExceptionClass, builtinIndexOutOfBoundsExceptionClass,
                          builtinArrayStoreExceptionClass, builtinClassCastExceptionClass,
                          builtinIllegalArgumentExceptionClass, builtinNullPointerExceptionClass,
                          builtinOutOfMemoryExceptionClass, builtinInvalidIteratorExceptionClass,
                          builtinStackOverflowExceptionClass);
}
