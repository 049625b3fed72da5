// The runtime's console: one process-wide lock under which every console
// write and read of the shell happens (the program's console natives, the
// unhandled-exception report, the debugger agent's echo), so that lines of
// different threads never interleave.
#pragma once

namespace quarnvm {

// Takes and drops the console lock (a plain mutex, ready before main runs).
void lockConsole();
void unlockConsole();

// Writes the text to standard output through the C library's buffered
// stream, under the console lock; adds no newline.  Answers fputs' result.
int consolePrint(const char* text);

}  // namespace quarnvm
