/*
 * Moves the compiler core's process-wide class handles in and out of a per-project record, one
 * table of handle addresses giving the pairing. Save and restore walk that table by the same
 * index, so a class returns to the handle it came from. IntelliSenseProject::resetModel relies on
 * this to set the current handles aside, bring back its own classes for teardown, and then
 * reinstate the others. Nothing here locks; callers hold senseCoreMutex.
 */
#include "builtinstate.h"

#include "builtinhandles.h"

namespace {

// The slot order: the library classes first, then the core types.
ObjectHandle<ClassObject>* const kSlots[kBuiltinStateSlots] = {
    &builtinAsyncInputClass,
    &builtinAsyncOutputClass,
    &builtinBase64Class,
    &builtinKRegularClass,
    &builtinCryptoClass,
    &builtinDgramSocketClass,
    &builtinHttpRequestClass,
    &builtinJsonObjectClass,
    &builtinJsonArrayClass,
    &builtinJsonNodeClass,
    &builtinInetAddressClass,
    &builtinListIteratorClass,
    &builtinListClass,
    &builtinMapIteratorClass,
    &builtinMapClass,
    &builtinMathClass,
    &builtinPatternResultClass,
    &builtinPatternClass,
    &builtinProcessClass,
    &builtinKRegularResultClass,
    &builtinStreamClass,
    &builtinStreamSocketClass,
    &builtinTimerClass,
    &builtinTimerTaskClass,
    &builtinUnsiClass,
    &builtinVectorClass,
    &builtinZipEntryClass,
    &builtinZipFileClass,
    &builtinZipArchiveClass,
    &builtinVoidClass,
    &builtinBoolClass,
    &builtinNilClass,
    &builtinByteClass,
    &builtinCharClass,
    &builtinShortClass,
    &builtinIntClass,
    &builtinLongClass,
    &builtinDoubleClass,
    &builtinObjectClass,
    &builtinStringClass,
    &builtinObjectPtrClass,
    &builtinPointerClass,
    &builtinExceptionClass,
    &builtinSystemClass,
    &builtinThreadClass,
    &builtinDivByZeroExceptionClass,
    &builtinIndexOutOfBoundsExceptionClass,
    &builtinArrayStoreExceptionClass,
    &builtinClassCastExceptionClass,
    &builtinIllegalArgumentExceptionClass,
    &builtinNullPointerExceptionClass,
    &builtinOutOfMemoryExceptionClass,
    &builtinInvalidIteratorExceptionClass,
    &builtinStackOverflowExceptionClass,
    &builtinNativeAsyncInputClass,
    &builtinNativeAsyncOutputClass,
    &builtinRemoteCallPipeClass,
    &builtinRcpEventHandlerClass,
    &builtinKDomNodeClass,
    &builtinCrashHandlerClass,
    &builtinLibraryClass,
};

}  // namespace

// The index is not checked: slot must be 0 to 60, since the table has 61 entries.
ObjectHandle<ClassObject>& builtinStateHandle(int slot) { return *kSlots[slot]; }

// A second save into the same state, with no restore between, leaves its slots empty, because the
// first one emptied the handles.
void saveBuiltinState(BuiltinState& state) {
    for (int i = 0; i < kBuiltinStateSlots; ++i) {
        state.slots[size_t(i)].release();
        state.slots[size_t(i)] = *kSlots[i];
        // Comes after the assignment, so the slot already holds the class when the handle lets go.
        kSlots[i]->release();
    }
}

void restoreBuiltinState(BuiltinState& state) {
    for (int i = 0; i < kBuiltinStateSlots; ++i) {
        kSlots[i]->release();
        *kSlots[i] = state.slots[size_t(i)];
        state.slots[size_t(i)].release();
    }
}

void clearBuiltinState() {
    // Classes already saved in a BuiltinState keep their slot's reference.
    for (ObjectHandle<ClassObject>* handle : kSlots) handle->release();
}
