#include "builtinhandles.h"

#include "irobject.h"

ObjectHandle<IRObject> builtinAnyObject;
ObjectHandle<IRObject> builtinTrueObject;
ObjectHandle<IRObject> builtinFalseObject;
ObjectHandle<IRObject> builtinNilptrObject;

ObjectHandle<ClassObject> builtinVoidClass;
ObjectHandle<ClassObject> builtinBoolClass;
ObjectHandle<ClassObject> builtinNilClass;
ObjectHandle<ClassObject> builtinByteClass;
ObjectHandle<ClassObject> builtinCharClass;
ObjectHandle<ClassObject> builtinShortClass;
ObjectHandle<ClassObject> builtinIntClass;
ObjectHandle<ClassObject> builtinLongClass;
ObjectHandle<ClassObject> builtinDoubleClass;
ObjectHandle<ClassObject> builtinObjectClass;
ObjectHandle<ClassObject> builtinStringClass;
ObjectHandle<ClassObject> builtinObjectPtrClass;
ObjectHandle<ClassObject> builtinPointerClass;
ObjectHandle<ClassObject> builtinExceptionClass;
ObjectHandle<ClassObject> builtinSystemClass;
ObjectHandle<ClassObject> builtinThreadClass;
ObjectHandle<ClassObject> builtinDivByZeroExceptionClass;
ObjectHandle<ClassObject> builtinIndexOutOfBoundsExceptionClass;
ObjectHandle<ClassObject> builtinArrayStoreExceptionClass;
ObjectHandle<ClassObject> builtinClassCastExceptionClass;
ObjectHandle<ClassObject> builtinIllegalArgumentExceptionClass;
ObjectHandle<ClassObject> builtinNullPointerExceptionClass;
ObjectHandle<ClassObject> builtinOutOfMemoryExceptionClass;
ObjectHandle<ClassObject> builtinInvalidIteratorExceptionClass;
ObjectHandle<ClassObject> builtinStackOverflowExceptionClass;
ObjectHandle<ClassObject> builtinCrashHandlerClass;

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
