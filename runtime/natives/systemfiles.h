// The file, directory and named-pipe natives of _system_, bound at their
// positions of the class's table.
#pragma once
#include "classtables.h"

namespace quarnvm::systemfiles {

// Gives each native the one signature that the function tables expect. The definitions must match
// it exactly, or they become separate overloads and these declarations stay undefined at link
// time.
#define QUARN_SYSTEM_FILE_NATIVE(name) \
    void name(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result);
// The order of these declarations has no effect on binding. A native added here also needs a
// definition and an entry in the class's function table.
QUARN_SYSTEM_FILE_NATIVE(openFile)
QUARN_SYSTEM_FILE_NATIVE(closeFile)
QUARN_SYSTEM_FILE_NATIVE(seekFile)
QUARN_SYSTEM_FILE_NATIVE(getFileSeek)
QUARN_SYSTEM_FILE_NATIVE(fileLength)
QUARN_SYSTEM_FILE_NATIVE(getFileSize)
QUARN_SYSTEM_FILE_NATIVE(readFile)
QUARN_SYSTEM_FILE_NATIVE(writeFile)
QUARN_SYSTEM_FILE_NATIVE(deleteFile)
QUARN_SYSTEM_FILE_NATIVE(fileExists)
QUARN_SYSTEM_FILE_NATIVE(makeDirectory)
QUARN_SYSTEM_FILE_NATIVE(removeDirectory)
QUARN_SYSTEM_FILE_NATIVE(renamePath)
QUARN_SYSTEM_FILE_NATIVE(changeMode)
QUARN_SYSTEM_FILE_NATIVE(changeDirectory)
QUARN_SYSTEM_FILE_NATIVE(createPipe)
QUARN_SYSTEM_FILE_NATIVE(openPipe)
QUARN_SYSTEM_FILE_NATIVE(closePipe)
QUARN_SYSTEM_FILE_NATIVE(readPipe)
QUARN_SYSTEM_FILE_NATIVE(writePipe)
#undef QUARN_SYSTEM_FILE_NATIVE

}  // namespace quarnvm::systemfiles
