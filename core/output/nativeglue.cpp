// "-gs": the native glue source.  One C/C++ file per imported native
// library, in the output directory, holding the header lines and the
// exported stubs collected while the imports were declared.
#include "nativeglue.h"

#include <cstring>

#include "compilecontext.h"
#include "nylog.h"
#include "nystream.h"

using nystl::nystring;

namespace {

const char kGlueHeader[] = "#include <stdint.h>\n#include <knl.h>\n\n\n";

void printLine(const char* message, const nystring& text) {
    compilerConsolePrint(message);
    compilerConsolePrint(text.c_str());
    compilerConsolePrint("\n");
}

bool contains(const nystring& text, const char* what) {
    const uint64_t n = std::strlen(what);
    for (uint64_t i = 0; i + n <= text.length; ++i)
        if (std::memcmp(text.data + i, what, n) == 0) return true;
    return false;
}

}  // namespace

bool glueFileName(const ImportModule& module, nystring& fileName) {
    nystring name(module.name);
    if (module.tableKind == TABLE_DYNAMIC_IMPORT_MODULE) {
        // "$library_" and a class's full name, whose path separators are
        // the compiler's own: they become part of one file name.
        for (uint64_t i = 0; i < name.length; ++i)
            if (name.data[i] == '/') name.data[i] = '_';
    }
    // A library name is written by the program: it must not lead the file
    // out of the output directory.
    if (name.length == 0 || contains(name, "/") || contains(name, "\\") || contains(name, "..")) return false;
    uint64_t dot = name.length;
    for (uint64_t i = name.length; i-- > 0;) {
        if (name.data[i] == '.') {
            dot = i;
            break;
        }
    }
    fileName = nystring();
    fileName.append_len(name.data, dot);
    fileName.append_cstr(".cpp");
    return true;
}

nystring glueFilePath(const nystring& outputPath, const nystring& fileName) {
    nystring path;
    if (outputPath.length == 0) {
        path.assign(fileName);
    } else {
        path.assign(outputPath);
        const char last = outputPath.data[outputPath.length - 1];
        if (last != '/' && last != '\\') path.append_cstr("/");
        path.append_string(fileName);
    }
    path.normalize_path();
    return path;
}

bool writeNativeStubFile(ImportTable& table, const nystring& outputPath) {
    bool complete = true;
    for (uint64_t i = 0; i < table.modules.count; ++i) {
        const ImportModule& module = *table.modules.data[i];
        nystring fileName;
        if (!glueFileName(module, fileName)) {
            printLine("本地库名称不能用作文件名:", module.name);
            complete = false;
            continue;
        }
        const nystring path = glueFilePath(outputPath, fileName);
        nystl::nyFileOutputStream file(path, 0);
        if (!file.open()) {
            printLine("无法建立文件:", path);
            complete = false;
            continue;
        }
        const uint64_t headerSize = sizeof kGlueHeader - 1;
        bool written = file.write(kGlueHeader, uint32_t(headerSize)) == headerSize;
        if (module.stubText.length)
            written = written && file.write(module.stubText.data, uint32_t(module.stubText.length)) ==
                                     module.stubText.length;
        file.close();
        if (!written) {
            printLine("无法写入文件:", path);
            complete = false;
            continue;
        }
        printLine("已写入文件:", path);
    }
    return complete;
}

bool CompileContext::writeNativeGlue(const nystring& outputPath) { return writeNativeStubFile(*imports, outputPath); }
