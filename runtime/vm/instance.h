// Nested-class bindings and closures as far as classes and the runtime's
// pools need them: their kinds, their places in the pools, the members they
// own and the operations classes forward to them.  The binding's full
// forwarding and frame capture build on these.  (Arrays live in array.h.)
#pragma once
#include <atomic>
#include <cstdint>
#include <new>

#include "array.h"
#include "forceinline.h"
#include "nystring.h"
#include "object.h"

namespace quarnvm {

// The binding of a nested class to its enclosing object: member operations
// at level >= 1 come here as outer forms and continue on the enclosing object
// one level further in.
class Instance final : public Object {
public:
    ValueSlot enclosing;  // owned by this binding
    ValueSlot delegate;   // the nested class

    Instance();
    void bindTo(Object* enclosingObject, const ValueSlot& nestedClass);
    void recycle(VMRuntime* runtime) override;
    void clearReferences() override;
    bool isBinding() override { return true; }
    bool inheritsFrom(Object* target) override;

    MethodEntry outerStaticMethod(int32_t level, int32_t index) override;
    MethodEntry outerInstanceMethod(int32_t level, int32_t index) override;
    bool outerSetField(int32_t level, int32_t index, ValueSlot& value) override;
    bool outerSetStaticField(int32_t level, int32_t index, ValueSlot& value) override;
    ValueSlot* outerAnonymousFieldRef(int32_t level, int32_t index) override;
    ValueSlot* outerFieldRef(int32_t level, int32_t index) override;
    ValueSlot* outerStaticFieldRef(int32_t level, int32_t index) override;
    ValueSlot* outerCapturedRef(int32_t level, int32_t index) override;
    void outerStoreThis(Context* ctx, int32_t level, ValueSlot& target) override;
    int64_t reserved1() override;
    int64_t reserved2() override;
    int64_t reserved3() override;
    void* arrayData() override;
    void* nativePointer() override;
    // Makes an object of the bound class whose link is this binding, so its
    // own outer accesses reach the same enclosing object.
    bool newInstance(Context* ctx, ValueSlot& result) override;
    void bindClosure(Closesure* closure) override;
    Object* sideEntry(Context* ctx, uint32_t index) override;
    void setSideEntry(Context* ctx, uint32_t index, Object* object) override;
    void loadNativeLibrary(Context* ctx, ValueSlot* args) override;
    void unloadNativeLibrary(Context* ctx) override;
#ifdef QUARN_DEBUG_SUPPORT
    const char* className() override;
#endif
    MethodEntry staticMethod(int32_t level, int32_t index) override;
    MethodEntry instanceMethod(int32_t level, int32_t index) override;
    bool setField(int32_t level, int32_t index, ValueSlot& value) override;
    bool setStaticField(int32_t level, int32_t index, ValueSlot& value) override;
    ValueSlot* anonymousFieldRef(int32_t level, int32_t index) override;
    ValueSlot* fieldRef(int32_t level, int32_t index) override;
    ValueSlot* staticFieldRef(int32_t level, int32_t index) override;
    ValueSlot* capturedRef(int32_t level, int32_t index) override;
    void storeThis(Context* ctx, int32_t level, ValueSlot& target) override;
    bool setCaptured(int32_t level, int32_t index, ValueSlot& value) override;
    bool outerSetCaptured(int32_t level, int32_t index, ValueSlot& value) override;
    void xorField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void outerXorField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void orField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void outerOrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void andField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void outerAndField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void modField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerModField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void divField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerDivField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void mulField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerMulField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void subField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerSubField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void addField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerAddField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void shrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void outerShrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void shlField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void outerShlField(int32_t level, int32_t index, int64_t v, ValueSlot& r) override;
    void storeField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void outerStoreField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) override;
    void preDecField(int32_t level, int32_t index, ValueSlot& r) override;
    void outerPreDecField(int32_t level, int32_t index, ValueSlot& r) override;
    void preIncField(int32_t level, int32_t index, ValueSlot& r) override;
    void outerPreIncField(int32_t level, int32_t index, ValueSlot& r) override;
    void postDecField(int32_t level, int32_t index, ValueSlot& r) override;
    void outerPostDecField(int32_t level, int32_t index, ValueSlot& r) override;
    void postIncField(int32_t level, int32_t index, ValueSlot& r) override;
    void outerPostIncField(int32_t level, int32_t index, ValueSlot& r) override;

private:
    Object* enclosingObject() const;
    Object* delegateObject() const;
};

// Captured values of a closure, and the value stack of a thread: the frames
// one after the other, the current frame's base and the saved bases of the
// suspended callers.
// Slots every frame stack keeps in storage beyond its capacity: the
// largest frame a function of the loaded program reserves.  The loader
// checks that no instruction names a frame slot beyond its function's
// reservation, so whatever path led to an instruction (a damaged image may
// jump past a checkesp), the slot it names lies in valid storage and the
// interpreter reads frame slots without a test.
extern uint32_t frameSlack;

// The captured-variable indexes the loaded code names (in any operand that
// names a captured variable, at any level): a kept frame's other slots no
// closure reaches, so they stay the making function's own, unlocked.
// Indexes from CAPTURED_INDEX_LIMIT up count as named.  Until checked code
// is loaded (code run without the loader) every index counts as named.
constexpr uint32_t CAPTURED_INDEX_LIMIT = 1u << 16;
extern std::atomic<uint64_t> capturedIndexBits[CAPTURED_INDEX_LIMIT / 64];
extern std::atomic<bool> capturedIndexesKnown;
inline bool capturedIndexNamed(uint32_t index) {
    if (index >= CAPTURED_INDEX_LIMIT || !capturedIndexesKnown.load(std::memory_order_acquire)) return true;
    return (capturedIndexBits[index / 64].load(std::memory_order_relaxed) >> (index % 64)) & 1;
}

class Closesure final : public gcObject {
public:
    // Slot i of the stack, for i at or above keptCount; the storage behind
    // it starts at index keptCount (see kept).
    ValueSlot* slots = nullptr;
    // The current frame's first slot: slots + frameBase, or kept while the
    // kept frame is the current one.  Frame slots are found from here.
    ValueSlot* frame = nullptr;
    // A frame that escaped (the frame of a function that makes closures)
    // keeps its own slots here, in storage that never moves: a closure
    // bound to it may run on other threads while the function goes on
    // calling, and the frames of those calls grow the stack above it.
    // It is the bottom frame, slots 0 .. keptCount - 1 (plus the slack).
    ValueSlot* kept = nullptr;
    uint32_t keptCount = 0;
    uint32_t count = 0;
    uint32_t capacity = 0;
    // Slots held in storage (from index keptCount): capacity less keptCount
    // plus the frame slack, every one of them a valid (empty or stale)
    // value slot.
    uint32_t allocated = 0;
    uint64_t frameBase = 0;
    uint64_t* savedBases = nullptr;
    uint32_t savedCount = 0;
    uint32_t savedCapacity = 0;
    int16_t shared = 0;  // slots made here are marked lock-protected
    // The slots made here hold root references, not owner edges (see
    // slotOwner below).
    bool rootSlots = false;
    // The owner of the slots made here.  A closure's captured slots, and an
    // escaped frame a closure may keep, are its members: the references
    // they hold are its owner edges, which the collector follows.  A
    // thread's own frame stack and register save stack live exactly as long
    // as the thread runs, so their slots hold root references instead
    // (rootSlots), like registers: a store into a local then counts the
    // object once, with no edge to add to (and take from) a set that holds
    // every object of every active frame.
    gcObject* slotOwner() { return rootSlots ? nullptr : this; }

    static constexpr uint8_t EXACT_TYPE = EXACT_CLOSURE;
    Closesure();
    ~Closesure() override;
    // Makes room for n captured slots, each owned by this closure.
    void ensure(uint32_t n);
    // Releases the top n value slots and lowers the count by n (never into
    // the kept frame).
    void popValues(uint64_t n);
    // A captured slot: one of the kept frame's when there is one (a closure
    // never reaches past it), else one below the count.
    ValueSlot* slot(uint32_t index) {
        if (index < keptCount) [[likely]]
            return &kept[index];
        return kept == nullptr && index < count ? &slots[index] : nullptr;
    }
    // The lowest count the stack goes down to: the kept frame stays.
    uint32_t floor() const { return keptCount; }
    // Marks the slots a closure keeps lock-protected, as an object's members
    // are: once a closure keeps this frame, any thread the closure reaches
    // may change its captured variables.  Of a kept frame, only the slots
    // whose indexes some code names as captured variables: no closure
    // reaches the others.  A slot already marked is left alone (an earlier
    // closure of the same frame may be running on another thread); the
    // others only this thread can reach yet.
    void shareSlots() {
        if (kept) {
            for (uint32_t i = 0; i < keptCount; ++i)
                if (!kept[i].isShared() && capturedIndexNamed(i)) kept[i].markShared();
            return;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (!slots[i].isShared()) slots[i].markShared();
    }
    // Makes this fresh stack hold an escaping frame: its n slots copied from
    // the given ones into storage of its own, then empty slots up to
    // locals; the frame is the current one.
    void keepFrame(const ValueSlot* from, uint32_t n, uint32_t locals);
    // Once no thread runs on this stack any more: gives back the storage
    // above the kept frame (empty by then), which only calls used.
    void shed();
    void recycle(VMRuntime* runtime) override;
    void clearReferences() override;

    // ---- as a frame stack ----
    // Appends a copy of the value as a new slot owned by this stack.  Inline
    // for the common case (a scalar into room already there): every push of
    // an argument and every register save comes through here.
    void capture(const ValueSlot& value) {
        const uint8_t k = value.kind();
        if (k < VT_STRING && count < capacity && !shared && !value.isShared()) {
            initScalar(slots[count++], value.payload, k);
            return;
        }
        captureSlow(value);
    }
    void captureSlow(const ValueSlot& value);
    // Writes a fresh scalar slot of this stack over raw storage: each field
    // stored once, with no constructor run first.
    QUARN_FORCE_INLINE void initScalar(ValueSlot& s, uint64_t payload, uint8_t kind) {
        s.readers.store(0, std::memory_order_relaxed);
        s.spin.store(0, std::memory_order_relaxed);
        s.payload = payload;
        s.flags = kind;
        s.length = 0;
        s.owner = slotOwner();
    }
    // Appends an empty slot owned by this stack and answers it.
    ValueSlot& appendEmpty();
    // Makes sure the current frame has at least n slots.  Every call
    // reserves its callee's frame, so the test is expanded in place.
    QUARN_FORCE_INLINE void reserve(uint64_t n) {
        uint64_t target = frameBase + n;
        if (count >= target) return;
        ensure(uint32_t(target));
    }
    // A new frame whose first argc slots are the ones on top.
    QUARN_FORCE_INLINE void pushFrame(uint64_t argc) {
        if (savedCount == savedCapacity) growSaved();
        savedBases[savedCount++] = frameBase;
        frameBase = count - argc;
        frame = slots + frameBase;
    }
    // Releases the current frame and restores the caller's base.
    QUARN_FORCE_INLINE void pop() {
        truncateTo(frameBase);
        if (savedCount > 1) [[likely]] {
            frameBase = savedBases[--savedCount];
            frame = slots + frameBase;
        } else {
            popToBottom();
        }
    }
    // The same, back to the bottom frame (a kept frame's own slots, when
    // this stack keeps one).
    void popToBottom() {
        frameBase = savedCount ? savedBases[--savedCount] : keptCount;
        frame = kept ? kept : slots + frameBase;
    }
    // Moves the current frame's base down by n slots of the caller's top
    // (a native taking what its caller pushed for it into its own frame).
    void lowerBase(uint64_t n) {
        frameBase -= n;
        frame -= n;
    }
    // Clears and removes the slots above the given count (never the kept
    // frame's).  Calls and returns come through here, so scalar slots
    // (nothing to release) are dropped inline.
    QUARN_FORCE_INLINE void truncate(uint64_t newCount) { truncateTo(newCount < keptCount ? keptCount : newCount); }
    void growSlots(uint64_t atLeast);
    // Gives the storage its slack (when the slack grew after it was made).
    void provideSlack() { resize(capacity); }

private:
    QUARN_FORCE_INLINE void truncateTo(uint64_t newCount) {
        // The count is kept in a local between the slots and stored while
        // a counted slot is cleared (as each slot goes, the count is one
        // above it, whatever the release runs).
        // A root reference of an unshared slot (an object argument or local
        // of a thread's own stack) goes as clear() lets it go, without its
        // general take-out.
        uint32_t c = count;
        while (c > newCount) {
            ValueSlot& s = slots[c - 1];
            if (s.kind() >= VT_STRING) {
                count = c;
                if (s.flags == VT_OBJECT && s.owner == nullptr) {
                    auto* object = reinterpret_cast<gcObject*>(uintptr_t(s.payload));
                    s.payload = 0;
                    s.flags = VT_VOID;
                    object->dropRootReference();
                } else if ((uint8_t(s.flags) & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_STRING) {
                    // A text of an unshared slot: its count goes as clear()
                    // lets it go (a literal has none).
                    const bool counted = (uint8_t(s.flags) & ValueSlot::BORROWED) == 0;
                    const char* text = s.text();
                    s.payload = 0;
                    s.length = 0;
                    s.flags = VT_VOID;
                    if (counted && text != nullptr) StringBuffer::release(text);
                } else {
                    s.clear();
                }
                c = count;
            }
            --c;
        }
        count = c;
    }
    void resize(uint64_t newCapacity);

public:
    void growSaved();
};

// Frame stacks are the same collectable objects as closures.
using FrameStack = Closesure;

}  // namespace quarnvm
