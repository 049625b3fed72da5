#include "nativecall.h"

#include <cstring>

#include "context.h"
#include "nativeimports.h"
#include "nativeregistry.h"
#include "valuepool.h"

namespace quarnvm {

static_assert(MAX_NATIVE_WORDS == NATIVE_CALL_MAX_ARGUMENTS, "the interpreter and the callers agree on the limit");

// The word each parameter code passes:
//   4  (byte, char, short, int, bool)  the low 32 bits of the payload, sign-extended
//   8  (long), 14 (Pointer)            the 64-bit payload
//   9  (double)                        the payload's IEEE bits
//   12 (String)                        an object's native pointer, else the payload
//                                      (for a string the text, which ends with a NUL)
//   13 (the universal object type)     the address of the argument's slot
//   15 (ObjectPtr)                     a string's bytes, an object's array data,
//                                      else the address of the payload
// Any other code passes nothing, and takes no position among the words or in
// the mask, so that the two always describe the same parameters.
bool marshalArguments(int32_t argc, const uint8_t* codes, ValueSlot* first, NativeArguments& out) {
    out.count = 0;
    out.floatMask = 1;
    out.hasFloat = false;
    if (argc < 0 || argc > MAX_NATIVE_WORDS) return false;
    for (int32_t i = 0; i < argc; ++i) {
        ValueSlot& slot = first[i];
        uint64_t word;
        switch (codes[i]) {
            case NPC_INT: word = uint64_t(slot.rawInt()); break;
            case NPC_LONG:
            case NPC_DOUBLE:
            case NPC_POINTER: word = slot.rawPointer(); break;
            case NPC_STRING: word = uint64_t(reinterpret_cast<uintptr_t>(slot.objectPointer())); break;
            case NPC_OBJECT: word = uint64_t(reinterpret_cast<uintptr_t>(&slot)); break;
            case NPC_OBJECT_PTR: word = uint64_t(reinterpret_cast<uintptr_t>(slot.dataPointer())); break;
            default: continue;
        }
        if (out.count < 4) {
            out.floatMask <<= 1;
            if (codes[i] == NPC_DOUBLE) {
                out.floatMask |= 1;
                out.hasFloat = true;
            }
        }
        out.words[out.count++] = word;
    }
    return true;
}

namespace {

template <class R>
struct Callers {
    R (*byConvention[4])(void*, int32_t, const uint64_t*);
    R (*mixed)(void*, int32_t, uint32_t, const uint64_t*);
};

constexpr Callers<int64_t> integerCallers{{callCdecl, callStdcall, callFastcall, callPascal}, callMixed};
constexpr Callers<double> realCallers{{callCdeclReal, callStdcallReal, callFastcallReal, callPascalReal},
                                      callMixedReal};

template <class R>
R callWith(const Callers<R>& callers, int convention, void* function, int32_t argc, const uint8_t* codes,
           ValueSlot* first, bool* refused) {
    NativeArguments args;
    bool ok = marshalArguments(argc, codes, first, args);
    if (ok && args.hasFloat) ok = mixedShapeExists(args.count, args.floatMask);
    else if (ok) ok = convention >= 0 && convention <= 3;
    if (refused) *refused = !ok;
    if (!ok) return R(0);
    if (args.hasFloat) return callers.mixed(function, args.count, args.floatMask, args.words);
    return callers.byConvention[convention](function, args.count, args.words);
}

}  // namespace

int64_t callNativeFunction(int convention, void* function, int32_t argc, const uint8_t* codes, ValueSlot* first,
                           bool* refused) {
    return callWith(integerCallers, convention, function, argc, codes, first, refused);
}

double callNativeFunctionReal(int convention, void* function, int32_t argc, const uint8_t* codes,
                              ValueSlot* first, bool* refused) {
    return callWith(realCallers, convention, function, argc, codes, first, refused);
}

int callingConventionId(const char* name, uint64_t length) {
    static const char* const names[] = {"cdecl", "stdcall", "fastcall", "pascal"};
    for (int id = 0; id < 4; ++id) {
        if (std::strlen(names[id]) == length && std::memcmp(names[id], name, length) == 0) return id;
    }
    return -1;
}

void installNativeExtension() {
    nativeModuleCall.integer = callNativeFunction;
    nativeModuleCall.real = callNativeFunctionReal;
    nativeModuleCall.releaseHandle = KnlEnv::releaseResultHandle;
    librarySetup.initValuePool = KnlEnv::initValuePool;
    moduleEntryCaller.main = KnlEnv::callModuleMain;
    moduleEntryCaller.exit = KnlEnv::callModuleExit;
}

}  // namespace quarnvm
