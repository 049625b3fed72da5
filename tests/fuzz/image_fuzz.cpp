// The program image loader and the interpreter over arbitrary bytes: every
// input is loaded into a fresh runtime with its built-in classes bound and,
// when it loads, run for a bounded number of instructions; then the runtime
// is torn down.  Native modules are never opened (names resolve in this
// program) and a failed import unwinds back here instead of ending the
// process; so does the end of the program by an uncaught exception or by the
// report of a damaged image.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "context.h"
#include "debughooks.h"
#include "instance.h"
#include "nativeimports.h"
#include "nativeregistry.h"
#include "programloader.h"
#include "vmruntime.h"

namespace {

struct ImportFailed {};
struct ProgramEnded {};

// Instructions an input may run (in all of its runs together).
constexpr uint64_t kInstructionBudget = 20000;
uint64_t budget = 0;

void* openSelf(const char*) { return dlopen(nullptr, RTLD_NOW); }
void failByUnwinding(const nystl::nystring&) { throw ImportFailed{}; }
void endByUnwinding(int) { throw ProgramEnded{}; }

// Called before every instruction of the code (each carries the mark that
// makes the interpreter ask): once the budget is spent every run ends at
// its next instruction, as at an exit.
uint32_t countInstruction(quarnvm::Context*, uint32_t word) {
    if (budget == 0) return quarnvm::OP_EXIT;
    --budget;
    return word & 0x0FFFFFFF;
}

// Marks every instruction of the loaded code, so that every Context, also
// the ones lent to finalizers, goes through the budget.
void markEveryInstruction(const quarnvm::CodeMap& map) {
    for (uint64_t at = 0; at < map.size; ++at) {
        if (!map.isInstructionOffset(at)) continue;
        uint32_t word;
        std::memcpy(&word, map.code + at, 4);
        word |= quarnvm::MARK_BREAKPOINT;
        std::memcpy(const_cast<uint8_t*>(map.code) + at, &word, 4);
    }
}

// No program code runs during teardown: the finalizers still pending are
// given up (with the budget spent, their code would end at once anyway, but
// a native finalizer left without its native would raise).
void dropPendingFinalizers(quarnvm::VMRuntime* runtime) {
    std::lock_guard<std::recursive_mutex> lock(runtime->gcHeap.mutex);
    runtime->gcHeap.gatherCaches();
    quarnvm::GcObjectList& all = runtime->gcHeap.allObjects;
    for (quarnvm::GcListNode* n = all.head; n; n = n->next) {
        uint16_t pending = quarnvm::GC_FINALIZER_PENDING;
        all.objectOf(n)->state.compare_exchange_strong(pending, quarnvm::GC_LIVE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarnvm;
    importPlatform.open = openSelf;
    importPlatform.fail = failByUnwinding;
    endProcess = endByUnwinding;
    // A program may ask for any array: a large one is refused here before
    // it reaches the fuzzer's allocation limit.
    arrayStorageLimit = uint64_t(64) << 20;
    // Each input sizes the frame stacks' slack by its own code.
    frameSlack = 0;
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
    bool loaded = false;
    // Set when the loader or the program was left by unwinding: the native
    // frames that unwinding skipped never let go of what they held.
    bool unwound = false;
    {
        LoadedModule module;
        try {
            loaded = ProgramLoader::loadImage(&module, ctx, runtime, image, int64_t(size));
        } catch (const ImportFailed&) {
            unwound = true;
        }
        runtime->commitDeferredReferences();
    }
    if (loaded) {
        initCompareTables();
        installFieldArithmetic();
        runtime->prepareRun(ctx);
        markEveryInstruction(runtime->codeMap);
        debugFetchHook = countInstruction;
        budget = kInstructionBudget;
        ctx->pc = 0;
        try {
            ctx->run();
        } catch (const ProgramEnded&) {
            unwound = true;
        }
        budget = 0;
        dropPendingFinalizers(runtime);
    }
    ThreadAttachGuard::setCurrent(nullptr);
    ctx->dropRootReference();
    runtime->shutdown();
    runtime->releaseAll(unwound);
    NativeRegistry::clear();
    runtime->releaseDebugInfo();
    delete runtime;
    debugFetchHook = nullptr;
    std::free(image);
    return 0;
}
