#include "nylog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nystl {

std::atomic<uint32_t> log_mask{0};
nylogcat_stream* log_listeners[LOG_MAX_LISTENERS] = {};
std::atomic<uint64_t> log_listener_count{0};

namespace {

LogLock library_lock;
// Points at the library's own record from the start, so a registration that
// comes before log_init still finds a valid lock.
LogLock* log_lock = &library_lock;

const uint32_t category_bits = 0xffff0000u;
const uint32_t severity_bits = 0x0000ffffu;

void take_gate(LogLock* lock) {
    uint16_t expected = 0;
    while (!lock->gate.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        expected = 0;
    }
}

void release_gate(LogLock* lock) { lock->gate.store(0, std::memory_order_release); }

// Exclusive use of the table: wait until no dispatch is in progress, mark the
// table with -1 and leave the gate free while working.
void take_table(LogLock* lock) {
    for (;;) {
        take_gate(lock);
        if (lock->readers.load(std::memory_order_acquire) != 0) {
            release_gate(lock);
            continue;
        }
        break;
    }
    lock->readers.store(-1, std::memory_order_relaxed);
    release_gate(lock);
}

void release_table(LogLock* lock) { lock->readers.store(0, std::memory_order_release); }

}  // namespace

int nylogcat_stream::write(uint32_t, const char*, uint32_t) { return 0; }

int log_init() {
    log_lock = &library_lock;
    log_lock->readers.store(0);
    log_lock->gate.store(0);
    for (auto& slot : log_listeners) slot = nullptr;
    log_listener_count.store(0);
    log_mask.store(~0u);
    return 1;
}

bool log_enabled(uint32_t level) {
    uint32_t hit = level & log_mask.load(std::memory_order_relaxed);
    return (hit & category_bits) != 0 && (hit & severity_bits) != 0;
}

void log_set_mask(uint32_t mask) { log_mask.store(mask, std::memory_order_relaxed); }

uint32_t log_get_mask() { return log_mask.load(std::memory_order_relaxed); }

void log_change_mask(uint32_t add, uint32_t remove) {
    log_mask.store((log_mask.load(std::memory_order_relaxed) | add) & ~remove, std::memory_order_relaxed);
}

int log_add_listener(nylogcat_stream* listener) {
    LogLock* lock = log_lock;
    take_table(lock);
    int result = 0;
    int free_slot = -1;
    bool present = false;
    for (int i = 0; i < LOG_MAX_LISTENERS; ++i) {
        if (log_listeners[i] == listener) {
            present = true;
            break;
        }
        if (log_listeners[i] == nullptr && free_slot < 0) free_slot = i;
    }
    if (present) {
        result = 1;
    } else if (free_slot >= 0) {
        log_listeners[free_slot] = listener;
        log_listener_count.fetch_add(1);
        result = 1;
    }
    release_table(lock);
    return result;
}

int log_remove_listener(nylogcat_stream* listener) {
    LogLock* lock = log_lock;
    take_table(lock);
    int result = 0;
    for (int i = 0; i < LOG_MAX_LISTENERS; ++i) {
        if (log_listeners[i] == listener) {
            log_listeners[i] = nullptr;
            log_listener_count.fetch_sub(1);
            result = 1;
            break;
        }
    }
    release_table(lock);
    return result;
}

int log_dispatch(uint32_t level, const char* text, uint32_t length) {
    LogLock* lock = log_lock;
    take_gate(lock);
    while (lock->readers.load(std::memory_order_acquire) == -1) {
    }
    lock->readers.fetch_add(1, std::memory_order_acquire);
    release_gate(lock);
    int called = 0;
    for (int i = 0; i < LOG_MAX_LISTENERS; ++i) {
        nylogcat_stream* listener = log_listeners[i];
        if (listener) {
            listener->write(level, text, length);
            ++called;
        }
    }
    lock->readers.fetch_sub(1, std::memory_order_release);
    return called;
}

int log_write(uint32_t level, const char* text, uint32_t length) {
    if (!log_enabled(level)) return static_cast<int>(level & log_get_mask());
    return log_dispatch(level, text, length);
}

int log_printf(uint32_t level, const char* fmt, ...) {
    if (!log_enabled(level) || log_listener_count.load() == 0) return static_cast<int>(level & log_get_mask());
    char stack_buf[4096];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(stack_buf, sizeof stack_buf, fmt, args);
    va_end(args);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < sizeof stack_buf) return log_write(level, stack_buf, static_cast<uint32_t>(n));

    // Too long for the stack buffer: double the size until the text fits.
    size_t size = sizeof stack_buf;
    char* heap = nullptr;
    for (;;) {
        size *= 2;
        heap = static_cast<char*>(calloc(size, 1));
        if (!heap) return 0;  // the record is dropped
        va_start(args, fmt);
        n = vsnprintf(heap, size, fmt, args);
        va_end(args);
        if (n < 0) {
            free(heap);
            return 0;
        }
        if (static_cast<size_t>(n) < size) break;
        free(heap);
    }
    int result = log_write(level, heap, static_cast<uint32_t>(n));
    free(heap);
    return result;
}

}  // namespace nystl

// ---- the compiler's listener and the console writer ----

// The record goes to the console in one write: a compile with many warnings
// made one system call per line and per indent, and two threads' records
// could interleave line by line.
int nyCompilerLogcat::write(uint32_t, const char* text, uint32_t length) {
    // Records are mostly long lines and few breaks: the breaks are found
    // with memchr and the lines between them copied whole.
    const char* const end = text + length;
    uint64_t breaks = 0;
    for (const char* p = text; p < end; ++breaks) {
        p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!p) break;
        ++p;
    }
    const uint64_t size = uint64_t(length) + breaks + 1;
    char local[1024];
    char* out = size <= sizeof local ? local : static_cast<char*>(std::malloc(size_t(size)));
    if (!out) {
        // No room for the whole record: the same bytes, a piece at a time.
        uint32_t start = 0;
        for (uint32_t i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                compilerConsoleWrite(text + start, i - start);
                compilerConsoleWrite("\n ", 2);
                start = i + 1;
            }
        }
        compilerConsoleWrite(text + start, length - start);
        compilerConsoleWrite("\n", 1);
        return 0;
    }
    char* at = out;
    for (const char* p = text; p < end;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl + 1 : end;
        std::memcpy(at, p, size_t(stop - p));
        at += stop - p;
        if (nl) *at++ = ' ';
        p = stop;
    }
    *at++ = '\n';
    compilerConsoleWrite(out, uint64_t(at - out));
    if (out != local) std::free(out);
    return 0;
}

namespace {
std::atomic<console_write_hook> console_hook{nullptr};
}

void set_console_write_hook(console_write_hook hook) { console_hook.store(hook); }

int compilerConsoleWrite(const char* bytes, uint64_t count) {
    console_write_hook hook = console_hook.load();
    return hook ? hook(bytes, count) : 0;
}

pthread_mutex_t consoleOutputMutex = PTHREAD_MUTEX_INITIALIZER;

int consoleStdoutWrite(const char* bytes, uint64_t count) {
    pthread_mutex_lock(&consoleOutputMutex);
    // A long record may be taken in parts (a signal during a write to a pipe).
    uint64_t done = 0;
    ssize_t n = 0;
    while (done < count) {
        n = ::write(1, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) done += uint64_t(n);
        else if (!(n < 0 && errno == EINTR)) break;
    }
    pthread_mutex_unlock(&consoleOutputMutex);
    return n < 0 && done == 0 ? -1 : static_cast<int>(done);
}

namespace {
std::atomic<console_print_hook> print_hook{nullptr};
}

void set_console_print_hook(console_print_hook hook) { print_hook.store(hook); }

int compilerConsolePrint(const char* text) {
    console_print_hook hook = print_hook.load();
    return hook && text ? hook(text) : 0;
}

int consoleStdoutPrint(const char* text) {
    pthread_mutex_lock(&consoleOutputMutex);
    int result = std::fputs(text, stdout);
    pthread_mutex_unlock(&consoleOutputMutex);
    return result;
}
