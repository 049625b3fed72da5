// NativeAsyncInput: the runtime's own AsyncInput, whose objects pass the
// calls on to a native receiving side.  Its first five rows repeat
// AsyncInput's signatures in AsyncInput's order, so each takes the place of
// the inherited entry (instance 0 to 4) and calls through an AsyncInput
// reference reach the native; finalize is appended as 5.  dataArrives alone
// is declared without a native entry (an interface record), although the
// runtime binds a native under its key as under the others.  The peer field
// "!obj" is instance field 0.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_ASYNC_OUTPUT{&builtinAsyncOutputClass};

const BuiltinMethodRow kNativeAsyncInputMethods[] = {
    {"notify",
     T_VOID,
     {{T_ASYNC_OUTPUT, "output"},
      {T_INT, "type"},
      {T_LONG, "distBind"},
      {T_BOOL, "bSuccessed"},
      {T_LONG, "context"},
      {T_INT, "processLength"}}},
    {"newInstance", T_BOOL, {{T_ASYNC_OUTPUT, "output"}, {T_INT, "type"}, {T_LONG, "distBind"}, {T_LONG, "context"}}},
    {"dataArrives",
     T_BOOL,
     {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}},
     0,
     NativeEntry::None},
    {"deleteInstance", T_BOOL, {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}},
    {"inactiveTimeoutVerify", T_BOOL, {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareNativeAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kNativeAsyncInputMethods);
}
