// The natives of the asynchronous handle classes and of the contracts that
// program classes fulfil (AsyncInput, AsyncOutput, Stream, IRCPEventHandler,
// the crash-handler interface), and the byte-range check they share with
// the Unsi and remote-call natives.
#pragma once
#include <cstdint>

#include "classtables.h"
#include "valueslot.h"

namespace quarnvm {

class Context;

// Installs all of them with setBuiltinNatives.
void installAsyncNatives();

const NativeFunction* nativeAsyncInputNatives(uint32_t* count);
const NativeFunction* nativeAsyncOutputNatives(uint32_t* count);
// A table of `count` natives that do nothing and set no result (null when
// count is larger than any such class needs).
const NativeFunction* emptyNatives(uint32_t count);

// The bytes from `offset` of a byte-array argument, for `length` bytes: a
// nil array raises IllegalArgumentException "buffer is nilptr", a range not
// inside the array (negative offset or length included) the range form of
// IndexOutOfBoundsException; false then.  An empty range still gets an
// address.
bool byteArgument(Context* ctx, const ValueSlot& arrayArg, int64_t offset, int64_t length, const uint8_t** bytes);

}  // namespace quarnvm
