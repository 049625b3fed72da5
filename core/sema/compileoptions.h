// The option set of one build as the compile context reads it.  The command
// line fills it (brask); the language service leaves every option off.
#pragma once

#include <cstdint>

#include "nystring.h"

struct JsonItem;

struct CompileOptions {
    uint8_t noDebugInfo = 0;   // "-nd": the image ends with the string pool record
    uint8_t noWarnings = 0;    // "-w": warnings are dropped, hints are not
    uint8_t nativeGlue = 0;    // "-gs": native glue source instead of a program image
    nystl::nystring iconPath;  // "-ico", empty when not given
    JsonItem* versionInfo = nullptr;  // the parsed ".version" description, not owned
    nystl::nystring outputPath;       // "-o"
};
