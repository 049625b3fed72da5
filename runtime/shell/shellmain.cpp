// The process entry of the four runtime shells, built from this one file:
//   QUARN_DEBUG_SUPPORT  set in brvmd and brvld by the debug build of the
//                        runtime libraries they link (the debugger option is
//                        accepted and the debugger agent linked in); brvm and
//                        brvl link the release build.
//   QUARN_SECTION_IMAGE  1 in brvl and brvld, whose image is their ".vm"
//                        section; 0 in brvm and brvmd, which read a trailer.
#include "nativecall.h"
#include "runtimemain.h"
#include "systemlibrary.h"
#ifdef QUARN_DEBUG_SUPPORT
#include "kdebuggeeclient.h"
#endif

#ifndef QUARN_SECTION_IMAGE
#define QUARN_SECTION_IMAGE 0
#endif

int main(int argc, char** argv) {
#if QUARN_SECTION_IMAGE
    quarnvm::shellConfig.moduleSuffix = ".so";
    quarnvm::shellConfig.findImage = quarnvm::readSectionProgram;
#else
    quarnvm::shellConfig.moduleSuffix = ".dylib";
    quarnvm::shellConfig.findImage = quarnvm::readEmbeddedProgram;
#endif
    quarnvm::SystemLibraryConfig natives;
    natives.platformId = QUARN_SECTION_IMAGE ? 1 : 2;  // PLATFORM_LINUX : PLATFORM_MACOSX
    quarnvm::installSystemLibraryNatives(natives);
#ifdef QUARN_DEBUG_SUPPORT
    quarnvm::installDebugAgent();
#endif
    quarnvm::installNativeExtension();
    return quarnvm::runtimeMain(argc, argv);
}
