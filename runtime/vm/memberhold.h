// The holds of one access to a shared slot (a member, a static, a variable
// a closure keeps) taken by the interpreter's member paths.
#pragma once
#include <atomic>
#include <cstdint>

#include "array.h"
#include "context.h"
#include "forceinline.h"
#include "gcheap.h"
#include "valueslot.h"

namespace quarnvm {

// How one access to a shared member keeps other threads' accesses out of
// it.  While this thread is the only one running program code (SoloAccess)
// the access is only marked (MARKED), or goes inside an access of this
// thread marked already (NESTED: the enclosing one keeps the mark, and its
// end clears it), and no lock word of the member is touched: no other
// thread reads or writes members then, and one that is about to start
// waits for the mark to drop, which orders the access before all it does.
// Nor is the version moved: no reader of another thread can start before
// such a write has ended, so it finds the version even, and the same after.
// Otherwise the member's short hold (SHORT: its spin word, for a write the
// version marked odd) or its read or write lock (LOCKED).  Inside a marked
// access nothing may run program code, a native, or let anything go:
// starting a thread there would wait on this very mark.
enum class MemberHold : uint8_t { MARKED, NESTED, SHORT, LOCKED };
QUARN_FORCE_INLINE inline bool memberMarked(Context* ctx, MemberHold& how) {
    if (ctx->unheldAccess.load(std::memory_order_relaxed) != 0) {
        how = MemberHold::NESTED;
        return true;
    }
    how = MemberHold::MARKED;
    return SoloAccess::begin(ctx);
}
// The member held for reading: false, nothing held, where its short hold
// cannot be had at once.
QUARN_FORCE_INLINE inline bool tryHoldMemberRead(Context* ctx, const ValueSlot& m, MemberHold& how) {
    if (memberMarked(ctx, how)) return true;
    how = MemberHold::SHORT;
    return m.tryHoldShort();
}
// memberMarked and tryHoldMemberRead for an access an instruction makes
// between two instructions (an element of an array a member holds): no
// access of this thread can be marked then, since a marked one runs no
// program code, so the mark is taken without the look for an enclosing one
// (NESTED never comes of it), which every such element access would pay for.
QUARN_FORCE_INLINE inline bool memberMarkedAtInstruction(Context* ctx, MemberHold& how) {
    how = MemberHold::MARKED;
    return SoloAccess::begin(ctx);
}
QUARN_FORCE_INLINE inline bool tryHoldMemberReadAtInstruction(Context* ctx, const ValueSlot& m, MemberHold& how) {
    if (memberMarkedAtInstruction(ctx, how)) return true;
    how = MemberHold::SHORT;
    return m.tryHoldShort();
}
// tryHoldMemberReadAtInstruction, waiting for as long as the member's short
// hold cannot be had (a writer holds the member, or another thread's short
// hold): for an element access that has no other path to fall to and must
// still exclude every other thread's access to the element, which the read
// lock (taken with other readers) would not.
[[gnu::noinline]] inline MemberHold waitForMemberShortHold(Context* ctx, const ValueSlot& m) {
    MemberHold how;
    for (SpinBackoff backoff; !tryHoldMemberReadAtInstruction(ctx, m, how);) backoff.pause();
    return how;
}
QUARN_FORCE_INLINE inline MemberHold holdMemberShortAtInstruction(Context* ctx, const ValueSlot& m) {
    MemberHold how;
    if (tryHoldMemberReadAtInstruction(ctx, m, how)) return how;
    return waitForMemberShortHold(ctx, m);
}
// The member held for reading, waiting for its read lock when need be.
QUARN_FORCE_INLINE inline MemberHold holdMemberRead(Context* ctx, const ValueSlot& m) {
    MemberHold how;
    if (tryHoldMemberRead(ctx, m, how)) return how;
    m.lockRead();
    return MemberHold::LOCKED;
}
// holdMemberRead for an access an instruction makes between two
// instructions (the object a member holds, taken for a call on it): as
// tryHoldMemberReadAtInstruction, no enclosing mark is looked for.
QUARN_FORCE_INLINE inline MemberHold holdMemberReadAtInstruction(Context* ctx, const ValueSlot& m) {
    MemberHold how;
    if (tryHoldMemberReadAtInstruction(ctx, m, how)) return how;
    m.lockRead();
    return MemberHold::LOCKED;
}
QUARN_FORCE_INLINE inline void releaseMemberRead(Context* ctx, const ValueSlot& m, MemberHold how) {
    if (how == MemberHold::MARKED) SoloAccess::end(ctx);
    else if (how == MemberHold::SHORT) m.releaseShort();
    else if (how == MemberHold::LOCKED) m.unlockRead();
}
// The member held for a write of a plain scalar: false, nothing held, where
// its short write hold cannot be had at once.
QUARN_FORCE_INLINE inline bool tryHoldMemberWrite(Context* ctx, ValueSlot& m, MemberHold& how) {
    if (memberMarked(ctx, how)) return true;
    how = MemberHold::SHORT;
    return m.tryShortWrite();
}
// The member held for any write, waiting for its write lock when need be;
// with Wait false, false (nothing held) where that lock is not free at once.
template <bool Wait = true>
QUARN_FORCE_INLINE inline bool holdMemberWrite(Context* ctx, ValueSlot& m, MemberHold& how) {
    if (memberMarked(ctx, how)) return true;
    how = MemberHold::LOCKED;
    if constexpr (!Wait) return m.tryLockWrite();
    m.lockWrite();
    return true;
}
QUARN_FORCE_INLINE inline void releaseMemberWrite(Context* ctx, ValueSlot& m, MemberHold how) {
    if (how == MemberHold::MARKED) SoloAccess::end(ctx);
    else if (how == MemberHold::SHORT) m.endShortWrite();
    else if (how == MemberHold::LOCKED) m.unlockWrite();
}

// The hold of one access to the element slots of a text or object array
// (Array::elementSpin): taken by every copy of an element out, for as long
// as it takes to count what the element holds, and by every store into
// one, for as long as it takes to put the new value in; what the store
// takes out is let go after the hold (it may free an object, run a
// finalizer or take other holds).  Inside it nothing may run program code
// or a native, allocate from the collector, or take a member's hold.
// While this thread is the only one running program code the access is
// only marked, as an element access of a member's array is
// (memberMarkedAtInstruction): no other thread can reach the element then.
// It must not be taken inside a marked access of this thread (the end of
// its mark would end the enclosing one's); an access inside one needs no
// hold at all.  Elements of the other arrays hold no references and take
// none.
QUARN_FORCE_INLINE inline MemberHold holdElements(Context* ctx, const Array* a) {
    if (SoloAccess::begin(ctx)) return MemberHold::MARKED;
    a->lockElements();
    return MemberHold::SHORT;
}
QUARN_FORCE_INLINE inline void releaseElements(Context* ctx, const Array* a, MemberHold how) {
    if (how == MemberHold::MARKED) SoloAccess::end(ctx);
    else a->unlockElements();
}

// An edit of an owner's set (or a write of an array's element slot, which
// the collector reads as it reads the sets) made by the one thread running program code
// while it holds the right of SoloAccess: no marking can begin on another
// thread meanwhile (a marking runs on a thread with a Context of its own,
// and registering one takes the right away, waiting for the edit's mark to
// drop first), and no other thread edits the set of an object this thread
// reaches.  So the edit passes neither the heap's gate nor the owner's spin
// word, three locked operations an edit would otherwise pay.  Inside an
// access this thread marked already (an element store under a member's
// mark) the edit goes in it; else it marks one of its own for its length.
class SoloEdgeEdit {
public:
    QUARN_FORCE_INLINE SoloEdgeEdit() {
        Context* ctx = ThreadAttachGuard::current();
        if (ctx == nullptr) return;
        if (ctx->unheldAccess.load(std::memory_order_relaxed) != 0) {
            // Only a successful SoloAccess::begin of this very thread
            // leaves the mark standing.
            solo_ = true;
            return;
        }
        if (SoloAccess::begin(ctx)) {
            solo_ = true;
            marked_ = ctx;
        }
    }
    QUARN_FORCE_INLINE ~SoloEdgeEdit() {
        if (marked_ != nullptr) SoloAccess::end(marked_);
    }
    SoloEdgeEdit(const SoloEdgeEdit&) = delete;
    SoloEdgeEdit& operator=(const SoloEdgeEdit&) = delete;
    bool solo() const { return solo_; }

private:
    Context* marked_ = nullptr;
    bool solo_ = false;
};

// The hold of one store into an element slot of a text or object array,
// by an instruction (never inside a marked access of this thread): the
// element hold, and while several threads run program code also the gate of
// the array's heap.  The array keeps no edges for its element slots; the
// collector walks them with every writer held at the gate (or, for the one
// thread running program code, out by its mark), so no slot may change
// under a marking.  Inside it nothing may enter a gate: what the store
// takes out is let go after it.
struct ElementWrite {
    MemberHold how;
    GCHeap* gate;
};
QUARN_FORCE_INLINE inline ElementWrite beginElementWrite(Context* ctx, const Array* a) {
    if (SoloAccess::begin(ctx)) return {MemberHold::MARKED, nullptr};
    GCHeap* h = a->heap();
    if (h != nullptr && !h->gateNeeded()) h = nullptr;
    if (h != nullptr) h->enterGate();
    a->lockElements();
    return {MemberHold::SHORT, h};
}
QUARN_FORCE_INLINE inline void endElementWrite(Context* ctx, const Array* a, ElementWrite w) {
    if (w.how == MemberHold::MARKED) {
        SoloAccess::end(ctx);
        return;
    }
    a->unlockElements();
    if (w.gate != nullptr) w.gate->leaveGate();
}

}  // namespace quarnvm
