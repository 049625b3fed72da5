// The option record of one build.  brask fills it from its command line
// (commandline.h) and keeps it for the whole run; the language service fills
// a record of its own per project.  The compile context reads it through a
// pointer its creator sets.
#pragma once

#include <cstdint>

#include "nystring.h"
#include "nyvector.h"
#include "qvjson.h"

// Bits of the mode word.  The entry point dispatches on mode & 15; the
// library bit only matters when those bits are MODE_COMPILE.
enum CompileMode : int32_t {
    MODE_NONE = 0,
    MODE_COMPILE = 1,      // "-c", "-gs"
    MODE_EXECUTABLE = 8,   // "-ce"
    MODE_LIST = 9,         // "-d" (both bits above)
    MODE_LIBRARY = 0x20,   // "-brl"
};

// Target systems of a packed executable.
enum TargetOs : int32_t {
    TARGET_LINUX = 1,
    TARGET_DARWIN = 2,
};

struct CompileOptions {
    nystl::nyvector<nystl::nystring> inputFiles;    // after "-c", "-gs", "-ce"; normalised
    nystl::nyvector<nystl::nystring> libraryPaths;  // "-libpath"
    nystl::nyvector<nystl::nystring> includePaths;  // "-incpath"
    nystl::nyvector<nystl::nystring> libraries;     // "-lib"
    uint8_t compile = 0;
    uint8_t buildLibrary = 0;
    uint8_t noDebugInfo = 0;        // "-nd": no symbol and line table
    nystl::nystring arch{"x86_64"}; // "-arch:" text, not validated
    uint8_t executable = 0;
    uint8_t listImage = 0;
    uint8_t nativeGlue = 0;
    uint8_t noWarnings = 0;
    uint8_t needsOutput = 0;
    uint8_t needsInput = 0;
    int32_t mode = 0;               // copy of the parser's result
    uint8_t debuggable = 0;         // "-dbg"
    int32_t targetOs = TARGET_LINUX;
    nystl::nystring outputPath;     // "-o"
    nystl::nystring iconPath;       // "-ico"; in brask also the image named by "-d"
    nystl::nystring versionPath;    // the first input with the extension ".version"
    qvjsonNode versionInfo;         // the parsed version description; empty until read

    CompileOptions() = default;
    CompileOptions(const CompileOptions&) = delete;
    CompileOptions& operator=(const CompileOptions&) = delete;

    // Drops the version description and empties every list and string
    // (the architecture text included).
    void release() {
        if (versionInfo.item) json_release(versionInfo.item);
        versionInfo.item = nullptr;
        inputFiles.clear();
        libraryPaths.clear();
        includePaths.clear();
        libraries.clear();
        arch.set_cstr("");
        outputPath.set_cstr("");
        iconPath.set_cstr("");
        versionPath.set_cstr("");
    }
};
