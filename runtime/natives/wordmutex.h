// A lock of one word for the collections' records: an uncontended lock and
// unlock are one atomic each (a pthread mutex costs several times that),
// and a waiter sleeps on the word instead of spinning.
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
        if (state.exchange(0, std::memory_order_release) == 2) state.notify_one();
    }

private:
    void lockContended(uint32_t seen) {
        // Marked as waited for, then asleep until a release wakes a waiter.
        if (seen != 2) seen = state.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            state.wait(2, std::memory_order_relaxed);
            seen = state.exchange(2, std::memory_order_acquire);
        }
    }
    std::atomic<uint32_t> state{0};
};

// Moves a count that only the holder of a record's mutex changes, and
// others only read (a collection's size): a load and a store, with no
// read-modify-write to pay for.
inline void moveHeldCount(std::atomic<uint64_t>& count, int64_t by) {
    count.store(count.load(std::memory_order_relaxed) + uint64_t(by), std::memory_order_relaxed);
}

}  // namespace quarnvm
