// One-word spin lock for short critical sections: 0 when free, taken by a
// compare-and-swap from 0 to 1, released by a plain store of 0.
#pragma once
#include <atomic>

namespace nystl {

struct spin_word {
    std::atomic<int> word{0};

    void lock() noexcept {
        int expected = 0;
        while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
        }
    }
    bool try_lock() noexcept {
        int expected = 0;
        return word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept { word.store(0, std::memory_order_release); }
};

// Scoped holder, so an early return never leaves the word taken.
class spin_guard {
public:
    explicit spin_guard(spin_word& w) noexcept : w_(w) { w_.lock(); }
    ~spin_guard() { w_.unlock(); }
    spin_guard(const spin_guard&) = delete;
    spin_guard& operator=(const spin_guard&) = delete;

private:
    spin_word& w_;
};

}  // namespace nystl
