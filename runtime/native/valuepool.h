// The value-handle pool: the process-wide store of the value cells that
// native modules own (KnlValueHandle).  Blocks are 32 bytes, taken and given
// back under one spin lock from any thread.  The pool also knows which of
// its blocks are live, so that a pointer a module hands back is read only
// when it really is one of its handles.
#pragma once
#include <cstdint>

#include "valueslot.h"

namespace quarnvm {

// The environment native modules are given.  Its operations join it with
// the module entry points; what exists now is the pool behind its handles.
struct KnlEnv {
    // Creates the pool (a second call keeps the existing one); it is freed
    // at process exit if freeValuePool did not run.
    static void initValuePool();
    static void freeValuePool();

    // A new empty handle; null without a pool or memory.
    static ValueSlot* newValueHandle();
    // Clears a live handle and gives its block back; false, with nothing
    // read or written, for any pointer that is not a live handle.
    static bool deleteValueHandle(void* handle);
    // An object result: moves the live handle's value into the result (an
    // assignment) and gives the handle back; false, the pointer never read
    // and the result untouched, when it is not a live handle.
    static bool releaseResultHandle(void* handle, ValueSlot& result);
    static uint64_t liveValueHandles();
};

}  // namespace quarnvm
