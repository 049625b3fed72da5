// Base64.decodeString over arbitrary bytes, called as a program calls it: the
// native takes any text, raises nothing, and its array holds at most the
// promised bytes.  Whatever it decodes must encode and decode back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sanitizer/lsan_interface.h>

#include "base64.h"
#include "context.h"
#include "nativeargs.h"
#include "nativeregistry.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace {

using namespace quarnvm;

// Whether the decoded bytes are what the codec promises: within the limit,
// and back unchanged from their own encoding, with and without line breaks.
bool holdsUp(Array* array, size_t size) {
    if (array == nullptr || array->type != VT_BYTE) return false;
    uint64_t count = array->elementCount();
    if (count > base64DecodedLimit(size)) return false;
    const auto* bytes = static_cast<const uint8_t*>(array->arrayData());
    for (bool wrap : {false, true}) {
        nystl::nystring encoded;
        base64Encode(encoded, bytes, count, wrap);
        auto* again = static_cast<uint8_t*>(std::malloc(base64DecodedLimit(encoded.length) + 1));
        uint64_t n = base64Decode(encoded.data, encoded.length, again);
        bool same = n == count && (count == 0 || std::memcmp(again, bytes, count) == 0);
        std::free(again);
        if (!same) return false;
    }
    return true;
}

}  // namespace

// One runtime with its built-in classes bound serves every input.  It is
// made while the leak checker looks away: the runtime keeps some of its
// records where the checker cannot see them, and it is never torn down.
struct Runtime {
    VMRuntime* runtime = nullptr;
    Context* ctx = nullptr;
    NativeFunction decode = nullptr;

    Runtime() {
        __lsan_disable();
        installSystemLibraryNatives(SystemLibraryConfig{});
        runtime = new VMRuntime;
        runtime->init("/nonexistent/fuzz");
        runtime->setNativeResolver(&NativeRegistry::find);
        ctx = runtime->newContext();
        ThreadAttachGuard::setCurrent(ctx);
        bindBuiltinClasses(runtime, ctx);
        decode = NativeRegistry::find(nativeKey(CLS_BASE64, true, 2));
        __lsan_enable();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Runtime vm;
    if (vm.decode == nullptr) abort();
    ValueSlot self, text, result;
    text.setString(reinterpret_cast<const char*>(data), size);
    vm.decode(vm.ctx, &self, &text, 1, &result);
    // Decoding never raises.
    if (vm.ctx->unwinding || !holdsUp(argArray(result), size)) abort();
    text.clear();
    result.clear();
    return 0;
}
