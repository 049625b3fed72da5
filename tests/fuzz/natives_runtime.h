// The runtime the fuzz targets of the system library's natives call into:
// one, with its built-in classes bound, serves every input.  It is made
// while the leak checker looks away: the runtime keeps some of its records
// where the checker cannot see them, and it is never torn down.
#pragma once
#include <sanitizer/lsan_interface.h>

#include "context.h"
#include "nativeregistry.h"
#include "nativecall.h"
#include "systemlibrary.h"
#include "vmruntime.h"

struct NativesRuntime {
    quarnvm::VMRuntime* runtime = nullptr;
    quarnvm::Context* ctx = nullptr;

    NativesRuntime() {
        using namespace quarnvm;
        __lsan_disable();
        installSystemLibraryNatives(SystemLibraryConfig{});
        installNativeExtension();
        runtime = new VMRuntime;
        runtime->init("/nonexistent/fuzz");
        runtime->setNativeResolver(&NativeRegistry::find);
        ctx = runtime->newContext();
        ThreadAttachGuard::setCurrent(ctx);
        bindBuiltinClasses(runtime, ctx);
        __lsan_enable();
    }

    // Forgets the exception the last native raised.
    void clearRaised() {
        ctx->pendingException.clear();
        ctx->unwinding = false;
    }

    // The native of a static method of a built-in class.
    static quarnvm::NativeFunction staticNative(uint32_t classId, uint32_t ordinal) {
        return quarnvm::NativeRegistry::find(quarnvm::nativeKey(classId, true, ordinal));
    }
    // The native of an instance method of a built-in class.
    static quarnvm::NativeFunction instanceNative(uint32_t classId, uint32_t ordinal) {
        return quarnvm::NativeRegistry::find(quarnvm::nativeKey(classId, false, ordinal));
    }
};
