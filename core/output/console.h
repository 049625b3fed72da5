// The compiler core's console: every message meant for the user leaves
// through compilerConsolePrint (messages) or compilerConsoleWrite (the log
// listener's lines, nylog.h).  Each program decides where they go by
// installing writers: brask installs standard-output writers that share
// consoleOutputMutex, the language service installs none, so nothing reaches
// a console there and both operations answer 0.
#pragma once

#include "nylog.h"

using console_print_hook = int (*)(const char* text);
void set_console_print_hook(console_print_hook hook);

// Prints a NUL-terminated text through the installed writer; 0 without one.
int compilerConsolePrint(const char* text);

// The printer brask installs: under consoleOutputMutex, fputs on stdout;
// answers fputs' result.  Standard output stays buffered, so a caller that
// mixes it with compilerConsoleWrite (straight to descriptor 1) flushes after
// a progress message to keep the two in order.
int consoleStdoutPrint(const char* text);
