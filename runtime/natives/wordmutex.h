// A lock of one word for the collections' records: an uncontended lock is
// one atomic read-modify-write and its unlock a plain store (a pthread mutex
// costs several times that), and a waiter sleeps on the word instead of
// spinning.
//
// The unlock that finds no waiter marked stores 0 without a read-modify-
// write, so a thread that marks itself waiting between that look and the
// store has its mark overwritten and gets no wake-up.  A waiter therefore
// never sleeps for longer than a short while: it wakes up on its own and
// tries again.  Only that narrow race ever waits for the timeout; every
// other unlock that sees a waiter wakes one.
#pragma once
#include <atomic>
#include <cstdint>

namespace quarnvm {

// 0 free, 1 held, 2 held with a waiter.  Not recursive.
class WordMutex {
public:
    void lock() {
        uint32_t expected = 0;
        if (!state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            lockContended(expected);
    }
    void unlock() {
        // While this thread holds it, another can only turn 1 into 2.
        if (state.load(std::memory_order_relaxed) == 1) {
            state.store(0, std::memory_order_release);
            return;
        }
        unlockWaited();
    }

private:
    // Marked as waited for, then asleep (for a while at most) until a
    // release wakes a waiter.
    [[gnu::noinline]] void lockContended(uint32_t seen);
    [[gnu::noinline]] void unlockWaited();
    std::atomic<uint32_t> state{0};
};

// Moves a count that only the holder of a record's mutex changes, and
// others only read (a collection's size): a load and a store, with no
// read-modify-write to pay for.
inline void moveHeldCount(std::atomic<uint64_t>& count, int64_t by) {
    count.store(count.load(std::memory_order_relaxed) + uint64_t(by), std::memory_order_relaxed);
}

}  // namespace quarnvm
