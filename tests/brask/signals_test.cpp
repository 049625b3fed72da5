// brask's fatal-signal handlers end the process with status 1, also when the
// signal arrives while the console lock is held.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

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

}  // namespace
