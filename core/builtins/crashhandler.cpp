// ICrashHandler: the interface of a program's crash handler, registered with
// _system_.registryCrashHandler.  Its one method has no native body: the
// implementing program class supplies it.
#include "builtindecls.h"

namespace {

const BuiltinMethodRow kCrashHandlerMethods[] = {
    {"onCrash", T_VOID, {{T_STRING, "message"}}, 0, NativeEntry::None},
};

}  // namespace

void declareICrashHandlerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kCrashHandlerMethods);
}
