/*
 * Forwards to the platform layer and hands one clock, calendar_millis, to both kinds of timer
 * service, so their times share one base.
 */
#include "nyruntime.h"

#include "nytimer.h"
#include "platform/nyplatform.h"

namespace nystl {

uint32_t executable_path(char* buffer, uint32_t capacity) { return platform::executable_path(buffer, capacity); }

int64_t calendar_millis() {
    int64_t sec = 0, nsec = 0;
    platform::calendar_time(&sec, &nsec);
    // 5 s and 250000000 ns give 5250.
    return sec * 1000 + nsec / 1000000;
}

nyTimerService* runtime_timer_service_create(int threads) { return nyTimerService::create(threads, &calendar_millis); }

bool runtime_timer_service_start(int threads) { return timer_service_start(threads, &calendar_millis); }

uint32_t runtime_thread_id() { return platform::thread_id(); }

}  // namespace nystl
