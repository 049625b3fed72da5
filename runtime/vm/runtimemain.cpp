#include "runtimemain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context.h"
#ifdef QUARN_DEBUG_SUPPORT
#include "debughooks.h"
#endif
#include "instance.h"
#include "nativeimports.h"
#include "nativeregistry.h"
#include "nyinit.h"
#include "nypipetable.h"
#include "nyruntime.h"
#include "nystream.h"
#include "programloader.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// The program's named pipes are closed when its main thread has ended; the
// debug shell keeps its debugger's connection pipes.
void closeProgramPipes() {
    int64_t keepRead = 0, keepWrite = 0;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.keptPipes) debugAgent.keptPipes(&keepRead, &keepWrite);
#endif
    nystl::PipeTable::closeAll(keepRead, keepWrite);
}

}  // namespace

ShellConfig shellConfig;
ProgramRunHooks programRunHooks = {initCompareTables,       runMainProgram, ThreadRegistry::add, ThreadRegistry::remove,
                                   ThreadRegistry::waitAll, closeProgramPipes};
volatile std::sig_atomic_t shutdownStarted = 0;
ValueSlot programArguments;
nystl::nyvector<nystl::nystring> programArgumentTexts;

namespace {

constexpr int STATUS_NO_IMAGE = 153;
// A shell started as it was built, with no program packed into it.
constexpr int STATUS_EMPTY_SHELL = 1;
constexpr int STATUS_NO_FILE = 103;
constexpr int STATUS_REFUSED = 1;

bool readAt(FILE* f, int64_t position, void* buffer, uint64_t count) {
    if (position < 0 || fseeko(f, off_t(position), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, f) == count;
}

// A stretch of the file read once, as far as the file reaches: the section
// lookup asks for each section's header and then its name, and reading
// those one by one cost two seeks and two reads a section.
struct FileWindow {
    int64_t at = 0;
    uint64_t size = 0;  // the bytes the file had there
    uint8_t* bytes = nullptr;

    FileWindow() = default;
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow() { std::free(bytes); }

    // Stretches longer than this are left to readAt.
    static constexpr uint64_t LIMIT = uint64_t(1) << 20;

    void load(FILE* f, int64_t position, uint64_t count) {
        if (position < 0 || count == 0 || count > LIMIT || fseeko(f, off_t(position), SEEK_SET) != 0) return;
        bytes = static_cast<uint8_t*>(std::malloc(size_t(count)));
        if (bytes == nullptr) return;
        at = position;
        size = std::fread(bytes, 1, count, f);
    }
    bool holds(int64_t position, uint64_t count) const {
        return bytes != nullptr && position >= at && uint64_t(position - at) <= size && count <= size - uint64_t(position - at);
    }
};

// readAt, from whichever window holds the bytes.
bool readAt(FILE* f, const FileWindow& a, const FileWindow& b, int64_t position, void* buffer, uint64_t count) {
    for (const FileWindow* w : {&a, &b}) {
        if (w->holds(position, count)) {
            std::memcpy(buffer, w->bytes + (position - w->at), count);
            return true;
        }
    }
    return readAt(f, position, buffer, count);
}

// Writes a fixed text from a signal handler.
void writeText(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

}  // namespace

// ---- the last argument -------------------------------------------------------------------------------

#ifdef QUARN_DEBUG_SUPPORT
bool parseDebuggerOption(const char* a, int* mode, int* port) {
    if (std::strncmp(a, "-kdbg:", 6) == 0) *mode = 1;
    else if (std::strncmp(a, "-kdbn:", 6) == 0) *mode = 2;
    else return false;
    const char* p = a + 6;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint32_t base = *p == '0' ? 8 : 10;
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * base + uint32_t(*p - '0');
    *port = int32_t(negative ? 0u - value : value);
    return true;
}
#endif

// ---- finding the image --------------------------------------------------------------------------------

uint8_t* readEmbeddedProgram(const char* path, int64_t* length) {
    *length = 0;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    uint8_t* image = nullptr;
    char marker[4];
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = int64_t(ftello(f));
    if (size >= 4 && readAt(f, size - 4, marker, 4)) {
        int64_t field = std::memcmp(marker, "kdbg", 4) == 0 ? size - 12 : size - 8;
        int64_t n = 0;
        // The image lies before the length field: a length that would reach
        // before the file's start is no image either.
        if (field >= 0 && readAt(f, field, &n, 8) && n > 0 && n < size - 4 && n <= field) {
            image = static_cast<uint8_t*>(std::malloc(size_t(n)));
            if (image && readAt(f, field - n, image, uint64_t(n))) {
                *length = n;
            } else {
                std::free(image);
                image = nullptr;
            }
        }
    }
    std::fclose(f);
    return image;
}

uint8_t* readSectionProgram(const char* path, int64_t* length) {
    *length = 0;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    uint8_t* image = nullptr;
    uint8_t header[64];
    auto u16 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
    auto u32 = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    auto u64 = [](const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    // A 64-bit little-endian ELF file: its section headers, the section-name
    // table, and the section named ".vm".
    if (readAt(f, 0, header, sizeof header) && std::memcmp(header, "\x7f" "ELF", 4) == 0 && header[4] == 2 &&
        header[5] == 1) {
        uint64_t tableAt = u64(header + 0x28);
        uint32_t entrySize = u16(header + 0x3A), count = u16(header + 0x3C), namesIndex = u16(header + 0x3E);
        uint8_t names[64];
        if (entrySize >= 64 && namesIndex < count && tableAt < (uint64_t(1) << 62) &&
            readAt(f, int64_t(tableAt + uint64_t(namesIndex) * entrySize), names, 64)) {
            uint64_t namesAt = u64(names + 0x18), namesSize = u64(names + 0x20);
            FileWindow table, nameTable;
            table.load(f, int64_t(tableAt), uint64_t(count) * entrySize);
            if (namesAt <= (uint64_t(1) << 62)) nameTable.load(f, int64_t(namesAt), namesSize);
            uint8_t section[64];
            for (uint32_t i = 0; i < count && image == nullptr; ++i) {
                if (!readAt(f, table, nameTable, int64_t(tableAt + uint64_t(i) * entrySize), section, 64)) break;
                uint32_t nameAt = u32(section);
                char name[4] = {};
                if (nameAt >= namesSize || namesSize - nameAt < 4 || namesAt > (uint64_t(1) << 62)) continue;
                if (!readAt(f, table, nameTable, int64_t(namesAt + nameAt), name, 4) || std::memcmp(name, ".vm", 4) != 0)
                    continue;
                uint64_t at = u64(section + 0x18), size = u64(section + 0x20);
                uint64_t n = 0;
                if (at > (uint64_t(1) << 62) || !readAt(f, int64_t(at), &n, 8)) break;
                // brask's packer gives the section the image's length alone;
                // a section rewritten whole also counts the header.
                bool fits = n == size || (size >= 32 && n <= size - 32);
                if (n == 0 || !fits) break;
                image = static_cast<uint8_t*>(std::malloc(size_t(n)));
                if (image && readAt(f, int64_t(at + 32), image, n)) {
                    *length = int64_t(n);
                } else {
                    std::free(image);
                    image = nullptr;
                }
                break;
            }
        }
    }
    std::fclose(f);
    return image;
}

// ---- signals ----------------------------------------------------------------------------------------------

void fatalExit() { _exit(1); }

// Runs on whatever thread faulted, in whatever state the fault left the
// heap: it only writes fixed text and ends the process.
void onFatalSignal(int signal, siginfo_t*, void*) {
    if (!shutdownStarted) {
        static const char head[] = "Unhandle Exception : IllegalArgumentException\n";
        writeText(head, sizeof head - 1);
        char line[] = "Native System Exception:0x00000000\n";
        char* digit = line + sizeof line - 3;
        for (uint32_t v = uint32_t(signal); v != 0 && digit >= line + 26; v >>= 4) *digit-- = "0123456789ABCDEF"[v & 15];
        writeText(line, sizeof line - 1);
    }
    fatalExit();
}

void installSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    action.sa_handler = SIG_IGN;
    // SIGCHLD keeps its default: were it ignored, the kernel would reap
    // children itself and a Process could never learn its exit code.
    for (int s : {SIGINT, SIGALRM, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE, SIGURG, SIGWINCH, SIGIO}) {
        sigaction(s, &action, nullptr);
    }
    action.sa_handler = SIG_DFL;
    sigaction(SIGFPE, &action, nullptr);
    action.sa_flags = SA_NODEFER | SA_SIGINFO;
    action.sa_sigaction = onFatalSignal;
    for (int s : {SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGSEGV, SIGXCPU, SIGXFSZ, SIGPROF, SIGSYS}) {
        sigaction(s, &action, nullptr);
    }
}

// ---- arguments --------------------------------------------------------------------------------------------

void VMRuntime::setProgramArguments(Context* mainContext, int count, char** texts) {
    Array* array = newArray();
    if (array == nullptr) return;
    programArguments.setObjectRef(array);
    for (int i = 0; i < count; ++i) programArgumentTexts.push_back(nystl::nystring(texts[i]));
    uint64_t first = programArgumentTexts.count - uint64_t(count);
    array->initStrings(mainContext, VT_STRING, programArgumentTexts.data + first, uint64_t(count));
    array->dropRootReference();
}

void clearProgramArguments() { programArguments.clear(); }

// ---- the sequence ------------------------------------------------------------------------------------------

#ifdef QUARN_DEBUG_SUPPORT
int VMRuntime::runProgram(const char* path, uint8_t* image, int64_t length, int argc, char** argv, int debugMode,
                          int debugPort) {
    installDebugHooks();
#else
int VMRuntime::runProgram(const char* path, uint8_t* image, int64_t length, int argc, char** argv) {
#endif
    auto* runtime = new VMRuntime;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.create) debugAgent.create(runtime);
#endif
    runtime->init(path);
    runtime->moduleSuffix = shellConfig.moduleSuffix;
    runtime->setNativeResolver(&NativeRegistry::find);
    installNativeLibraryServices();
    Context* ctx = runtime->newContext();
#ifdef QUARN_DEBUG_SUPPORT
    // Only the debugger shows thread names.
    ctx->name.assign_bytes("MainThread", 10);
#endif
    ThreadAttachGuard::setCurrent(ctx);
    runtime->gcHeap.newObjectGeneration = 3;
    bindBuiltinClasses(runtime, ctx);
    ModuleRegistry registry;
    nystl::nystring moduleName("main");
    ctx->code = image + IMAGE_HEADER_SIZE;
    ctx->pc = 0;
#ifdef QUARN_DEBUG_SUPPORT
    // A debugger asked for by the option is waited for before anything of
    // the program is loaded.
    if (debugAgent.setProgram) debugAgent.setProgram(ctx, length > int64_t(IMAGE_HEADER_SIZE) ? uint64_t(length - IMAGE_HEADER_SIZE) : 0);
    if (debugAgent.waitForDebuggee) debugAgent.waitForDebuggee(debugMode, debugPort);
#endif

    LoadedModule* module = registry.loadMain(ctx, runtime, moduleName.c_str(), image, length);
    int result = STATUS_REFUSED;
    // An image that did not load is never run.
    bool loaded = module->error.length == 0;
    bool ranWithoutInterpreter = false;
    if (!loaded) {
        std::fprintf(stdout, "%s\n", module->error.c_str());
        std::fflush(stdout);
    } else {
        runtime->setProgramArguments(ctx, argc, argv);
        if (programRunHooks.initCompareTables) programRunHooks.initCompareTables();
        runtime->prepareRun(ctx);
        if (programRunHooks.registerThread) programRunHooks.registerThread(ctx);
        runtime->gcHeap.newObjectGeneration = 0;
        // The interpreter runs the main program from here. A shell built
        // without one must not report a program it never ran as a success.
        if (programRunHooks.run) {
            programRunHooks.run(ctx);
        } else {
            std::fputs("runtime: this shell has no interpreter; the program was not run\n", stderr);
            ranWithoutInterpreter = true;
        }
        if (programRunHooks.unregisterThread) programRunHooks.unregisterThread(ctx);
        if (programRunHooks.closePipes) programRunHooks.closePipes();
        runtime->runExitHooks(ctx);
        if (programRunHooks.waitAllThreads) programRunHooks.waitAllThreads();
    }
    shutdownStarted = 1;
    clearProgramArguments();
    if (loaded) result = ranWithoutInterpreter ? 1 : int32_t(uint32_t(ctx->registers[0].payload));
    ThreadAttachGuard::setCurrent(nullptr);
    ctx->dropRootReference();
#ifdef QUARN_DEBUG_SUPPORT
    // Before the teardown: what is queued for the debugger goes out, and the
    // agent's tasks end while everything they may read still exists.
    if (debugAgent.stop) debugAgent.stop();
#endif
    runtime->shutdown();
    runtime->releaseAll();
    NativeRegistry::clear();
    runtime->releaseDebugInfo();
    delete module;
    delete runtime;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.destroy) debugAgent.destroy();
#endif
    return result;
}

#ifdef QUARN_DEBUG_SUPPORT
int VMRuntime::runFile(const char* path, int argc, char** argv, int debugMode, int debugPort) {
#else
int VMRuntime::runFile(const char* path, int argc, char** argv) {
#endif
    nystl::nyFileInputStream in{nystl::nystring(path)};
    if (!in.open()) return STATUS_NO_FILE;
    int64_t size = in.size();
    auto* image = static_cast<uint8_t*>(std::malloc(size > 0 ? size_t(size) : 1));
    uint64_t got = 0;
    while (image && got < uint64_t(size > 0 ? size : 0)) {
        uint64_t want = uint64_t(size) - got;
        uint32_t n = in.read(image + got, uint32_t(want > 0x40000000 ? 0x40000000 : want));
        if (n == 0) break;
        got += n;
    }
    in.close();
#ifdef QUARN_DEBUG_SUPPORT
    int result = runProgram(path, image, int64_t(got), argc, argv, debugMode, debugPort);
#else
    int result = runProgram(path, image, int64_t(got), argc, argv);
#endif
    std::free(image);
    return result;
}

// ---- the entry ----------------------------------------------------------------------------------------------

int runtimeMain(int argc, char** argv) {
    installSignalHandlers();
    nystl::nystl_init(false, false);
#ifdef QUARN_DEBUG_SUPPORT
    int count = argc, debugMode = 0, debugPort = 0;
    if (argc >= 1 && argv[argc - 1] && parseDebuggerOption(argv[argc - 1], &debugMode, &debugPort)) count = argc - 1;
#endif
    char path[512];
    uint32_t needed = nystl::executable_path(path, sizeof path);
    // A path that does not fit the buffer leaves it unfilled.
    if (needed == 0 || needed >= sizeof path) return STATUS_NO_IMAGE;
    int64_t length = 0;
    auto find = shellConfig.findImage ? shellConfig.findImage : readEmbeddedProgram;
    uint8_t* image = find(path, &length);
    if (length <= 0) {
        // Someone ran the bare shell (build/bin/brvl, say): tell them what it
        // is missing instead of ending without a word.
        std::fprintf(stderr, "%s: 运行壳中没有程序映像, 请用 brask -ce 把程序打包进来\n", path);
        return STATUS_EMPTY_SHELL;
    }
    // The image lives until the runtime is torn down.
#ifdef QUARN_DEBUG_SUPPORT
    int status = VMRuntime::runProgram(path, image, length, count, argv, debugMode, debugPort);
#else
    int status = VMRuntime::runProgram(path, image, length, argc, argv);
#endif
    std::free(image);
    return status;
}

}  // namespace quarnvm
