// ZipArchive: a whole zip archive on a program stream, read through its
// entries or written from ZipFile descriptions.  Twelve instance natives;
// the peer field "!obj" is the only instance field.  The registry makes it
// after ZipFile and ZipEntry, which its rows name, although its identifier
// (48) is the lower one.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_STREAM{&builtinStreamClass};
constexpr BuiltinType T_ZIP_FILE{&builtinZipFileClass};
constexpr BuiltinType T_ZIP_ENTRY{&builtinZipEntryClass};

const BuiltinMethodRow kZipArchiveMethods[] = {
    {"ZipArchive", T_NONE, {}},
    {"open", T_BOOL, {{T_STREAM, "v"}}},
    {"create", T_BOOL, {{T_STREAM, "v"}}},
    {"getEntriesCount", T_INT, {}},
    {"getEntry", T_ZIP_ENTRY, {{T_INT, "v"}}},
    {"findEntry", T_ZIP_ENTRY, {{T_STRING, "v"}}},
    {"close", T_VOID, {}},
    {"finish", T_VOID, {}},
    {"createEntry", T_BOOL, {{T_ZIP_FILE, "v"}}},
    {"setComment", T_VOID, {{T_STRING, "text"}}},
    {"getComment", T_STRING, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareZipArchiveMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kZipArchiveMethods);
}
