// The runtime shell's entry: signals, the debugger option (debug shell
// only), finding the program image in the shell's own executable, and the
// start-up, run and shutdown sequence of the one runtime instance of the
// process.
#pragma once
#include <csignal>
#include <cstdint>

#include "nystring.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class Context;

// What distinguishes the shells built from the same library: where the
// image is kept.  (Debug support is the library's own build variant.)
struct ShellConfig {
    // Suffix of native modules named without one.
    const char* moduleSuffix = ".dylib";
    // Finds the program image in the executable: the trailer or the ".vm"
    // section.  The buffer belongs to the caller; null with length 0 when
    // there is none.
    uint8_t* (*findImage)(const char* path, int64_t* length) = nullptr;
};
extern ShellConfig shellConfig;

// What the interpreter and the thread registry plug into the start-up
// sequence; a step whose hook is absent is skipped.
struct ProgramRunHooks {
    void (*initCompareTables)();
    void (*run)(Context* mainContext);  // runs the main program to its end
    void (*registerThread)(Context* ctx);
    void (*unregisterThread)(Context* ctx);
    void (*waitAllThreads)();           // until every other program thread ended
    void (*closePipes)();
};
extern ProgramRunHooks programRunHooks;

extern volatile std::sig_atomic_t shutdownStarted;
extern ValueSlot programArguments;
extern nystl::nyvector<nystl::nystring> programArgumentTexts;

int runtimeMain(int argc, char** argv);

#ifdef QUARN_DEBUG_SUPPORT
// The debugger option "-kdbg:N" (mode 1, named pipes) or "-kdbn:N" (mode 2,
// TCP); false for an ordinary argument.  The release shell has no option:
// every argument goes to the program.
bool parseDebuggerOption(const char* argument, int* mode, int* port);
#endif

// The image before the trailer at the end of the file: its 64-bit length as
// the last 8 bytes, or before a closing "kdbg".
uint8_t* readEmbeddedProgram(const char* path, int64_t* length);
// The image in the ELF file's ".vm" section: a 32-byte header whose first
// 8 bytes are the image length, then the image.
uint8_t* readSectionProgram(const char* path, int64_t* length);

void installSignalHandlers();
void onFatalSignal(int signal, siginfo_t* info, void* context);
[[noreturn]] void fatalExit();

void clearProgramArguments();

}  // namespace quarnvm
