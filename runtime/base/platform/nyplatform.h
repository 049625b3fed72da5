// The host facilities the runtime needs beyond POSIX: the path of the running
// executable, the calendar clock, a per-thread identifier and the room left on
// the calling thread's stack. Every other part
// of the runtime reaches them through the library operations built on these.
#pragma once
#include <cstdint>

namespace nystl {
namespace platform {

// Size of the executable's path including its terminating NUL, 0 when the
// host cannot tell. The path is written into buf only when that size is
// below cap.
uint32_t executable_path(char* buf, uint32_t cap);

// The calendar clock: seconds and nanoseconds since 1970.
void calendar_time(int64_t* seconds, int64_t* nanoseconds);

// Identifier of the calling thread, unique among the live threads of the
// process.
uint32_t thread_id();

// Bytes of the calling thread's stack below the caller's frame, 0 when the
// host cannot tell: for work whose depth follows its input (a backtracking
// match) to stop before the stack ends.
uint64_t stack_room();

}  // namespace platform
}  // namespace nystl
