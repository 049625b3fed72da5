// brask's fatal-signal handlers end the process with status 1 and their
// message, also when the signal arrives while the console lock is held,
// inside the allocator of another thread, or after the stack is used up.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "brask.h"
#include "nylog.h"

namespace {

TEST(BraskSignals, FatalSignalsExitWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installCompilerSignalHandlers();
            raise(SIGSEGV);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            installCompilerSignalHandlers();
            raise(SIGFPE);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            installCompilerSignalHandlers();
            pthread_mutex_lock(&consoleOutputMutex);
            raise(SIGSEGV);
        },
        testing::ExitedWithCode(1), "");
}

// What a child process ended with: its standard output and how it ended
// (timedOut when it was still running at the deadline and was killed).
struct ChildEnd {
    std::string output;
    int status = 0;
    bool timedOut = false;
};

// Runs body in a child process whose standard output is kept; the child
// gets `seconds` to end.
template <typename Body>
ChildEnd runChild(Body body, int seconds) {
    ChildEnd end;
    int fds[2];
    if (pipe(fds) != 0) {
        end.timedOut = true;
        return end;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        body();
        _exit(99);
    }
    close(fds[1]);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long leftMs = seconds * 1000L - elapsedMs;
        if (leftMs <= 0) {
            end.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, int(leftMs)) <= 0) continue;
        char buffer[256];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed its end: it has ended
        end.output.append(buffer, size_t(n));
    }
    close(fds[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

std::atomic<bool> churning{false};

void* churnAllocator(void*) {
    churning = true;
    for (unsigned i = 0;; ++i) {
        void* blocks[16];
        for (unsigned k = 0; k < 16; ++k) blocks[k] = std::malloc(1100 + (i * 37 + k * 1021) % 60000);
        for (unsigned k = 0; k < 16; ++k) std::free(blocks[k]);
    }
    return nullptr;
}

// The fault lands in a thread that spends its time in malloc and free of
// blocks too large for the per-thread caches, so that it is often taken with
// the allocator's locks held and its lists half updated: a handler that prints through stdio or runs exit hooks then aborts
// in the allocator or waits for ever.
TEST(BraskSignals, FaultInsideTheAllocatorEndsWithStatusOne) {
    // The allocator whose locks this is about is the C library's, which brask
    // runs on; the address checker puts its own in its place (and now and then
    // left a child of this test hanging inside it), so the plain build's run
    // is the one that counts.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker replaces the C library's allocator";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address checker replaces the C library's allocator";
#endif
#endif
    int ended = 0;
    for (int round = 0; round < 100; ++round) {
        ChildEnd end = runChild(
            [round] {
                installCompilerSignalHandlers();
                // Like brask's own clean-up at exit, an exit hook that uses
                // the allocator.
                std::atexit([] { std::free(std::malloc(200000)); });
                pthread_t threads[3];
                for (pthread_t& t : threads) pthread_create(&t, nullptr, churnAllocator, nullptr);
                while (!churning) sched_yield();
                struct timespec pause = {0, 200000 + (round % 10) * 100000};
                nanosleep(&pause, nullptr);
                pthread_kill(threads[round % 3], SIGSEGV);
                for (;;) pause.tv_sec = 1, nanosleep(&pause, nullptr);
            },
            10);
        ASSERT_FALSE(end.timedOut) << "round " << round << " hung";
        ASSERT_TRUE(WIFEXITED(end.status)) << "round " << round << " ended by signal " << WTERMSIG(end.status);
        ASSERT_EQ(WEXITSTATUS(end.status), 1) << "round " << round;
        ASSERT_EQ(end.output, "编译器内部错误\n") << "round " << round;
        ++ended;
    }
    EXPECT_EQ(ended, 100);
}

// Deeper than any stack: the recursion ends only on the guard page.
int recurse(volatile long* depth) {
    volatile char frame[512];
    frame[0] = char(*depth);
    *depth = *depth + 1;
    if (*depth > (1L << 40)) return frame[0];
    return recurse(depth) + frame[0];
}

// A used-up native stack faults on its guard page; the handler, on its own
// stack, still runs.
TEST(BraskSignals, StackOverflowEndsWithStatusOne) {
    ChildEnd end = runChild(
        [] {
            installCompilerSignalHandlers();
            volatile long depth = 0;
            recurse(&depth);
        },
        30);
    ASSERT_FALSE(end.timedOut);
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
    EXPECT_EQ(WEXITSTATUS(end.status), 1);
    EXPECT_EQ(end.output, "编译器内部错误\n");
}

}  // namespace
