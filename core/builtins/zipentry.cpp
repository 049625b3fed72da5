// ZipEntry: one entry of an archive being read.  Its constructor is declared
// so that the class has one; the runtime refuses to make entries that way.
// Eight instance natives; the peer field "!obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_ZIP_FILE{&builtinZipFileClass};

const BuiltinMethodRow kZipEntryMethods[] = {
    {"ZipEntry", T_NONE, {}},
    {"getFile", T_ZIP_FILE, {}},
    {"isDirectory", T_BOOL, {}},
    {"setComment", T_VOID, {{T_STRING, "text"}}},
    {"setName", T_VOID, {{T_STRING, "text"}}},
    {"getComment", T_STRING, {}},
    {"getName", T_STRING, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareZipEntryMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kZipEntryMethods);
}
