// NativeAsyncOutput: the runtime's own AsyncOutput, whose objects pass the
// calls on to a native sending side such as the socket engine.  Its first
// six rows repeat AsyncOutput's signatures in AsyncOutput's order and take
// the inherited places (instance 0 to 5); finalize is appended as 6.  Every
// row has a native entry.  The peer field "!obj" is instance field 0.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_ASYNC_INPUT{&builtinAsyncInputClass};

const BuiltinMethodRow kNativeAsyncOutputMethods[] = {
    {"dataDeparture",
     T_BOOL,
     {{T_ASYNC_INPUT, "input"},
      {T_LONG, "context"},
      {T_LONG, "distBind"},
      {T_BYTES, "data"},
      {T_INT, "offset"},
      {T_INT, "length"}}},
    {"deleteInstance", T_VOID, {{T_ASYNC_INPUT, "input"}, {T_LONG, "context"}}},
    {"newInstance", T_LONG, {{T_ASYNC_INPUT, "input"}, {T_STRING, "host"}, {T_INT, "ip"}, {T_LONG, "distBind"}}},
    {"getInstanceId", T_LONG, {{T_LONG, "context"}}},
    {"cloneContext", T_LONG, {{T_LONG, "context"}}},
    {"releaseContext", T_VOID, {{T_LONG, "context"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareNativeAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kNativeAsyncOutputMethods);
}
