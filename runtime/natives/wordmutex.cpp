#include "wordmutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace quarnvm {

namespace {

// How long a waiter sleeps before it looks at the word again by itself: a
// wake-up lost to the race described in the header costs no more.
constexpr long WAITER_NAP_NS = 1000000;

uint32_t* word(std::atomic<uint32_t>& a) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(&a);
}

}  // namespace

void WordMutex::lockContended(uint32_t seen) {
    if (seen != 2) seen = state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        const timespec nap{0, WAITER_NAP_NS};
        syscall(SYS_futex, word(state), FUTEX_WAIT_PRIVATE, 2, &nap, nullptr, 0);
        seen = state.exchange(2, std::memory_order_acquire);
    }
}

void WordMutex::unlockWaited() {
    if (state.exchange(0, std::memory_order_release) == 2)
        syscall(SYS_futex, word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace quarnvm
