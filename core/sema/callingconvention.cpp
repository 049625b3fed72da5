/*
 * Looks a keyword up in a table whose positions are the codes, so order matters.
 */
#include "callingconvention.h"

int32_t parseCallingConvention(const nystl::nystring& keyword) {
    static const char* const keywords[] = {"cdecl", "stdcall", "fastcall", "pascal"};
    for (int32_t code = 0; code < 4; ++code) {
        if (keyword.equals_cstr(keywords[code])) return code;
    }
    return -1;
}
