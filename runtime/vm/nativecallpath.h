// The call of a built-in native through its method record, with the frame
// the caller pushed as its arguments: written once for Context::callNative
// and expanded in the run loop, where every native method call comes by.
#pragma once
#include "classtables.h"
#include "context.h"
#include "forceinline.h"

namespace quarnvm {

QUARN_FORCE_INLINE inline void callNativeRecord(Context* ctx, const uint8_t* record) {
    NativeFunction f = nativeOfRecord(record);
    if (f == nullptr) {
        // A record whose key found no native: never called through.
        ctx->raiseIllegalArgumentText("Unable to locate method");
        return;
    }
    Closesure* fs = ctx->frameStack;
    const uint64_t count = fs->count, base = fs->frameBase;
    if (count < base + 1) {
        f(ctx, &ctx->currentObject, nullptr, 0, &ctx->registers[0]);
        return;
    }
    ValueSlot* args = &fs->slots[base];
    f(ctx, &ctx->currentObject, args, int32_t(count - base), &ctx->registers[0]);
    if (ctx->unwinding) ctx->releaseArgumentsAfterRaise(args, int32_t(count - base));
}

}  // namespace quarnvm
