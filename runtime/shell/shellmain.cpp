// The process entry of the four runtime shells, built from this one file:
//   QUARN_DEBUG_SHELL    1 in brvmd and brvld (the debugger option is accepted)
//   QUARN_SECTION_IMAGE  1 in brvl and brvld, whose image is their ".vm"
//                        section; 0 in brvm and brvmd, which read a trailer.
#include "runtimemain.h"
#include "systemlibrary.h"

#ifndef QUARN_DEBUG_SHELL
#define QUARN_DEBUG_SHELL 0
#endif
#ifndef QUARN_SECTION_IMAGE
#define QUARN_SECTION_IMAGE 0
#endif

int main(int argc, char** argv) {
    quarnvm::shellConfig.debugShell = QUARN_DEBUG_SHELL != 0;
#if QUARN_SECTION_IMAGE
    quarnvm::shellConfig.moduleSuffix = ".so";
    quarnvm::shellConfig.findImage = quarnvm::readSectionProgram;
#else
    quarnvm::shellConfig.moduleSuffix = ".dylib";
    quarnvm::shellConfig.findImage = quarnvm::readEmbeddedProgram;
#endif
    quarnvm::SystemLibraryConfig natives;
    natives.platformId = QUARN_SECTION_IMAGE ? 1 : 2;  // PLATFORM_LINUX : PLATFORM_MACOSX
    natives.debugShell = QUARN_DEBUG_SHELL != 0;
    quarnvm::installSystemLibraryNatives(natives);
    return quarnvm::runtimeMain(argc, argv);
}
