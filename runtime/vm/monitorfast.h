// The uncontended lock and unlock of an object's monitor, in line for the
// run loop: the same steps as monitorLockHandedRegister and monitorUnlock
// (monitor.cpp), without their calls, for the common case only.  Each
// answers false, with nothing changed, where the case is not the common one;
// the caller then goes the general way, which does the whole of it.
#pragma once
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "context.h"
#include "forceinline.h"
#include "instance.h"
#include "monitor.h"
#include "object.h"

namespace quarnvm {

// The monitor's state word (ObjectMonitor::state): held (byte 0 alone), a
// woken sleeper has not had its try yet, threads slept on it lately, the
// object's last reference went while the monitor was held (OWED, see
// monitorKeepsReleased in monitor.h), and the count of sleepers from bit 35
// up.  All but the held byte are in the word's upper half, which an unlock
// by store reads on its own after clearing byte 0 (see letMonitorGo).
// QUIET_UNLOCKS: unlocks in a row finding nobody asleep after which a
// monitor slept on lately is no longer so.
namespace monitorbits {
constexpr uint64_t HELD = 1, WAKING = uint64_t(1) << 32, CONTENDED = uint64_t(1) << 33, OWED = uint64_t(1) << 34,
                   SLEEPER = uint64_t(1) << 35;
constexpr uint32_t QUIET_UNLOCKS = 1024;
// What letMonitorGo leaves its caller to do: wake a sleeper, and let go of
// the reference the monitor kept for the object (OWED, now cleared).
constexpr uint32_t LET_GO_WAKE = 1, LET_GO_OWED = 2;
}

// Whether an unlock gives the monitor back with a plain store of byte 0
// instead of an atomic read-modify-write: set once at start-up where the
// system can make every running thread of the process pass a full memory
// barrier on request, which a thread about to sleep on a monitor asks for
// (see sleepUntilTaken in monitor.cpp).  Only tests change it, while no
// other thread uses a monitor.
extern bool monitorUnlockByStore;

// The word an unlock from s leaves (next), with the slept-on-lately mark's
// decay: on a word so marked, the holder's quiet count of unlocks in a row
// that found nobody asleep (quiet, read before the lock goes) is stepped,
// and the mark dropped once QUIET_UNLOCKS of them have passed.
QUARN_FORCE_INLINE inline uint64_t quietenedWord(ObjectMonitor* m, uint64_t s, uint32_t quiet, uint64_t next) {
    using namespace monitorbits;
    if (s & CONTENDED) {
        uint32_t q = s < SLEEPER ? quiet + 1 : 0;
        if (q >= QUIET_UNLOCKS) {
            next &= ~CONTENDED;
            q = 0;
        }
        m->quiet = q;
    }
    return next;
}

// After an unlock by store found more than nothing in the upper half: what
// is left to do (LET_GO_* bits).  An OWED mark is cleared here with an
// atomic operation (sleepers may count in meanwhile).
uint32_t afterMonitorLetGo(ObjectMonitor* m, uint32_t upper);

// The monitor given back with an atomic read-modify-write of the word,
// whatever it holds (answering as letMonitorGo does).  The swap
// acquires as well as releases: when it takes an OWED mark over, what the
// release that made the mark read of the object's side record before it
// (monitorKeepsReleased) happens before this thread's drop of the reference,
// which may free that record.  The quiet count is kept as letMonitorGo's
// swap keeps it, on a word marked as slept on lately.
QUARN_FORCE_INLINE inline uint32_t letMonitorGoAtomically(ObjectMonitor* m) {
    using namespace monitorbits;
    uint64_t* word = reinterpret_cast<uint64_t*>(&m->state);
    uint64_t s = __atomic_load_n(word, __ATOMIC_RELAXED);
    // The quiet count is the holder's: written before the lock goes.
    const uint32_t quiet = m->quiet;
    uint64_t next;
    do {
        next = quietenedWord(m, s, quiet, (s - HELD) & ~OWED);
    } while (!__atomic_compare_exchange_n(word, &s, next, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    next |= s & OWED;
    return (next >= SLEEPER && !(next & (WAKING | HELD)) ? LET_GO_WAKE : 0) | (next & OWED ? LET_GO_OWED : 0);
}

// The monitor given back by its holder (holder and depth already cleared):
// 0, or the LET_GO_* bits of what the caller must then do: wake a sleeper
// (sleepers were left and no wake-up is on its way; wakeMonitorSleeper looks
// again), and let go of the root reference the monitor kept for the object
// since its last other reference went (see monitorKeepsReleased), which the
// caller drops as a counted entry's, after the unlock.
//
// By store, unless the word is marked as slept on lately: byte 0 cleared,
// then the upper half read.  The read may be served before the store
// reaches other processors, so it can miss a thread counting itself in as a
// sleeper meanwhile.  Such a thread has the barrier run on every processor
// before it sleeps, which makes this store seen: it finds the lock free and
// takes it instead of sleeping.
//
// Where the process may run on more than one processor that barrier costs
// an interrupt of each, so there a sleeper marks the word as slept on
// lately, and only the first to count in on an unmarked word runs the
// barrier.  Those after it may skip it: an unlock by store that read the
// word before it was marked sees the first one counted and wakes it, or a
// wake-up is on its way, and every unlock after goes by the atomic
// operation, which sees them all, until the lock has been quiet for
// QUIET_UNLOCKS unlocks.  (The half read is the one byte 0 is not in, so
// that the processor need not wait for the store to land.)
//
// An unlock by store never meets an OWED mark made while it runs: a mark is
// made only on a monitor held through a kept entry (monitorKeepsReleased),
// whose last unlock is always a read-modify-write (letKeptMonitorGo, then
// letMonitorGoAtomically), and which takes the mark over itself.  So the
// store's early read of the upper half cannot miss one.
QUARN_FORCE_INLINE inline uint32_t letMonitorGo(ObjectMonitor* m) {
    using namespace monitorbits;
    uint64_t* word = reinterpret_cast<uint64_t*>(&m->state);
    if (monitorUnlockByStore) {
        uint64_t s = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (!(s & CONTENDED)) [[likely]] {
            __atomic_store_n(reinterpret_cast<uint8_t*>(word), uint8_t(0), __ATOMIC_RELEASE);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            const uint32_t upper = __atomic_load_n(reinterpret_cast<uint32_t*>(word) + 1, __ATOMIC_RELAXED);
            if (upper == 0) [[likely]]
                return 0;
            return afterMonitorLetGo(m, upper);
        }
    }
    return letMonitorGoAtomically(m);
}

// The last unlock of a kept entry (MonitorEntry::kept), whose object
// nothing but the held monitor may keep: once the monitor is free, another
// thread may let the object go with its monitor.  So it is given back only
// where that needs nothing after it: one compare-and-swap from a word with
// no OWED mark and no sleeper to wake (none counted, or a wake-up on its
// way, whose sleeper tries again), after which nothing reads the monitor
// (the quiet count, which the slept-on-lately mark's decay reads, is
// written before, as in letMonitorGo): true then.  False, still held and
// nothing changed, otherwise; the caller then counts the object and gives
// the monitor back the usual way.
QUARN_FORCE_INLINE inline bool letKeptMonitorGo(ObjectMonitor* m) {
    using namespace monitorbits;
    uint64_t* word = reinterpret_cast<uint64_t*>(&m->state);
    uint64_t s = __atomic_load_n(word, __ATOMIC_RELAXED);
    const uint32_t quiet = m->quiet;
    for (;;) {
        if ((s & OWED) || (s >= SLEEPER && !(s & WAKING))) [[unlikely]]
            return false;
        const uint64_t next = quietenedWord(m, s, quiet, s - HELD);
        if (__atomic_compare_exchange_n(word, &s, next, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return true;
    }
}

// What a monitor records as its holder: an address that is the calling
// thread's alone for as long as it lives (one variable for every file that
// takes or gives back a monitor).
inline uintptr_t monitorThreadToken() {
    static thread_local char token;
    return reinterpret_cast<uintptr_t>(&token);
}

// After an unlock that left sleepers and no wake-up on its way: one is woken
// unless another thread took the lock meanwhile (its unlock wakes then).
void wakeMonitorSleeper(ObjectMonitor* m, uint64_t s);

// Whether a monitor applies to the object: not to a Context or a closure
// (one read of the object's type tag for both tests).
QUARN_FORCE_INLINE inline bool monitorApplies(const gcObject* g) {
    if (g == nullptr) return false;
    const uint8_t t = g->exactType;
    return t != Context::EXACT_TYPE && t != Closesure::EXACT_TYPE;
}

// The object's monitor as it stands (Object::madeMonitor), null until made.
// The atomic operations here are the compiler's own, which are always in
// line: the run loop is too large for the compiler to put the library's
// wrappers in line there.
QUARN_FORCE_INLINE inline ObjectMonitor* monitorMadeFor(const Object* o) {
    ObjectSide* s = o->side.load(std::memory_order_acquire);
    return s ? __atomic_load_n(&s->monitor, __ATOMIC_ACQUIRE) : nullptr;
}

// lock on the object register 0 holds counted, where the instruction after
// the lock overwrites the register before anything reads it (the case
// monitorLockHandedRegister serves), when the monitor exists and is free or
// held by this thread already.  The entry takes the register's count over
// (the register is left holding the object borrowed) or, taken again, no
// count at all: the outer entry below it keeps the object.
//
// The count cannot be left out for a free monitor: nothing keeps an object
// alive for being locked.  Its last reference may go while this thread holds
// its monitor (the member the lock was read from overwritten inside the
// block, by this thread or another); the object would then be freed, its
// monitor with it, before the unlock.
QUARN_FORCE_INLINE inline bool lockHandedRegisterAtOnce(Context* ctx, ValueSlot& r0) {
    if (r0.flags != VT_OBJECT) return false;
    gcObject* g = reinterpret_cast<gcObject*>(uintptr_t(r0.payload));
    if (!monitorApplies(g)) return false;
    Object* o = static_cast<Object*>(g);
    ObjectMonitor* m = monitorMadeFor(o);
    WordStack<MonitorEntry>& entries = ctx->monitorStack;
    if (m == nullptr || entries.count == entries.capacity) return false;
    const uintptr_t self = monitorThreadToken();
    if (m->holder.load(std::memory_order_relaxed) == self) {
        ++m->depth;
        entries.items[entries.count++] = MonitorEntry{o, MONITOR_MUTEX, false};
        return true;
    }
    uint64_t s = m->state.load(std::memory_order_relaxed);
    if ((s & monitorbits::HELD) ||
        !m->state.compare_exchange_strong(s, s | monitorbits::HELD, std::memory_order_acquire,
                                          std::memory_order_relaxed))
        return false;
    m->holder.store(self, std::memory_order_relaxed);
    m->depth = 1;
    entries.items[entries.count++] = MonitorEntry{o, MONITOR_MUTEX, true};
    r0.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
    return true;
}

// The root reference a counted entry holds, let go as dropEntryReference
// does: handed back to register 0 when the register holds the object
// borrowed, else dropped; a count that is not the last goes with one
// compare-and-swap here, the last one by the release rule.
QUARN_FORCE_INLINE inline void dropEntryCount(Context* ctx, Object* o) {
    ValueSlot& r0 = ctx->registers[0];
    if (r0.flags == uint8_t(VT_OBJECT | ValueSlot::BORROWED) && r0.payload == uint64_t(uintptr_t(o))) {
        r0.flags = VT_OBJECT;
        return;
    }
    uint64_t* word = &o->counts;  // the count word (gcObject::countsWord)
    uint64_t w = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (w != gcObject::ONE_ROOT &&
        __atomic_compare_exchange_n(word, &w, w - gcObject::ONE_ROOT, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
        return;
    o->dropRootReference();
}

// unlock, where the top entry is a monitor's that this thread holds: one
// scope of it given back (the last one lets it go, waking a sleeper if there
// is one and none is on its way), then the entry's reference let go.  False,
// nothing done, for an empty stack, a reader-writer entry or a monitor this
// thread does not hold.
QUARN_FORCE_INLINE inline bool unlockAtOnce(Context* ctx) {
    WordStack<MonitorEntry>& entries = ctx->monitorStack;
    if (entries.count == 0) return false;
    const MonitorEntry& top = entries.items[entries.count - 1];
    Object* o = top.object;
    if (o == nullptr || top.lockKind != MONITOR_MUTEX) return false;
    ObjectMonitor* m = monitorMadeFor(o);
    if (m == nullptr || m->holder.load(std::memory_order_relaxed) != monitorThreadToken()) return false;
    bool counted = top.counted;
    const bool kept = top.kept;
    --entries.count;
    if (--m->depth == 0) {
        m->holder.store(0, std::memory_order_relaxed);
        if (kept && letKeptMonitorGo(m)) [[likely]] {
        } else {
            // Counted from here on (see letKeptMonitorGo): the wake-up and
            // the mark touch the monitor after it is free.  A kept entry
            // gives it back by a read-modify-write: a release may mark the
            // word while it does (see letMonitorGo).
            uint32_t more;
            if (kept) {
                o->addRootReference();
                counted = true;
                more = letMonitorGoAtomically(m);
            } else {
                more = letMonitorGo(m);
            }
            if (more != 0) [[unlikely]] {
                if (more & monitorbits::LET_GO_WAKE) wakeMonitorSleeper(m, m->state.load(std::memory_order_relaxed));
                // The reference the monitor kept goes as the entry's would.
                if (more & monitorbits::LET_GO_OWED) {
                    if (kept) o->dropRootReference();  // not the last: counted above
                    counted = true;
                }
            }
        }
    }
    // After the unlock: the reference keeps the monitor until then.
    if (counted) dropEntryCount(ctx, o);
    return true;
}

}  // namespace quarnvm
