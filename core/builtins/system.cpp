// _system_: the host as programs reach it.  23 int constants (log levels,
// platform and processor numbers) and 42 static, final, native methods, and
// no data member.  The rows are in the order of the runtime's list of
// _system_ natives: a method's static position is its native key.  Every
// array parameter gets an array type of its own (makeBuiltinType makes one per
// use).
#include "builtindecls.h"

namespace {

constexpr uint8_t SF = kStatic | kFinal;
constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_OBJECTS = arrayType(T_OBJECT);
constexpr BuiltinType T_CRASH_HANDLER{&builtinCrashHandlerClass};

// The platform numbers start at 0, the processor numbers at 1; "UNKNOW" is
// spelled without its final N in both.
const BuiltinIntConstant kSystemConstants[] = {
    {"LOG_LEV_EMERG", 0},
    {"LOG_LEV_ALERT", 1},
    {"LOG_LEV_CRIT", 2},
    {"LOG_LEV_ERR", 3},
    {"LOG_LEV_WARNING", 4},
    {"LOG_LEV_NOTICE", 5},
    {"LOG_LEV_INFO", 6},
    {"LOG_LEV_DEBUG", 7},
    {"PLATFORM_UNKNOW", -1},
    {"PLATFORM_WINDOWS", 0},
    {"PLATFORM_LINUX", 1},
    {"PLATFORM_MACOSX", 2},
    {"PLATFORM_IOS", 3},
    {"PLATFORM_IOS_SIMULATOR", 4},
    {"PLATFORM_UNIX", 5},
    {"PLATFORM_POSIX", 6},
    {"ARCH_UNKNOW", -1},
    {"ARCH_X86", 1},
    {"ARCH_X64", 2},
    {"ARCH_ARM", 3},
    {"ARCH_ARM64", 4},
    {"ARCH_MIPS", 5},
    {"ARCH_MIPS64", 6},
};

const BuiltinMethodRow kSystemMethods[] = {
    {"currentTimeMillis", T_LONG, {}, SF},
    {"exit", T_VOID, {{T_INT, "status"}}, SF},
    {"gc", T_VOID, {}, SF},
    {"arrayCopy",
     T_VOID,
     {{T_OBJECTS, "src"}, {T_LONG, "srcPos"}, {T_OBJECTS, "dest"}, {T_LONG, "destPos"}, {T_LONG, "length"}},
     SF},
    {"openFile", T_LONG, {{T_STRING, "filepath"}, {T_STRING, "mode"}}, SF},
    {"closeFile", T_BOOL, {{T_LONG, "handle"}}, SF},
    {"seekFile", T_LONG, {{T_LONG, "handle"}, {T_INT, "type"}, {T_LONG, "pos"}}, SF},
    {"getFileSeek", T_LONG, {{T_LONG, "handle"}}, SF},
    {"fileLength", T_LONG, {{T_LONG, "handle"}}, SF},
    {"getFileSize", T_LONG, {{T_STRING, "filename"}}, SF},
    {"readFile", T_LONG, {{T_LONG, "handle"}, {T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"writeFile", T_LONG, {{T_LONG, "handle"}, {T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"deleteFile", T_BOOL, {{T_STRING, "filename"}}, SF},
    {"fileExists", T_BOOL, {{T_STRING, "filename"}}, SF},
    {"sleep", T_VOID, {{T_LONG, "milliSecond"}}, SF},
    {"createConsole", T_VOID, {}, SF},
    {"consoleWrite", T_LONG, {{T_STRING, "data"}}, SF},
    {"output", T_VOID, {{T_STRING, "data"}}, SF},
    {"log", T_VOID, {{T_STRING, "tag"}, {T_INT, "level"}, {T_STRING, "data"}, {T_BOOL, "bSys"}}, SF},
    {"consoleRead", T_LONG, {{T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"getAppPath", T_STRING, {}, SF},
    {"getAppDirectory", T_STRING, {}, SF},
    {"getWorkDirector", T_STRING, {}, SF},
    {"mkdir", T_BOOL, {{T_STRING, "data"}}, SF},
    {"rmdir", T_BOOL, {{T_STRING, "data"}}, SF},
    {"rename", T_BOOL, {{T_STRING, "old"}, {T_STRING, "new"}}, SF},
    {"getPlatformId", T_INT, {}, SF},
    {"getArchId", T_INT, {}, SF},
    {"getOSBit", T_INT, {}, SF},
    {"getDefaultEncoding", T_STRING, {}, SF},
    {"createPipe", T_LONG, {{T_STRING, "pipename"}, {T_BOOL, "forOpen"}}, SF},
    // The pipe is named by the handle createPipe answered.
    {"openPipe", T_BOOL, {{T_LONG, "filepath"}, {T_BOOL, "bForRead"}}, SF},
    {"closePipe", T_BOOL, {{T_LONG, "handle"}}, SF},
    {"readPipe", T_LONG, {{T_LONG, "handle"}, {T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"writePipe", T_LONG, {{T_LONG, "handle"}, {T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"setupLogSource", T_BOOL, {{T_STRING, "pipename"}}, SF},
    {"chmod", T_BOOL, {{T_STRING, "path"}, {T_INT, "pmode"}}, SF},
    {"registryCrashHandler", T_BOOL, {{T_CRASH_HANDLER, "handler"}}, SF},
    {"getAppVersion", T_LONG, {}, SF},
    {"getAppTimestamp", T_LONG, {}, SF},
    {"chdir", T_BOOL, {{T_STRING, "path"}}, SF},
    {"getHostName", T_STRING, {}, SF},
};

}  // namespace

void declareSystemMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareIntConstants(context, cls, kSystemConstants);
    declareBuiltinMethods(context, cls, kSystemMethods);
}
