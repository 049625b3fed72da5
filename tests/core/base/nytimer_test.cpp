#include "nytimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;
using nytest::Gate;
using nytest::TimerTally;

namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves by hand, so due-time arithmetic can be checked
// without depending on how fast a loaded machine runs.
std::atomic<int64_t> g_fake_now{1000};
int64_t fake_clock() { return g_fake_now.load(); }

struct Event {
    uint32_t id;
    int32_t kind;
    int64_t atMs;  // ms since the recorder was made
    int64_t fakeNow;
};

// Collects every callback; optional hooks run inside the callback.
struct Recorder {
    std::mutex m;
    std::vector<Event> events;
    Clock::time_point t0 = Clock::now();
    std::function<void(uint32_t, int32_t)> hook;

    static void cb(uint32_t id, int32_t kind, void* arg) {
        Recorder* r = static_cast<Recorder*>(arg);
        if (r->hook) r->hook(id, kind);
        std::lock_guard<std::mutex> l(r->m);
        r->events.push_back(
            {id, kind, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->t0).count(),
             g_fake_now.load()});
    }
    std::vector<Event> snapshot() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    int count(uint32_t id, int32_t kind) {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (auto& e : events) n += (e.id == id && e.kind == kind);
        return n;
    }
    int ends(uint32_t id) { return count(id, 0) + count(id, -1); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Timer records

TEST(SmartTimer, RunConsumesCountAndAdvancesDueByOneInterval) {
    struct Case {
        int32_t count;
        int runs;
        int32_t countAfter;
        int calls;
    };
    const Case cases[] = {{0, 2, 0, 0}, {-1, 3, -1, 3}, {3, 3, 0, 3}, {3, 5, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Recorder r;
        nyTimerHandle h;
        smart_timer::create(h);
        ASSERT_FALSE(h.empty());
        smart_timer::setup(h.get(), 7, 50, &Recorder::cb, &r, c.count, 1000);
        EXPECT_EQ(smart_timer::getDue(h.get()), 1050);
        for (int i = 0; i < c.runs; ++i) smart_timer::run(h.get());
        EXPECT_EQ(h->count, c.countAfter);
        EXPECT_EQ(r.count(7, 1), c.calls);
        EXPECT_EQ(smart_timer::getDue(h.get()), 1050 + 50 * c.calls);
        EXPECT_EQ(smart_timer::isDone(h.get()), c.countAfter == 0);
    }
}

TEST(SmartTimer, ChangeQueryAndEndNotification) {
    Recorder r;
    nyTimerHandle h;
    smart_timer::create(h);
    smart_timer::setup(h.get(), 3, 5000, &Recorder::cb, &r, 4, 0);
    EXPECT_EQ(smart_timer::change(h.get(), 99, nullptr, nullptr, 99, 0, 10000), 1);
    EXPECT_EQ(smart_timer::getDue(h.get()), 5000);
    EXPECT_EQ(smart_timer::change(h.get(), 200, nullptr, nullptr, 0, 4, 10000), 1);
    EXPECT_EQ(smart_timer::getDue(h.get()), 10200);

    uint32_t interval = 0xAAAA, count = 0xBBBB;
    nyTimerCallback cb = nullptr;
    void* arg = nullptr;
    EXPECT_EQ(smart_timer::query(h.get(), &interval, &cb, &arg, &count, 0), 1);
    EXPECT_EQ(interval, 0xAAAAu);
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(smart_timer::query(h.get(), &interval, &cb, &arg, &count, 15), 1);
    EXPECT_EQ(interval, 200u);
    EXPECT_EQ(cb, &Recorder::cb);
    EXPECT_EQ(arg, &r);
    EXPECT_EQ(count, 4u);

    smart_timer::notifyEnd(h.get());
    smart_timer::setCancelled(h.get());
    EXPECT_EQ(smart_timer::change(h.get(), 0, nullptr, nullptr, 0, 0, 0), 0);
    smart_timer::notifyEnd(h.get());
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, 0);
    EXPECT_EQ(ev[1].kind, -1);
}

TEST(SmartTimer, HandlesCompareByDueAndShareTheRecord) {
    nyTimerHandle a, b;
    smart_timer::create(a);
    smart_timer::create(b);
    smart_timer::setup(a.get(), 1, 10, &Recorder::cb, nullptr, 1, 0);
    smart_timer::setup(b.get(), 2, 10, &Recorder::cb, nullptr, 1, 0);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a <= b && a >= b);
    smart_timer::setup(b.get(), 2, 11, &Recorder::cb, nullptr, 1, 0);
    EXPECT_TRUE(a < b && b > a && a != b);

    nyTimerHandle c = a;
    EXPECT_EQ(a.use_count(), 2);
    c.release();
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_TRUE(c.empty());
}

// A stopped worker queue returns from its loop at once, even with entries
// queued, and its destruction releases the queued references.
TEST(WorkerQueue, StoppedQueueReturnsAndReleasesItsEntries) {
    nyTimerHandle h;
    smart_timer::create(h);
    {
        thread_trigger q;
        q.push(h);
        q.push(h);
        EXPECT_EQ(h.use_count(), 3);
        EXPECT_EQ(q.queued(), 2u);
        q.stop();
        EXPECT_TRUE(q.isStopped());
        q.run();
        EXPECT_EQ(q.queued(), 2u);
    }
    EXPECT_EQ(h.use_count(), 1);
}

// ---------------------------------------------------------------------------
// The service on the real clock

TEST(TimerService, CountThreeFiresThreeTimesThenEnds) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    ASSERT_NE(s, nullptr);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 100, 3);
    ASSERT_EQ(id, 1u);
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ev[k].kind, 1);
        // Never early (a millisecond of clock rounding allowed); late only by
        // what a loaded machine may take.
        EXPECT_GE(ev[k].atMs, 100 * (k + 1) - 2) << k;
        EXPECT_LT(ev[k].atMs, 100 * (k + 1) + 5000) << k;
    }
    EXPECT_EQ(ev[3].kind, 0);
    EXPECT_EQ(nyTimerService::cancel(s, id), 0);
    nyTimerService::destroy(s);
}

TEST(TimerService, CountZeroOnlyEnds) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 20, 0);
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, 0);
    EXPECT_GE(ev[0].atMs, 18);
    nyTimerService::destroy(s);
}

TEST(TimerService, IdsAreReused) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 1u);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 2u);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 3u);
    EXPECT_EQ(nyTimerService::cancel(s, 2), 1);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 2u);
    EXPECT_EQ(nyTimerService::cancel(s, 3), 1);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 3u);
    EXPECT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1), 4u);
    EXPECT_EQ(s->liveCount(), 4u);
    nyTimerService::destroy(s);
    // Every timer ended once, with -1 for the cancelled and destroyed ones.
    EXPECT_EQ(r.count(2, -1), 2);
    EXPECT_EQ(r.count(3, -1), 2);
    EXPECT_EQ(r.count(1, -1), 1);
    EXPECT_EQ(r.count(4, -1), 1);
    EXPECT_EQ(r.snapshot().size(), 6u);
}

TEST(TimerService, CancelOfWaitingTimerEndsItBeforeReturning) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 600000, -1);
    EXPECT_EQ(nyTimerService::cancel(s, id), 1);
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, -1);
    // Ended: every operation on the id now fails.
    uint32_t interval = 0;
    EXPECT_EQ(nyTimerService::cancel(s, id), 0);
    EXPECT_EQ(nyTimerService::change(s, id, nullptr, nullptr, 5, 0, 4), 0);
    EXPECT_EQ(nyTimerService::query(s, id, nullptr, nullptr, &interval, nullptr, 4), 0);
    EXPECT_EQ(nyTimerService::cancel(s, 12345), 0);
    EXPECT_EQ(s->liveCount(), 0u);
    nyTimerService::destroy(s);
}

// A run may cancel its own timer: cancel returns 1 at once, the run finishes,
// then the timer ends with -1 and never runs again.
TEST(TimerService, CancelFromInsideTheCallback) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    std::atomic<int> runs{0};
    std::atomic<int> cancelResult{-5};
    std::atomic<bool> inRun{false};
    std::atomic<bool> endDuringRun{false};
    r.hook = [&](uint32_t id, int32_t kind) {
        if (kind == 1) {
            inRun = true;
            if (++runs == 2) cancelResult = nyTimerService::cancel(s, id);
            inRun = false;
        } else if (inRun) {
            endDuringRun = true;
        }
    };
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 10, -1);
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    EXPECT_EQ(cancelResult.load(), 1);
    EXPECT_FALSE(endDuringRun.load());
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, 1);
    EXPECT_EQ(ev[1].kind, 1);
    EXPECT_EQ(ev[2].kind, -1);
    nyTimerService::destroy(s);
    EXPECT_EQ(r.snapshot().size(), 3u);
}

// A run that cancels another, waiting timer sees that timer's end notification
// before cancel returns, and may schedule a new timer. The cancelled timer's id
// is free again by then, so the new timer gets it: each of the two is told
// apart by its end kind (-1 for the victim, 0 for the new one), never by the
// id alone, and the wait is for a state that lasts once reached.
TEST(TimerService, CallbacksMayUseTheServiceDuringARun) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    uint32_t victim = nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 1);
    std::atomic<uint32_t> scheduled{0};
    std::atomic<int> cancelled{-5};
    std::atomic<bool> acted{false};
    r.hook = [&](uint32_t id, int32_t kind) {
        if (id != victim && kind == 1 && !acted.exchange(true)) {
            cancelled = nyTimerService::cancel(s, victim);
            scheduled = nyTimerService::schedule(s, &Recorder::cb, &r, 5, 1);
        }
    };
    uint32_t actor = nyTimerService::schedule(s, &Recorder::cb, &r, 5, 1);
    ASSERT_TRUE(eventually([&] { return r.ends(actor) == 1 && scheduled && r.count(scheduled, 0) == 1; }));
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(scheduled.load(), victim);
    EXPECT_EQ(r.count(victim, -1), 1);
    EXPECT_EQ(r.count(scheduled, 1), 1);
    EXPECT_EQ(r.count(actor, 1), 1);
    EXPECT_EQ(r.count(actor, 0), 1);
    EXPECT_EQ(s->liveCount(), 0u);
    nyTimerService::destroy(s);
    EXPECT_EQ(r.snapshot().size(), 5u);
}

namespace {
// A clock that, once armed, holds the first reading taken on a service thread
// until the test opens the gate. The timing thread first reads the clock right
// after it has looked up the earliest due time, so holding it there keeps it
// between that look-up and its wait, with its lock held.
thread_local bool t_test_thread = false;
std::atomic<bool> g_clock_armed{false};
std::atomic<bool> g_clock_held{false};
Gate* g_clock_gate = nullptr;
int64_t gated_clock() {
    if (!t_test_thread && g_clock_armed.exchange(false)) {
        g_clock_held = true;
        g_clock_gate->wait();
    }
    return timer_monotonic_millis();
}
}  // namespace

// A timer scheduled while the timing thread has just taken a far-off timer as
// the earliest, and has not begun to wait for it yet, still wakes it: the new
// timer runs at its own due time, not after the far one.
TEST(TimerService, ScheduleWhileTheTimingThreadComputesItsWait) {
    Gate gate;
    g_clock_gate = &gate;
    g_clock_held = false;
    g_clock_armed = true;
    Recorder r;
    nyTimerService* s = nyTimerService::create(1, &gated_clock);
    ASSERT_NE(s, nullptr);
    // Scheduling wakes the timing thread, which then looks up the 600-second
    // timer and stops at its clock reading. Each schedule runs on a thread of
    // its own, since its wake-up request waits for the timing thread's lock.
    auto scheduleOnAThread = [&](int32_t interval, std::atomic<uint32_t>& id) {
        return std::thread([&, interval] {
            t_test_thread = true;
            id = nyTimerService::schedule(s, &Recorder::cb, &r, interval, 1);
        });
    };
    std::atomic<uint32_t> far{0}, soon{0};
    std::thread farScheduler = scheduleOnAThread(600000, far);
    EXPECT_TRUE(eventually([&] { return g_clock_held.load(); }));
    std::thread soonScheduler = scheduleOnAThread(5, soon);
    EXPECT_TRUE(eventually([&] { return s->waitingCount() == 2; }));
    gate.release();
    farScheduler.join();
    soonScheduler.join();
    ASSERT_NE(soon.load(), 0u);
    EXPECT_TRUE(eventually([&] { return r.count(soon, 0) == 1; }));
    EXPECT_EQ(r.count(soon, 1), 1);
    EXPECT_EQ(r.count(far, 1), 0);
    nyTimerService::destroy(s);
    EXPECT_EQ(r.count(far, -1), 1);
    EXPECT_EQ(r.snapshot().size(), 3u);
    g_clock_gate = nullptr;
}

// During its own run a timer is out of the due index: a change reaches only
// the record (a run added back keeps the timer going), and once it cancelled
// itself, change and query refuse it while a second cancel still answers 1.
TEST(TimerService, OwnTimerChangedOrCancelledDuringItsRun) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    std::atomic<uint32_t> extended{0}, quitter{0};
    std::atomic<int> changeResult{-5}, cancelResult{-5}, changeAfterCancel{-5}, queryAfterCancel{-5},
        cancelAgain{-5};
    std::atomic<bool> extendedOnce{false};
    r.hook = [&](uint32_t id, int32_t kind) {
        if (kind != 1) return;
        if (id == extended.load() && !extendedOnce.exchange(true)) {
            changeResult = nyTimerService::change(s, id, nullptr, nullptr, 0, 1, nyTimerService::FIELD_COUNT);
        } else if (id == quitter.load()) {
            cancelResult = nyTimerService::cancel(s, id);
            uint32_t interval = 0xAAAA;
            changeAfterCancel = nyTimerService::change(s, id, nullptr, nullptr, 0, 0, 0);
            queryAfterCancel = nyTimerService::query(s, id, nullptr, nullptr, &interval, nullptr, 0);
            cancelAgain = nyTimerService::cancel(s, id);
            EXPECT_EQ(interval, 0xAAAAu);
        }
    };
    // The ids are known before the timers can run: 1 and 2 on a fresh service.
    extended = 1;
    quitter = 2;
    ASSERT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 5, 1), 1u);
    ASSERT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 5, -1), 2u);
    ASSERT_TRUE(eventually([&] { return r.ends(1) == 1 && r.ends(2) == 1; }));
    EXPECT_EQ(changeResult.load(), 1);
    EXPECT_EQ(r.count(1, 1), 2);
    EXPECT_EQ(r.count(1, 0), 1);
    EXPECT_EQ(cancelResult.load(), 1);
    EXPECT_EQ(changeAfterCancel.load(), 0);
    EXPECT_EQ(queryAfterCancel.load(), 0);
    EXPECT_EQ(cancelAgain.load(), 1);
    EXPECT_EQ(r.count(2, 1), 1);
    EXPECT_EQ(r.count(2, -1), 1);
    nyTimerService::destroy(s);
    EXPECT_EQ(r.snapshot().size(), 5u);
}

TEST(TimerService, ChangeAndQueryOfAWaitingTimer) {
    Recorder r;
    nyTimerService* s = nyTimerService::create(2);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 600000, 5);
    uint32_t interval = 0, count = 0;
    nyTimerCallback cb = nullptr;
    void* arg = nullptr;
    EXPECT_EQ(nyTimerService::query(s, id, &cb, &arg, &interval, &count, 15), 1);
    EXPECT_EQ(interval, 600000u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(cb, &Recorder::cb);
    EXPECT_EQ(arg, &r);
    EXPECT_EQ(nyTimerService::change(s, id, nullptr, nullptr, 0, 0, 0), 1);
    // Re-armed to 20 ms from now with a single run left.
    EXPECT_EQ(nyTimerService::update(s, id, 20, nullptr, nullptr, 1, 4 | 8), 1);
    interval = count = 0;
    EXPECT_EQ(nyTimerService::query(s, id, 4 | 8, &interval, &cb, &arg, &count), 1);
    EXPECT_EQ(interval, 20u);
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    EXPECT_EQ(r.count(id, 1), 1);
    EXPECT_EQ(r.count(id, 0), 1);
    nyTimerService::destroy(s);
}

TEST(TimerService, StartOnAStartedServiceFails) {
    nyTimerService* s = nyTimerService::create(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nyTimerService::start(s, 2), 0);
    EXPECT_FALSE(nyTimerService::isStopping(s));
    nyTimerService::destroy(s);
    nyTimerService::destroy(nullptr);
}

// Destroy with timers waiting, queued and running: each ends exactly once
// with -1, the running and queued ones after their run, and destroy returns
// only when all have ended. Runs during the stop may not schedule.
TEST(TimerService, DestroyEndsWaitingQueuedAndRunningTimers) {
    Recorder r;
    Gate gate;
    nyTimerService* s = nyTimerService::create(1);
    std::atomic<uint32_t> running{0};
    std::atomic<int> scheduleDuringStop{-5};
    std::atomic<uint32_t> queuedId{0};
    r.hook = [&](uint32_t id, int32_t kind) {
        if (kind != 1) return;
        if (id == running.load()) {
            gate.wait();
        } else if (id == queuedId.load()) {
            scheduleDuringStop = static_cast<int>(nyTimerService::schedule(s, &Recorder::cb, &r, 1, 1));
        }
    };
    // Assign the ids before the timers can fire.
    running = 1;
    queuedId = 2;
    ASSERT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 1, -1), 1u);
    ASSERT_TRUE(eventually([&] { return r.count(1, 1) == 0 && s->waitingCount() == 0; }));
    ASSERT_EQ(nyTimerService::schedule(s, &Recorder::cb, &r, 1, -1), 2u);
    uint32_t waiting = nyTimerService::schedule(s, &Recorder::cb, &r, 600000, -1);
    // Timer 2 has left the due index but cannot run: the only worker is held.
    ASSERT_TRUE(eventually([&] { return s->waitingCount() == 1; }));

    std::atomic<bool> destroyed{false};
    std::thread stopper([&] {
        nyTimerService::destroy(s);
        destroyed = true;
    });
    ASSERT_TRUE(eventually([&] { return r.count(waiting, -1) == 1; }));
    EXPECT_FALSE(destroyed.load());
    gate.release();
    stopper.join();
    for (uint32_t id : {1u, 2u, waiting}) {
        EXPECT_EQ(r.count(id, -1), 1) << id;
        EXPECT_EQ(r.count(id, 0), 0) << id;
    }
    EXPECT_EQ(r.count(2, 1), 1);
    EXPECT_EQ(scheduleDuringStop.load(), 0);
}

// A run may call start while the service is being destroyed: the service is
// started already, so start answers 0 and leaves the stop under way, and the
// run cannot schedule anything.
TEST(TimerService, StartDuringShutdownLeavesTheServiceStopping) {
    Recorder r;
    Gate gate;
    nyTimerService* s = nyTimerService::create(1);
    std::atomic<int> startResult{-5};
    std::atomic<uint32_t> scheduled{99};
    r.hook = [&](uint32_t, int32_t kind) {
        if (kind != 1) return;
        gate.wait();
        startResult = nyTimerService::start(s, 2);
        scheduled = nyTimerService::schedule(s, &Recorder::cb, &r, 1, 1);
    };
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 1, 1);
    ASSERT_TRUE(eventually([&] { return s->waitingCount() == 0; }));
    std::atomic<bool> destroyed{false};
    std::thread stopper([&] {
        nyTimerService::destroy(s);
        destroyed = true;
    });
    ASSERT_TRUE(eventually([&] { return nyTimerService::isStopping(s); }));
    gate.release();
    if (!eventually([&] { return destroyed.load(); })) {
        stopper.detach();
        FAIL() << "destroy did not return";
    }
    stopper.join();
    EXPECT_EQ(startResult.load(), 0);
    EXPECT_EQ(scheduled.load(), 0u);
    EXPECT_EQ(r.count(id, 1), 1);
    EXPECT_EQ(r.count(id, -1), 1);
}

// Many stops while timers are ending on the workers at the same moment must
// never hang, and every timer still ends exactly once. Ids are reused within a
// round, so each timer counts its own calls.
TEST(TimerService, ShutdownRacingTimerEndsNeverDeadlocks) {
    for (int round = 0; round < 150; ++round) {
        nyTimerService* s = nyTimerService::create(2);
        ASSERT_NE(s, nullptr);
        TimerTally counters[8];
        for (int i = 0; i < 6; ++i) nyTimerService::schedule(s, &TimerTally::cb, &counters[i], i % 3, 1 + i % 2);
        nyTimerService::schedule(s, &TimerTally::cb, &counters[6], 0, -1);
        nyTimerService::schedule(s, &TimerTally::cb, &counters[7], 600000, -1);
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
        nyTimerService::destroy(s);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(counters[i].ends.load(), 1) << "round " << round << " timer " << i;
        EXPECT_EQ(counters[6].lastEnd.load(), -1);
        EXPECT_EQ(counters[7].lastEnd.load(), -1);
    }
}

// ---------------------------------------------------------------------------
// The service on a hand-moved clock

TEST(TimerServiceFakeClock, PeriodicRunsKeepTheirGridAfterAnOverrun) {
    g_fake_now = 1000;
    Recorder r;
    nyTimerService* s = nyTimerService::create(1, &fake_clock);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 100, 3);
    g_fake_now = 1100;
    ASSERT_TRUE(eventually([&] { return r.count(id, 1) == 1; }));
    // The clock jumps past the next due time (1200): that run follows at once.
    g_fake_now = 1250;
    ASSERT_TRUE(eventually([&] { return r.count(id, 1) == 2; }));
    // The third run is due at 1300 on the grid, not 100 ms after the overrun.
    g_fake_now = 1300;
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].fakeNow, 1100);
    EXPECT_EQ(ev[1].fakeNow, 1250);
    EXPECT_EQ(ev[2].fakeNow, 1300);
    EXPECT_EQ(ev[3].kind, 0);
    nyTimerService::destroy(s);
}

TEST(TimerServiceFakeClock, EqualDueTimesFireInScheduleOrder) {
    g_fake_now = 5000;
    Recorder r;
    nyTimerService* s = nyTimerService::create(1, &fake_clock);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(nyTimerService::schedule(s, &Recorder::cb, &r, 50, 1));
    g_fake_now = 5050;
    ASSERT_TRUE(eventually([&] { return r.snapshot().size() == 10; }));
    std::vector<uint32_t> runOrder;
    for (auto& e : r.snapshot())
        if (e.kind == 1) runOrder.push_back(e.id);
    EXPECT_EQ(runOrder, ids);
    nyTimerService::destroy(s);
}

TEST(TimerServiceFakeClock, ChangeRearmsAWaitingTimerFromNow) {
    g_fake_now = 0 + 10000;
    Recorder r;
    nyTimerService* s = nyTimerService::create(1, &fake_clock);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 1000, 1);
    g_fake_now = 10500;
    EXPECT_EQ(nyTimerService::change(s, id, nullptr, nullptr, 50, 0, 4), 1);
    g_fake_now = 10550;
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    auto ev = r.snapshot();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].fakeNow, 10550);
    nyTimerService::destroy(s);
}

TEST(TimerServiceFakeClock, UnlimitedTimerRunsUntilCancelled) {
    g_fake_now = 20000;
    Recorder r;
    nyTimerService* s = nyTimerService::create(2, &fake_clock);
    uint32_t id = nyTimerService::schedule(s, &Recorder::cb, &r, 10, -1);
    for (int k = 1; k <= 4; ++k) {
        g_fake_now = 20000 + 10 * k;
        ASSERT_TRUE(eventually([&] { return r.count(id, 1) == k; }));
        ASSERT_TRUE(eventually([&] { return s->waitingCount() == 1; }));
    }
    EXPECT_EQ(nyTimerService::cancel(s, id), 1);
    EXPECT_EQ(r.count(id, -1), 1);
    EXPECT_EQ(r.count(id, 1), 4);
    nyTimerService::destroy(s);
    EXPECT_EQ(r.snapshot().size(), 5u);
}

// ---------------------------------------------------------------------------
// The library's timer service

TEST(TimerServiceGlobal, StartsOnceAndStops) {
    ASSERT_EQ(global_timer_service, nullptr);
    EXPECT_TRUE(timer_service_start(2));
    nyTimerService* first = global_timer_service;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(timer_service_started);
    EXPECT_TRUE(timer_service_start(5));
    EXPECT_EQ(global_timer_service, first);
    Recorder r;
    uint32_t id = nyTimerService::schedule(first, &Recorder::cb, &r, 5, 1);
    ASSERT_TRUE(eventually([&] { return r.ends(id) == 1; }));
    timer_service_stop();
    EXPECT_EQ(global_timer_service, nullptr);
}

// A service whose threads cannot be started is not created; the library's
// starter then reports failure, records nothing, and a later call tries again.
TEST(TimerServiceGlobal, FailedStartRecordsNothingAndCanBeRetried) {
    ASSERT_EQ(global_timer_service, nullptr);
    {
        nytest::ThreadCreationFails noThreads;
        EXPECT_EQ(nyTimerService::create(2), nullptr);
        EXPECT_FALSE(timer_service_start(2));
        EXPECT_EQ(global_timer_service, nullptr);
        EXPECT_FALSE(timer_service_started);
    }
    ASSERT_TRUE(timer_service_start(2));
    ASSERT_NE(global_timer_service, nullptr);
    EXPECT_TRUE(timer_service_started);
    TimerTally t;
    nyTimerService::schedule(global_timer_service, &TimerTally::cb, &t, 1, 1);
    ASSERT_TRUE(eventually([&] { return t.ends.load() == 1; }));
    EXPECT_EQ(t.runs.load(), 1);
    timer_service_stop();
    EXPECT_EQ(global_timer_service, nullptr);
}
