#include "forceinline.h"
#include "monitor.h"
#include "monitorfast.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "object.h"

namespace quarnvm {

namespace {

using monitorbits::CONTENDED;
using monitorbits::HELD;
using monitorbits::LET_GO_OWED;
using monitorbits::LET_GO_WAKE;
using monitorbits::OWED;
using monitorbits::SLEEPER;
using monitorbits::WAKING;

inline uintptr_t threadToken() { return monitorThreadToken(); }

// Rounds a thread spins on a held lock before it sleeps: on one processor
// the holder cannot go on while the thread spins, so none there.
int spinRounds() {
    static const int rounds = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
        return CPU_COUNT(&set) > 1 ? 100 : 0;
    }();
    return rounds;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes up to count of the threads sleeping on the word.
void futexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

bool tryTake(ObjectMonitor* m) {
    uint64_t s = m->state.load(std::memory_order_relaxed);
    while (!(s & HELD)) {
        if (m->state.compare_exchange_weak(s, s | HELD, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool spinToTake(ObjectMonitor* m) {
    for (int i = spinRounds(); i > 0; --i) {
        relax();
        if (!(m->state.load(std::memory_order_relaxed) & HELD) && tryTake(m)) return true;
    }
    return false;
}

// Every running thread of the process made to pass a full memory barrier
// (only called where monitorUnlockByStore is set).
void barrierOnEveryThread() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

// Whether the barrier above can be had: asked once, at start-up, before
// any thread of the program runs.
bool registerBarrier() {
    const long offered = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (offered < 0 || !(offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Takes a held lock, sleeping while another thread holds it.  A woken
// thread clears the waking bit whatever it then finds, so that the next
// unlock wakes another sleeper only once this one has had its try: a
// thread that gives the lock back and takes it again at once does not
// wake (and give way to) a sleeper each time.
//
// While the waking bit is set, the thread woken (or one on its way to
// sleep, which then does not sleep) is bound to come and clear it; so every
// thread counted in as a sleeper when a wake-up is sent must see it.  A
// sleeper reads the wake-up count before it counts itself in and sleeps only
// while the count is still that: a wake-up sent after it counted in moves
// the count first, so it either does not sleep or is in the queue the
// wake-up takes one from.  (The state word cannot serve: it may come back
// to the very value the sleeper counted in with, the waking bit set by a
// wake-up that found nobody asleep yet, and then nothing would wake it.)
void sleepUntilTaken(ObjectMonitor* m) {
    for (;;) {
        if (spinToTake(m)) return;
        const uint32_t seen = m->wakeups.load(std::memory_order_relaxed);
        uint64_t s = m->state.load(std::memory_order_relaxed);
        if (!(s & HELD)) {
            if (m->state.compare_exchange_weak(s, s | HELD, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        // Release: a wake-up that finds this thread counted has seen it read
        // the count (the waker's acquire), so it moves the count past `seen`.
        // Where unlocks may go by store on several processors, the word is
        // marked as slept on lately too (see letMonitorGo).
        const bool mark = monitorUnlockByStore && spinRounds() > 0;
        const uint64_t counted = (s | (mark ? CONTENDED : 0)) + SLEEPER;
        if (!m->state.compare_exchange_weak(s, counted, std::memory_order_release, std::memory_order_relaxed))
            continue;
        // The first to count in on an unmarked word (on one processor,
        // every one): an unlock by store may have read the word before, so
        // after the barrier its store is seen, and a lock found free is not
        // slept on (the count is taken out below, as after a wake-up).
        const bool first = monitorUnlockByStore && !(s & CONTENDED);
        if (!first || (barrierOnEveryThread(), m->state.load(std::memory_order_relaxed) & HELD))
            futexWait(m->wakeups, seen);
        s = m->state.load(std::memory_order_relaxed);
        for (;;) {
            bool take = !(s & HELD);
            uint64_t next = ((s - SLEEPER) & ~WAKING) | (take ? HELD : 0);
            if (m->state.compare_exchange_weak(s, next, std::memory_order_acquire, std::memory_order_relaxed)) {
                if (take) return;
                break;
            }
        }
    }
}

void takeMonitor(ObjectMonitor* m, uintptr_t self) {
    if (!tryTake(m) && !spinToTake(m)) sleepUntilTaken(m);
    m->holder.store(self, std::memory_order_relaxed);
    m->depth = 1;
}

// After an unlock that left sleepers: a sleeper is woken unless one woken
// before has not had its try yet, or another thread took the lock meanwhile
// (its unlock wakes then).
}  // namespace

bool monitorUnlockByStore = registerBarrier();

[[gnu::noinline]] void wakeMonitorSleeper(ObjectMonitor* m, uint64_t s) {
    while (s >= SLEEPER && !(s & (WAKING | HELD))) {
        if (m->state.compare_exchange_weak(s, s | WAKING, std::memory_order_acquire, std::memory_order_relaxed)) {
            m->wakeups.fetch_add(1, std::memory_order_relaxed);
            futexWake(m->wakeups, 1);
            return;
        }
    }
}

[[gnu::noinline]] uint32_t afterMonitorLetGo(ObjectMonitor* m, uint32_t upper) {
    constexpr uint32_t waking = uint32_t(WAKING >> 32), owed = uint32_t(OWED >> 32), sleeper = uint32_t(SLEEPER >> 32);
    uint32_t more = upper >= sleeper && !(upper & waking) ? LET_GO_WAKE : 0;
    if (upper & owed) {
        uint64_t s = m->state.load(std::memory_order_relaxed);
        while (s & OWED) {
            if (m->state.compare_exchange_weak(s, s & ~OWED, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                more |= LET_GO_OWED;
                break;
            }
        }
    }
    return more;
}

std::atomic<bool> monitorsMade{false};

namespace {
inline void wakeASleeper(ObjectMonitor* m, uint64_t s) { wakeMonitorSleeper(m, s); }

// The last scope's unlock for a wait: true when the monitor's kept
// reference is now the caller's to drop (LET_GO_OWED).  By a
// read-modify-write, as a kept entry's last unlock: the waiting thread may
// hold the monitor through one, and a release may mark the word meanwhile
// (see letMonitorGo).
bool giveMonitorBack(ObjectMonitor* m) {
    m->holder.store(0, std::memory_order_relaxed);
    const uint32_t more = letMonitorGoAtomically(m);
    if (more & LET_GO_WAKE) wakeASleeper(m, m->state.load(std::memory_order_relaxed));
    return (more & LET_GO_OWED) != 0;
}

// The object's monitor as it stands: made once and kept until the object
// is cleared, so it is read without the guard of its making.
ObjectMonitor* existingMonitor(Object* o) {
    return o->madeMonitor();
}

ObjectRwLock* existingRwLock(Object* o) {
    return o->madeRwLock();
}

// ---- reader-writer locks ----
// The state word (ObjectRwLock::state).
constexpr uint32_t WRITE_HELD = 1, RW_SLEEPERS = 2, READER = 4;

bool tryRead(ObjectRwLock* l) {
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while (!(s & WRITE_HELD)) {
        if (l->state.compare_exchange_weak(s, s + READER, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool tryWrite(ObjectRwLock* l) {
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while ((s & ~RW_SLEEPERS) == 0) {
        if (l->state.compare_exchange_weak(s, s | WRITE_HELD, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Spins briefly, then sleeps until the lock can be taken.  A sleeper marks
// the state word in the same compare-and-swap that saw the lock held, after
// reading the wake-up count it sleeps on; the release that follows sees the
// mark and moves the count on, so the sleep either does not begin or ends.
// Sleepers wait on the count, not on the state word: readers coming and
// going change the state word all the time and would cut every sleep short.
void sleepUntilRwTaken(ObjectRwLock* l, bool write) {
    for (;;) {
        for (int i = spinRounds(); i > 0; --i) {
            relax();
            if (write ? tryWrite(l) : tryRead(l)) return;
        }
        if (write ? tryWrite(l) : tryRead(l)) return;
        const uint32_t seen = l->wakeups.load(std::memory_order_acquire);
        uint32_t s = l->state.load(std::memory_order_relaxed);
        const bool blocked = write ? (s & ~RW_SLEEPERS) != 0 : (s & WRITE_HELD) != 0;
        if (!blocked) continue;
        if (!(s & RW_SLEEPERS) &&
            !l->state.compare_exchange_weak(s, s | RW_SLEEPERS, std::memory_order_relaxed, std::memory_order_relaxed))
            continue;
        futexWait(l->wakeups, seen);
    }
}

// After a release that may let others in: every sleeper is woken to try
// again (the ones that still cannot go in mark the word anew).
void wakeRwSleepers(ObjectRwLock* l, uint32_t s) {
    while (s & RW_SLEEPERS) {
        if (l->state.compare_exchange_weak(s, s & ~RW_SLEEPERS, std::memory_order_relaxed, std::memory_order_relaxed)) {
            l->wakeups.fetch_add(1, std::memory_order_release);
            futexWake(l->wakeups, INT32_MAX);
            return;
        }
    }
}

bool takeRwAtOnce(ObjectRwLock* l, bool write, uintptr_t self) {
    if (l->writer.load(std::memory_order_relaxed) == self) {
        ++l->writeDepth;
        return true;
    }
    if (!(write ? tryWrite(l) : tryRead(l))) return false;
    if (write) {
        l->writer.store(self, std::memory_order_relaxed);
        l->writeDepth = 1;
    }
    return true;
}

// lockread and lockwrite.  The writer taking it again (either way) only
// counts; everyone else takes it at once when it is free for the kind, or
// spins and then sleeps where the debugger sees the thread blocked.
void lockRw(Context* ctx, ObjectRwLock* l, bool write) {
    uintptr_t self = threadToken();
    if (takeRwAtOnce(l, write, self)) return;
#ifdef QUARN_DEBUG_SUPPORT
    ctx->enterBlocking();
    sleepUntilRwTaken(l, write);
    ctx->leaveBlocking();
#else
    (void)ctx;
    sleepUntilRwTaken(l, write);
#endif
    if (write) {
        l->writer.store(self, std::memory_order_relaxed);
        l->writeDepth = 1;
    }
}

// unlockread and unlockwrite: the writer's scopes end one by one, the last
// one lets the lock go; a reader's ends its read.  With neither a writer's
// scope of this thread nor a read counted, nothing changes.
void unlockRw(ObjectRwLock* l) {
    if (l->writer.load(std::memory_order_relaxed) == threadToken()) {
        if (--l->writeDepth != 0) return;
        l->writer.store(0, std::memory_order_relaxed);
        uint32_t s = l->state.fetch_and(~WRITE_HELD, std::memory_order_release) & ~WRITE_HELD;
        wakeRwSleepers(l, s);
        return;
    }
    uint32_t s = l->state.load(std::memory_order_relaxed);
    for (;;) {
        if (s < READER) return;
        if (l->state.compare_exchange_weak(s, s - READER, std::memory_order_release, std::memory_order_relaxed)) break;
    }
    s -= READER;
    if (s < READER) wakeRwSleepers(l, s);
}

// Waits on the monitor's condition as a wait on a condition with a
// recursive mutex does: a thread that does not hold the monitor returns at
// once with an error; one that holds it once lets it go for the wait and
// takes it again after; one that holds it more than once keeps it.
//
// The held monitor keeps its object (see monitorKeepsReleased), the free one
// does not: a thread letting it go for the wait counts a root reference of
// its own until it holds it again, so that the object's last reference may
// go meanwhile (the member the wait's operand came from overwritten).  Given
// back after the monitor is taken again, that reference, if it is the last,
// leaves the object to the monitor as any other would.
int conditionWait(Object* o, ObjectMonitor* m, const timespec* deadline) {
    uintptr_t self = threadToken();
    if (m->holder.load(std::memory_order_relaxed) != self) return EPERM;
    bool letGo = m->depth == 1;
    if (letGo) o->addRootReference();
    // Under the condition's mutex from before the monitor is let go until
    // the wait has begun: a notify in between is not lost.
    pthread_mutex_lock(&m->conditionMutex);
    m->waiters.fetch_add(1);
    // The monitor's kept reference is not the last: the wait's is left.
    if (letGo && giveMonitorBack(m)) o->dropRootReference();
    int rc = deadline ? pthread_cond_timedwait(&m->condition, &m->conditionMutex, deadline)
                      : pthread_cond_wait(&m->condition, &m->conditionMutex);
    m->waiters.fetch_sub(1);
    pthread_mutex_unlock(&m->conditionMutex);
    if (letGo) {
        takeMonitor(m, self);
        o->dropRootReference();
    }
    return rc;
}

// lock, past the fast forms: spinning, then sleeping where the debugger
// sees the thread blocked.
[[gnu::noinline]] void lockMonitorSlow(Context* ctx, ObjectMonitor* m, uintptr_t self) {
    if (!tryTake(m) && !spinToTake(m)) {
#ifdef QUARN_DEBUG_SUPPORT
        ctx->enterBlocking();
        sleepUntilTaken(m);
        ctx->leaveBlocking();
#else
        (void)ctx;
        sleepUntilTaken(m);
#endif
    }
    m->holder.store(self, std::memory_order_relaxed);
    m->depth = 1;
}

// lock: taken again by its holder, or free and taken with one
// compare-and-swap; anything else goes the slow way.  The swap starts from
// the word as read, not from 0: while threads sleep on a free lock (their
// count is in the word) a swap from 0 would fail and cost a second one.
QUARN_FORCE_INLINE inline void takeUnheldMonitor(Context* ctx, ObjectMonitor* m, uintptr_t self);

QUARN_FORCE_INLINE inline void lockMonitor(Context* ctx, ObjectMonitor* m) {
    uintptr_t self = threadToken();
    if (m->holder.load(std::memory_order_relaxed) == self) {
        ++m->depth;
        return;
    }
    takeUnheldMonitor(ctx, m, self);
}

// lock by a thread that does not hold the monitor.
QUARN_FORCE_INLINE inline void takeUnheldMonitor(Context* ctx, ObjectMonitor* m, uintptr_t self) {
    uint64_t s = m->state.load(std::memory_order_relaxed);
    if ((s & HELD) ||
        !m->state.compare_exchange_strong(s, s | HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
        lockMonitorSlow(ctx, m, self);
        return;
    }
    m->holder.store(self, std::memory_order_relaxed);
    m->depth = 1;
}

// unlock by the holder: the last of its scopes gives the lock back, and
// only a lock with sleepers takes the slow way to wake one.  True when the
// root reference the monitor kept for its object is the caller's to drop
// (see monitorKeepsReleased).
QUARN_FORCE_INLINE inline bool unlockMonitorOnce(ObjectMonitor* m) {
    // As a recursive mutex: only its holder gives it back.
    if (m->holder.load(std::memory_order_relaxed) != threadToken()) return false;
    if (--m->depth != 0) return false;
    m->holder.store(0, std::memory_order_relaxed);
    const uint32_t more = letMonitorGo(m);
    if (more == 0) [[likely]]
        return false;
    if (more & LET_GO_WAKE) wakeASleeper(m, m->state.load(std::memory_order_relaxed));
    return (more & LET_GO_OWED) != 0;
}

// unlock of a kept entry by the holder (as unlockMonitorOnce): given back
// in one compare-and-swap when nothing else is in the word; else the entry
// counts its object first, as letKeptMonitorGo asks, and the reference the
// monitor kept, if any, goes at once (not the last one).
void unlockKeptOnce(MonitorEntry& entry, ObjectMonitor* m) {
    if (m->holder.load(std::memory_order_relaxed) != threadToken()) return;
    if (--m->depth != 0) return;
    m->holder.store(0, std::memory_order_relaxed);
    if (letKeptMonitorGo(m)) [[likely]]
        return;
    entry.object->addRootReference();
    entry.counted = true;
    const uint32_t more = letMonitorGoAtomically(m);
    if (more & LET_GO_WAKE) wakeASleeper(m, m->state.load(std::memory_order_relaxed));
    if (more & LET_GO_OWED) entry.object->dropRootReference();
}

}  // namespace

bool monitorTryLock(ObjectMonitor* m) {
    uintptr_t self = threadToken();
    if (m->holder.load(std::memory_order_relaxed) == self) {
        ++m->depth;
        return true;
    }
    if (!tryTake(m)) return false;
    m->holder.store(self, std::memory_order_relaxed);
    m->depth = 1;
    return true;
}

bool monitorUnlockOnce(ObjectMonitor* m) { return unlockMonitorOnce(m); }

namespace {
// The object's monitor when this thread holds it already, taken once more
// (a scope inside a scope on the same object); null, nothing done, when the
// thread does not hold it.  The entry of the outer scope sits below the new
// one on the monitor stack and is undone after it, so the object stays
// alive for the new entry without a root reference of its own.
QUARN_FORCE_INLINE inline ObjectMonitor* retakeHeldMonitor(Object* o) {
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr || m->holder.load(std::memory_order_relaxed) != threadToken()) return nullptr;
    ++m->depth;
    return m;
}

QUARN_FORCE_INLINE inline void takeEntry(Context* ctx, MonitorEntry& entry, Object* object, int32_t kind) {
    entry.object = object;
    entry.lockKind = kind;
    entry.counted = true;
    if (kind == MONITOR_MUTEX && retakeHeldMonitor(object)) {
        entry.counted = false;
        return;
    }
    object->addRootReference();
    // The locks are taken outside every spin word: they may block.
    switch (kind) {
        case MONITOR_MUTEX: {
            ObjectMonitor* m = existingMonitor(object);
            lockMonitor(ctx, m ? m : object->ensureMonitor());
            break;
        }
        case MONITOR_READ: lockRw(ctx, object->ensureRwLock(), false); break;
        case MONITOR_WRITE: lockRw(ctx, object->ensureRwLock(), true); break;
        default: break;
    }
}

// The entry's lock given back, its object left as it is; the entry is
// counted after it when the monitor handed it the reference it kept.
QUARN_FORCE_INLINE inline void unlockEntry(MonitorEntry& entry) {
    Object* o = entry.object;
    if (o == nullptr) return;
    switch (entry.lockKind) {
        case MONITOR_MUTEX:
            if (ObjectMonitor* m = existingMonitor(o)) {
                if (entry.kept) unlockKeptOnce(entry, m);
                else if (unlockMonitorOnce(m)) [[unlikely]]
                    entry.counted = true;
            }
            break;
        case MONITOR_READ:
        case MONITOR_WRITE:
            if (ObjectRwLock* l = existingRwLock(o)) unlockRw(l);
            break;
        default: break;
    }
}

QUARN_FORCE_INLINE inline void releaseEntry(MonitorEntry& entry) {
    Object* o = entry.object;
    if (o == nullptr) return;
    unlockEntry(entry);
    entry.object = nullptr;
    if (entry.counted) o->dropRootReference();
}
}  // namespace

void Context::enterMonitor(MonitorEntry& entry, Object* object, int32_t kind) { takeEntry(this, entry, object, kind); }

bool rwTryLock(ObjectRwLock* l, bool write) { return takeRwAtOnce(l, write, threadToken()); }

void rwUnlockOnce(ObjectRwLock* l) { unlockRw(l); }

Object* monitorOperand(Context* ctx, const ValueSlot& operand) {
    uint8_t k = operand.kind();
    if (k == VT_VOID) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    gcObject* o = operand.object();
    if (o == nullptr || isExactly<Context>(o) || isExactly<Closesure>(o)) {
        ctx->raiseIllegalArgument(nystl::nystring("type can not use for synchronized"));
        return nullptr;
    }
    return static_cast<Object*>(o);
}

namespace {
bool lockableObject(const gcObject* g) { return monitorApplies(g); }

// The monitor m already held by this thread (self), taken once more: the
// entry of the outer scope keeps the object, so the new one takes no
// reference of its own (see retakeHeldMonitor).  False, nothing done, when
// the thread does not hold it.
QUARN_FORCE_INLINE inline bool pushRetaken(Context* ctx, Object* o, ObjectMonitor* m, uintptr_t self) {
    if (m == nullptr || m->holder.load(std::memory_order_relaxed) != self) return false;
    ++m->depth;
    ctx->monitorStack.push(MonitorEntry{o, MONITOR_MUTEX, false});
    return true;
}

// The monitor (m, or made now when null) of an object kept alive for the
// entry (by its root reference when counted) that this thread does not
// hold, taken, and the entry pushed.
QUARN_FORCE_INLINE inline void lockReferenced(Context* ctx, Object* o, ObjectMonitor* m, uintptr_t self,
                                              bool counted = true) {
    if (m == nullptr) m = o->ensureMonitor();
    takeUnheldMonitor(ctx, m, self);
    ctx->monitorStack.push(MonitorEntry{o, MONITOR_MUTEX, counted});
}
}  // namespace

bool monitorLockObject(Context* ctx, gcObject* held, bool kept) {
    if (!lockableObject(held)) return false;
    Object* o = static_cast<Object*>(held);
    ObjectMonitor* m = existingMonitor(o);
    const uintptr_t self = threadToken();
    if (pushRetaken(ctx, o, m, self)) return true;
    if (!kept) held->addRootReference();
    lockReferenced(ctx, o, m, self, !kept);
    return true;
}

bool monitorLockHandedRegister(Context* ctx, ValueSlot& r0) {
    gcObject* held = reinterpret_cast<gcObject*>(uintptr_t(r0.payload));
    if (!lockableObject(held)) return false;
    Object* o = static_cast<Object*>(held);
    ObjectMonitor* m = existingMonitor(o);
    const uintptr_t self = threadToken();
    // Taken again: the outer entry keeps the object, the register its count.
    if (pushRetaken(ctx, o, m, self)) return true;
    lockReferenced(ctx, o, m, self);
    r0.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
    return true;
}

bool monitorLockMember(Context* ctx, const ValueSlot& member) {
    // Another thread may store into the member meanwhile: the object is
    // read and referenced while no writer can hold the slot (the short hold
    // of its spin word, or its reader lock when that is busy), as a copy of
    // the member would be.
    const bool shared = member.isShared();
    const bool held = shared && member.tryHoldShort();
    if (shared && !held) member.lockRead();
    gcObject* g = member.object();
    const bool lockable = lockableObject(g);
    Object* o = static_cast<Object*>(g);
    // Read while the member still holds the object: a monitor this thread
    // holds already is taken again without a reference (see retakeHeldMonitor).
    ObjectMonitor* m = lockable ? existingMonitor(o) : nullptr;
    const uintptr_t self = threadToken();
    const bool again = m != nullptr && m->holder.load(std::memory_order_relaxed) == self;
    // A free monitor is taken while the member still holds the object, and
    // then keeps it itself (see monitorKeepsReleased): the entry needs no
    // reference.  Not in the debug shell, where a debugger reads the counts
    // a counted entry leaves.
    bool taken = false;
#ifndef QUARN_DEBUG_SUPPORT
    if (m != nullptr && !again && tryTake(m)) {
        taken = true;
        m->holder.store(self, std::memory_order_relaxed);
        m->depth = 1;
    }
#endif
    if (lockable && !again && !taken) g->addRootReference();
    if (held) member.releaseShort();
    else if (shared) member.unlockRead();
    if (!lockable) return false;
    if (again || taken) {
        if (again) ++m->depth;
        ctx->monitorStack.push(MonitorEntry{o, MONITOR_MUTEX, false, taken});
    } else {
        lockReferenced(ctx, o, m, self);
    }
    return true;
}

bool monitorHeldOn(const gcObject* object) {
    if (!monitorApplies(object)) return false;
    const Object* o = static_cast<const Object*>(object);
    // The side record of an object without a monitor may go at any time;
    // one with a monitor goes only while no marking runs (releaseSide).
    if (!o->monitorMade.load(std::memory_order_acquire)) return false;
    const ObjectMonitor* m = monitorMadeFor(o);
    return m != nullptr && (m->state.load(std::memory_order_acquire) & HELD);
}

// Called by a release, which holds the object's last count (ONE_ROOT, its
// own).  Nothing then reaches the object through a reference: only a thread
// holding its monitor through a kept entry does, through that entry's
// borrowed register, and such a thread may count it anew inside the scope
// (for a wait on it, or before an unlock that touches the monitor once it
// is free, see letKeptMonitorGo).  Whatever a holder does to
// the object and its monitor comes before its unlock, which releases the
// state word; so the word is read first, with acquire, and the count after.
//
// The monitor free: the read acquires the unlock that freed it, so every
// count the last holder added shows in the count read next.  Above ONE_ROOT,
// the object was reached again: the release's count goes as any other does
// (the last holder of one releases the object in its turn) and this release
// stops.  At ONE_ROOT, nothing can reach the object any more (a free
// monitor is taken only through a reference): false, and the release frees
// it, its side record with it.
//
// The monitor held, the count at ONE_ROOT: a holder whose entry counts the
// object would show in that count (its count was there before it took the
// monitor, or was added in a kept scope before that scope's unlock, which
// the read of the word acquires; and it goes only after its own unlock,
// after which the swap below fails).  So the holder holds through a kept
// entry, and the OWED mark is made by a compare-and-swap from the word as
// read, which lands only while that same hold lasts.  A kept entry's last
// unlock, or its wait's, is a read-modify-write that fails on the mark or
// takes it over (letKeptMonitorGo, letMonitorGoAtomically): the monitor
// keeps the release's count and that unlock drops it.  After the mark this
// thread touches neither the object nor its monitor again, and the unlock's
// swap that takes the mark over acquires it: what was read here of the
// side record happens before the drop that may free it.
bool monitorKeepsReleased(gcObject* object) {
    if (!monitorApplies(object)) return false;
    ObjectMonitor* m = monitorMadeFor(static_cast<Object*>(object));
    if (m == nullptr) return false;
    ForeignCountScope foreign;
    std::atomic_ref<uint64_t> count = object->countsWord();
    uint64_t s = m->state.load(std::memory_order_acquire);
    for (;;) {
        uint64_t w = count.load(std::memory_order_acquire);
        if (w != gcObject::ONE_ROOT) {
            if (count.compare_exchange_weak(w, w - gcObject::ONE_ROOT, std::memory_order_release,
                                            std::memory_order_relaxed))
                return true;
            s = m->state.load(std::memory_order_acquire);
            continue;
        }
        if (!(s & HELD)) return false;
        if (m->state.compare_exchange_weak(s, s | OWED, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
}

void monitorLock(Context* ctx, const ValueSlot& operand, int32_t kind) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    MonitorEntry entry;
    takeEntry(ctx, entry, o, kind);
    ctx->monitorStack.push(entry);
}

void monitorWait(Context* ctx, const ValueSlot& operand) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr) return;
#ifdef QUARN_DEBUG_SUPPORT
    ctx->enterBlocking();
    conditionWait(o, m, nullptr);
    ctx->leaveBlocking();
#else
    conditionWait(o, m, nullptr);
#endif
}

void monitorAwait(Context* ctx, const ValueSlot& operand, uint32_t timeoutMillis) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    if (m == nullptr) {
        ctx->registers[0].setBool(0);
        return;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    uint64_t ns = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_usec) * 1000ull +
                  uint64_t(timeoutMillis) * 1000000ull;
    timespec deadline;
    deadline.tv_sec = time_t(ns / 1000000000ull);
    deadline.tv_nsec = long(ns % 1000000000ull);
#ifdef QUARN_DEBUG_SUPPORT
    ctx->enterBlocking();
    int rc = conditionWait(o, m, &deadline);
    ctx->leaveBlocking();
#else
    int rc = conditionWait(o, m, &deadline);
#endif
    ctx->registers[0].setBool(rc == 0 ? 1 : 0);
}

void monitorNotify(Context* ctx, const ValueSlot& operand, bool all) {
    Object* o = monitorOperand(ctx, operand);
    if (o == nullptr) return;
    ObjectMonitor* m = existingMonitor(o);
    // Nobody waiting: nothing to signal.  A waiter counts itself before it
    // lets the monitor go, so a notify under the monitor never misses one.
    if (m == nullptr || m->waiters.load() == 0) return;
    pthread_mutex_lock(&m->conditionMutex);
    if (all) pthread_cond_broadcast(&m->condition);
    else pthread_cond_signal(&m->condition);
    pthread_mutex_unlock(&m->conditionMutex);
}

void releaseMonitorEntry(MonitorEntry& entry) { releaseEntry(entry); }

void dropEntryReference(Context* ctx, Object* object) {
    ValueSlot& r0 = ctx->registers[0];
    if (r0.flags == uint8_t(VT_OBJECT | ValueSlot::BORROWED) && r0.payload == uint64_t(uintptr_t(object))) {
        r0.flags = VT_OBJECT;
        return;
    }
    object->dropRootReference();
}

void unlockMonitorEntry(MonitorEntry& entry) { unlockEntry(entry); }

void monitorUnlock(Context* ctx) {
    // An unlock without a matching lock has nothing to undo; an entry is
    // always undone the way it was taken, so no lock stays held by mistake.
    WordStack<MonitorEntry>& entries = ctx->monitorStack;
    if (entries.count == 0) return;
    MonitorEntry entry = entries.items[--entries.count];
    Object* o = entry.object;
    if (o == nullptr) return;
    unlockEntry(entry);
    if (entry.counted) dropEntryReference(ctx, o);
}

}  // namespace quarnvm
