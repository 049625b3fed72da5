#include "brask.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builddriver.h"
#include "builtindecls.h"
#include "commandline.h"
#include "lister.h"
#include "nyinit.h"
#include "nylog.h"
#include "packer.h"
#include "variant.h"

namespace {

// A fatal signal may arrive anywhere: inside the allocator, inside stdio,
// with the console lock held, or with the stack used up.  The handler
// therefore touches nothing but the descriptor and the kernel: one write of
// its fixed text and _exit, never a lock, a buffer or an exit hook.
[[noreturn]] void fatalExit(const char* text, size_t length) {
    ssize_t written = ::write(1, text, length);
    (void)written;
    _exit(1);
}

// The handlers run on a stack of their own, so that a fault caused by a
// used-up stack still reaches them.
void installAlternateSignalStack() {
    alignas(16) static char stackMemory[64 * 1024];
    stack_t stack{};
    stack.ss_sp = stackMemory;
    stack.ss_size = sizeof stackMemory;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

void installFatalHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signalNumber, &action, nullptr);
}

const char* const kUsageLines[] = {
    "brask [选项:options] quarn源文件[.brs|.brsm] -o 输出文件\n\n",
    "选项说明[Options]:\n",
    "\t-c \t编译为字节码程序.\n",
    "\t-ce \t编译为平台可执行程序.\n",
    "\t-brl \t编译为静态库.\n",
    "\t-gs \t生成native c/c++ 代码.\n",
    "\t-nd \t不生成调试信息.\n",
    "\t-dbg \t生成可调试程序.\n",
    "\t-w \t忽略所有警告.\n",
    "\t-arch:[x86|x86_64|arm|arm64|mips] \t指定目标处理器架构(仅限于-ce编译).\n",
    "\t\t若不指定arch, 则默认生成与编译器相同架构的目标程序(仅限于-ce编译).\n",
    "\t-brask-[osname]  \t指定可执行程序的目标操作系统(仅限于-ce编译).\n",
    "\t\t若不指定目标操作系统, 则默认生成当前操作系统的可执行程序(仅限于-ce编译).\n",
    "\t-libpath path \t指定引用库查找目录.\n",
    "\t-incpath path \t指定包含文件查找目录.\n",
    "\t-lib lib.brl \t指定引用的外部库.\n",
    "\t-o path \t指定生成文件的路径.\n",
    "\t-ico path \t指定目标文件的图标.(仅限于 Windows操作系统 -ce编译)\n\n",
    (" e.g: brask -ce main.brs module.brsm -arch:x86 -nd -w -incpath ../inc -libpath ../libs -lib mathex.brl "
     "-dbg -o ./debug/main\n"),
};

}  // namespace

void onCompilerCrash(int) {
    static const char text[] = "编译器内部错误\n";
    fatalExit(text, sizeof text - 1);
}

void onDivideByZero(int) {
    static const char text[] = "Unhandle Exception : DivByZeroException\n";
    fatalExit(text, sizeof text - 1);
}

void installCompilerSignalHandlers() {
    signal(SIGCHLD, SIG_IGN);
    installAlternateSignalStack();
    installFatalHandler(SIGSEGV, onCompilerCrash);
    installFatalHandler(SIGFPE, onDivideByZero);
}

// brask's own allocator (processheap.cpp) fits its use of huge pages to the
// size of the sources; absent where brask's library is linked without it.
[[gnu::weak]] void fitProcessMemory(uint64_t sourceBytes);

// The bytes of the files a build reads first, before any is read.
static uint64_t inputBytes(const CompileOptions& options) {
    uint64_t total = 0;
    struct stat info;
    for (const nystl::nystring& path : options.inputFiles)
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += uint64_t(info.st_size);
    return total;
}

void printUsage() {
    for (const char* line : kUsageLines) compilerConsolePrint(line);
}

bool writeExecutableFile(CompileOptions& options) {
    nystl::nyByteStream image;
    if (!compileToStream(image, options)) return false;
    // The shells live below brask's own directory.  Without a complete path
    // of our own there is no directory to look in: a relative guess could
    // pick up a stranger's shell from the working directory.
    char ownPath[1001];
    ssize_t n = ::readlink("/proc/self/exe", ownPath, sizeof ownPath - 1);
    if (n <= 0 || size_t(n) >= sizeof ownPath - 1) {
        compilerConsolePrint("生成失败\n");
        return false;
    }
    ownPath[n] = 0;
    if (options.targetOs != TARGET_LINUX && options.targetOs != TARGET_DARWIN) {
        compilerConsolePrint("错误:不支持交叉生成该平台的可执行文件,请在目标操作系统中编译生成.\n");
        return false;
    }
    return buildPlatformExecutable(ownPath, image.data, uint32_t(image.dataSize), options.outputPath, options) == 1;
}

void releaseCompileOptions(CompileOptions& options) { options.release(); }

int runBrask(int argc, const char* const* argv) {
    installCompilerSignalHandlers();
    nystl::nystl_init(false, false);  // false when already started: nothing to do then
    installCommandLineVariant();
    setBuiltinRegistry(declareBuiltinClasses);
    // One build per process: the built-in classes are only looked into
    // while it runs, and most of their methods never are.
    setBuiltinMethodsOnDemand(true);
    addDefaultSearchRoots();
    nyCompilerLogcat logcat;
    nystl::log_add_listener(&logcat);

    CompileOptions options;
    int firstUnparsed = argc;
    int32_t mode = parseCommandLine(options, argc, argv, &firstUnparsed);
    // The parse ends at "-o path": a word after it would otherwise be dropped
    // silently, and a build that ignores part of its command line is not the
    // build that was asked for.
    if (mode != 0 && firstUnparsed < argc) {
        nystl::nystring text;
        text.format("未知的命令行参数: %s\n", argv[firstUnparsed]);
        compilerConsolePrint(text.c_str());
        mode = 0;
    }
    bool ok = false;
    if (resolveIncludePaths(options)) {
        if (options.debuggable && options.noDebugInfo) {
            compilerConsolePrint(
                "注意:-nd 与 -dbg选项不能同时使用, 不生成调试信息将无法调试, -nd选项将被忽略\n");
            options.noDebugInfo = 0;
        }
        // A compile or an executable build ends the process once its output
        // is written: the program need not be taken apart first.
        const int32_t kind = mode & 15;
        if ((kind == MODE_COMPILE && !(mode & MODE_LIBRARY)) || kind == MODE_EXECUTABLE)
            setEndProcessAfterBuild(true);
        if (fitProcessMemory && (kind == MODE_COMPILE || kind == MODE_EXECUTABLE))
            fitProcessMemory(inputBytes(options));
        switch (kind) {
            case MODE_COMPILE:
                ok = (mode & MODE_LIBRARY) ? writeLibraryFile(options) : writeProgramFile(options);
                break;
            case MODE_EXECUTABLE: ok = writeExecutableFile(options); break;
            case MODE_LIST: ok = dumpProgramFile(options); break;
            default:
                printUsage();
                // Asking for the usage text is not a failure; a command line
                // that names no valid mode is.
                ok = argc <= 1;
                break;
        }
        std::fflush(stdout);
        if (endProcessAfterBuild()) endProcess(ok ? 0 : 1);
    }
    releaseCompileOptions(options);
    nystl::log_remove_listener(&logcat);
    return ok ? 0 : 1;
}
