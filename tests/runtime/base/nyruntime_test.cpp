#include "nyruntime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "nysys.h"
#include "nytimer.h"
#include "platform/nyplatform.h"
#include "thread_test_support.h"

using namespace nystl;

TEST(RuntimeServices, ExecutablePathReportsSizeAndWritesOnlyWhenItFits) {
    char real[4096];
    ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
    ASSERT_GT(n, 0);
    real[n] = '\0';
    const uint32_t needed = static_cast<uint32_t>(n) + 1;

    char tiny[1] = {'x'};
    EXPECT_EQ(executable_path(tiny, 1), needed);
    EXPECT_EQ(tiny[0], 'x');

    // Exactly the needed size is not enough: the path is written only when
    // its size is below the capacity.
    std::string exact(needed, 'x');
    EXPECT_EQ(executable_path(exact.data(), needed), needed);
    EXPECT_EQ(exact, std::string(needed, 'x'));

    char buf[4096];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(executable_path(buf, sizeof buf), needed);
    EXPECT_STREQ(buf, real);
    EXPECT_EQ(buf[needed], '\0');
    EXPECT_EQ(buf[needed + 1], 'x');
}

TEST(RuntimeServices, CalendarClockIsWallClockMillis) {
    // time() may read a coarse clock that lags a tick behind the precise
    // one, so near a second's boundary the precise reading can already be in
    // the next second: a second of slack on each side.
    int64_t before = static_cast<int64_t>(time(nullptr)) * 1000 - 1000;
    int64_t now = calendar_millis();
    int64_t after = static_cast<int64_t>(time(nullptr)) * 1000 + 2000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
}

TEST(RuntimeServices, ThreadIdIsPerThread) {
    uint32_t mine = runtime_thread_id();
    EXPECT_EQ(mine, platform::thread_id());
    EXPECT_EQ(static_cast<uint64_t>(mine), current_thread_id());
    uint32_t other = 0;
    std::thread t([&] { other = runtime_thread_id(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

// The room left on a thread's stack: most of the size the thread was made
// with (the library may hand it a larger cached stack), and smaller one call
// deeper.
uint64_t roomOneFrameDown() {
    volatile char frame[4096];
    frame[0] = 1;
    return platform::stack_room() + frame[0] - 1;
}

void* reportRoom(void* out) {
    auto* rooms = static_cast<uint64_t*>(out);
    rooms[0] = platform::stack_room();
    rooms[1] = roomOneFrameDown();
    return nullptr;
}

TEST(RuntimeServices, StackRoomFollowsTheThreadsStack) {
    EXPECT_GT(platform::stack_room(), 0u);
    for (size_t size : {size_t(256) << 10, size_t(4) << 20}) {
        uint64_t rooms[2] = {0, 0};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, reportRoom, rooms), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        // The thread's own start-up takes some of it (more under the
        // thread checker), but most is left.
        EXPECT_GT(rooms[0], size / 4) << size;
        EXPECT_LT(rooms[1] + 4096, rooms[0]) << size;
    }
}

// Calendar arithmetic of the library as the runtime's date natives use it.
TEST(RuntimeServices, MakeTimeMillisVectors) {
    struct Case {
        int y, mo, d, h, mi, s, ms, zone;
        int64_t expected;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 0, 8, -28800000},
        {1970, 1, 1, 0, 0, 0, 1, 0, 1},
        {2000, 3, 1, 0, 0, 0, 0, 0, 951868800000},
        {2000, 2, 29, 0, 0, 0, 0, 0, 951868800000 - 86400000},
        {2000, 1, 1, 0, 0, 0, 0, 0, 946684800000},
        {2025, 5, 7, 7, 5, 9, 250, 0, 1746601509250},
        {2025, 5, 7, 15, 5, 9, 250, 8, 1746601509250},
        {1969, 12, 31, 23, 59, 59, 999, 0, -1},
        {2024, 12, 31, 0, 0, 0, 0, -5, 1735621200000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_time_millis(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, c.zone), c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " zone " << c.zone;
    }
    // Zone 13 means the local offset.
    EXPECT_EQ(make_time_millis(2010, 6, 1, 12, 0, 0, 0, 13),
              make_time_millis(2010, 6, 1, 12, 0, 0, 0, local_utc_offset_hours()));
}

TEST(RuntimeServices, CalendarClockTimerServiceRuns) {
    nyTimerService* s = runtime_timer_service_create(2);
    ASSERT_NE(s, nullptr);
    EXPECT_LE(s->now() - calendar_millis(), 0);
    EXPECT_GE(s->now() - calendar_millis(), -1000);
    nytest::TimerTally f;
    nyTimerService::schedule(s, &nytest::TimerTally::cb, &f, 5, 2);
    ASSERT_TRUE(nytest::eventually([&] { return f.ends.load() == 1; }));
    EXPECT_EQ(f.runs.load(), 2);
    EXPECT_EQ(f.ends.load(), 1);
    nyTimerService::destroy(s);
}
