// brask's command line: the parser that fills the option record, and the
// search roots registered before a build.
#pragma once

#include <cstdint>

#include "compileoptions.h"

// Reads the words from argv[1] on into options and answers the mode word
// (also stored in options.mode); 0 when the line asks for nothing buildable
// or is wrong, after the parser's own message on the console.  The parse
// stops early (after "-o path", for one); firstUnparsed, when given,
// receives the index of the first word it did not read (argc when it read
// them all).
int32_t parseCommandLine(CompileOptions& options, int argc, const char* const* argv,
                         int* firstUnparsed = nullptr);

// Registers every "-incpath" directory as a search root, as written or under
// one of the "-libpath" directories.  False, after "找不到路径: %s\n", at the
// first one that exists nowhere.
bool resolveIncludePaths(CompileOptions& options);

// Registers the directory of the running executable, then the working
// directory, as search roots.  A root that cannot be read is left out.
void addDefaultSearchRoots();
