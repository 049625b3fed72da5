// Reads arbitrary bytes as a static library (".brl"): the reader must refuse
// or rebuild, never read outside its buffers; afterwards every syntax node
// it made must be back in the node pool.  A library the reader accepts is
// then used as a build would use it: a small program is compiled against it
// (loading and the whole analysis), which must end in an image or in
// diagnostics, never in a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "astnode.h"
#include "builddriver.h"
#include "nystream.h"
#include "sourceprocessor.h"
#include "staticlibrary.h"

namespace {

const char kProgram[] =
    "class Local { int v; Local(int v) { this.v = v; } int get() { return v; } };\n"
    "int main(String[] args) { Local l = new Local(3); return l.get(); }\n";

// A scratch file of this process, named by its suffix.
std::string scratchPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/quarn-library-fuzz-" + std::to_string(getpid()) + suffix;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool loaded = false;
    {
        SourceRegistry registry;
        AstNode root;
        nystl::nyByteStream view(data, size);
        loaded = readLibraryFile(view, int64_t(size), registry, root, 0) == LibraryReadResult::Loaded;
    }
    if (nodePoolLiveCount() != 0) abort();
    if (!loaded) return 0;

    static const std::string library = scratchPath(".brl");
    static const std::string program = scratchPath(".brs");
    static bool programWritten = false;
    if (!programWritten)
        programWritten = writeFile(program, reinterpret_cast<const uint8_t*>(kProgram), sizeof kProgram - 1);
    if (!programWritten || !writeFile(library, data, size)) return 0;
    CompileOptions options;
    options.inputFiles.push_back(nystl::nystring(program.c_str()));
    options.libraries.push_back(nystl::nystring(library.c_str()));
    nystl::nyByteStream image;
    compileToStream(image, options);
    if (nodePoolLiveCount() != 0) abort();
    return 0;
}
