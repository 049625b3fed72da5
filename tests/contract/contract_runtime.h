// The runtime the contract fixtures load into: started with the built-in
// classes bound and its context attached to the calling thread, and stopped
// with the native registry cleared.
#pragma once

#include "context.h"
#include "nativeregistry.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace contracttest {

inline void startRuntime(quarnvm::VMRuntime*& runtime, quarnvm::Context*& vmContext) {
    runtime = new quarnvm::VMRuntime;
    runtime->init("/tmp/program");
    runtime->setNativeResolver(&quarnvm::NativeRegistry::find);
    vmContext = runtime->newContext();
    quarnvm::ThreadAttachGuard::setCurrent(vmContext);
    quarnvm::bindBuiltinClasses(runtime, vmContext);
}

inline void stopRuntime(quarnvm::VMRuntime*& runtime, quarnvm::Context*& vmContext) {
    quarnvm::ThreadAttachGuard::setCurrent(nullptr);
    vmContext->dropRootReference();
    runtime->shutdown();
    runtime->releaseAll();
    quarnvm::NativeRegistry::clear();
    delete runtime;
    runtime = nullptr;
    vmContext = nullptr;
}

}  // namespace contracttest
