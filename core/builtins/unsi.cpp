// Unsi: a program's handle on the event-driven socket engine.  Twelve
// instance natives; `create` takes the program's AsyncInput that receives
// the engine's events, and `getAsyncDirectOutput` answers the engine's
// sending side as an AsyncOutput.  `send` takes its offset as a long but its
// length as an int.  The peer field "obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_ASYNC_INPUT{&builtinAsyncInputClass};
constexpr BuiltinType T_ASYNC_OUTPUT{&builtinAsyncOutputClass};
constexpr BuiltinType T_INET_ADDRESS{&builtinInetAddressClass};

const BuiltinMethodRow kUnsiMethods[] = {
    {"Unsi", T_NONE, {}},
    {"start", T_BOOL, {}},
    {"disconnect", T_BOOL, {{T_LONG, "context"}}},
    {"config", T_BOOL, {{T_INT, "threads"}, {T_INT, "basebuffersize"}, {T_INT, "timeout"}}},
    {"getAsyncDirectOutput", T_ASYNC_OUTPUT, {}},
    {"send",
     T_BOOL,
     {{T_LONG, "context"}, {T_LONG, "id"}, {T_BYTES, "buffer"}, {T_LONG, "offset"}, {T_INT, "length"}}},
    {"create", T_BOOL, {{T_ASYNC_INPUT, "client"}, {T_INT, "mode"}, {T_INT, "port"}, {T_INT, "timeout"}}},
    {"getRemoteInetAddress", T_INET_ADDRESS, {{T_LONG, "context"}}},
    {"clone", T_LONG, {{T_LONG, "context"}}},
    {"getId", T_INT, {{T_LONG, "context"}}},
    {"equalsHandle", T_BOOL, {{T_LONG, "context"}, {T_LONG, "contextcmp"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareUnsiMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kUnsiMethods);
}
