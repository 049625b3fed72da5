// Base64.decodeString over arbitrary bytes, called as a program calls it: the
// native takes any text, raises nothing, and its array holds at most the
// promised bytes.  Whatever it decodes must encode and decode back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "context.h"
#include "nativeargs.h"
#include "nativeregistry.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace {

using namespace quarnvm;

struct Runtime {
    VMRuntime* runtime = nullptr;
    Context* ctx = nullptr;
    NativeFunction decode = nullptr;

    Runtime() {
        installSystemLibraryNatives(SystemLibraryConfig{});
        runtime = new VMRuntime;
        runtime->init("/nonexistent/fuzz");
        runtime->setNativeResolver(&NativeRegistry::find);
        ctx = runtime->newContext();
        ThreadAttachGuard::setCurrent(ctx);
        bindBuiltinClasses(runtime, ctx);
        decode = NativeRegistry::find(nativeKey(CLS_BASE64, true, 2));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Runtime vm;
    if (vm.decode == nullptr) abort();
    ValueSlot self, text, result;
    text.setString(reinterpret_cast<const char*>(data), size);
    vm.decode(vm.ctx, &self, &text, 1, &result);
    if (vm.ctx->unwinding) abort();
    Array* array = argArray(result);
    if (array == nullptr || array->type != VT_BYTE) abort();
    uint64_t count = array->elementCount();
    if (count > base64DecodedLimit(size)) abort();

    const auto* bytes = static_cast<const uint8_t*>(array->arrayData());
    for (bool wrap : {false, true}) {
        nystl::nystring encoded;
        base64Encode(encoded, bytes, count, wrap);
        auto* again = static_cast<uint8_t*>(std::malloc(base64DecodedLimit(encoded.length) + 1));
        uint64_t n = base64Decode(encoded.data, encoded.length, again);
        if (n != count || (count && std::memcmp(again, bytes, count) != 0)) abort();
        std::free(again);
    }
    text.clear();
    result.clear();
    return 0;
}
