// The base of every object a program sees (arrays, classes and their
// instances, nested-class bindings).  Its virtual operations are the one
// interface through which the interpreter, the value cells and the natives
// reach members, methods and type tests; each has a neutral default here and
// the subclasses override what they support.  Order matters: it is the layout
// of the table of virtual operations.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "gcobject.h"
#include "valueslot.h"

namespace quarnvm {

class Closesure;
class NativePeer;
struct MemberTable;

// An object's monitor: a recursive lock kept in user space, which a thread
// takes and gives back with one atomic operation each and sleeps on (a
// futex) only while another thread holds it, and the condition that wait
// and notify use.  monitor.cpp has the operations.
struct ObjectMonitor {
    // Byte 0: held (1) or free (0), and nothing else, so that an unlock may
    // clear it with a plain store (monitorfast.h); bit 32: a thread woken
    // from the lock's sleep has not yet tried again (no second one is woken
    // meanwhile); bit 33: threads slept on it lately (unlocks go by atomic
    // operation); bits 34 and up: the number of threads asleep on the lock
    // or about to sleep.
    std::atomic<uint64_t> state;
    uint32_t depth;                 // how often the holder took it; the holder's alone
    uint32_t quiet;                 // unlocks in a row that found nobody asleep; the holder's alone
    std::atomic<uintptr_t> holder;  // the holding thread's token, 0 when free
    std::atomic<uint32_t> waiters;  // threads in wait or await on the condition
    // Moved on by every wake-up of the lock's sleepers, which sleep on it
    // (not on the state word, which can come back to the value a sleeper
    // counted itself in with while its wake-up went to nobody).
    std::atomic<uint32_t> wakeups;
    pthread_mutex_t conditionMutex;
    pthread_cond_t condition;
};

// An object's reader-writer lock, kept in user space like the monitor: a
// read or write lock that nobody else holds is one compare-and-swap, an
// unlock one atomic operation; a thread sleeps (a futex on the wake-up count)
// only while the lock is held the other way.  Readers go in whenever no
// writer holds it, also while a writer waits, so a reader may take it
// again inside its own read scope.  The writer may take it again, for
// writing or reading, inside its own write scope.  monitor.cpp has the
// operations.
struct ObjectRwLock {
    // Bit 0: held for writing; bit 1: some thread sleeps on the word (the
    // next release wakes them all); bits 2 and up: the number of readers.
    std::atomic<uint32_t> state;
    uint32_t writeDepth;            // how often the writer took it; the writer's alone
    std::atomic<uintptr_t> writer;  // the writing thread's token, 0 when none
    std::atomic<uint32_t> wakeups;  // moved on by every release that wakes the sleepers; they sleep on it
};

struct SideList {
    Object** entries = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

// What few objects have: the side list, the monitor and the reader-writer
// lock, and for objects of classes their anonymous properties, a bound
// closure and a native record, in one record made the first time any of
// them is needed, so that every other object pays one word for them all.
// Once made, the record and the locks in it stay until the object is
// cleared (or, for one made after that, until the object goes).
struct ObjectSide {
    SideList list;
    ObjectMonitor* monitor = nullptr;
    ObjectRwLock* rwlock = nullptr;
    // Serves the making of the locks (and the debugger's naming of an
    // instance): a spin word, taken only while one of them is made.
    std::atomic<uint32_t> guard{0};
    MemberTable* anonymousFields = nullptr;
    Closesure* closure = nullptr;
    NativePeer* nativePeer = nullptr;
    // The member table of an object of a class that is not in its own
    // block (a loaded class, an object of many fields).
    MemberTable* fields = nullptr;
};

using MethodEntry = void*;

class Object : public gcObject {
public:
    // A spin word over the object (an array class's cache of its element
    // class); a byte, so that it and the type share the words the
    // collector's header leaves.
    std::atomic<uint8_t> objectLock{0};
    // Set once the monitor is made, and never cleared: the collector's
    // marking reads the monitor only of an object that has one.
    std::atomic<uint8_t> monitorMade{0};
    // The element type of an array (VT_OBJECT for other objects).  Codes
    // past what 16 bits hold stay past every valid one (TYPE_OUT_OF_RANGE).
    uint16_t type = 0;
    std::atomic<ObjectSide*> side{nullptr};

    Object() {
#ifdef QUARN_DEBUG_SUPPORT
        kind = GC_KIND_OBJECT;
#endif
    }
    ~Object() override {
        if (side.load(std::memory_order_relaxed) != nullptr) freeSideRecord();
    }
    // Frees the side record (made after the clearing: a finalizer or a
    // native may still reach the object meanwhile) with the object.
    void freeSideRecord();

    static constexpr uint16_t TYPE_OUT_OF_RANGE = 0xFFFF;
    void setType(uint32_t code) { type = code < TYPE_OUT_OF_RANGE ? uint16_t(code) : TYPE_OUT_OF_RANGE; }
#ifdef QUARN_DEBUG_SUPPORT
    // Process-wide counts of the locks objects hold, for the debugger's heap
    // statistics.
    static void countLock(int flag);
    static int32_t liveMonitors();
    static int32_t liveRwLocks();
#endif
    // Lazy creation of the two locks (the monitor instructions use them).
    ObjectMonitor* ensureMonitor();
    ObjectRwLock* ensureRwLock();
    // The side record as it stands, null until made.
    ObjectSide* madeSide() const { return side.load(std::memory_order_acquire); }
    // The locks as they stand: null until made.
    ObjectMonitor* madeMonitor() const {
        ObjectSide* s = side.load(std::memory_order_acquire);
        return s ? std::atomic_ref<ObjectMonitor*>(s->monitor).load(std::memory_order_acquire) : nullptr;
    }
    ObjectRwLock* madeRwLock() const {
        ObjectSide* s = side.load(std::memory_order_acquire);
        return s ? std::atomic_ref<ObjectRwLock*>(s->rwlock).load(std::memory_order_acquire) : nullptr;
    }

    void clearReferences() override;

    virtual bool isArray() { return false; }
    virtual bool isClass() { return false; }
    virtual bool isBinding() { return false; }
    virtual bool isInstance() { return false; }
    virtual int64_t reserved1() { return 0; }
    virtual int64_t reserved2() { return 0; }
    virtual int64_t reserved3() { return 0; }
    virtual void* arrayData() { return nullptr; }
    virtual void* nativePointer() { return nullptr; }
    virtual bool newInstance(Context*, ValueSlot&) { return false; }

    // The plain forms act on this object (level 0) or hand outward through the
    // link; the outer forms are how a nested-class binding answers level >= 1.
    virtual MethodEntry staticMethod(int32_t, int32_t) { return nullptr; }
    virtual MethodEntry instanceMethod(int32_t, int32_t) { return nullptr; }
    virtual bool setField(int32_t, int32_t, ValueSlot&) { return false; }
    virtual bool setStaticField(int32_t, int32_t, ValueSlot&) { return false; }
    virtual ValueSlot* anonymousFieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* fieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* staticFieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* capturedRef(int32_t, int32_t) { return nullptr; }
    virtual void storeThis(Context*, int32_t, ValueSlot&) {}
    virtual bool setCaptured(int32_t, int32_t, ValueSlot&) { return false; }
    virtual void xorField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void orField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void andField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void modField(Context*, int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void divField(Context*, int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void mulField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void subField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void addField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void shrField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void shlField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void storeField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void preDecField(int32_t, int32_t, ValueSlot&) {}
    virtual void preIncField(int32_t, int32_t, ValueSlot&) {}
    virtual void postDecField(int32_t, int32_t, ValueSlot&) {}
    virtual void postIncField(int32_t, int32_t, ValueSlot&) {}

    virtual MethodEntry outerStaticMethod(int32_t, int32_t) { return nullptr; }
    virtual MethodEntry outerInstanceMethod(int32_t, int32_t) { return nullptr; }
    virtual bool outerSetField(int32_t, int32_t, ValueSlot&) { return false; }
    virtual bool outerSetStaticField(int32_t, int32_t, ValueSlot&) { return false; }
    virtual ValueSlot* outerAnonymousFieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* outerFieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* outerStaticFieldRef(int32_t, int32_t) { return nullptr; }
    virtual ValueSlot* outerCapturedRef(int32_t, int32_t) { return nullptr; }
    virtual void outerStoreThis(Context*, int32_t, ValueSlot&) {}
    virtual bool outerSetCaptured(int32_t, int32_t, ValueSlot&) { return false; }
    virtual void outerXorField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void outerOrField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void outerAndField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void outerModField(Context*, int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerDivField(Context*, int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerMulField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerSubField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerAddField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerShrField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void outerShlField(int32_t, int32_t, int64_t, ValueSlot&) {}
    virtual void outerStoreField(int32_t, int32_t, ValueSlot&, ValueSlot&) {}
    virtual void outerPreDecField(int32_t, int32_t, ValueSlot&) {}
    virtual void outerPreIncField(int32_t, int32_t, ValueSlot&) {}
    virtual void outerPostDecField(int32_t, int32_t, ValueSlot&) {}
    virtual void outerPostIncField(int32_t, int32_t, ValueSlot&) {}

    virtual bool isArrayOf(Context*, const ValueSlot&, int32_t) { return false; }
    virtual void bindClosure(Closesure*) {}
    virtual Object* sideEntry(Context* ctx, uint32_t index);
    virtual void setSideEntry(Context* ctx, uint32_t index, Object* object);
    // args: the argument slots of Library.loadLibrary (the module's path first).
    virtual void loadNativeLibrary(Context*, ValueSlot*) {}
    virtual void unloadNativeLibrary(Context*) {}
    virtual void* classEntry() { return nullptr; }
#ifdef QUARN_DEBUG_SUPPORT
    // The class name text, for the debugger.
    virtual const char* className() { return nullptr; }
#endif
    virtual bool inheritsFrom(Object*) { return false; }

protected:
    ObjectSide& ownSide();  // the side record, made on first use
    // The two halves of clearing the side record: the references of the
    // side list dropped, then the record freed with its locks.
    void dropSideReferences();
    void releaseSide();
};

}  // namespace quarnvm
