// The module the native_library program loads and frees through Library
// classes: its entry points say when they run, so that the program's output
// counts them.
#include <stdio.h>

#include <knl.h>

static int loads = 0;  // starts at 0 again whenever the module is opened anew

static void say(const char* line) {
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

KNLEXPORT kint KNLMain(KNLEnv*, kint reason) {
    ++loads;
    char line[64];
    snprintf(line, sizeof line, "[nlib] KNLMain reason %d", int(reason));
    say(line);
    return 0;
}

KNLEXPORT kint KNLExit(KNLEnv*) {
    say("[nlib] KNLExit");
    return 0;
}

KNLEXPORT kint KI_CDECL nl_add(kint a, kint b) { return a + b + 1000 * loads; }
