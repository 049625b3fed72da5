// Process: a child process started from an executable path, with pipes to
// its standard streams.  The peer field "obj" holds the runtime's record of
// the child; the static getId stands between two instance rows and takes no
// instance position, so finalize is instance 10.  The constructors have no
// result type.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_STRINGS = arrayType(T_STRING);

const BuiltinMethodRow kProcessMethods[] = {
    {"Process", T_NONE, {{T_STRING, "command"}}},
    {"Process", T_NONE, {{T_STRING, "command"}, {T_STRINGS, "args"}}},
    {"setWorkDirectory", T_BOOL, {{T_STRING, "dir"}}},
    {"create", T_BOOL, {{T_BOOL, "visible"}, {T_BOOL, "stdread"}, {T_BOOL, "stdwrite"}, {T_BOOL, "newConsole"}}},
    // The wait time is called `command`, like the constructors' path.
    {"waitFor", T_VOID, {{T_INT, "command"}}},
    {"read", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"write", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"getExitCode", T_INT, {}},
    {"exit", T_BOOL, {{T_INT, "exitCode"}}},
    {"id", T_LONG, {}},
    {"getId", T_LONG, {}, kStatic | kFinal},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareProcessMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kProcessMethods);
}
