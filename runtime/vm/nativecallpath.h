// The call of a built-in native through its method record, with the frame
// the caller pushed as its arguments: written once for Context::callNative
// and expanded in the run loop, where every native method call comes by.
#pragma once
#include <cstdint>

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

// A native's quiet twin: the same work on an object held in a local or a
// member, done only when it can be done without anything a caller could
// see happen on the way: no exception, no program code run (no finalizer:
// nothing is let go), no object made, nothing written where the result
// would have to let go of a text or an object.  It answers false having
// changed nothing whenever any of that might be needed, and the call then
// goes the general way.  The arguments are scalars in unshared slots (the
// caller makes sure of it), `self` a slot holding the object.  Since a quiet
// native can neither fail, nor be watched, nor call back, its caller may
// leave out the state a call writes only for those (the current object and
// its save, the callee's frame, the return address, pc, the native depth).
// (QuietNative, classtables.h)

// The quiet twins by native, registered while the natives are installed
// (before any program runs) and read-only after; looked up when a method
// table binds a native, never while a program runs.
struct QuietNativeEntry {
    NativeFunction native = nullptr;
    QuietNative quiet = nullptr;
};
constexpr uint32_t QUIET_NATIVE_SLOTS = 64;
// Registering a native again replaces its twin.
bool registerQuietNative(NativeFunction native, QuietNative quiet);
// The twin of a native, or null when it has none.
QuietNative quietNativeOf(NativeFunction f);

// Whether a result slot takes a scalar with nothing to let go (unshared,
// holding no text or object): what a quiet native asks before it writes one.
QUARN_FORCE_INLINE inline bool takesScalarQuietly(const ValueSlot& result) {
    const uint8_t f = result.flags;
    return (f & ValueSlot::SHARED) == 0 && (f & ValueSlot::KIND_MASK) < VT_STRING;
}

// Whether a call's arguments suit a quiet twin: each a scalar in an
// unshared slot, which the frame's pop drops with nothing to let go.
QUARN_FORCE_INLINE inline bool quietArguments(const ValueSlot* args, uint64_t argc) {
    for (uint64_t i = 0; i < argc; ++i)
        if (!takesScalarQuietly(args[i])) return false;
    return true;
}

// A twin may also take texts among its arguments (a map's text keys): it
// reads them, or keeps counted copies, and lets go of none of them; the
// caller's pop then lets each go, which runs no program code.  Such twins
// are registered as taking texts, and only they are handed any.
bool registerQuietTextNative(NativeFunction native, QuietNative quiet);
// The twins registered as taking texts (few: a call asks only when an
// argument is not a scalar), read-only once programs run.
constexpr uint32_t QUIET_TEXT_SLOTS = 8;
extern QuietNative quietTextTakers[QUIET_TEXT_SLOTS];
extern uint32_t quietTextCount;
// Whether a twin was registered as taking texts.
QUARN_FORCE_INLINE inline bool quietTakesTexts(QuietNative quiet) {
    for (uint32_t i = 0; i < quietTextCount; ++i)
        if (quietTextTakers[i] == quiet) return true;
    return false;
}

// Whether a call's arguments suit a twin that takes texts: each a scalar
// or a text, in an unshared slot.
QUARN_FORCE_INLINE inline bool quietTextArguments(const ValueSlot* args, uint64_t argc) {
    for (uint64_t i = 0; i < argc; ++i) {
        const uint8_t f = args[i].flags;
        if ((f & ValueSlot::SHARED) != 0 || (f & ValueSlot::KIND_MASK) > VT_STRING) return false;
    }
    return true;
}

// runQuietTwin where an argument is not a scalar: out of the run loop, so
// that the all-scalar call keeps its short shape there.
bool runQuietTextTwin(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc, ValueSlot* result);

// Runs a quiet twin on `self` with the frame's top argc slots as its
// arguments, where they suit it; when it answers true the arguments are
// popped (a text among them let go) and the call is done.
QUARN_FORCE_INLINE inline bool runQuietTwin(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc,
                                            ValueSlot* result) {
    ValueSlot* args = &fs->slots[fs->count - argc];
    if (!quietArguments(args, argc)) [[unlikely]]
        return runQuietTextTwin(fs, quiet, self, argc, result);
    if (!quiet(self, args, result)) return false;
    fs->count -= argc;  // scalars: nothing to let go
    return true;
}

// runQuietTwin over a result slot (unshared) holding a text, the value a
// text load leaves in register 0: the text is set aside and the twin asked
// over the emptied slot.  When it runs, the text is let go (which runs no
// program code), as the native's own store would let it go; when it
// declines, the slot gets its text back as it was.
bool runQuietTwinOverText(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc, ValueSlot* result);

// The quiet call the run loop makes: runQuietTwin, over a text the result
// slot holds as over an empty slot.
QUARN_FORCE_INLINE inline bool runQuietCall(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc,
                                            ValueSlot* result) {
    if ((uint8_t(result->flags) & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_STRING) [[unlikely]]
        return runQuietTwinOverText(fs, quiet, self, argc, result);
    return runQuietTwin(fs, quiet, self, argc, result);
}

}  // namespace quarnvm
