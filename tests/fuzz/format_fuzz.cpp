// String.format over arbitrary format bytes and arbitrary element kinds,
// called as a program calls it.  The input's first byte gives the element
// count (low three bits) and whether args is nil (bit 7); each element
// takes a kind byte and eight value bytes; the rest is the format text.
// Every call either stores a text or raises; nothing else may happen.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "nativeargs.h"
#include "natives_runtime.h"

namespace {

using namespace quarnvm;

// Sets the slot to a value of the kind the byte picks.
void setElement(ValueSlot& slot, uint8_t kind, const uint8_t* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    switch (kind % 10) {
        case 0: break;  // nil
        case 1: slot.setByte(int64_t(v & 0xFF)); break;
        case 2: slot.setChar(int64_t(v & 0xFFFF)); break;
        case 3: slot.setShort(int64_t(int16_t(v))); break;
        case 4: slot.setInt(int64_t(int32_t(v))); break;
        case 5: slot.setLong(int64_t(v)); break;
        case 6: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            slot.setDouble(d);
            break;
        }
        case 7: slot.setBool(int64_t(v & 1)); break;
        default: slot.setString(reinterpret_cast<const char*>(bytes), kind % 10 == 8 ? 8 : v % 9); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativesRuntime vm;
    static NativeFunction format = NativesRuntime::staticNative(CLS_STRING, 0);
    if (format == nullptr) abort();
    if (size == 0) return 0;
    const bool nilArgs = data[0] & 0x80;
    size_t count = data[0] & 7;
    size_t used = 1;
    ValueSlot args[2], result;
    Array* array = nullptr;
    if (!nilArgs) {
        array = vm.runtime->newArray();
        if (!array->allocate(vm.ctx, VT_OBJECT, int64_t(count))) abort();
        for (size_t i = 0; i < count; ++i) {
            uint8_t value[8] = {};
            uint8_t kind = used < size ? data[used++] : 0;
            for (size_t b = 0; b < 8 && used < size; ++b) value[b] = data[used++];
            ValueSlot index, element;
            index.setInt(int64_t(i));
            setElement(element, kind, value);
            if (!array->writeElement(vm.ctx, index, element)) abort();
            element.clear();
        }
        args[1].setObjectRef(array);
        array->dropRootReference();
    }
    args[0].setString(reinterpret_cast<const char*>(data + used), size - used);
    format(vm.ctx, nullptr, args, 2, &result);
    if (vm.ctx->unwinding) {
        if (result.kind() != VT_VOID) abort();  // a raise stores nothing
        vm.ctx->pendingException.clear();
        vm.ctx->unwinding = false;
    } else if (result.kind() != VT_STRING) {
        abort();
    }
    args[0].clear();
    args[1].clear();
    result.clear();
    return 0;
}
