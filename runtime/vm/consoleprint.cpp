#include "consoleprint.h"

#include <pthread.h>

#include <cstdio>

namespace quarnvm {

namespace {
// Statically initialised: usable from the first instruction of the process,
// including from threads started before runtimeMain.
pthread_mutex_t consoleMutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void lockConsole() { pthread_mutex_lock(&consoleMutex); }
void unlockConsole() { pthread_mutex_unlock(&consoleMutex); }

int consolePrint(const char* text) {
    if (text == nullptr) return 0;
    lockConsole();
    int written = std::fputs(text, stdout);
    unlockConsole();
    return written;
}

}  // namespace quarnvm
