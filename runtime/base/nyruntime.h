// Process services of the runtime's foundation library: the executable's own
// path and the calendar clock. Start-up, the log, the small-object allocator,
// the global worker pool and timer service are the library's (nyinit.h,
// nythreadpool.h, nytimer.h).
#pragma once
#include <cstdint>

namespace nystl {

class nyTimerService;

// Size of the executable's path with its terminating NUL (0 when unknown).
// When that size is below capacity the path is in buffer; otherwise the
// buffer is left untouched, so callers compare the result with capacity.
uint32_t executable_path(char* buffer, uint32_t capacity);

// Milliseconds of the calendar clock since 1970: the clock of the runtime's
// timer services.
int64_t calendar_millis();

// A timer service keyed on the calendar clock, as every timer service of the
// runtime is (Timer natives, socket engine idle timers); null when it cannot
// start. Destroy it with nyTimerService::destroy.
nyTimerService* runtime_timer_service_create(int threads);
// The library's global timer service, started on the calendar clock (see
// timer_service_start).
bool runtime_timer_service_start(int threads);

// Identifier of the calling thread as the runtime keys per-thread state
// (unique among live threads; the same value as current_thread_id).
uint32_t runtime_thread_id();

}  // namespace nystl
