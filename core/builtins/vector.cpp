// Vector: the generic growable array of quarn programs.  The registrar
// makes the template; template resolution calls instantiateVector for each
// element type a build names.  The class made then holds its element type in
// its nested-type table under the empty name, its record field under the
// empty name too, and the nine methods below.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_ELEMENT = boundType(0);

const BuiltinMethodRow kVectorMethods[] = {
    {"size", T_INT, {}},
    {"Vector", T_VOID, {}},
    {"Vector", T_VOID, {{T_INT, "size"}}},
    {"add", T_VOID, {{T_ELEMENT, "object"}}},
    {"insert", T_VOID, {{T_INT, "pos"}, {T_ELEMENT, "object"}}},
    {"get", T_ELEMENT, {{T_INT, "index"}}},
    {"remove", T_VOID, {{T_INT, "index"}}},
    {"clear", T_VOID, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

ObjectHandle<ClassObject> declareVectorClass(CompileContext*) {
    return createBuiltinTemplate(BUILTIN_VECTOR, 0, 1, instantiateVector);
}

void instantiateVector(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs, AstNode) {
    if (typeArgs.count == 0) return;
    ObjectHandle<ClassObject> vector = createBuiltinInstance(builtinVectorClass, typeArgs, 1);
    OperandSlot ignored;
    vector->bindTypeParameter(ignored, nystl::nystring(), typeArgs.data[0].object);
    declareVectorMembers(context, vector, typeArgs);
    completeBuiltinInstance(vector);
    out = vector;
}

void declareVectorMembers(CompileContext* context, const ObjectHandle<ClassObject>& vector,
                          IRResultVector& typeArgs) {
    if (vector.empty() || typeArgs.count == 0) return;
    // Field 0, the address of the element storage, out of the programs' reach.
    addUnnamedBuiltinField(vector, "obj", T_LONG);
    const ObjectHandle<IRObject> bound[] = {typeArgs.data[0].object};
    declareBuiltinMethods(context, vector, kVectorMethods, BoundTypes{bound, 1});
}
