// brask, the command-line compiler: process set-up, the dispatch over its
// modes and the usage text.  main() only calls runBrask.
#pragma once

#include "compileoptions.h"

// The whole run: signals, library start-up, search roots, the console log
// listener, the command line and one mode.  Answers the exit status: 0 when
// the requested output was produced (or the usage text was asked for with an
// empty command line), 1 when anything failed or nothing could be done.
int runBrask(int argc, const char* const* argv);

// SIGCHLD ignored; SIGSEGV and SIGFPE write their message to standard output
// and end the process with status 1, from a stack of their own and without
// stdio, locks or exit hooks (the fault may have happened inside any of them).
void installCompilerSignalHandlers();
void onCompilerCrash(int signal);
void onDivideByZero(int signal);

// The usage text, one print per line.
void printUsage();

// "-ce": compiles into memory and packs the image into a runtime shell.
bool writeExecutableFile(CompileOptions& options);

void releaseCompileOptions(CompileOptions& options);
