// The program image loader over arbitrary bytes: every input is loaded into a
// fresh runtime with its built-in classes bound, then torn down.  Native
// modules are never opened (names resolve in this program) and a failed
// import unwinds back here instead of ending the process.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "context.h"
#include "nativeimports.h"
#include "nativeregistry.h"
#include "programloader.h"
#include "vmruntime.h"

namespace {

struct ImportFailed {};

void* openSelf(const char*) { return dlopen(nullptr, RTLD_NOW); }
void failByUnwinding(const nystl::nystring&) { throw ImportFailed{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarnvm;
    importPlatform.open = openSelf;
    importPlatform.fail = failByUnwinding;
    // The loader patches the image in place, and value slots in it must be
    // aligned as the shells' own buffers are.
    auto* image = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(image, data, size);

    auto* runtime = new VMRuntime;
    runtime->init("/nonexistent/fuzz");
    runtime->moduleSuffix = ".so";
    runtime->setNativeResolver(&NativeRegistry::find);
    Context* ctx = runtime->newContext();
    ThreadAttachGuard::setCurrent(ctx);
    bindBuiltinClasses(runtime, ctx);
    ctx->code = image + IMAGE_HEADER_SIZE;
    {
        LoadedModule module;
        try {
            ProgramLoader::loadImage(&module, ctx, runtime, image, int64_t(size));
        } catch (const ImportFailed&) {
        }
        runtime->commitDeferredReferences();
    }
    ThreadAttachGuard::setCurrent(nullptr);
    ctx->dropRootReference();
    runtime->shutdown();
    runtime->releaseAll();
    NativeRegistry::clear();
    runtime->releaseDebugInfo();
    delete runtime;
    std::free(image);
    return 0;
}
