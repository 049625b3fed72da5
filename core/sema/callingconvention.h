// The calling-convention keywords of native import declarations and the
// codes the compiler keeps with an imported function (the glue writer and
// the runtime map the same codes to the same conventions).
#pragma once

#include <cstdint>

#include "nystring.h"

// "cdecl" 0, "stdcall" 1, "fastcall" 2, "pascal" 3, anything else -1
// (exact bytes, case-sensitive).
int32_t parseCallingConvention(const nystl::nystring& keyword);
