/*
 * Sends compiler messages through one replaceable process-wide hook and supplies a mutex-guarded
 * stdout writer.
 */
#include "console.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<console_print_hook> print_hook{nullptr};
}

void set_console_print_hook(console_print_hook hook) { print_hook.store(hook); }

int compilerConsolePrint(const char* text) {
    // Loaded once, so a concurrent change cannot make the tested hook null before the call.
    console_print_hook hook = print_hook.load();
    return hook && text ? hook(text) : 0;
}

int consoleStdoutPrint(const char* text) {
    pthread_mutex_lock(&consoleOutputMutex);
    int result = std::fputs(text, stdout);
    pthread_mutex_unlock(&consoleOutputMutex);
    return result;
}
