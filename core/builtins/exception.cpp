// Exception and the nine runtime exception classes derived from it.  The
// runtime's exception natives reach `message` as instance field 0 and
// `errcode` as field 1, in Exception and in every class derived from it.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_EXCEPTION{&builtinExceptionClass};

const BuiltinMethodRow kExceptionMethods[] = {
    {"Exception", T_EXCEPTION, {}},
    {"Exception", T_EXCEPTION, {{T_STRING, "msg"}}},
    {"getMessage", T_STRING, {}, kFinal},
    {"getErrorCode", T_LONG, {}, kFinal},
};

// What each runtime exception class adds after Exception's four inherited
// methods: two constructors named after the class, both answering Exception.
// All nine classes share this table, so they share its two native entries.
const BuiltinMethodRow kSubclassMethods[] = {
    {nullptr, T_EXCEPTION, {}},
    {nullptr, T_EXCEPTION, {{T_STRING, "msg"}}},
};

}  // namespace

void declareExceptionMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "message", T_STRING);
    addBuiltinField(cls, "errcode", T_LONG);
    declareBuiltinMethods(context, cls, kExceptionMethods);
}

void declareExceptionSubclassMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kSubclassMethods);
}
