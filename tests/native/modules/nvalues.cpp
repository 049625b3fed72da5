// The module of the native_values and native_errors programs: each function
// hands back what it received, changed in a way that shows it arrived whole.
#include <stdint.h>
#include <string.h>

#include <knl.h>

KNLEXPORT kbyte KI_CDECL nv_byte(kbyte b) { return kbyte(b + 1); }
KNLEXPORT kchar KI_CDECL nv_char(kchar c) { return kchar(c + 1); }
KNLEXPORT kbool KI_CDECL nv_not(kbool b) { return !b; }
KNLEXPORT kint KI_CDECL nv_int(kint a) { return a * 2; }
KNLEXPORT klong KI_CDECL nv_long(klong a) { return a + 1; }
KNLEXPORT double KI_CDECL nv_double(double d) { return d * 2; }
KNLEXPORT kint KI_CDECL nv_answer() { return 42; }

// Declared bool by the program: only bit 0 of the result counts.
KNLEXPORT klong KI_CDECL nv_two() { return 2; }
KNLEXPORT klong KI_CDECL nv_three() { return 3; }

static char text[256];
KNLEXPORT kstring KI_CDECL nv_shout(kstring s) {
    size_t n = strlen(s);
    if (n > sizeof text - 2) n = sizeof text - 2;
    memcpy(text, s, n);
    text[n] = '!';
    text[n + 1] = 0;
    return text;
}
KNLEXPORT kint KI_CDECL nv_length(kstring s) { return kint(strlen(s)); }
KNLEXPORT kstring KI_CDECL nv_null_text() { return nullptr; }
KNLEXPORT kstring KI_CDECL nv_empty_text() { return ""; }

// As an address: the program may step a null pointer.
KNLEXPORT void* KI_CDECL nv_step(void* p) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) + 16); }

// An object argument is the address of the caller's value cell.
KNLEXPORT kbool KI_CDECL nv_object_given(KObject* o) { return o != nullptr; }
// Not a handle of the environment: the runtime must not read it.
KNLEXPORT KObject* KI_CDECL nv_same_object(KObject* o) { return o; }
static KObject stray;
KNLEXPORT KObject* KI_CDECL nv_stray_object() { return &stray; }

KNLEXPORT void KI_CDECL nv_fill(kptr bytes, kint n) {
    for (kint i = 0; i < n; ++i) static_cast<kbyte*>(bytes)[i] = kbyte(i * 3 + 1);
}

// The double arrives in the first floating register, the int in the first
// integer register.
KNLEXPORT double KI_CDECL nv_mix(double d, kint i) { return d * 10 + i; }
// The program declares five doubles: the fifth comes as its bit pattern.
KNLEXPORT klong KI_CDECL nv_fifth(double a, double b, double c, double d, klong e) {
    return a == 1 && b == 2 && c == 3 && d == 4 ? e : -1;
}

// One function per convention.
KNLEXPORT kint KI_CDECL nv_cdecl(kint a, kint b) { return a + b; }
KNLEXPORT kint KI_STDCALL nv_stdcall(kint a, kint b) { return a - b; }
KNLEXPORT kint KI_FASTCALL nv_fastcall(kint a, kint b) { return a * b; }
KNLEXPORT double KI_PASCAL nv_pascal(double a, kint b) { return a / b; }

// Never called with 32 arguments: the runtime refuses the call.
KNLEXPORT kint KI_CDECL nv_many(kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint,
                                kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint, kint,
                                kint, kint, kint, kint) {
    return 1;
}
KNLEXPORT kint KI_CDECL nv_add(kint a, kint b) { return a + b; }
