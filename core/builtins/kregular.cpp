// KRegular: one static method, Match, that runs the runtime's own pattern
// engine over a window of a byte array and answers a KRegular.Result, or
// nilptr.  The class has no fields, constants or instance methods.
#include "builtindecls.h"

namespace {

// Match's result type is read from the Result handle when the row is
// declared, so the nested class must exist first (declareKRegularClass).
const BuiltinMethodRow kKRegularMethods[] = {
    {"Match",
     BuiltinType{&builtinKRegularResultClass},
     {{arrayType(T_BYTE), "data"}, {T_INT, "pos"}, {T_INT, "length"}, {T_STRING, "expression"}},
     kStatic},
};

}  // namespace

ObjectHandle<ClassObject> declareKRegularClass(CompileContext* context) {
    ObjectHandle<ClassObject> kregular = createBuiltinClass(BUILTIN_KREGULAR, 0);
    ObjectHandle<ClassObject> result = declareKRegularResultClass(context, kregular);
    declareKRegularMembers(context, kregular);
    declareBuiltinClassToContext(context, kregular, result);
    return kregular;
}

void declareKRegularMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kKRegularMethods);
}
