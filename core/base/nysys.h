// Thin wrappers over the operating system: calendar time, clocks, sleeping,
// starting a program, process and thread ids, file queries, and discovering the
// host's own IPv4 address. None of them keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nystring.h"

namespace nystl {

// Offset of the local time zone from UTC in whole hours, -12 to 12. Only the
// hour fields are compared, so a half-hour zone gives one of its two
// neighbouring whole hours depending on the current minute.
int local_utc_offset_hours();

// Zone value standing for the local time zone in make_time_millis.
constexpr int LOCAL_TIME_ZONE = 13;

// Milliseconds since 1970-01-01 00:00 UTC of the given calendar time in a zone
// `zone` hours east of UTC (LOCAL_TIME_ZONE: the local zone). Out-of-range
// fields carry into the neighbouring unit; day 0 is the last day of the
// previous month.
int64_t make_time_millis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int zone);

uint64_t current_time_millis();  // wall clock
uint64_t monotonic_millis();     // monotonic clock

// Sleeps ms / 1000 whole seconds, then the rest in microseconds; returns the
// result of the sub-second sleep.
int sleep_millis(uint32_t ms);

// Starts `path` as a new process with `argument` as its only argument vector
// entry (argument zero). True when the process was created; a program that
// cannot be executed ends with exit status 255. The child is not waited for.
bool start_program(const char* path, const char* argument);

uint64_t current_thread_id();  // kernel thread id, not the thread handle
uint64_t process_id();

// The calling thread's stack: its lowest address and its size, as the C
// library's thread attributes give them; false when they are unknown.  For
// the process's first thread the library reads the whole memory map to find
// the top of the stack's mapping, which costs as much as compiling a small
// program's statements; on Linux with glibc the same bounds are worked out
// from the process's start-up data instead, and the library is asked only
// when they do not fit together.
bool current_thread_stack(uintptr_t* low, size_t* size);

bool file_exists(const char* path);  // directories count as existing
int64_t file_size(const char* path);  // -1 when the file cannot be opened

// Broadcasts a probe datagram to itself and returns the sender address of the
// copy that comes back, in dotted decimal; empty when no socket or port can be
// had or no copy arrives within 100 ms of the last datagram received.
nystring broadcast_probe_address();

}  // namespace nystl
