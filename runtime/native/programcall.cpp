#include "programcall.h"

#include <cstring>

#include "array.h"
#include "instance.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// The kind and payload of a result, read under the reader count when the
// slot is shared.
struct ResultValue {
    uint8_t kind;
    uint64_t payload;
};

ResultValue readResult(const ValueSlot& slot) {
    const bool shared = slot.isShared();
    if (shared) slot.lockRead();
    ResultValue v{slot.kind(), slot.payload};
    if (shared) slot.unlockRead();
    return v;
}

double asDouble(uint64_t payload) {
    double d;
    std::memcpy(&d, &payload, sizeof d);
    return d;
}

// The integer value of a result by its kind; wide keeps a long whole.
int64_t integerOf(const ResultValue& v, bool wide) {
    switch (v.kind) {
        case VT_BYTE:
        case VT_BOOL: return int64_t(uint8_t(v.payload));
        case VT_CHAR: return int64_t(uint16_t(v.payload));
        case VT_SHORT: return int64_t(int16_t(uint16_t(v.payload)));
        case VT_INT: return int64_t(int32_t(uint32_t(v.payload)));
        case VT_LONG: return wide ? int64_t(v.payload) : int64_t(int32_t(uint32_t(v.payload)));
        case VT_DOUBLE:
            return wide ? truncateToInt64(asDouble(v.payload)) : int64_t(truncateToInt32(asDouble(v.payload)));
        default: return 0;
    }
}

}  // namespace

int32_t resultAsInt32(const ValueSlot& result) { return int32_t(integerOf(readResult(result), false)); }

int64_t resultAsInt64(const ValueSlot& result) { return integerOf(readResult(result), true); }

bool resultAsBool(const ValueSlot& result) {
    ResultValue v = readResult(result);
    return v.kind == VT_BOOL && uint8_t(v.payload) != 0;
}

bool resultLowByte(const ValueSlot& result) {
    ResultValue v = readResult(result);
    return v.kind >= VT_BYTE && v.kind <= VT_BOOL && v.kind != VT_DOUBLE && uint8_t(v.payload) != 0;
}

// ---- the call -----------------------------------------------------------------------------------------------

ProgramCall::ProgramCall(VMRuntime* runtime) : guard_(runtime) {}

ProgramCall::~ProgramCall() {
    // The views first: the program may have kept one, and it must find it
    // empty, never over bytes the library takes back.
    for (int32_t i = 0; i < viewCount_; ++i) views_[i]->detachForeignBuffer();
    for (int32_t i = 0; i < count_; ++i) arguments_[i].clear();
    result.clear();
}

ValueSlot& ProgramCall::nextArgument() {
    // The adapters' tables have at most six arguments; a seventh would be
    // a fault of this code, kept harmless by reusing the last slot.
    if (count_ == MAX_ARGUMENTS) return arguments_[MAX_ARGUMENTS - 1];
    return arguments_[count_++];
}

void ProgramCall::addText(const char* text) {
    ValueSlot& slot = nextArgument();
    if (text == nullptr || text[0] == '\0') slot.setStringLiteral(ValueSlot::emptyLiteral(), 0);
    else slot.setString(text, std::strlen(text));
}

bool ProgramCall::addByteView(const void* bytes, uint32_t length) {
    ValueSlot& slot = nextArgument();
    Context* ctx = context();
    if (ctx == nullptr || viewCount_ == 2) return false;
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) return false;
    // The view's type class is bound as for any byte array; the bytes stay
    // the caller's.
    array->adoptForeignBuffer(VT_BYTE, const_cast<void*>(bytes), bytes ? length : 0);
    slot.setObjectRef(array);
    array->dropRootReference();
    views_[viewCount_++] = array;
    return true;
}

void ProgramCall::invoke(ValueSlot& target, int32_t methodIndex) {
    Context* ctx = context();
    if (ctx == nullptr || ctx->unwinding || target.object() == nullptr) return;
    // Arguments are pushed only for a method that will take them off again:
    // a call that runs nothing would leave them on the frame stack.
    if (target.instanceMethod(0, methodIndex) == nullptr) return;
    for (int32_t i = 0; i < count_; ++i) ctx->frameStack->capture(arguments_[i]);
    ctx->invokeVirtual(target, methodIndex, count_, result);
}

}  // namespace quarnvm
