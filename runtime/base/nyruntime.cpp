#include "nyruntime.h"

#include "platform/nyplatform.h"

namespace nystl {

uint32_t executable_path(char* buffer, uint32_t capacity) { return platform::executable_path(buffer, capacity); }

int64_t calendar_millis() {
    int64_t sec = 0, nsec = 0;
    platform::calendar_time(&sec, &nsec);
    return sec * 1000 + nsec / 1000000;
}

uint32_t runtime_thread_id() { return platform::thread_id(); }

}  // namespace nystl
