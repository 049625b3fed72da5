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
    // A thread's stack never moves: its bounds are asked for once per thread
    // (for the process's first thread the library reads them from
    // /proc/self/maps, which is slow).
    thread_local uintptr_t bottom = 0;
    thread_local uintptr_t top = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
            bottom = reinterpret_cast<uintptr_t>(low);
            top = bottom + size;
        }
        pthread_attr_destroy(&attr);
    }
    // The stack grows down towards bottom; a local marks where it is now.
    char here = 0;
    auto at = reinterpret_cast<uintptr_t>(&here);
    if (at <= bottom || at > top) return 0;
    return uint64_t(at - bottom);
}

}  // namespace platform
}  // namespace nystl
