#include "builddriver.h"

#include <cstdio>
#include <memory>

#include "console.h"
#include "nyjson.h"
#include "qvsmartcore.h"
#include "sourceprocessor.h"

using nystl::nyByteStream;
using nystl::nystring;

namespace {

void printWithPath(const char* before, const nystring& path, const char* after) {
    compilerConsolePrint(before);
    compilerConsolePrint(path.c_str());
    compilerConsolePrint(after);
}

// Every object and syntax node of a build goes at once, whatever the outcome:
// cycles between nodes are broken, the objects of this generation are swept,
// the live set forgets the rest and the node pool starts afresh.
void releaseBuildObjects() {
    nyAbstractNode::breakCycles();
    sweepLiveObjects();
    LiveObjectSet::clear();
    nyAbstractNode::releaseAll();
}

}  // namespace

bool readVersionFile(CompileOptions& options) {
    static const JsonHooks counted = {countedJsonAlloc, countedJsonFree};
    json_set_hooks(&counted);

    nystl::nyFileInputStream file(options.versionPath);
    if (!file.open()) {
        printWithPath("警告: 无法读取版本描述文件 :", options.versionPath, "\n");
        return false;
    }
    int64_t size = file.size();
    std::unique_ptr<char[]> text(new char[size_t(size > 0 ? size : 0) + 1]);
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

bool buildProgram(nyByteStream&, CompileOptions& options) {
    ensureNodePool();
    // The sources' registry: the compile context owns it once the context
    // is part of the build.
    SourceRegistry registry;
    nySourceProcessor processor;
    if (options.libraries.size()) {
        // Loading static libraries is not part of the build yet.
        compilerConsolePrint("错误: 编译器尚不能加载静态库, 未生成任何文件\n");
        return false;
    }
    if (processor.parseSources(&registry, options.inputFiles) != 0) return false;
    // The analysis and the image writer are the compile context's; until it
    // is part of the build, no build can produce its output.
    compilerConsolePrint("错误: 编译器尚不能分析程序, 未生成任何文件\n");
    return false;
}

bool compileToStream(nyByteStream& output, CompileOptions& options) {
    if (options.versionPath.length && !readVersionFile(options)) return false;
    bool built = buildProgram(output, options);
    releaseBuildObjects();
    return built;
}

bool writeStreamToFile(const nyByteStream& stream, const nystring& path) {
    nystl::nyFileOutputStream file(path, 0);
    if (!file.open()) {
        nystring message;
        message.format("can't open outputFile %s\n", path.c_str());
        compilerConsolePrint(message.c_str());
        return false;
    }
    // One write: the whole output is in memory before the file is touched.
    uint64_t size = stream.dataSize;
    bool complete = size == 0 || file.write(stream.data, uint32_t(size)) == size;
    file.close();
    if (!complete) return false;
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

bool writeLibraryFile(CompileOptions&) {
    // The static library writer is not part of the build yet.
    compilerConsolePrint("错误: 编译器尚不能生成静态库, 未生成任何文件\n");
    return false;
}
