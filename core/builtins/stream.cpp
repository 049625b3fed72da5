// Stream: the abstract byte stream, implemented by program classes and by
// StreamSocket, which redeclares all seven methods in this order and so
// keeps their instance positions 0 to 6.  Every method is abstract.  The
// three seek origins are int constants (static fields 0 to 2); they take no
// method position.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr NativeEntry ABSTRACT = NativeEntry::None;

const BuiltinMethodRow kStreamMethods[] = {
    {"read", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}, 0, ABSTRACT},
    {"write", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}, 0, ABSTRACT},
    {"seek", T_LONG, {{T_INT, "type"}, {T_LONG, "pos"}}, 0, ABSTRACT},
    {"getPosition", T_LONG, {}, 0, ABSTRACT},
    {"length", T_LONG, {}, 0, ABSTRACT},
    {"available", T_LONG, {{T_BOOL, "bwait"}}, 0, ABSTRACT},
    {"close", T_VOID, {}, 0, ABSTRACT},
};

}  // namespace

void declareStreamMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareIntConstant(context, cls, "SeekBegin", 0);
    declareIntConstant(context, cls, "SeekCurrent", 1);
    declareIntConstant(context, cls, "SeekEnd", 2);
    declareBuiltinMethods(context, cls, kStreamMethods);
}
