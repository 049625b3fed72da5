// Base64.decodeString over arbitrary bytes, called as a program calls it: the
// native takes any text, raises nothing, and its array holds at most the
// promised bytes.  Whatever it decodes must encode and decode back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "nativeargs.h"
#include "natives_runtime.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativesRuntime vm;
    static NativeFunction decode = NativesRuntime::staticNative(CLS_BASE64, 2);
    if (decode == nullptr) abort();
    ValueSlot self, text, result;
    text.setString(reinterpret_cast<const char*>(data), size);
    decode(vm.ctx, &self, &text, 1, &result);
    // Decoding never raises.
    if (vm.ctx->unwinding || !holdsUp(argArray(result), size)) abort();
    text.clear();
    result.clear();
    return 0;
}
