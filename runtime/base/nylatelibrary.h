// A system library opened by the first call that needs it rather than
// linked: loading and relocating a large library and the ones it needs costs
// every program's start-up, also of the programs that never call it.
#pragma once
#include <dlfcn.h>

namespace nystl {

// The library by its versioned name, kept loaded once opened; null when the
// system has none.
inline void* openLateLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Points `to` at the library's function `name`; false, `to` unchanged, when
// the library has none by that name.
template <typename F>
bool bindLateFunction(void* library, const char* name, F& to) {
    void* found = dlsym(library, name);
    if (found == nullptr) return false;
    to = reinterpret_cast<F>(found);
    return true;
}

}  // namespace nystl
