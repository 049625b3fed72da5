// The natives of the system library: each class's functions in the order of
// its registrar's array, handed to the binding before the built-in classes
// are created.  Every shell calls installSystemLibraryNatives once, before
// the runtime binds its classes; tests call it the same way.
#pragma once
#include <cstdint>

#include "classtables.h"

namespace quarnvm {

// What the natives must know of the shell they run in.
struct SystemLibraryConfig {
    // _system_.getPlatformId: 1 (PLATFORM_LINUX) in the shells that run on
    // Linux, 2 (PLATFORM_MACOSX) in the macOS shells.
    int32_t platformId = 1;
};
extern SystemLibraryConfig systemLibraryConfig;

void installSystemLibraryNatives(const SystemLibraryConfig& config);

// The function tables, by position in each class's registrar array (null
// where no native is bound); the count is the array's length.
const NativeFunction* exceptionNatives(uint32_t* count);
const NativeFunction* systemNatives(uint32_t* count);
const NativeFunction* threadNatives(uint32_t* count);
const NativeFunction* stringNatives(uint32_t* count);
// The quiet twins of length and charAt (nativecallpath.h).
void registerStringQuietNatives();
const NativeFunction* mathNatives(uint32_t* count);
const NativeFunction* base64Natives(uint32_t* count);
const NativeFunction* vectorNatives(uint32_t* count);
const NativeFunction* listNatives(uint32_t* count);
const NativeFunction* listIteratorNatives(uint32_t* count);
// Their quiet twins (nativecallpath.h), registered with the natives.
void registerVectorQuietNatives();
void registerListQuietNatives();
void registerListIteratorQuietNatives();
const NativeFunction* mapNatives(uint32_t* count);
void registerMapQuietNatives();
const NativeFunction* mapIteratorNatives(uint32_t* count);
const NativeFunction* processNatives(uint32_t* count);
const NativeFunction* timerNatives(uint32_t* count);
const NativeFunction* patternNatives(uint32_t* count);
const NativeFunction* patternResultNatives(uint32_t* count);
const NativeFunction* kregularNatives(uint32_t* count);
const NativeFunction* kregularResultNatives(uint32_t* count);
const NativeFunction* zipArchiveNatives(uint32_t* count);
const NativeFunction* zipEntryNatives(uint32_t* count);
const NativeFunction* zipFileNatives(uint32_t* count);
const NativeFunction* cryptoNatives(uint32_t* count);
const NativeFunction* remoteCallPipeNatives(uint32_t* count);
void fillRcpTrampolines();
const NativeFunction* inetAddressNatives(uint32_t* count);
const NativeFunction* streamSocketNatives(uint32_t* count);
const NativeFunction* dgramSocketNatives(uint32_t* count);
const NativeFunction* httpRequestNatives(uint32_t* count);

// The Timer natives' own service of two workers: made by the first entry a
// program schedules, destroyed last in the runtime's shutdown.
void destroyTimerService();
const NativeFunction* jsonObjectNatives(uint32_t* count);
const NativeFunction* jsonArrayNatives(uint32_t* count);
const NativeFunction* libraryNatives(uint32_t* count);
const NativeFunction* kdomNodeNatives(uint32_t* count);

}  // namespace quarnvm
