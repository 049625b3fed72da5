// Calls into functions of native extension modules: the argument slots of a
// NATIVE_CALL become machine words by their parameter codes, a call shape is
// chosen by the calling convention and the floating parameters, and the
// function's integer or floating result comes back.
#pragma once
#include <cstdint>

#include "valueslot.h"

namespace quarnvm {

// At most this many machine words are passed to a module function.
constexpr int32_t MAX_NATIVE_WORDS = 31;

// Parameter codes of a native call descriptor (the words they pass are
// described at marshalArguments in nativecall.cpp).
enum NativeParamCode : uint8_t {
    NPC_INT = 4,         // byte, char, short, int, bool
    NPC_LONG = 8,
    NPC_DOUBLE = 9,
    NPC_STRING = 12,
    NPC_OBJECT = 13,     // the universal object type: the slot's address
    NPC_POINTER = 14,
    NPC_OBJECT_PTR = 15, // bytes of a string or array, else the payload's address
};

// The machine words of one call and the shape they need.
struct NativeArguments {
    uint64_t words[MAX_NATIVE_WORDS];
    int32_t count = 0;
    uint32_t floatMask = 1;   // a leading 1, then one bit per word among the first four
    bool hasFloat = false;    // a double among the first four words
};

// Fills the words from argc slots, 32 bytes apart, by their codes; false,
// with nothing read, for an argc outside 0 .. 31.
bool marshalArguments(int32_t argc, const uint8_t* codes, ValueSlot* first, NativeArguments& out);

// The whole call.  *refused (when given) becomes true when nothing was
// called: too many arguments, a convention id other than 0 - 3 without
// floating arguments, or a mask that names no shape; the result is then 0.
int64_t callNativeFunction(int convention, void* function, int32_t argc, const uint8_t* codes, ValueSlot* first,
                           bool* refused = nullptr);
double callNativeFunctionReal(int convention, void* function, int32_t argc, const uint8_t* codes,
                              ValueSlot* first, bool* refused = nullptr);

// The callers of one convention: count 64-bit words as integer arguments.
// A count outside 0 .. 31 calls nothing and gives 0.
int64_t callCdecl(void* function, int32_t count, const uint64_t* words);
int64_t callStdcall(void* function, int32_t count, const uint64_t* words);
int64_t callFastcall(void* function, int32_t count, const uint64_t* words);
int64_t callPascal(void* function, int32_t count, const uint64_t* words);
double callCdeclReal(void* function, int32_t count, const uint64_t* words);
double callStdcallReal(void* function, int32_t count, const uint64_t* words);
double callFastcallReal(void* function, int32_t count, const uint64_t* words);
double callPascalReal(void* function, int32_t count, const uint64_t* words);

// argc words of which those the mask marks are doubles (see shapeIsKnown).
int64_t callMixed(void* function, int32_t argc, uint32_t floatMask, const uint64_t* words);
double callMixedReal(void* function, int32_t argc, uint32_t floatMask, const uint64_t* words);
// Whether callMixed has a shape for argc and the mask: argc 0 (any mask),
// or argc 1 .. 31 with a mask from 2 to 2^(min(argc, 4) + 1) - 1.
bool mixedShapeExists(int32_t argc, uint32_t floatMask);

// "cdecl" 0, "stdcall" 1, "fastcall" 2, "pascal" 3, anything else -1.
int callingConventionId(const char* name, uint64_t length);

// Installs the callers into the interpreter's NATIVE_CALL path and the
// value-handle pool into the class binding.  Shells and tests call it once,
// beside installSystemLibraryNatives.
void installNativeExtension();

}  // namespace quarnvm
