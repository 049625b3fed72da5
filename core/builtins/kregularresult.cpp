// KRegular.Result: what one KRegular.Match found.  Programs get results only
// from Match; the constructor is declared, but its native refuses to make an
// object.  The runtime keeps the match state outside the field table, so the
// class declares no field.
#include "builtindecls.h"

namespace {

const BuiltinMethodRow kKRegularResultMethods[] = {
    {"Result", T_NONE, {}},
    {"isSucceed", T_BOOL, {}},
    {"getValue", T_INT, {{T_CHAR, "name"}}},
    {"getMatchResult", T_INT, {}},
    {"getRegularLength", T_INT, {}},
    {"getRegularPosition", T_INT, {}},
    {"getRegularSectionLength", T_INT, {{T_INT, "id"}}},
    {"getRegularSectionPosition", T_INT, {{T_INT, "id"}}},
    {"getExpressionSectionLength", T_INT, {{T_INT, "id"}}},
    {"getExpressionSectionPosition", T_INT, {{T_INT, "id"}}},
    {"getSectionCount", T_INT, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

ObjectHandle<ClassObject> declareKRegularResultClass(CompileContext* context, const ObjectHandle<ClassObject>& outer) {
    ObjectHandle<ClassObject> result = createBuiltinClass(BUILTIN_KREGULAR_RESULT, 0);
    // The owner makes it "/KRegular/Result", reached as KRegular.Result.
    result->setResult(IRResult(ObjectHandle<IRObject>(outer)));
    declareKRegularResultMembers(context, result);
    return result;
}

void declareKRegularResultMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kKRegularResultMethods);
}
