// Thread: a program derives from it and supplies `run`; every other method
// is final.  `id` is both the hidden field that holds the running thread's
// identifier and an instance method that answers it: a method only clashes
// with another method.  Static and instance rows number in their own tables:
// run 0, setName 1, start 2, id 3, join 4; sleep 0, getId 1.  No constructor
// and no finalize.
#include "builtindecls.h"

namespace {

const BuiltinMethodRow kThreadMethods[] = {
    {"run", T_VOID, {}, 0, NativeEntry::None},
    {"sleep", T_VOID, {{T_LONG, "millis"}}, kStatic | kFinal},
    {"setName", T_VOID, {{T_STRING, "name"}}, kFinal},
    {"start", T_VOID, {}, kFinal},
    {"getId", T_LONG, {}, kStatic | kFinal},
    {"id", T_LONG, {}, kFinal},
    {"join", T_VOID, {}, kFinal},
};

}  // namespace

void declareThreadMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "id", T_LONG);
    declareBuiltinMethods(context, cls, kThreadMethods);
}
