#include "builddriver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "builtintypes.h"
#include "compilecontext.h"
#include "imagewriter.h"
#include "nylog.h"
#include "nyjson.h"
#include "qvsmartcore.h"
#include "sourceprocessor.h"
#include "staticlibrary.h"

// After the model's headers: <fcntl.h> defines LOCK_READ and LOCK_WRITE,
// which the model names its lock kinds.
#include <fcntl.h>
#include <sys/stat.h>

using nystl::nyByteStream;
using nystl::nystring;

namespace {

BuiltinRegistry builtinRegistry = nullptr;
bool endAfterBuild = false;

void printWithPath(const char* before, const nystring& path, const char* after) {
    compilerConsolePrint(before);
    compilerConsolePrint(path.c_str());
    compilerConsolePrint(after);
}

// Every object and syntax node of a build goes at once, whatever the outcome:
// cycles between nodes are broken, the objects of this generation are swept,
// the remaining live nodes are dropped and the node slabs start afresh.
// Progress messages go through the buffered stream while the log listener
// writes straight to the descriptor: flushing keeps the two in order.
void printProgress(const char* text) {
    compilerConsolePrint(text);
    std::fflush(stdout);
}

void releaseBuildObjects() {
    nyAbstractNode::breakCycles();
    sweepLiveObjects();
    LiveObjectSet::clear();
    nyAbstractNode::releaseAll();
}

}  // namespace

void setBuiltinRegistry(BuiltinRegistry registry) { builtinRegistry = registry; }

void setEndProcessAfterBuild(bool on) {
    endAfterBuild = on;
    LiveObjectSet::setTracking(!on);
}

bool endProcessAfterBuild() { return endAfterBuild; }

void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

bool readVersionFile(CompileOptions& options) {
    static const JsonHooks counted = {countedJsonAlloc, countedJsonFree};
    json_set_hooks(&counted);

    nystl::nyFileInputStream file(options.versionPath);
    if (!file.open()) {
        printWithPath("警告: 无法读取版本描述文件 :", options.versionPath, "\n");
        return false;
    }
    int64_t size = file.size();
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(size > 0 ? size : 0) + 1]);
    if (!text) {
        printWithPath("警告: 无法读取版本描述文件 :", options.versionPath, "\n");
        return false;
    }
    uint64_t got = 0;
    while (got < uint64_t(size)) {
        uint32_t n = file.read(text.get() + got, uint32_t(uint64_t(size) - got));
        if (n == 0) break;
        got += n;
    }
    text[got] = 0;
    file.close();

    JsonItem* parsed = json_parse(text.get());
    text.reset();
    if (!parsed) {
        printWithPath("警告: 无效的版本描述文件 :", options.versionPath, "\n");
        return false;
    }
    if (options.versionInfo.item) json_release(options.versionInfo.item);
    options.versionInfo.item = parsed;
    return true;
}

bool buildProgram(nyByteStream& output, CompileOptions& options) {
    // The context owns the registry of this build; releasing the program
    // frees it, so nothing reads it after that.
    std::unique_ptr<CompileContext> context(CompileContext::newConsoleContext());
    SourceRegistry& registry = *context->sources;
    if (builtinRegistry) {
        builtinRegistry(context.get());
    } else {
        declareBuiltinTypes(context.get());
    }
    std::unique_ptr<nySourceProcessor> processor(new nySourceProcessor());

    bool result = false;
    if (!loadLibraries(registry, options)) {
        // The loader has said which library failed.
    } else if (processor->parseSources(&registry, options.inputFiles) == 0) {
        // The frozen copies serve only a file parsed again, and parsing is
        // over: the registry dies with this build, so they would be held
        // through the compile for nothing.
        for (CachedTree& tree : registry.cachedTrees) tree.reset();
        AstText::shrinkViewTable();
        context->options = &options;
        AstNode root(registry.programRoot);
        context->compileProgram(root);
        root.release();
        if (!context->hasError()) {
            printProgress("正在生成代码... \n");
            if (options.nativeGlue) {
                result = context->writeNativeGlue(options.outputPath);
            } else {
                context->layoutImage();
                if (context->resolveImage()) result = context->writeImage(output, options);
            }
            if (!endAfterBuild) {
                context->releaseProgram();
                IRObject::clearLinksAll();
            }
        }
    }
    if (endAfterBuild) {
        // The process ends with this build: its memory goes back in one step.
        processor.release();
        context.release();
        return result;
    }
    processor.reset();
    context.reset();
    return result;
}

bool compileToStream(nyByteStream& output, CompileOptions& options) {
    if (options.versionPath.length && !readVersionFile(options)) return false;
    bool built = buildProgram(output, options);
    if (!endAfterBuild) releaseBuildObjects();
    return built;
}

// Writes the bytes over the file's old content and then cuts the file to
// their length, rather than emptying it first: a file system that delays
// allocation flushes a file emptied and written again when it is closed
// (and frees and takes its blocks again), which cost a recompile of a small
// program more than its code generation.  What is left is the same: the new
// bytes and nothing after them.
bool writeStreamToFile(const nyByteStream& stream, const nystring& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        nystring message;
        message.format("can't open outputFile %s\n", path.c_str());
        compilerConsolePrint(message.c_str());
        return false;
    }
    // The whole output is in memory before the file is touched; a write
    // taken in parts is finished.
    const uint64_t size = stream.dataSize;
    uint64_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, stream.data + written, size_t(size - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += uint64_t(n);
    }
    // A device or a pipe has no length to cut; a regular file keeps exactly
    // what was written, also when the write stopped short.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) != written) {
        if (::ftruncate(fd, off_t(written)) != 0) written = ~uint64_t(0);
    }
    ::close(fd);
    if (written != size) return false;
    printWithPath("已生成:", path, "\n");
    std::fflush(stdout);
    return true;
}

bool writeProgramFile(CompileOptions& options) {
    nyByteStream image;
    if (!compileToStream(image, options)) return false;
    if (options.nativeGlue) return true;
    return writeStreamToFile(image, options.outputPath);
}

bool writeLibraryFile(CompileOptions& options) {
    nyByteStream library;
    if (!writeLibraryToBuffer(options, library)) return false;
    return writeStreamToFile(library, options.outputPath);
}
