#include "platform/nyplatform.h"

#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace nystl {
namespace platform {

uint32_t executable_path(char* buf, uint32_t cap) {
    // readlink does not say how long the link is, so read into a buffer that
    // grows until the whole path fits.
    std::vector<char> tmp(PATH_MAX + 1);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", tmp.data(), tmp.size());
        if (n < 0) return 0;
        if (static_cast<size_t>(n) < tmp.size()) {
            uint64_t needed = static_cast<uint64_t>(n) + 1;
            if (needed > UINT32_MAX) return 0;
            if (needed < cap) {
                std::memcpy(buf, tmp.data(), static_cast<size_t>(n));
                buf[n] = '\0';
                buf[needed] = '\0';  // callers may rely on a second zero byte
            }
            return static_cast<uint32_t>(needed);
        }
        tmp.resize(tmp.size() * 2);
    }
}

void calendar_time(int64_t* seconds, int64_t* nanoseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<int64_t>(ts.tv_sec);
    *nanoseconds = static_cast<int64_t>(ts.tv_nsec);
}

uint32_t thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint64_t stack_room() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return 0;
    // The stack grows down from low + size; a local marks where it is now.
    char here = 0;
    auto at = reinterpret_cast<uintptr_t>(&here);
    auto bottom = reinterpret_cast<uintptr_t>(low);
    if (at <= bottom || at > bottom + size) return 0;
    return uint64_t(at - bottom);
}

}  // namespace platform
}  // namespace nystl
