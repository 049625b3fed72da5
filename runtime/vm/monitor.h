// The operations behind the monitor instructions (opcodes 20 to 29): the
// locks of `synchronized` scopes in their three forms, wait, timed wait and
// notify on an object.  Each object gets its monitor (a recursive lock that
// stays in user space unless contended, with a condition), or its
// reader-writer lock, on first use; the locks a thread holds are
// entries of its Context's monitor stack, so that unwinding can undo them.
#pragma once
#include <atomic>
#include <cstdint>

#include "context.h"

namespace quarnvm {

struct ObjectMonitor;
struct ObjectRwLock;

enum MonitorKind : int32_t { MONITOR_MUTEX = 27, MONITOR_READ = 28, MONITOR_WRITE = 29 };

// The object a monitor instruction works on: null after raising
// NullPointerException (empty operand) or IllegalArgumentException (any
// other value than an object).
Object* monitorOperand(Context* ctx, const ValueSlot& operand);

// lock, lockread and lockwrite: take the lock of the kind and push its entry.
void monitorLock(Context* ctx, const ValueSlot& operand, int32_t kind);
// lock (the monitor form) on an object the caller holds a reference to: the
// monitor taken and its entry pushed, as monitorLock does; false, with
// nothing done, for what is not an object a monitor applies to (a Context
// or a closure), which monitorLock then refuses with its exception.  With
// kept, the entry takes no root reference of its own: the caller's holder
// keeps the object until the entry is undone (the current object, which
// stays until the method's scopes are undone, by their unlocks or by
// unwinding, which lets their locks go before it restores the current
// object).
bool monitorLockObject(Context* ctx, gcObject* held, bool kept = false);
// lock on the object register 0 holds counted, when the instruction after
// the lock overwrites the register before anything reads it: the entry
// takes the register's reference over and the register is left holding the
// object borrowed (BORROWED), so that the pair costs one count, not two.
// While the entry lives it keeps the object; an entry given back while
// register 0 still holds its object borrowed hands its reference back to the
// register (see releaseMonitorEntryOf).  False, with nothing done, where
// monitorLockObject would refuse the object.
bool monitorLockHandedRegister(Context* ctx, ValueSlot& r0);
// The same for the object a member slot holds (read under the slot's
// reader lock when it is shared); false, with nothing done, when the member
// holds anything else.
bool monitorLockMember(Context* ctx, const ValueSlot& member);
// wait: on the object's condition with its mutex, which the caller holds
// through an enclosing lock; an object never locked does not block.
void monitorWait(Context* ctx, const ValueSlot& operand);
// await: the same, up to the timeout; register 0 := whether the wait ended
// before the deadline (false at once for an object never locked).  The
// instruction pops the timeout from the frame stack before reading its operand.
void monitorAwait(Context* ctx, const ValueSlot& operand, uint32_t timeoutMillis);
// notify (one waiter) and notifyAll (every waiter).
void monitorNotify(Context* ctx, const ValueSlot& operand, bool all);
// unlock, unlockread and unlockwrite: undo the top entry of the monitor stack.
void monitorUnlock(Context* ctx);
// The object's monitor taken only if no other thread holds it (taken once
// more by its holder), and given back once: what the lock and unlock
// instructions do to it, without blocking and without an entry.
bool monitorTryLock(ObjectMonitor* m);
// True when the reference the monitor kept for its object (see
// monitorKeepsReleased) is now the caller's to drop.
bool monitorUnlockOnce(ObjectMonitor* m);
// The same for an object's reader-writer lock: taken for reading or
// writing only if that needs no wait (the writer's own scopes only count),
// and one scope of it given back.
bool rwTryLock(ObjectRwLock* l, bool write);
void rwUnlockOnce(ObjectRwLock* l);
// Unlocks the entry's lock by the kind it was taken with and drops the root
// reference the entry held on the object (when it holds one).
void releaseMonitorEntry(MonitorEntry& entry);
// The reference a counted entry holds, let go as the entry is undone by the
// thread of ctx: handed to register 0 when the register holds the entry's
// object borrowed (it then stays counted, as a register always is outside a
// monitor scope's first instruction), dropped otherwise.
void dropEntryReference(Context* ctx, Object* object);
// The entry's lock alone given back; the entry and its reference stay (an
// uncounted entry becomes counted when the monitor hands it the reference
// it kept, see monitorKeepsReleased).
void unlockMonitorEntry(MonitorEntry& entry);

// A held monitor keeps its object: some entries take no reference of their
// own (a monitor taken while the member it was read from still holds the
// object, see monitorLockMember), and the member may be overwritten inside
// the scope.  So the object's last reference, let go while any thread holds
// its monitor, stays on as the monitor's: the monitor is marked OWED and
// this answers true; the last unlock clears the mark and drops the reference
// as a counted entry's, which finalizes and frees the object then, as it
// always did.  True too, the release's count dropped, when the holder of a
// kept entry counted the object anew inside its scope: the release stops,
// and the last of those counts releases the object later.  False, nothing
// changed, when the monitor is free (or not made) and nothing counted the
// object anew: the release goes on.  monitorsMade: set once the process makes its
// first monitor; until then nothing needs asking.
extern std::atomic<bool> monitorsMade;
bool monitorKeepsReleased(gcObject* object);
// For the collector's marking: a held monitor's object is a root, as a
// counted entry's would be (it may lie on a cycle nothing else reaches).
bool monitorHeldOn(const gcObject* object);

}  // namespace quarnvm
