// AsyncOutput: the sending side of an asynchronous connection, implemented
// by program classes (a transport).  Every method is abstract; the runtime
// calls a program's implementation by instance position (dataDeparture 0 to
// releaseContext 5).  `input` is typed by AsyncInput, whose class object
// exists, still unnamed, when these rows are declared.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_ASYNC_INPUT{&builtinAsyncInputClass};
constexpr NativeEntry ABSTRACT = NativeEntry::None;

const BuiltinMethodRow kAsyncOutputMethods[] = {
    {"dataDeparture",
     T_BOOL,
     {{T_ASYNC_INPUT, "input"},
      {T_LONG, "context"},
      {T_LONG, "distBind"},
      {T_BYTES, "data"},
      {T_INT, "offset"},
      {T_INT, "length"}},
     0,
     ABSTRACT},
    {"deleteInstance", T_VOID, {{T_ASYNC_INPUT, "input"}, {T_LONG, "context"}}, 0, ABSTRACT},
    // The port is the int `ip`.
    {"newInstance",
     T_LONG,
     {{T_ASYNC_INPUT, "input"}, {T_STRING, "host"}, {T_INT, "ip"}, {T_LONG, "distBind"}},
     0,
     ABSTRACT},
    {"getInstanceId", T_LONG, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"cloneContext", T_LONG, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"releaseContext", T_VOID, {{T_LONG, "context"}}, 0, ABSTRACT},
};

}  // namespace

void declareAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kAsyncOutputMethods);
}
