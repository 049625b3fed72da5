// The natives of _system_ that reach the console, the clocks, the process,
// the collector, arrays, the log, crash handlers and facts about the
// platform and the running program.  The file, directory and named-pipe
// methods of the class have their own file (systemfiles.cpp).
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "consoleprint.h"
#ifdef QUARN_DEBUG_SUPPORT
#include "context.h"
#include "debughooks.h"
#endif
#include "nativeargs.h"
#include "nysys.h"
#include "systemfiles.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

constexpr int32_t ARCH_UNKNOW = -1, ARCH_X86 = 1, ARCH_X64 = 2, ARCH_ARM = 3, ARCH_ARM64 = 4, ARCH_MIPS = 5,
                  ARCH_MIPS64 = 6;

constexpr char kNil[] = "nilptr";

void setText(ValueSlot* result, const char* text, uint64_t length) {
    if (result) result->setString(text, length);
}

void setText(ValueSlot* result, const nystl::nystring& text) { setText(result, text.data, text.length); }

// ---- time, process, collector -------------------------------------------------------------------------

void currentTimeMillis(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setLong(int64_t(nystl::current_time_millis()));
}

void exitProcess(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) { std::exit(argInt(args[0])); }

void gc(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {
    if (ctx->runtime) ctx->runtime->collectGarbage();
}

}  // namespace

// Shared with Thread.sleep: -1 is the longest sleep (4294967295 ms), below
// it is refused; the low 32 bits count, whole seconds first.
void sleepNative(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    int64_t millis = argLong(args[0]);
    if (millis < -1) {
        ctx->raiseIllegalArgumentText("time < 0");
        return;
    }
    nystl::sleep_millis(uint32_t(uint64_t(millis)));
}

namespace {

// ---- arrays ----------------------------------------------------------------------------------------------------

void arrayCopy(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    Array* source = argArray(args[0]);
    Array* destination = argArray(args[2]);
    if (source == nullptr || destination == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    // Positions and length are taken as 32-bit ints, as the program's
    // ranges are; both ranges are checked before anything moves.
    destination->copyRange(ctx, source, argInt(args[1]), argInt(args[3]), argInt(args[4]));
}

// ---- the console ------------------------------------------------------------------------------------------

void createConsole(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}

void consoleWrite(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const ValueSlot& data = args[0];
    bool nil = data.kind() != VT_STRING || data.text() == nullptr;
    lockConsole();
    ssize_t written = nil ? ::write(1, kNil, sizeof kNil - 1) : ::write(1, data.text(), data.length);
    unlockConsole();
    result->setLong(int64_t(int32_t(written)));
}

void consoleRead(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    Array* data = argArray(args[0]);
    if (data == nullptr || Array::elementSize(data->type) == 0) {
        ctx->raiseNullPointer();
        return;
    }
    int64_t offset = argLong(args[1]);
    int64_t length = argLong(args[2]);
    if (!checkArrayRange(ctx, data, offset, length)) return;
    auto* buffer = static_cast<char*>(data->arrayData());
    // fgets stores at most length - 1 bytes and a NUL; with no room at all
    // there is nothing it could store.
    if (buffer == nullptr || length == 0) {
        result->setLong(-1);
        return;
    }
    int size = length > INT_MAX ? INT_MAX : int(length);
    lockConsole();
    char* got = std::fgets(buffer + offset, size, stdin);
    unlockConsole();
    result->setLong(got ? int64_t(std::strlen(got)) : -1);
}

// ---- debugger output and the log ----------------------------------------------------------------------

#ifdef QUARN_DEBUG_SUPPORT
// A text argument, or null for an empty cell.
const char* textOrNull(const ValueSlot& value, nystl::nystring& holder) {
    if (value.kind() != VT_STRING || value.text() == nullptr) return nullptr;
    holder.assign_bytes(value.text(), value.length);
    return holder.c_str();
}
#endif

void output(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    // The text goes to an attached debugger only: the release shell has
    // none.
#ifdef QUARN_DEBUG_SUPPORT
    nystl::nystring text;
    if (textOrNull(args[0], text) == nullptr) text.assign_bytes(kNil, sizeof kNil - 1);
    debugMessage(text.data, text.length);
#else
    (void)args;
#endif
}

void log(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    // The debug shell also hands the line to the debugger, labelled with
    // the thread's name or else its id; the system log gets it on request
    // in both shells.
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.log) {
        nystl::nystring label, tag, content;
        if (ctx->name.length != 0) label.assign_bytes(ctx->name.data, ctx->name.length);
        else label.format("%d", ctx->threadId);
        debugAgent.log(label, textOrNull(args[0], tag), argInt(args[1]), textOrNull(args[2], content));
    }
#else
    (void)ctx;
#endif
    if (!argBool(args[3])) return;
    const ValueSlot& data = args[2];
    nystl::nystring text;
    if (data.kind() != VT_STRING || data.text() == nullptr) text.assign_bytes(kNil, sizeof kNil - 1);
    else if (int32_t(data.length) > 0) text.assign_bytes(data.text(), data.length);
    syslog(argInt(args[1]), "%s", text.c_str());
}

// ---- the program and the platform ---------------------------------------------------------------------

void getAppPath(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    setText(result, ctx->runtime->programPath);
}

void getAppDirectory(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    const nystl::nystring& path = ctx->runtime->programPath;
    uint64_t cut = path.length;
    for (uint64_t i = path.length; i > 0; --i) {
        if (path.data[i - 1] == '/' || path.data[i - 1] == '\\') {
            cut = i - 1;
            break;
        }
    }
    setText(result, path.data, cut);
}

// The directory the program started in; later chdir calls do not move it.
void getWorkDirector(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    setText(result, ctx->runtime->workingDirectory);
}

void getPlatformId(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setInt(systemLibraryConfig.platformId);
}

void getArchId(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
#if defined(__x86_64__)
    result->setInt(ARCH_X64);
#elif defined(__i386__)
    result->setInt(ARCH_X86);
#elif defined(__aarch64__)
    result->setInt(ARCH_ARM64);
#elif defined(__arm__)
    result->setInt(ARCH_ARM);
#elif defined(__mips64)
    result->setInt(ARCH_MIPS64);
#elif defined(__mips__)
    result->setInt(ARCH_MIPS);
#else
    result->setInt(ARCH_UNKNOW);
#endif
}

void getOSBit(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setInt(int64_t(sizeof(void*) * 8));
}

// The character set of LANG: what follows its first full stop, or the whole
// value when it has none; empty when LANG is unset.
void getDefaultEncoding(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr) {
        setText(result, "", 0);
        return;
    }
    const char* dot = std::strchr(lang, '.');
    const char* text = dot ? dot + 1 : lang;
    setText(result, text, std::strlen(text));
}

void setupLogSource(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) { result->setBool(1); }

void registryCrashHandler(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    gcObject* handler = args[0].object();
    if (handler == nullptr) {
        ctx->raiseIllegalArgumentText("handle is nilptr");
        return;
    }
    result->setBool(ctx->runtime->addCrashHandler(handler) ? 1 : 0);
}

void getAppVersion(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setLong(int64_t(ctx->runtime->imageInfo.fileVersion));
}

void getAppTimestamp(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setLong(int64_t(ctx->runtime->imageInfo.buildTime));
}

void getHostName(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        result->clear();
        return;
    }
    setText(result, name, std::strlen(name));
}

// By static ordinal; the file, directory and pipe natives live in systemfiles.cpp.
const NativeFunction kSystemNatives[] = {
    currentTimeMillis,     // 0
    exitProcess,           // 1 exit
    gc,                    // 2
    arrayCopy,             // 3
    systemfiles::openFile, // 4 openFile
    systemfiles::closeFile,// 5 closeFile
    systemfiles::seekFile, // 6 seekFile
    systemfiles::getFileSeek,// 7 getFileSeek
    systemfiles::fileLength,// 8 fileLength
    systemfiles::getFileSize,// 9 getFileSize
    systemfiles::readFile, // 10 readFile
    systemfiles::writeFile,// 11 writeFile
    systemfiles::deleteFile,// 12 deleteFile
    systemfiles::fileExists,// 13 fileExists
    sleepNative,           // 14 sleep
    createConsole,         // 15
    consoleWrite,          // 16
    output,                // 17
    log,                   // 18
    consoleRead,           // 19
    getAppPath,            // 20
    getAppDirectory,       // 21
    getWorkDirector,       // 22
    systemfiles::makeDirectory,// 23 mkdir
    systemfiles::removeDirectory,// 24 rmdir
    systemfiles::renamePath,// 25 rename
    getPlatformId,         // 26
    getArchId,             // 27
    getOSBit,              // 28
    getDefaultEncoding,    // 29
    systemfiles::createPipe,// 30 createPipe
    systemfiles::openPipe, // 31 openPipe
    systemfiles::closePipe,// 32 closePipe
    systemfiles::readPipe, // 33 readPipe
    systemfiles::writePipe,// 34 writePipe
    setupLogSource,        // 35
    systemfiles::changeMode,// 36 chmod
    registryCrashHandler,  // 37
    getAppVersion,         // 38
    getAppTimestamp,       // 39
    systemfiles::changeDirectory,// 40 chdir
    getHostName,           // 41
};
static_assert(sizeof kSystemNatives / sizeof kSystemNatives[0] == 42, "one position per declared method");

}  // namespace

const NativeFunction* systemNatives(uint32_t* count) {
    *count = uint32_t(sizeof kSystemNatives / sizeof kSystemNatives[0]);
    return kSystemNatives;
}

}  // namespace quarnvm
