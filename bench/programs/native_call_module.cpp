// The module native_call.brs calls.
#include <knl.h>

KNLEXPORT kint KI_CDECL add(kint a, kint b) { return a + b; }
