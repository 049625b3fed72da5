// The native glue source that "-gs" writes: one file per module of the
// import table, named after the library with ".cpp" for its extension, in
// the output directory.
#pragma once

#include "nativeimport.h"
#include "nystring.h"

// The file name of a module's glue; false when the name cannot serve as a
// file name inside the output directory (a library name with '/', '\\' or
// "..", or an empty one).
bool glueFileName(const ImportModule& module, nystl::nystring& fileName);
// The output directory and the file name joined by one '/', normalised.
nystl::nystring glueFilePath(const nystl::nystring& outputPath, const nystl::nystring& fileName);
// Writes every module's file and reports each on the console; false when a
// file could not be made or written (the others are still written).
bool writeNativeStubFile(ImportTable& table, const nystl::nystring& outputPath);
