// Helpers for the tests that start threads: polling with a generous limit, a
// gate that holds work until it is opened, a unit of work that counts what
// its pool did with it, a timer callback that tallies runs and ends, and a
// guard under which no thread can be created.
#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "nythread.h"

namespace nytest {

// Polls cond every millisecond. The limit is generous so that a test that is
// merely slow on a loaded machine does not fail.
inline bool eventually(const std::function<bool()>& cond, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Closed until released; every waiter then passes.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

// A unit of work that counts its run, finish and cancel calls. The hooks run
// before the count moves, so once a test sees a count change, the pool
// thread is done with that call.
class CountingContext : public nystl::nyIThreadContext {
public:
    void run() override {
        onRun();
        runs++;
    }
    void finish() override {
        onFinish();
        finishes++;
    }
    void cancel() override {
        onCancel();
        cancels++;
    }

    std::atomic<int> runs{0}, finishes{0}, cancels{0};

protected:
    ~CountingContext() = default;
    virtual void onRun() {}
    virtual void onFinish() {}
    virtual void onCancel() {}
};

// Timer callback argument: counts runs (kind 1) and end notifications, and
// keeps the kind of the last end.
struct TimerTally {
    std::atomic<int> runs{0}, ends{0}, lastEnd{9};
    static void cb(uint32_t, int32_t kind, void* arg) {
        TimerTally* t = static_cast<TimerTally*>(arg);
        if (kind == 1) {
            t->runs++;
        } else {
            t->lastEnd = kind;
            t->ends++;
        }
    }
};

// While alive, creating a thread with default attributes fails as it does
// when the process has run out of threads: the default stack is made too
// large to map. Nothing else may start threads meanwhile.
class ThreadCreationFails {
public:
    ThreadCreationFails() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, SIZE_MAX / 4);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadCreationFails() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    ThreadCreationFails(const ThreadCreationFails&) = delete;
    ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;

private:
    pthread_attr_t saved_;
};

}  // namespace nytest
