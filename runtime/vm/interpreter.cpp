// The run loop: fetch, dispatch through a table of labels on the masked
// opcode, execute, advance.  pc lives in a local while instructions run
// inline; it is written to the Context (with the instruction length) only
// before an executor that reads operands through the Context or may move pc.
// Two forms are compiled from the same text: the plain one for the release
// shells and one that calls the debugger's fetch hook before each
// instruction.
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>

#include "forceinline.h"
#include "classtables.h"
#include "context.h"
#include "debughooks.h"
#include "elementrules.h"
#include "handlertable.h"
#include "instance.h"
#include "instructionforms.h"
#include "memberhold.h"
#include "monitor.h"
#include "monitorfast.h"
#include "nysanitizer.h"
#include "nativecallpath.h"
#include "object.h"
#include "resourcerecord.h"
#include "runtimemain.h"
#include "scalarrules.h"
#include "vmclass.h"
#include "vmruntime.h"
#include "wrappingmath.h"

namespace quarnvm {

#ifdef QUARN_DEBUG_SUPPORT
uint32_t (*debugFetchHook)(Context* ctx, uint32_t word) = nullptr;
#endif

namespace {

// An instruction's word as the loop reads it.  The debugger's thread may set
// or clear a breakpoint mark in the same aligned word with an atomic or/and
// while the program runs; the load is one move either way, and the thread
// checker is shown it as the atomic load it is.
inline uint32_t instructionWord(const uint8_t* at) {
#ifdef NY_THREAD_CHECKED
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_RELAXED);
#else
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
#endif
}

#ifdef QUARN_DEBUG_SUPPORT
// The debugger marks instructions in the high bits of their opcode words.
constexpr uint32_t OPCODE_MASK = 0x0FFFFFFF;
#else
// Nothing marks an opcode word in the release shell: it is dispatched as it
// is, and a word above 160 takes the loop's default case.
constexpr uint32_t OPCODE_MASK = 0xFFFFFFFF;
#endif

int32_t levelOf(int64_t v) { return int32_t(uint64_t(v) >> 32); }
int32_t indexOf(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

#ifdef QUARN_DEBUG_SUPPORT
// Whether the debugger has anything in hand at all (a request on some
// thread, a breakpoint mark anywhere): the one test the debug loop makes at
// each dispatch while no debugger is at work, which keeps it near the
// release loop's speed.
QUARN_FORCE_INLINE inline bool debugWatching() { return debugWatch.load(std::memory_order_relaxed) != 0; }

// Whether the debug hook has anything to do at this instruction: a
// breakpoint mark on it, a pause asked for, or a step in progress (asked
// only while debugWatching holds).  It is expanded at every dispatch, so it
// is forced inline and tests the three at once, with no branch between them.
QUARN_FORCE_INLINE inline bool debugAttention(Context* ctx, uint32_t word) {
    return ((word & MARK_BREAKPOINT) | ctx->pauseRequest.load(std::memory_order_relaxed) |
            ctx->stepMode.load(std::memory_order_relaxed)) != 0;
}
#endif

#ifdef QUARN_DEBUG_SUPPORT
// The debug loop's form dispatch table, switched by the debugger's requests
// instead of tested at every dispatch: while debugWatch is zero it holds the
// handlers, and a dispatch is the release loop's; once it is not, every
// entry leads to the loop's debug_watch, which looks at the instruction and
// the thread's requests.  Each change of debugWatch between zero and nonzero
// switches it (debugWatchChanged) under the mutex, after the change, from
// the count as it then stands, so that the last switch follows the last
// change.  A thread that sets a request for itself (the entry stop) finds
// the table switched at its next dispatch; another thread's request reaches
// a running thread as soon as its stores do, as the count's store did.  A
// thread may meet the table half switched: each dispatch then either looks
// or not, as it would have just before or after the change.
class DispatchTables {
public:
    void publish(void** dispatch, void* const* handlers, void* watch) {
        std::lock_guard<std::mutex> guard(mutex);
        dispatch_ = dispatch;
        handlers_ = handlers;
        watch_ = watch;
        applyLocked();
    }
    void apply() {
        std::lock_guard<std::mutex> guard(mutex);
        applyLocked();
    }

private:
    void applyLocked() {
        if (dispatch_ == nullptr) return;
        const int watching = debugWatch.load() != 0 ? 1 : 0;
        if (watching == holds) return;
        for (uint32_t i = 0; i < forms::FORM_LIMIT; ++i)
            __atomic_store_n(&dispatch_[i], watching ? watch_ : handlers_[i], __ATOMIC_RELAXED);
        holds = watching;
    }
    std::mutex mutex;
    void** dispatch_ = nullptr;
    void* const* handlers_ = nullptr;
    void* watch_ = nullptr;
    // What the table holds: 1 the watch, 0 the handlers, -1 nothing yet.
    int holds = -1;
};
DispatchTables dispatchTables;
#endif

// Whether a lock on register 0 may hand the register's count to its monitor
// entry (see monitorLockHandedRegister), leaving the register holding the
// object borrowed until the next instruction overwrites it.  Always in the
// release shell; in the debug shell while the debugger has nothing in hand.
// A debugger that takes something in hand right after such a lock finds a
// state every path handles: the next instruction, dispatched through the
// fetch hook or stopped at, is a member read or step whose general handler
// (memberThroughHeldMember) overwrites the borrowed register or counts it
// again, and a value read from the register is the same object either way.
// While the debugger is at work the lock keeps the count out of the
// register, as it always did there.
QUARN_FORCE_INLINE inline bool handedLockAllowed() {
#ifdef QUARN_DEBUG_SUPPORT
    return !debugWatching();
#else
    return true;
#endif
}

// The flag bits that keep a slot off the scalar fast paths: the shared
// (locked) bit, and bit 3 of the kind, set for strings, objects and the
// other counted kinds (every kind below VT_STRING is a plain scalar).
constexpr uint8_t NOT_PLAIN_SCALAR = ValueSlot::SHARED | 0x08;
static_assert(VT_STRING == 8 && VT_BOOL < 8, "kinds below 8 are the scalars");

// The payload bits a register keeps for a scalar kind, as an assignment
// stores it.
constexpr uint64_t scalarWidthMask[8] = {~0ull, 0xFFull, 0xFFFFull, 0xFFFFull, 0xFFFFFFFFull, ~0ull, ~0ull, ~0ull};

// The same for every kind: a counted kind's payload is kept whole.
constexpr uint64_t restoredWidthMask[16] = {~0ull, 0xFFull, 0xFFFFull, 0xFFFFull, 0xFFFFFFFFull, ~0ull, ~0ull, ~0ull,
                                            ~0ull, ~0ull,  ~0ull,    ~0ull,    ~0ull,        ~0ull, ~0ull, ~0ull};

// Registers 1 to 4 as a restore of the register save leaves them: each
// scalar's payload at its kind's width, a reference as it was.
QUARN_FORCE_INLINE inline void narrowSavedRegisters(ValueSlot* r) {
    r[1].payload &= restoredWidthMask[r[1].kind()];
    r[2].payload &= restoredWidthMask[r[2].kind()];
    r[3].payload &= restoredWidthMask[r[3].kind()];
    r[4].payload &= restoredWidthMask[r[4].kind()];
}

// The mark of a register save holding register 0 alone (a light block's,
// see form_LIGHT_PUSHAR): in the length of a scalar slot, which a save of
// the five registers leaves 0.
constexpr uint32_t LIGHT_SAVE_MARK = 0xFFFFFFFFu;
QUARN_FORCE_INLINE inline bool isLightSave(const ValueSlot& s) {
    return s.length == LIGHT_SAVE_MARK && s.kind() < VT_STRING;
}
// Whether a light block may leave a register other than register 0 out of
// its save: a plain scalar, or an object reference no other thread reaches
// (the block never writes it, so the restore would put back what is there).
QUARN_FORCE_INLINE inline bool untouchedByLightBlock(const ValueSlot& r) {
    const uint8_t f = r.flags;
    return (f & NOT_PLAIN_SCALAR) == 0 || (f == VT_OBJECT && r.owner == nullptr);
}

// The count an object pushed into a fresh slot of a stack takes, as
// addSlotReference takes it: on a thread's own stack (no owner) the root
// count in line, the one atomic add; an owner's edge out of line.  Every
// push of an object argument comes through here.
QUARN_FORCE_INLINE inline void countPushedObject(Context* ctx, gcObject* object, const ValueSlot& pushed) {
    if (pushed.owner == nullptr) addRootBy(ctx, object);
    else addSlotReference(object, pushed.owner);
}

// A plain scalar copied back into a register, as an assignment leaves it.
QUARN_FORCE_INLINE inline void restoreScalar(ValueSlot& r, const ValueSlot& s) {
    const uint8_t k = s.kind();
    r.payload = s.payload & scalarWidthMask[k];
    r.setKind(k);
}

// ---- direct paths of the scalar instructions -------------------------------------------------------------------

// The arithmetic, integer, compound, step, compare, complement and move
// instructions on plain scalars (kinds void to bool, in unshared frame slots
// and registers, or immediates) are computed here, inline, by the same
// rules as their executors; anything else (a string, an object, a shared
// slot, another operand kind, a zero divisor) answers false with nothing
// changed, and the executor runs.  The choice depends only on the operand
// kinds and the kinds the slots hold.

using scalar::Value;

inline int64_t operandBits(const uint8_t* ip, int n) {
    int64_t v;
    std::memcpy(&v, ip + 8 + 12 * n, sizeof v);
    return v;
}

// A shared member's flags and payload under its read lock, when a writer
// kept the unlocked copy from being checked.
[[gnu::noinline]] void readMemberLocked(const ValueSlot& m, uint8_t& f, uint64_t& bits) {
    m.lockRead();
    f = m.flags;
    bits = m.payload;
    m.unlockRead();
}

// A member's value when it is a plain scalar.  A shared member is copied
// without its lock and the copy checked against the member's version (see
// ValueSlot::peekScalar); only when a writer was at work is the read lock
// taken.
QUARN_FORCE_INLINE inline bool readPlainMember(const ValueSlot& m, Value& out) {
    uint8_t f = m.flags;
    uint64_t bits;
    // A member found holding a counted kind goes the caller's other way at
    // once, without the checked copy.
    if (f & 0x08) return false;
    if ((f & ValueSlot::SHARED) == 0) bits = m.payload;
    else if (!m.peekScalar(f, bits)) readMemberLocked(m, f, bits);
    if (f & 0x08) return false;
    const uint8_t k = f & ValueSlot::KIND_MASK;
    out = {bits & scalarWidthMask[k], k};
    return true;
}

// The current object when it is an instance of a program class held
// unshared (the usual `this` of a method), else null: its own members and
// captured slots are then found without the virtual lookup through the slot.
QUARN_FORCE_INLINE inline Class* currentProgramObject(const Context* ctx) {
    const ValueSlot& self = ctx->currentObject;
    if ((self.flags & ~ValueSlot::BORROWED) != VT_OBJECT) return nullptr;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(self.payload));
    return isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
}

// Whether the local the `pushload this` at ip names keeps its object alive
// until the `pop this` that ends the call: the instruction after it is the
// call and the one after that the pop, so no instruction of this frame runs
// in between; and the local lies below the call's arguments, the only slots
// of this frame the callee may change.  The current object may then borrow
// the local's reference instead of counting its own.  (The caller checks
// that the local is unshared: a slot a closure keeps, which another thread
// running the closure could change, is marked shared when the closure is
// made; every other slot of a frame, on the thread's own stack or on the
// stack of an escaped frame, only the frame's own code changes.)
// A copy of an unshared text slot into an unshared slot holding no text or
// object reference (the current object just saved away), as storeConverted
// makes it: a counted buffer gets a count of its own, a literal stays
// uncounted, and an empty counted text becomes the empty literal.
QUARN_FORCE_INLINE inline void copyTextInto(ValueSlot& dst, const ValueSlot& src) {
    const ValueSlot::TextCopy copy = src.copyText();
    dst.payload = copy.payload;
    dst.length = src.length;
    dst.flags = copy.flags;
}

// read() while the member is held (see MemberHold), when it is shared.
template <typename Read>
QUARN_FORCE_INLINE inline void underMemberHold(Context* ctx, const ValueSlot& m, Read read) {
    if (!m.isShared()) {
        read();
        return;
    }
    const MemberHold how = holdMemberRead(ctx, m);
    read();
    releaseMemberRead(ctx, m, how);
}

// The text a shared member holds, copied into an empty unshared slot as
// copyTextInto copies it, under the member's short hold (its read lock when
// that is busy), so that no writer lets the buffer go before it is counted.
// False, nothing copied, when the member no longer holds a text.
[[gnu::noinline]] bool copySharedText(Context* ctx, ValueSlot& dst, const ValueSlot& member) {
    bool text = false;
    underMemberHold(ctx, member, [&] {
        text = member.kind() == VT_STRING;
        if (text) copyTextInto(dst, member);
    });
    return text;
}

// A String method's receiver made the current object, the caller's put on
// the this stack for the pop after the call: the counted copy moves in.
QUARN_FORCE_INLINE inline void textAsCurrentObject(Context* ctx, const ValueSlot& copy) {
    ctx->thisStack.push(ctx->currentObject);
    ctx->currentObject.payload = copy.payload;
    ctx->currentObject.length = copy.length;
    ctx->currentObject.flags = uint8_t(copy.flags);
}

QUARN_FORCE_INLINE inline bool localOutlivesCall(const Context* ctx, const uint8_t* ip, int64_t index) {
    const Closesure* fs = ctx->frameStack;
    // An instruction is its opcode word and 12 bytes per operand: the
    // pushload has one operand, the call two.
    const uint8_t* call = ip + 4 + 12 * 1;
    uint32_t word;
    std::memcpy(&word, call, sizeof word);
    if (word != OP_CALL) return false;
    std::memcpy(&word, call + 4 + 12 * 2, sizeof word);
    if (word != OP_POP_THIS) return false;
    const uint64_t argc = uint64_t(int64_t(int32_t(operandBits(call, 1))));
    const uint64_t frame = fs->count - fs->frameBase;
    return argc <= frame && index >= 0 && uint64_t(index) < frame - argc;
}

// The built-in class a `pushload this` of a class slot (a static call's
// receiver) names, with the root reference the current object holds taken
// on it, as the general push copies it; null, nothing taken, where the slot
// is missing, shared, empty or holds no object, which the general push reads.
QUARN_FORCE_INLINE inline gcObject* builtinClassReceiver(Context* ctx, int64_t index) {
    const ValueSlot* c = globalSlot(uint32_t(int32_t(index)));
    if (c == nullptr || c->flags != VT_OBJECT || ctx->currentObject.isShared()) return nullptr;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(c->payload));
    if (o != nullptr) addRootBy(ctx, o);
    return o;
}

// The member (OPK_OBJECT_PTR) or captured slot (OPK_CLOSURE) of the current
// object an operand of that kind names, found as the general operand access
// finds it; null where that finds none.
[[gnu::noinline]] ValueSlot* currentObjectSlotGeneral(Context* ctx, uint8_t kind, int64_t ref) {
    if (levelOf(ref) == 0) {
        if (Class* self = currentProgramObject(ctx)) {
            if (kind == OPK_OBJECT_PTR) return self->ownField(indexOf(ref));
            Closesure* c = self->closure();
            return c ? c->slot(uint32_t(indexOf(ref))) : nullptr;
        }
    }
    return kind == OPK_OBJECT_PTR ? ctx->currentObject.fieldRef(levelOf(ref), indexOf(ref))
                                  : ctx->currentObject.capturedRef(levelOf(ref), indexOf(ref));
}

// The same, a member of the current object itself (the common case) found in
// line: a few loads, no call.
QUARN_FORCE_INLINE inline ValueSlot* currentObjectSlot(Context* ctx, uint8_t kind, int64_t ref) {
    if (levelOf(ref) == 0) {
        if (Class* self = currentProgramObject(ctx)) {
            if (kind == OPK_OBJECT_PTR) return self->ownField(indexOf(ref));
            // A captured variable of the closure object whose method runs:
            // every read and write of one in a closure body comes here.
            if (kind == OPK_CLOSURE) {
                Closesure* c = self->closure();
                return c ? c->slot(uint32_t(indexOf(ref))) : nullptr;
            }
        }
    }
    return currentObjectSlotGeneral(ctx, kind, ref);
}

// The record of the native at an entry of String's table (what a call of a
// String method on a text reaches), or null where the entry holds none.
QUARN_FORCE_INLINE inline const uint8_t* stringNativeRecord(int32_t entry, const MethodTable*& methods) {
    const Class* strings = keptClass(KEPT_STRING);
    methods = strings != nullptr ? strings->words->instanceMethods : nullptr;
    auto* record = methods != nullptr ? static_cast<const uint8_t*>(methods->entry(entry)) : nullptr;
    if (record == nullptr) return nullptr;
    const uint32_t word = instructionWord(record);
    return word == RECORD_SYSCALL || word == RECORD_INTERFACE ? record : nullptr;
}

// The quiet twin of the String native that the call after the `pushload
// this` at ip makes, where the pushload, the call (of a method of level 0,
// its argc arguments on this frame) and the `pop this` follow one another;
// null for any other shape or callee, and while the debugger has anything
// in hand.
QUARN_FORCE_INLINE inline QuietNative quietStringCallAt(Context* ctx, const uint8_t* ip, uint64_t& argc) {
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) return nullptr;
#endif
    const uint8_t* call = ip + forms::CALL_AFTER_PUSHLOAD;
    if (instructionWord(call) != OP_CALL || call[4] != OPK_METHOD_PTR || levelOf(operandBits(call, 0)) != 0 ||
        instructionWord(ip + forms::POP_AFTER_PUSHLOAD) != OP_POP_THIS)
        return nullptr;
    const Closesure* fs = ctx->frameStack;
    argc = uint64_t(int64_t(int32_t(operandBits(call, 1))));
    if (argc > fs->count - fs->frameBase) return nullptr;
    const int32_t entry = indexOf(operandBits(call, 0));
    const MethodTable* methods;
    if (stringNativeRecord(entry, methods) == nullptr) return nullptr;
    return methods->quietEntry(entry);
}

// `pushload this, r0; call <method of level 0>, n; pop this` with a text in
// register 0 (unshared): a chained `a + b + c` makes its second call on the
// text the first left there.  Where the method is a String native with a
// quiet twin, the text is moved out of the register into a slot of its own,
// the twin runs on it with the emptied register as its result, and the text
// goes afterwards: the three instructions are done.  False, register 0 as
// it was, for any other shape or callee, a twin that declines, or while the
// debugger has anything in hand.
[[gnu::noinline]] bool quietCallOnRegisterText(Context* ctx, const uint8_t* ip) {
    uint64_t argc;
    const QuietNative quiet = quietStringCallAt(ctx, ip, argc);
    if (quiet == nullptr) return false;
    Closesure* fs = ctx->frameStack;
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t f = r0.flags;
    ValueSlot self;
    self.payload = r0.payload;
    self.length = r0.length;
    self.flags = f;
    r0.payload = 0;
    r0.length = 0;
    r0.flags = uint8_t(f & ~(ValueSlot::KIND_MASK | ValueSlot::BORROWED));
    if (!runQuietTwin(fs, quiet, &self, argc, &r0)) {
        r0.payload = self.payload;
        r0.length = self.length;
        r0.flags = f;
        return false;
    }
    if ((f & ValueSlot::BORROWED) == 0) StringBuffer::release(self.text());
    return true;
}

// `pushload this, <text literal>` (`"" + x`, `"a".equals(s)`): the literal
// is the receiver, an uncounted text over the image's bytes, as the general
// push leaves it.  Where the call after it is of a String native whose quiet
// twin runs on the literal, the three instructions are done: the answer is
// their length.  Otherwise the literal becomes the current object, the old
// one saved on the this stack, and the answer is the pushload's length.  0,
// nothing done, for a resource that is not a text.
[[gnu::noinline]] uint64_t literalTextReceiver(Context* ctx, const uint8_t* ip) {
    ValueSlot literal;
    if (!textOfResource(ip + 16 + operandBits(ip, 0), literal)) return 0;
    uint64_t argc;
    if (const QuietNative quiet = quietStringCallAt(ctx, ip, argc)) {
        if (runQuietCall(ctx->frameStack, quiet, &literal, argc, &ctx->registers[0])) return forms::CALL_ON_SLOT_LENGTH;
    }
    textAsCurrentObject(ctx, literal);
    return 16;
}

// Operand n of the instruction at ip as a plain scalar value.
QUARN_FORCE_INLINE inline bool plainOperand(Context* ctx, const uint8_t* ip, int n, Value& out) {
    const int64_t v = operandBits(ip, n);
    const uint8_t kind = ip[4 + 12 * n];
    const ValueSlot* s;
    // Locals and int immediates first: most operands are one or the other.
    if (kind == OPK_INT) {
        out = {uint32_t(v), VT_INT};
        return true;
    }
    if (kind == OPK_STACK) {
        s = ctx->frameSlotAt(int32_t(v));
    } else {
        switch (kind) {
            case OPK_LONG: out = {uint64_t(v), VT_LONG}; return true;
            case OPK_DOUBLE: out = {uint64_t(v), VT_DOUBLE}; return true;
            case OPK_BOOL: out = {v != 0 ? 1u : 0u, VT_BOOL}; return true;
            case OPK_BYTE: out = {uint8_t(v), VT_BYTE}; return true;
            case OPK_CHAR: out = {uint16_t(v), VT_CHAR}; return true;
            case OPK_SHORT: out = {uint16_t(v), VT_SHORT}; return true;
            case OPK_REGISTER: s = &ctx->registers[int32_t(v)]; break;
            case OPK_OBJECT_PTR:
            case OPK_CLOSURE: {
                // A member or a captured variable, read under its lock.
                const ValueSlot* m = currentObjectSlot(ctx, kind, v);
                return m != nullptr && readPlainMember(*m, out);
            }
            default: return false;
        }
    }
    const uint8_t f = s->flags;
    // A shared frame slot (one a closure keeps) is read as a member is.
    if (f & NOT_PLAIN_SCALAR) return (f & 0x08) == 0 && readPlainMember(*s, out);
    const uint8_t k = f & ValueSlot::KIND_MASK;
    out = {s->payload & scalarWidthMask[k], k};
    return true;
}

// The frame slot or register operand n names; null for other operand kinds.
QUARN_FORCE_INLINE inline ValueSlot* operandCell(Context* ctx, const uint8_t* ip, int n) {
    const int64_t v = operandBits(ip, n);
    switch (ip[4 + 12 * n]) {
        case OPK_STACK: return ctx->frameSlotAt(int32_t(v));
        case OPK_REGISTER: return &ctx->registers[int32_t(v)];
        default: return nullptr;
    }
}

// The frame slot or register operand n names, when it holds a plain scalar.
QUARN_FORCE_INLINE inline ValueSlot* plainDestination(Context* ctx, const uint8_t* ip, int n) {
    ValueSlot* s = operandCell(ctx, ip, n);
    return s != nullptr && (s->flags & NOT_PLAIN_SCALAR) == 0 ? s : nullptr;
}

inline bool holdsPlain(const ValueSlot& r) { return (r.flags & NOT_PLAIN_SCALAR) == 0; }

// The flags of an unshared slot holding a reference it does not count.
constexpr uint8_t BORROWED_OBJECT = uint8_t(VT_OBJECT | ValueSlot::BORROWED);

// An unshared slot that holds a plain scalar, nothing, or an object
// reference: what the direct paths may read whole or overwrite.  (The flags
// byte of an unshared object slot is the kind alone.)
QUARN_FORCE_INLINE inline bool holdsPlainOrObject(const ValueSlot& r) {
    const uint8_t f = r.flags;
    return (f & NOT_PLAIN_SCALAR) == 0 || f == VT_OBJECT;
}

// A plain scalar over a plain scalar, as a setter leaves it.
inline void setPlain(ValueSlot& r, Value v) {
    r.payload = v.bits;
    r.length = 0;
    r.setKind(v.kind);
}

// A plain scalar result into register 0, which may hold a reference: as a
// setter does, the reference goes once the new value is in place.
QUARN_FORCE_INLINE inline void setResult(ValueSlot& r, Value v) {
    if (r.kind() == VT_OBJECT) {
        PendingRelease old{r.payload, r.owner, VT_OBJECT};
        setPlain(r, v);
        old.run();
        return;
    }
    setPlain(r, v);
}

// add, sub, mul, div: r0 := a op b.
QUARN_FORCE_INLINE inline bool directArithmetic(Context* ctx, const uint8_t* ip, arith::Arith op) {
    ValueSlot& r0 = ctx->registers[0];
    Value a, b;
    if (!holdsPlainOrObject(r0) || !plainOperand(ctx, ip, 0, a) || !plainOperand(ctx, ip, 1, b)) return false;
    if (!scalar::numeric(a.kind) || !scalar::numeric(b.kind) || scalar::zeroDivisor(op, b)) return false;
    setResult(r0, scalar::binary(op, a, b));
    return true;
}

// shl, shr, mod, and, or, xor: r0 := a op n.
QUARN_FORCE_INLINE inline bool directInteger(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    ValueSlot& r0 = ctx->registers[0];
    Value a, b;
    if (!holdsPlainOrObject(r0) || !plainOperand(ctx, ip, 0, a) || !plainOperand(ctx, ip, 1, b)) return false;
    if (!scalar::integral(a.kind)) return false;
    const int64_t n = scalar::countOf(op, b);
    if (op == scalar::MOD && n == 0) return false;
    setResult(r0, scalar::integerResult(op, a.kind, scalar::integerRule(op, a.kind, scalar::integerOf(a.kind, a.bits), n)));
    return true;
}

// The member or captured variable of the current object (an instance of a
// program class, level 0), or the shared frame slot (one a closure keeps),
// that operand 0 of a compound or step instruction names; null for any
// other operand.
QUARN_FORCE_INLINE inline ValueSlot* currentMemberDestination(Context* ctx, const uint8_t* ip) {
    const uint8_t kind = ip[4];
    if (kind == OPK_STACK) {
        ValueSlot* s = ctx->frameSlotAt(int32_t(operandBits(ip, 0)));
        return s->isShared() ? s : nullptr;
    }
    if (kind != OPK_OBJECT_PTR && kind != OPK_CLOSURE) return nullptr;
    const int64_t ref = operandBits(ip, 0);
    Class* self = levelOf(ref) == 0 ? currentProgramObject(ctx) : nullptr;
    if (self == nullptr) return nullptr;
    if (kind == OPK_OBJECT_PTR) return self->ownField(indexOf(ref));
    Closesure* c = self->closure();
    return c ? c->slot(uint32_t(indexOf(ref))) : nullptr;
}

// Changes such a slot in place under its write lock when it holds a plain
// scalar: change(kind, payload, result) computes the new payload in the
// slot's kind and the value register 0 gets, or answers false to leave all
// to the executor.
// Without Wait, a shared slot is changed only if its write lock can be had
// at once (false, nothing changed, otherwise).
template <bool Wait = true, typename Change>
inline bool changeMemberInPlace(Context* ctx, ValueSlot* m, Change change) {
    ValueSlot& r0 = ctx->registers[0];
    if (m == nullptr || !holdsPlainOrObject(r0)) return false;
    const bool shared = m->isShared();
    MemberHold how = MemberHold::NESTED;
    if (shared && !holdMemberWrite<Wait>(ctx, *m, how)) return false;
    const uint8_t f = m->flags;
    Value result{};
    bool done = false;
    if ((f & 0x08) == 0) done = change(uint8_t(f & ValueSlot::KIND_MASK), m->payload, result);
    if (shared) releaseMemberWrite(ctx, *m, how);
    if (!done) return false;
    setResult(r0, result);
    return true;
}

// add, sub, mul or div of a plain scalar into a numeric member, in the
// member's kind, under its write lock; false, nothing changed, for a member
// or operand that is not numeric or a zero divisor.
template <bool Wait = true>
inline bool memberArithmeticInPlace(Context* ctx, ValueSlot* m, arith::Arith op, Value b) {
    if (!scalar::numeric(b.kind) || scalar::zeroDivisor(op, b)) return false;
    return changeMemberInPlace<Wait>(ctx, m, [&](uint8_t k, uint64_t& payload, Value& out) {
        if (!scalar::numeric(k)) return false;
        payload = scalar::binaryInPlace(op, {payload & scalarWidthMask[k], k}, b);
        out = {payload, k};
        return true;
    });
}

// addm, subm, mulm, divm into a member or captured variable.
[[gnu::noinline]] bool memberCompound(Context* ctx, const uint8_t* ip, arith::Arith op) {
    Value b;
    ValueSlot* m = currentMemberDestination(ctx, ip);
    if (m == nullptr || !plainOperand(ctx, ip, 1, b)) return false;
    return memberArithmeticInPlace(ctx, m, op, b);
}

// shlm, shrm, modm, andm, orm, xorm into a member or captured variable.
[[gnu::noinline]] bool memberCompoundInteger(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    Value b;
    ValueSlot* m = currentMemberDestination(ctx, ip);
    if (m == nullptr || !plainOperand(ctx, ip, 1, b)) return false;
    const int64_t n = scalar::countOf(op, b);
    if (op == scalar::MOD && n == 0) return false;
    return changeMemberInPlace(ctx, m, [&](uint8_t k, uint64_t& payload, Value& out) {
        if (!scalar::integral(k)) return false;
        payload = scalar::narrowed(k, scalar::integerRule(op, k, scalar::integerOf(k, payload), n));
        out = {payload, k};
        return true;
    });
}

// A step by delta of a scalar payload of kind k in place (an int, the usual
// counter, without the kind dispatch); out := the new value, or the old one
// for the post forms.  False, nothing changed, for a kind that is no integer.
QUARN_FORCE_INLINE inline bool stepPayload(uint8_t k, uint64_t& payload, int delta, bool post, Value& out) {
    if (k == VT_INT) {
        const uint32_t old = uint32_t(payload);
        payload = uint32_t(old + uint32_t(delta));
        out = {post ? old : payload, VT_INT};
        return true;
    }
    if (!scalar::integral(k)) return false;
    const int64_t old = scalar::integerOf(k, payload);
    payload = scalar::narrowed(k, int64_t(uint64_t(old) + uint64_t(int64_t(delta))));
    out = {post ? scalar::narrowed(k, old) : payload, k};
    return true;
}

// A step of the member or captured slot m by delta in place; r0 := the new
// value, or the old one for the post forms.
inline bool stepMemberInPlace(Context* ctx, ValueSlot* m, int delta, bool post) {
    return changeMemberInPlace(ctx, m, [&](uint8_t k, uint64_t& payload, Value& out) {
        return stepPayload(k, payload, delta, post, out);
    });
}

// finc, fdec, binc, bdec of a member or captured variable of the current
// object.
[[gnu::noinline]] bool memberStep(Context* ctx, const uint8_t* ip, int delta, bool post) {
    return stepMemberInPlace(ctx, currentMemberDestination(ctx, ip), delta, post);
}

// The operands of a compound instruction when all are plain: the slot it
// changes, and the value of operand 1; null otherwise.
QUARN_FORCE_INLINE inline ValueSlot* compoundOperands(Context* ctx, const uint8_t* ip, Value& b) {
    ValueSlot* d = plainDestination(ctx, ip, 0);
    if (d == nullptr || !holdsPlainOrObject(ctx->registers[0]) || !plainOperand(ctx, ip, 1, b)) return nullptr;
    return d;
}

// Whether operand 0 of a compound or step instruction may name a slot the
// in-place member paths change: a member, a captured variable, or a frame
// slot (when shared).
QUARN_FORCE_INLINE inline bool memberPlaceFirst(const uint8_t* ip) {
    return ip[4] == OPK_OBJECT_PTR || ip[4] == OPK_CLOSURE || ip[4] == OPK_STACK;
}

// addm, subm, mulm, divm: a op= b in a's kind, r0 := a.
QUARN_FORCE_INLINE inline bool directCompound(Context* ctx, const uint8_t* ip, arith::Arith op) {
    Value b;
    ValueSlot* d = compoundOperands(ctx, ip, b);
    if (d == nullptr) return memberPlaceFirst(ip) && memberCompound(ctx, ip, op);
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t k = d->kind();
    if (!scalar::numeric(k) || !scalar::numeric(b.kind) || scalar::zeroDivisor(op, b)) return false;
    d->payload = scalar::binaryInPlace(op, {d->payload & scalarWidthMask[k], k}, b);
    setResult(r0, {d->payload, k});
    return true;
}

// shlm, shrm, modm, andm, orm, xorm: a op= n in a's kind, r0 := a.
QUARN_FORCE_INLINE inline bool directCompoundInteger(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    Value b;
    ValueSlot* d = compoundOperands(ctx, ip, b);
    if (d == nullptr) return memberPlaceFirst(ip) && memberCompoundInteger(ctx, ip, op);
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t k = d->kind();
    if (!scalar::integral(k)) return false;
    const int64_t n = scalar::countOf(op, b);
    if (op == scalar::MOD && n == 0) return false;
    d->payload = scalar::narrowed(k, scalar::integerRule(op, k, scalar::integerOf(k, d->payload), n));
    setResult(r0, {d->payload, k});
    return true;
}

// finc, fdec, binc, bdec: a steps by delta; r0 := the new value, or the
// old one for the post forms.
QUARN_FORCE_INLINE inline bool directStep(Context* ctx, const uint8_t* ip, int delta, bool post) {
    ValueSlot& r0 = ctx->registers[0];
    ValueSlot* d = plainDestination(ctx, ip, 0);
    if (d == nullptr) return memberPlaceFirst(ip) && memberStep(ctx, ip, delta, post);
    if (!holdsPlainOrObject(r0)) return false;
    const uint8_t k = d->kind();
    if (!scalar::integral(k)) return false;
    const int64_t old = scalar::integerOf(k, d->payload);
    d->payload = scalar::narrowed(k, int64_t(uint64_t(old) + uint64_t(int64_t(delta))));
    setResult(r0, {post ? scalar::narrowed(k, old) : d->payload, k});
    return true;
}

// cmp: the compare flag of two numbers, two bools, or a number or an empty
// slot against an empty slot.
QUARN_FORCE_INLINE inline bool directCompare(Context* ctx, const uint8_t* ip) {
    Value a, b;
    if (!plainOperand(ctx, ip, 0, a) || !plainOperand(ctx, ip, 1, b)) return false;
    if (scalar::numeric(a.kind)) {
        if (scalar::numeric(b.kind)) ctx->compareFlag = scalar::numericCompare(a.kind, a.bits, b.kind, b.bits);
        else if (b.kind == VT_VOID) ctx->compareFlag = 1;
        else return false;
    } else if (a.kind == VT_BOOL) {
        ctx->compareFlag = b.kind == VT_BOOL && uint8_t(a.bits) == uint8_t(b.bits) ? 0 : 1;
    } else if (a.kind == VT_VOID) {
        ctx->compareFlag = b.kind == VT_VOID ? 0 : -1;
    } else {
        return false;
    }
    return true;
}

// Operand n of a cmp as the kind and payload it holds, read without counting
// a reference: nilptr (nothing), an unshared frame slot or register, or a
// member or captured variable of the current object (one state it was in,
// copied as peekScalar copies it, else under its read lock).  `local` tells
// whether the holder is the thread's own (nilptr, a frame slot, a register):
// an object it holds stays alive for the whole instruction.  False for any
// other operand.
QUARN_FORCE_INLINE inline bool referenceOperand(Context* ctx, const uint8_t* ip, int n, uint8_t& kind, uint64_t& bits,
                                                bool& local) {
    const int64_t v = operandBits(ip, n);
    const uint8_t k = ip[4 + 12 * n];
    const ValueSlot* s;
    local = true;
    switch (k) {
        case OPK_NIL:
            kind = VT_VOID;
            bits = 0;
            return true;
        case OPK_STACK: s = ctx->frameSlotAt(int32_t(v)); break;
        case OPK_REGISTER: s = &ctx->registers[int32_t(v)]; break;
        case OPK_OBJECT_PTR:
        case OPK_CLOSURE: {
            const ValueSlot* m = currentObjectSlot(ctx, k, v);
            if (m == nullptr) return false;
            uint8_t f = m->flags;
            if ((f & ValueSlot::SHARED) == 0) bits = m->payload;
            else if (!m->peekScalar(f, bits)) readMemberLocked(*m, f, bits);
            kind = f & ValueSlot::KIND_MASK;
            local = false;
            return true;
        }
        default: return false;
    }
    const uint8_t f = s->flags;
    if (f & ValueSlot::SHARED) return false;
    kind = f & ValueSlot::KIND_MASK;
    bits = s->payload;
    return true;
}

// cmp where an operand is a reference or nilptr (what directCompare leaves
// to the executor): nothing against anything, an object or text against
// nothing, and two objects by identity, decided as the executor decides
// them, without the counted copies of its reads.  Two objects are compared
// here only when one of them lies in a holder of this thread: that object
// is alive throughout, so the other, read at one instant, is the same
// object exactly when the addresses are equal.  Anything else (texts
// against each other, references against numbers) answers false.
[[gnu::noinline]] bool referenceCompare(Context* ctx, const uint8_t* ip) {
    uint8_t ka, kb;
    uint64_t a, b;
    bool localA, localB;
    if (!referenceOperand(ctx, ip, 0, ka, a, localA) || !referenceOperand(ctx, ip, 1, kb, b, localB)) return false;
    if (ka == VT_VOID) {
        ctx->compareFlag = kb == VT_VOID ? 0 : -1;
    } else if ((ka == VT_OBJECT || ka == VT_STRING) && kb == VT_VOID) {
        ctx->compareFlag = 1;
    } else if (ka == VT_OBJECT && kb == VT_OBJECT && (localA || localB)) {
        ctx->compareFlag = a == b ? 0 : 1;
    } else {
        return false;
    }
    return true;
}

// not: the bitwise complement of an integer; cpl: the logical one.
QUARN_FORCE_INLINE inline bool directComplement(Context* ctx, const uint8_t* ip, bool logical) {
    ValueSlot& r0 = ctx->registers[0];
    Value a;
    if (!holdsPlainOrObject(r0) || !plainOperand(ctx, ip, 0, a)) return false;
    if (logical) {
        setResult(r0, {a.kind == VT_BOOL && uint8_t(a.bits) != 0 ? 0u : 1u, VT_BOOL});
        return true;
    }
    if (!scalar::integral(a.kind)) return false;
    const int64_t r = ~scalar::integerOf(a.kind, a.bits);
    setResult(r0, a.kind == VT_LONG ? Value{uint64_t(r), VT_LONG} : Value{uint32_t(r), VT_INT});
    return true;
}

// A plain scalar into the frame slot or register d, as a move stores it
// over a plain scalar: a frame slot (keepKind) keeps its kind, the value
// converted to it; a register, or an empty slot, takes the value's.
inline void storeMoved(bool keepKind, ValueSlot* d, Value v) {
    const uint8_t kd = d->kind();
    if (!keepKind || kd == VT_VOID) {
        // What the conversion table does for a register or an empty slot.
        d->payload = v.bits;
        d->setKind(v.kind);
    } else if (kd == v.kind && kd != VT_BOOL) {
        // The same kind: the value at its width is the payload already.
        d->payload = v.bits;
    } else {
        ValueSlot t;
        t.payload = v.bits;
        t.flags = v.kind;
        d->payload = 0;
        storeConverted(*d, t);
    }
}

// A plain scalar or an object reference stored into a slot that holds one of
// them, as the assignment a move makes: the new reference is counted for the
// slot's owner, and the old one is handed back in `old`, to go once the
// store is done and any lock of the slot is let go.  A frame slot or member
// (keepKind) holding a scalar keeps its kind: a reference is not stored
// there.  False, with nothing changed, where the executor must decide (that
// case, a string or another counted kind in the slot).  The caller holds the
// slot's write lock when it is shared.
inline bool storeInto(ValueSlot& d, bool keepKind, Value v, PendingRelease& old) {
    const uint8_t kd = d.kind();
    if (kd >= VT_STRING && kd != VT_OBJECT) return false;
    if (v.kind == VT_OBJECT) {
        auto* object = reinterpret_cast<gcObject*>(uintptr_t(v.bits));
        if (kd == VT_OBJECT) {
            if (d.payload == v.bits) return true;  // the same reference again
            if (d.owner) {
                // A member or element: the owner's set trades the edges in
                // one pass; only the old child's count waits.
                old = PendingRelease{d.payload, d.owner, PendingRelease::OWNED_COUNT};
                d.payload = v.bits;
                gcObject::replaceEdge(object, d.owner, reinterpret_cast<gcObject*>(uintptr_t(old.payload)));
                return true;
            }
            old = PendingRelease{d.payload, nullptr, VT_OBJECT};
            d.payload = v.bits;
            object->addRootReference();
            return true;
        }
        if (keepKind && kd != VT_VOID) return false;
        d.payload = v.bits;
        d.length = 0;
        d.setKind(VT_OBJECT);
        addSlotReference(object, d.owner);
        return true;
    }
    if (kd == VT_OBJECT) {
        // The take-out leaves the slot empty: it takes the value's kind.
        old = PendingRelease{d.payload, d.owner, VT_OBJECT};
        setPlain(d, v);
        return true;
    }
    storeMoved(keepKind, &d, v);
    return true;
}

// The same into an unshared slot, the old reference let go at once.
inline bool storeDirect(ValueSlot& d, bool keepKind, Value v) {
    PendingRelease old;
    if (!storeInto(d, keepKind, v, old)) return false;
    if (old.what != 0) old.run();
    return true;
}

// The frame slot or register operand n names, when it holds a plain scalar,
// nothing or an object reference, unshared.
QUARN_FORCE_INLINE inline ValueSlot* movableDestination(Context* ctx, const uint8_t* ip, int n) {
    ValueSlot* s = operandCell(ctx, ip, n);
    return s != nullptr && holdsPlainOrObject(*s) ? s : nullptr;
}

// Operand n as a plain scalar, or as the object reference an unshared frame
// slot or register holds.
QUARN_FORCE_INLINE inline bool movableOperand(Context* ctx, const uint8_t* ip, int n, Value& out) {
    const uint8_t kind = ip[4 + 12 * n];
    if (kind == OPK_STACK || kind == OPK_REGISTER) {
        const int64_t v = operandBits(ip, n);
        const ValueSlot* s = kind == OPK_STACK ? ctx->frameSlotAt(int32_t(v)) : &ctx->registers[int32_t(v)];
        const uint8_t f = s->flags;
        if (f & NOT_PLAIN_SCALAR) {
            if (f != VT_OBJECT) return false;
            out = {s->payload, VT_OBJECT};
            return true;
        }
        const uint8_t k = f & ValueSlot::KIND_MASK;
        out = {s->payload & scalarWidthMask[k], k};
        return true;
    }
    return plainOperand(ctx, ip, n, out);
}

// mov into a member or a captured variable of the current object, an
// instance of a program class: the slot is stored under its write lock as
// above (both keep their kind, as a local does).
inline bool directMemberMove(Context* ctx, const uint8_t* ip) {
    const int64_t ref = operandBits(ip, 0);
    if (levelOf(ref) != 0 || currentProgramObject(ctx) == nullptr) return false;
    ValueSlot* m = currentObjectSlot(ctx, ip[4], ref);
    ValueSlot& r0 = ctx->registers[0];
    Value v;
    if (m == nullptr || !holdsPlainOrObject(r0) || !movableOperand(ctx, ip, 1, v)) return false;
    const bool shared = m->isShared();
    if (v.kind != VT_OBJECT && v.kind != VT_BOOL) {
        // A scalar over a member of the same kind (the usual `count = count
        // + 1`): the payload alone changes, nothing is counted or converted.
        // Register 0 may hold a reference (a constructor's first store, with
        // the new object still in it): it goes once the value is in place.
        MemberHold how = MemberHold::NESTED;
        if (shared) holdMemberWrite(ctx, *m, how);
        const bool same = (m->flags & ~ValueSlot::SHARED) == v.kind;
        if (same) m->payload = v.bits;
        if (shared) releaseMemberWrite(ctx, *m, how);
        if (same) {
            if ((r0.flags & NOT_PLAIN_SCALAR) == 0) {
                r0.payload = v.bits;
                r0.setKind(v.kind);
            } else {
                setResult(r0, v);
            }
            return true;
        }
    }
    PendingRelease old;
    MemberHold how = MemberHold::NESTED;
    if (shared) holdMemberWrite(ctx, *m, how);
    const bool stored = storeInto(*m, true, v, old);
    if (shared) releaseMemberWrite(ctx, *m, how);
    if (!stored) return false;
    if (old.what != 0) old.run();
    storeDirect(r0, false, v);
    return true;
}

// mov: the value stored as above; r0 := the value.  Strings, shared slots
// other than members of the current object, and sources that are members
// holding references take the executor.
// A text from an unshared frame slot or register moved into an unshared
// frame slot holding nothing or a text, or into an unshared register holding
// no object, with register 0 (unshared, holding no object) taking it too:
// each store as the general move's assignment makes it (a counted buffer
// counted once more for each slot, a literal uncounted, an empty counted
// text the empty literal), and each text stored over let go afterwards.
// False, with nothing changed, for every other move.
[[gnu::noinline]] bool directTextMove(Context* ctx, const uint8_t* ip) {
    ValueSlot* s = operandCell(ctx, ip, 1);
    ValueSlot* d = operandCell(ctx, ip, 0);
    if (s == nullptr || d == nullptr) return false;
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t sf = s->flags, df = d->flags, rf = r0.flags;
    const uint8_t dk = df & ValueSlot::KIND_MASK;
    if ((sf & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) != VT_STRING || ((df | rf) & ValueSlot::SHARED) != 0 ||
        dk == VT_OBJECT || (rf & ValueSlot::KIND_MASK) == VT_OBJECT ||
        (ip[4] == OPK_STACK && dk != VT_VOID && dk != VT_STRING))
        return false;
    const uint8_t counted = VT_STRING;  // a text's flags without the borrowed bit
    const char* oldD = (df & (ValueSlot::KIND_MASK | ValueSlot::BORROWED)) == counted ? d->text() : nullptr;
    const uint32_t length = s->length;
    if (s == &r0 && d != &r0 && ((sf & ValueSlot::BORROWED) != 0 || length != 0)) {
        // Register 0 as the source (a text just made or loaded, stored into
        // a local) keeps its text with its own count, as storing the same
        // text over it would leave it: the destination alone takes one.  An
        // empty counted text goes the way below, which makes both the empty
        // literal.
        const ValueSlot::TextCopy copy = r0.copyText();
        d->payload = copy.payload;
        d->length = length;
        d->flags = copy.flags;
        r0.flags = copy.flags;
        if (oldD != nullptr) StringBuffer::release(oldD);
        return true;
    }
    // A count for the destination and, where it is not register 0, one for
    // the register too.
    const ValueSlot::TextCopy copy = s->copyText(d != &r0 ? 1 : 0);
    const uint64_t payload = copy.payload;
    const uint8_t flags = copy.flags;
    const char* oldR = d != &r0 && (rf & (ValueSlot::KIND_MASK | ValueSlot::BORROWED)) == counted ? r0.text() : nullptr;
    d->payload = payload;
    d->length = length;
    d->flags = flags;
    if (d != &r0) {
        r0.payload = payload;
        r0.length = length;
        r0.flags = flags;
    }
    if (oldD != nullptr) StringBuffer::release(oldD);
    if (oldR != nullptr) StringBuffer::release(oldR);
    return true;
}

QUARN_FORCE_INLINE inline bool directMove(Context* ctx, const uint8_t* ip) {
    if (ip[4] == OPK_OBJECT_PTR || ip[4] == OPK_CLOSURE) return directMemberMove(ctx, ip);
    ValueSlot& r0 = ctx->registers[0];
    ValueSlot* d = movableDestination(ctx, ip, 0);
    Value v;
    if (d == nullptr || !movableOperand(ctx, ip, 1, v)) return directTextMove(ctx, ip);
    if ((((d->flags | r0.flags) & NOT_PLAIN_SCALAR) | (v.kind == VT_OBJECT)) == 0) {
        // Scalars over scalars, the most common move: nothing to count.
        storeMoved(ip[4] == OPK_STACK, d, v);
        r0.payload = v.bits;
        r0.setKind(v.kind);
        return true;
    }
    if (!holdsPlainOrObject(r0) || !storeDirect(*d, ip[4] == OPK_STACK, v)) return false;
    if (d != &r0) storeDirect(r0, false, v);
    return true;
}

// movf, movi, movl, movc, movb, movs: the value converted to the move's
// kind, then stored as above; r0 is left alone.
QUARN_FORCE_INLINE inline bool directTypedMove(Context* ctx, const uint8_t* ip, uint8_t target) {
    ValueSlot* d = plainDestination(ctx, ip, 0);
    Value v;
    if (d == nullptr || !plainOperand(ctx, ip, 1, v)) return false;
    storeMoved(ip[4] == OPK_STACK, d, scalar::converted(v, target));
    return true;
}

// push: a plain scalar, or an object reference from an unshared frame slot
// or register, copied onto the frame stack (the new slot's reference
// counted for the stack, as a capture counts it).
// A text in an unshared frame slot or register pushed onto an unshared frame
// stack: the new slot takes it as a capture copies it, with no temporary.
[[gnu::noinline]] bool directTextPush(Context* ctx, const uint8_t* ip) {
    Closesure* fs = ctx->frameStack;
    const ValueSlot* s = operandCell(ctx, ip, 0);
    if (fs->shared || s == nullptr || (uint8_t(s->flags) & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) != VT_STRING)
        return false;
    // As the capture copies a text, in line: the copy is taken before the
    // slots may move (the text may lie in one of them).
    const ValueSlot::TextCopy copy = s->copyText();
    const uint32_t length = s->length;
    if (fs->count == fs->capacity) fs->growSlots(0);
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, copy.payload, VT_STRING);
    pushed.flags = copy.flags;
    pushed.length = length;
    return true;
}

QUARN_FORCE_INLINE inline bool directPush(Context* ctx, const uint8_t* ip) {
    Closesure* fs = ctx->frameStack;
    Value v;
    if (fs->shared || !movableOperand(ctx, ip, 0, v)) return directTextPush(ctx, ip);
    if (fs->count == fs->capacity) fs->growSlots(0);
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, v.bits, v.kind);
    if (v.kind == VT_OBJECT) countPushedObject(ctx, reinterpret_cast<gcObject*>(uintptr_t(v.bits)), pushed);
    return true;
}

// ---- the specialised forms ---------------------------------------------------------------------------------------

// Loaded code is dispatched by forms decoded beside it (instructionforms.h):
// a form of a scalar instruction fixes where each operand is, so the
// functions below read them with no test of the operand kind.  They compute
// numbers in unshared slots (int, long and double each on a path of its
// own), and bools for compares and moves, by the same rules as the direct
// paths above, with register 0 holding a plain scalar; for anything else
// they answer false with nothing changed, and the opcode's own handler runs.

using forms::Loc;

// An operand as the form places it: the flags a slot holds (an immediate's
// are its kind's) and the payload bits.
struct RawOperand {
    uint8_t flags;
    uint64_t bits;
};

template <Loc L>
QUARN_FORCE_INLINE inline ValueSlot* formCell(Context* ctx, const uint8_t* ip, int n) {
    static_assert(L == forms::SLOT || L == forms::REG);
    if constexpr (L == forms::SLOT) return ctx->frameSlotAt(int32_t(operandBits(ip, n)));
    else return &ctx->registers[int32_t(operandBits(ip, n))];
}

// A member (MEMBER) or captured variable (CAPTURED) of the current object
// at level 0, found where currentObjectSlot finds it for an instance of a
// program class; null for any other current object (the opcode's own
// handler finds it then) and for an index it does not have.
template <Loc L>
QUARN_FORCE_INLINE inline ValueSlot* ownSlot(Context* ctx, const uint8_t* ip, int n) {
    static_assert(L == forms::MEMBER || L == forms::CAPTURED);
    Class* self = currentProgramObject(ctx);
    if (self == nullptr) return nullptr;
    const int32_t index = indexOf(operandBits(ip, n));
    if constexpr (L == forms::MEMBER) {
        return self->ownField(index);
    } else {
        Closesure* c = self->closure();
        return c ? c->slot(uint32_t(index)) : nullptr;
    }
}

// cmp <first>, nilptr where the first operand is a frame slot, a register
// or a member of the current object (forms::cmpNilForm): an unshared slot
// holding nothing compares equal, one holding an object or a text greater,
// as referenceCompare decides them; anything else (a scalar, a shared local
// or register, a current object of no program class) answers false with
// nothing changed.
template <forms::Loc L>
QUARN_FORCE_INLINE inline bool formCompareNil(Context* ctx, const uint8_t* ip) {
    const ValueSlot* s;
    if constexpr (L == forms::MEMBER) {
        s = ownSlot<forms::MEMBER>(ctx, ip, 0);
        if (s == nullptr) return false;
    } else {
        s = formCell<L>(ctx, ip, 0);
    }
    uint8_t f = s->flags;
    if (f & ValueSlot::SHARED) {
        // A lock-protected member (as members usually are) is read as
        // referenceOperand reads it; a shared local goes to the executor.
        if constexpr (L != forms::MEMBER) return false;
        uint64_t bits;
        if (!s->peekScalar(f, bits)) readMemberLocked(*s, f, bits);
    }
    const uint8_t k = f & ValueSlot::KIND_MASK;
    if (k == VT_VOID) ctx->compareFlag = 0;
    else if (k == VT_OBJECT || k == VT_STRING) ctx->compareFlag = 1;
    else return false;
    return true;
}

// The changes a form makes are expanded where the form is, as the form is.
#if defined(__OPTIMIZE__)
#define FORM_LAMBDA_INLINE __attribute__((always_inline))
#else
#define FORM_LAMBDA_INLINE
#endif

// Flags no value a form computes with has: every kind test fails on them.
constexpr uint8_t NOT_A_FORM_VALUE = 0xFF;

// A member's or captured variable's plain scalar as a form reads it: a
// shared slot copied without its lock and checked against its version (see
// ValueSlot::peekScalar), the flags then those of an unshared slot.  While
// a writer is at work, and for a counted kind, NOT_A_FORM_VALUE: the
// opcode's own handler reads it.
QUARN_FORCE_INLINE inline RawOperand ownScalar(const ValueSlot* m) {
    if (m == nullptr) return {NOT_A_FORM_VALUE, 0};
    uint8_t f = m->flags;
    uint64_t bits;
    if ((f & ValueSlot::SHARED) == 0) bits = m->payload;
    else if (!m->peekScalar(f, bits)) return {NOT_A_FORM_VALUE, 0};
    if (f & 0x08) return {NOT_A_FORM_VALUE, 0};
    const uint8_t k = f & ValueSlot::KIND_MASK;
    return {k, bits & scalarWidthMask[k]};
}

template <Loc L>
QUARN_FORCE_INLINE inline RawOperand formOperand(Context* ctx, const uint8_t* ip, int n) {
    if constexpr (L == forms::SLOT || L == forms::REG) {
        const ValueSlot* s = formCell<L>(ctx, ip, n);
#ifdef NY_THREAD_CHECKED
        // A frame slot a closure keeps (the maker reading its own local)
        // is changed by the closure's threads under its lock; its shared
        // flag fails every kind test the forms make, so the payload read
        // here is never used: the thread checker is not shown it.
        if (s->isShared()) return {uint8_t(s->flags), 0};
#endif
        return {uint8_t(s->flags), s->payload};
    } else if constexpr (L == forms::MEMBER || L == forms::CAPTURED) {
        return ownScalar(ownSlot<L>(ctx, ip, n));
    } else {
        const int64_t v = operandBits(ip, n);
        if constexpr (L == forms::IMM_INT) return {VT_INT, uint32_t(v)};
        else if constexpr (L == forms::IMM_LONG) return {VT_LONG, uint64_t(v)};
        else if constexpr (L == forms::IMM_DOUBLE) return {VT_DOUBLE, uint64_t(v)};
        else return {VT_BOOL, v != 0 ? 1u : 0u};
    }
}

// push of an operand at the place its form fixes (forms::pushForm): a plain
// scalar at its kind's width, or an object reference from an unshared frame
// slot or register, counted for the stack, appended as directPush appends
// it.  A member or captured variable of the current object is read as the
// forms read one (ownScalar).  A shared frame stack, a shared local or
// register, a text, a member holding a reference and a current object of no
// program class answer false with nothing changed: the opcode's handler
// pushes them.
template <Loc L>
QUARN_FORCE_INLINE inline bool formPush(Context* ctx, const uint8_t* ip) {
    Closesure* fs = ctx->frameStack;
    if (fs->shared) return false;
    uint64_t bits;
    uint8_t kind;
    if constexpr (L == forms::SLOT || L == forms::REG) {
        const ValueSlot* s = formCell<L>(ctx, ip, 0);
        const uint8_t f = s->flags;
        bits = s->payload;  // read before the stack may grow under a frame slot
        if (f & NOT_PLAIN_SCALAR) {
            if (f != VT_OBJECT) return false;
            kind = VT_OBJECT;
        } else {
            kind = f & ValueSlot::KIND_MASK;
            bits &= scalarWidthMask[kind];
        }
    } else {
        const RawOperand o = formOperand<L>(ctx, ip, 0);
        if (o.flags == NOT_A_FORM_VALUE) return false;
        kind = o.flags;
        bits = o.bits;
    }
    if (fs->count == fs->capacity) [[unlikely]] fs->growSlots(0);
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, bits, kind);
    if constexpr (L == forms::SLOT || L == forms::REG) {
        if (kind == VT_OBJECT) countPushedObject(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)), pushed);
    }
    return true;
}

// push of an operand at the place its form fixes, then pop into a register
// (forms::pushPopForm): a plain scalar (read as formPush reads it) into a
// register holding a plain scalar, at its kind's width, as restoreScalar
// takes it back from the stack; the stack is left at its count.  Anything
// else, and a shared frame stack, answers false with nothing changed: the
// push then runs by its own form and the pop by its own.
template <Loc L>
QUARN_FORCE_INLINE inline bool formPushPop(Context* ctx, const uint8_t* ip) {
    ValueSlot& r = ctx->registers[int32_t(operandBits(ip + forms::PUSH_LENGTH, 0))];
    uint8_t f;
    uint64_t bits;
    if constexpr (L == forms::SLOT || L == forms::REG) {
        const ValueSlot* s = formCell<L>(ctx, ip, 0);
        f = s->flags;
        bits = s->payload;
    } else {
        const RawOperand o = formOperand<L>(ctx, ip, 0);
        f = o.flags;
        bits = o.bits;
    }
    if (((f | r.flags) & NOT_PLAIN_SCALAR) != 0 || ctx->frameStack->shared) return false;
    const uint8_t k = f & ValueSlot::KIND_MASK;
    r.payload = bits & scalarWidthMask[k];
    r.setKind(k);
    return true;
}


// Changes the slot the first operand names: change(slot, flags) tests the
// flags (those of an unshared slot) and changes the slot, or answers false
// to leave it alone.  A frame slot or register is changed where it lies; a
// member or captured variable of the current object, when shared, under
// its short write hold (one atomic operation; see ValueSlot::tryShortWrite),
// and when another thread holds it the opcode's own handler waits for it.
template <Loc L, typename Change>
QUARN_FORCE_INLINE inline bool changeFirst(Context* ctx, const uint8_t* ip, Change change) {
    if constexpr (L == forms::SLOT || L == forms::REG) {
        ValueSlot* d = formCell<L>(ctx, ip, 0);
        return change(*d, uint8_t(d->flags));
    } else {
        ValueSlot* m = ownSlot<L>(ctx, ip, 0);
        if (m == nullptr) return false;
        const uint8_t f = m->flags;
        if ((f & ValueSlot::SHARED) == 0) return change(*m, f);
        MemberHold how = MemberHold::NESTED;
        if (!tryHoldMemberWrite(ctx, *m, how)) return false;
        const bool done = change(*m, uint8_t(m->flags & ~ValueSlot::SHARED));
        releaseMemberWrite(ctx, *m, how);
        return done;
    }
}

// The number kinds the forms meet seldom (byte, char, short, and an int or a
// long with a double) are computed beside the run loop, each rule once: the
// kind switches of the scalar rules, expanded in each of the several hundred
// forms, spread every form's common path over more cache lines than it needs.
[[gnu::noinline]] bool otherArithmetic(arith::Arith op, Value a, Value b, Value& result) {
    if (scalar::zeroDivisor(op, b)) return false;
    result = scalar::binary(op, a, b);
    return true;
}
[[gnu::noinline]] bool otherCompoundInPlace(arith::Arith op, uint8_t k, uint64_t& payload, Value b) {
    if (scalar::zeroDivisor(op, b)) return false;
    payload = scalar::binaryInPlace(op, {payload & scalarWidthMask[k], k}, b);
    return true;
}
[[gnu::noinline]] int32_t otherNumericCompare(uint8_t ka, uint64_t pa, uint8_t kb, uint64_t pb) {
    return scalar::numericCompare(ka, pa, kb, pb);
}
[[gnu::noinline]] Value otherConverted(Value v, uint8_t target) { return scalar::converted(v, target); }
[[gnu::noinline]] int64_t otherCount(scalar::IntOp op, Value v) { return scalar::countOf(op, v); }

// int, long or double, unshared (the flags are the kind alone).
QUARN_FORCE_INLINE inline bool wideNumber(uint8_t f) { return f == VT_INT || f == VT_LONG || f == VT_DOUBLE; }
// Any number kind, unshared.
QUARN_FORCE_INLINE inline bool plainNumber(uint8_t f) { return f >= VT_BYTE && f <= VT_DOUBLE; }
// int or long, unshared.
QUARN_FORCE_INLINE inline bool wideInteger(uint8_t f) { return f == VT_INT || f == VT_LONG; }
// Such an integer widened to a long.
QUARN_FORCE_INLINE inline int64_t wideValue(RawOperand v) {
    return v.flags == VT_INT ? int64_t(int32_t(uint32_t(v.bits))) : int64_t(v.bits);
}

// Register 0 holding a plain scalar and no other flag: a result is then
// stored with its kind as the whole flags byte, as setPlain leaves it.
QUARN_FORCE_INLINE inline bool plainResultRegister(const ValueSlot& r0) { return (r0.flags & ~0x07) == 0; }
QUARN_FORCE_INLINE inline void setPlainResult(ValueSlot& r0, Value v) {
    r0.payload = v.bits;
    r0.length = 0;
    r0.flags = v.kind;
}

// Register 0 still holding the text or object an earlier instruction left
// there (a load whose value was then moved into a variable), unshared: a
// scalar result may go over it, the reference let go once the result is in
// place, as a setter lets it go.  Without this, the first arithmetic after
// every such load took the general assignment.
QUARN_FORCE_INLINE inline bool referenceResultRegister(const ValueSlot& r0) {
    const uint8_t f = uint8_t(r0.flags) & ~ValueSlot::BORROWED;
    return f == VT_STRING || f == VT_OBJECT;
}
QUARN_FORCE_INLINE inline bool resultStorable(const ValueSlot& r0) {
    return plainResultRegister(r0) || referenceResultRegister(r0);
}
[[gnu::noinline]] void replaceResultReference(ValueSlot& r0, Value v) {
    const uint8_t f = r0.flags;
    PendingRelease old;
    if ((f & ValueSlot::BORROWED) == 0) old = {r0.payload, r0.owner, f & ValueSlot::KIND_MASK};
    setPlainResult(r0, v);
    old.run();
}
// A scalar result into register 0 that resultStorable accepted.
QUARN_FORCE_INLINE inline void storeResult(ValueSlot& r0, Value v) {
    if (plainResultRegister(r0)) [[likely]] {
        setPlainResult(r0, v);
        return;
    }
    replaceResultReference(r0, v);
}

// a op b for add, sub, mul and div, as their forms compute it; false for
// what the forms leave alone (a zero divisor, anything but numbers).
QUARN_FORCE_INLINE inline bool arithmeticValue(arith::Arith op, RawOperand a, RawOperand b, Value& result) {
    if (a.flags == VT_INT && b.flags == VT_INT) {
        if (op == arith::DIV && uint32_t(b.bits) == 0) return false;
        result = {uint32_t(arith::apply32(op, int32_t(uint32_t(a.bits)), int32_t(uint32_t(b.bits)))), VT_INT};
    } else if (wideInteger(a.flags) && wideInteger(b.flags)) {
        // One of them a long: computed in a long.
        const int64_t y = wideValue(b);
        if (op == arith::DIV && y == 0) return false;
        result = {uint64_t(arith::apply64(op, wideValue(a), y)), VT_LONG};
    } else if (a.flags == VT_DOUBLE && b.flags == VT_DOUBLE) {
        result = {scalar::bitsOf(arith::applyReal(op, scalar::doubleOf(a.bits), scalar::doubleOf(b.bits))), VT_DOUBLE};
    } else if (plainNumber(a.flags) && plainNumber(b.flags)) {
        return otherArithmetic(op, {a.bits, a.flags}, {b.bits, b.flags}, result);
    } else {
        return false;
    }
    return true;
}

// add, sub, mul, div: r0 := a op b.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formArithmetic(Context* ctx, const uint8_t* ip, arith::Arith op) {
    const RawOperand a = formOperand<LA>(ctx, ip, 0), b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if (!resultStorable(r0)) return false;
    Value result;
    if (!arithmeticValue(op, a, b, result)) return false;
    storeResult(r0, result);
    return true;
}

// The integer rule on a of kind K (int or long) and the count n.
template <uint8_t K>
QUARN_FORCE_INLINE inline Value integerFormResult(scalar::IntOp op, uint64_t a, int64_t n) {
    return scalar::integerResult(op, K, scalar::integerRule(op, K, scalar::integerOf(K, a), n));
}

// The count an integer rule takes from b (int, long or double).
QUARN_FORCE_INLINE inline int64_t formCount(scalar::IntOp op, RawOperand b) {
    if (b.flags == VT_INT) return int32_t(uint32_t(b.bits));
    if (b.flags == VT_LONG)
        return (op == scalar::SHL || op == scalar::SHR) ? int64_t(int32_t(uint32_t(b.bits))) : int64_t(b.bits);
    return otherCount(op, {b.bits, b.flags});
}

// a op n for shl, shr, mod, and, or and xor, as their forms compute it;
// false for what the forms leave alone.
QUARN_FORCE_INLINE inline bool integerValue(scalar::IntOp op, RawOperand a, RawOperand b, Value& result) {
    if (!wideInteger(a.flags) || !wideNumber(b.flags)) return false;
    const int64_t n = formCount(op, b);
    if (op == scalar::MOD && n == 0) return false;
    result = a.flags == VT_INT ? integerFormResult<VT_INT>(op, a.bits, n) : integerFormResult<VT_LONG>(op, a.bits, n);
    return true;
}

// shl, shr, mod, and, or, xor: r0 := a op n.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formInteger(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    const RawOperand a = formOperand<LA>(ctx, ip, 0), b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if (!resultStorable(r0)) return false;
    Value result;
    if (!integerValue(op, a, b, result)) return false;
    storeResult(r0, result);
    return true;
}

// a op= b in place on the payload of a slot of kind k (an unshared slot's
// flags): int, long and double each on a path of their own, other numbers by
// the scalar rules; false, nothing changed, for what the form leaves alone.
QUARN_FORCE_INLINE inline bool compoundInPlace(arith::Arith op, uint8_t k, uint64_t& payload, RawOperand b) {
    if (k == VT_INT && b.flags == VT_INT) {
        if (op == arith::DIV && uint32_t(b.bits) == 0) return false;
        payload = uint32_t(arith::apply32(op, int32_t(uint32_t(payload)), int32_t(uint32_t(b.bits))));
    } else if (wideInteger(k) && wideInteger(b.flags)) {
        // One of them a long: computed in a long, kept at a's width.
        const int64_t y = wideValue(b);
        if (op == arith::DIV && y == 0) return false;
        const int64_t r = arith::apply64(op, wideValue({k, payload}), y);
        payload = k == VT_INT ? uint64_t(uint32_t(r)) : uint64_t(r);
    } else if (k == VT_DOUBLE && b.flags == VT_DOUBLE) {
        payload = scalar::bitsOf(arith::applyReal(op, scalar::doubleOf(payload), scalar::doubleOf(b.bits)));
    } else if (plainNumber(k) && plainNumber(b.flags)) {
        return otherCompoundInPlace(op, k, payload, {b.bits, b.flags});
    } else {
        return false;
    }
    return true;
}

// addm, subm, mulm, divm: a op= b in a's kind, r0 := a.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompound(Context* ctx, const uint8_t* ip, arith::Arith op) {
    const RawOperand b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if constexpr (LA == forms::SLOT || LA == forms::REG) {
        ValueSlot* d = formCell<LA>(ctx, ip, 0);
        const uint8_t k = d->flags;
        if (!resultStorable(r0) || !compoundInPlace(op, k, d->payload, b)) return false;
        storeResult(r0, {d->payload, k});
        return true;
    } else {
        if (!plainResultRegister(r0)) return false;
        return changeFirst<LA>(ctx, ip, [&](ValueSlot& d, uint8_t k) FORM_LAMBDA_INLINE {
            if (!compoundInPlace(op, k, d.payload, b)) return false;
            setPlainResult(r0, {d.payload, k});
            return true;
        });
    }
}

// a op= n in place on an int or long payload.
QUARN_FORCE_INLINE inline bool compoundIntegerInPlace(scalar::IntOp op, uint8_t k, uint64_t& payload, int64_t n) {
    if (k == VT_INT)
        payload = uint32_t(scalar::integerRule(op, VT_INT, int32_t(uint32_t(payload)), n));
    else if (k == VT_LONG)
        payload = uint64_t(scalar::integerRule(op, VT_LONG, int64_t(payload), n));
    else
        return false;
    return true;
}

// shlm, shrm, modm, andm, orm, xorm: a op= n in a's kind, r0 := a.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompoundInteger(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    const RawOperand b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if constexpr (LA == forms::SLOT || LA == forms::REG) {
        ValueSlot* d = formCell<LA>(ctx, ip, 0);
        const uint8_t k = d->flags;
        if (!resultStorable(r0) || !wideInteger(k) || !wideNumber(b.flags)) return false;
        const int64_t n = formCount(op, b);
        if (op == scalar::MOD && n == 0) return false;
        compoundIntegerInPlace(op, k, d->payload, n);
        storeResult(r0, {d->payload, k});
        return true;
    } else {
        if (!plainResultRegister(r0) || !wideNumber(b.flags)) return false;
        const int64_t n = formCount(op, b);
        if (op == scalar::MOD && n == 0) return false;
        return changeFirst<LA>(ctx, ip, [&](ValueSlot& d, uint8_t k) FORM_LAMBDA_INLINE {
            if (!compoundIntegerInPlace(op, k, d.payload, n)) return false;
            setPlainResult(r0, {d.payload, k});
            return true;
        });
    }
}

// The compare flag of two numbers or two bools; false for anything else.
QUARN_FORCE_INLINE inline bool compareValues(RawOperand a, RawOperand b, int32_t& flag) {
    if (a.flags == VT_INT && b.flags == VT_INT) {
        const int32_t x = int32_t(uint32_t(a.bits)), y = int32_t(uint32_t(b.bits));
        flag = int32_t(x > y) - int32_t(x < y);
    } else if (a.flags == VT_DOUBLE && b.flags == VT_DOUBLE) {
        // A NaN on either side gives -1, as numericCompare gives it.
        const double x = scalar::doubleOf(a.bits), y = scalar::doubleOf(b.bits);
        flag = x == y ? 0 : (x > y ? 1 : -1);
    } else if (wideInteger(a.flags) && wideInteger(b.flags)) {
        // An int against a long (the integer rules leave a long).
        const int64_t x = wideValue(a), y = wideValue(b);
        flag = int32_t(x > y) - int32_t(x < y);
    } else if (plainNumber(a.flags) && plainNumber(b.flags)) {
        flag = otherNumericCompare(a.flags, a.bits, b.flags, b.bits);
    } else if (a.flags == VT_BOOL && b.flags == VT_BOOL) {
        flag = uint8_t(a.bits) == uint8_t(b.bits) ? 0 : 1;
    } else {
        return false;
    }
    return true;
}

// cmp: the compare flag of two numbers or two bools.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompare(Context* ctx, const uint8_t* ip) {
    const RawOperand a = formOperand<LA>(ctx, ip, 0), b = formOperand<LB>(ctx, ip, 1);
    int32_t flag;
    if (!compareValues(a, b, flag)) return false;
    ctx->compareFlag = flag;
    return true;
}

// A plain scalar into the slot d as a move stores it, where no conversion
// is needed: a register or an empty slot takes the value's kind, a slot of
// the same kind (other than bool) the payload.  False, nothing changed,
// where a conversion is.  (A frame slot, a member and a captured variable
// keep their kind.)
template <Loc LA>
QUARN_FORCE_INLINE inline bool storeUnconverted(ValueSlot* d, Value v) {
    const uint8_t kd = d->kind();
    if (LA == forms::REG || kd == VT_VOID) {
        d->payload = v.bits;
        d->setKind(v.kind);
        return true;
    }
    if (kd == v.kind && kd != VT_BOOL) {
        d->payload = v.bits;
        return true;
    }
    return false;
}

// The same, and a number of another kind converted to the number kind a
// frame slot, member or captured variable keeps (a narrowing store such as
// an int variable given a long result), as the conversion table converts
// it.  Bools still take the general path.
template <Loc LA>
QUARN_FORCE_INLINE inline bool storeNumber(ValueSlot* d, Value v) {
    if (storeUnconverted<LA>(d, v)) return true;
    const uint8_t kd = d->kind();
    if (wideInteger(kd) && wideInteger(v.kind)) {
        // A long into an int (the integer rules leave a long) or an int
        // into a long.
        d->payload = kd == VT_INT ? uint64_t(uint32_t(v.bits)) : uint64_t(wideValue({v.kind, v.bits}));
        return true;
    }
    if (!plainNumber(kd) || !plainNumber(v.kind)) return false;
    d->payload = otherConverted(v, kd).bits;
    return true;
}

// mov: a scalar over a scalar (converted as above), r0 := the value.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formMove(Context* ctx, const uint8_t* ip) {
    const RawOperand v = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if constexpr (LA == forms::SLOT || LA == forms::REG) {
        ValueSlot* d = formCell<LA>(ctx, ip, 0);
        if (((v.flags | d->flags) & NOT_PLAIN_SCALAR) != 0 || !resultStorable(r0)) return false;
        const uint8_t k = v.flags & ValueSlot::KIND_MASK;
        const Value value{v.bits & scalarWidthMask[k], k};
        if (!storeNumber<LA>(d, value)) return false;
        storeResult(r0, value);
        return true;
    } else {
        if (((v.flags | r0.flags) & NOT_PLAIN_SCALAR) != 0) return false;
        const uint8_t k = v.flags & ValueSlot::KIND_MASK;
        const Value value{v.bits & scalarWidthMask[k], k};
        if (!changeFirst<LA>(ctx, ip, [&](ValueSlot& d, uint8_t f) FORM_LAMBDA_INLINE {
                return (f & NOT_PLAIN_SCALAR) == 0 && storeNumber<LA>(&d, value);
            }))
            return false;
        r0.payload = value.bits;
        r0.setKind(value.kind);
        return true;
    }
}

// movi, movl, movf, movc, movb, movs: a value of the move's kind, or an
// int converted to it, stored where no second conversion is needed.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formTypedMove(Context* ctx, const uint8_t* ip, uint8_t target) {
    const RawOperand v = formOperand<LB>(ctx, ip, 1);
    ValueSlot* d = formCell<LA>(ctx, ip, 0);
    if ((d->flags & NOT_PLAIN_SCALAR) != 0) return false;
    if (v.flags == target) return storeUnconverted<LA>(d, {v.bits & scalarWidthMask[target], target});
    if (v.flags == VT_INT) return storeUnconverted<LA>(d, scalar::converted({uint32_t(v.bits), VT_INT}, target));
    return false;
}

// A step by delta in place on an int or long payload; r0 := the new value,
// or the old one for the post forms.
QUARN_FORCE_INLINE inline bool stepInPlace(ValueSlot& r0, uint8_t k, uint64_t& payload, int delta, bool post) {
    if (k == VT_INT) {
        const uint32_t old = uint32_t(payload);
        payload = uint32_t(old + uint32_t(delta));
        setPlainResult(r0, {post ? old : payload, VT_INT});
        return true;
    }
    if (k == VT_LONG) {
        const uint64_t old = payload;
        payload = old + uint64_t(int64_t(delta));
        setPlainResult(r0, {post ? old : payload, VT_LONG});
        return true;
    }
    return false;
}

// The element forms: the array in the frame slot, register or member of the
// current object operand 0 names, the index at operand 1's place.  Their bodies are called, not
// inlined into the run loop: ninety-six more inlined bodies there cost the
// loop its registers (the context and pc were spilled on every path).  The element named when the array
// is of a packed scalar type (byte to bool) and the index an integer inside
// it, as packedElement finds it; null for anything else.
template <Loc LB>
QUARN_FORCE_INLINE inline uint8_t* elementOf(Context* ctx, const uint8_t* ip, uint64_t arrayBits, uint32_t& type) {
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(arrayBits));
    if (!isExactly<Array>(o)) return nullptr;
    const Array* a = static_cast<const Array*>(o);
    const RawOperand i = formOperand<LB>(ctx, ip, 1);
    // An int index, by far the commonest, into an array whose length is
    // the long it is made with: the length compared as it is, without the
    // index kinds and the length's kinds the general path goes through.
    // Past either end it is left to the general path, which raises.
    // An int[] is taken first, its width known, then a double[].
    if (i.flags == VT_INT && a->length.flags == VT_LONG) {
        const int64_t at = int32_t(uint32_t(i.bits));
        type = a->type;
        if (a->data == nullptr || at < 0 || at >= int64_t(a->length.payload)) return nullptr;
        if (type == VT_INT) return static_cast<uint8_t*>(a->data) + uint64_t(at) * 4;
        if (type == VT_DOUBLE) return static_cast<uint8_t*>(a->data) + uint64_t(at) * 8;
        if (!element::packedType(type)) return nullptr;
        return static_cast<uint8_t*>(a->data) + uint64_t(at) * element::packedSize(type);
    }
    int64_t index;
    if (i.flags == VT_INT) index = int32_t(uint32_t(i.bits));
    else if (scalar::integral(i.flags)) index = scalar::integerOf(i.flags, i.bits);
    else return nullptr;
    type = a->type;
    if (!element::packedType(type) || a->data == nullptr) return nullptr;
    if (index < 0 || uint64_t(index) >= a->elementCount()) return nullptr;
    return static_cast<uint8_t*>(a->data) + uint64_t(index) * element::packedSize(type);
}

template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline uint8_t* formElement(Context* ctx, const uint8_t* ip, uint32_t& type) {
    const ValueSlot* holder = formCell<LA>(ctx, ip, 0);
    if (holder->flags != VT_OBJECT) return nullptr;
    return elementOf<LB>(ctx, ip, holder->payload, type);
}

// Runs use(p, type) on the element an element form names and answers what
// it answers; false, nothing done, where formElement finds none.  An array
// in a member of the current object (level 0) is used under the member's
// short hold when the member is shared, so that no other thread lets the
// array go meanwhile (no hold where none can, see
// tryHoldMemberReadAtInstruction): use then only reads and writes the
// element, and what register 0 gets is stored after the hold, by the caller.
template <Loc LA, Loc LB, typename Use>
QUARN_FORCE_INLINE inline bool onElement(Context* ctx, const uint8_t* ip, Use use) {
    uint32_t type;
    if constexpr (LA == forms::MEMBER) {
        const ValueSlot* holder = ownSlot<forms::MEMBER>(ctx, ip, 0);
        if (holder == nullptr) return false;
        if (!holder->isShared()) {
            if (holder->flags != VT_OBJECT) return false;
            uint8_t* p = elementOf<LB>(ctx, ip, holder->payload, type);
            return p != nullptr && use(p, type);
        }
        MemberHold how;
        if (!tryHoldMemberReadAtInstruction(ctx, *holder, how)) return false;
        bool done = false;
        if ((holder->flags & ~ValueSlot::SHARED) == VT_OBJECT) {
            uint8_t* p = elementOf<LB>(ctx, ip, holder->payload, type);
            done = p != nullptr && use(p, type);
        }
        releaseMemberRead(ctx, *holder, how);
        return done;
    } else {
        uint8_t* p = formElement<LA, LB>(ctx, ip, type);
        return p != nullptr && use(p, type);
    }
}

// An element form's result into register 0: stored whole over a plain
// scalar, else as setResult stores it (a reference there goes).
QUARN_FORCE_INLINE inline void formElementResult(ValueSlot& r0, Value v) { setResult(r0, v); }

// load_element: r0 := the element.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formLoadElementBody(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    if (!holdsPlainOrObject(r0)) return false;
    Value r;
    if (!onElement<LA, LB>(ctx, ip, [&](uint8_t* p, uint32_t type) FORM_LAMBDA_INLINE {
            if (type == VT_INT) {
                uint32_t e;
                std::memcpy(&e, p, 4);
                r = {e, VT_INT};
            } else {
                r = type == VT_DOUBLE ? Value{uint64_t(element::loadInteger(VT_LONG, p)), VT_DOUBLE}
                                      : element::load(type, p);
            }
            return true;
        }))
        return false;
    formElementResult(r0, r);
    return true;
}

// An int (T uint32_t) or long (T uint64_t) element changed in place to
// change(old), which wraps in T's width: the value stored, or the old one
// where giveOld says, with the element's kind.
template <typename T, typename Change>
QUARN_FORCE_INLINE inline Value changeWide(uint8_t* p, uint8_t kind, bool giveOld, Change change) {
    T old;
    std::memcpy(&old, p, sizeof old);
    const T stored = change(old);
    std::memcpy(p, &stored, sizeof stored);
    return {uint64_t(giveOld ? old : stored), kind};
}

// e op n for the wrapping compound operations (add, sub, mul).
template <element::Compound C, typename T>
QUARN_FORCE_INLINE inline T wrapped(T e, T n) {
    static_assert(C == element::ADD || C == element::SUB || C == element::MUL);
    if constexpr (C == element::ADD) return T(e + n);
    else if constexpr (C == element::SUB) return T(e - n);
    else return T(e * n);
}

// finc_elem, binc_elem of an integer element; r0 := the new value, or the
// old one for the post form.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formStepElementBody(Context* ctx, const uint8_t* ip, bool prefix) {
    ValueSlot& r0 = ctx->registers[0];
    if (!holdsPlainOrObject(r0)) return false;
    Value r;
    bool stepped = false;
    if (!onElement<LA, LB>(ctx, ip, [&](uint8_t* p, uint32_t type) FORM_LAMBDA_INLINE {
            // An int[] or long[] counter (`counts[k]++`) stepped at its
            // width here; the narrow types by the element rules.
            stepped = true;
            if (type == VT_INT) r = changeWide<uint32_t>(p, VT_INT, !prefix, [](uint32_t e) { return e + 1u; });
            else if (type == VT_LONG) r = changeWide<uint64_t>(p, VT_LONG, !prefix, [](uint64_t e) { return e + 1u; });
            else stepped = element::step(type, p, 1, prefix, r);
            return true;
        }))
        return false;
    if (stepped) formElementResult(r0, r);
    return true;
}

// mov_elem: a plain scalar value into the element.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formStoreElementBody(Context* ctx, const uint8_t* ip) {
    Value v;
    if (!plainOperand(ctx, ip, 2, v) || v.kind == VT_VOID) return false;
    return onElement<LA, LB>(ctx, ip, [&](uint8_t* p, uint32_t type) FORM_LAMBDA_INLINE {
        if (type == VT_INT && v.kind == VT_INT) {
            const uint32_t e = uint32_t(v.bits);
            std::memcpy(p, &e, 4);
        } else if (type == VT_DOUBLE && v.kind == VT_DOUBLE) {
            std::memcpy(p, &v.bits, 8);
        } else if (type == v.kind) {
            // A value of the element's own kind (a bool into a bool[], a
            // long into a long[]): its bits, already at the kind's width,
            // are the element, as the element rules store them.
            switch (element::packedSize(type)) {
                case 1: *p = uint8_t(v.bits); break;
                case 2: {
                    const uint16_t e = uint16_t(v.bits);
                    std::memcpy(p, &e, 2);
                    break;
                }
                default: std::memcpy(p, &v.bits, 8); break;
            }
        } else {
            element::store(type, p, v.kind, v.bits);
        }
        return true;
    });
}

// add_elem, sub_elem, mul_elem, div_elem: the element op= a plain scalar
// value, r0 := the stored value.  A double element with a double value is
// computed here, everything else by the element rules.
template <Loc LA, Loc LB, element::Compound C>
QUARN_FORCE_INLINE inline bool formCompoundElementBody(Context* ctx, const uint8_t* ip) {
    static_assert(C == element::ADD || C == element::SUB || C == element::MUL || C == element::DIV);
    ValueSlot& r0 = ctx->registers[0];
    Value v, r;
    if (!holdsPlainOrObject(r0) || !plainOperand(ctx, ip, 2, v)) return false;
    bool computed = false;
    if (!onElement<LA, LB>(ctx, ip, [&](uint8_t* p, uint32_t type) FORM_LAMBDA_INLINE {
            if (type == VT_DOUBLE && v.kind == VT_DOUBLE && !(C == element::DIV && scalar::doubleOf(v.bits) == 0.0)) {
                const double d = arith::applyReal(arith::Arith(C), element::loadDouble(p), scalar::doubleOf(v.bits));
                std::memcpy(p, &d, 8);
                r = {scalar::bitsOf(d), VT_DOUBLE};
                computed = true;
                return true;
            }
            if constexpr (C != element::DIV) {
                // An int element with an int value, and a long element with
                // an int or a long one: the sum, difference or product wraps
                // in the element's width, as the element rules wrap it.
                if (type == VT_INT && v.kind == VT_INT) {
                    const uint32_t n = uint32_t(v.bits);
                    r = changeWide<uint32_t>(p, VT_INT, false, [n](uint32_t e) { return wrapped<C>(e, n); });
                    computed = true;
                    return true;
                }
                if (type == VT_LONG && (v.kind == VT_LONG || v.kind == VT_INT)) {
                    const uint64_t n = v.kind == VT_INT ? uint64_t(int64_t(int32_t(uint32_t(v.bits)))) : v.bits;
                    r = changeWide<uint64_t>(p, VT_LONG, false, [n](uint64_t e) { return wrapped<C>(e, n); });
                    computed = true;
                    return true;
                }
            }
            if (element::zeroDivisor(C, type, v)) return false;
            computed = element::compound(C, type, p, v, r);
            return true;
        }))
        return false;
    if (computed) formElementResult(r0, r);
    return true;
}

// The element forms with the array in a member run their bodies out of the
// run loop: inlined there, their holds cost the loop's other paths their
// registers.
template <auto Body, typename... A>
[[gnu::noinline]] bool elementFormApart(A... a) {
    return Body(a...);
}
template <Loc LA, auto Body, typename... A>
QUARN_FORCE_INLINE inline bool elementForm(A... a) {
    if constexpr (LA == forms::MEMBER) return elementFormApart<Body>(a...);
    else return Body(a...);
}
bool memberArrayObjectLoad(Context* ctx, const uint8_t* ip);

// The int or double element at index i (an int) of the array a member
// holds, into v; v is left void for another packed type, an index outside
// the array, or a member holding no array.  False for an array of objects or
// texts, which the general body reads no element of either (the object
// element paths do).  The member is held, or unshared.
QUARN_FORCE_INLINE inline bool packedMemberElement(const ValueSlot& holder, const RawOperand& i, Value& v) {
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder.payload));
    if ((holder.flags & ~ValueSlot::SHARED) != VT_OBJECT || !isExactly<Array>(o)) return true;
    const Array* a = static_cast<const Array*>(o);
    if (!element::packedType(a->type)) return false;
    const int64_t at = int32_t(uint32_t(i.bits));
    const auto* data = static_cast<const uint8_t*>(a->data);
    if (a->length.flags == VT_LONG && data != nullptr && at >= 0 && at < int64_t(a->length.payload)) {
        if (a->type == VT_DOUBLE) {
            std::memcpy(&v.bits, data + uint64_t(at) * 8, 8);
            v.kind = VT_DOUBLE;
        } else if (a->type == VT_INT) {
            uint32_t e;
            std::memcpy(&e, data + uint64_t(at) * 4, 4);
            v = {e, VT_INT};
        }
    }
    return true;
}
// An element read into a register 0 holding a plain scalar: setPlain's
// stores, here rather than by its call.
QUARN_FORCE_INLINE inline void packedElementResult(ValueSlot& r0, Value v) {
    r0.payload = v.bits;
    r0.length = 0;
    r0.setKind(v.kind);
}
// memberElementLoad where the member is shared and the solo mark refused
// (always so once a debugger has attached to the debug shell, and in a
// program of several threads): the same read under the member's short
// hold, the hold the general body takes, instead of falling to that body.
// Out of line, so that the marked read keeps its registers.
template <Loc LB>
[[gnu::noinline]] bool memberElementLoadShort(Context* ctx, const uint8_t* ip, const ValueSlot& holder, RawOperand i) {
    if (holder.tryHoldShort()) {
        Value v{0, VT_VOID};
        const bool packed = packedMemberElement(holder, i, v);
        holder.releaseShort();
        if (!packed) return false;
        if (v.kind != VT_VOID) {
            packedElementResult(ctx->registers[0], v);
            return true;
        }
    }
    return elementFormApart<formLoadElementBody<forms::MEMBER, LB>>(ctx, ip);
}
// load_element of an int or a double element of an array held in a member
// of the current object (level 0), the index an int (`cells[row + j]`, the
// commonest read of an array kept in a member): read where the member is
// unshared, or shared under the solo mark (or, where that is refused, the
// member's short hold: memberElementLoadShort), into a register 0 holding a
// plain scalar, as formLoadElementBody reads it, by a body that needs none
// of the saved registers the general one's calls need.
// An array of another packed type, another index kind, an index outside
// the array, the member's short hold not free at once or a reference in
// register 0 go on to the general body; an array of objects or texts,
// which it would leave too, goes on at once to the object element path
// (register 0 may hold an object then: the element copied before into it,
// say).
template <Loc LB>
[[gnu::noinline]] bool memberElementLoad(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    Class* self = currentProgramObject(ctx);
    const ValueSlot* holder = self != nullptr ? self->ownField(indexOf(operandBits(ip, 0))) : nullptr;
    if (holder != nullptr && holdsPlainOrObject(r0)) {
        const RawOperand i = formOperand<LB>(ctx, ip, 1);
        const bool shared = holder->isShared();
        MemberHold how = MemberHold::MARKED;
        if (i.flags == VT_INT && (!shared || memberMarkedAtInstruction(ctx, how))) {
            Value v{0, VT_VOID};
            const bool packed = packedMemberElement(*holder, i, v);
            if (shared) releaseMemberRead(ctx, *holder, how);
            if (!packed) return memberArrayObjectLoad(ctx, ip);
            if (v.kind != VT_VOID && holdsPlain(r0)) {
                packedElementResult(r0, v);
                return true;
            }
        } else if (i.flags == VT_INT && holdsPlain(r0)) {
            return memberElementLoadShort<LB>(ctx, ip, *holder, i);
        }
    }
    return elementFormApart<formLoadElementBody<forms::MEMBER, LB>>(ctx, ip);
}

// The int (kind VT_INT) or double (VT_DOUBLE) bits into element i (an int)
// of the array a member holds, when it is an array of that very kind and i
// lies inside it; false, nothing written, for anything else.  The member is
// held, or unshared.
QUARN_FORCE_INLINE inline bool storePackedMemberElement(const ValueSlot& holder, const RawOperand& i, uint8_t kind,
                                                        uint64_t bits) {
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder.payload));
    if ((holder.flags & ~ValueSlot::SHARED) != VT_OBJECT || !isExactly<Array>(o)) return false;
    const Array* a = static_cast<const Array*>(o);
    auto* data = static_cast<uint8_t*>(a->data);
    if (a->type != kind || data == nullptr || a->length.flags != VT_LONG) return false;
    const uint64_t at = uint64_t(int64_t(int32_t(uint32_t(i.bits))));
    if (at >= a->length.payload) return false;
    if (kind == VT_INT) {
        const uint32_t e = uint32_t(bits);
        std::memcpy(data + at * 4, &e, 4);
    } else {
        std::memcpy(data + at * 8, &bits, 8);
    }
    return true;
}
// mov_elem of an int into an int[] or a double into a double[] held in a
// member of the current object (level 0), the value in an unshared frame
// slot, a register or the instruction, the index an int (`items[i] = x`):
// stored where the member is unshared, or shared under the solo mark, as
// formStoreElementBody stores it (an int's low four bytes, a double's
// eight), by a body that needs none of the saved registers the general
// one's calls need.  Anything else (another value kind or place, another
// array type, an index outside the array or of another kind, a member
// holding no array, the mark refused) goes, nothing written and the mark
// ended, to the general body, which takes the member's short hold where the
// mark is refused.
template <Loc LB>
[[gnu::noinline]] bool memberElementStore(Context* ctx, const uint8_t* ip) {
    if constexpr (LB == forms::SLOT || LB == forms::REG || LB == forms::IMM_INT) {
        const uint8_t place = ip[4 + 12 * 2];
        const int64_t operand = operandBits(ip, 2);
        uint8_t kind;
        uint64_t bits;
        // Locals and registers first, the commonest values, then the int
        // and double immediates; any other value goes on at once.
        if (place == OPK_REGISTER || place == OPK_STACK) {
            const ValueSlot* s =
                place == OPK_REGISTER ? &ctx->registers[int32_t(operand)] : ctx->frameSlotAt(int32_t(operand));
            // Flags of exactly VT_INT or VT_DOUBLE: an unshared plain slot
            // (a shared local is read as the general body reads it).
            kind = s->flags;
            if (kind != VT_INT && kind != VT_DOUBLE) {
                // A counted kind (an object, a text) the general body would
                // leave at once, to the object element paths.
                if (kind & 0x08) return false;
                return elementFormApart<formStoreElementBody<forms::MEMBER, LB>>(ctx, ip);
            }
            bits = s->payload;
        } else if (place == OPK_INT) {
            kind = VT_INT;
            bits = uint32_t(operand);
        } else if (place == OPK_DOUBLE) {
            kind = VT_DOUBLE;
            bits = uint64_t(operand);
        } else {
            return elementFormApart<formStoreElementBody<forms::MEMBER, LB>>(ctx, ip);
        }
        Class* self = currentProgramObject(ctx);
        const ValueSlot* holder = self != nullptr ? self->ownField(indexOf(operandBits(ip, 0))) : nullptr;
        if (holder != nullptr) {
            const RawOperand i = formOperand<LB>(ctx, ip, 1);
            const bool shared = holder->isShared();
            MemberHold how = MemberHold::MARKED;
            if (i.flags == VT_INT && (!shared || memberMarkedAtInstruction(ctx, how))) {
                const bool stored = storePackedMemberElement(*holder, i, kind, bits);
                if (shared) releaseMemberRead(ctx, *holder, how);
                if (stored) return true;
            }
        }
    }
    return elementFormApart<formStoreElementBody<forms::MEMBER, LB>>(ctx, ip);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formLoadElement(Context* ctx, const uint8_t* ip) {
    if constexpr (LA == forms::MEMBER) return memberElementLoad<LB>(ctx, ip);
    else return elementForm<LA, formLoadElementBody<LA, LB>>(ctx, ip);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formStepElement(Context* ctx, const uint8_t* ip, bool prefix) {
    return elementForm<LA, formStepElementBody<LA, LB>>(ctx, ip, prefix);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formStoreElement(Context* ctx, const uint8_t* ip) {
    if constexpr (LA == forms::MEMBER) return memberElementStore<LB>(ctx, ip);
    else return elementForm<LA, formStoreElementBody<LA, LB>>(ctx, ip);
}
template <Loc LA, Loc LB, element::Compound C>
QUARN_FORCE_INLINE inline bool formCompoundElement(Context* ctx, const uint8_t* ip) {
    return elementForm<LA, formCompoundElementBody<LA, LB, C>>(ctx, ip);
}

// finc, fdec, binc, bdec of an int or a long.
template <Loc LA>
QUARN_FORCE_INLINE inline bool formStep(Context* ctx, const uint8_t* ip, int delta, bool post) {
    ValueSlot& r0 = ctx->registers[0];
    if constexpr (LA == forms::SLOT || LA == forms::REG) {
        ValueSlot* d = formCell<LA>(ctx, ip, 0);
        const uint8_t k = d->flags;
        if (!plainResultRegister(r0)) {
            if (!referenceResultRegister(r0) || (k != VT_INT && k != VT_LONG)) return false;
            replaceResultReference(r0, {0, VT_INT});
        }
        return stepInPlace(r0, k, d->payload, delta, post);
    } else {
        if (!plainResultRegister(r0)) return false;
        return changeFirst<LA>(ctx, ip, [&](ValueSlot& d, uint8_t k) FORM_LAMBDA_INLINE {
            return stepInPlace(r0, k, d.payload, delta, post);
        });
    }
}

// The forms with a member or captured operand are compiled beside the run
// loop, each a function of its own: in line, the several hundred of them
// made the loop too large for the compiler to handle in reasonable time,
// and a call costs little beside the slot lookup they make.
QUARN_FORCE_INLINE constexpr bool ownPlace(Loc l) { return l == forms::MEMBER || l == forms::CAPTURED; }
// Except the commonest of them, kept in line for the arithmetic, compare,
// move, compound and step groups: a member or captured variable with a
// local, a register, an int or a double (`count = count + 1`, `v * scale`,
// `x < limit`, `total += v`, `hits++`), and a local or register with one.
// An immediate first operand with a member or captured second goes beside
// the loop too.
QUARN_FORCE_INLINE constexpr bool outOfLine(Loc a, Loc b) {
    if (ownPlace(a)) return !(b == forms::SLOT || b == forms::REG || b == forms::IMM_INT || b == forms::IMM_DOUBLE);
    return a >= forms::IMM_INT && ownPlace(b);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formArithmeticOut(Context* ctx, const uint8_t* ip, arith::Arith op) {
    return formArithmetic<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formIntegerOut(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    return formInteger<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formCompoundOut(Context* ctx, const uint8_t* ip, arith::Arith op) {
    return formCompound<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formCompoundIntegerOut(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    return formCompoundInteger<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formCompareOut(Context* ctx, const uint8_t* ip) {
    return formCompare<LA, LB>(ctx, ip);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formMoveOut(Context* ctx, const uint8_t* ip) {
    return formMove<LA, LB>(ctx, ip);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool formTypedMoveOut(Context* ctx, const uint8_t* ip, uint8_t target) {
    return formTypedMove<LA, LB>(ctx, ip, target);
}
template <Loc LA>
[[gnu::noinline]] bool formStepOut(Context* ctx, const uint8_t* ip, int delta, bool post) {
    return formStep<LA>(ctx, ip, delta, post);
}

template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formArithmeticRun(Context* ctx, const uint8_t* ip, arith::Arith op) {
    if constexpr (outOfLine(LA, LB)) return formArithmeticOut<LA, LB>(ctx, ip, op);
    else return formArithmetic<LA, LB>(ctx, ip, op);
}
// The integer groups' own-place forms stay beside the loop, but for a
// member or captured variable with an int immediate (`hits & 3`,
// `count % 8`, `bits <<= 2`).
QUARN_FORCE_INLINE constexpr bool integerOutOfLine(Loc a, Loc b) {
    return (ownPlace(a) || ownPlace(b)) && !(ownPlace(a) && b == forms::IMM_INT);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formIntegerRun(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    if constexpr (integerOutOfLine(LA, LB)) return formIntegerOut<LA, LB>(ctx, ip, op);
    else return formInteger<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompoundRun(Context* ctx, const uint8_t* ip, arith::Arith op) {
    if constexpr (outOfLine(LA, LB)) return formCompoundOut<LA, LB>(ctx, ip, op);
    else return formCompound<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompoundIntegerRun(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    if constexpr (integerOutOfLine(LA, LB)) return formCompoundIntegerOut<LA, LB>(ctx, ip, op);
    else return formCompoundInteger<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompareRun(Context* ctx, const uint8_t* ip) {
    if constexpr (outOfLine(LA, LB)) return formCompareOut<LA, LB>(ctx, ip);
    else return formCompare<LA, LB>(ctx, ip);
}
// cmp as formCompareRun computes it, and where it computes the flag, the
// flag plus one in outcome (0 below, 1 equal, 2 above): for a compare and
// the conditional jump after it.  Two ints, the usual operands of a loop's
// or a branch's test, go without the flag's round trip.
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formCompareOutcome(Context* ctx, const uint8_t* ip, uint32_t& outcome) {
    if constexpr (!outOfLine(LA, LB)) {
        const RawOperand a = formOperand<LA>(ctx, ip, 0), b = formOperand<LB>(ctx, ip, 1);
        if (a.flags == VT_INT && b.flags == VT_INT) {
            const int32_t x = int32_t(uint32_t(a.bits)), y = int32_t(uint32_t(b.bits));
            outcome = uint32_t(x >= y) + uint32_t(x > y);
            ctx->compareFlag = int32_t(outcome) - 1;
            return true;
        }
        int32_t flag;
        if (!compareValues(a, b, flag)) return false;
        ctx->compareFlag = flag;
        outcome = uint32_t(flag + 1);
        return true;
    } else {
        if (!formCompareOut<LA, LB>(ctx, ip)) return false;
        outcome = uint32_t(ctx->compareFlag + 1);
        return true;
    }
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formMoveRun(Context* ctx, const uint8_t* ip) {
    if constexpr (outOfLine(LA, LB)) return formMoveOut<LA, LB>(ctx, ip);
    else return formMove<LA, LB>(ctx, ip);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool formTypedMoveRun(Context* ctx, const uint8_t* ip, uint8_t target) {
    if constexpr (ownPlace(LA) || ownPlace(LB)) return formTypedMoveOut<LA, LB>(ctx, ip, target);
    else return formTypedMove<LA, LB>(ctx, ip, target);
}
template <Loc LA>
QUARN_FORCE_INLINE inline bool formStepRun(Context* ctx, const uint8_t* ip, int delta, bool post) {
    if constexpr (outOfLine(LA, forms::SLOT)) return formStepOut<LA>(ctx, ip, delta, post);
    else return formStep<LA>(ctx, ip, delta, post);
}

// `op x, b; mov x, r0` on a captured variable x (see
// forms::CAPTURED_UPDATE_FORM): x's value and b computed as the first
// instruction's form computes them, the result stored into x as the move's
// form stores a number (converted to x's kind: an int's `x & 3` is a long)
// and left in r0, as the two leave them, under one short write hold of x.
// False, nothing changed, for anything else (no number, a zero divisor, x
// held by another thread, the debugger at work): the two then run one by
// one.
[[gnu::noinline]] bool storeNumberOut(ValueSlot* d, Value v) { return storeNumber<forms::CAPTURED>(d, v); }
template <Loc LB, typename Compute>
QUARN_FORCE_INLINE inline bool capturedUpdate(Context* ctx, const uint8_t* ip, Compute compute) {
#ifdef QUARN_DEBUG_SUPPORT
    // The debugger sees each instruction on its own.
    if (debugWatching()) return false;
#endif
    const RawOperand b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if (!plainResultRegister(r0)) return false;
    return changeFirst<forms::CAPTURED>(ctx, ip, [&](ValueSlot& d, uint8_t f) FORM_LAMBDA_INLINE {
        if (f & 0x08) return false;
        const uint8_t k = f & ValueSlot::KIND_MASK;
        Value result;
        if (!compute({k, d.payload & scalarWidthMask[k]}, b, result)) return false;
        // A number of x's own kind (no bool: no compute gives one) as the
        // move stores it; another converted beside the loop.
        if (result.kind == k) d.payload = result.bits;
        else if (!storeNumberOut(&d, result)) return false;
        setPlainResult(r0, result);
        return true;
    });
}
// `op x, b; mov x, r0` on a frame slot x (see forms::SLOT_UPDATE_FORM): the
// result computed as the first instruction's form computes it, then stored
// into x and left in r0 as the move's form stores and leaves it.  False,
// nothing changed, wherever either of the two forms would decline (the
// debugger at work too): the two then run one by one.
template <Loc LB, typename Compute>
QUARN_FORCE_INLINE inline bool slotUpdate(Context* ctx, const uint8_t* ip, Compute compute) {
#ifdef QUARN_DEBUG_SUPPORT
    // The debugger sees each instruction on its own.
    if (debugWatching()) return false;
#endif
    const RawOperand b = formOperand<LB>(ctx, ip, 1);
    ValueSlot& r0 = ctx->registers[0];
    if (!plainResultRegister(r0)) return false;
    Value result;
    // A computed result means x held a plain scalar (its flags a kind alone).
    if (!compute(formOperand<forms::SLOT>(ctx, ip, 0), b, result)) return false;
    ValueSlot* d = formCell<forms::SLOT>(ctx, ip, 0);
    const Value value{result.bits & scalarWidthMask[result.kind], result.kind};
    if (!storeNumber<forms::SLOT>(d, value)) return false;
    setPlainResult(r0, value);
    return true;
}
// The update forms' computations by group, on x a captured variable or a
// frame slot (LA), in line where the first instruction's own form is.
template <Loc LA, Loc LB, typename Compute>
QUARN_FORCE_INLINE inline bool placeUpdate(Context* ctx, const uint8_t* ip, Compute compute) {
    if constexpr (LA == forms::SLOT) return slotUpdate<LB>(ctx, ip, compute);
    else return capturedUpdate<LB>(ctx, ip, compute);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool arithmeticUpdate(Context* ctx, const uint8_t* ip, arith::Arith op) {
    return placeUpdate<LA, LB>(ctx, ip, [op](RawOperand a, RawOperand b, Value& result) FORM_LAMBDA_INLINE {
        return arithmeticValue(op, a, b, result);
    });
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool integerUpdate(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    return placeUpdate<LA, LB>(ctx, ip, [op](RawOperand a, RawOperand b, Value& result) FORM_LAMBDA_INLINE {
        return integerValue(op, a, b, result);
    });
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool arithmeticUpdateOut(Context* ctx, const uint8_t* ip, arith::Arith op) {
    return arithmeticUpdate<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
[[gnu::noinline]] bool integerUpdateOut(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    return integerUpdate<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool arithmeticUpdateRun(Context* ctx, const uint8_t* ip, arith::Arith op) {
    if constexpr (outOfLine(LA, LB)) return arithmeticUpdateOut<LA, LB>(ctx, ip, op);
    else return arithmeticUpdate<LA, LB>(ctx, ip, op);
}
template <Loc LA, Loc LB>
QUARN_FORCE_INLINE inline bool integerUpdateRun(Context* ctx, const uint8_t* ip, scalar::IntOp op) {
    if constexpr (integerOutOfLine(LA, LB)) return integerUpdateOut<LA, LB>(ctx, ip, op);
    else return integerUpdate<LA, LB>(ctx, ip, op);
}

// The object of a program class a member form's holder (a frame slot, or a
// register other than register 0) holds unshared, else null: the holder
// keeps it alive while the instruction, which runs no code, reads or
// stores a scalar member.
template <Loc L>
QUARN_FORCE_INLINE inline Class* formHolder(Context* ctx, const uint8_t* ip) {
    const ValueSlot* holder = formCell<L>(ctx, ip, 0);
    if ((holder->flags & ~ValueSlot::BORROWED) != VT_OBJECT) return nullptr;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder->payload));
    return isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
}

// member holder, 0, index: r0 := a plain scalar member (read as
// readHeldMember reads it).  Register 0 may hold a reference (the object
// just loaded and stored into the holder): it goes once the value is in
// place, as readHeldMember lets it go.
// The length an array answers as its member 0 (`a.length`), for the member
// reads through a held object; null for any other object or member.
QUARN_FORCE_INLINE inline const ValueSlot* arrayLengthMember(const gcObject* o, int64_t index) {
    return index == 0 && isExactly<Array>(o) ? &static_cast<const Array*>(o)->length : nullptr;
}

// The same member read of an array's length through a form's holder,
// unshared, as formHolder finds an object of a program class.
template <Loc L>
QUARN_FORCE_INLINE inline const ValueSlot* formHeldArrayLength(Context* ctx, const uint8_t* ip) {
    const ValueSlot* holder = formCell<L>(ctx, ip, 0);
    if ((holder->flags & ~ValueSlot::BORROWED) != VT_OBJECT) return nullptr;
    return arrayLengthMember(reinterpret_cast<gcObject*>(uintptr_t(holder->payload)), operandBits(ip, 2));
}

template <Loc L>
QUARN_FORCE_INLINE inline bool formMemberRead(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    Class* o = formHolder<L>(ctx, ip);
    const ValueSlot* m = o != nullptr ? o->ownField(int32_t(operandBits(ip, 2))) : formHeldArrayLength<L>(ctx, ip);
    Value v;
    if (m == nullptr || !readPlainMember(*m, v)) return false;
    if (plainResultRegister(r0)) [[likely]] {
        setPlainResult(r0, v);
        return true;
    }
    if (r0.flags != VT_OBJECT) return false;
    setResult(r0, v);
    return true;
}

// The member a form through a held object works on (operand 2 of the object
// its holder operand names), or null where the form declines: no object of
// a program class, or register 0 holding more than a plain scalar.
template <Loc L>
QUARN_FORCE_INLINE inline ValueSlot* formHeldMember(Context* ctx, const uint8_t* ip) {
    Class* o = formHolder<L>(ctx, ip);
    if (o == nullptr || !plainResultRegister(ctx->registers[0])) return nullptr;
    return o->ownField(int32_t(operandBits(ip, 2)));
}

// Operand 3 of such a form as a plain scalar cut to its kind's width; false
// for anything else.
template <Loc LV>
QUARN_FORCE_INLINE inline bool formPlainValue(Context* ctx, const uint8_t* ip, Value& out) {
    const RawOperand v = formOperand<LV>(ctx, ip, 3);
    if ((v.flags & NOT_PLAIN_SCALAR) != 0) return false;
    const uint8_t k = v.flags & ValueSlot::KIND_MASK;
    out = {v.bits & scalarWidthMask[k], k};
    return true;
}

// body(kind, payload) on a scalar member in place, under the member's short
// write hold when it is shared; false where the member holds more than a
// scalar, another thread holds it or the body declines.
template <typename Body>
QUARN_FORCE_INLINE inline bool onScalarMember(Context* ctx, ValueSlot* m, Body body) {
    if ((m->flags & ValueSlot::SHARED) == 0)
        return (m->flags & 0x08) == 0 && body(uint8_t(m->flags & ValueSlot::KIND_MASK), m->payload);
    MemberHold how = MemberHold::NESTED;
    if (!tryHoldMemberWrite(ctx, *m, how)) return false;
    const uint8_t held = m->flags;
    const bool done = (held & 0x08) == 0 && body(uint8_t(held & ValueSlot::KIND_MASK), m->payload);
    releaseMemberWrite(ctx, *m, how);
    return done;
}

// mov_prop holder, 0, index, value: a plain scalar stored into a member of
// its own kind (other than bool) or an empty one, or a number converted to a
// number member's kind, under the member's short write hold when shared;
// r0 := the member's new value.
template <Loc L, Loc LV>
QUARN_FORCE_INLINE inline bool formMemberStore(Context* ctx, const uint8_t* ip) {
    ValueSlot* m = formHeldMember<L>(ctx, ip);
    Value value;
    if (m == nullptr || !formPlainValue<LV>(ctx, ip, value)) return false;
    Value now;
    if (!onScalarMember(ctx, m, [&](uint8_t, uint64_t&) {
            if (!storeNumber<forms::SLOT>(m, value)) return false;
            now = {m->payload, m->kind()};
            return true;
        }))
        return false;
    setPlainResult(ctx->registers[0], {now.bits & scalarWidthMask[now.kind], now.kind});
    return true;
}

// ---- monitors -------------------------------------------------------------------------------------------------

void executeMonitor(Context* ctx, uint32_t op) {
    if (op == OP_UNLOCK || op == OP_UNLOCKREAD || op == OP_UNLOCKWRITE) {
        monitorUnlock(ctx);
        return;
    }
    uint32_t timeoutMs = 0;
    if (op == OP_AWAIT) {
        // The timeout lies on the frame stack above the operand's frame.
        Closesure* fs = ctx->frameStack;
        if (fs->count > fs->floor()) {
            timeoutMs = uint32_t(fs->slots[fs->count - 1].payload);
            fs->truncate(fs->count - 1);
        }
    }
    // An object in an unshared frame slot or register is used where it
    // lies: only this thread changes the slot, and the operation keeps its
    // own reference for as long as it needs the object.  Anything else is
    // read into a temporary.
    ValueSlot t;
    ValueSlot* operand = operandCell(ctx, ctx->code + ctx->pc, 0);
    if (operand == nullptr && ctx->operandKind(0) == OPK_THIS && ctx->operandValue(0) == 0)
        operand = &ctx->currentObject;
    if (operand == nullptr || operand->flags != VT_OBJECT) {
        ctx->readOperand(0, t);
        operand = &t;
    }
    switch (op) {
        case OP_LOCK: monitorLock(ctx, *operand, MONITOR_MUTEX); break;
        case OP_LOCKREAD: monitorLock(ctx, *operand, MONITOR_READ); break;
        case OP_LOCKWRITE: monitorLock(ctx, *operand, MONITOR_WRITE); break;
        case OP_WAIT: monitorWait(ctx, *operand); break;
        case OP_AWAIT: monitorAwait(ctx, *operand, timeoutMs); break;
        case OP_NOTIFY: monitorNotify(ctx, *operand, false); break;
        case OP_NOTIFYALL: monitorNotify(ctx, *operand, true); break;
        default: break;
    }
    t.clear();
}

// ---- members --------------------------------------------------------------------------------------------------

// Steps an int slot by one in place (under its write lock when it is a
// shared slot, as members are); register 0 takes the new value or the old
// one.  Answers false, with nothing changed, when the slot does not hold an
// int or register 0 holds more than a scalar: the general step does it then.
bool stepIntInPlace(Context* ctx, ValueSlot* slot, bool up, bool giveNew, ValueSlot& r0) {
    if (slot->kind() != VT_INT || r0.kind() >= VT_STRING || slot == &r0) return false;
    const bool shared = slot->isShared();
    MemberHold how = MemberHold::NESTED;
    if (shared) holdMemberWrite(ctx, *slot, how);
    const bool isInt = slot->kind() == VT_INT;
    uint32_t old = 0, now = 0;
    if (isInt) {
        old = uint32_t(slot->payload);
        now = up ? old + 1 : old - 1;
        slot->payload = now;
    }
    if (shared) releaseMemberWrite(ctx, *slot, how);
    if (!isInt) return false;
    r0.payload = giveNew ? now : old;
    r0.flags = VT_INT;
    return true;
}

// The increments of a member of an object held in a local: the local keeps
// the object alive, so no temporary copy (and no reference) is needed.
bool stepLocalMember(Context* ctx, uint32_t op) {
    if (ctx->operandKind(0) != OPK_STACK) return false;
    Object* o = ctx->frameSlotAt(int32_t(ctx->operandValue(0)))->asObject();
    if (!isExactly<Class>(o)) return false;
    ValueSlot* m = o->fieldRef(int32_t(ctx->operandValue(1)), int32_t(ctx->operandValue(2)));
    if (m == nullptr) return false;
    ValueSlot& r0 = ctx->registers[0];
    // The pre forms give the new value, the post forms the old one.
    if (stepIntInPlace(ctx, m, op == OP_FINC_PROP || op == OP_BINC_PROP, op == OP_FINC_PROP || op == OP_FDEC_PROP, r0))
        return true;
    switch (op) {
        case OP_FINC_PROP: ValueSlot::preIncrement(*m, r0); break;
        case OP_FDEC_PROP: ValueSlot::preDecrement(*m, r0); break;
        case OP_BINC_PROP: ValueSlot::postIncrement(*m, r0); break;
        default: ValueSlot::postDecrement(*m, r0); break;
    }
    return true;
}

// The object a member instruction's operand 0 names, when the operand keeps
// it alive for the whole instruction without a copy: an unshared frame slot
// holding a reference (the local a program reaches an object through), or
// the current object.  Null otherwise.
inline gcObject* heldObject(Context* ctx, const uint8_t* ip) {
    const ValueSlot* holder;
    if (ip[4] == OPK_THIS) {
        if (operandBits(ip, 0) != 0) return nullptr;
        holder = &ctx->currentObject;
    } else if (ip[4] == OPK_STACK) {
        holder = ctx->frameSlotAt(int32_t(operandBits(ip, 0)));
    } else {
        return nullptr;
    }
    return (holder->flags & ~ValueSlot::BORROWED) == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(holder->payload))
                                                                : nullptr;
}

// The object a member read names, held as above, as the exception being
// handled (a catch reading a field of what it caught: a read runs no code
// that could change the pending exception before it is done), or in a
// register holding its own reference (`a.next.value` reads through the
// object the previous read left in register 0).  When register 0 is both
// the holder and the destination, its reference goes only once the value
// read is in place (as setResult lets a register's old reference go), so
// the object outlives the read, as the counted copy the executor makes
// keeps it.
inline gcObject* heldObjectForRead(Context* ctx, const uint8_t* ip) {
    const ValueSlot* holder;
    if (ip[4] == OPK_EXCEPTION_REG) {
        holder = &ctx->pendingException;
    } else if (ip[4] == OPK_REGISTER) {
        holder = &ctx->registers[int32_t(operandBits(ip, 0))];
    } else {
        return heldObject(ctx, ip);
    }
    return holder->flags == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(holder->payload)) : nullptr;
}

// The member operand 2 names of the object o held as above, for the member
// forms (level 0 of an object of a program class, found in line); any other
// level or object through its virtual lookup.  Null where there is none.
QUARN_FORCE_INLINE inline ValueSlot* heldMember(gcObject* o, const uint8_t* ip) {
    const int32_t level = int32_t(operandBits(ip, 1)), index = int32_t(operandBits(ip, 2));
    if (level == 0 && isExactly<Class>(o)) return static_cast<Class*>(o)->ownField(index);
    return static_cast<Object*>(o)->fieldRef(level, index);
}

QUARN_FORCE_INLINE inline void textOverRegister0(Context* ctx, ValueSlot& r0, ValueSlot::TextCopy copy, uint32_t length);

// A text member read into register 0 as readReferenceMember reads it: the
// text's count taken under the member's hold, register 0 given the copy as
// a text element load gives it.  False, nothing changed, for a member
// found holding anything else.
[[gnu::noinline]] bool readTextMember(Context* ctx, ValueSlot& r0, const ValueSlot& m) {
    bool text = false;
    ValueSlot::TextCopy copy{0, 0};
    uint32_t length = 0;
    underMemberHold(ctx, m, [&]() FORM_LAMBDA_INLINE {
        text = m.kind() == VT_STRING;
        if (!text) return;
        copy = m.copyText();
        length = m.length;
    });
    if (text) textOverRegister0(ctx, r0, copy, length);
    return text;
}

// An object or text member read into register 0, which holds a plain
// scalar, nothing or an object reference, and no reference of a member:
// register 0's reference or the text's count is taken under the member's
// lock, before another thread could store over it and let it go, and what
// the register held goes once the copy is in place.  False, nothing
// changed, for a member holding anything else.
[[gnu::noinline]] bool readReferenceMember(Context* ctx, ValueSlot& r0, const ValueSlot& m) {
    if (r0.owner != nullptr) return false;
    if (m.kind() == VT_STRING) return readTextMember(ctx, r0, m);
    uint8_t k;
    uint64_t bits;
    underMemberHold(ctx, m, [&]() FORM_LAMBDA_INLINE {
        k = m.kind();
        bits = m.payload;
        if (k == VT_OBJECT) addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)));
    });
    if (k != VT_OBJECT) return false;
    setResult(r0, {bits, VT_OBJECT});
    return true;
}

// The common member read, in the run loop itself: a plain scalar or object
// member of an object of a program class held as above (level 0), into
// register 0 holding a plain scalar (nothing to let go).  False, nothing
// changed, otherwise.
QUARN_FORCE_INLINE inline bool readHeldMemberInLine(Context* ctx, const uint8_t* ip) {
    gcObject* o = heldObjectForRead(ctx, ip);
    ValueSlot& r0 = ctx->registers[0];
    if (!isExactly<Class>(o) || operandBits(ip, 1) != 0 || !holdsPlain(r0)) return false;
    const ValueSlot* m = static_cast<Class*>(o)->ownField(int32_t(operandBits(ip, 2)));
    Value v;
    if (m == nullptr) return false;
    if (!readPlainMember(*m, v)) return readReferenceMember(ctx, r0, *m);
    setPlain(r0, v);
    return true;
}

// A member read (member) through an object held in an unshared local or as
// `this`: the holder keeps the object alive, so no temporary copy (and no
// reference) is needed; a plain scalar member goes straight into register 0.
bool readHeldMember(Context* ctx, const uint8_t* ip) {
    gcObject* o = heldObjectForRead(ctx, ip);
    ValueSlot& r0 = ctx->registers[0];
    if (o == nullptr || !holdsPlainOrObject(r0)) return false;
    const ValueSlot* m = heldMember(o, ip);
    if (m == nullptr) return false;
    Value v;
    if (readPlainMember(*m, v)) {
        setResult(r0, v);
        return true;
    }
    return readReferenceMember(ctx, r0, *m);
}

// A member store (mov_prop) into an object of a program class held as
// above, of a plain scalar or a reference held in an unshared frame slot or
// register: the member stored under its write lock as a move into a member
// of the current object is, register 0 then given the member's value.
// Anything else (strings, outer levels, other operand kinds) takes the
// executor.
bool writeHeldMember(Context* ctx) {
    const uint8_t* ip = ctx->code + ctx->pc;
    if (ctx->operandValue(1) != 0) return false;
    gcObject* o = heldObject(ctx, ip);
    if (!isExactly<Class>(o)) return false;
    ValueSlot* m = static_cast<Class*>(o)->ownField(int32_t(ctx->operandValue(2)));
    ValueSlot& r0 = ctx->registers[0];
    Value v;
    if (m == nullptr || !holdsPlainOrObject(r0) || !movableOperand(ctx, ip, 3, v)) return false;
    PendingRelease old;
    const bool shared = m->isShared();
    MemberHold how = MemberHold::NESTED;
    if (shared) holdMemberWrite(ctx, *m, how);
    const bool stored = storeInto(*m, true, v, old);
    // The member's value as it now stands (converted to the member's kind).
    const uint8_t k = m->kind();
    const uint64_t bits = m->payload;
    if (shared) releaseMemberWrite(ctx, *m, how);
    if (!stored) return false;
    if (old.what != 0) old.run();
    if (k == VT_OBJECT) storeDirect(r0, false, v);
    else setResult(r0, {bits & scalarWidthMask[k], k});
    return true;
}

// The step and compound forms on a member of the object o (finc_prop …
// bitxor_prop, mov_prop included), register 0 given what each form gives.
QUARN_FORCE_INLINE inline void changeMemberOf(Context* ctx, uint32_t op, Object* o, int32_t level, int32_t index) {
    ValueSlot& r0 = ctx->registers[0];
    switch (op) {
        case OP_FINC_PROP: o->preIncField(level, index, r0); return;
        case OP_FDEC_PROP: o->preDecField(level, index, r0); return;
        case OP_BINC_PROP: o->postIncField(level, index, r0); return;
        case OP_BDEC_PROP: o->postDecField(level, index, r0); return;
        default: break;
    }
    ValueSlot v;
    ctx->readOperand(3, v);
    switch (op) {
        case OP_MOV_PROP: o->storeField(level, index, v, r0); break;
        case OP_SHL_PROP: o->shlField(level, index, int32_t(uint32_t(v.payload)), r0); break;
        case OP_SHR_PROP: o->shrField(level, index, int32_t(uint32_t(v.payload)), r0); break;
        case OP_ADD_PROP: o->addField(level, index, v, r0); break;
        case OP_SUB_PROP: o->subField(level, index, v, r0); break;
        case OP_MUL_PROP: o->mulField(level, index, v, r0); break;
        case OP_DIV_PROP: o->divField(ctx, level, index, v, r0); break;
        default: {
            // Computed here on the member's value; its kind stays.
            // Integers are read by their kind, so that a negative
            // int member or operand keeps its sign.
            ValueSlot* m = o->fieldRef(level, index);
            if (m == nullptr) break;
            auto valueOf = [](const ValueSlot& s) {
                uint8_t k = s.kind();
                return (k >= VT_BYTE && k <= VT_LONG) ? s.integerValue() : int64_t(s.payload);
            };
            int64_t x = valueOf(*m), n = valueOf(v), r;
            if (op == OP_MOD_PROP) {
                if (n == 0) {
                    ctx->raiseDivByZero();
                    break;
                }
                r = arith::rem64(x, n);
            } else if (op == OP_BITAND_PROP) {
                r = x & n;
            } else if (op == OP_BITOR_PROP) {
                r = x | n;
            } else {
                r = x ^ n;
            }
            const bool shared = m->isShared();
            MemberHold how = MemberHold::NESTED;
            if (shared) holdMemberWrite(ctx, *m, how);
            switch (m->kind()) {
                case VT_BYTE: m->payload = uint8_t(r); break;
                case VT_CHAR:
                case VT_SHORT: m->payload = uint16_t(r); break;
                case VT_INT: m->payload = uint32_t(r); break;
                default: m->payload = uint64_t(r); break;
            }
            if (shared) releaseMemberWrite(ctx, *m, how);
            r0.setLong(r);
            break;
        }
    }
    v.clear();
}

// The compound member instructions (shl_prop … bitxor_prop) on a scalar
// member computed in place by the rules of the member operations: add, sub,
// mul and div in the member's kind, register 0 given the member; shl and shr
// in the member's kind by the operand's low 32 bits, register 0 given the
// member; mod, and, or and xor on an integer member, register 0 given the
// long result.  memberChangeTakes answers whether the plain scalar b is an
// operand they compute with (a number for add … div, no zero divisor);
// memberChange changes the payload of a member of kind k by b and gives
// register 0's value, or answers false, nothing changed, for a member of
// another kind.  The member operations decide whatever these leave.
QUARN_FORCE_INLINE inline arith::Arith memberArith(uint32_t op) {
    return op == OP_ADD_PROP ? arith::ADD : op == OP_SUB_PROP ? arith::SUB : op == OP_MUL_PROP ? arith::MUL : arith::DIV;
}
QUARN_FORCE_INLINE inline int64_t memberCount(uint32_t op, Value b) {
    if (op == OP_SHL_PROP || op == OP_SHR_PROP) return int32_t(uint32_t(b.bits));
    // mod, and, or, xor: an integer operand by its kind, any other scalar
    // by its bits.
    return scalar::integral(b.kind) ? scalar::integerOf(b.kind, b.bits) : int64_t(b.bits);
}
QUARN_FORCE_INLINE inline bool memberChangeTakes(uint32_t op, Value b) {
    if (op >= OP_ADD_PROP && op <= OP_DIV_PROP) return scalar::numeric(b.kind) && !scalar::zeroDivisor(memberArith(op), b);
    if (op == OP_MOD_PROP) return memberCount(op, b) != 0;
    return true;
}
QUARN_FORCE_INLINE inline bool memberChange(uint32_t op, Value b, uint8_t k, uint64_t& payload, Value& out) {
    if (op >= OP_ADD_PROP && op <= OP_DIV_PROP) {
        if (k == VT_DOUBLE && b.kind == VT_DOUBLE) {
            // A double member by a double (`b.x += dt * b.vx`): the one
            // operation, with no widening of either side to pick.  A NaN
            // result goes the member operations' way, which decide which
            // operand's NaN it is.
            const double r = arith::applyReal(memberArith(op), scalar::doubleOf(payload), scalar::doubleOf(b.bits));
            if (std::isnan(r)) return false;
            payload = scalar::bitsOf(r);
            out = {payload, VT_DOUBLE};
            return true;
        }
        if (!scalar::numeric(k)) return false;
        payload = scalar::binaryInPlace(memberArith(op), {payload & scalarWidthMask[k], k}, b);
        out = {payload, k};
        return true;
    }
    if (!scalar::integral(k)) return false;
    const int64_t n = memberCount(op, b);
    if (op == OP_SHL_PROP || op == OP_SHR_PROP) {
        const auto shift = op == OP_SHL_PROP ? scalar::SHL : scalar::SHR;
        payload = scalar::narrowed(k, scalar::integerRule(shift, k, scalar::integerOf(k, payload), n));
        out = {payload, k};
        return true;
    }
    const int64_t x = scalar::integerOf(k, payload);
    const int64_t r = op == OP_MOD_PROP      ? arith::rem64(x, n)
                      : op == OP_BITAND_PROP ? x & n
                      : op == OP_BITOR_PROP  ? x | n
                                             : x ^ n;
    payload = scalar::narrowed(k, r);
    out = {uint64_t(r), VT_LONG};
    return true;
}

// The compound forms (shl_prop … bitxor_prop) on a scalar member of an
// object of a program class held as above (level 0), computed in place under
// the member's write lock as memberChange computes them.  False, nothing
// changed, for anything else (a member of another kind, a zero divisor, an
// operand that is not a plain scalar): the member operations decide those.
// Without Wait, only what needs no waiting for the member's write lock
// (false otherwise, as for the rest).
template <bool Wait = true>
bool changeHeldMember(Context* ctx, uint32_t op, gcObject* o) {
    const uint8_t* ip = ctx->code + ctx->pc;
    if (operandBits(ip, 1) != 0 || !isExactly<Class>(o)) return false;
    ValueSlot* m = static_cast<Class*>(o)->ownField(int32_t(operandBits(ip, 2)));
    Value b;
    if (m == nullptr || !plainOperand(ctx, ip, 3, b) || !memberChangeTakes(op, b)) return false;
    return changeMemberInPlace<Wait>(ctx, m, [&](uint8_t k, uint64_t& payload, Value& out) {
        return memberChange(op, b, k, payload, out);
    });
}

// <op>_prop holder, 0, index, value through an object held in a frame slot
// or a register other than register 0 (forms::memberChangeForm): the
// member changed in place as changeHeldMember changes it, under the
// member's short write hold when shared, the value a plain scalar in a
// slot, a register or the instruction.  False, nothing changed, for
// anything else (no object of a program class, register 0 holding more than
// a plain scalar, a member another thread holds, what memberChange leaves):
// the opcode's handler then takes the instruction.  Each is a function of
// its own beside the run loop.
// A double member changed by a double (`b.vx -= dx * bm`), the usual
// compound on a member of an object in a local, ahead of the kind dispatch
// of memberChange: the one IEEE operation on the member in place, under its
// short write hold when shared, r0 := the new value.  False, nothing
// changed, where memberChange's way decides: a member found holding another
// kind, a NaN result (whose payload the member operations pick), a member
// another thread holds.
QUARN_FORCE_INLINE inline bool doubleMemberChange(Context* ctx, ValueSlot* m, arith::Arith op, uint64_t operand) {
    const bool shared = (m->flags & ValueSlot::SHARED) != 0;
    MemberHold how = MemberHold::NESTED;
    if (shared && !tryHoldMemberWrite(ctx, *m, how)) return false;
    bool done = false;
    if ((m->flags & ValueSlot::KIND_MASK) == VT_DOUBLE) {
        const double r = arith::applyReal(op, scalar::doubleOf(m->payload), scalar::doubleOf(operand));
        if (!std::isnan(r)) {
            m->payload = scalar::bitsOf(r);
            done = true;
        }
    }
    const uint64_t now = m->payload;
    if (shared) releaseMemberWrite(ctx, *m, how);
    if (done) setPlainResult(ctx->registers[0], {now, VT_DOUBLE});
    return done;
}

template <uint32_t Op, Loc L, Loc LV>
[[gnu::noinline]] bool formMemberChange(Context* ctx, const uint8_t* ip) {
    ValueSlot* m = formHeldMember<L>(ctx, ip);
    if (m == nullptr) return false;
    if constexpr (Op >= OP_ADD_PROP && Op <= OP_DIV_PROP) {
        const RawOperand v = formOperand<LV>(ctx, ip, 3);
        if (v.flags == VT_DOUBLE && (m->flags & ValueSlot::KIND_MASK) == VT_DOUBLE &&
            doubleMemberChange(ctx, m, memberArith(Op), v.bits))
            return true;
    }
    Value b;
    if (!formPlainValue<LV>(ctx, ip, b) || !memberChangeTakes(Op, b)) return false;
    Value out;
    if (!onScalarMember(ctx, m, [&](uint8_t k, uint64_t& payload) FORM_LAMBDA_INLINE {
            return memberChange(Op, b, k, payload, out);
        }))
        return false;
    setPlainResult(ctx->registers[0], out);
    return true;
}

// finc_prop … bdec_prop holder, 0, index through an object held in a frame
// slot or a register other than register 0 (forms::memberStepForm): an
// integer member stepped in place as stepPayload steps it, under the
// member's short write hold when shared; r0 := the new value, or the old one
// for the post forms.  False, nothing changed, for anything else (a member
// of another kind, register 0 holding more than a plain scalar, a member
// another thread holds): the opcode's handler then takes the instruction.
template <Loc L>
[[gnu::noinline]] bool formMemberStep(Context* ctx, const uint8_t* ip, int delta, bool post) {
    ValueSlot* m = formHeldMember<L>(ctx, ip);
    if (m == nullptr) return false;
    Value out;
    if (!onScalarMember(ctx, m, [&](uint8_t k, uint64_t& payload) { return stepPayload(k, payload, delta, post, out); }))
        return false;
    setPlainResult(ctx->registers[0], out);
    return true;
}

// The step, store and compound forms on a member of the object o, which
// the caller keeps alive: a scalar member of a program class changed in
// place under its write lock where the form and kinds allow, anything else
// by the member operations.
void changeKeptMember(Context* ctx, uint32_t op, gcObject* o, int32_t level, int32_t index) {
    if (op >= OP_SHL_PROP) {
        if (changeHeldMember(ctx, op, o)) return;
    } else if (op <= OP_BDEC_PROP && level == 0 && isExactly<Class>(o)) {
        const bool up = op == OP_FINC_PROP || op == OP_BINC_PROP;
        const bool post = op == OP_BINC_PROP || op == OP_BDEC_PROP;
        if (stepMemberInPlace(ctx, static_cast<Class*>(o)->ownField(index), up ? 1 : -1, post)) return;
    }
    changeMemberOf(ctx, op, static_cast<Object*>(o), level, index);
}

// The object a member of the current object holds, when operand 0 of a
// member instruction names one (level 0 of an instance of a program class)
// and that object is an instance of a program class too: read under the
// member's short hold (or its read lock) and counted with a root reference
// the caller drops, since another thread may store over the member while
// the instruction runs.  Null, nothing counted, otherwise.
[[gnu::noinline]] Class* countedMemberObject(Context* ctx, const uint8_t* ip) {
    if (ip[4] != OPK_OBJECT_PTR || levelOf(operandBits(ip, 0)) != 0) return nullptr;
    Class* self = currentProgramObject(ctx);
    const ValueSlot* m = self ? self->ownField(indexOf(operandBits(ip, 0))) : nullptr;
    if (m == nullptr) return nullptr;
    gcObject* o = nullptr;
    bool fits = false;
    underMemberHold(ctx, *m, [&] {
        o = m->object();
        fits = isExactly<Class>(o);
        if (fits) addRootBy(ctx, o);
    });
    return fits ? static_cast<Class*>(o) : nullptr;
}

// The member forms on a member of an object that a member of the current
// object holds (operand 0 at level 0, operand 1 level 0, both objects
// instances of program classes) are done while the holding member is held
// short: no writer can store over it, and let its object go, before the
// instruction is done, so the object is used uncounted.  Under that hold
// nothing waits: a member read is the checked unlocked copy or the member's
// own short hold, a change takes the member's write lock only if it is free
// at once, the value operand of a compound form or store is no member (whose
// lock could be busy), and what register 0 or the member held is let go
// only after the hold.  Each answers false, nothing changed, whenever any of
// it is not so; the caller then counts the object and goes the general way.
//
// The holding member operand 0 names, when the form may go this way with
// register 0 as it stands (with borrowedToo, also holding a borrowed
// reference, which the form overwrites without letting anything go); null
// otherwise.
template <bool borrowedToo = false>
QUARN_FORCE_INLINE inline const ValueSlot* holdingMember(Context* ctx, const uint8_t* ip, int32_t level) {
    if (level != 0 || ip[4] != OPK_OBJECT_PTR || levelOf(operandBits(ip, 0)) != 0) return nullptr;
    const ValueSlot& r0 = ctx->registers[0];
    Class* self = currentProgramObject(ctx);
    const bool fits = holdsPlainOrObject(r0) || (borrowedToo && r0.flags == BORROWED_OBJECT);
    if (self == nullptr || !fits || r0.owner != nullptr) return nullptr;
    return self->ownField(indexOf(operandBits(ip, 0)));
}

// Whether the instruction at ip overwrites register 0 before it reads it or
// copies it anywhere: the member read and the steps through a member of
// this (`this.counter.value++`), which take memberThroughHeldMember's way;
// that way, or its refusal, leaves register 0 counted again.
inline bool overwritesRegister0(const uint8_t* ip) {
    const uint32_t op = instructionWord(ip) & OPCODE_MASK;
    return (op == OP_MEMBER || (op >= OP_FINC_PROP && op <= OP_BDEC_PROP)) && ip[4] == OPK_OBJECT_PTR;
}

// The value of a member reached through a held object, counted when it is
// a reference.  A shared member's payload is read only by its checked copy
// or under its hold: a plain read could meet a writer at work.  False when
// neither could be had, or the member holds what is not a plain value.
QUARN_FORCE_INLINE inline bool readHeldMember(Context* ctx, ValueSlot* m, Value& v) {
    uint8_t f = m->flags;
    uint64_t bits = 0;
    bool done = false;
    MemberHold how = MemberHold::NESTED;
    if (f & ValueSlot::SHARED) {
        if ((f & 0x08) == 0 && m->peekScalar(f, bits) && (f & 0x08) == 0) {
            done = true;
        } else if (tryHoldMemberRead(ctx, *m, how)) {
            f = m->flags;
            bits = m->payload;
            done = (f & 0x08) == 0 || (f & ValueSlot::KIND_MASK) == VT_OBJECT;
            if ((f & ValueSlot::KIND_MASK) == VT_OBJECT) addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)));
            releaseMemberRead(ctx, *m, how);
        }
    } else {
        bits = m->payload;
        done = (f & 0x08) == 0 || (f & ValueSlot::KIND_MASK) == VT_OBJECT;
        if ((f & ValueSlot::KIND_MASK) == VT_OBJECT) addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)));
    }
    const uint8_t k = f & ValueSlot::KIND_MASK;
    v = {k == VT_OBJECT ? bits : bits & scalarWidthMask[k & 7], k};
    return done;
}

// Register 0's reference, if counted, goes once the new value is in place;
// a borrowed one is only overwritten (the kind written whole, so that the
// borrowed mark goes with it).
QUARN_FORCE_INLINE inline void putOverRegister0(Context* ctx, ValueSlot& r0, Value v) {
    const bool heldObject = r0.flags == VT_OBJECT;
    const uint64_t heldBits = r0.payload;
    r0.payload = v.bits;
    r0.length = 0;
    r0.flags = v.kind;
    if (heldObject) dropRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(heldBits)));
}

// Whether an element slot holds a text a reader may copy without a lock:
// unshared, counted or a literal.
QUARN_FORCE_INLINE inline bool plainTextElement(const ValueSlot* e) {
    return e != nullptr && (e->flags & ~ValueSlot::BORROWED) == VT_STRING;
}

// A text copy (copyText: its own count taken while the element was known to
// live) into register 0, which held a plain scalar, nothing or an object
// (let go once the text is in place).
QUARN_FORCE_INLINE inline void textOverRegister0(Context* ctx, ValueSlot& r0, ValueSlot::TextCopy copy, uint32_t length) {
    const bool heldObject = r0.flags == VT_OBJECT;
    const uint64_t heldBits = r0.payload;
    r0.payload = copy.payload;
    r0.length = length;
    r0.flags = copy.flags;
    if (heldObject) dropRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(heldBits)));
}

// The read (member) and the steps (finc_prop … bdec_prop) that way.  Register
// 0 may hold a reference borrowed from the monitor entry the lock before
// took it for (see monitorLockHandedRegister): overwritten, it lets nothing
// go; left (the form refused), it is counted again, so that the general way
// finds the register as it always does.
QUARN_FORCE_INLINE inline bool memberThroughHeldMemberOnce(Context* ctx, uint32_t op, int32_t level, int32_t index) {
    const ValueSlot* holder = holdingMember<true>(ctx, ctx->code + ctx->pc, level);
    if (holder == nullptr) return false;
    ValueSlot& r0 = ctx->registers[0];
    const bool shared = holder->isShared();
    MemberHold holding = MemberHold::NESTED;
    if (shared && !tryHoldMemberRead(ctx, *holder, holding)) return false;
    gcObject* o = holder->object();
    ValueSlot* m = isExactly<Class>(o) ? static_cast<Class*>(o)->ownField(index) : nullptr;
    Value v;
    bool done = false;
    if (m == nullptr) {
    } else if (op == OP_MEMBER) {
        done = readHeldMember(ctx, m, v);
    } else {
        const bool up = op == OP_FINC_PROP || op == OP_BINC_PROP;
        const bool post = op == OP_BINC_PROP || op == OP_BDEC_PROP;
        const bool mShared = m->isShared();
        MemberHold how = MemberHold::NESTED;
        if (!mShared || holdMemberWrite<false>(ctx, *m, how)) {
            const uint8_t f = m->flags;
            if ((f & 0x08) == 0) done = stepPayload(uint8_t(f & ValueSlot::KIND_MASK), m->payload, up ? 1 : -1, post, v);
            if (mShared) releaseMemberWrite(ctx, *m, how);
        }
    }
    if (shared) releaseMemberRead(ctx, *holder, holding);
    if (!done) return false;
    putOverRegister0(ctx, r0, v);
    return true;
}

bool memberThroughHeldMember(Context* ctx, uint32_t op, int32_t level, int32_t index) {
    if (memberThroughHeldMemberOnce(ctx, op, level, index)) return true;
    ValueSlot& r0 = ctx->registers[0];
    if (r0.flags == BORROWED_OBJECT) [[unlikely]] {
        addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(r0.payload)));
        r0.flags = VT_OBJECT;
    }
    return false;
}

// The member (operand 2) of the object that a member of the current object
// (operand 0) holds, for the forms through an own member: the holder taken
// under its short hold when shared (shared: the caller lets it go), the
// member null where the held object is no program object.  False, nothing
// held, where there is no current program object or no such holder, or
// another thread holds the holder.
QUARN_FORCE_INLINE inline bool memberOfOwnHolder(Context* ctx, const uint8_t* ip, const ValueSlot*& holder,
                                                 bool& shared, MemberHold& holding, ValueSlot*& m) {
    Class* self = currentProgramObject(ctx);
    if (self == nullptr) return false;
    holder = self->ownField(indexOf(operandBits(ip, 0)));
    if (holder == nullptr) return false;
    shared = holder->isShared();
    if (shared && !tryHoldMemberRead(ctx, *holder, holding)) return false;
    gcObject* o = holder->object();
    m = isExactly<Class>(o) ? static_cast<Class*>(o)->ownField(int32_t(operandBits(ip, 2))) : nullptr;
    return true;
}

// The decoded form of the same read and steps: the instruction (Op) and the
// holder's place (a member of the current object, level 0, at level 0 of
// the object it holds) were settled when the code was loaded, so only what
// depends on the values is looked at here: register 0, the current object,
// the holder's object and class, the member's kind.  The holds are those of
// memberThroughHeldMemberOnce; a step on a shared member takes its short
// write hold (the spin word, the version marked odd), which keeps out every
// reader and writer the write lock keeps out.  False, nothing changed, when
// any of it is not so: the opcode's own handler then goes the general way.
template <uint32_t Op>
QUARN_FORCE_INLINE inline bool throughOwnMember(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t r0Flags = r0.flags;
    if (!(holdsPlainOrObject(r0) || r0Flags == BORROWED_OBJECT) || r0.owner != nullptr) return false;
    const ValueSlot* holder;
    bool shared;
    MemberHold holding = MemberHold::NESTED;
    ValueSlot* m;
    if (!memberOfOwnHolder(ctx, ip, holder, shared, holding, m)) return false;
    // An array held there answers its length as its member 0 (read only).
    if constexpr (Op == OP_MEMBER)
        if (m == nullptr) m = const_cast<ValueSlot*>(arrayLengthMember(holder->object(), operandBits(ip, 2)));
    Value v;
    bool done = false;
    if (m == nullptr) {
    } else if constexpr (Op == OP_MEMBER) {
        done = readHeldMember(ctx, m, v);
    } else {
        constexpr int delta = Op == OP_FINC_PROP || Op == OP_BINC_PROP ? 1 : -1;
        constexpr bool post = Op == OP_BINC_PROP || Op == OP_BDEC_PROP;
        done = onScalarMember(ctx, m, [&](uint8_t k, uint64_t& payload) { return stepPayload(k, payload, delta, post, v); });
    }
    if (shared) releaseMemberRead(ctx, *holder, holding);
    if (!done) return false;
    putOverRegister0(ctx, r0, v);
    return true;
}

// The read of THROUGH_MEMBER_LOCK_FORM and its lock together: the member's
// object locked while the member still holds it (under the member's short
// hold when shared), so that the monitor, not a count, keeps it for the
// entry (see monitorKeepsReleased); register 0 is left holding it borrowed
// for the instruction after the lock, which overwrites the register.  Only
// where the monitor exists and is free (taken with one compare-and-swap) or
// held by this thread already, register 0 holds nothing counted to let go,
// and there is room on the monitor stack: else false, nothing changed, and
// the read and the lock go their own ways.
QUARN_FORCE_INLINE inline bool throughOwnMemberLock(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    if (!(holdsPlain(r0) || r0.flags == BORROWED_OBJECT) || r0.owner != nullptr) return false;
    WordStack<MonitorEntry>& entries = ctx->monitorStack;
    if (entries.count == entries.capacity) return false;
    const ValueSlot* holder;
    bool shared;
    MemberHold holding = MemberHold::NESTED;
    ValueSlot* m;
    if (!memberOfOwnHolder(ctx, ip, holder, shared, holding, m)) return false;
    bool done = false;
    if (m != nullptr) {
        const bool mShared = m->isShared();
        MemberHold how = MemberHold::NESTED;
        if (!mShared || tryHoldMemberRead(ctx, *m, how)) {
            gcObject* g = reinterpret_cast<gcObject*>(uintptr_t(m->payload));
            if ((m->flags & ValueSlot::KIND_MASK) == VT_OBJECT && monitorApplies(g)) {
                Object* x = static_cast<Object*>(g);
                ObjectMonitor* mon = monitorMadeFor(x);
                const uintptr_t token = monitorThreadToken();
                bool kept = false;
                if (mon == nullptr) {
                } else if (mon->holder.load(std::memory_order_relaxed) == token) {
                    ++mon->depth;
                    done = true;
                } else {
                    uint64_t st = mon->state.load(std::memory_order_relaxed);
                    if (!(st & monitorbits::HELD) &&
                        mon->state.compare_exchange_strong(st, st | monitorbits::HELD, std::memory_order_acquire,
                                                           std::memory_order_relaxed)) {
                        mon->holder.store(token, std::memory_order_relaxed);
                        mon->depth = 1;
                        done = kept = true;
                    }
                }
                if (done) {
                    entries.items[entries.count++] = MonitorEntry{x, MONITOR_MUTEX, false, kept};
                    r0.payload = uint64_t(uintptr_t(x));
                    r0.length = 0;
                    r0.flags = BORROWED_OBJECT;
                }
            }
            if (mShared) releaseMemberRead(ctx, *m, how);
        }
    }
    if (shared) releaseMemberRead(ctx, *holder, holding);
    return done;
}

// The store of a plain scalar (mov_prop) and the compound forms
// (shl_prop … bitxor_prop) that way.
bool changeThroughHeldMember(Context* ctx, uint32_t op, int32_t level, int32_t index) {
    const uint8_t* ip = ctx->code + ctx->pc;
    const ValueSlot* holder = holdingMember(ctx, ip, level);
    if (holder == nullptr) return false;
    ValueSlot& r0 = ctx->registers[0];
    const uint8_t k3 = ip[4 + 12 * 3];
    if (k3 == OPK_OBJECT_PTR || k3 == OPK_CLOSURE) return false;
    // Register 0 is emptied for a compound form below: it cannot also be
    // the operand then.
    if (k3 == OPK_REGISTER && r0.flags == VT_OBJECT) return false;
    Value stored{};
    if (op == OP_MOV_PROP && (!movableOperand(ctx, ip, 3, stored) || stored.kind >= VT_STRING)) return false;
    // What register 0 holds is taken out for the instruction (a compound
    // form sets the register itself) and let go after the hold, or put back
    // when nothing was done; what a store replaces goes after the hold too.
    PendingRelease old;
    const bool heldObject = r0.flags == VT_OBJECT;
    const uint64_t heldBits = r0.payload;
    const bool shared = holder->isShared();
    MemberHold holding = MemberHold::NESTED;
    if (shared && !tryHoldMemberRead(ctx, *holder, holding)) return false;
    gcObject* o = holder->object();
    ValueSlot* m = isExactly<Class>(o) ? static_cast<Class*>(o)->ownField(index) : nullptr;
    bool done = false;
    if (m == nullptr) {
    } else if (op == OP_MOV_PROP) {
        const bool mShared = m->isShared();
        MemberHold how = MemberHold::NESTED;
        if (!mShared || holdMemberWrite<false>(ctx, *m, how)) {
            // Over a plain scalar only, so that nothing is let go; register
            // 0 then gets the member's value as it now stands (converted to
            // the member's kind).
            if (m->kind() < VT_STRING && storeInto(*m, true, stored, old)) {
                const uint8_t k = m->kind();
                setPlain(r0, {m->payload & scalarWidthMask[k & 7], k});
                done = true;
            }
            if (mShared) releaseMemberWrite(ctx, *m, how);
        }
    } else {
        if (heldObject) r0.flags = VT_VOID;
        done = changeHeldMember<false>(ctx, op, o);
        if (heldObject && !done) r0.flags = VT_OBJECT;
    }
    if (shared) releaseMemberRead(ctx, *holder, holding);
    if (old.what != 0) old.run();
    if (!done) return false;
    if (heldObject) dropRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(heldBits)));
    return true;
}

void executeMember(Context* ctx, uint32_t op) {
    if (op >= OP_FINC_PROP && op <= OP_BDEC_PROP && stepLocalMember(ctx, op)) return;
    const int32_t level = int32_t(ctx->operandValue(1)), index = int32_t(ctx->operandValue(2));

    if (op >= OP_FINC_PROP && op <= OP_BITXOR_PROP && op != OP_MOV_PROP) {
        // A step or compound form through an object held in an unshared
        // local or as `this`: the holder keeps the object alive for the whole
        // instruction (which changes a scalar or text member, nothing that
        // could run code), so it is used where it lies, without a counted
        // copy.
        if (gcObject* held = heldObject(ctx, ctx->code + ctx->pc)) {
            changeKeptMember(ctx, op, held, level, index);
            return;
        }
    }
    if (op == OP_MEMBER || (op >= OP_FINC_PROP && op <= OP_BITXOR_PROP)) {
        // Through an object a member of the current object holds: used
        // under that member's short hold where nothing has to wait, else
        // the object counted once for the instruction, without the
        // temporary slot of the general read.
        if (op <= OP_BDEC_PROP ? memberThroughHeldMember(ctx, op, level, index)
                               : changeThroughHeldMember(ctx, op, level, index))
            return;
        if (Class* o = countedMemberObject(ctx, ctx->code + ctx->pc)) {
            ValueSlot& r0 = ctx->registers[0];
            if (op != OP_MEMBER) {
                changeKeptMember(ctx, op, o, level, index);
            } else if (ValueSlot* m = o->fieldRef(level, index)) {
                Value v;
                if (!holdsPlainOrObject(r0)) r0.assign(*m);
                else if (readPlainMember(*m, v)) setResult(r0, v);
                else if (!readReferenceMember(ctx, r0, *m)) r0.assign(*m);
            }
            dropRootBy(ctx, o);
            return;
        }
    }
    ValueSlot t;
    ctx->readOperand(0, t);
    Object* o = t.asObject();
    if (o == nullptr && !(t.kind() == VT_STRING && (op == OP_PROPERITES || op == OP_FUNCTION || op == OP_METHOD))) {
        ctx->raiseNullPointer();
        t.clear();
        return;
    }
    ValueSlot& r0 = ctx->registers[0];
    switch (op) {
        case OP_MEMBER:
            if (ValueSlot* s = t.fieldRef(level, index)) r0.assign(*s);
            break;
        case OP_PROPERITES:
            if (ValueSlot* s = t.staticFieldRef(level, index)) r0.assign(*s);
            break;
        case OP_METHOD: r0.setLong(int64_t(reinterpret_cast<uintptr_t>(t.instanceMethod(level, index)))); break;
        case OP_FUNCTION: r0.setLong(int64_t(reinterpret_cast<uintptr_t>(t.staticMethod(level, index)))); break;
        default: changeMemberOf(ctx, op, o, level, index); break;
    }
    t.clear();
}

// ---- arrays ---------------------------------------------------------------------------------------------------

Array* arrayOperand(Context* ctx, ValueSlot& t) {
    ctx->readOperand(0, t);
    Object* o = t.asObject();
    if (o == nullptr || !o->isArray()) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    return static_cast<Array*>(o);
}

// The array an unshared local holds, when operand 0 is that local: the local
// keeps it alive while the instruction runs, so no temporary copy (and no
// reference) is needed.
inline Array* localArray(Context* ctx, const uint8_t* ip) {
    if (ip[4] != OPK_STACK) return nullptr;
    const ValueSlot& holder = *ctx->frameSlotAt(int32_t(operandBits(ip, 0)));
    if (holder.flags != VT_OBJECT) return nullptr;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder.payload));
    return isExactly<Array>(o) ? static_cast<Array*>(o) : nullptr;
}

// The array operand 0 names when it is held unshared by a frame slot, a
// register or a member of the current object: the holder keeps it alive
// while the instruction runs (a direct path reads every operand before it
// writes register 0).  Null for anything else.
QUARN_FORCE_INLINE inline Array* heldArray(Context* ctx, const uint8_t* ip) {
    const int64_t v = operandBits(ip, 0);
    const ValueSlot* holder;
    switch (ip[4]) {
        case OPK_STACK: holder = ctx->frameSlotAt(int32_t(v)); break;
        case OPK_REGISTER: holder = &ctx->registers[int32_t(v)]; break;
        case OPK_OBJECT_PTR: holder = currentObjectSlot(ctx, OPK_OBJECT_PTR, v); break;
        default: return nullptr;
    }
    if (holder == nullptr || holder->flags != VT_OBJECT) return nullptr;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder->payload));
    return isExactly<Array>(o) ? static_cast<Array*>(o) : nullptr;
}

// The element an element instruction names when its array is of a packed
// scalar type (byte to bool) held as heldArray says and its index an
// integer inside the array: the element's address and the array's type.
// Null for anything else (the general path then checks and raises).
QUARN_FORCE_INLINE inline uint8_t* packedElement(Context* ctx, const uint8_t* ip, uint32_t& type) {
    Array* a = heldArray(ctx, ip);
    if (a == nullptr || !element::packedType(a->type) || a->data == nullptr) return nullptr;
    Value i;
    if (!plainOperand(ctx, ip, 1, i) || !scalar::integral(i.kind)) return nullptr;
    const int64_t index = scalar::integerOf(i.kind, i.bits);
    if (index < 0 || uint64_t(index) >= a->elementCount()) return nullptr;
    type = a->type;
    return static_cast<uint8_t*>(a->data) + uint64_t(index) * element::packedSize(type);
}

// The element instructions on a packed element (packedElement) with a plain
// scalar value: the element is read, stored or changed in place by the
// element rules and the result goes into register 0 as a setter leaves it.
// False, with nothing changed, for anything else: other arrays and holders,
// an index outside the array, a zero divisor, register 0 holding a string.
QUARN_FORCE_INLINE inline bool packedLoad(Context* ctx, const uint8_t* ip) {
    uint32_t type;
    uint8_t* p = packedElement(ctx, ip, type);
    ValueSlot& r0 = ctx->registers[0];
    if (p == nullptr || !holdsPlainOrObject(r0)) return false;
    setResult(r0, element::load(type, p));
    return true;
}

QUARN_FORCE_INLINE inline bool packedStore(Context* ctx, const uint8_t* ip) {
    uint32_t type;
    uint8_t* p = packedElement(ctx, ip, type);
    Value v;
    if (p == nullptr || !plainOperand(ctx, ip, 2, v) || v.kind == VT_VOID) return false;
    element::store(type, p, v.kind, v.bits);
    return true;
}

bool packedStep(Context* ctx, const uint8_t* ip, uint32_t op) {
    uint32_t type;
    uint8_t* p = packedElement(ctx, ip, type);
    ValueSlot& r0 = ctx->registers[0];
    if (p == nullptr || !holdsPlainOrObject(r0)) return false;
    Value r;
    if (element::step(type, p, op == OP_FINC_ELEM || op == OP_BINC_ELEM ? 1 : -1,
                      op == OP_FINC_ELEM || op == OP_FDEC_ELEM, r))
        setResult(r0, r);
    return true;
}

template <element::Compound C>
QUARN_FORCE_INLINE inline bool packedCompound(Context* ctx, const uint8_t* ip) {
    uint32_t type;
    uint8_t* p = packedElement(ctx, ip, type);
    ValueSlot& r0 = ctx->registers[0];
    Value v, r;
    if (p == nullptr || !holdsPlainOrObject(r0) || !plainOperand(ctx, ip, 2, v) || element::zeroDivisor(C, type, v))
        return false;
    if (element::compound(C, type, p, v, r)) setResult(r0, r);
    return true;
}

// The integral index of an element instruction: an int in an unshared
// frame slot or register, the usual case, read in line; any other index as
// plainOperand reads it.  False for an index that is no integer.
QUARN_FORCE_INLINE inline bool elementIndex(Context* ctx, const uint8_t* ip, int64_t& index) {
    const uint8_t indexKind = ip[4 + 12];
    const ValueSlot* indexSlot = indexKind == OPK_STACK      ? ctx->frameSlotAt(int32_t(operandBits(ip, 1)))
                                 : indexKind == OPK_REGISTER ? &ctx->registers[int32_t(operandBits(ip, 1))]
                                                             : nullptr;
    if (indexSlot != nullptr && indexSlot->flags == VT_INT) {
        index = int32_t(uint32_t(indexSlot->payload));
        return true;
    }
    Value i;
    if (!plainOperand(ctx, ip, 1, i) || !scalar::integral(i.kind)) return false;
    index = scalar::integerOf(i.kind, i.bits);
    return true;
}

// The slot of element `index` of an array of objects, null for an index
// outside it or another array: elementSlot, in line.
QUARN_FORCE_INLINE inline ValueSlot* objectSlotAt(const Array* a, int64_t index) {
    if (a->type != VT_OBJECT || a->data == nullptr || index < 0) return nullptr;
    // A length kept as the long it is made with, the usual case, compared
    // as it is; any other as elementCount reads it.
    if (a->length.flags == VT_LONG ? index >= int64_t(a->length.payload) : uint64_t(index) >= a->elementCount())
        return nullptr;
    return static_cast<ValueSlot*>(a->data) + index;
}

// The element slot an element instruction names on an array of objects,
// the index an integer inside it; null for anything else.
QUARN_FORCE_INLINE inline ValueSlot* objectElementAt(Context* ctx, const Array* a, const uint8_t* ip) {
    int64_t index;
    if (a->type != VT_OBJECT || !elementIndex(ctx, ip, index)) return nullptr;
    return objectSlotAt(a, index);
}

// The value operand of a mov_elem when it is an object reference held
// unshared by a frame slot or a register (what the object element stores
// take); null for any other operand or content.
QUARN_FORCE_INLINE inline const ValueSlot* storedObjectValue(Context* ctx, const uint8_t* ip) {
    const uint8_t vk = ip[4 + 12 * 2];
    if (vk != OPK_STACK && vk != OPK_REGISTER) return nullptr;
    const int64_t vref = operandBits(ip, 2);
    const ValueSlot* v = vk == OPK_STACK ? ctx->frameSlotAt(int32_t(vref)) : &ctx->registers[int32_t(vref)];
    return v->flags == VT_OBJECT ? v : nullptr;
}

// An object reference stored into an element of an array of objects that
// holds nothing or an object reference, as storeInto stores it there (the
// new one counted, the old one's count handed back in `old`), in line: the
// object element stores take it under the element hold.  False, nothing
// changed, for an element holding anything else (or of no owner).
QUARN_FORCE_INLINE inline bool storeObjectElement(Context* ctx, ValueSlot& d, uint64_t bits, PendingRelease& old) {
    const uint8_t f = d.flags;
    if ((f != VT_OBJECT && f != VT_VOID) || d.owner == nullptr) return false;
    auto* object = reinterpret_cast<gcObject*>(uintptr_t(bits));
    // An element slot keeps no edge in its array's set (its owner word says
    // so): a store counts the new object, and the old one's count goes
    // after the holds.
    if (f == VT_VOID) {
        d.payload = bits;
        d.length = 0;
        d.flags = VT_OBJECT;
        countOwnedBy(ctx, object);
        return true;
    }
    if (d.payload == bits) return true;  // the same reference again
    old = PendingRelease{d.payload, d.owner, PendingRelease::OWNED_COUNT};
    d.payload = bits;
    countOwnedBy(ctx, object);
    return true;
}

// What storeObjectElement hands back let go, once the holds are: the old
// object's owned count dropped in line where it is not the last (the edge
// went already); the last one, and anything else, as PendingRelease runs it.
QUARN_FORCE_INLINE inline void letGoStored(Context* ctx, PendingRelease& old) {
    if (old.what == PendingRelease::OWNED_COUNT) {
        dropOwnedBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(old.payload)));
        return;
    }
    if (old.what != 0) old.run();
}

// mov_elem of an object reference held unshared by a frame slot or a
// register into an element of an array of objects held as heldArray says,
// the element holding nothing or an object reference and no lock: stored as
// a move stores it (the new one counted), under the element-write hold,
// and the old one's count dropped after it, as the element's assignment
// stores it.  False, nothing changed, for anything else (the general path
// then stores, converts or raises).
[[gnu::noinline]] bool objectElementStore(Context* ctx, const uint8_t* ip) {
    const ValueSlot* v = storedObjectValue(ctx, ip);
    if (v == nullptr) return false;
    Array* a = heldArray(ctx, ip);
    ValueSlot* d = a != nullptr ? objectElementAt(ctx, a, ip) : nullptr;
    if (d == nullptr) return false;
    PendingRelease old;
    const ElementWrite how = beginElementWrite(ctx, a);
    const bool stored = storeObjectElement(ctx, *d, v->payload, old);
    endElementWrite(ctx, a, how);
    letGoStored(ctx, old);
    return stored;
}

// The element a load_element names, for the forms that take the load with
// the push after it and for the load into register 0: an object element (or
// an empty one) of an array of objects held as heldArray says, the index an
// integer inside it, with `counts` root references taken for it under the
// element hold (the references its new holders keep).  False, nothing
// counted, for anything else (the load then runs on its own).
QUARN_FORCE_INLINE inline bool pushableElement(Context* ctx, const uint8_t* ip, Value& out, uint64_t counts) {
    Array* a = heldArray(ctx, ip);
    const ValueSlot* e = a != nullptr ? objectElementAt(ctx, a, ip) : nullptr;
    if (e == nullptr) return false;
    const MemberHold how = holdElements(ctx, a);
    const uint8_t f = e->flags;
    const uint64_t bits = e->payload;
    if (f == VT_OBJECT)
        addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)), counts);
    releaseElements(ctx, a, how);
    out = {bits, f};
    return f == VT_OBJECT || f == VT_VOID;
}

// load_element of an object element (or an empty one) of an array of
// objects held as heldArray says, the index an integer: register 0 takes
// it as a move stores it.  False, nothing changed, for anything else.
[[gnu::noinline]] bool objectElementLoad(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    Value v;
    if (!holdsPlainOrObject(r0) || r0.owner != nullptr || !pushableElement(ctx, ip, v, 1)) return false;
    putOverRegister0(ctx, r0, v);
    return true;
}

// The element pushed onto the frame stack, as a push of register 0 holding
// it pushes it, its references counted already (pushableElement): the
// stack's and those of the registers the caller puts it in.  The stack's
// is a root reference, made an edge where the stack's slots have an owner.
QUARN_FORCE_INLINE inline void pushElement(Context* ctx, Closesure* fs, Value v) {
    if (fs->count == fs->capacity) fs->growSlots(0);
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, v.kind == VT_OBJECT ? v.bits : v.bits & scalarWidthMask[v.kind], v.kind);
    if (v.kind != VT_OBJECT || pushed.owner == nullptr) return;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(v.bits));
    addSlotReference(o, pushed.owner);
    dropRootBy(ctx, o);  // never the last: the edge was counted first
}

// A register (unshared, holding a plain scalar, nothing or an object
// reference) given the element: a reference already counted for it, or a
// scalar as the load leaves it in register 0 (`popped`: at its width, as a
// pop leaves it); what the register held goes after.
QUARN_FORCE_INLINE inline void giveElement(Context* ctx, ValueSlot& r, Value v, bool popped) {
    gcObject* old = r.flags == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(r.payload)) : nullptr;
    r.payload = v.kind == VT_OBJECT || !popped ? v.bits : v.bits & scalarWidthMask[v.kind];
    r.length = 0;
    r.flags = v.kind;
    if (old != nullptr) dropRootBy(ctx, old);
}

// `push r0; pop rX` with nothing between them, as one: register 0's plain
// scalar into rX at its kind's width, as the pop takes it back, or its
// object reference counted once more, for rX, as the push counts it; what
// rX held let go after.  False, nothing changed, where rX is shared, holds
// a text or has an owner, register 0 holds anything else, or the frame
// stack is shared or makes edges of its slots' references: the two then run
// by their own forms.
QUARN_FORCE_INLINE inline bool passedThroughStack(Context* ctx, ValueSlot& into) {
    const ValueSlot& r0 = ctx->registers[0];
    const Closesure* fs = ctx->frameStack;
    const uint8_t f = r0.flags;
    if (fs->shared || !holdsPlainOrObject(into) || into.owner != nullptr) return false;
    gcObject* old = into.flags == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(into.payload)) : nullptr;
    if ((f & NOT_PLAIN_SCALAR) == 0) {
        restoreScalar(into, r0);
    } else {
        if (f != VT_OBJECT || r0.owner != nullptr || !fs->rootSlots) return false;
        addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(r0.payload)));
        into.payload = r0.payload;
        into.length = 0;
        into.flags = VT_OBJECT;
    }
    if (old != nullptr) dropRootBy(ctx, old);
    return true;
}

// load_element then push of register 0 (LOAD_PUSH_FORM): register 0 and the
// new slot each hold the element.  With `pop` (LOAD_PUSH_POP_FORM, the pop's
// register operand at ip2) the element goes on from the stack into that
// register instead, the stack as it was.  False, nothing changed, where the
// load's own paths must run (the frame stack shared, a register holding a
// string or a lock, anything pushableElement refuses).
[[gnu::noinline]] bool loadAndPushElement(Context* ctx, const uint8_t* ip, const uint8_t* pop) {
    Closesure* fs = ctx->frameStack;
    ValueSlot& r0 = ctx->registers[0];
    ValueSlot* into = pop != nullptr ? &ctx->registers[int32_t(operandBits(pop, 0))] : nullptr;
    Value v;
    // Two references in all: register 0's, and the stack's or (the pushed
    // slot's moving into the register as the pop moves it, the stack back
    // at its count) the pop's register's.
    if (fs->shared || !holdsPlainOrObject(r0) || (into != nullptr && (!holdsPlainOrObject(*into) || into->owner)) ||
        r0.owner != nullptr || !pushableElement(ctx, ip, v, 2))
        return false;
    if (into == nullptr) {
        pushElement(ctx, fs, v);
        giveElement(ctx, r0, v, false);
        return true;
    }
    giveElement(ctx, r0, v, false);
    giveElement(ctx, *into, v, true);
    return true;
}

// load_element, push of register 0, then popar (LOAD_PUSH_POPAR_FORM) where
// the save on top is a light one (form_LIGHT_PUSHAR): the element pushed,
// register 0 given back what was saved and the other four left as that
// restore leaves them; the element never stays in register 0.  False,
// nothing changed, where the three must run apart.
[[gnu::noinline]] bool loadPushAndRestore(Context* ctx, const uint8_t* ip) {
    Closesure* fs = ctx->frameStack;
    Closesure* rs = ctx->registerSave;
    ValueSlot* r = ctx->registers;
    Value v;
    if (fs->shared || rs->count == 0 || !isLightSave(rs->slots[rs->count - 1]) || !holdsPlainOrObject(r[0]) ||
        r[0].owner != nullptr || !pushableElement(ctx, ip, v, 1))
        return false;
    pushElement(ctx, fs, v);
    const ValueSlot& saved = rs->slots[rs->count - 1];
    const uint8_t k = saved.kind();
    gcObject* old = r[0].flags == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(r[0].payload)) : nullptr;
    r[0].payload = saved.payload & scalarWidthMask[k];
    r[0].flags = k;
    narrowSavedRegisters(r);
    --rs->count;  // a scalar: nothing to let go
    if (old != nullptr) dropRootBy(ctx, old);
    return true;
}

// The integer rule of shl, shr, mod, and, or or xor by its opcode.
QUARN_FORCE_INLINE inline scalar::IntOp integerOpOf(uint32_t word) {
    switch (word) {
        case OP_SHL: return scalar::SHL;
        case OP_SHR: return scalar::SHR;
        case OP_MOD: return scalar::MOD;
        case OP_AND: return scalar::AND;
        case OP_OR: return scalar::OR;
        default: return scalar::XOR;
    }
}

// `pushar; <add … shr> <frame slot>, <frame slot or int>; push r0; popar`,
// a call's one computed argument (see forms::ARGUMENT_COMPUTED_AT), from
// the pushar at ip: the value computed as the instruction's form computes
// it and pushed as push pushes it, with no register written, then the
// registers left as the light save's restore leaves them (each at its
// kind's width, register 0's length cleared as the arithmetic clears it).
// False, nothing changed, where the form would leave the value alone (a
// zero divisor, anything but numbers, a shared slot), a register holds
// anything but a plain scalar, or the frame stack is shared: the block
// then runs by its instructions.
QUARN_FORCE_INLINE inline bool argumentPushed(Context* ctx, const uint8_t* block) {
    ValueSlot* r = ctx->registers;
    Closesure* fs = ctx->frameStack;
    if (((r[0].flags | r[1].flags | r[2].flags | r[3].flags | r[4].flags) & NOT_PLAIN_SCALAR) != 0 ||
        !plainResultRegister(r[0]) || fs->shared)
        return false;
    const uint8_t* ip = block + 4;
    const RawOperand a = formOperand<forms::SLOT>(ctx, ip, 0);
    const RawOperand b =
        ip[4 + 12] == OPK_INT ? formOperand<forms::IMM_INT>(ctx, ip, 1) : formOperand<forms::SLOT>(ctx, ip, 1);
    const uint32_t word = instructionWord(ip);
    Value v;
    if (word >= OP_ADD && word <= OP_DIV) {
        if (!arithmeticValue(arith::Arith(word - OP_ADD), a, b, v)) return false;
    } else if (!integerValue(integerOpOf(word), a, b, v)) {
        return false;
    }
    if (fs->count == fs->capacity) fs->growSlots(0);
    fs->initScalar(fs->slots[fs->count++], v.bits & scalarWidthMask[v.kind & 7], v.kind);
    r[0].payload &= scalarWidthMask[r[0].kind()];
    r[0].length = 0;
    narrowSavedRegisters(r);
    return true;
}

// load_element then push of register 0 (the fused forms) on an array of a
// packed scalar type held as heldArray says, the index an integer inside
// it: register 0 takes the element as the load leaves it, and the push
// leaves it on the stack (LOAD_PUSH_FORM, and LOAD_PUSH_POPAR_FORM, whose
// popar then runs by its own form) or the pop after it (LOAD_PUSH_POP_FORM,
// the pop's register operand at pop) takes it on into its register, the
// stack at its count, as restoreScalar takes it back.  Answers the length
// of what it ran; 0, nothing changed, where the load's own form must run:
// register 0 or the pop's register holding anything but a plain scalar,
// the frame stack shared, an index that is no integer inside the array.
[[gnu::noinline]] uint64_t scalarElementPushedAny(Context* ctx, const Array* a, const uint8_t* ip, const uint8_t* pop) {
    ValueSlot& r0 = ctx->registers[0];
    Closesure* fs = ctx->frameStack;
    const uint32_t type = a->type;
    const uint8_t* data = static_cast<const uint8_t*>(a->data);
    if ((r0.flags & NOT_PLAIN_SCALAR) != 0 || fs->shared || data == nullptr) return 0;
    // An int index in a frame slot or a register, the usual case, compared
    // with the array's long length as it is (as elementOf does); any other
    // index as plainOperand reads it.
    int64_t index;
    const uint8_t indexKind = ip[4 + 12];
    const ValueSlot* indexSlot = indexKind == OPK_STACK      ? ctx->frameSlotAt(int32_t(operandBits(ip, 1)))
                                 : indexKind == OPK_REGISTER ? &ctx->registers[int32_t(operandBits(ip, 1))]
                                                             : nullptr;
    if (indexSlot != nullptr && indexSlot->flags == VT_INT && a->length.flags == VT_LONG) {
        index = int32_t(uint32_t(indexSlot->payload));
        if (index < 0 || index >= int64_t(a->length.payload)) return 0;
    } else {
        Value i;
        if (!plainOperand(ctx, ip, 1, i) || !scalar::integral(i.kind)) return 0;
        index = scalar::integerOf(i.kind, i.bits);
        if (index < 0 || uint64_t(index) >= a->elementCount()) return 0;
    }
    // A double[] and an int[] read at their widths; the other packed types
    // by the element rules.
    Value v;
    uint64_t bits;
    if (type == VT_DOUBLE) {
        std::memcpy(&bits, data + uint64_t(index) * 8, 8);
        v = {bits, VT_DOUBLE};
    } else if (type == VT_INT) {
        uint32_t e;
        std::memcpy(&e, data + uint64_t(index) * 4, 4);
        bits = e;
        v = {bits, VT_INT};
    } else {
        if (!element::packedType(type)) return 0;
        v = element::load(type, data + uint64_t(index) * element::packedSize(type));
        bits = v.bits & scalarWidthMask[v.kind];
    }
    if (pop != nullptr) {
        ValueSlot& into = ctx->registers[int32_t(operandBits(pop, 0))];
        if ((into.flags & NOT_PLAIN_SCALAR) != 0) return 0;
        setPlain(r0, v);
        into.payload = bits;
        into.setKind(v.kind);
        return forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH + forms::POP_LENGTH;
    }
    setPlain(r0, v);
    if (fs->count == fs->capacity) fs->growSlots(0);
    fs->initScalar(fs->slots[fs->count++], bits, v.kind);
    return forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
}

// scalarElementPushedAny's commonest cases on a body of their own, small
// enough that its call saves no registers: a double[] or an int[] (`x[j]`
// in a sum), the index an int in a frame slot or a register inside the
// array, register 0 (and the pop's register) holding a plain scalar, the
// frame stack unshared with room for the push.  The same stores as there;
// anything else goes on to it.
[[gnu::noinline]] uint64_t scalarElementPushed(Context* ctx, const Array* a, const uint8_t* ip, const uint8_t* pop) {
    ValueSlot& r0 = ctx->registers[0];
    Closesure* fs = ctx->frameStack;
    const uint8_t* data = static_cast<const uint8_t*>(a->data);
    const uint8_t indexKind = ip[4 + 12];
    if ((r0.flags & NOT_PLAIN_SCALAR) != 0 || fs->shared || data == nullptr || a->length.flags != VT_LONG ||
        (indexKind != OPK_STACK && indexKind != OPK_REGISTER))
        return scalarElementPushedAny(ctx, a, ip, pop);
    const int32_t n = int32_t(operandBits(ip, 1));
    const ValueSlot* indexSlot = indexKind == OPK_STACK ? ctx->frameSlotAt(n) : &ctx->registers[n];
    const int64_t index = int32_t(uint32_t(indexSlot->payload));
    if (indexSlot->flags != VT_INT || index < 0 || index >= int64_t(a->length.payload))
        return scalarElementPushedAny(ctx, a, ip, pop);
    uint64_t bits;
    uint8_t kind;
    if (a->type == VT_DOUBLE) {
        std::memcpy(&bits, data + uint64_t(index) * 8, 8);
        kind = VT_DOUBLE;
    } else if (a->type == VT_INT) {
        uint32_t e;
        std::memcpy(&e, data + uint64_t(index) * 4, 4);
        bits = e;
        kind = VT_INT;
    } else {
        return scalarElementPushedAny(ctx, a, ip, pop);
    }
    if (pop != nullptr) {
        ValueSlot& into = ctx->registers[int32_t(operandBits(pop, 0))];
        if ((into.flags & NOT_PLAIN_SCALAR) != 0) return 0;
        r0.payload = bits;
        r0.length = 0;
        r0.setKind(kind);
        into.payload = bits;
        into.setKind(kind);
        return forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH + forms::POP_LENGTH;
    }
    if (fs->count == fs->capacity) return scalarElementPushedAny(ctx, a, ip, pop);
    r0.payload = bits;
    r0.length = 0;
    r0.setKind(kind);
    fs->initScalar(fs->slots[fs->count++], bits, kind);
    return forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
}

// `pushar; load_element <array>, <index>; push r0; popar`, a call's one
// argument an element (see forms::ARGUMENT_COMPUTED_AT), from the pushar at
// block: the element pushed as the load and the push leave it, with no
// register written and nothing saved, then the registers left as the light
// save's restore leaves them (register 0 back at its kind's width, its
// length cleared as the load clears it; the others, plain scalars or
// unshared references, each at its kind's width).  False, nothing changed,
// where the light save itself would not be made (register 0 anything but a
// plain scalar, another register shared or a text) or the element's forms
// refuse it (an index outside the array, a shared frame stack): the block
// then runs by its instructions.
[[gnu::noinline]] bool elementArgumentPushed(Context* ctx, const uint8_t* block) {
    ValueSlot* r = ctx->registers;
    if (!plainResultRegister(r[0]) ||
        (((r[1].flags | r[2].flags | r[3].flags | r[4].flags) & NOT_PLAIN_SCALAR) != 0 &&
         (!untouchedByLightBlock(r[1]) || !untouchedByLightBlock(r[2]) || !untouchedByLightBlock(r[3]) ||
          !untouchedByLightBlock(r[4]))))
        return false;
    const uint8_t* ip = block + 4;
    const Array* a = heldArray(ctx, ip);
    if (a == nullptr) return false;
    const uint64_t saved = r[0].payload;
    const uint8_t k = r[0].kind();
    if (a->type == VT_OBJECT) {
        Value v;
        if (ctx->frameStack->shared || !pushableElement(ctx, ip, v, 1)) return false;
        pushElement(ctx, ctx->frameStack, v);
    } else if (scalarElementPushed(ctx, a, ip, nullptr) == 0) {
        return false;
    }
    r[0].payload = saved & scalarWidthMask[k];
    r[0].length = 0;
    r[0].flags = k;
    narrowSavedRegisters(r);
    return true;
}

// `pushar; (load_element <array>, <index>; push r0) x count; popar`, a
// call's arguments all elements of arrays of objects (see
// forms::ELEMENT_ARGUMENTS_AT), from the pushar at block: every array, index
// and register looked at first, then each element read and counted once
// (the stack's reference alone: no register ends holding it) under its
// array's hold, the holds taken one after the other (the same array may
// come twice), then all pushed in their order and the registers left as
// the light save's restore leaves them.  False, nothing changed, for
// anything the instructions must run apart (a packed scalar array, an index
// that is no integer inside its array, an array that is not there, an
// element holding anything but an object or nothing, register 0 anything
// but a plain scalar, another register shared or a text, a shared frame
// stack): the block then runs by its instructions, which raise where the
// plain code raises.
[[gnu::noinline]] bool elementArgumentsPushed(Context* ctx, const uint8_t* block, uint64_t count) {
    ValueSlot* r = ctx->registers;
    Closesure* fs = ctx->frameStack;
    if (count == 0 || count > forms::ELEMENT_ARGUMENTS_LIMIT || fs->shared || !plainResultRegister(r[0]) ||
        (((r[1].flags | r[2].flags | r[3].flags | r[4].flags) & NOT_PLAIN_SCALAR) != 0 &&
         (!untouchedByLightBlock(r[1]) || !untouchedByLightBlock(r[2]) || !untouchedByLightBlock(r[3]) ||
          !untouchedByLightBlock(r[4]))))
        return false;
    constexpr uint64_t PAIR_LENGTH = forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
    Array* arrays[forms::ELEMENT_ARGUMENTS_LIMIT];
    const ValueSlot* elements[forms::ELEMENT_ARGUMENTS_LIMIT];
    const uint8_t* ip = block + 4;
    for (uint64_t i = 0; i < count; ++i, ip += PAIR_LENGTH) {
        Array* a = heldArray(ctx, ip);
        const ValueSlot* e = a != nullptr ? objectElementAt(ctx, a, ip) : nullptr;
        if (e == nullptr) return false;
        arrays[i] = a;
        elements[i] = e;
    }
    Value v[forms::ELEMENT_ARGUMENTS_LIMIT];
    for (uint64_t i = 0; i < count; ++i) {
        const MemberHold how = holdElements(ctx, arrays[i]);
        const uint8_t f = elements[i]->flags;
        const uint64_t bits = elements[i]->payload;
        if (f == VT_OBJECT)
            addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)));
        releaseElements(ctx, arrays[i], how);
        v[i] = {bits, f};
        if (f != VT_OBJECT && f != VT_VOID) {
            // Not one the stack takes as it is: the counts taken so far go
            // back and the instructions run apart.
            for (uint64_t j = 0; j < i; ++j)
                if (v[j].kind == VT_OBJECT) dropRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(v[j].bits)));
            return false;
        }
    }
    for (uint64_t i = 0; i < count; ++i) pushElement(ctx, fs, v[i]);
    const uint8_t k = r[0].kind();
    r[0].payload &= scalarWidthMask[k];
    r[0].length = 0;
    narrowSavedRegisters(r);
    return true;
}

// One element instruction on the array: `value` is read only by the
// instructions that take one.  False for an instruction that is none.
inline bool applyElementOp(Context* ctx, Array* a, uint32_t op, const ValueSlot& index, const ValueSlot& value,
                           ValueSlot& r0) {
    switch (op) {
        case OP_LOAD_ELEMENT: a->readElementAt(ctx, index, r0); break;
        case OP_FINC_ELEM: a->incrementElement(ctx, index, 1, r0); break;
        case OP_BINC_ELEM: a->incrementElement(ctx, index, 0, r0); break;
        case OP_FDEC_ELEM: a->decrementElement(ctx, index, 1, r0); break;
        case OP_BDEC_ELEM: a->decrementElement(ctx, index, 0, r0); break;
        case OP_MOV_ELEM: a->writeElement(ctx, index, value); break;
        case OP_SHL_ELEM: a->shlElement(ctx, index, value, r0); break;
        case OP_SHR_ELEM: a->shrElement(ctx, index, value, r0); break;
        case OP_ADD_ELEM: a->addElement(ctx, index, value, r0); break;
        case OP_SUB_ELEM: a->subElement(ctx, index, value, r0); break;
        case OP_MUL_ELEM: a->mulElement(ctx, index, value, r0); break;
        case OP_DIV_ELEM: a->divElement(ctx, index, value, r0); break;
        case OP_MOD_ELEM: a->modElement(ctx, index, value, r0); break;
        case OP_BITAND_ELEM: a->andElement(ctx, index, value, r0); break;
        case OP_BITOR_ELEM: a->orElement(ctx, index, value, r0); break;
        case OP_BITXOR_ELEM: a->xorElement(ctx, index, value, r0); break;
        default: return false;
    }
    return true;
}

// The member of the current object (a program class's instance) an element
// instruction names at level 0 as its array, and the instruction's integral
// index: null, nothing read, where either is something else.
QUARN_FORCE_INLINE inline const ValueSlot* memberArrayHolder(Context* ctx, const uint8_t* ip, int64_t& index) {
    if (ip[4] != OPK_OBJECT_PTR || levelOf(operandBits(ip, 0)) != 0) return nullptr;
    Class* self = currentProgramObject(ctx);
    if (self == nullptr) return nullptr;
    const ValueSlot* holder = self->ownField(indexOf(operandBits(ip, 0)));
    return holder != nullptr && elementIndex(ctx, ip, index) ? holder : nullptr;
}

// load_element of an object element (or an empty one), of a text one, or
// of a packed scalar one, of an array held in a member of the current
// object, a program class's instance, at level 0:
// under the member's short hold (when it is shared, as a member holding an
// object is) the element's object or text is counted for register 0, which
// takes it once the hold is let go, and what the register held goes then
// (putOverRegister0, textOverRegister0).  The element is read as the local
// array's direct path reads it, an object or text one under the element
// hold too, unless the member's hold is only a mark (which keeps every
// other thread out of the element as well).  False, nothing changed, for
// anything else.
bool memberArrayObjectLoad(Context* ctx, const uint8_t* ip) {
    ValueSlot& r0 = ctx->registers[0];
    if (!holdsPlainOrObject(r0) || r0.owner != nullptr) return false;
    int64_t index;
    const ValueSlot* holder = memberArrayHolder(ctx, ip, index);
    if (holder == nullptr) return false;
    const bool shared = holder->isShared();
    MemberHold how = MemberHold::NESTED;
    if (shared && !tryHoldMemberReadAtInstruction(ctx, *holder, how)) return false;
    Value v;
    ValueSlot::TextCopy text{0, 0};
    uint32_t textLength = 0;
    bool done = false, scalar = false;
    if ((holder->flags & ~ValueSlot::SHARED) == VT_OBJECT) {
        auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder->payload));
        const Array* a = isExactly<Array>(o) ? static_cast<const Array*>(o) : nullptr;
        const ValueSlot* e = a != nullptr && a->type == VT_OBJECT ? objectSlotAt(a, index)
                             : a != nullptr                   ? a->elementSlot(index)
                                                              : nullptr;
        if (a != nullptr && element::packedType(a->type) && a->data != nullptr && index >= 0 &&
            uint64_t(index) < a->elementCount()) {
            // A packed scalar element (the index a member, say, which the
            // element forms leave to this path), read as they read it.
            const uint8_t* p = static_cast<const uint8_t*>(a->data) + uint64_t(index) * element::packedSize(a->type);
            v = a->type == VT_DOUBLE ? Value{uint64_t(element::loadInteger(VT_LONG, p)), VT_DOUBLE} : element::load(a->type, p);
            scalar = true;
            done = true;
        } else if (e != nullptr) {
            const bool marked = shared && how == MemberHold::MARKED;
            MemberHold elementHow = MemberHold::NESTED;
            if (!marked) elementHow = holdElements(ctx, a);
            if (e->flags == VT_OBJECT) {
                v = {e->payload, VT_OBJECT};
                addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(v.bits)));
                done = true;
            } else if (e->flags == VT_VOID) {
                v = {e->payload, VT_VOID};
                done = true;
            } else if (plainTextElement(e)) {
                // A text of a String[]: counted for the register under the hold.
                text = e->copyText();
                textLength = e->length;
                done = true;
            }
            if (!marked) releaseElements(ctx, a, elementHow);
        }
    }
    if (shared) releaseMemberRead(ctx, *holder, how);
    if (!done) return false;
    if (scalar) formElementResult(r0, v);
    else if (text.flags != 0) textOverRegister0(ctx, r0, text, textLength);
    else putOverRegister0(ctx, r0, v);
    return true;
}

// The element slot of an array of objects held in a member of the current
// object, a program class's instance, at level 0, the index an integer
// inside it, given to `use` under the member's short hold (when it is
// shared) and the element hold (unless the member's hold is only a mark):
// the hold of an element write where Write, else of a read.  False, nothing
// done, where the element cannot be reached so or use declines.
template <bool Write, typename Use>
QUARN_FORCE_INLINE inline bool onMemberObjectElement(Context* ctx, const uint8_t* ip, Use use) {
    int64_t index;
    const ValueSlot* holder = memberArrayHolder(ctx, ip, index);
    if (holder == nullptr) return false;
    const bool shared = holder->isShared();
    MemberHold how = MemberHold::NESTED;
    if (shared && !tryHoldMemberReadAtInstruction(ctx, *holder, how)) return false;
    bool done = false;
    if ((holder->flags & ~ValueSlot::SHARED) == VT_OBJECT) {
        auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder->payload));
        Array* a = isExactly<Array>(o) ? static_cast<Array*>(o) : nullptr;
        ValueSlot* e = a != nullptr ? objectSlotAt(a, index) : nullptr;
        if (e != nullptr) {
            const bool marked = shared && how == MemberHold::MARKED;
            if constexpr (Write) {
                ElementWrite elementHow{MemberHold::NESTED, nullptr};
                if (!marked) elementHow = beginElementWrite(ctx, a);
                done = use(*e);
                if (!marked) endElementWrite(ctx, a, elementHow);
            } else {
                MemberHold elementHow = MemberHold::NESTED;
                if (!marked) elementHow = holdElements(ctx, a);
                done = use(*e);
                if (!marked) releaseElements(ctx, a, elementHow);
            }
        }
    }
    if (shared) releaseMemberRead(ctx, *holder, how);
    return done;
}

// pushableElement on an array of objects held in a member of the current
// object, a program class's instance, at level 0: the element read and
// counted under the holds onMemberObjectElement takes, as
// memberArrayObjectLoad reads it.  False, nothing counted, for anything
// else.
QUARN_FORCE_INLINE inline bool memberPushableElement(Context* ctx, const uint8_t* ip, Value& out, uint64_t counts) {
    return onMemberObjectElement<false>(ctx, ip, [&](const ValueSlot& e) FORM_LAMBDA_INLINE {
        const uint8_t f = e.flags;
        const uint64_t bits = e.payload;
        if (f == VT_OBJECT) addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(bits)), counts);
        out = {bits, f};
        return f == VT_OBJECT || f == VT_VOID;
    });
}

// The element of an array of objects held in a member of the current
// object, a program class's instance, at level 0, the index an integer
// inside it, given to `store` under the member's short hold (when it is
// shared) and the element hold (unless the member's hold is only a mark);
// what store hands back in its PendingRelease goes once the holds are let
// go.  False, nothing changed, where the element cannot be reached so or
// store declines.
template <typename Store>
QUARN_FORCE_INLINE inline bool storeIntoMemberArray(Context* ctx, const uint8_t* ip, Store store) {
    PendingRelease old;
    const bool done =
        onMemberObjectElement<true>(ctx, ip, [&](ValueSlot& d) FORM_LAMBDA_INLINE { return store(d, old); });
    letGoStored(ctx, old);
    return done;
}

// mov_elem of an object reference held unshared by a frame slot or a
// register into an element of an array of objects held in a member of the
// current object, a program class's instance, at level 0, the element
// holding nothing or an object reference and no lock: under the member's
// short hold (when it is shared) stored as objectElementStore stores it,
// the old one's count dropped once the hold is let go.  False, nothing
// changed, for anything else.
[[gnu::noinline]] bool memberArrayObjectStore(Context* ctx, const uint8_t* ip) {
    const ValueSlot* v = storedObjectValue(ctx, ip);
    if (v == nullptr) return false;
    return storeIntoMemberArray(
        ctx, ip, [v, ctx](ValueSlot& d, PendingRelease& old) { return storeObjectElement(ctx, d, v->payload, old); });
}

// An element of an array of objects, holding nothing or an object reference
// and no lock, emptied as its assignment from nilptr empties it: the slot
// keeps no kind and no payload, and the old reference (with the array's
// edge to it) is handed back in `old`, to go once any hold is let go.
// False, nothing changed, for an element holding anything else.
QUARN_FORCE_INLINE inline bool emptyObjectElement(ValueSlot& d, PendingRelease& old) {
    if (d.flags == VT_OBJECT) old = PendingRelease{d.payload, d.owner, VT_OBJECT};
    else if (d.flags != VT_VOID) return false;
    d.payload = 0;
    d.flags = VT_VOID;
    return true;
}

// mov_elem of nilptr into an element of an array of objects held as
// heldArray says, the index an integer inside it: the element emptied as
// emptyObjectElement empties it.  False, nothing changed, for anything else
// (the general path then stores or raises).
[[gnu::noinline]] bool nilElementStore(Context* ctx, const uint8_t* ip) {
    Array* a = heldArray(ctx, ip);
    ValueSlot* d = a != nullptr ? objectElementAt(ctx, a, ip) : nullptr;
    if (d == nullptr) return false;
    PendingRelease old;
    const ElementWrite how = beginElementWrite(ctx, a);
    const bool emptied = emptyObjectElement(*d, old);
    endElementWrite(ctx, a, how);
    if (old.what != 0) old.run();
    return emptied;
}

// The same on an array held in a member of the current object, a program
// class's instance, at level 0: the element emptied under the member's
// short hold (when it is shared), the old reference let go after it.
[[gnu::noinline]] bool memberArrayNilStore(Context* ctx, const uint8_t* ip) {
    return storeIntoMemberArray(ctx, ip, emptyObjectElement);
}

// mov_elem of nilptr by the array's place, for its forms and for the word
// (an index no form takes, a member of this say): the array in a member of
// this under its hold, or in a local or a register, emptied as above.
// False for any other value operand, or where those decline.
QUARN_FORCE_INLINE inline bool nilElementStoreAnyPlace(Context* ctx, const uint8_t* ip) {
    if (ip[4 + 12 * 2] != OPK_NIL) return false;
    return ip[4] == OPK_OBJECT_PTR ? memberArrayNilStore(ctx, ip) : nilElementStore(ctx, ip);
}

// The object element paths of the element forms by the array's place: an
// array in a member of the current object under the member's hold.
template <Loc LA>
QUARN_FORCE_INLINE inline bool formObjectElementLoad(Context* ctx, const uint8_t* ip) {
    if constexpr (LA == forms::MEMBER) return memberArrayObjectLoad(ctx, ip);
    else return objectElementLoad(ctx, ip);
}
template <Loc LA>
QUARN_FORCE_INLINE inline bool formObjectElementStore(Context* ctx, const uint8_t* ip) {
    if (ip[4 + 12 * 2] == OPK_NIL) return nilElementStoreAnyPlace(ctx, ip);
    if constexpr (LA == forms::MEMBER) return memberArrayObjectStore(ctx, ip);
    else return objectElementStore(ctx, ip);
}

// `load_element A, I; push r0; [S;] pop rX; mov_elem B, J, rX` (see
// forms::MOVE_ELEMENT_FORM; `stepped` with the step S of a frame slot) from
// the load at ip, in the instructions' order.  First what changes nothing is
// looked at: registers 0 and rX unshared, holding a plain scalar or an
// object and no owner; the stepped slot an int or a long; the element an
// object or nothing, counted for the registers that end holding it (rX; and
// register 0 without a step, which the run leaves holding it) under the
// element hold, taken and let go before anything else is.  Then the step,
// register 0 and rX as the instructions leave them (what they held let go
// after, register 0's first), which is exactly the state at the mov_elem;
// then the store as the mov_elem's object path makes it, under the holds of
// B, taken only now, so that A and B may be one array.  Answers how far the
// run went from ip: 0, nothing changed, where the load must run by its own
// forms (an array of another type, an index outside it, an array missing:
// each instruction then raises what it raises at its own place); the
// mov_elem's offset where the store is left to its own form (nothing to
// store, B not an array of objects held so, J outside it); the whole run's
// length where it was all made.  The run handler has seen the source array
// (in a local or a register) to be one of objects; one in a member of this
// (no step then) is looked at here, under the member's hold.
[[gnu::noinline]] uint64_t moveElement(Context* ctx, const uint8_t* ip, bool stepped) {
    ValueSlot* r = ctx->registers;
    const uint8_t* step = ip + forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
    const uint8_t* pop = stepped ? step + forms::STEP_LENGTH : step;
    const uint8_t* store = pop + forms::POP_LENGTH;
    ValueSlot& into = r[int32_t(operandBits(pop, 0))];
    if (!holdsPlainOrObject(r[0]) || r[0].owner != nullptr || !holdsPlainOrObject(into) || into.owner != nullptr)
        return 0;
    ValueSlot* counter = nullptr;
    if (stepped) {
        counter = ctx->frameSlotAt(int32_t(operandBits(step, 0)));
        if (counter->flags != VT_INT && counter->flags != VT_LONG) return 0;
    }
    Value v;
    const uint64_t counts = stepped ? 1 : 2;
    if (!(ip[4] == OPK_OBJECT_PTR ? memberPushableElement(ctx, ip, v, counts) : pushableElement(ctx, ip, v, counts)))
        return 0;
    // Register 0: the element, or the step's result (the old value for
    // binc and bdec, the new one for finc and fdec) over it.
    Value first = v;
    if (stepped) {
        const uint32_t word = instructionWord(step) & OPCODE_MASK;
        const int64_t delta = word == OP_FINC || word == OP_BINC ? 1 : -1;
        const bool post = word == OP_BINC || word == OP_BDEC;
        if (counter->flags == VT_INT) {
            const uint32_t old = uint32_t(counter->payload);
            counter->payload = uint32_t(old + uint32_t(delta));
            first = {post ? old : counter->payload, VT_INT};
        } else {
            const uint64_t old = counter->payload;
            counter->payload = old + uint64_t(delta);
            first = {post ? old : counter->payload, VT_LONG};
        }
    }
    putOverRegister0(ctx, r[0], first);
    giveElement(ctx, into, v, true);
    if (v.kind != VT_OBJECT) return uint64_t(store - ip);
    const bool stored = store[4] == OPK_OBJECT_PTR ? memberArrayObjectStore(ctx, store) : objectElementStore(ctx, store);
    return uint64_t(store - ip) + (stored ? forms::MOV_ELEM_LENGTH : 0);
}

// The element instructions on an array held in an unshared local, with a
// plain scalar index and value (a move may also store a reference held in
// an unshared frame slot or register, which keeps it alive meanwhile): the
// executor's Array operations on slots that stand for the operands without
// owning anything.  False, with nothing done, for any other operands.
bool directElement(Context* ctx, uint32_t op, bool withValue) {
    const uint8_t* ip = ctx->code + ctx->pc;
    Array* a = localArray(ctx, ip);
    Value i, v{0, VT_VOID};
    if (a == nullptr) return op == OP_LOAD_ELEMENT && memberArrayObjectLoad(ctx, ip);
    if (!plainOperand(ctx, ip, 1, i)) return false;
    if (withValue && !(op == OP_MOV_ELEM ? movableOperand(ctx, ip, 2, v) : plainOperand(ctx, ip, 2, v))) return false;
    ValueSlot index, value;
    index.payload = i.bits;
    index.flags = i.kind;
    value.payload = v.bits;
    value.flags = v.kind;
    ValueSlot& r0 = ctx->registers[0];
    if (op == OP_LOAD_ELEMENT && holdsPlainOrObject(r0) && r0.owner == nullptr) {
        // An object element (or an empty one) into register 0 as a move
        // stores it, or a text element as its own copy (the local keeps the
        // array alive), each counted under the element hold.
        if (const ValueSlot* e = a->elementSlot(Array::indexValue(index))) {
            const MemberHold how = holdElements(ctx, a);
            const uint8_t f = e->flags;
            const Value held{e->payload, f};
            ValueSlot::TextCopy text{0, 0};
            const uint32_t textLength = e->length;
            if (f == VT_OBJECT) addRootBy(ctx, reinterpret_cast<gcObject*>(uintptr_t(held.bits)));
            else if (plainTextElement(e)) text = e->copyText();
            releaseElements(ctx, a, how);
            if (f == VT_OBJECT || f == VT_VOID) {
                putOverRegister0(ctx, r0, held);
                return true;
            }
            if (text.flags != 0) {
                textOverRegister0(ctx, r0, text, textLength);
                return true;
            }
        }
    }
    return applyElementOp(ctx, a, op, index, value, r0);
}

// One element instruction on the packed scalar element (byte to bool) at p
// of an array of the type, as the Array operations make it once the index
// is found inside the array: r takes what register 0 is to get (left void
// where it keeps what it holds).  False, nothing changed, where the
// instruction must raise (a zero divisor) or is no element instruction.
bool packedElementOp(uint32_t op, uint32_t type, uint8_t* p, Value operand, Value& r) {
    element::Compound c;
    switch (op) {
        case OP_LOAD_ELEMENT: r = element::load(type, p); return true;
        case OP_FINC_ELEM:
        case OP_BINC_ELEM:
        case OP_FDEC_ELEM:
        case OP_BDEC_ELEM: {
            const int64_t delta = op == OP_FINC_ELEM || op == OP_BINC_ELEM ? 1 : -1;
            Value stepped;
            if (element::step(type, p, delta, op == OP_FINC_ELEM || op == OP_FDEC_ELEM, stepped)) r = stepped;
            return true;
        }
        case OP_MOV_ELEM:
            // Strings, objects and nothing store nothing into a packed array.
            if (operand.kind >= VT_BYTE && operand.kind <= VT_BOOL) element::store(type, p, operand.kind, operand.bits);
            return true;
        case OP_SHL_ELEM: c = element::SHL; break;
        case OP_SHR_ELEM: c = element::SHR; break;
        case OP_ADD_ELEM: c = element::ADD; break;
        case OP_SUB_ELEM: c = element::SUB; break;
        case OP_MUL_ELEM: c = element::MUL; break;
        case OP_DIV_ELEM: c = element::DIV; break;
        case OP_MOD_ELEM: c = element::MOD; break;
        case OP_BITAND_ELEM: c = element::AND; break;
        case OP_BITOR_ELEM: c = element::OR; break;
        case OP_BITXOR_ELEM: c = element::XOR; break;
        default: return false;
    }
    if (element::zeroDivisor(c, type, operand)) return false;
    Value computed;
    if (element::compound(c, type, p, operand, computed)) r = computed;
    return true;
}

// An element instruction's word on a packed scalar array held in a shared
// member of the current object: the element read or changed under the
// member's short hold (or the solo mark), the hold every element form takes
// for it, so that a store by one thread and a read by another are ordered
// whichever path each goes by (a form falls to this one whenever that hold
// is not free at once).  The index and value are read before the hold (a
// member among them takes its own), register 0 gets the result after it
// (what it held may go then), and inside it only an access that cannot
// raise is made: the index inside the array, no zero divisor.  False,
// nothing done, for anything else (an array of texts or objects, an index
// outside, no array), which the general path makes or raises as ever.
[[gnu::noinline]] bool sharedMemberPackedElement(Context* ctx, const ValueSlot& holder, uint32_t op,
                                                 const ValueSlot& index, const ValueSlot& value) {
    const int64_t at = Array::indexValue(index);
    const Value operand{value.payload, value.kind()};
    Value r{0, VT_VOID};
    bool done = false;
    const MemberHold how = holdMemberShortAtInstruction(ctx, holder);
    if ((holder.flags & ~ValueSlot::SHARED) == VT_OBJECT) {
        auto* o = reinterpret_cast<gcObject*>(uintptr_t(holder.payload));
        Array* a = isExactly<Array>(o) ? static_cast<Array*>(o) : nullptr;
        if (a != nullptr && element::packedType(a->type) && a->data != nullptr && at >= 0 &&
            uint64_t(at) < a->elementCount()) {
            uint8_t* p = static_cast<uint8_t*>(a->data) + uint64_t(at) * element::packedSize(a->type);
            done = packedElementOp(op, a->type, p, operand, r);
        }
    }
    releaseMemberRead(ctx, holder, how);
    if (done && r.kind != VT_VOID) ctx->registers[0].setScalar(r.kind, r.bits);
    return done;
}

void executeElement(Context* ctx, uint32_t op) {
    ValueSlot index;
    ctx->readOperand(1, index);
    ValueSlot v;
    switch (op) {
        case OP_LOAD_ELEMENT:
        case OP_FINC_ELEM:
        case OP_BINC_ELEM:
        case OP_FDEC_ELEM:
        case OP_BDEC_ELEM: break;
        default: ctx->readOperand(2, v); break;
    }
    const uint8_t* ip = ctx->code + ctx->pc;
    const ValueSlot* holder = ip[4] == OPK_OBJECT_PTR ? currentObjectSlot(ctx, OPK_OBJECT_PTR, operandBits(ip, 0))
                                                      : nullptr;
    if (holder == nullptr || !holder->isShared() || !sharedMemberPackedElement(ctx, *holder, op, index, v)) {
        ValueSlot t;
        if (Array* a = arrayOperand(ctx, t)) applyElementOp(ctx, a, op, index, v, ctx->registers[0]);
        t.clear();
    }
    v.clear();
    index.clear();
}

void executeAllocArray(Context* ctx, uint32_t op) {
    Array* a = ctx->runtime->newArray();
    if (a == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    bool ok;
    if (op == OP_ALLOC_ARRAY0) {
        ok = a->allocateFromFrame(ctx);
    } else if (op == OP_ALLOC_ARRAY1) {
        ok = a->allocateAndFill(ctx);
    } else {
        const uint8_t* bytes = ctx->code + ctx->pc + 40 + ctx->operandValue(2) + 28;
        ok = a->initFromBytes(ctx, uint32_t(ctx->operandValue(0)), bytes, uint64_t(ctx->operandValue(1)));
    }
    if (ok) ctx->registers[0].setObjectRef(a);
    dropRootBy(ctx, a);
}

// ---- casts ----------------------------------------------------------------------------------------------------

void executeCast(Context* ctx, uint32_t op) {
    ValueSlot cls, value;
    ctx->readOperand(0, cls);
    ctx->readOperand(1, value);
    if (op == OP_CAST2) {
        value.castTo(ctx, cls, ctx->registers[0]);
    } else {
        value.castToArray(ctx, cls, int32_t(ctx->operandValue(2)), ctx->registers[0]);
    }
    // Advance before the temporaries go (a raise has already moved pc).
    ctx->pc += ctx->instructionLength;
    ctx->instructionLength = 0;
    value.clear();
    cls.clear();
}

// cast <built-in class>, x (forms::castNumberForm) where the class is a
// number class (byte to double) and x, in an unshared frame slot or
// register, a number: register 0 takes x converted as castTo converts it.
// False, nothing changed, for anything else (the class slot shared or
// holding no class of a number kind, x of another kind or shared, register
// 0 holding a text), which the opcode's handler casts or raises.
template <forms::Loc L>
QUARN_FORCE_INLINE inline bool formCastNumber(Context* ctx, const uint8_t* ip) {
    const ValueSlot* x = formCell<L>(ctx, ip, 1);
    const uint8_t k = x->flags;
    ValueSlot& r0 = ctx->registers[0];
    if (k < VT_BYTE || k > VT_DOUBLE || !holdsPlainOrObject(r0)) return false;
    const ValueSlot* c = globalSlot(uint32_t(int32_t(operandBits(ip, 0))));
    if (c == nullptr || c->flags != VT_OBJECT) return false;
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(c->payload));
    if (!isExactly<Class>(o)) return false;
    const uint32_t target = static_cast<Class*>(o)->valueType;
    if (target < VT_BYTE || target > VT_DOUBLE) return false;
    setResult(r0, scalar::converted({x->payload & scalarWidthMask[k], k}, uint8_t(target)));
    return true;
}

// ---- frame stack instructions ---------------------------------------------------------------------------------

void escapeFrame(Context* ctx, int64_t locals) {
    Closesure* old = ctx->frameStack;
    Closesure* fresh = ctx->runtime->newClosure();
    if (fresh == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    gcObject::addReference(fresh, ctx, nullptr);
    dropRootBy(ctx, fresh);
    ctx->escapedFrames.push(old);
    // The frame moves into storage of the fresh stack's own that never
    // moves: the calls it makes grow the stack above it, not under the
    // closures that keep it.
    const bool keptFrame = old->frame == old->kept;  // escaping twice (a damaged image): the kept slots
    const uint64_t n = keptFrame ? old->keptCount : old->count - old->frameBase;
    fresh->keepFrame(old->frame, uint32_t(n), uint32_t(locals));
    old->pop();
    ctx->frameStack = fresh;
}

// The constant stores of a class's initializer (a mov or a typed move of an
// immediate into a member of the new object, `made`), each made as its
// instruction makes it: a mov as its direct path does, a typed move by its
// executor.  False, with nothing stored, when a member a mov names holds
// anything but nothing or a plain scalar.  No other thread has the object
// yet, so the kinds read first stay as read, and a mov's scalar goes
// straight into its member without the write lock: nobody can be reading
// or writing it, and the collector never reads a member's scalar.
bool storeInitialValues(Context* ctx, Class* o, ValueSlot& made, const std::vector<const uint8_t*>& stores) {
    if (stores.empty()) return true;
    for (const uint8_t* ip : stores) {
        if ((instructionWord(ip) & OPCODE_MASK) != OP_MOV) continue;
        const ValueSlot* m = o->ownField(indexOf(operandBits(ip, 0)));
        if (m == nullptr || (m->flags & 0x08) != 0) return false;
    }
    for (const uint8_t* ip : stores) {
        if ((instructionWord(ip) & OPCODE_MASK) != OP_MOV) {
            ctx->storeConstantMember(made, ip);
            continue;
        }
        Value v{};
        plainOperand(ctx, ip, 1, v);
        storeMoved(true, o->ownField(indexOf(operandBits(ip, 0))), v);
    }
    return true;
}

void executeAlloc(Context* ctx) {
    ValueSlot made;
    if (!ctx->newObject(made)) {
        ctx->raiseNullPointer();
        return;
    }
    Object* o = made.asObject();
    if (o == nullptr) {
        // A new String is a value, the empty text, which its constructor
        // native then replaces; there is no initializer to run.
        if (made.kind() == VT_STRING) {
            ctx->registers[0].moveFrom(made);
            return;
        }
        made.clear();
        ctx->raiseNullPointer();
        return;
    }
    const uint8_t* initializer = nullptr;
    const ClassWords* words = nullptr;
    if (isExactly<Class>(o)) {
        Object* template_ = static_cast<Class*>(o)->linkedObject();
        Class* cls = isExactly<Class>(template_) ? static_cast<Class*>(template_) : nullptr;
        if (cls) words = cls->words;
        initializer = words ? words->initializer : nullptr;
        if (initializer == nullptr) {
            words = static_cast<Class*>(o)->words;
            initializer = words->initializer;
        }
    }
    // An initializer that only stores constants into the object's members
    // is not entered: its stores are made here.  It is entered as before
    // when its frames would overflow the return stack (the overflow is
    // raised from inside), in the debug shell while the debugger has
    // something in hand (a step or a breakpoint may stop in it), and when a
    // member is not the plain unshared slot its mov would store straight into.
    if (initializer == nullptr ||
        (words->directInitializerFrames != 0 &&
         ctx->returnStack.count + words->directInitializerFrames <= RETURN_STACK_LIMIT &&
#ifdef QUARN_DEBUG_SUPPORT
         !debugWatching() &&
#endif
         storeInitialValues(ctx, static_cast<Class*>(o), made, words->initialStores))) {
        moveIntoSlot(ctx->registers[0], made);
        return;
    }
    ctx->thisStack.push(ctx->currentObject);
    PendingRelease none;
    ctx->currentObject.forget(none);
    ctx->currentObject.copyShallow(made);
    made.forget(none);
    ctx->pushFrame(0);
    if (ctx->returnStack.count >= RETURN_STACK_LIMIT) {
        ctx->raiseStackOverflow();
        return;
    }
    ctx->returnStack.push(uint64_t(ctx->pc + 16));
    ctx->pc = int64_t(reinterpret_cast<uintptr_t>(initializer) - reinterpret_cast<uintptr_t>(ctx->code));
    ctx->instructionLength = 0;
}

// The lookup key of a switch value.
int64_t switchKey(const ValueSlot& t) {
    switch (t.kind()) {
        case VT_BYTE:
        case VT_BOOL: return int64_t(uint8_t(t.payload));
        case VT_CHAR: return int64_t(uint16_t(t.payload));
        case VT_SHORT: return int64_t(int16_t(uint16_t(t.payload)));
        case VT_INT: return int64_t(int32_t(uint32_t(t.payload)));
        case VT_DOUBLE: return truncateToInt64(t.asDouble());
        default: return int64_t(t.payload);
    }
}

int64_t caseKey(const uint8_t* entry) {
    int64_t v;
    std::memcpy(&v, entry + 8, sizeof v);
    return v;
}

int64_t caseTarget(const uint8_t* entry) {
    int64_t v;
    std::memcpy(&v, entry + 20, sizeof v);
    return v;
}

// pc after a lookup instruction at pc.
int64_t executeLookup(Context* ctx) {
    ValueSlot t;
    ctx->readOperand(0, t);
    int64_t key = switchKey(t);
    t.clear();
    int64_t n = int32_t(ctx->operandValue(1));
    const uint8_t* table = ctx->code + ctx->pc + 40;
    int64_t lo = 0, hi = n - 1, found = -1;
    while (lo <= hi) {
        if (caseKey(table + lo * 28) == key) {
            found = lo;
            break;
        }
        if (caseKey(table + hi * 28) == key) {
            found = hi;
            break;
        }
        int64_t mid = lo + (hi - lo) / 2;
        int64_t k = caseKey(table + mid * 28);
        if (k == key) {
            found = mid;
            break;
        }
        if (k < key) lo = mid + 1;
        else hi = mid - 1;
    }
    if (found >= 0) return ctx->pc + 40 + (found + 1) * 28 + caseTarget(table + found * 28);
    return ctx->pc + 40 + ctx->operandValue(2);
}

bool conditionHolds(uint32_t op, int32_t flag) {
    switch (op) {
        case OP_JB: return flag == -1;
        case OP_JG: return flag == 1;
        case OP_JNB: return flag >= 0;
        case OP_JNG: return flag <= 0;
        case OP_JE: return flag == 0;
        case OP_JNE: return flag != 0;
        default: return true;
    }
}


// The integer forms other than add and sub an argument block computes on
// int locals and immediates without the direct paths' operand dispatch
// (mul, mod, and, or, xor, shl, shr: opcodes close together).
QUARN_FORCE_INLINE inline bool intBlockForm(uint32_t op) {
    constexpr uint32_t forms = 1u << (OP_MUL - OP_SHL) | 1u << (OP_MOD - OP_SHL) | 1u << (OP_AND - OP_SHL) |
                               1u << (OP_OR - OP_SHL) | 1u << (OP_XOR - OP_SHL) | 1u << 0 |
                               1u << (OP_SHR - OP_SHL);
    static_assert(OP_XOR - OP_SHL < 32 && OP_MUL > OP_SHL && OP_SHR > OP_SHL);
    return op - OP_SHL < 32 && ((forms >> (op - OP_SHL)) & 1) != 0;
}

// Register 0 after such a form on two ints (a remainder by a nonzero
// divisor): the arithmetic wraps in an int, the integer rules answer as
// directInteger does.
QUARN_FORCE_INLINE inline Value intBlockResult(uint32_t op, uint32_t x, uint32_t y) {
    const int64_t a = int32_t(x), b = int32_t(y);
    switch (op) {
        case OP_MUL: return {uint32_t(x * y), VT_INT};
        case OP_MOD: return scalar::integerResult(scalar::MOD, VT_INT, scalar::integerRule(scalar::MOD, VT_INT, a, b));
        case OP_AND: return scalar::integerResult(scalar::AND, VT_INT, a & b);
        case OP_OR: return scalar::integerResult(scalar::OR, VT_INT, a | b);
        case OP_XOR: return scalar::integerResult(scalar::XOR, VT_INT, a ^ b);
        case OP_SHL: return scalar::integerResult(scalar::SHL, VT_INT, scalar::integerRule(scalar::SHL, VT_INT, a, b));
        default: return scalar::integerResult(scalar::SHR, VT_INT, scalar::integerRule(scalar::SHR, VT_INT, a, b));
    }
}

int64_t runArgumentBlock(Context* ctx, const uint8_t* code, int64_t pc, uint32_t start, Value acc, bool accHeld);

// A value pushed by an argument block: a plain scalar, or an object
// reference counted for the stack's new slot as a push counts it.
QUARN_FORCE_INLINE inline void pushArgument(Context* ctx, Closesure* fs, Value v) {
    if (fs->count == fs->capacity) fs->growSlots(0);
    ValueSlot& pushed = fs->slots[fs->count++];
    fs->initScalar(pushed, v.bits, v.kind);
    if (v.kind == VT_OBJECT) countPushedObject(ctx, reinterpret_cast<gcObject*>(uintptr_t(v.bits)), pushed);
}

// An argument block (pc just after its pushar), its commonest instructions
// run here without a call: pushes of plain scalars (locals, immediates,
// members, registers) and int arithmetic and integer forms on int locals
// and immediates.  Nothing but the pushed slots changes (register 0 is
// never written: the last result is kept in a local and pushed from there),
// so at the restore the registers are as they were.  At any other
// instruction the block goes on below from where it stands, with what was
// pushed and the value register 0 would hold.  Answers pc after the
// restore, or -1 with nothing changed (the block then runs instruction by
// instruction).
QUARN_FORCE_INLINE inline int64_t quickArgumentBlock(Context* ctx, const uint8_t* code, int64_t pc) {
    Closesure* fs = ctx->frameStack;
    if (fs->shared) return -1;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching() && debugFetchHook &&
        (ctx->pauseRequest.load(std::memory_order_relaxed) != 0 ||
         ctx->stepMode.load(std::memory_order_relaxed) != STEP_NONE))
        return -1;
#endif
    const uint32_t start = fs->count;
    Value acc{};
    bool accHeld = false;
    for (;;) {
        // A word with a mark (a breakpoint) matches no opcode below.
        uint32_t word = instructionWord(code + pc);
        const uint8_t* ip = code + pc;
        if (word == OP_POPAR) return pc + 4;
        const uint8_t k0 = ip[4], k1 = ip[16];
        if ((word == OP_ADD || word == OP_SUB || intBlockForm(word)) && (k0 == OPK_STACK || k0 == OPK_INT) &&
            (k1 == OPK_STACK || k1 == OPK_INT)) {
            uint32_t x = uint32_t(operandBits(ip, 0)), y = uint32_t(operandBits(ip, 1));
            if (k0 == OPK_STACK) {
                const ValueSlot* s = ctx->frameSlotAt(int32_t(operandBits(ip, 0)));
                if (s->flags != VT_INT) break;
                x = uint32_t(s->payload);
            }
            if (k1 == OPK_STACK) {
                const ValueSlot* s = ctx->frameSlotAt(int32_t(operandBits(ip, 1)));
                if (s->flags != VT_INT) break;
                y = uint32_t(s->payload);
            }
            if (word == OP_ADD) acc = {uint32_t(x + y), VT_INT};
            else if (word == OP_SUB) acc = {uint32_t(x - y), VT_INT};
            else if (word == OP_MOD && y == 0) break;
            else acc = intBlockResult(word, x, y);
            accHeld = true;
            pc += 28;
            continue;
        }
        if (word != OP_PUSH && word != OP_PUSH_INT) break;
        Value v;
        if (accHeld && k0 == OPK_REGISTER && operandBits(ip, 0) == 0) v = acc;
        else if (!(word == OP_PUSH ? movableOperand(ctx, ip, 0, v) : plainOperand(ctx, ip, 0, v))) break;
        if (word == OP_PUSH_INT && v.kind != VT_INT) break;
        pushArgument(ctx, fs, v);
        pc += 16;
    }
    return runArgumentBlock(ctx, code, pc, start, acc, accHeld);
}

// The arguments of a call are computed between a save and a restore of the
// registers.  When every instruction in between is one whose only effects
// are register 0 and the pushed slots (arithmetic, integer and complement
// instructions on plain scalars, and pushes of plain scalars and of objects
// held unshared: the direct paths above), the bracket changes nothing but
// the pushed slots: the block runs here, and instead of the save and
// restore only register 0 is kept and put back.  Called on from the block's
// first instructions above: start is the frame stack's count at the pushar,
// and accIn (when accHeldIn) the value the forms run so far left for
// register 0.  Answers pc after the restore, or -1 with nothing changed
// (the slots pushed so far dropped again, register 0 put back), and the
// block then runs instruction by instruction.
[[gnu::noinline]] int64_t runArgumentBlock(Context* ctx, const uint8_t* code, int64_t pc, uint32_t start, Value accIn,
                                           bool accHeldIn) {
    Closesure* fs = ctx->frameStack;
    ValueSlot& r0 = ctx->registers[0];
    const uint64_t keptBits = r0.payload;
    const uint8_t keptFlags = r0.flags;
    const uint8_t keptKind = keptFlags & ValueSlot::KIND_MASK;
    const uint32_t keptLength = r0.length;
    // An object reference in register 0 (the call's object, read just
    // before) stays counted all along: the register is emptied without a
    // release while the block runs, and an instruction that would read it
    // before the block writes it ends the block here.
    bool keptObjectUnread = keptKind == VT_OBJECT && !accHeldIn;
    if (keptKind == VT_OBJECT) r0.flags = VT_VOID;
    // Register 0 as the block changes it, kept in locals while the int
    // forms compute; written to the register before a form that reads it.
    uint64_t acc = accHeldIn ? accIn.bits : keptBits;
    uint8_t accKind = accHeldIn ? accIn.kind : keptKind;
    bool accHeld = accHeldIn;
    auto putBack = [&] {
        r0.payload = keptBits & restoredWidthMask[keptKind];
        r0.length = keptLength;
        r0.flags = keptFlags;
    };
    // An int immediate, or a local holding an int (unshared).
    auto intOperand = [&](const uint8_t* ip, int n, uint32_t& out) {
        const uint8_t kind = ip[4 + 12 * n];
        const int64_t v = operandBits(ip, n);
        if (kind == OPK_INT) {
            out = uint32_t(v);
            return true;
        }
        if (kind != OPK_STACK) return false;
        const ValueSlot* s = ctx->frameSlotAt(int32_t(v));
        if (s->flags != VT_INT) return false;
        out = uint32_t(s->payload);
        return true;
    };
    for (;;) {
        uint32_t word = instructionWord(code + pc);
#ifdef QUARN_DEBUG_SUPPORT
        if (word & MARK_BREAKPOINT) break;
#endif
        const uint8_t* ip = code + pc;
        const uint32_t op = word & OPCODE_MASK;
        if (op == OP_POPAR) {
            putBack();
            return pc + 4;
        }
        uint32_t x, y;
        if ((op == OP_ADD || op == OP_SUB) && intOperand(ip, 0, x) && intOperand(ip, 1, y)) {
            // int locals and immediates, the most common argument arithmetic
            // (an index or a count stepped by a constant).
            acc = op == OP_ADD ? uint32_t(x + y) : uint32_t(x - y);
            accKind = VT_INT;
            accHeld = true;
            keptObjectUnread = false;
            pc += 28;
            continue;
        }
        if (op == OP_PUSH && ip[4] == OPK_REGISTER && operandBits(ip, 0) == 0) {
            if (accKind >= VT_STRING) break;
            pushArgument(ctx, fs, {acc & scalarWidthMask[accKind], accKind});
            pc += 16;
            continue;
        }
        if (intBlockForm(op) && intOperand(ip, 0, x) && intOperand(ip, 1, y) && (op != OP_MOD || y != 0)) {
            // The same for a masked, shifted or multiplied int: what the
            // direct paths leave in register 0 for two ints.
            const Value v = intBlockResult(op, x, y);
            acc = v.bits;
            accKind = v.kind;
            accHeld = true;
            keptObjectUnread = false;
            pc += 28;
            continue;
        }
        const bool oneOperand = op == OP_PUSH || op == OP_PUSH_INT || op == OP_NOT || op == OP_CPL;
        if (keptObjectUnread && ((ip[4] == OPK_REGISTER && operandBits(ip, 0) == 0) ||
                                 (!oneOperand && ip[16] == OPK_REGISTER && operandBits(ip, 1) == 0)))
            break;
        if (accHeld) {
            setPlain(r0, {acc, accKind});
            accHeld = false;
        }
        bool done;
        int length = 28;
        switch (op) {
            case OP_ADD: done = directArithmetic(ctx, ip, arith::ADD); break;
            case OP_SUB: done = directArithmetic(ctx, ip, arith::SUB); break;
            case OP_MUL: done = directArithmetic(ctx, ip, arith::MUL); break;
            case OP_DIV: done = directArithmetic(ctx, ip, arith::DIV); break;
            case OP_MOD: done = directInteger(ctx, ip, scalar::MOD); break;
            case OP_AND: done = directInteger(ctx, ip, scalar::AND); break;
            case OP_OR: done = directInteger(ctx, ip, scalar::OR); break;
            case OP_XOR: done = directInteger(ctx, ip, scalar::XOR); break;
            case OP_SHL: done = directInteger(ctx, ip, scalar::SHL); break;
            case OP_SHR: done = directInteger(ctx, ip, scalar::SHR); break;
            case OP_NOT: done = directComplement(ctx, ip, false), length = 16; break;
            case OP_CPL: done = directComplement(ctx, ip, true), length = 16; break;
            case OP_PUSH:
            case OP_PUSH_INT: {
                // A plain scalar of any kind, or an object held unshared
                // (register 0 holds none here); an int to an int push.
                Value v;
                length = 16;
                done = op == OP_PUSH ? movableOperand(ctx, ip, 0, v) : plainOperand(ctx, ip, 0, v) && v.kind == VT_INT;
                if (done) pushArgument(ctx, fs, v);
                break;
            }
            default: done = false; break;
        }
        if (!done) break;
        if (op != OP_PUSH && op != OP_PUSH_INT) {
            // The form wrote register 0.
            keptObjectUnread = false;
            acc = r0.payload;
            accKind = r0.kind();
        }
        pc += length;
    }
    // What was pushed goes again (references released: their holders keep
    // the objects), and the block runs instruction by instruction.
    fs->truncate(start);
    putBack();
    return -1;
}

// The save a pushar makes of the five registers.  With registers 1 to 4
// holding plain scalars and register 0 a plain scalar or an object
// reference of its own (a call's result kept across the block), they are
// copied in one sweep where the save stack has room, the reference counted
// for its slot as a capture counts it; anything else is captured register
// by register.
QUARN_FORCE_INLINE inline void saveRegisters(Context* ctx) {
    Closesure* rs = ctx->registerSave;
    ValueSlot* r = ctx->registers;
    const uint8_t f0 = r[0].flags;
    const uint8_t others = r[1].flags | r[2].flags | r[3].flags | r[4].flags;
    if (((others & NOT_PLAIN_SCALAR) == 0 && ((f0 & NOT_PLAIN_SCALAR) == 0 || f0 == VT_OBJECT)) &&
        rs->capacity - rs->count >= 5 && !rs->shared) {
        ValueSlot* s = rs->slots + rs->count;
        // The slots' owner read once (initScalar would read it per slot).
        gcObject* const owner = rs->slotOwner();
        // Unrolled: the sweep's own count and test cost as much as a slot's
        // stores, on every call that saves the registers.
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) s[i].initFresh(r[i].payload, r[i].kind(), owner);
        rs->count += 5;
        if (f0 == VT_OBJECT) countPushedObject(ctx, reinterpret_cast<gcObject*>(uintptr_t(r[0].payload)), s[0]);
        return;
    }
    for (int i = 0; i < 5; ++i) rs->capture(r[i]);
}

// The restore of such a save by popar, where it is one: registers 1 to 4
// and their saved slots plain scalars, register 0 and its slot each a plain
// scalar or an object reference held unshared with no owner, on a thread's
// own save stack.  Each register takes its saved value as popRegisters
// leaves it (a saved reference moves into register 0 with its count); the
// five slots leave the stack before the reference register 0 held goes.
// False, with nothing changed, in any other case.
QUARN_FORCE_INLINE inline bool restoreRegisters(Context* ctx) {
    Closesure* rs = ctx->registerSave;
    if (rs->count < 5 || !rs->rootSlots || rs->shared) return false;
    ValueSlot* r = ctx->registers;
    ValueSlot* s = rs->slots + rs->count - 5;
    if (((r[1].flags | r[2].flags | r[3].flags | r[4].flags | s[1].flags | s[2].flags | s[3].flags | s[4].flags) &
         NOT_PLAIN_SCALAR) != 0)
        return false;
    const uint8_t fr = r[0].flags, fs = s[0].flags;
    if ((fr & NOT_PLAIN_SCALAR) != 0 && (fr != VT_OBJECT || r[0].owner != nullptr)) return false;
    if ((fs & NOT_PLAIN_SCALAR) != 0 && (fs != VT_OBJECT || s[0].owner != nullptr)) return false;
#pragma GCC unroll 4
    for (int i = 4; i >= 1; --i) restoreScalar(r[i], s[i]);
    PendingRelease old;
    if (fr == VT_OBJECT) old = PendingRelease{r[0].payload, nullptr, VT_OBJECT};
    if (fs == VT_OBJECT) {
        r[0].payload = s[0].payload;
        r[0].length = s[0].length;
        r[0].flags = VT_OBJECT;
    } else {
        restoreScalar(r[0], s[0]);
    }
    rs->count -= 5;
    if (old.what != 0) old.run();
    return true;
}

// The same where register 0 or its save holds a text in an unshared slot
// (a call's result given as the next argument, and the text made before the
// call put back: `s + " " + f(x)`), the other of the two a text or a plain
// scalar: the save moves into the register, counted as it was, and the
// text the register held is let go afterwards, as the assignment and the
// save's truncation would leave them.  Letting a text go runs no program
// code.  False, nothing done, in any other case.
[[gnu::noinline]] bool restoreRegistersOverText(Context* ctx) {
    Closesure* rs = ctx->registerSave;
    if (rs->count < 5 || rs->shared) return false;
    ValueSlot* r = ctx->registers;
    ValueSlot* s = rs->slots + rs->count - 5;
    if (((r[1].flags | r[2].flags | r[3].flags | r[4].flags | s[1].flags | s[2].flags | s[3].flags | s[4].flags) &
         NOT_PLAIN_SCALAR) != 0 ||
        r[0].owner != nullptr)
        return false;
    const uint8_t fr = r[0].flags, fs = s[0].flags;
    constexpr uint8_t textBits = ValueSlot::KIND_MASK | ValueSlot::SHARED;
    const bool textR = (fr & textBits) == VT_STRING, textS = (fs & textBits) == VT_STRING;
    if ((!textR && (fr & NOT_PLAIN_SCALAR) != 0) || (!textS && (fs & NOT_PLAIN_SCALAR) != 0)) return false;
    for (int i = 4; i >= 1; --i) restoreScalar(r[i], s[i]);
    const char* old = textR && (fr & ValueSlot::BORROWED) == 0 ? r[0].text() : nullptr;
    if (textS) {
        r[0].payload = s[0].payload;
        r[0].length = s[0].length;
        r[0].flags = fs;
    } else {
        const uint8_t k = s[0].kind();
        r[0].payload = s[0].payload & scalarWidthMask[k];
        r[0].length = 0;
        r[0].flags = k;
    }
    rs->count -= 5;
    if (old != nullptr) StringBuffer::release(old);
    return true;
}

// ---- try regions ----

// inst seh: the pending table becomes the innermost region's, with the
// state a catch unwinds to, and register 4 is put aside for the region's
// finally end.
QUARN_FORCE_INLINE inline void enterPendingRegion(Context* ctx) {
    HandlerTable* t = ctx->pendingHandlers;
    t->saveState(ctx);
    ctx->handlerStack.push(ctx->activeHandlers);
    ctx->activeHandlers = t;
    t->nativeDepth = ctx->nativeDepth;
    ctx->pendingHandlers = HandlerTable::create();
    ctx->register4Stack.push(ctx->registers[4]);
    PendingRelease none;
    ctx->registers[4].forget(none);
}

// The mapseh instructions from ip on and the inst seh after them, run as
// each of them runs (the same catch entries in the same order, then the
// region entered), without a dispatch between them.  Answers the bytes run:
// it stops before a mapseh whose class is read another way (0 when that is
// the first), which then runs alone.  ip lies in the decoded code, so each
// instruction after a mapseh is one too.
[[gnu::noinline]] uint64_t tryRegionEntered(Context* ctx, const uint8_t* ip) {
    HandlerTable* t = ctx->pendingHandlers;
    const uint8_t* at = ip;
    while (instructionWord(at) == OP_MAPSEH && t->addCatchInPlace(at)) at += 28;
    if (at != ip && instructionWord(at) == OP_INST_SEH) {
        enterPendingRegion(ctx);
        at += 16;
    }
    return uint64_t(at - ip);
}

// setef after a region left normally or by a jump (no value kept for the
// finally's end) with register 4 and its saved value both uncounted: the
// reason popped and register 4 restored as endFinally does.  False, nothing
// changed, otherwise.
QUARN_FORCE_INLINE inline bool finallyEndedPlainly(Context* ctx) {
    if (ctx->reasonStack.count == 0 || ctx->register4Stack.count == 0) return false;
    const int32_t reason = ctx->reasonStack.top();
    if (reason == REASON_RETURN || reason == REASON_EXCEPTION) return false;
    ValueSlot& saved = ctx->register4Stack.top();
    ValueSlot& r = ctx->registers[4];
    if ((r.flags | saved.flags) & (ValueSlot::SHARED | VT_STRING)) return false;
    --ctx->reasonStack.count;
    ctx->finallyReason = reason;
    r.payload = saved.payload;
    r.length = saved.length;
    r.flags = saved.flags;
    --ctx->register4Stack.count;
    return true;
}

int32_t runLoop(Context* ctx);

int32_t countedLoop(Context* ctx) {
    // Everything the loop needs is read before pc moves into the body.
    uint8_t kindVar = ctx->operandKind(0), kindCounter = ctx->operandKind(3);
    int64_t valueVar = ctx->operandValue(0), valueCounter = ctx->operandValue(3);
    int64_t comparison = ctx->operandValue(2), direction = ctx->operandValue(4);
    int64_t exitOffset = ctx->operandValue(5), returnOffset = ctx->operandValue(6);
    ValueSlot* var = ctx->operandSlot(0);
    ValueSlot* counter = ctx->operandSlot(3);
    // A bound held in a variable is read again before every pass.
    uint8_t kindLimit = ctx->operandKind(1);
    int64_t valueLimit = ctx->operandValue(1);
    ValueSlot* limitSlot = ctx->operandSlot(1);
    ValueSlot limit;
    if (limitSlot == nullptr) ctx->readOperand(1, limit);
    int64_t body = ctx->pc + 88;
    ctx->pc = body;
    ctx->instructionLength = 0;
    int32_t result = 0;
    int64_t step = direction == 1 ? 1 : -1;
    uint8_t predicateKind = 0xFF, predicateLimitKind = 0xFF;
    LoopPredicate holds = nullptr;
    for (;;) {
        // The frame stack's storage may move while the body runs.
        if (kindVar == OPK_STACK) var = ctx->frameSlotAt(int32_t(valueVar));
        if (kindCounter == OPK_STACK) counter = ctx->frameSlotAt(int32_t(valueCounter));
        if (kindLimit == OPK_STACK) limitSlot = ctx->frameSlotAt(int32_t(valueLimit));
        const ValueSlot* bound = limitSlot ? limitSlot : &limit;
        if (var == nullptr) {
            holds = nullptr;
        } else if (var->kind() != predicateKind || bound->kind() != predicateLimitKind) {
            predicateKind = var->kind();
            predicateLimitKind = bound->kind();
            holds = loopCondition(predicateKind, predicateLimitKind, comparison);
        }
        if (holds == nullptr || !holds(*var, *bound)) {
            ctx->pc = body + exitOffset;
            break;
        }
        ctx->pc = body;
        ++ctx->activeRuns;
        int32_t r = runLoop(ctx);
        --ctx->activeRuns;
        if (r == RUN_EXCEPTION) {
            result = r;
            break;
        }
        if (r == RUN_RETURN) {
            ctx->pc = body + returnOffset;
            break;
        }
        if (r == RUN_BREAK) {
            ctx->pc = body + exitOffset;
            break;
        }
        if (kindCounter == OPK_STACK) counter = ctx->frameSlotAt(int32_t(valueCounter));
        if (counter) counter->payload = uint64_t(int64_t(counter->payload) + step);
    }
    ctx->instructionLength = 0;
    limit.clear();
    return result;
}

// Frame slot n of the current frame.
#define FRAME(n) (ctx->frameStack->frame[(n)])

// Every pairing of operand places a form has, for one group: entry(group,
// name, operands, first, second) for each; by the group's places (see
// QUARN_FORM_GROUPS).
#define FORM_SECONDS(entry, group, name, operands, first)                                                         \
    entry(group, name, operands, first, SLOT) entry(group, name, operands, first, REG)                            \
        entry(group, name, operands, first, MEMBER) entry(group, name, operands, first, CAPTURED)                 \
            entry(group, name, operands, first, IMM_INT) entry(group, name, operands, first, IMM_LONG)            \
                entry(group, name, operands, first, IMM_DOUBLE) entry(group, name, operands, first, IMM_BOOL)
#define FORM_PAIRS_OWN2(entry, group, name, operands)                                                             \
    FORM_SECONDS(entry, group, name, operands, SLOT) FORM_SECONDS(entry, group, name, operands, REG)              \
        FORM_SECONDS(entry, group, name, operands, MEMBER) FORM_SECONDS(entry, group, name, operands, CAPTURED)
#define FORM_PAIRS_LOCAL2(entry, group, name, operands)                                                           \
    FORM_SECONDS(entry, group, name, operands, SLOT) FORM_SECONDS(entry, group, name, operands, REG)
#define FORM_PAIRS_ELEM(entry, group, name, operands)                                                             \
    entry(group, name, operands, SLOT, SLOT) entry(group, name, operands, SLOT, REG)                              \
        entry(group, name, operands, SLOT, IMM_INT) entry(group, name, operands, SLOT, IMM_LONG)                  \
            entry(group, name, operands, SLOT, IMM_DOUBLE) entry(group, name, operands, SLOT, IMM_BOOL)           \
                entry(group, name, operands, REG, SLOT) entry(group, name, operands, REG, REG)                    \
                    entry(group, name, operands, REG, IMM_INT) entry(group, name, operands, REG, IMM_LONG)        \
                        entry(group, name, operands, REG, IMM_DOUBLE) entry(group, name, operands, REG, IMM_BOOL)    \
                            entry(group, name, operands, MEMBER, SLOT) entry(group, name, operands, MEMBER, REG)     \
                                entry(group, name, operands, MEMBER, IMM_INT)                                        \
                                    entry(group, name, operands, MEMBER, IMM_LONG)                                   \
                                        entry(group, name, operands, MEMBER, IMM_DOUBLE)                             \
                                            entry(group, name, operands, MEMBER, IMM_BOOL)
#define FORM_PAIRS_OWN1(entry, group, name, operands)                                                             \
    entry(group, name, operands, SLOT, SLOT) entry(group, name, operands, REG, SLOT)                              \
        entry(group, name, operands, MEMBER, SLOT) entry(group, name, operands, CAPTURED, SLOT)
// The same for the entry macro FORM_EACH names where it is used.
#define FORM_LOCATIONS(group, name, operands, places) FORM_PAIRS_##places(FORM_EACH, group, name, operands)
// The member read forms by holder place, the store forms by holder and
// value place: entry(holder) and entry(holder, value) for each.
#define MEMBER_READ_FORMS(entry) entry(SLOT) entry(REG)
#define MEMBER_STORE_VALUES(entry, holder)                                                                          \
    entry(holder, SLOT) entry(holder, REG) entry(holder, IMM_INT) entry(holder, IMM_LONG) entry(holder, IMM_DOUBLE) \
        entry(holder, IMM_BOOL)
#define MEMBER_STORE_FORMS(entry) MEMBER_STORE_VALUES(entry, SLOT) MEMBER_STORE_VALUES(entry, REG)

// The forms with an immediate first operand: entry(group, name, operands,
// first, second) for each group (add … shr, cmp), immediate kind and second
// place.
#define IMMEDIATE_FIRST_PAIRS(entry, group, name)                                                                 \
    FORM_SECONDS(entry, group, name, 2, IMM_INT) FORM_SECONDS(entry, group, name, 2, IMM_LONG)                    \
        FORM_SECONDS(entry, group, name, 2, IMM_DOUBLE) FORM_SECONDS(entry, group, name, 2, IMM_BOOL)
#define IMMEDIATE_FIRST_FORMS(entry)                                                                              \
    IMMEDIATE_FIRST_PAIRS(entry, 0, ADD) IMMEDIATE_FIRST_PAIRS(entry, 1, SUB) IMMEDIATE_FIRST_PAIRS(entry, 2, MUL) \
        IMMEDIATE_FIRST_PAIRS(entry, 3, DIV) IMMEDIATE_FIRST_PAIRS(entry, 4, MOD)                                 \
            IMMEDIATE_FIRST_PAIRS(entry, 5, AND) IMMEDIATE_FIRST_PAIRS(entry, 6, OR)                              \
                IMMEDIATE_FIRST_PAIRS(entry, 7, XOR) IMMEDIATE_FIRST_PAIRS(entry, 8, SHL)                         \
                    IMMEDIATE_FIRST_PAIRS(entry, 9, SHR) IMMEDIATE_FIRST_PAIRS(entry, 20, CMP)
// The compound member forms: entry(which, name, holder, value) for each
// instruction (shl_prop … bitxor_prop), holder place and value place.
#define MEMBER_CHANGE_VALUES(entry, which, name, holder)                                                          \
    entry(which, name, holder, SLOT) entry(which, name, holder, REG) entry(which, name, holder, IMM_INT)           \
        entry(which, name, holder, IMM_LONG) entry(which, name, holder, IMM_DOUBLE)                               \
            entry(which, name, holder, IMM_BOOL)
#define MEMBER_CHANGE_HOLDERS(entry, which, name) \
    MEMBER_CHANGE_VALUES(entry, which, name, SLOT) MEMBER_CHANGE_VALUES(entry, which, name, REG)
#define MEMBER_CHANGE_FORMS(entry)                                                                                \
    MEMBER_CHANGE_HOLDERS(entry, 0, SHL_PROP) MEMBER_CHANGE_HOLDERS(entry, 1, SHR_PROP)                           \
        MEMBER_CHANGE_HOLDERS(entry, 2, ADD_PROP) MEMBER_CHANGE_HOLDERS(entry, 3, SUB_PROP)                       \
            MEMBER_CHANGE_HOLDERS(entry, 4, MUL_PROP) MEMBER_CHANGE_HOLDERS(entry, 5, DIV_PROP)                   \
                MEMBER_CHANGE_HOLDERS(entry, 6, MOD_PROP) MEMBER_CHANGE_HOLDERS(entry, 7, BITAND_PROP)            \
                    MEMBER_CHANGE_HOLDERS(entry, 8, BITOR_PROP) MEMBER_CHANGE_HOLDERS(entry, 9, BITXOR_PROP)

// The step forms through a held reference: entry(which, name, delta, post,
// holder) for each step and holder place.
#define MEMBER_STEP_HOLDERS(entry, which, name, delta, post) \
    entry(which, name, delta, post, SLOT) entry(which, name, delta, post, REG)
#define MEMBER_STEP_FORMS(entry)                                                                                  \
    MEMBER_STEP_HOLDERS(entry, 0, FINC_PROP, 1, false) MEMBER_STEP_HOLDERS(entry, 1, FDEC_PROP, -1, false)        \
        MEMBER_STEP_HOLDERS(entry, 2, BINC_PROP, 1, true) MEMBER_STEP_HOLDERS(entry, 3, BDEC_PROP, -1, true)

// The update forms: entry(group, name, second) for each group of the
// arithmetic and integer instructions and each place of b.
#define UPDATE_SECONDS(entry, group, name)                                                                        \
    entry(group, name, SLOT) entry(group, name, REG) entry(group, name, MEMBER) entry(group, name, CAPTURED)      \
        entry(group, name, IMM_INT) entry(group, name, IMM_LONG) entry(group, name, IMM_DOUBLE)                   \
            entry(group, name, IMM_BOOL)
#define UPDATE_FORMS(entry)                                                                                       \
    UPDATE_SECONDS(entry, 0, ADD) UPDATE_SECONDS(entry, 1, SUB) UPDATE_SECONDS(entry, 2, MUL)                     \
        UPDATE_SECONDS(entry, 3, DIV) UPDATE_SECONDS(entry, 4, MOD) UPDATE_SECONDS(entry, 5, AND)                 \
            UPDATE_SECONDS(entry, 6, OR) UPDATE_SECONDS(entry, 7, XOR) UPDATE_SECONDS(entry, 8, SHL)              \
                UPDATE_SECONDS(entry, 9, SHR)

// The places of push's forms.
#define PUSH_PLACES(entry)                                                                                        \
    entry(SLOT) entry(REG) entry(MEMBER) entry(CAPTURED) entry(IMM_INT) entry(IMM_LONG) entry(IMM_DOUBLE)        \
        entry(IMM_BOOL)

// The kept-across forms (forms::KEPT_ACROSS_FORM), in the order of
// forms::keptAcrossForms: (number, label, S's length, S's direct path at
// pc, S's opcode).
#define KEPT_ACROSS_KINDS(entry)                                                                     \
    entry(0, MEMBER_SLOT, 40, (formMemberRead<forms::SLOT>(ctx, code + pc)), MEMBER)                 \
    entry(1, MEMBER_REG, 40, (formMemberRead<forms::REG>(ctx, code + pc)), MEMBER)                   \
    entry(2, FINC, 16, FORM_DIRECT_FINC(forms::SLOT, forms::SLOT), FINC)                             \
    entry(3, FDEC, 16, FORM_DIRECT_FDEC(forms::SLOT, forms::SLOT), FDEC)                             \
    entry(4, BINC, 16, FORM_DIRECT_BINC(forms::SLOT, forms::SLOT), BINC)                             \
    entry(5, BDEC, 16, FORM_DIRECT_BDEC(forms::SLOT, forms::SLOT), BDEC)                             \
    entry(6, LOAD_SLOT_SLOT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::SLOT, forms::SLOT), LOAD_ELEMENT)   \
    entry(7, LOAD_SLOT_REG, 28, FORM_DIRECT_LOAD_ELEMENT(forms::SLOT, forms::REG), LOAD_ELEMENT)     \
    entry(8, LOAD_SLOT_INT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::SLOT, forms::IMM_INT), LOAD_ELEMENT) \
    entry(9, LOAD_REG_SLOT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::REG, forms::SLOT), LOAD_ELEMENT)     \
    entry(10, LOAD_REG_REG, 28, FORM_DIRECT_LOAD_ELEMENT(forms::REG, forms::REG), LOAD_ELEMENT)      \
    entry(11, LOAD_REG_INT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::REG, forms::IMM_INT), LOAD_ELEMENT)  \
    entry(12, LOAD_MEMBER_SLOT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::MEMBER, forms::SLOT), LOAD_ELEMENT) \
    entry(13, LOAD_MEMBER_REG, 28, FORM_DIRECT_LOAD_ELEMENT(forms::MEMBER, forms::REG), LOAD_ELEMENT)   \
    entry(14, LOAD_MEMBER_INT, 28, FORM_DIRECT_LOAD_ELEMENT(forms::MEMBER, forms::IMM_INT), LOAD_ELEMENT) \
    entry(15, ADD_SLOT_SLOT, 28, FORM_DIRECT_ADD(forms::SLOT, forms::SLOT), ADD)                     \
    entry(16, ADD_SLOT_INT, 28, FORM_DIRECT_ADD(forms::SLOT, forms::IMM_INT), ADD)                   \
    entry(17, SUB_SLOT_SLOT, 28, FORM_DIRECT_SUB(forms::SLOT, forms::SLOT), SUB)                     \
    entry(18, SUB_SLOT_INT, 28, FORM_DIRECT_SUB(forms::SLOT, forms::IMM_INT), SUB)                   \
    entry(19, MUL_SLOT_SLOT, 28, FORM_DIRECT_MUL(forms::SLOT, forms::SLOT), MUL)                     \
    entry(20, MUL_SLOT_INT, 28, FORM_DIRECT_MUL(forms::SLOT, forms::IMM_INT), MUL)

// Common subexpressions hoisted across the labels cost every dispatch more
// than they save.
// The blocks are laid out in the order the handlers are written, each
// handler's likely path falling through: the compiler's trace layout, with
// no profile, sees every handler as equally rare behind the dispatch and
// scatters a handler's blocks among other handlers', so one instruction's
// common path touched several times the cache lines it needs.
// The loop starts on a cache line of its own, so that code elsewhere that
// grows or shrinks does not move its handlers against line boundaries.
[[gnu::optimize("no-gcse", "reorder-blocks-algorithm=simple"), gnu::aligned(64)]] int32_t runLoop(Context* ctx) {
    // The labels are filled in by the first run of this form of the loop;
    // threads that start together take turns.
    static void* table[forms::FORM_LIMIT];
#ifdef QUARN_DEBUG_SUPPORT
    // The table the debug shell dispatches forms through: a copy of the
    // handlers, or debug_watch in every entry (see DispatchTables).
    static void* watchedTable[forms::FORM_LIMIT];
#endif
    static std::atomic<bool> tableReady{false};
    static std::mutex tableMutex;
    if (!tableReady.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(tableMutex);
        if (!tableReady.load(std::memory_order_relaxed)) {
            for (void*& entry : table) entry = &&op_none;
#define VM_OPCODE(number, name, operands) table[number] = &&op_##name;
#include "vmcontract.def"
            // A method a program class leaves to a built-in interface enters
            // the interface's native record, which is called like any other.
            table[RECORD_INTERFACE] = &&op_SYSCALL;
            // The specialised forms of the scalar instructions.
#define FORM_ENTRY(group, name, operands, first, second) \
    table[forms::formNumber(group, forms::first, forms::second)] = &&form_##name##_##first##_##second;
#define FORM_EACH FORM_ENTRY
            QUARN_FORM_GROUPS(FORM_LOCATIONS)
#undef FORM_EACH
#undef FORM_ENTRY
            // Their opcodes look for the form first.
#define FORM_OPCODE_ENTRY(group, name, operands, places) table[OP_##name] = &&form_by_word_##name;
            QUARN_FORM_GROUPS(FORM_OPCODE_ENTRY)
#undef FORM_OPCODE_ENTRY
#define MEMBER_READ_ENTRY(holder) table[forms::memberReadForm(forms::holder)] = &&form_MEMBER_##holder;
            MEMBER_READ_FORMS(MEMBER_READ_ENTRY)
#undef MEMBER_READ_ENTRY
#define MEMBER_STORE_ENTRY(holder, value) \
    table[forms::memberStoreForm(forms::holder, forms::value)] = &&form_MOV_PROP_##holder##_##value;
            MEMBER_STORE_FORMS(MEMBER_STORE_ENTRY)
#undef MEMBER_STORE_ENTRY
            table[forms::CALL_ON_SLOT_FORM] = &&form_CALL_ON_SLOT;
            table[forms::CALL_ON_MEMBER_FORM] = &&form_CALL_ON_MEMBER;
            table[forms::LIGHT_PUSHAR_FORM] = &&form_LIGHT_PUSHAR;
            table[forms::HEAVY_PUSHAR_FORM] = &&form_HEAVY_PUSHAR;
            table[forms::cmpNilForm(forms::SLOT)] = &&form_CMP_NIL_SLOT;
            table[forms::cmpNilForm(forms::REG)] = &&form_CMP_NIL_REG;
            table[forms::cmpNilForm(forms::MEMBER)] = &&form_CMP_NIL_MEMBER;
#define PUSH_ENTRY(place) table[forms::pushForm(forms::place)] = &&form_PUSH_##place;
            PUSH_PLACES(PUSH_ENTRY)
#undef PUSH_ENTRY
            table[forms::CALL_ON_CAPTURED_FORM] = &&form_CALL_ON_CAPTURED;
            table[forms::LIGHT_OR_HEAVY_PUSHAR_FORM] = &&form_LIGHT_PUSHAR;
            table[forms::LOAD_PUSH_FORM] = &&form_LOAD_PUSH;
            table[forms::LOAD_PUSH_POPAR_FORM] = &&form_LOAD_PUSH_POPAR;
            table[forms::LOAD_PUSH_POP_FORM] = &&form_LOAD_PUSH_POP;
            table[forms::MOVE_ELEMENT_FORM] = &&form_MOVE_ELEMENT;
            table[forms::MOVE_ELEMENT_STEP_FORM] = &&form_MOVE_ELEMENT;
            table[forms::moveMemberElementForm(forms::SLOT)] = &&form_MOVE_MEMBER_ELEMENT_SLOT;
            table[forms::moveMemberElementForm(forms::REG)] = &&form_MOVE_MEMBER_ELEMENT_REG;
            table[forms::moveMemberElementForm(forms::IMM_INT)] = &&form_MOVE_MEMBER_ELEMENT_IMM_INT;
            table[forms::castNumberForm(forms::SLOT)] = &&form_CAST_NUMBER_SLOT;
            table[forms::castNumberForm(forms::REG)] = &&form_CAST_NUMBER_REG;
#define PUSH_POP_ENTRY(place) table[forms::pushPopForm(forms::place)] = &&form_PUSH_POP_##place;
            PUSH_PLACES(PUSH_POP_ENTRY)
#undef PUSH_POP_ENTRY
#define CMP_JUMP_ENTRY(group, name, operands, first, second) \
    table[forms::cmpJumpForm(forms::first, forms::second)] = &&form_CMP_JUMP_##first##_##second;
            FORM_PAIRS_OWN2(CMP_JUMP_ENTRY, 20, CMP, 2)
#undef CMP_JUMP_ENTRY
#define CMP_BOOL_ENTRY(group, name, operands, first, second) \
    table[forms::cmpBoolForm(forms::first, forms::second)] = &&form_CMP_BOOL_##first##_##second;
            FORM_PAIRS_OWN2(CMP_BOOL_ENTRY, 20, CMP, 2)
#undef CMP_BOOL_ENTRY
            table[forms::throughMemberForm(0)] = &&form_THROUGH_MEMBER;
            table[forms::throughMemberForm(1)] = &&form_THROUGH_FINC_PROP;
            table[forms::throughMemberForm(2)] = &&form_THROUGH_FDEC_PROP;
            table[forms::throughMemberForm(3)] = &&form_THROUGH_BINC_PROP;
            table[forms::throughMemberForm(4)] = &&form_THROUGH_BDEC_PROP;
#define UPDATE_ENTRY(group, name, second) \
    table[forms::capturedUpdateForm(group, forms::second)] = &&form_UPDATE_##name##_##second;
            UPDATE_FORMS(UPDATE_ENTRY)
#undef UPDATE_ENTRY
#define SLOT_UPDATE_ENTRY(group, name, second) \
    table[forms::slotUpdateForm(group, forms::second)] = &&form_SLOT_UPDATE_##name##_##second;
            UPDATE_FORMS(SLOT_UPDATE_ENTRY)
#undef SLOT_UPDATE_ENTRY
            table[forms::LOCK_HANDED_FORM] = &&form_LOCK_HANDED;
            table[forms::THROUGH_MEMBER_LOCK_FORM] = &&form_THROUGH_MEMBER_LOCK;
            table[forms::throughStepUnlockForm(1)] = &&form_THROUGH_FINC_PROP_UNLOCK;
            table[forms::throughStepUnlockForm(2)] = &&form_THROUGH_FDEC_PROP_UNLOCK;
            table[forms::throughStepUnlockForm(3)] = &&form_THROUGH_BINC_PROP_UNLOCK;
            table[forms::throughStepUnlockForm(4)] = &&form_THROUGH_BDEC_PROP_UNLOCK;
#define IMMEDIATE_FIRST_ENTRY(group, name, operands, first, second) \
    table[forms::immediateFirstForm(group, forms::first, forms::second)] = &&form_##name##_##first##_##second;
            IMMEDIATE_FIRST_FORMS(IMMEDIATE_FIRST_ENTRY)
#undef IMMEDIATE_FIRST_ENTRY
#define IMMEDIATE_CMP_JUMP_ENTRY(group, name, operands, first, second) \
    table[forms::immediateCmpJumpForm(forms::first, forms::second)] = &&form_CMP_JUMP_##first##_##second;
            IMMEDIATE_FIRST_PAIRS(IMMEDIATE_CMP_JUMP_ENTRY, 20, CMP)
#undef IMMEDIATE_CMP_JUMP_ENTRY
#define MEMBER_CHANGE_ENTRY(which, name, holder, value) \
    table[forms::memberChangeForm(which, forms::holder, forms::value)] = &&form_CHANGE_##name##_##holder##_##value;
            MEMBER_CHANGE_FORMS(MEMBER_CHANGE_ENTRY)
#undef MEMBER_CHANGE_ENTRY
#define MEMBER_STEP_ENTRY(which, name, delta, post, holder) \
    table[forms::memberStepForm(which, forms::holder)] = &&form_STEP_##name##_##holder;
            MEMBER_STEP_FORMS(MEMBER_STEP_ENTRY)
#undef MEMBER_STEP_ENTRY
            table[forms::JUMP_FORM] = &&form_JUMP;
            table[forms::BOOL_JUMP_TEST_FORM] = &&form_BOOL_JUMP_TEST;
            table[forms::stepJumpForm(0)] = &&form_STEP_JUMP_FINC;
            table[forms::stepJumpForm(1)] = &&form_STEP_JUMP_FDEC;
            table[forms::stepJumpForm(2)] = &&form_STEP_JUMP_BINC;
            table[forms::stepJumpForm(3)] = &&form_STEP_JUMP_BDEC;
#define KEPT_ACROSS_ENTRY(number, label, length, direct, name)                      \
    static_assert(forms::keptAcrossLength(number) == (length), "S's length");       \
    table[forms::KEPT_ACROSS_FORM + (number)] = &&form_KEPT_ACROSS_##label;
            KEPT_ACROSS_KINDS(KEPT_ACROSS_ENTRY)
#undef KEPT_ACROSS_ENTRY
#ifdef QUARN_DEBUG_SUPPORT
            dispatchTables.publish(watchedTable, table, &&debug_watch);
#endif
            tableReady.store(true, std::memory_order_release);
        }
    }
    uint8_t* const code = ctx->code;
    int64_t pc = ctx->pc;
    // The forms decoded for this code when it was loaded; code made without
    // the loader has none, and every instruction is dispatched by its word.
    const uint16_t* forms = nullptr;
    uint64_t formCount = 0;
    if (ctx->runtime != nullptr) {
        const CodeMap& map = ctx->runtime->codeMap;
        if (map.code == code && !map.forms.empty()) {
            forms = map.forms.data();
            formCount = map.forms.size();
        }
    }

    // Counted loops started by this run lie above this mark.
    const uint32_t loopBase = ctx->loopCount;
    uint32_t op = 0;
    // What a fused method call's pushload part hands to its call part.
    uint64_t fusedArgc = 0;
    const uint8_t* fusedRecord = nullptr;
    uint32_t fusedWord = 0;
    // The text a fused String method call runs on, and its method's entry.
    const ValueSlot* textReceiver = nullptr;
    int32_t textEntry = 0;

// Operand n of the instruction at pc.
#define KIND(n) (code[pc + 4 + 12 * (n)])
#define VALUE(n) operandValueAt(code + pc, n)
// Hands pc and the length to the Context for an executor.
#define SYNC(len)              \
    ctx->pc = pc;              \
    ctx->instructionLength = (len)
// Takes pc back after an executor, with the advance.
#define RESUME()                                   \
    pc = ctx->pc + ctx->instructionLength;         \
    ctx->instructionLength = 0
#define CALL_EXECUTOR(len, stmt) \
    SYNC(len);                   \
    stmt;                        \
    RESUME();                    \
    NEXT()
// The debug shell asks the fetch hook first when the instruction needs the
// debugger's attention.
#ifdef QUARN_DEBUG_SUPPORT
#define DEBUG_FETCH(word_)                                                                   \
    if (debugWatching() && debugAttention(ctx, word_) && debugFetchHook &&                   \
        code + pc != reinterpret_cast<const uint8_t*>(&staticExceptionWord)) {               \
        ctx->pc = pc;                                                                        \
        word_ = debugFetchHook(ctx, word_);                                                  \
        pc = ctx->pc;                                                                        \
    }
#else
#define DEBUG_FETCH(word_)
#endif
// Each instruction dispatches the next one itself (one indirect jump per
// instruction site predicts better than a single shared one): by its form
// where it lies in the decoded code (NEXT, below), by its word elsewhere (a
// native record, the word an exception ends a run at, code made without the
// loader) and where the debugger takes the instruction over.
#define NEXT_WORD()                                                                                    \
    do {                                                                                               \
        uint32_t word_ = instructionWord(code + pc);                                                  \
        DEBUG_FETCH(word_)                                                                             \
        op = word_ & OPCODE_MASK;                                                                      \
        goto* table[op > forms::HIGHEST_OPCODE ? 0 : op];                                              \
    } while (0)
#define NEXT() NEXT_ANY()
// A specialised form dispatches the instruction after it by that one's form
// (its opcode where it has none): the instruction is in the decoded code,
// which no instruction that falls through ends.  The debug shell dispatches
// the forms through the table the debugger's requests switch (see
// DispatchTables): while the debugger has nothing in hand it holds the
// handlers, and the dispatch is the release shell's; otherwise every entry
// leads to debug_watch, which asks the fetch hook first when the debugger
// needs to see the instruction.  A fused pair's second instruction, reached
// without a dispatch, makes the test a dispatch would (DEBUG_WATCH).
#ifdef QUARN_DEBUG_SUPPORT
#define DEBUG_WATCH() \
    if (debugWatching()) [[unlikely]] goto debug_watch;
#ifdef NY_THREAD_CHECKED
#define FORM_TARGET(op_) __atomic_load_n(&watchedTable[op_], __ATOMIC_RELAXED)
#else
#define FORM_TARGET(op_) watchedTable[op_]
#endif
#define NEXT_FORM()                                                                                    \
    do {                                                                                               \
        op = forms[pc];                                                                                \
        goto* FORM_TARGET(op);                                                                         \
    } while (0)
#else
#define NEXT_FORM()                                                                                    \
    do {                                                                                               \
        op = forms[pc];                                                                                \
        goto* table[op];                                                                               \
    } while (0)
#endif
// Any other instruction dispatches the next one (a jump its target) by the
// form where it lies in the decoded code, else by the word.
#ifdef QUARN_DEBUG_SUPPORT
#define NEXT_ANY()                                                                                     \
    do {                                                                                               \
        if (uint64_t(pc) >= formCount) goto dispatch_by_word;                                          \
        op = forms[pc];                                                                                \
        goto* FORM_TARGET(op);                                                                         \
    } while (0)
#else
#define NEXT_ANY()                                                                                     \
    do {                                                                                               \
        if (uint64_t(pc) >= formCount) NEXT_WORD();                                                    \
        op = forms[pc];                                                                                \
        goto* table[op];                                                                               \
    } while (0)
#endif
    auto operandValueAt = [](const uint8_t* ip, int n) {
        int64_t v;
        std::memcpy(&v, ip + 8 + 12 * n, sizeof v);
        return v;
    };

    NEXT();

#ifdef QUARN_DEBUG_SUPPORT
// Every dispatch comes here while the debugger has something in hand: one
// place for all of them (the switched table's every entry, and the test of
// a fused pair), which goes on through the handlers' own table.
debug_watch: {
    const uint32_t word_ = instructionWord(code + pc);
    if (debugAttention(ctx, word_) && debugFetchHook) NEXT_WORD();
}
    if (uint64_t(pc) >= formCount) NEXT_WORD();
    op = forms[pc];
    goto* table[op];
// An instruction outside the decoded code, dispatched by its word and the
// fetch hook from one place for the same reason.
dispatch_by_word:
    NEXT_WORD();
#endif

op_none:
op_CJMP:
op_LEA:
    // Not an instruction here: the run ends, as at exit.
    ctx->pc = pc;
    return 0;

op_EXIT:
    ctx->pc = pc;
    return 0;

// The markers end a pass through the body of a counted loop of this run;
// outside one they end the run with their own number.
op_JSPIN:
op_JCONTINUE:
    if (ctx->loopCount > loopBase) {
        CountedLoopState& l = ctx->loops[ctx->loopCount - 1];
        if (l.localHolds != 0) {
            // The usual counted loop: an unshared int local stepped and
            // tested against an int bound: a local, the instruction's, or a
            // variable elsewhere (a member, `j < n`), read as loop_test reads
            // it, its kind and payload as they are.
            ValueSlot* frame = ctx->frameStack->frame;
            ValueSlot* var = frame + l.valueVar;
            const ValueSlot* limit = l.kindLimit == OPK_STACK ? frame + l.valueLimit
                                     : l.limitSlot            ? l.limitSlot
                                                              : &l.limit;
            if (var->flags == VT_INT && limit->kind() == VT_INT) {
                var->payload = uint64_t(int64_t(var->payload) + l.step);
                const int32_t x = int32_t(uint32_t(var->payload)), y = int32_t(uint32_t(limit->payload));
                if ((l.localHolds >> (unsigned(x >= y) + unsigned(x > y))) & 1) {
                    pc = l.body;
                    NEXT_ANY();
                }
                pc = l.exitPc;
                ctx->popLoop();
                NEXT_ANY();
            }
        }
        ValueSlot* counter = l.kindCounter == OPK_STACK ? &FRAME(int32_t(l.valueCounter)) : l.counter;
        if (counter) counter->payload = uint64_t(int64_t(counter->payload) + l.step);
        goto loop_test;
    }
    ctx->pc = pc;
    return int32_t(op);
op_JBREAK:
    if (ctx->loopCount > loopBase) {
        pc = ctx->loops[ctx->loopCount - 1].exitPc;
        ctx->popLoop();
        NEXT();
    }
    ctx->pc = pc;
    return int32_t(op);
op_JRET:
    if (ctx->loopCount > loopBase) {
        pc = ctx->loops[ctx->loopCount - 1].returnPc;
        ctx->popLoop();
        NEXT();
    }
    ctx->pc = pc;
    return int32_t(op);
op_EXCEPTION:
    // An exception leaving the body of a counted loop of this run ends the
    // loop; then it is dispatched again at the loop's level.
    if (ctx->loopCount > loopBase) {
        ctx->popLoop();
        if (ctx->unwinding) {
            ctx->pc = pc;
            ctx->throwPending();
            pc = ctx->pc;
            ctx->instructionLength = 0;
        }
        NEXT();
    }
    ctx->pc = pc;
    return int32_t(op);

loop_test : {
    CountedLoopState& l = ctx->loops[ctx->loopCount - 1];
    ValueSlot* var = l.kindVar == OPK_STACK ? &FRAME(int32_t(l.valueVar)) : l.var;
    const ValueSlot* limit = l.kindLimit == OPK_STACK ? &FRAME(int32_t(l.valueLimit))
                             : l.limitSlot            ? l.limitSlot
                                                      : &l.limit;
    if (var == nullptr) {
        l.holds = nullptr;
    } else if (var->kind() != l.predicateKind || limit->kind() != l.predicateLimitKind) {
        l.predicateKind = var->kind();
        l.predicateLimitKind = limit->kind();
        l.holds = loopCondition(l.predicateKind, l.predicateLimitKind, l.comparison);
    }
    if (l.holds == nullptr || !l.holds(*var, *limit)) {
        pc = l.exitPc;
        ctx->popLoop();
        NEXT();
    }
    pc = l.body;
    NEXT();
}

// ---- jumps ----
op_JMP:
    pc += 16 + VALUE(0);
    NEXT_ANY();
// A jmp whose target the loader found among the decoded instructions.
form_JUMP:
    pc += forms::JUMP_LENGTH + VALUE(0);
    NEXT_FORM();
// A step of a frame slot, then the jmp after it (forms::STEP_JUMP_FORM).
// Where the step's form declines, the step runs by its opcode and the jump
// by its own form.  The debug shell dispatches the jump on its own while
// the debugger has something in hand.
#ifdef QUARN_DEBUG_SUPPORT
#define STEP_JUMP_WATCH() DEBUG_WATCH()
#else
#define STEP_JUMP_WATCH()
#endif
#define STEP_JUMP_HANDLER(name, delta, post)                       \
    form_STEP_JUMP_##name:                                         \
    if (formStep<forms::SLOT>(ctx, code + pc, delta, post)) {      \
        pc += forms::STEP_LENGTH;                                  \
        STEP_JUMP_WATCH()                                          \
        pc += forms::JUMP_LENGTH + VALUE(0);                       \
        NEXT_FORM();                                               \
    }                                                              \
    op = OP_##name;                                                \
    goto op_##name;
    STEP_JUMP_HANDLER(FINC, 1, false)
    STEP_JUMP_HANDLER(FDEC, -1, false)
    STEP_JUMP_HANDLER(BINC, 1, true)
    STEP_JUMP_HANDLER(BDEC, -1, true)
#undef STEP_JUMP_HANDLER
#undef STEP_JUMP_WATCH
// Each condition has its own site: the test is inline and each site's
// branch is predicted on its own.
#define CONDITIONAL_JUMP(test)                 \
    {                                          \
        const int32_t flag = ctx->compareFlag; \
        pc += (test) ? 16 + VALUE(0) : 16;     \
        NEXT_ANY();                            \
    }
op_JB:
    CONDITIONAL_JUMP(flag == -1)
op_JG:
    CONDITIONAL_JUMP(flag == 1)
op_JNB:
    CONDITIONAL_JUMP(flag >= 0)
op_JNG:
    CONDITIONAL_JUMP(flag <= 0)
op_JE:
    CONDITIONAL_JUMP(flag == 0)
op_JNE:
    CONDITIONAL_JUMP(flag != 0)
#undef CONDITIONAL_JUMP
op_JMP_SAFE:
op_JB_SAFE:
op_JG_SAFE:
op_JNB_SAFE:
op_JNG_SAFE:
op_JE_SAFE:
op_JNE_SAFE: {
    static const uint32_t direct[7] = {OP_JMP, OP_JB, OP_JG, OP_JNB, OP_JNG, OP_JE, OP_JNE};
    SYNC(16);
    // A switch's jump through its table: the offset in a register, read
    // where it lies.
    ValueSlot* s = KIND(0) == OPK_REGISTER ? &ctx->registers[int32_t(VALUE(0))] : ctx->operandSlot(0);
    if (s && conditionHolds(direct[op - OP_JMP_SAFE], ctx->compareFlag)) {
        pc += 16 + int64_t(s->payload);
        const CodeMap& map = ctx->runtime->codeMap;
        if (map.known() && !map.isInstruction(code + pc)) [[unlikely]]
            Context::damagedImage("indirect jump to no instruction");
    } else {
        pc += 16;
    }
    ctx->instructionLength = 0;
    NEXT();
}
op_JEX:
    // As jumpIfReason: on to the target when the finally ended for this
    // reason, else to the next instruction.
    pc += 28 + (int64_t(ctx->finallyReason) == VALUE(0) ? VALUE(1) : 0);
    NEXT();
op_LOOKUP:
    SYNC(40);
    pc = executeLookup(ctx);
    ctx->instructionLength = 0;
    NEXT();
op_CHECKETP:
    pc += 28;
    NEXT();
op_DBGINFO:
    pc += 40;
    NEXT();

// ---- comparisons ----
// Each instruction tries its direct path first (see directArithmetic and the
// others above), then runs its executor.
#define DIRECT_OR_EXECUTE(len, direct, stmt) \
    if (direct) {                            \
        pc += (len);                         \
        NEXT();                              \
    }                                        \
    CALL_EXECUTOR(len, stmt)
op_CMP:
    DIRECT_OR_EXECUTE(28, directCompare(ctx, code + pc) || referenceCompare(ctx, code + pc), ctx->execCmp());
op_NOT:
    DIRECT_OR_EXECUTE(16, directComplement(ctx, code + pc, false), ctx->execNot());
op_CPL:
    DIRECT_OR_EXECUTE(16, directComplement(ctx, code + pc, true), ctx->execCpl());

// ---- arithmetic ----
op_ADD:
    DIRECT_OR_EXECUTE(28, directArithmetic(ctx, code + pc, arith::ADD), ctx->execAdd());
op_SUB:
    DIRECT_OR_EXECUTE(28, directArithmetic(ctx, code + pc, arith::SUB), ctx->execSub());
op_MUL:
    DIRECT_OR_EXECUTE(28, directArithmetic(ctx, code + pc, arith::MUL), ctx->execMul());
op_DIV:
    DIRECT_OR_EXECUTE(28, directArithmetic(ctx, code + pc, arith::DIV), ctx->execDiv());
op_MOD:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::MOD), ctx->execMod());
op_AND:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::AND), ctx->execAnd());
op_OR:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::OR), ctx->execOr());
op_XOR:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::XOR), ctx->execXor());
op_SHL:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::SHL), ctx->execShl());
op_SHR:
    DIRECT_OR_EXECUTE(28, directInteger(ctx, code + pc, scalar::SHR), ctx->execShr());
op_FINC:
    DIRECT_OR_EXECUTE(16, directStep(ctx, code + pc, 1, false), ctx->execFinc());
op_FDEC:
    DIRECT_OR_EXECUTE(16, directStep(ctx, code + pc, -1, false), ctx->execFdec());
op_BINC:
op_BDEC: {
    if (directStep(ctx, code + pc, op == OP_BINC ? 1 : -1, true)) {
        pc += 16;
        NEXT();
    }
    // Post-increment of an int member of the current object, the old value
    // into r0.
    ValueSlot* a = nullptr;
    if (KIND(0) == OPK_OBJECT_PTR) {
        Object* self = ctx->currentObject.asObject();
        if (self) a = self->fieldRef(levelOf(VALUE(0)), indexOf(VALUE(0)));
    }
    if (a && stepIntInPlace(ctx, a, op == OP_BINC, false, ctx->registers[0])) {
        pc += 16;
        NEXT();
    }
    if (op == OP_BINC) {
        CALL_EXECUTOR(16, ctx->execBinc());
    }
    CALL_EXECUTOR(16, ctx->execBdec());
}
op_SHLM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::SHL), ctx->execShlm());
op_SHRM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::SHR), ctx->execShrm());
op_ADDM:
    DIRECT_OR_EXECUTE(28, directCompound(ctx, code + pc, arith::ADD), ctx->execAddm());
op_SUBM:
    DIRECT_OR_EXECUTE(28, directCompound(ctx, code + pc, arith::SUB), ctx->execSubm());
op_MULM:
    DIRECT_OR_EXECUTE(28, directCompound(ctx, code + pc, arith::MUL), ctx->execMulm());
op_DIVM:
    DIRECT_OR_EXECUTE(28, directCompound(ctx, code + pc, arith::DIV), ctx->execDivm());
op_MODM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::MOD), ctx->execModm());
op_ANDM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::AND), ctx->execAndm());
op_ORM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::OR), ctx->execOrm());
op_XORM:
    DIRECT_OR_EXECUTE(28, directCompoundInteger(ctx, code + pc, scalar::XOR), ctx->execXorm());

// ---- specialised forms ----
// Each form computes what it can with its operand places fixed; anything
// else goes to the opcode's own handler (its direct path, then its executor).
#define FORM_DIRECT_ADD(a, b) formArithmeticRun<a, b>(ctx, code + pc, arith::ADD)
#define FORM_DIRECT_SUB(a, b) formArithmeticRun<a, b>(ctx, code + pc, arith::SUB)
#define FORM_DIRECT_MUL(a, b) formArithmeticRun<a, b>(ctx, code + pc, arith::MUL)
#define FORM_DIRECT_DIV(a, b) formArithmeticRun<a, b>(ctx, code + pc, arith::DIV)
#define FORM_DIRECT_MOD(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::MOD)
#define FORM_DIRECT_AND(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::AND)
#define FORM_DIRECT_OR(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::OR)
#define FORM_DIRECT_XOR(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::XOR)
#define FORM_DIRECT_SHL(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::SHL)
#define FORM_DIRECT_SHR(a, b) formIntegerRun<a, b>(ctx, code + pc, scalar::SHR)
#define FORM_DIRECT_ADDM(a, b) formCompoundRun<a, b>(ctx, code + pc, arith::ADD)
#define FORM_DIRECT_SUBM(a, b) formCompoundRun<a, b>(ctx, code + pc, arith::SUB)
#define FORM_DIRECT_MULM(a, b) formCompoundRun<a, b>(ctx, code + pc, arith::MUL)
#define FORM_DIRECT_DIVM(a, b) formCompoundRun<a, b>(ctx, code + pc, arith::DIV)
#define FORM_DIRECT_MODM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::MOD)
#define FORM_DIRECT_ANDM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::AND)
#define FORM_DIRECT_ORM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::OR)
#define FORM_DIRECT_XORM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::XOR)
#define FORM_DIRECT_SHLM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::SHL)
#define FORM_DIRECT_SHRM(a, b) formCompoundIntegerRun<a, b>(ctx, code + pc, scalar::SHR)
#define FORM_DIRECT_CMP(a, b) formCompareRun<a, b>(ctx, code + pc)
#define FORM_DIRECT_MOV(a, b) formMoveRun<a, b>(ctx, code + pc)
#define FORM_DIRECT_MOVI(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_INT)
#define FORM_DIRECT_MOVL(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_LONG)
#define FORM_DIRECT_MOVF(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_DOUBLE)
#define FORM_DIRECT_MOVC(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_CHAR)
#define FORM_DIRECT_MOVB(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_BYTE)
#define FORM_DIRECT_MOVS(a, b) formTypedMoveRun<a, b>(ctx, code + pc, VT_SHORT)
#define FORM_DIRECT_FINC(a, b) formStepRun<a>(ctx, code + pc, 1, false)
#define FORM_DIRECT_FDEC(a, b) formStepRun<a>(ctx, code + pc, -1, false)
#define FORM_DIRECT_BINC(a, b) formStepRun<a>(ctx, code + pc, 1, true)
#define FORM_DIRECT_BDEC(a, b) formStepRun<a>(ctx, code + pc, -1, true)
#define FORM_DIRECT_LOAD_ELEMENT(a, b) (formLoadElement<a, b>(ctx, code + pc) || formObjectElementLoad<a>(ctx, code + pc))
#define FORM_DIRECT_FINC_ELEM(a, b) formStepElement<a, b>(ctx, code + pc, true)
#define FORM_DIRECT_BINC_ELEM(a, b) formStepElement<a, b>(ctx, code + pc, false)
#define FORM_DIRECT_MOV_ELEM(a, b) (formStoreElement<a, b>(ctx, code + pc) || formObjectElementStore<a>(ctx, code + pc))
#define FORM_DIRECT_ADD_ELEM(a, b) formCompoundElement<a, b, element::ADD>(ctx, code + pc)
#define FORM_DIRECT_SUB_ELEM(a, b) formCompoundElement<a, b, element::SUB>(ctx, code + pc)
#define FORM_DIRECT_MUL_ELEM(a, b) formCompoundElement<a, b, element::MUL>(ctx, code + pc)
#define FORM_DIRECT_DIV_ELEM(a, b) formCompoundElement<a, b, element::DIV>(ctx, code + pc)
// A form's handler body: its direct path, which moves on by the
// instruction's length, or, where that declines, the opcode's own handler.
#define DIRECT_OR_OPCODE(direct, length, name) \
    if (direct) [[likely]] {                   \
        pc += (length);                        \
        NEXT_FORM();                           \
    }                                          \
    op = OP_##name;                            \
    goto op_##name;
#define FORM_HANDLER(group, name, operands, first, second) \
    form_##name##_##first##_##second:                       \
    DIRECT_OR_OPCODE(FORM_DIRECT_##name(forms::first, forms::second), 4 + 12 * (operands), name)
#define FORM_EACH FORM_HANDLER
    QUARN_FORM_GROUPS(FORM_LOCATIONS)
#undef FORM_EACH
    IMMEDIATE_FIRST_FORMS(FORM_HANDLER)
// cmp followed by a conditional jump (forms::CMP_JUMP_FORM): the compare's
// form, then the jump's test on the flag it left, by the outcomes the
// loader found the jump (jb … jne, its target among the decoded
// instructions) jumps on.  Where the compare's form declines, the cmp runs
// by its opcode and the jump by its own form.  The debug shell dispatches
// the jump on its own while the debugger has something in hand.
#ifdef QUARN_DEBUG_SUPPORT
#define JUMP_WATCH() DEBUG_WATCH()
#else
#define JUMP_WATCH()
#endif
// For each jump (jb, jg, jnb, jng, je, jne: three bits each), the flags it
// jumps on: bit 0 for -1, bit 1 for 0, bit 2 for 1.
#define JUMP_OUTCOMES (0b001u | 0b100u << 3 | 0b110u << 6 | 0b011u << 9 | 0b010u << 12 | 0b101u << 15)
#define CMP_JUMP_HANDLER(group, name, operands, first, second)                                  \
    form_CMP_JUMP_##first##_##second : {                                                        \
        uint32_t outcome;                                                                       \
        if (formCompareOutcome<forms::first, forms::second>(ctx, code + pc, outcome)) [[likely]] { \
            const uint32_t jumpsOn = forms[pc + forms::JUMP_OUTCOMES_AT];                       \
            pc += forms::CMP_LENGTH;                                                            \
            JUMP_WATCH()                                                                        \
            if ((jumpsOn >> outcome) & 1) {                                                     \
                pc += forms::CONDITIONAL_JUMP_LENGTH + VALUE(0);                                \
                NEXT_FORM();                                                                    \
            }                                                                                   \
            pc += forms::CONDITIONAL_JUMP_LENGTH;                                               \
            NEXT_FORM();                                                                        \
        }                                                                                       \
    }                                                                                           \
    op = OP_CMP;                                                                                \
    goto op_CMP;
    FORM_PAIRS_OWN2(CMP_JUMP_HANDLER, 20, CMP, 2)
    IMMEDIATE_FIRST_PAIRS(CMP_JUMP_HANDLER, 20, CMP)
#undef CMP_JUMP_HANDLER
// cmp made a bool in register 0 (forms::CMP_BOOL_FORM): the compare's form,
// then register 0 given true where the jump would pass over `mov r0, false`
// and false where it would not, as the moves give it, and the run goes on
// after the second move.  A register 0 holding anything but a plain scalar
// (a move over it is the general path's), a compare the form declines, and
// the debugger with something in hand (it sees the four one by one) run
// the cmp by its opcode and the others by their own forms.
#ifdef QUARN_DEBUG_SUPPORT
#define CMP_BOOL_WATCH() \
    if (debugWatching()) goto op_CMP;
#else
#define CMP_BOOL_WATCH()
#endif
#define CMP_BOOL_HANDLER(group, name, operands, first, second)                                                   \
    form_CMP_BOOL_##first##_##second : {                                                                         \
        op = OP_CMP;                                                                                             \
        CMP_BOOL_WATCH()                                                                                         \
        ValueSlot& r0 = ctx->registers[0];                                                                       \
        uint32_t outcome;                                                                                        \
        if ((r0.flags & NOT_PLAIN_SCALAR) == 0 &&                                                                \
            formCompareOutcome<forms::first, forms::second>(ctx, code + pc, outcome)) [[likely]] {               \
            const uint8_t jump = code[pc + forms::CMP_LENGTH + forms::BOOL_MOVE_LENGTH];                          \
            r0.payload = (JUMP_OUTCOMES >> (3 * uint32_t(jump - OP_JB) + outcome)) & 1;                           \
            r0.setKind(VT_BOOL);                                                                                 \
            pc += forms::CMP_BOOL_LENGTH;                                                                        \
            if (forms[pc - forms::CMP_BOOL_LENGTH + forms::BOOL_BRANCH_AT] == forms::BOOL_BRANCH_MARK)           \
                goto bool_branch;                                                                                \
            NEXT_FORM();                                                                                         \
        }                                                                                                        \
    }                                                                                                            \
    goto op_CMP;
    FORM_PAIRS_OWN2(CMP_BOOL_HANDLER, 20, CMP, 2)
#undef CMP_BOOL_HANDLER
#undef CMP_BOOL_WATCH
// The bool just made in register 0 tested at once (forms::BOOL_BRANCH_AT):
// the compare of register 0 with a bool and its jump, by their form.
bool_branch:
    JUMP_WATCH()
    goto bool_tested;
// The compare of register 0, holding the plain bool just made there, with a
// bool (`cmp r0, <bool immediate>` of CMP_JUMP_FORM at pc) and its jump: the
// flag as the compare of two bools gives it (0 for the same, else 1), and
// the jump as that form takes it, without looking at register 0's kind.
bool_tested: {
    const uint32_t outcome = uint8_t(ctx->registers[0].payload) == uint8_t(VALUE(1) != 0 ? 1 : 0) ? 1u : 2u;
    ctx->compareFlag = int32_t(outcome) - 1;
    const uint32_t jumpsOn = forms[pc + forms::JUMP_OUTCOMES_AT];
    pc += forms::CMP_LENGTH;
    JUMP_WATCH()
    if ((jumpsOn >> outcome) & 1) {
        pc += forms::CONDITIONAL_JUMP_LENGTH + VALUE(0);
        NEXT_FORM();
    }
    pc += forms::CONDITIONAL_JUMP_LENGTH;
    NEXT_FORM();
}
// `mov r0, <bool>`, then a jmp to the compare of register 0 with a bool and
// its jump, or that compare next (forms::BOOL_JUMP_TEST_FORM): the move's
// form, then the jmp, then the compare's flag and its jump as the loader
// found them to come out (forms::BOOL_TEST_KNOWN_AT).  Where
// the move's form declines, and while the debugger has something in hand,
// the move runs by its opcode and the rest by their own forms.
form_BOOL_JUMP_TEST:
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) {
        op = OP_MOV;
        goto op_MOV;
    }
#endif
    {
        // The move over a plain scalar, as its form makes it, in line.
        ValueSlot& r0 = ctx->registers[0];
        if (plainResultRegister(r0)) [[likely]] {
            setPlainResult(r0, {VALUE(1) != 0 ? 1u : 0u, VT_BOOL});
        } else if (!formMoveRun<forms::REG, forms::IMM_BOOL>(ctx, code + pc)) {
            op = OP_MOV;
            goto op_MOV;
        }
        const uint32_t known = forms[pc + forms::BOOL_TEST_KNOWN_AT];
        pc += forms::BOOL_MOVE_LENGTH;
        JUMP_WATCH()
        if (forms[pc] == forms::JUMP_FORM) {
            pc += forms::JUMP_LENGTH + VALUE(0);
            JUMP_WATCH()
        }
        // The compare and its jump, their outcome known (BOOL_TEST_KNOWN_AT).
        ctx->compareFlag = int32_t(known >> 1);
        pc += forms::CMP_LENGTH;
        JUMP_WATCH()
        if (known & 1) {
            pc += forms::CONDITIONAL_JUMP_LENGTH + VALUE(0);
            NEXT_FORM();
        }
        pc += forms::CONDITIONAL_JUMP_LENGTH;
        NEXT_FORM();
    }
#undef JUMP_OUTCOMES
#undef JUMP_WATCH
// An instruction of these groups dispatched by its word (after the debug
// shell's fetch hook) goes on by its form when the decoded code has one.
#define FORM_BY_WORD(group, name, operands, places)                         \
    form_by_word_##name:                                                    \
    if (uint64_t(pc) < formCount && forms[pc] >= forms::FIRST_FORM) {       \
        op = forms[pc];                                                     \
        goto* table[op];                                                    \
    }                                                                       \
    goto op_##name;
    QUARN_FORM_GROUPS(FORM_BY_WORD)
#undef FORM_BY_WORD
// The member reads and stores through an object held in a frame slot or a
// register: a scalar member directly, anything else by the opcode's handler.
#define MEMBER_READ_HANDLER(holder) \
    form_MEMBER_##holder:           \
    DIRECT_OR_OPCODE((formMemberRead<forms::holder>(ctx, code + pc)), 40, MEMBER)
    MEMBER_READ_FORMS(MEMBER_READ_HANDLER)
#undef MEMBER_READ_HANDLER
#define MEMBER_STORE_HANDLER(holder, value)                                     \
    form_MOV_PROP_##holder##_##value:                                           \
    DIRECT_OR_OPCODE((formMemberStore<forms::holder, forms::value>(ctx, code + pc)), 52, MOV_PROP)
    MEMBER_STORE_FORMS(MEMBER_STORE_HANDLER)
#undef MEMBER_STORE_HANDLER
// The compound member instructions through an object held in a frame slot
// or a register.
#define MEMBER_CHANGE_HANDLER(which, name, holder, value)                      \
    form_CHANGE_##name##_##holder##_##value:                                   \
    DIRECT_OR_OPCODE((formMemberChange<OP_##name, forms::holder, forms::value>(ctx, code + pc)), 52, name)
    MEMBER_CHANGE_FORMS(MEMBER_CHANGE_HANDLER)
#undef MEMBER_CHANGE_HANDLER
// The steps through an object held in a frame slot or a register.
#define MEMBER_STEP_HANDLER(which, name, delta, post, holder) \
    form_STEP_##name##_##holder:                              \
    DIRECT_OR_OPCODE((formMemberStep<forms::holder>(ctx, code + pc, delta, post)), 40, name)
    MEMBER_STEP_FORMS(MEMBER_STEP_HANDLER)
#undef MEMBER_STEP_HANDLER
// The read and steps through an object a member of this holds.
#define THROUGH_MEMBER_HANDLER(name)                             \
    form_THROUGH_##name:                                         \
    DIRECT_OR_OPCODE((throughOwnMember<OP_##name>(ctx, code + pc)), 40, name)
    THROUGH_MEMBER_HANDLER(MEMBER)
    THROUGH_MEMBER_HANDLER(FINC_PROP)
    THROUGH_MEMBER_HANDLER(FDEC_PROP)
    THROUGH_MEMBER_HANDLER(BINC_PROP)
    THROUGH_MEMBER_HANDLER(BDEC_PROP)
#undef THROUGH_MEMBER_HANDLER
// `op x, b; mov x, r0` on a captured variable (the direct paths by x's
// place, then by group); else the first instruction's
// own form.
#define UPDATE_DIRECT_ADD(a, b) arithmeticUpdateRun<forms::a, b>(ctx, code + pc, arith::ADD)
#define UPDATE_DIRECT_SUB(a, b) arithmeticUpdateRun<forms::a, b>(ctx, code + pc, arith::SUB)
#define UPDATE_DIRECT_MUL(a, b) arithmeticUpdateRun<forms::a, b>(ctx, code + pc, arith::MUL)
#define UPDATE_DIRECT_DIV(a, b) arithmeticUpdateRun<forms::a, b>(ctx, code + pc, arith::DIV)
#define UPDATE_DIRECT_MOD(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::MOD)
#define UPDATE_DIRECT_AND(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::AND)
#define UPDATE_DIRECT_OR(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::OR)
#define UPDATE_DIRECT_XOR(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::XOR)
#define UPDATE_DIRECT_SHL(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::SHL)
#define UPDATE_DIRECT_SHR(a, b) integerUpdateRun<forms::a, b>(ctx, code + pc, scalar::SHR)
#define UPDATE_HANDLER(group, name, second)                   \
    form_UPDATE_##name##_##second:                            \
    if (UPDATE_DIRECT_##name(CAPTURED, forms::second)) {      \
        pc += forms::CAPTURED_UPDATE_LENGTH;                  \
        NEXT_FORM();                                          \
    }                                                         \
    goto form_##name##_CAPTURED_##second;
    UPDATE_FORMS(UPDATE_HANDLER)
#undef UPDATE_HANDLER
// The same on a frame slot; else the first instruction's own form.
#define SLOT_UPDATE_HANDLER(group, name, second)              \
    form_SLOT_UPDATE_##name##_##second:                       \
    if (UPDATE_DIRECT_##name(SLOT, forms::second)) {          \
        pc += forms::SLOT_UPDATE_LENGTH;                      \
        NEXT_FORM();                                          \
    }                                                         \
    goto form_##name##_SLOT_##second;
    UPDATE_FORMS(SLOT_UPDATE_HANDLER)
#undef SLOT_UPDATE_HANDLER
// The read, then the lock after it (of LOCK_HANDED_FORM) without a dispatch
// in between.  The debug shell makes the one test a dispatch makes between
// the two (DEBUG_WATCH): while the debugger has something in hand the lock
// goes through the watch, where a breakpoint on it, a pause or a step stops
// it as at any dispatch.
form_THROUGH_MEMBER_LOCK:
#ifndef QUARN_DEBUG_SUPPORT
    if (throughOwnMemberLock(ctx, code + pc)) {
        pc += forms::MEMBER_LENGTH + forms::LOCK_LENGTH;
        NEXT_FORM();
    }
#endif
    if (throughOwnMember<OP_MEMBER>(ctx, code + pc)) {
        pc += forms::MEMBER_LENGTH;
#ifdef QUARN_DEBUG_SUPPORT
        DEBUG_WATCH()
#endif
        goto form_LOCK_HANDED;
    }
    op = OP_MEMBER;
    goto op_MEMBER;
// A step, then the unlock after it without a dispatch; the debug shell
// tests the watch between the two, as above.
#ifdef QUARN_DEBUG_SUPPORT
#define UNLOCK_AFTER_STEP() \
    DEBUG_WATCH()           \
    goto op_UNLOCK
#else
#define UNLOCK_AFTER_STEP() goto op_UNLOCK
#endif
#define THROUGH_STEP_UNLOCK_HANDLER(name)                        \
    form_THROUGH_##name##_UNLOCK:                                \
    if (throughOwnMember<OP_##name>(ctx, code + pc)) {           \
        pc += forms::MEMBER_LENGTH;                              \
        UNLOCK_AFTER_STEP();                                     \
    }                                                            \
    op = OP_##name;                                              \
    goto op_##name;
    THROUGH_STEP_UNLOCK_HANDLER(FINC_PROP)
    THROUGH_STEP_UNLOCK_HANDLER(FDEC_PROP)
    THROUGH_STEP_UNLOCK_HANDLER(BINC_PROP)
    THROUGH_STEP_UNLOCK_HANDLER(BDEC_PROP)
#undef THROUGH_STEP_UNLOCK_HANDLER
#undef UNLOCK_AFTER_STEP

// cmp of a slot, a register or a member against nilptr.
#define CMP_NIL_HANDLER(place) \
    form_CMP_NIL_##place:      \
    DIRECT_OR_OPCODE((formCompareNil<forms::place>(ctx, code + pc)), 28, CMP)
    CMP_NIL_HANDLER(SLOT)
    CMP_NIL_HANDLER(REG)
    CMP_NIL_HANDLER(MEMBER)
#undef CMP_NIL_HANDLER
// push of an operand at each place.
#define PUSH_HANDLER(place) \
    form_PUSH_##place:      \
    DIRECT_OR_OPCODE((formPush<forms::place>(ctx, code + pc)), forms::PUSH_LENGTH, PUSH)
    PUSH_PLACES(PUSH_HANDLER)
#undef PUSH_HANDLER
// cast of a number to a number class.
form_CAST_NUMBER_SLOT:
    DIRECT_OR_OPCODE((formCastNumber<forms::SLOT>(ctx, code + pc)), forms::CAST_LENGTH, CAST2)
form_CAST_NUMBER_REG:
    DIRECT_OR_OPCODE((formCastNumber<forms::REG>(ctx, code + pc)), forms::CAST_LENGTH, CAST2)
#undef DIRECT_OR_OPCODE
// push and the pop into a register after it (forms::PUSH_POP_FORM): a plain
// scalar moved into the register; anything else, and the debugger with
// something in hand (it sees the two one by one), runs the push by its own
// form, which dispatches the pop.
#ifdef QUARN_DEBUG_SUPPORT
#define PUSH_POP_WATCH(place) \
    if (debugWatching()) goto form_PUSH_##place;
#else
#define PUSH_POP_WATCH(place)
#endif
#define PUSH_POP_HANDLER(place)                                  \
    form_PUSH_POP_##place:                                       \
    PUSH_POP_WATCH(place)                                        \
    if (formPushPop<forms::place>(ctx, code + pc)) {             \
        pc += forms::PUSH_LENGTH + forms::POP_LENGTH;            \
        NEXT_FORM();                                             \
    }                                                            \
    goto form_PUSH_##place;
    PUSH_PLACES(PUSH_POP_HANDLER)
#undef PUSH_POP_HANDLER
#undef PUSH_POP_WATCH
// push r0, S, then pop into another register (forms::KEPT_ACROSS_FORM):
// where register 0 holds a plain scalar, an unshared frame stack, and the
// register the pop takes into holds a plain scalar or a reference of its own,
// the scalar is kept aside while S runs by its own form code and then goes
// into the register at its kind's width, as the pop takes it back (the
// reference there let go after, as the pop lets it go); no stack slot is
// made.  Where S's form declines, the push is made as its form makes it
// (it cannot decline then) and S goes on at its own pc by its opcode, so a
// raise, a handler's stack depth and the debugger see what the instructions
// one by one leave.  Anything else, and the debugger with something in hand,
// runs the push by its own form.
#ifdef QUARN_DEBUG_SUPPORT
#define KEPT_ACROSS_WATCH() \
    if (debugWatching()) goto form_PUSH_REG;
#else
#define KEPT_ACROSS_WATCH()
#endif
#define KEPT_ACROSS_HANDLER(number, label, length, direct, name)                                                \
    form_KEPT_ACROSS_##label : {                                                                                \
        KEPT_ACROSS_WATCH()                                                                                     \
        ValueSlot& r0 = ctx->registers[0];                                                                      \
        ValueSlot& into = ctx->registers[int32_t(operandBits(code + pc + forms::PUSH_LENGTH + (length), 0))];   \
        const uint8_t f0 = r0.flags, fx = into.flags;                                                           \
        if ((f0 & NOT_PLAIN_SCALAR) != 0 || ctx->frameStack->shared ||                                          \
            ((fx & NOT_PLAIN_SCALAR) != 0 && (fx != VT_OBJECT || into.owner != nullptr)))                       \
            goto form_PUSH_REG;                                                                                 \
        const uint8_t k = f0 & ValueSlot::KIND_MASK;                                                            \
        const uint64_t kept = r0.payload & scalarWidthMask[k];                                                  \
        pc += forms::PUSH_LENGTH;                                                                               \
        if (direct) [[likely]] {                                                                                \
            gcObject* old = fx == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(into.payload)) : nullptr;   \
            into.payload = kept;                                                                                \
            into.setKind(k);                                                                                    \
            if (old != nullptr) dropRootBy(ctx, old);                                                       \
            pc += (length) + forms::POP_LENGTH;                                                                 \
            NEXT_FORM();                                                                                        \
        }                                                                                                       \
        formPush<forms::REG>(ctx, code + pc - forms::PUSH_LENGTH);                                              \
        op = OP_##name;                                                                                         \
        goto op_##name;                                                                                         \
    }
    KEPT_ACROSS_KINDS(KEPT_ACROSS_HANDLER)
#undef KEPT_ACROSS_HANDLER
#undef KEPT_ACROSS_WATCH

// ---- moves ----
op_MOV:
    DIRECT_OR_EXECUTE(28, directMove(ctx, code + pc), ctx->executeMove());
op_MOVF:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_DOUBLE), ctx->executeTypedMove(op));
op_MOVI:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_INT), ctx->executeTypedMove(op));
op_MOVL:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_LONG), ctx->executeTypedMove(op));
op_MOVC:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_CHAR), ctx->executeTypedMove(op));
op_MOVB:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_BYTE), ctx->executeTypedMove(op));
op_MOVS:
    DIRECT_OR_EXECUTE(28, directTypedMove(ctx, code + pc, VT_SHORT), ctx->executeTypedMove(op));

// ---- the frame stack ----
op_PUSH:
    DIRECT_OR_EXECUTE(16, directPush(ctx, code + pc), {
        if (ctx->pushStringResource(0)) {
            RESUME();
            NEXT();
        }
        ValueSlot t;
        ctx->readOperand(0, t);
        ctx->frameStack->capture(t);
        t.clear();
    });
op_PUSH_DOUBLE:
op_PUSH_INT:
op_PUSH_LONG:
op_PUSH_CHAR:
op_PUSH_BYTE:
op_PUSH_SHORT: {
    if (op == OP_PUSH_INT) {
        // An int local, register or immediate pushed as an int.
        uint8_t k = KIND(0);
        const ValueSlot* s = k == OPK_REGISTER ? &ctx->registers[int32_t(VALUE(0))]
                             : k == OPK_STACK  ? &FRAME(int32_t(VALUE(0)))
                                               : nullptr;
        Closesure* fs = ctx->frameStack;
        if (!fs->shared && ((s && s->kind() == VT_INT && !s->isShared()) || k == OPK_INT)) {
            uint64_t bits = s ? uint32_t(s->payload) : uint32_t(VALUE(0));
            if (fs->count == fs->capacity) fs->growSlots(0);
            fs->initScalar(fs->slots[fs->count++], bits, VT_INT);
            pc += 16;
            NEXT();
        }
        // A number of another kind there (a long length passed as an int
        // argument) converted as the general read converts it.
        if (!fs->shared && s && s->flags >= VT_BYTE && s->flags <= VT_DOUBLE) {
            const uint64_t bits =
                scalar::converted({s->payload & scalarWidthMask[s->flags], s->flags}, VT_INT).bits;
            if (fs->count == fs->capacity) fs->growSlots(0);
            fs->initScalar(fs->slots[fs->count++], bits, VT_INT);
            pc += 16;
            NEXT();
        }
    }
    SYNC(16);
    {
        ValueSlot t;
        switch (op) {
            case OP_PUSH_DOUBLE: ctx->readOperandAsDouble(0, t); break;
            case OP_PUSH_INT: ctx->readOperandAsInt(0, t); break;
            case OP_PUSH_LONG: ctx->readOperandAsLong(0, t); break;
            case OP_PUSH_CHAR: ctx->readOperandAsChar(0, t); break;
            case OP_PUSH_BYTE: ctx->readOperandAsByte(0, t); break;
            default: ctx->readOperandAsShort(0, t); break;
        }
        ctx->frameStack->capture(t);
        t.clear();
    }
    RESUME();
    NEXT();
}
op_POP:
    if (KIND(0) == OPK_REGISTER) {
        // A kept result taken back into a register: scalar over scalar.
        Closesure* fs = ctx->frameStack;
        ValueSlot& r = ctx->registers[int32_t(VALUE(0))];
        if (fs->count > fs->frameBase) {
            ValueSlot& s = fs->slots[fs->count - 1];
            if (((s.flags | r.flags) & NOT_PLAIN_SCALAR) == 0) {
                restoreScalar(r, s);
                --fs->count;
                pc += 16;
                NEXT();
            }
            // A root reference of the stack's (an element or object moved
            // through it) moves into a register holding a plain scalar or
            // a reference of its own, which goes after.
            if (s.flags == VT_OBJECT && s.owner == nullptr && fs->rootSlots && !fs->shared && r.owner == nullptr &&
                holdsPlainOrObject(r)) {
                gcObject* old = r.flags == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(r.payload)) : nullptr;
                r.payload = s.payload;
                r.length = s.length;
                r.flags = VT_OBJECT;
                --fs->count;
                if (old != nullptr) dropRootBy(ctx, old);
                pc += 16;
                NEXT();
            }
            // A plain scalar taken back into a register still holding a
            // reference of its own (an element a store moved through it):
            // the scalar goes over it, then the reference goes, as the
            // assignment lets it go.
            if ((s.flags & NOT_PLAIN_SCALAR) == 0 && r.flags == VT_OBJECT && r.owner == nullptr) {
                auto* old = reinterpret_cast<gcObject*>(uintptr_t(r.payload));
                restoreScalar(r, s);
                --fs->count;
                if (old != nullptr) dropRootBy(ctx, old);
                pc += 16;
                NEXT();
            }
        }
    }
    CALL_EXECUTOR(16, ctx->popToOperand(0));
op_PUSHAR: {
    // Every call with computed arguments saves the registers around them:
    // when register 0 holds a plain scalar or an object reference (the
    // others, which such a block leaves alone, may hold anything unshared) a
    // block of scalar instructions needs no save at all, and otherwise they
    // are saved (saveRegisters).
    ValueSlot* r = ctx->registers;
    const uint8_t others = r[1].flags | r[2].flags | r[3].flags | r[4].flags;
    if (holdsPlainOrObject(r[0]) && (others & ValueSlot::SHARED) == 0) {
        const int64_t after = quickArgumentBlock(ctx, code, pc + 4);
        if (after >= 0) {
            r[0].payload &= restoredWidthMask[r[0].kind()];
            // What the restore would leave: each scalar register's payload
            // at its kind's width (a reference comes back as it was; with
            // all four empty, the usual case, there is nothing to narrow).
            if ((others & ValueSlot::KIND_MASK) != VT_VOID) {
                narrowSavedRegisters(r);
            }
            pc = after;
            NEXT();
        }
    }
    saveRegisters(ctx);
    pc += 4;
    NEXT();
}
form_HEAVY_PUSHAR: {
    // A block no argument block runs (see HEAVY_PUSHAR_FORM): the attempt
    // above would give up and leave only register 0's payload at its kind's
    // width, which is done here; then the save.  (The debug shell takes the
    // opcode while the debugger has something in hand.)
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) goto op_PUSHAR;
#endif
    ValueSlot& r0 = ctx->registers[0];
    if (holdsPlainOrObject(r0) && !ctx->frameStack->shared &&
        ((ctx->registers[1].flags | ctx->registers[2].flags | ctx->registers[3].flags | ctx->registers[4].flags) &
         ValueSlot::SHARED) == 0)
        r0.payload &= restoredWidthMask[r0.kind()];
    saveRegisters(ctx);
    pc += 4;
    NEXT();
}
form_LIGHT_PUSHAR: {
    // A block that writes no register but register 0 (see
    // LIGHT_PUSHAR_FORM): with register 0 holding a plain scalar and the
    // other four plain scalars or unshared object references, register 0
    // alone is saved, in a slot marked as such; the popar that finds the
    // mark restores it, and leaves the other four as the restore of all five
    // would (a scalar at its kind's width, a reference as it was: the block
    // leaves them alone, as the argument block above does).  Otherwise the
    // block runs as any other.  A block that only makes a call's one
    // computed argument, or only pushes elements as its arguments (marked
    // inside the pushar), is run here as one where it can be.
    {
        bool computed = forms[pc + forms::ARGUMENT_COMPUTED_AT] == OP_PUSHAR;
        bool element = forms[pc + forms::ARGUMENT_COMPUTED_AT] == OP_LOAD_ELEMENT;
        bool elements = forms[pc + forms::ARGUMENT_COMPUTED_AT] == OP_PUSH;
#ifdef QUARN_DEBUG_SUPPORT
        // The debugger with something in hand sees each instruction.
        if (debugWatching()) computed = element = elements = false;
#endif
        if (computed && argumentPushed(ctx, code + pc)) {
            pc += forms::ARGUMENT_BLOCK_LENGTH;
            NEXT();
        }
        if (element && elementArgumentPushed(ctx, code + pc)) {
            pc += forms::ARGUMENT_BLOCK_LENGTH;
            NEXT();
        }
        if (elements) {
            const uint64_t count = forms[pc + forms::ELEMENT_ARGUMENTS_AT];
            if (elementArgumentsPushed(ctx, code + pc, count)) {
                pc += forms::elementArgumentsLength(count);
                NEXT();
            }
        }
    }
    Closesure* rs = ctx->registerSave;
    ValueSlot* r = ctx->registers;
    // (All five plain scalars, the usual case, are told by one test.)
    if ((((r[0].flags | r[1].flags | r[2].flags | r[3].flags | r[4].flags) & NOT_PLAIN_SCALAR) != 0 &&
         ((r[0].flags & NOT_PLAIN_SCALAR) != 0 || !untouchedByLightBlock(r[1]) || !untouchedByLightBlock(r[2]) ||
          !untouchedByLightBlock(r[3]) || !untouchedByLightBlock(r[4]))) ||
        rs->count >= rs->capacity || rs->shared) {
        // A block the argument block cannot compute is saved at once.
        if (op == forms::LIGHT_OR_HEAVY_PUSHAR_FORM) goto form_HEAVY_PUSHAR;
        goto op_PUSHAR;
    }
    ValueSlot& saved = rs->slots[rs->count++];
    rs->initScalar(saved, r[0].payload, uint8_t(r[0].flags));
    saved.length = LIGHT_SAVE_MARK;
    pc += 4;
    NEXT();
}
// load_element and the push of register 0 after it (LOAD_PUSH_FORM), with
// a popar (LOAD_PUSH_POPAR_FORM) or a pop into another register
// (LOAD_PUSH_POP_FORM) after them: on an array of objects (whose element
// the separate instructions would count and let go again) the popar or the
// pop is taken with them where it can be; on an array of a packed scalar
// type the load and the push, or the load, the push and the pop, as one.
// Anything else runs as the load alone, by its own form (kept beside the
// fused one), which then dispatches the push.
// An element copied through the stack (MOVE_ELEMENT_FORM and its form
// with a step) over an array of objects runs as one where moveElement can
// take it, going on at the mov_elem by its own form where only the store
// is left; otherwise (a copy between int[] elements, say) the load and the
// push run as the LOAD_PUSH form kept beside the run's.
// While the debugger has something in hand every form of them runs the load
// by its opcode.
form_MOVE_ELEMENT:
form_LOAD_PUSH_POPAR:
form_LOAD_PUSH_POP:
form_LOAD_PUSH: {
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) {
        op = OP_LOAD_ELEMENT;
        goto op_LOAD_ELEMENT;
    }
#endif
    const Array* pushedFrom = heldArray(ctx, code + pc);
    if (pushedFrom == nullptr) goto load_push_alone;
    uint16_t fused = forms[pc];
    if (fused > forms::LOAD_PUSH_POP_FORM) {
        if (pushedFrom->type == VT_OBJECT) {
            const uint64_t moved = moveElement(ctx, code + pc, fused == forms::MOVE_ELEMENT_STEP_FORM);
            if (moved != 0) {
                pc += moved;
                NEXT();
            }
        }
        fused = forms[pc + forms::LOAD_PUSH_FORM_AT];
    }
    if (pushedFrom->type != VT_OBJECT) {
        // A scalar element: the load and the push (and a pop) as one.
        const uint64_t ran = scalarElementPushed(
            ctx, pushedFrom, code + pc,
            fused == forms::LOAD_PUSH_POP_FORM ? code + pc + forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH : nullptr);
        if (ran == 0) goto load_push_alone;
        pc += ran;
        NEXT_FORM();
    }
    // Where the popar or the pop cannot be taken with them, the load and
    // the push still run as one.
    if (fused == forms::LOAD_PUSH_POPAR_FORM && loadPushAndRestore(ctx, code + pc)) {
        pc += forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH + forms::POPAR_LENGTH;
        NEXT();
    }
    if (fused == forms::LOAD_PUSH_POP_FORM &&
        loadAndPushElement(ctx, code + pc, code + pc + forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH)) {
        pc += forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH + forms::POP_LENGTH;
        NEXT();
    }
    if (loadAndPushElement(ctx, code + pc, nullptr)) {
        pc += forms::LOAD_ELEMENT_LENGTH + forms::PUSH_LENGTH;
        NEXT_FORM();
    }
}
load_push_alone:
    op = forms[pc + forms::LOAD_OWN_FORM_AT];
#ifdef QUARN_DEBUG_SUPPORT
    goto* FORM_TARGET(op);
#else
    goto* table[op];
#endif
// An element copied through the stack from an array a member of this holds
// (forms::MOVE_MEMBER_ELEMENT_FORM, a form per place of the load's index).
// Where register 0 holds an object reference, an array of objects is copied
// as one run, as moveElement copies it.  Otherwise (an int[], or register 0
// a scalar) the load runs as its own form runs it, or by its opcode where
// that declines; then the push and the pop as one where the element can go
// straight into the popped register, the mov_elem after them by its own
// form.  While the debugger has something in hand the load runs by its
// opcode, and it sees the push next.
#ifdef QUARN_DEBUG_SUPPORT
#define MOVE_MEMBER_WATCH()    \
    if (debugWatching()) {     \
        op = OP_LOAD_ELEMENT;  \
        goto op_LOAD_ELEMENT;  \
    }
#else
#define MOVE_MEMBER_WATCH()
#endif
#define MOVE_MEMBER_HANDLER(index)                                                        \
    form_MOVE_MEMBER_ELEMENT_##index : {                                                  \
        MOVE_MEMBER_WATCH()                                                               \
        if (ctx->registers[0].flags == VT_OBJECT) {                                       \
            const uint64_t moved = moveElement(ctx, code + pc, false);                    \
            if (moved != 0) {                                                             \
                pc += moved;                                                              \
                NEXT();                                                                   \
            }                                                                             \
        }                                                                                 \
        if (!formLoadElement<forms::MEMBER, forms::index>(ctx, code + pc)) {              \
            op = OP_LOAD_ELEMENT;                                                         \
            goto op_LOAD_ELEMENT;                                                         \
        }                                                                                 \
        pc += forms::LOAD_ELEMENT_LENGTH;                                                 \
        goto member_element_loaded;                                                       \
    }
    MOVE_MEMBER_HANDLER(SLOT)
    MOVE_MEMBER_HANDLER(REG)
    MOVE_MEMBER_HANDLER(IMM_INT)
#undef MOVE_MEMBER_HANDLER
#undef MOVE_MEMBER_WATCH
member_element_loaded: {
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) NEXT_FORM();
#endif
    ValueSlot& into = ctx->registers[int32_t(operandBits(code + pc + forms::PUSH_LENGTH, 0))];
    if (passedThroughStack(ctx, into)) pc += forms::PUSH_LENGTH + forms::POP_LENGTH;
    NEXT_FORM();
}
op_POPAR: {
    // The restore of the sweep above: scalars back over scalars.
    Closesure* rs = ctx->registerSave;
    ValueSlot* r = ctx->registers;
    if (rs->count > 0 && isLightSave(rs->slots[rs->count - 1])) {
        const ValueSlot& saved = rs->slots[rs->count - 1];
        // Register 0 as the restore leaves it; the others (plain scalars
        // the block did not write) each at its kind's width.
        if ((r[0].flags & NOT_PLAIN_SCALAR) == 0) {
            const uint8_t k = saved.kind();
            r[0].payload = saved.payload & scalarWidthMask[k];
            r[0].flags = k;
        } else if (r[0].flags == VT_OBJECT && r[0].owner == nullptr) {
            // The block left an object in it (an element loaded as the
            // last argument): the scalar goes back over it, then its root
            // reference goes, as the assignment lets it go.
            auto* o = reinterpret_cast<gcObject*>(uintptr_t(r[0].payload));
            const uint8_t k = saved.kind();
            r[0].payload = saved.payload & scalarWidthMask[k];
            r[0].flags = k;
            dropRootBy(ctx, o);
        } else {
            r[0].assign(saved);
        }
        narrowSavedRegisters(r);
        --rs->count;  // a scalar: nothing to let go
        pc += 4;
        NEXT();
    }
    if (rs->count >= 5) {
        ValueSlot* s = rs->slots + rs->count - 5;
        if (((r[0].flags | r[1].flags | r[2].flags | r[3].flags | r[4].flags | s[0].flags | s[1].flags | s[2].flags |
              s[3].flags | s[4].flags) &
             NOT_PLAIN_SCALAR) == 0) {
            for (int i = 0; i < 5; ++i) restoreScalar(r[i], s[i]);
            rs->count -= 5;
            pc += 4;
            NEXT();
        }
        // Register 0 or its slot holding a reference.
        if (restoreRegisters(ctx) || restoreRegistersOverText(ctx)) {
            pc += 4;
            NEXT();
        }
    }
    CALL_EXECUTOR(4, ctx->popRegisters());
}
op_CHECKESP:
    ctx->frameStack->reserve(uint64_t(VALUE(0)));
    pc += 16;
    NEXT();
op_ALLOCESP:
    CALL_EXECUTOR(16, escapeFrame(ctx, VALUE(0)));
op_MAKECLOSESURE:
    // The frame the closure keeps is shared from here on: its slots take
    // the locks members take.
    ctx->frameStack->shareSlots();
    ctx->currentObject.bindClosure(ctx->frameStack);
    pc += 4;
    NEXT();
op_RESTORE:
    ctx->frameStack->pop();
    pc += 16;
    NEXT();

// ---- the current object ----
op_PUSHLOAD_THIS: {
    ValueSlot copy;
    copy.assign(ctx->currentObject);
    ctx->thisStack.push(copy);
    pc += 4;
    NEXT();
}
op_PUSHLOAD_THIS_OPERAND: {
    // An object in a local, a register or a member of the current object
    // becomes the current object: one root reference for currentObject
    // (taken under the member's lock), the old one moves to the this stack.
    const uint8_t k = KIND(0);
    gcObject* o = nullptr;
    uint8_t held = VT_OBJECT;
    if (k == OPK_STACK || k == OPK_REGISTER) {
        const ValueSlot& s = k == OPK_STACK ? FRAME(int32_t(VALUE(0))) : ctx->registers[int32_t(VALUE(0))];
        if (s.flags == VT_OBJECT && !ctx->currentObject.isShared() &&
            (o = reinterpret_cast<gcObject*>(uintptr_t(s.payload))) != nullptr) {
            if (k == OPK_STACK && localOutlivesCall(ctx, code + pc, VALUE(0))) held = VT_OBJECT | ValueSlot::BORROWED;
            else addRootBy(ctx, o);
        } else if ((s.flags & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_STRING &&
                   !ctx->currentObject.isShared()) {
            if (k == OPK_REGISTER && VALUE(0) == 0 && quietCallOnRegisterText(ctx, code + pc)) {
                pc += forms::CALL_ON_SLOT_LENGTH;
                NEXT();
            }
            // A text (a String method's receiver) becomes the current object
            // as the general push leaves it: a counted copy, or the literal
            // or the empty text uncounted.
            ctx->thisStack.push(ctx->currentObject);
            copyTextInto(ctx->currentObject, s);
            pc += 16;
            NEXT();
        }
    } else if (k == OPK_RESOURCE && !ctx->currentObject.isShared()) {
        if (const uint64_t ran = literalTextReceiver(ctx, code + pc)) {
            pc += ran;
            NEXT();
        }
    } else if (k == OPK_SYSCLASS) {
        o = builtinClassReceiver(ctx, VALUE(0));
    } else if (!ctx->currentObject.isShared()) {
        if (k == OPK_OBJECT_PTR && levelOf(VALUE(0)) == 0 && currentProgramObject(ctx) != nullptr) {
            if (const ValueSlot* m = currentObjectSlot(ctx, k, VALUE(0))) {
                underMemberHold(ctx, *m, [&] {
                    if (m->kind() == VT_OBJECT && (o = m->object()) != nullptr) addRootBy(ctx, o);
                });
            }
        }
    }
    if (o != nullptr) {
        ctx->thisStack.push(ctx->currentObject);
        ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(o));
        ctx->currentObject.length = 0;
        ctx->currentObject.flags = held;
        pc += 16;
        // A borrowed local means the very next word is the call (see
        // localOutlivesCall): it runs without a dispatch of its own.  (The
        // debug shell dispatches it while the debugger has something in
        // hand, for the fetch hook.)
        if (held != VT_OBJECT) {
#ifdef QUARN_DEBUG_SUPPORT
            if (debugWatching()) NEXT();
#endif
            op = OP_CALL;
            goto op_CALL;
        }
        NEXT();
    }
    CALL_EXECUTOR(16, ctx->pushThis());
}
form_CALL_ON_SLOT: {
    // `pushload this <local>; call <method>, n; pop this` (the shape fixed
    // when the code was loaded).  When the local's object is an instance of
    // a class whose method there is a built-in native's record, the three
    // run here as one: each state they leave while the native runs (the
    // borrowed current object and the saved one, the callee's frame, the
    // return address, pc at the record, the native depth) is written as the
    // three instructions write it, since a trace, a handler, a nested run or
    // the debugger may read it; only the dispatches, the operand kinds and
    // the words already known are not looked at again.  A method of the
    // program is entered the same way: the pushload and the call are made
    // here, and the method's return lands on the pop.  Anything else (an
    // object held another way, a nearly full return stack, the debugger
    // with something in hand) runs the instructions one by one.
    Closesure* fs = ctx->frameStack;
    const int64_t index = VALUE(0);
    const uint8_t* call = code + pc + forms::CALL_AFTER_PUSHLOAD;
    const uint64_t argc = uint64_t(int64_t(int32_t(operandValueAt(call, 1))));
    const uint64_t frame = fs->count - fs->frameBase;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) goto op_PUSHLOAD_THIS_OPERAND;
#endif
    // As localOutlivesCall: the local lies below the arguments of its frame
    // and (tested below) is unshared, so the current object may borrow it.
    if (argc > frame || index < 0 || uint64_t(index) >= frame - argc ||
        ctx->currentObject.isShared() || ctx->returnStack.count >= RETURN_STACK_LIMIT)
        goto op_PUSHLOAD_THIS_OPERAND;
    const ValueSlot& s = fs->frame[index];
    auto* o = reinterpret_cast<gcObject*>(uintptr_t(s.payload));
    const int32_t entry = indexOf(operandValueAt(call, 0));
    if (s.flags != VT_OBJECT || !isExactly<Class>(o)) {
        if ((uint8_t(s.flags) & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) != VT_STRING)
            goto op_PUSHLOAD_THIS_OPERAND;
        textReceiver = &s;
        textEntry = entry;
        fusedArgc = argc;
        goto call_on_text;
    }
    const MethodTable* methods = static_cast<const Class*>(o)->words->instanceMethods;
    auto* record = methods ? static_cast<const uint8_t*>(methods->entry(entry)) : nullptr;
    if (record == nullptr) goto op_PUSHLOAD_THIS_OPERAND;
    const uint32_t word = instructionWord(record);
    // A method of the program is entered as the call instruction enters it.
    const bool native = word == RECORD_SYSCALL || word == RECORD_INTERFACE;
    // A native with a quiet twin runs that on the local itself when it can
    // (see QuietNative): nothing a trace, handler or nested run could read
    // is needed, so none of it is written.
    if (QuietNative quiet = native ? methods->quietEntry(entry) : nullptr) {
        if (runQuietCall(fs, quiet, const_cast<ValueSlot*>(&s), argc, &ctx->registers[0])) {
#ifdef QUARN_DEBUG_SUPPORT
            // The debugger took something in hand meanwhile: it sees the
            // pop of the current object come next, as after the native's
            // own return.
            if (debugWatching()) {
                ctx->thisStack.push(ctx->currentObject);
                ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(o));
                ctx->currentObject.length = 0;
                ctx->currentObject.flags = VT_OBJECT | ValueSlot::BORROWED;
                pc += forms::POP_AFTER_PUSHLOAD;
                NEXT();
            }
#endif
            pc += forms::CALL_ON_SLOT_LENGTH;
            NEXT();
        }
    }
    // pushload this: the old current object saved, the local's borrowed.
    ctx->thisStack.push(ctx->currentObject);
    ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(o));
    ctx->currentObject.length = 0;
    ctx->currentObject.flags = VT_OBJECT | ValueSlot::BORROWED;
    fusedArgc = argc;
    fusedRecord = record;
    fusedWord = word;
    if (!native) goto call_program_method;
    goto call_native_record;
}
form_CALL_ON_CAPTURED:
form_CALL_ON_MEMBER: {
    // The same with the object in a member or a captured variable of the
    // current object (a program class's instance), for a native's record or
    // a method of the program: the current object takes a root reference of
    // its own, under the slot's lock when it has one, as the pushload takes
    // it.
    Closesure* fs = ctx->frameStack;
    const uint8_t* call = code + pc + forms::CALL_AFTER_PUSHLOAD;
    const uint64_t argc = uint64_t(int64_t(int32_t(operandValueAt(call, 1))));
#ifdef QUARN_DEBUG_SUPPORT
    if (debugWatching()) goto op_PUSHLOAD_THIS_OPERAND;
#endif
    Class* self = currentProgramObject(ctx);
    if (self == nullptr || argc > fs->count - fs->frameBase || ctx->returnStack.count >= RETURN_STACK_LIMIT)
        goto op_PUSHLOAD_THIS_OPERAND;
    const ValueSlot* m;
    if (KIND(0) == OPK_OBJECT_PTR) {
        m = self->ownField(indexOf(VALUE(0)));
    } else {
        Closesure* captured = self->closure();
        m = captured ? captured->slot(uint32_t(indexOf(VALUE(0)))) : nullptr;
    }
    if (m == nullptr) goto op_PUSHLOAD_THIS_OPERAND;
    // A text in an unshared member (a String method on it), as on a local;
    // in a shared member (every member of a program's object is), the call
    // is made on a counted copy of it.  (The flags are read once for both.)
    const uint8_t memberFlags = m->flags;
    if ((memberFlags & ValueSlot::KIND_MASK) == VT_STRING && !ctx->currentObject.isShared()) {
        textReceiver = m;
        textEntry = indexOf(operandValueAt(call, 0));
        fusedArgc = argc;
        if ((memberFlags & ValueSlot::SHARED) == 0) goto call_on_text;
        goto call_on_member_text;
    }
    // A shared member is held by its spin word alone while the method is
    // found and the object counted: nothing here waits for another lock.
    // The form runs between two instructions, so no access of this thread
    // is marked already (see memberMarkedAtInstruction).
    const bool shared = (memberFlags & ValueSlot::SHARED) != 0;
    const MemberHold brief = shared ? holdMemberReadAtInstruction(ctx, *m) : MemberHold::NESTED;
    gcObject* o = m->object();
    const uint8_t* record = nullptr;
    const MethodTable* methods = nullptr;
    const int32_t entry = indexOf(operandValueAt(call, 0));
    uint32_t word = 0;
    if (isExactly<Class>(o)) {
        methods = static_cast<const Class*>(o)->words->instanceMethods;
        record = methods ? static_cast<const uint8_t*>(methods->entry(entry)) : nullptr;
        if (record != nullptr) word = instructionWord(record);
    }
    const bool native = word == RECORD_SYSCALL || word == RECORD_INTERFACE;
    // The quiet twin, as on a local: the member, unshared, is changed by
    // this thread only, and nothing the twin does runs program code.
    if (native && !shared) {
        if (QuietNative quiet = methods->quietEntry(entry)) {
            if (runQuietCall(fs, quiet, const_cast<ValueSlot*>(m), argc, &ctx->registers[0])) {
#ifdef QUARN_DEBUG_SUPPORT
                if (debugWatching()) {
                    addRootBy(ctx, o);
                    ctx->thisStack.push(ctx->currentObject);
                    ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(o));
                    ctx->currentObject.length = 0;
                    ctx->currentObject.flags = VT_OBJECT;
                    pc += forms::POP_AFTER_PUSHLOAD;
                    NEXT();
                }
#endif
                pc += forms::CALL_ON_SLOT_LENGTH;
                NEXT();
            }
        }
    }
    // A method of the program is entered as the call instruction enters it.
    const bool method = record != nullptr && !native;
    if (native || method) addRootBy(ctx, o);
    if (shared) releaseMemberRead(ctx, *m, brief);
    if (!native && !method) goto op_PUSHLOAD_THIS_OPERAND;
    ctx->thisStack.push(ctx->currentObject);
    ctx->currentObject.payload = uint64_t(reinterpret_cast<uintptr_t>(o));
    ctx->currentObject.length = 0;
    ctx->currentObject.flags = VT_OBJECT;
    fusedArgc = argc;
    fusedRecord = record;
    fusedWord = word;
    if (method) goto call_program_method;
    goto call_native_record;
}
call_on_text: {
    // A String method on a text in an unshared local or member of the
    // current object, the three instructions taken as one.  A native with a
    // quiet twin runs that on the text itself when it can; any other native
    // of String's table is called as the call instruction calls it, the
    // current object a counted copy of the text as the pushload leaves it.
    // Anything else runs the instructions one by one.
    Closesure* fs = ctx->frameStack;
    const MethodTable* methods;
    const uint8_t* record = stringNativeRecord(textEntry, methods);
    if (record == nullptr) goto op_PUSHLOAD_THIS_OPERAND;
    if (QuietNative quiet = methods->quietEntry(textEntry)) {
        if (runQuietCall(fs, quiet, const_cast<ValueSlot*>(textReceiver), fusedArgc, &ctx->registers[0])) {
#ifdef QUARN_DEBUG_SUPPORT
            // The debugger took something in hand meanwhile: it sees the
            // pop of the current object come next, as after the native's
            // own return.
            if (debugWatching()) {
                ctx->thisStack.push(ctx->currentObject);
                copyTextInto(ctx->currentObject, *textReceiver);
                pc += forms::POP_AFTER_PUSHLOAD;
                NEXT();
            }
#endif
            pc += forms::CALL_ON_SLOT_LENGTH;
            NEXT();
        }
    }
    ctx->thisStack.push(ctx->currentObject);
    copyTextInto(ctx->currentObject, *textReceiver);
    fusedRecord = record;
    fusedWord = instructionWord(record);
    goto call_native_record;
}
call_on_member_text: {
    // As call_on_text, on a copy of a shared member's text taken under the
    // member's hold: a quiet twin runs on the copy, which goes afterwards;
    // any other native of String's table gets the copy as its current
    // object, as the pushload would leave it.
    Closesure* fs = ctx->frameStack;
    const MethodTable* methods;
    const uint8_t* record = stringNativeRecord(textEntry, methods);
    if (record == nullptr) goto op_PUSHLOAD_THIS_OPERAND;
    ValueSlot copy;
    if (!copySharedText(ctx, copy, *textReceiver)) goto op_PUSHLOAD_THIS_OPERAND;
    if (QuietNative quiet = methods->quietEntry(textEntry)) {
        if (runQuietCall(fs, quiet, &copy, fusedArgc, &ctx->registers[0])) {
#ifdef QUARN_DEBUG_SUPPORT
            if (debugWatching()) {
                textAsCurrentObject(ctx, copy);
                pc += forms::POP_AFTER_PUSHLOAD;
                NEXT();
            }
#endif
            if ((uint8_t(copy.flags) & ValueSlot::BORROWED) == 0) StringBuffer::release(copy.text());
            pc += forms::CALL_ON_SLOT_LENGTH;
            NEXT();
        }
    }
    textAsCurrentObject(ctx, copy);
    fusedRecord = record;
    fusedWord = instructionWord(record);
    goto call_native_record;
}
call_program_method: {
    // call: the callee's frame over the arguments, the return address, pc
    // at the method's entry, or past it where the entry is the jump of the
    // method's slot to its body (taken as the call instruction takes it).
    Closesure* fs = ctx->frameStack;
    fs->pushFrame(fusedArgc);
    ctx->returnStack.push(uint64_t(pc + forms::POP_AFTER_PUSHLOAD));
    pc = int64_t(fusedRecord - code);
    if (fusedWord == OP_JMP) {
        pc += 16 + VALUE(0);
        // The body the slot's jump lands on (an instruction of the checked
        // code) begins by reserving its frame, as a method's body does: the
        // reservation is made here, one dispatch fewer.  A marked word is
        // no checkesp and is dispatched.
        if (instructionWord(code + pc) == OP_CHECKESP) {
            fs->reserve(uint64_t(VALUE(0)));
            pc += 16;
        }
    }
    NEXT();
}
call_native_record: {
    // call: the callee's frame over the arguments, the return address, pc
    // at the record.
    Closesure* fs = ctx->frameStack;
    const uint64_t argc = fusedArgc;
    const uint8_t* record = fusedRecord;
    const uint32_t word = fusedWord;
    fs->pushFrame(argc);
    ctx->returnStack.push(uint64_t(pc + forms::POP_AFTER_PUSHLOAD));
    pc = int64_t(record - code);
    op = word;
    SYNC(28);
    ++ctx->nativeDepth;
    callNativeRecord(ctx, record);
    --ctx->nativeDepth;
    // The native's return, as the record's own handler leaves it (the pop
    // of the current object follows it there).
    goto native_returned;
}
op_POP_THIS:
    if (ctx->thisStack.count) {
        ValueSlot& saved = ctx->thisStack.top();
        ValueSlot& current = ctx->currentObject;
        const uint8_t f = current.flags;
        if ((f & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_OBJECT && current.owner == nullptr) {
            // The current object's root reference goes (a borrowed one has
            // none); the saved value moves back with the reference it holds.
            auto* o = reinterpret_cast<gcObject*>(uintptr_t(current.payload));
            std::memcpy(static_cast<void*>(&current.payload), &saved.payload, sizeof current.payload);
            current.length = saved.length;
            current.flags = uint8_t(saved.flags);
            current.owner = saved.owner;
            --ctx->thisStack.count;
            if ((f & ValueSlot::BORROWED) == 0) dropRootBy(ctx, o);
        } else if ((f & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_STRING && current.owner == nullptr) {
            // A text's count goes (a literal or the empty text has none),
            // the saved value moves back as above.
            const char* text = current.text();
            std::memcpy(static_cast<void*>(&current.payload), &saved.payload, sizeof current.payload);
            current.length = saved.length;
            current.flags = uint8_t(saved.flags);
            current.owner = saved.owner;
            --ctx->thisStack.count;
            if ((f & ValueSlot::BORROWED) == 0 && text != nullptr) StringBuffer::release(text);
        } else {
            current.moveFrom(saved);
            --ctx->thisStack.count;
        }
    }
    pc += 4;
    NEXT();
op_THIS_TO_EAX: {
    // A constructor's last word: register 0 (a scalar, nothing or a
    // reference of its own) takes a counted copy of the current object, as
    // a move of an object reference stores it.
    ValueSlot& r0 = ctx->registers[0];
    const ValueSlot& self = ctx->currentObject;
    if ((self.flags & ~ValueSlot::BORROWED) == VT_OBJECT && holdsPlainOrObject(r0))
        storeDirect(r0, false, Value{self.payload, VT_OBJECT});
    else
        r0.assign(self);
    pc += 4;
    NEXT();
}

// ---- objects, members, arrays, casts ----
op_ALLOC:
    CALL_EXECUTOR(16, executeAlloc(ctx));
op_ALLOC_ARRAY0:
    CALL_EXECUTOR(4, executeAllocArray(ctx, op));
op_ALLOC_ARRAY1:
    CALL_EXECUTOR(16, executeAllocArray(ctx, op));
op_INITARRAY:
    CALL_EXECUTOR(40, executeAllocArray(ctx, op));
op_MEMBER:
    // A member read through a local or `this`: a scalar in line, the rest
    // (an object member, register 0 holding a reference) beside it.
    if (readHeldMemberInLine(ctx, code + pc)) {
        pc += 40;
        NEXT();
    }
    SYNC(40);
    // Through an object a member of this holds (`this.counter.lock`): its
    // own way first, which is where the executor would go for it.
    if (KIND(0) == OPK_OBJECT_PTR ? !memberThroughHeldMember(ctx, op, int32_t(VALUE(1)), int32_t(VALUE(2)))
                                  : !readHeldMember(ctx, code + pc))
        executeMember(ctx, op);
    RESUME();
    NEXT();
op_PROPERITES:
op_METHOD:
op_FUNCTION:
    CALL_EXECUTOR(40, executeMember(ctx, op));
op_FINC_PROP:
op_FDEC_PROP:
op_BINC_PROP:
op_BDEC_PROP:
    // The steps by operand kind: through a local, or through an object a
    // member of this holds, each its own form at once (the executor's first
    // tries); anything else, or what those forms leave, the executor.
    SYNC(40);
    if (KIND(0) == OPK_STACK ? !stepLocalMember(ctx, op)
                             : KIND(0) != OPK_OBJECT_PTR ||
                                   !memberThroughHeldMember(ctx, op, int32_t(VALUE(1)), int32_t(VALUE(2))))
        executeMember(ctx, op);
    RESUME();
    NEXT();
op_MOV_PROP:
    SYNC(52);
    if (!writeHeldMember(ctx)) executeMember(ctx, op);
    RESUME();
    NEXT();
op_SHL_PROP:
op_SHR_PROP:
op_ADD_PROP:
op_SUB_PROP:
op_MUL_PROP:
op_DIV_PROP:
op_MOD_PROP:
op_BITAND_PROP:
op_BITOR_PROP:
op_BITXOR_PROP:
    CALL_EXECUTOR(52, executeMember(ctx, op));
op_LOAD_ELEMENT:
    if (packedLoad(ctx, code + pc)) {
        pc += 28;
        NEXT();
    }
    goto element_general;
op_FINC_ELEM:
op_FDEC_ELEM:
op_BINC_ELEM:
op_BDEC_ELEM:
    if (packedStep(ctx, code + pc, op)) {
        pc += 28;
        NEXT();
    }
element_general:
    SYNC(28);
    if (!directElement(ctx, op, false)) executeElement(ctx, op);
    RESUME();
    NEXT();
// Each element instruction with a value tries its packed direct path at its
// own site, then the general path.
#define PACKED_OR_GENERAL(direct) \
    if (direct) {                 \
        pc += 40;                 \
        NEXT();                   \
    }                             \
    goto element_value_general;
op_MOV_ELEM:
    PACKED_OR_GENERAL(nilElementStoreAnyPlace(ctx, code + pc) || packedStore(ctx, code + pc))
op_SHL_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::SHL>(ctx, code + pc))
op_SHR_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::SHR>(ctx, code + pc))
op_ADD_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::ADD>(ctx, code + pc))
op_SUB_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::SUB>(ctx, code + pc))
op_MUL_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::MUL>(ctx, code + pc))
op_DIV_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::DIV>(ctx, code + pc))
op_MOD_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::MOD>(ctx, code + pc))
op_BITAND_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::AND>(ctx, code + pc))
op_BITOR_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::OR>(ctx, code + pc))
op_BITXOR_ELEM:
    PACKED_OR_GENERAL(packedCompound<element::XOR>(ctx, code + pc))
#undef PACKED_OR_GENERAL
element_value_general:
    SYNC(40);
    if (!directElement(ctx, op, true)) executeElement(ctx, op);
    RESUME();
    NEXT();
op_CAST2:
    SYNC(28);
    executeCast(ctx, op);
    pc = ctx->pc;
    NEXT();
op_CAST3:
    SYNC(40);
    executeCast(ctx, op);
    pc = ctx->pc;
    NEXT();

// ---- monitors ----
op_LOCK: {
    // The monitor form on an object held in an unshared frame slot, a
    // register, this or a member of this: taken where it lies, without the
    // executor's operand copy (pc is synchronised first: the lock may block,
    // and the debugger reads where a blocked thread stands).
    // On this, the entry takes no reference: the current object stays until
    // the method's scopes are undone (borrowed, its caller's local keeps it).
    const uint8_t* ip = code + pc;
    const ValueSlot* held = operandCell(ctx, ip, 0);
    const bool onThis = held == nullptr && ip[4] == OPK_THIS && VALUE(0) == 0;
    if (onThis) held = &ctx->currentObject;
    SYNC(16);
    bool taken = false;
    if (held != nullptr && (held->flags & ~(onThis ? ValueSlot::BORROWED : 0)) == VT_OBJECT) {
        // `synchronized (expr)` leaves the object in register 0 and the
        // block's first instruction often overwrites it at once: the entry
        // then takes the register's count over (see overwritesRegister0).
        // The debug shell does so while the debugger has nothing in hand
        // (see handedLockAllowed).
        if (held == &ctx->registers[0] && uint64_t(pc) + 16 + 8 <= formCount && handedLockAllowed() &&
            overwritesRegister0(ip + 16))
            taken = monitorLockHandedRegister(ctx, ctx->registers[0]);
        else
            taken = monitorLockObject(ctx, reinterpret_cast<gcObject*>(uintptr_t(held->payload)), onThis);
    } else if (ip[4] == OPK_OBJECT_PTR) {
        // `synchronized (lock)` on a field.
        const ValueSlot* member = ctx->currentObject.fieldRef(levelOf(VALUE(0)), indexOf(VALUE(0)));
        taken = member != nullptr && monitorLockMember(ctx, *member);
    }
    if (taken) {
        ctx->instructionLength = 0;
        pc += 16;
        NEXT();
    }
    // Anything else (and the exceptions for what is no monitor) the
    // executor reads and raises.
    executeMonitor(ctx, op);
    RESUME();
    NEXT();
}
// lock on register 0, the instruction after it overwriting the register:
// a free monitor (or one the thread holds already) taken in line, the entry
// taking the register's count over, as monitorLockHandedRegister does.  It
// cannot block, so pc need not be handed over.  Anything else, and the debug
// shell while the debugger has something in hand, go the opcode's way.
form_LOCK_HANDED:
    if (handedLockAllowed() && lockHandedRegisterAtOnce(ctx, ctx->registers[0])) {
        pc += forms::LOCK_LENGTH;
        NEXT_FORM();
    }
    op = OP_LOCK;
    goto op_LOCK;
op_UNLOCK:
    // Nothing to read: the top entry of the monitor stack is undone.
    if (!unlockAtOnce(ctx)) monitorUnlock(ctx);
    pc += 4;
    NEXT();
op_WAIT:
op_AWAIT:
op_NOTIFY:
op_NOTIFYALL:
op_LOCKREAD:
op_LOCKWRITE:
    CALL_EXECUTOR(16, executeMonitor(ctx, op));
op_UNLOCKREAD:
op_UNLOCKWRITE:
    CALL_EXECUTOR(4, executeMonitor(ctx, op));

// ---- calls and returns ----
op_CALL: {
    int64_t target;
    uint8_t k = KIND(0);
    if (k == OPK_OFFSET) {
        target = VALUE(0);
    } else if (k == OPK_REGISTER) {
        auto address = uintptr_t(ctx->registers[int32_t(VALUE(0))].payload);
        // Whatever the register holds: it must be a method entry or an
        // instruction of the loaded program.
        const CodeMap& map = ctx->runtime->codeMap;
        if (map.known() && !map.isCallTarget(reinterpret_cast<const uint8_t*>(address))) [[unlikely]]
            Context::damagedImage("call through a register to no method entry");
        target = int64_t(address - reinterpret_cast<uintptr_t>(code)) - pc - 28;
    } else if (const gcObject* self = reinterpret_cast<const gcObject*>(uintptr_t(ctx->currentObject.payload));
               k == OPK_METHOD_PTR && (uint8_t(ctx->currentObject.flags) & ~ValueSlot::BORROWED) == VT_OBJECT &&
               levelOf(VALUE(0)) == 0 && isExactly<Class>(self)) {
        // A method of the current object's own class: its table entry, read
        // from the class's shared words here (what Class::instanceMethod
        // answers at level 0) without the lookup through the slot.
        const MethodTable* table = static_cast<const Class*>(self)->words->instanceMethods;
        auto* entry = table ? static_cast<uint8_t*>(table->entry(indexOf(VALUE(0)))) : nullptr;
        target = entry == nullptr ? 0 : int64_t(reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(code)) - pc - 28;
    } else if (k == OPK_METHOD_PTR &&
               (uint8_t(ctx->currentObject.flags) & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) == VT_STRING &&
               levelOf(VALUE(0)) == 0 && keptClass(KEPT_STRING) != nullptr) {
        // A String method on a text: the entry of String's own table, as
        // the lookup through the slot finds it.
        auto* entry = static_cast<uint8_t*>(keptClass(KEPT_STRING)->instanceMethod(0, indexOf(VALUE(0))));
        target = entry == nullptr ? 0 : int64_t(reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(code)) - pc - 28;
    } else {
        SYNC(28);
        target = ctx->branchOffset(0);
    }
    Closesure* fs = ctx->frameStack;
    // The arguments are the caller's own top slots.
    if (uint64_t(int64_t(int32_t(VALUE(1)))) > fs->count - fs->frameBase) [[unlikely]]
        Context::damagedImage("call with more arguments than its frame holds");
    fs->pushFrame(uint64_t(int64_t(int32_t(VALUE(1)))));
    if (ctx->returnStack.count >= RETURN_STACK_LIMIT) {
        SYNC(28);
        ctx->raiseStackOverflow();
        RESUME();
        NEXT();
    }
    ctx->returnStack.push(uint64_t(pc + 28));
    pc += 28 + target;
    {
        // A call through a function's slot lands on the slot's jump to the
        // body: it is taken here, one dispatch fewer, unless it carries a
        // mark or the debug hook would stop at it.
        uint32_t word = instructionWord(code + pc);
        if (word == OP_JMP) {
#ifdef QUARN_DEBUG_SUPPORT
            if (debugWatching() && debugAttention(ctx, word) && debugFetchHook) NEXT();
#endif
            pc += 16 + VALUE(0);
            // The body begins by reserving its frame: made here, as the
            // call on a held object makes it (a marked word is no checkesp
            // and is dispatched; the debug shell dispatches it while the
            // debugger has something in hand).
#ifdef QUARN_DEBUG_SUPPORT
            if (debugWatching()) NEXT();
#endif
            if (instructionWord(code + pc) == OP_CHECKESP) {
                fs->reserve(uint64_t(VALUE(0)));
                pc += 16;
            }
        }
        // A method entry that is a built-in native's record (outside the
        // decoded code, so a dispatch would read its word again): the native
        // runs from here.  (The debug shell dispatches it while the debugger
        // has something in hand, for the fetch hook.)
        else if (word == RECORD_SYSCALL || word == RECORD_INTERFACE) {
#ifdef QUARN_DEBUG_SUPPORT
            if (debugWatching()) NEXT();
#endif
            op = word;
            goto native_record;
        }
    }
    NEXT();
}
op_ENTRY: {
    ctx->frameStack->capture(programArguments);
    ctx->frameStack->pushFrame(1);
    if (ctx->returnStack.count >= RETURN_STACK_LIMIT) {
        SYNC(16);
        ctx->raiseStackOverflow();
        RESUME();
        NEXT();
    }
    SYNC(16);
    int64_t target = ctx->branchOffset(0);
    ctx->returnStack.push(uint64_t(pc + 16));
    pc += 16 + target;
    ctx->instructionLength = 0;
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.stopAtEntry && debugAgent.stopAtEntry()) ctx->armEntryStop();
#endif
    NEXT();
}
op_RET:
    ctx->frameStack->pop();
    goto do_return;
op_RET_DELESP: {
    Closesure* dropped = ctx->frameStack;
    if (ctx->escapedFrames.count) {
        ctx->frameStack = ctx->escapedFrames.items[--ctx->escapedFrames.count];
        dropped->shed();
        gcObject::removeReference(dropped, ctx);
    }
    goto do_return;
}
op_RET_THIS:
    ctx->frameStack->pop();
    if (ctx->currentObject.isBorrowed() && ctx->currentObject.kind() == VT_OBJECT) {
        // Register 0 outlives the call: it takes a reference of its own.
        addRootBy(ctx, ctx->currentObject.object());
        ctx->currentObject.flags &= uint8_t(~ValueSlot::BORROWED);
    }
    moveIntoSlot(ctx->registers[0], ctx->currentObject);
    if (ctx->thisStack.count) {
        moveIntoSlot(ctx->currentObject, ctx->thisStack.top());
        --ctx->thisStack.count;
    }
    goto do_return;
do_return:
    if (ctx->returnStack.count > ctx->entryMarker) {
        pc = int64_t(ctx->returnStack.items[--ctx->returnStack.count]);
#ifdef QUARN_DEBUG_SUPPORT
        // A step out ends right after the return that leaves the method.
        if (debugWatching() && debugFetchHook && ctx->stepMode.load(std::memory_order_relaxed) != STEP_NONE &&
            (op == OP_RET || op == OP_RET_DELESP)) {
            ctx->pc = pc;
            if (ctx->stepCheck(5)) {
                ctx->pauseRequest = 1;
                ctx->debugStop(false);
            }
            pc = ctx->pc;
        }
#endif
        NEXT();
    }
    ctx->pc = pc;
    ctx->returnToCaller();
    ctx->pc = pc;
    return 0;
op_SYSCALL:
op_NATIVE_CALL: {
    if (op == OP_NATIVE_CALL) {
        SYNC(16);
        ++ctx->nativeDepth;
        ctx->callModuleFunction();
        --ctx->nativeDepth;
    } else {
    // A call landing on a native's record comes here straight (op_CALL).
    native_record:
        SYNC(28);
        ++ctx->nativeDepth;
        callNativeRecord(ctx, code + pc);
        --ctx->nativeDepth;
    }
native_returned:
    ctx->frameStack->pop();
    if (ctx->unwinding) {
        // Caught here (pc at the catch), or on its way out: pc is then at
        // the exception word, which ends this run (or a counted loop of it).
        ctx->throwPending();
        pc = ctx->pc;
        ctx->instructionLength = 0;
        NEXT();
    }
    ctx->instructionLength = 0;
    // Back in the caller, a method call on an object goes on with the
    // restore of the current object: run here, without a dispatch (the debug
    // shell dispatches it while the debugger has something in hand).
    if (ctx->returnStack.count > ctx->entryMarker) {
        pc = int64_t(ctx->returnStack.items[--ctx->returnStack.count]);
#ifdef QUARN_DEBUG_SUPPORT
        if (debugWatching()) NEXT();
#endif
        if (instructionWord(code + pc) == OP_POP_THIS) {
            op = OP_POP_THIS;
            goto op_POP_THIS;
        }
        NEXT();
    }
    goto do_return;
}
op_INTERRUPT: {
    SYNC(16);
    char text[64];
    std::snprintf(text, sizeof text, "Interrupt Exception:%d", int32_t(VALUE(0)));
    ctx->raiseIllegalArgumentText(text);
    RESUME();
    NEXT();
}
op_THROW: {
    SYNC(16);
    // An object in an unshared frame slot or register is thrown from where
    // it lies: throwValue copies it into the pending exception before any
    // unwinding.
    ValueSlot t;
    ValueSlot* thrown = operandCell(ctx, code + pc, 0);
    if (thrown == nullptr || thrown->flags != VT_OBJECT) {
        ctx->readOperand(0, t);
        thrown = &t;
    }
    ctx->throwValue(*thrown);
    t.clear();
    pc = ctx->pc;
    ctx->instructionLength = 0;
    NEXT();
}

// ---- try regions ----
op_MAPSEH:
    // A region's catch entries and its entry, in the decoded code, run as
    // one (the debug shell runs them one by one while the debugger has
    // something in hand).
    if (uint64_t(pc) < formCount) {
#ifdef QUARN_DEBUG_SUPPORT
        if (!debugWatching())
#endif
        {
            if (const uint64_t ran = tryRegionEntered(ctx, code + pc)) {
                pc += int64_t(ran);
                NEXT();
            }
        }
    }
    CALL_EXECUTOR(28, ctx->pendingHandlers->addCatch(ctx));
op_INST_SEH:
    enterPendingRegion(ctx);
    pc += 16;
    NEXT();
op_UIST_SEH:
    // Left normally: nothing is kept for the finally's end.
    if (int32_t(VALUE(0)) == REASON_NORMAL) {
        CALL_EXECUTOR(16, ctx->leaveTryRegion(true));
    }
    CALL_EXECUTOR(16, ctx->leaveTryRegion(false));
op_SETJF: {
    int32_t reason = int32_t(VALUE(0));
    if (ctx->reasonStack.count) ctx->reasonStack.top() = reason;
    ctx->keepForFinally(reason);
    pc += 16;
    NEXT();
}
op_SETEF:
    if (finallyEndedPlainly(ctx)) {
        pc += 4;
        NEXT();
    }
    CALL_EXECUTOR(4, ctx->endFinally());

// ---- counted loops ----
op_JLOOP: {
    // The body runs in this same run, one level of native depth deeper (as
    // if it were a nested run); the markers come back to loop_test.
    SYNC(88);
    CountedLoopState& l = ctx->pushLoop();
    ++ctx->nativeDepth;
    l.kindVar = KIND(0);
    l.kindCounter = KIND(3);
    l.valueVar = VALUE(0);
    l.valueCounter = VALUE(3);
    l.comparison = VALUE(2);
    l.step = VALUE(4) == 1 ? 1 : -1;
    l.body = pc + 88;
    l.exitPc = l.body + VALUE(5);
    l.returnPc = l.body + VALUE(6);
    l.var = ctx->operandSlot(0);
    l.counter = ctx->operandSlot(3);
    l.predicateKind = l.predicateLimitKind = 0xFF;
    // A bound held in a variable is read again before every pass, since the
    // body may change it, as the condition it stands for would see.
    l.kindLimit = KIND(1);
    l.valueLimit = VALUE(1);
    l.limitSlot = ctx->operandSlot(1);
    if (l.limitSlot == nullptr) ctx->readOperand(1, l.limit);
    // The outcomes of the comparison (below, equal, above the bound) under
    // which each comparison code goes on: ==, !=, <, >, <=, >=.
    static constexpr uint8_t LOCAL_HOLDS[6] = {0b010, 0b101, 0b001, 0b100, 0b011, 0b110};
    l.localHolds = l.kindVar == OPK_STACK && l.kindCounter == OPK_STACK && l.valueVar == l.valueCounter &&
                           uint64_t(l.comparison) <= 5
                       ? LOCAL_HOLDS[l.comparison]
                       : 0;
    ctx->instructionLength = 0;
    goto loop_test;
}

#undef KIND
#undef VALUE
#undef SYNC
#undef RESUME
#undef CALL_EXECUTOR
#undef DIRECT_OR_EXECUTE
#undef NEXT
#undef NEXT_FORM
#undef NEXT_ANY
#undef NEXT_WORD
#undef DEBUG_FETCH
#undef DEBUG_WATCH
#undef FORM_HANDLER
#undef FORM_LOCATIONS
#undef UPDATE_FORMS
#undef UPDATE_SECONDS
#undef FORM_SECONDS
#undef FORM_PAIRS_OWN2
#undef FORM_PAIRS_LOCAL2
#undef FORM_PAIRS_OWN1
#undef MEMBER_READ_FORMS
#undef MEMBER_STORE_VALUES
#undef MEMBER_STORE_FORMS
}

}  // namespace

#ifdef QUARN_DEBUG_SUPPORT
void debugWatchChanged() { dispatchTables.apply(); }
#endif

int32_t Context::run() {
    ++activeRuns;
    int32_t r = runLoop(this);
    --activeRuns;
    return r;
}

int32_t Context::runCountedLoop() {
    ++nativeDepth;
    int32_t r = countedLoop(this);
    --nativeDepth;
    return r;
}

void Context::endFinally() {
    finallyReason = reasonStack.count ? reasonStack.items[--reasonStack.count] : 0;
    restoreRegister4();
    if (finallyReason != REASON_RETURN && finallyReason != REASON_EXCEPTION) return;
    if (frameStack->count <= frameStack->frameBase) return;
    ValueSlot& kept = frameStack->slots[frameStack->count - 1];
    if (finallyReason == REASON_RETURN) {
        registers[0].assign(kept);
    } else {
        // The exception goes on: the throw after the jex carries its report.
        pendingException.assign(kept);
        finallyRethrow = true;
    }
    frameStack->truncate(frameStack->count - 1);
}

}  // namespace quarnvm
