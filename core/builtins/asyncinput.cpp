// AsyncInput: the receiving side of an asynchronous connection, implemented
// by program classes.  Every method is abstract; the runtime calls a
// program's implementation by instance position (notify 0 to
// inactiveTimeoutVerify 4), so the rows' order is what a program class's
// overrides line up with.  `output` is typed by AsyncOutput, whose class
// object the registry makes before either interface is declared.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_ASYNC_OUTPUT{&builtinAsyncOutputClass};
constexpr NativeEntry ABSTRACT = NativeEntry::None;

const BuiltinMethodRow kAsyncInputMethods[] = {
    {"notify",
     T_VOID,
     {{T_ASYNC_OUTPUT, "output"},
      {T_INT, "type"},
      {T_LONG, "distBind"},
      {T_BOOL, "bSuccessed"},
      {T_LONG, "context"},
      {T_INT, "processLength"}},
     0,
     ABSTRACT},
    {"newInstance",
     T_BOOL,
     {{T_ASYNC_OUTPUT, "output"}, {T_INT, "type"}, {T_LONG, "distBind"}, {T_LONG, "context"}},
     0,
     ABSTRACT},
    {"dataArrives",
     T_BOOL,
     {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}},
     0,
     ABSTRACT},
    {"deleteInstance", T_BOOL, {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}, 0, ABSTRACT},
    {"inactiveTimeoutVerify", T_BOOL, {{T_ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}, 0, ABSTRACT},
};

}  // namespace

void declareAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kAsyncInputMethods);
}
