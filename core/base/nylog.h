// The process-wide log: one global mask, eight listener slots, and
// log_printf, which filters a record, formats it once and hands the finished
// text to every registered listener. Also the console writer through which
// the compiler's log listener prints: each program installs its own writer
// (brask one that writes to standard output, the language service none, so
// nothing is written there).
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace nystl {

// Severities of the system library (lower 16 bits of a level word).
inline constexpr uint32_t LOG_LEV_EMERG = 0;
inline constexpr uint32_t LOG_LEV_ALERT = 1;
inline constexpr uint32_t LOG_LEV_CRIT = 2;
inline constexpr uint32_t LOG_LEV_ERR = 3;
inline constexpr uint32_t LOG_LEV_WARNING = 4;
inline constexpr uint32_t LOG_LEV_NOTICE = 5;
inline constexpr uint32_t LOG_LEV_INFO = 6;
inline constexpr uint32_t LOG_LEV_DEBUG = 7;

inline constexpr int LOG_MAX_LISTENERS = 8;

// A log listener. `text` holds `length` bytes and need not be NUL-terminated
// there. The base implementation does nothing and returns 0.
class nylogcat_stream {
public:
    virtual ~nylogcat_stream() = default;
    virtual int write(uint32_t level, const char* text, uint32_t length);
};

// Lock of the slot table: `readers` counts dispatches in progress (-1 while a
// registration or removal changes the table); `gate` (0 free, 1 taken)
// serialises access to `readers`.
struct LogLock {
    std::atomic<int32_t> readers{0};
    std::atomic<uint16_t> gate{0};
};

// A level passes when level & mask hits at least one category bit (16..31)
// and at least one severity bit (0..15). 0 at load, all ones after log_init.
extern std::atomic<uint32_t> log_mask;
extern nylogcat_stream* log_listeners[LOG_MAX_LISTENERS];
extern std::atomic<uint64_t> log_listener_count;

// Resets the log: lock cleared, every slot empty, mask all ones. Returns 1.
int log_init();
bool log_enabled(uint32_t level);
void log_set_mask(uint32_t mask);
uint32_t log_get_mask();
// mask = (mask | add) & ~remove
void log_change_mask(uint32_t add, uint32_t remove);
// 1 when registered (also when it already was); 0 when all eight slots hold
// other listeners. The caller keeps the listener alive while registered.
int log_add_listener(nylogcat_stream* listener);
// 1 when removed, 0 when it was not registered. A listener's write must not
// add or remove listeners.
int log_remove_listener(nylogcat_stream* listener);
// Calls write on every registered listener; returns how many were called.
int log_dispatch(uint32_t level, const char* text, uint32_t length);
// log_dispatch when the level passes, otherwise level & mask.
int log_write(uint32_t level, const char* text, uint32_t length);
// Formats with the C library's vsnprintf and writes the record. Nothing is
// formatted when the level fails the mask or no listener is registered
// (the result is then level & mask). The format must be the program's own
// text, never outside text: pass such text as an argument of "%s".
// Unlike nystring::format, this is the C library's formatter: %u and %x read
// an unsigned int here (use %llu / %llx for 64-bit values).
int log_printf(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace nystl

// The compiler's level words: category bit 16 with one severity bit each.
enum CompileMessageLevel : uint32_t {
    MSG_ERROR = 0x10010,
    MSG_WARNING = 0x10008,
    MSG_HINT = 0x10001,
};

// The compiler's log listener: writes each record through compilerConsoleWrite
// in one call, every line after the first indented by one space, the record
// ended by one newline ("a\nb" prints "a\n b\n").
class nyCompilerLogcat : public nystl::nylogcat_stream {
public:
    int write(uint32_t level, const char* text, uint32_t length) override;
};

// The console writer: writes `count` bytes through the installed hook and
// returns its result; without a hook (the default) it writes nothing and
// returns 0.
using console_write_hook = int (*)(const char* bytes, uint64_t count);
void set_console_write_hook(console_write_hook hook);
int compilerConsoleWrite(const char* bytes, uint64_t count);

// The console printer, the second way out to the user: every message of
// the compiler core (progress, warnings of the driver and the option
// parser) goes through compilerConsolePrint, the log listener's lines
// through compilerConsoleWrite.  Without an installed printer (the default,
// and the language service) nothing is printed and the result is 0.
using console_print_hook = int (*)(const char* text);
void set_console_print_hook(console_print_hook hook);
int compilerConsolePrint(const char* text);

// The console-output mutex (default attributes). Only the two standard-output
// writers below (and brask's fatal-signal handlers) take it.
extern pthread_mutex_t consoleOutputMutex;

// The standard-output writer brask installs: under consoleOutputMutex, one
// write call to descriptor 1 (no retry on a short write); returns its result
// cut to 32 bits.
int consoleStdoutWrite(const char* bytes, uint64_t count);

// The printer brask installs: under consoleOutputMutex, fputs on stdout;
// answers fputs' result.  Standard output stays buffered while the writer
// above goes straight to the descriptor, so a caller that prints a progress
// message flushes stdout to keep the two in order.
int consoleStdoutPrint(const char* text);

namespace nystl {
using ::CompileMessageLevel;
using ::nyCompilerLogcat;
}  // namespace nystl
