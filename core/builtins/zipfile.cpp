// ZipFile: the data of one zip entry, either described by a program for an
// archive being written (name, the stream that supplies the data, directory
// flag, time) or opened from a ZipEntry for reading.  Six instance natives;
// the peer field "!obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_STREAM{&builtinStreamClass};

const BuiltinMethodRow kZipFileMethods[] = {
    {"ZipFile", T_NONE, {{T_STRING, "name"}, {T_STREAM, "stream"}, {T_BOOL, "isDir"}, {T_LONG, "TimeMillis"}}},
    {"open", T_BOOL, {}},
    {"eof", T_BOOL, {}},
    {"close", T_VOID, {}},
    {"read", T_INT, {{T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareZipFileMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kZipFileMethods);
}
