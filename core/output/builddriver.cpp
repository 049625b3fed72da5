#include "builddriver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

using nystl::nyByteStream;
using nystl::nystring;

// Writes the profile counts of an instrumented build (a weak reference: null
// when the profile writer is not linked).
extern "C" void __gcov_dump(void) __attribute__((weak));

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

// Writes the n bytes, finishing a write taken in parts; the bytes written.
uint64_t writeWhole(int fd, const uint8_t* bytes, uint64_t n) {
    uint64_t written = 0;
    while (written < n) {
        const ssize_t k = ::write(fd, bytes + written, size_t(n - written));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        written += uint64_t(k);
    }
    return written;
}

// Cuts the file to the bytes written and closes it; false when the cut fails.
bool finishOutputFile(int fd, uint64_t written) {
    const bool ok = nystl::cut_to_length(fd, written);
    ::close(fd);
    return ok;
}

// An image on its way to its file: bytes gather in a buffer that goes out
// whole, so the image is never held in memory at once (for a large program
// it is several MB, wanted at the moment the build holds the most).  The
// file is opened by the first write; the image writer starts writing only
// once nothing can fail any more, so a failed build leaves the file alone.
// A file that cannot be opened, or a write that falls short, is remembered
// and the rest of the bytes are dropped.
class ImageFileStream : public nystl::nyistream {
public:
    explicit ImageFileStream(const nystring& outputPath) : path(outputPath) {}
    ImageFileStream(const ImageFileStream&) = delete;
    ImageFileStream& operator=(const ImageFileStream&) = delete;
    ~ImageFileStream() override {
        if (fd >= 0) ::close(fd);
        delete[] buffer;
    }

    bool openFailed = false;
    bool shortWrite = false;

    // Opens the file (once).
    void start() {
        if (begun) return;
        begun = true;
        fd = nystl::open_over(path.c_str());
        openFailed = fd < 0;
        if (!openFailed) buffer = new uint8_t[kBufferBytes];
    }

    bool open() override { return true; }
    bool isOpen() const override { return true; }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* bytes, uint32_t length) override {
        // Most writes are one record that fits in the open buffer.
        if (buffer && !shortWrite && length <= kBufferBytes - held) {
            std::memcpy(buffer + held, bytes, length);
            held += length;
            return length;
        }
        if (!length) return 0;
        start();
        if (openFailed || shortWrite) return length;
        const uint8_t* from = static_cast<const uint8_t*>(bytes);
        uint64_t rest = length;
        while (rest) {
            if (held == kBufferBytes && !drain()) return length;
            const uint64_t room = kBufferBytes - held;
            const uint64_t n = rest < room ? rest : room;
            std::memcpy(buffer + held, from, size_t(n));
            held += n;
            from += n;
            rest -= n;
        }
        return length;
    }
    // The open buffer, made to have the room by writing out what it holds.
    uint8_t* roomToWrite(uint32_t length) override {
        if (!length || length > kBufferBytes) return nullptr;
        start();
        if (openFailed || shortWrite) return nullptr;
        if (length > kBufferBytes - held && !drain()) return nullptr;
        return buffer + held;
    }
    void wroteInPlace(uint32_t length) override { held += length; }
    int64_t seek(int32_t, int64_t offset) override { return offset; }
    int64_t tell() const override { return int64_t(total + held); }
    int64_t size() const override { return int64_t(total + held); }
    // Writes what is held, cuts the file to what was written and closes
    // it; true when every byte reached it.
    bool close() override {
        bool whole = !openFailed && !shortWrite && drain();
        if (fd >= 0) {
            if (!finishOutputFile(fd, total)) whole = false;
            fd = -1;
        }
        return whole;
    }
    void release() override {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    static constexpr uint64_t kBufferBytes = uint64_t(64) << 10;
    nystring path;
    int fd = -1;
    uint8_t* buffer = nullptr;
    uint64_t held = 0;
    uint64_t total = 0;
    bool begun = false;

    bool drain() {
        if (!held) return true;
        const uint64_t n = writeWhole(fd, buffer, held);
        if (n != held) shortWrite = true;
        total += n;
        held = 0;
        return !shortWrite;
    }
};

void reportUnopenable(const nystring& path) {
    nystring message;
    message.format("can't open outputFile %s\n", path.c_str());
    compilerConsolePrint(message.c_str());
}

void printWritten(const nystring& path) {
    printWithPath("已生成:", path, "\n");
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
    modelstorage::keepFreedBlocks(on);
}

bool endProcessAfterBuild() { return endAfterBuild; }

void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The build's instrumented brask (profile training) links the profile
    // writer, which _exit would skip; every other brask has none.
    if (__gcov_dump) __gcov_dump();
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

bool buildProgram(nystl::nyistream& output, CompileOptions& options) {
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
    // The cached trees are dropped once parsing is over: a root is frozen
    // only when its file is parsed again while parsing lasts.
    registry.freezeOnDemand = true;
    if (!loadLibraries(registry, options)) {
        // The loader has said which library failed.
    } else if (processor->parseSources(&registry, options.inputFiles) == 0) {
        // The frozen copies serve only a file parsed again, and parsing is
        // over: the registry dies with this build, so they would be held
        // through the compile for nothing.
        for (CachedTree& tree : registry.cachedTrees) tree.reset();
        registry.parsedRoots.clear();
        AstText::shrinkViewTable();
        // So is the parser's: its memo of rule calls, its folded reductions
        // and its spare tokens would otherwise be held through the compile.
        processor.reset();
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

bool compileToStream(nystl::nyistream& output, CompileOptions& options) {
    if (options.versionPath.length && !readVersionFile(options)) return false;
    bool built = buildProgram(output, options);
    if (!endAfterBuild) releaseBuildObjects();
    return built;
}

// Writes the bytes over the file's old content and then cuts the file to
// their length (nystl::open_over): what is left is the same as after
// emptying it first, the new bytes and nothing after them.
bool writeStreamToFile(const nyByteStream& stream, const nystring& path) {
    const int fd = nystl::open_over(path.c_str());
    if (fd < 0) {
        reportUnopenable(path);
        return false;
    }
    // The whole output is in memory before the file is touched; a write
    // taken in parts is finished.
    const uint64_t size = stream.dataSize;
    const uint64_t written = writeWhole(fd, stream.data, size);
    // A regular file keeps exactly what was written, also when the write
    // stopped short.
    if (!finishOutputFile(fd, written) || written != size) return false;
    printWritten(path);
    return true;
}

bool writeProgramFile(CompileOptions& options) {
    ImageFileStream image(options.outputPath);
    if (!compileToStream(image, options)) return false;
    if (options.nativeGlue) return true;
    image.start();
    const bool whole = image.close();
    if (image.openFailed) {
        reportUnopenable(options.outputPath);
        return false;
    }
    if (!whole) return false;
    printWritten(options.outputPath);
    return true;
}

bool writeLibraryFile(CompileOptions& options) {
    nyByteStream library;
    if (!writeLibraryToBuffer(options, library)) return false;
    return writeStreamToFile(library, options.outputPath);
}
