// The per-thread interpreter state: registers, the frame stack with its saved
// bases, the return stack and entry markers of nested runs, the this stack,
// the try-region tables and finally reasons, the monitor stack, the current
// instruction, and the raisers through which executors and natives report
// errors.  Beside it the thread registry that maps OS threads to their
// Contexts, the start of program threads and the guard that lends a Context.
#pragma once
#include <semaphore.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#ifdef QUARN_DEBUG_SUPPORT
#include <condition_variable>
#include <mutex>
#endif

#include "debughooks.h"
#include "forceinline.h"
#include "gcobject.h"
#include "instance.h"
#include "nystring.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class Array;
class Class;
class Object;
class Closesure;
class HandlerTable;

// The predicate of a counted loop for a pair of kinds and a comparison.
using LoopPredicate = bool (*)(const ValueSlot& first, const ValueSlot& second);

// A counted loop's comparison code (0 ==, 1 !=, 2 <, 3 >, 4 <=, 5 >=) applied
// to two values of one type.
template <typename T>
QUARN_FORCE_INLINE inline bool loopComparisonHolds(int64_t code, T x, T y) {
    switch (code) {
        case 0: return x == y;
        case 1: return x != y;
        case 2: return x < y;
        case 3: return x > y;
        case 4: return x <= y;
        default: return x >= y;
    }
}

// A growable array of plain words; full arrays grow to 2n+1.
template <typename T>
struct WordStack {
    T* items = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;

    QUARN_FORCE_INLINE void push(T v) {
        if (count == capacity) grow();
        items[count++] = v;
    }
    void grow() {
        uint64_t n = capacity * 2 + 1;
        items = static_cast<T*>(std::realloc(static_cast<void*>(items), n * sizeof(T)));
        if (items == nullptr) std::abort();
        capacity = n;
    }
    T& top() { return items[count - 1]; }
    void release() {
        std::free(static_cast<void*>(items));
        items = nullptr;
        count = capacity = 0;
    }
};

// A growable array of value slots.  push appends a raw copy of the slot and
// takes over the reference it held: the caller forgets its slot afterwards.
struct ValueArray {
    ValueSlot* items = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;

    QUARN_FORCE_INLINE void push(const ValueSlot& slot) {
        if (count == capacity) grow();
        ValueSlot* s = &items[count++];
        std::memcpy(static_cast<void*>(s), static_cast<const void*>(&slot), sizeof(ValueSlot));
        s->readers.store(0, std::memory_order_relaxed);
        s->spin.store(0, std::memory_order_relaxed);
    }
    void grow() {
        uint64_t n = capacity * 2 + 1;
        items = static_cast<ValueSlot*>(std::realloc(static_cast<void*>(items), n * sizeof(ValueSlot)));
        if (items == nullptr) std::abort();
        capacity = n;
    }
    ValueSlot& top() { return items[count - 1]; }
    void clearAll() {
        for (uint64_t i = 0; i < count; ++i) items[i].clear();
        count = 0;
    }
    void release() {
        std::free(static_cast<void*>(items));
        items = nullptr;
        count = capacity = 0;
    }
};

// The unhandled-exception report of an exception that finally blocks still
// see on its way out, written where it was raised.
struct KeptReport {
    nystl::nystring text;
    ValueSlot exception;  // the exception it reports
#ifdef QUARN_DEBUG_SUPPORT
    // Where it was raised: the debugger names this point, not the place
    // the finally blocks left the thread.
    const uint8_t* raisedAt = nullptr;
#endif
};

// A lock held by a synchronized scope: the object and how it was locked
// (27 monitor, 28 read lock, 29 write lock).  An entry holds a root
// reference on the object unless `counted` is false: a monitor the thread
// took again, whose object an entry below it (released after it) keeps.
struct MonitorEntry {
    Object* object;
    int32_t lockKind;
    bool counted = true;
    // Taken while a member held the object, without a reference: the held
    // monitor keeps the object (see monitorKeepsReleased), and the last
    // unlock must not touch the monitor once it is free unless it counts
    // the object first.
    bool kept = false;
};

// A counted loop in progress inside a run: what JLOOP read once, so that the
// loop's markers can test the condition and step the counter in place.
struct CountedLoopState {
    int64_t body, exitPc, returnPc;
    int64_t valueVar, valueCounter, valueLimit, comparison, step;
    ValueSlot* var;      // for loop variables that are not locals
    ValueSlot* counter;
    ValueSlot* limitSlot;  // a bound that is a variable, read before every pass
    LoopPredicate holds;
    uint8_t kindVar, kindCounter, kindLimit, predicateKind, predicateLimitKind;
    // Nonzero for the usual counted loop, an int local stepped by itself and
    // tested against an int bound wherever it is: which
    // outcomes of the comparison go on (bit 0 below the bound, bit 1 equal,
    // bit 2 above), so that the end of a pass tests no more than the kinds.
    uint8_t localHolds;
    ValueSlot limit;  // a bound written in the instruction
};

// The run results besides 0 (normal end).
enum RunResult : int32_t { RUN_SPIN = 156, RUN_BREAK = 157, RUN_CONTINUE = 158, RUN_RETURN = 159, RUN_EXCEPTION = 160 };

constexpr uint64_t RETURN_STACK_LIMIT = 100000;

// What a thread holds (registers, the current object, the exception in
// flight, the this stack) it holds by root references: they are the roots
// the collector starts from.  Frame slots are owned by their frame stack.
class Context final : public gcObject {
public:
    int32_t threadId = 0;
    ValueSlot registers[5];
    int32_t compareFlag = 0;
    int32_t finallyReason = 0;
    HandlerTable* pendingHandlers = nullptr;
    HandlerTable* activeHandlers = nullptr;
    WordStack<HandlerTable*> handlerStack;
    WordStack<Closesure*> escapedFrames;
    Closesure* frameStack = nullptr;
    WordStack<uint64_t> returnStack;
    WordStack<uint64_t> markerStack;
    ValueArray thisStack;
    WordStack<int32_t> reasonStack;
    ValueArray register4Stack;
    WordStack<MonitorEntry> monitorStack;
    // Counted loops running in the current runs, innermost last.
    CountedLoopState* loops = nullptr;
    uint32_t loopCount = 0, loopCapacity = 0;
    Closesure* registerSave = nullptr;
    ValueSlot currentObject;
    ValueSlot pendingException;
    // Made by keepUnhandledReport; null otherwise.
    KeptReport* keptReport = nullptr;
    uint8_t* code = nullptr;
    int32_t codeLength = 0;
    int32_t instructionLength = 0;
    int64_t pc = 0;
    uint64_t entryMarker = 0;
    int32_t nativeDepth = 0;
    bool unwinding = false;
    // Set by setef when it gives an exception back: the throw that follows
    // carries it on.
    bool finallyRethrow = false;
    // Set by invokeContained for the run it starts: an exception that no
    // region of that run (or of runs it starts) catches is reported and
    // dropped there instead of ending the process.  0 outside such a call;
    // negative once the exception has been reported.  (Kept in the padding
    // here: the Context must fit its pool block.)
    int16_t containedDepth = 0;
    int32_t containedAt() const { return containedDepth < 0 ? -containedDepth : containedDepth; }
    // Interpreter runs in progress on this Context; a raise outside any run
    // (a native called directly) leaves the exception pending.
    int32_t activeRuns = 0;
    // Set by this Context's thread for the few instructions in which it
    // reads or writes an element of an array held in a member without the
    // member's hold (see SoloAccess); read by a thread taking that right
    // away, which waits for it to drop.  (In the padding here too.)
    std::atomic<uint8_t> unheldAccess{0};
    nystl::nystring name;
    VMRuntime* runtime = nullptr;
    // The Thread object of a program thread (no reference: the Thread object
    // outlives its run), so that join waits for this very thread.
    gcObject* threadObject = nullptr;
#ifdef QUARN_DEBUG_SUPPORT
    // Held while the Context is registered and runs program code, so that the
    // debugger inspects a thread only while it stands still; taken by the
    // registering thread and given back by the thread that unregisters,
    // which may be another.
    sem_t registration;
    // The pause request and the stopped flag are also read and written by the
    // debugger agent's thread.  The requests count in debugWatch, which the
    // loop tests at every dispatch before it reads them.
    DebugRequest<uint8_t> pauseRequest;
    std::atomic<uint8_t> stopped{0};
    uint8_t waitingOnMonitor = 0;
    // Written by the agent's thread.
    DebugRequest<uint32_t> stepMode;
    uint32_t stepLine = 0, stepFile = 0;
    uint64_t stepDepth = 0;
    // The one-shot stop at the program's entry: the fetches still to go
    // before it (-1 when none is armed).
    int32_t entryCountdown = -1;
    // The raise point an uncaught exception is reported at (null: the
    // current instruction).
    const uint8_t* reportAddress = nullptr;
    std::mutex debugMutex;
    std::condition_variable debugCondition;
#endif

    static constexpr uint8_t EXACT_TYPE = EXACT_CONTEXT;
    Context();
    ~Context() override;
    void bindRuntime(VMRuntime* rt);

    void recycle(VMRuntime* rt) override;
    void clearReferences() override;

    // ---- the current instruction ----
    const uint8_t* instruction() const { return code + pc; }
    uint8_t operandKind(int n) const { return code[pc + 4 + 12 * n]; }
    int64_t operandValue(int n) const {
        int64_t v;
        std::memcpy(&v, code + pc + 8 + 12 * n, sizeof v);
        return v;
    }
    inline ValueSlot* frameSlotAt(int64_t index) const;

    // ---- operand access ----
    void readOperand(int n, ValueSlot& out);
    ValueSlot* operandSlot(int n);
    void writeOperand(int n, ValueSlot& value);
    int64_t branchOffset(int n);
    void readResourceOperand(int64_t value, ValueSlot& out);
    // A push of a string literal operand: a new top frame slot holding it as
    // a read of it would.  False, nothing pushed, for any other operand (or
    // a frame stack whose slots are shared).
    bool pushStringResource(int n);
    void executeMove();
    void executeTypedMove(uint32_t opcode);
    // A constant store of a class's initializer, a typed move of an
    // immediate into a member of the object itself, made on `object` (a
    // slot holding the new object) as the instruction at ip makes it on the
    // current object.
    void storeConstantMember(ValueSlot& object, const uint8_t* ip);
    int32_t readIntOperand(int n);
    int64_t readLongOperand(int n);
    // The slot a destination operand (kinds 7, 9, 12, 17, 19) names, or null.
    ValueSlot* destinationSlot(int n);
    void readOperandAsDouble(int n, ValueSlot& target);
    void readOperandAsInt(int n, ValueSlot& target);
    void readOperandAsLong(int n, ValueSlot& target);
    void readOperandAsChar(int n, ValueSlot& target);
    void readOperandAsByte(int n, ValueSlot& target);
    void readOperandAsShort(int n, ValueSlot& target);

    // ---- the loop ----
    int32_t run();
    int32_t runCountedLoop();
    CountedLoopState& pushLoop();
    void popLoop();
    void endFinally();

    // ---- arithmetic ----
    void execShl();
    void execShr();
    void execAdd();
    void execSub();
    void execMul();
    void execDiv();
    void execMod();
    void execAnd();
    void execOr();
    void execXor();
    void execFinc();
    void execFdec();
    void execBinc();
    void execBdec();
    void execShlm();
    void execShrm();
    void execAddm();
    void execSubm();
    void execMulm();
    void execDivm();
    void execModm();
    void execAndm();
    void execOrm();
    void execXorm();
    void execCmp();
    void execNot();
    void execCpl();

    // ---- calls and frames ----
    void pushCallFrame();
    bool pushReturnAddress();
    int32_t invoke(void* target, int32_t argc, ValueSlot& result);
    int32_t invokeWithThis(ValueSlot& self, void* target, int32_t argc, ValueSlot& result);
    int32_t invokeVirtual(ValueSlot& value, int32_t index, int32_t argc, ValueSlot& result);
    // invokeVirtual for a library callback that must outlive the method's
    // failure: an exception the method lets escape is reported like an
    // unhandled one and dropped, the Context goes on as before the call and
    // the answer is false (the result left empty).
    bool invokeContained(ValueSlot& value, int32_t index, int32_t argc, ValueSlot& result);
    void callNative();
    // Releases a raising native's arguments with its exception set aside:
    // with an exception pending, an object whose last reference goes is
    // freed without its finalizer (a temporary argument such as
    // `m.remove(other.find(k))` would lose what its finalizer lets go of).
    // The pending exception stays the one the native raised.
    void releaseArgumentsAfterRaise(ValueSlot* args, int32_t argc);
    void callModuleFunction();
    void pushThis();
    bool newObject(ValueSlot& destination);
    void setCurrentObject(const ValueSlot& value);
    void setCode(uint8_t* base, int32_t length);
    // A Context that has run nothing yet, made to start at target: its code
    // base is the loaded program's code when target is an instruction or an
    // entry (a method's, a native record's) of the loaded program, as the
    // main thread's is (so that the run loop finds the forms decoded for
    // that code), else target itself.
    void setCodeFor(uint8_t* target);
    ValueSlot* frameSlot(int32_t n, int32_t depth);
    // Pushes a frame for argc arguments already on the frame stack.
    void pushFrame(int32_t argc);
    // The return of ret and friends: false when the run ends here.
    bool returnToCaller();
    void popToOperand(int n);
    // Fills the entry and takes the lock of the kind (27 monitor, 28 read,
    // 29 write), holding a root reference on the object.
    void enterMonitor(MonitorEntry& entry, Object* object, int32_t kind);
    void popRegisters();

    // ---- exceptions ----
    // Makes an instance of the class (with the text as its message when
    // given) the pending exception and dispatches it.
    void raise(Class* exceptionClass, const char* text);
    void raiseClassCast();
    void raiseNullPointer();
    // InvalidIteratorException, without a message.
    void raiseInvalidIterator();
    void raiseStackOverflow();
    void raiseDivByZero();
    void raiseIllegalArgument(const nystl::nystring& text);
    void raiseIllegalArgumentText(const char* text);
    // IndexOutOfBoundsException naming the array, its element type and
    // length, and the index that missed.
    void raiseIndexOutOfBounds(Array* array, int64_t index);
    // The range form: the same text followed by ", request len = %lld".
    void raiseIndexOutOfBoundsRange(Array* array, int64_t index, int64_t length);
    // The preallocated instances, raised as they are.
    void raiseOutOfMemory();
    void raiseArrayStore();
    void throwValue(ValueSlot& value);
    // 1 when the exception leaves the current run, 2 when pc is at a catch
    // target of this run; never returns for an exception nobody catches.
    int32_t throwPending();
    void unwindToHandler();
    void leaveTryRegion(bool caught);
    // Leaves the active region without a catch (restoring the state it
    // recorded), so that the enclosing region is asked next.
    void abandonTryRegion();
    // Register 4 := the value the innermost region's entry put aside.
    void restoreRegister4();
    // Whether the active region or an enclosing one has a clause for the
    // pending exception (or, unless clausesOnly, a finally block to run).
    bool anyRegionCatches(bool clausesOnly);
    // Whether the region belongs to a run outside the contained call.
    bool outsideContainedRun(const HandlerTable* t) const;
    // Where an exception nobody catches ends: inside a contained call the
    // run is left (answer 1) after one report, elsewhere the process ends.
    int32_t leaveUncaught();
    // The report of an exception that only finally blocks will see, written
    // where it was raised and printed once they have run.
    void keepUnhandledReport();
    bool hasKeptReport();  // for the pending exception
    void dropKeptReport();
    // uist seh and setjf: what the finally reason needs kept until setef.
    void keepForFinally(int32_t reason);
    // Reports the pending exception and ends the process with status 1.
    [[noreturn]] void endUnhandled();
    // What only running the code can tell about a damaged image (a frame
    // slot outside the frame, a jump or call to no instruction): the report
    // "damaged program image: ..." and the end of the process with status 1.
    [[noreturn]] static void damagedImage(const char* what);
    bool jumpIfReason();
    void reportUnhandled();
    void buildUnhandledReport(nystl::nystring& text);
    // The fatal-signal report: an IllegalArgumentException with the text,
    // reported as unhandled; ends the process with status 1.
    [[noreturn]] void reportFatal(const char* text);

#ifdef QUARN_DEBUG_SUPPORT
    // ---- the debugger's hooks ----
    // The fetch hook: stops at a pause request, a breakpoint mark or the end
    // of a step; answers the opcode without its mark bits.
    uint32_t fetchOpcode(uint32_t word);
    // kind 3 at a fetch, 5 after a return: whether a step ends here.
    bool stepCheck(int32_t kind);
    void debugStop(bool breakpoint);
    void debugResume(int32_t mode);
    void debugPause();
    void setName(const nystl::nystring& newName);
    // The Entry instruction with a debugger over TCP: the thread stops
    // before the second instruction of the entry method.
    void armEntryStop();
    // Around a wait for a lock or a condition: the thread gives its
    // registration up (the debugger may read its frames meanwhile) and
    // takes it back after.
    void enterBlocking();
    void leaveBlocking();
    // An uncaught exception with a debugger attached: reported to it, and
    // the thread stays stopped for good.
    void parkUncaught();
#endif

    // The hook through which natives (and the finalizer path) run a method
    // entry: natives directly, program code in a nested run.
    static void (*invokeProgramCode)(Context* ctx, ValueSlot& self, void* method, int32_t argc, ValueSlot& result);
};

// Ends the process for the runtime (an unhandled exception, a fatal signal,
// a damaged image) with the status.  A host that runs programs inside its
// own process (the image fuzz target) puts its own in place; it must not
// return.
extern void (*endProcess)(int status);

// How NATIVE_CALL reaches a function of a native module: the extension
// interface installs these; without them the call raises.  The callers set
// *refused when they called nothing (a shape they do not have); an Object
// result is read only through releaseHandle, which answers false, without
// reading it, for a pointer that is not a live handle of the module pool.
constexpr int32_t NATIVE_CALL_MAX_ARGUMENTS = 31;
struct NativeModuleCall {
    int64_t (*integer)(int convention, void* function, int32_t argc, const uint8_t* signature, ValueSlot* first,
                       bool* refused);
    double (*real)(int convention, void* function, int32_t argc, const uint8_t* signature, ValueSlot* first,
                   bool* refused);
    bool (*releaseHandle)(void* handle, ValueSlot& result);  // moves the handle's value, gives it back
};
extern NativeModuleCall nativeModuleCall;

// Sets the member operations of classes to compute with the typed value
// operations.
void installFieldArithmetic();

// dst.moveFrom(src) when dst holds nothing counted (nothing, or a plain
// scalar) and neither slot is shared, the usual case on calls and returns
// (a fresh local, register 0 after scalar work, the current object just
// moved out): the words are copied and src left empty, with no lock and
// nothing to let go.  Strings take the general move (an empty text is
// stored as the borrowed empty literal).
inline void moveIntoSlot(ValueSlot& dst, ValueSlot& src) {
    const uint8_t d = dst.flags, f = src.flags;
    const bool plain = ((d | f) & ValueSlot::SHARED) == 0 && (f & ValueSlot::KIND_MASK) != VT_STRING;
    const auto take = [&] {
        dst.payload = src.payload;
        dst.length = src.length;
        dst.flags = f;
        src.payload = 0;
        src.length = 0;
        src.flags = 0;
    };
    if (plain && (d & 0x08) == 0) {
        take();
        return;
    }
    if (plain && d == VT_OBJECT && &dst != &src) {
        // Over a counted reference (register 0 still holding the last
        // object made or returned): the old reference is let go once the new
        // value is in place, as the general move lets it go.
        PendingRelease old{dst.payload, dst.owner, VT_OBJECT};
        take();
        old.run();
        return;
    }
    dst.moveFrom(src);
}

// A frame slot named by the code.  The loader has checked the index against
// the frame its function reserves; the frame stack's slack keeps it inside
// valid storage whatever path led here (see frameSlack).
inline ValueSlot* Context::frameSlotAt(int64_t index) const {
    return &frameStack->frame[index];
}

// The word that makes a run return 160 when pc points at it.
extern const uint32_t staticExceptionWord;

#ifdef QUARN_DEBUG_SUPPORT
// The fetch hook the debug shell's loop runs before an instruction that
// needs the debugger's attention; answers the opcode (the word without its
// mark bits).  Null until the hooks are installed.
extern uint32_t (*debugFetchHook)(Context* ctx, uint32_t word);
#endif

// Fills the comparison tables; safe to call more than once.
void initCompareTables();
// The predicate of a counted loop for the kinds (1 to 6) and the comparison
// code (0 ==, 1 !=, 2 <, 3 >, 4 <=, 5 >=).
LoopPredicate loopCondition(uint8_t firstKind, uint8_t secondKind, int64_t code);
// The routine of the compare table for a pair of kinds (0 to 10).
using CompareRoutine = void (*)(Context* ctx, const ValueSlot& first, const ValueSlot& second);
CompareRoutine compareRoutine(uint8_t firstKind, uint8_t secondKind);

// ---- threads ------------------------------------------------------------------------------------------------

struct THREAD_PARAMS {
    Context* starting = nullptr;
    Context* created = nullptr;
    ValueSlot thread;
};

class ThreadRegistry {
public:
    static void add(Context* ctx);
    static void remove(Context* ctx);
    static void waitAll();
    static void join(ValueSlot& threadObject);
    // A registered Context with a root reference the caller drops (null for
    // none).  Its caller, the debugger's thread, reads and changes values
    // of the thread it takes: no thread runs alone (SoloAccess) from then on.
    static Context* acquire(int32_t threadId);
    static Context* find(int32_t threadId);
    static Context* attachCurrent(VMRuntime* runtime, bool* created);
    static void detach(Context* ctx);
    // Runs ctx's program, allowing it the accesses of SoloAccess for as long
    // as no other Context is registered.
    static void runAlone(Context* ctx);
    static uint64_t size();
#ifdef QUARN_DEBUG_SUPPORT
    // For the debugger: every registered Context in ascending thread-id
    // order, each with a root reference the caller drops (taking the right
    // of SoloAccess away, as acquire does); and the thread id at a position
    // of that order (0 past the end).
    static void acquireAll(nystl::nyvector<Context*>& out);
    static int32_t idAt(uint64_t index);
#endif
};

class ThreadManager {
public:
    static void startThread(THREAD_PARAMS* request);
};

void runProgramThread(THREAD_PARAMS* request);
// Runs the main program to its end on a thread with a deep stack.
void runMainProgram(Context* ctx);

// The right of the one thread running program code to read and write the
// elements of an array held in a member of its object without taking the
// member's short hold, a locked operation per element.  The hold is there so
// that no other thread replaces the member, and lets the array go, in the
// middle of the access; while a single Context is registered there is no
// such thread.  The same right lets it change objects' count words with
// plain instructions (CountAccess, gcobject.h); a thread with no Context
// takes the right away before it changes one.  The right goes to that
// Context (owner) only while it is the only one registered and no thread
// without one is changing a count, and is taken away under the registry's
// lock before any other Context is registered: the taker sets owner to
// REVOKING, makes every thread of the process pass a full memory barrier,
// waits until the old owner is in no unheld access, then clears owner.  An
// access marks itself (unheldAccess) before it reads owner, with nothing but
// the compiler kept from reordering the two; the barrier forced on the
// owner's thread orders them for the taker: either the owner's mark is seen
// by the taker's wait, or the owner's read of owner comes after the barrier
// and finds it taken, and the access takes the hold.  The right is never
// given where the process cannot force that barrier.
class SoloAccess {
public:
    // Read in place by the interpreter and the count operations (soloOwner
    // is hidden: no table between).  While a taker waits for the old
    // owner's mark it holds REVOKING, which is no Context.
    static constexpr std::atomic<Context*>& owner = soloOwner;
    // True when the access may go without the hold: end must follow it once
    // the element is read or written.  False, nothing marked, otherwise.
    // (Every Context marks its own byte, so a thread that is not the owner
    // may mark and unmark its own at no one's cost.)
    [[gnu::always_inline]] static bool begin(Context* ctx) {
        ctx->unheldAccess.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (owner.load(std::memory_order_acquire) == ctx) return true;
        ctx->unheldAccess.store(0, std::memory_order_relaxed);
        return false;
    }
    [[gnu::always_inline]] static void end(Context* ctx) {
        ctx->unheldAccess.store(0, std::memory_order_release);
    }
    // Gives the right to ctx when it is the only Context registered and no
    // program thread is on its way (the caller holds the registry's lock).
    static void grantIfAlone(Context* ctx);
    // Takes the right away from its owner, as above (registry lock held).
    static void revoke();
    // Whether the right can be given at all: the kernel must let the
    // process force a barrier on all its threads (a sandbox may not).
    static bool possible();
};

// gcObject's count operations for the thread running ctx, its own Context
// (the interpreter's, which has it in a register): the same changes, without
// reading which Context the thread has.
QUARN_FORCE_INLINE inline void addRootBy(Context* ctx, gcObject* o, uint64_t n = 1) {
    CountAccess a(ctx->unheldAccess, ctx);
    o->addRootsUnder(a, n);
}
QUARN_FORCE_INLINE inline void dropRootBy(Context* ctx, gcObject* o) {
    CountAccess a(ctx->unheldAccess, ctx);
    o->dropRootUnder(a);
}
QUARN_FORCE_INLINE inline void countOwnedBy(Context* ctx, gcObject* o) {
    CountAccess a(ctx->unheldAccess, ctx);
    gcObject::countOwnedUnder(a, o);
}
QUARN_FORCE_INLINE inline void dropOwnedBy(Context* ctx, gcObject* o) {
    CountAccess a(ctx->unheldAccess, ctx);
    gcObject::dropOwnedUnder(a, o);
}

// The thread identifier the registry keys on: the calling thread's.
int32_t currentThreadKey();

// Lends a Context of the runtime to the current thread for the duration of a
// call into program code.  A thread that already has one keeps it.
class ThreadAttachGuard {
public:
    explicit ThreadAttachGuard(VMRuntime* runtime);
    ~ThreadAttachGuard();
    Context* context() const { return ctx_; }
    // The Context the current thread runs on, when one is attached.
    static Context* current() { return attachedThread.ctx; }
    static void setCurrent(Context* ctx) { attachedThread = {ctx, ctx ? &ctx->unheldAccess : nullptr}; }

private:
    Context* ctx_ = nullptr;
    bool owned_ = false;
};

}  // namespace quarnvm
