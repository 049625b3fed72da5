// Library: the two static methods through which a program's class derived
// from Library opens and frees the module of its dynamic import table.  The
// rows' order is the runtime's: loadLibrary is static ordinal 0,
// freeLibrary 1.
#include "builtindecls.h"

namespace {

const BuiltinMethodRow kLibraryMethods[] = {
    {"loadLibrary", T_VOID, {{T_STRING, "path"}}, kStatic},
    {"freeLibrary", T_VOID, {}, kStatic},
};

}  // namespace

void declareLibraryMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kLibraryMethods);
}
