// The value cell of the virtual machine: registers, frame entries, members,
// statics and native arguments are all ValueSlots.  A slot holds a tagged value
// (kind, 8-byte payload, string length) and the owner object whose member it
// is, which decides how an object reference in it is counted.  Shared slots
// (globals, members) carry their own reader/writer lock inside the cell.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "forceinline.h"
#include "nysanitizer.h"
#include "nystring.h"
#include "vmcontract.h"

#ifdef NY_THREAD_CHECKED
// The thread checker's own calls for a read it is to leave unchecked.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace quarnvm {

class gcObject;
class Object;
class Context;
class Closesure;

// The reference-counted text behind string values.  The slot's payload points
// at the text; the count sits in the word before it.  The debug shell adds
// the block's size in a second word and keeps process-wide totals for the
// debugger's heap statistics: a text of n bytes takes n + 17 bytes there,
// n + 9 in the release shell.
// The checked builds keep no let-go text blocks (see StringBuffer::allocate).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_KEEP_TEXT_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARN_KEEP_TEXT_BLOCKS 0
#endif
#endif
#ifndef QUARN_KEEP_TEXT_BLOCKS
#define QUARN_KEEP_TEXT_BLOCKS 1
#endif

struct StringBuffer {
    // Whether each thread keeps the small blocks of its let-go texts for
    // its next ones.
    static constexpr bool KEEPS_LET_GO_BLOCKS = QUARN_KEEP_TEXT_BLOCKS;
#ifdef QUARN_DEBUG_SUPPORT
    static constexpr uint64_t HEADER_BYTES = 16;
#else
    static constexpr uint64_t HEADER_BYTES = 8;
#endif
    static char* allocate(uint64_t length);  // count 1, NUL written at text[length]; null without memory
    // The count is the first header word in both shells, right before the
    // text in the release one: the counting is inline, only the last
    // release calls out to free the block.
    static void retain(const char* text) { countOf(text).fetch_add(1, std::memory_order_relaxed); }
    static void release(const char* text) {
        if ((countOf(text).fetch_sub(1, std::memory_order_acq_rel) & ~NUL_FREE_MARK) == 1) freeBlock(text);
    }
    static int64_t count(const char* text) { return countOf(text).load(std::memory_order_relaxed) & ~NUL_FREE_MARK; }
    // A mark kept beside the count: the text holds no NUL byte.  Set on a
    // buffer just made, before any slot holds it (texts never change after),
    // so a plain store will do.
    static void markNulFree(char* text) {
        std::atomic<int64_t>& c = countOf(text);
        c.store(c.load(std::memory_order_relaxed) | NUL_FREE_MARK, std::memory_order_relaxed);
    }
    static bool nulFree(const char* text) { return (countOf(text).load(std::memory_order_relaxed) & NUL_FREE_MARK) != 0; }
#ifdef QUARN_DEBUG_SUPPORT
    // Process-wide totals of live buffers: bytes (length + 17 each) and buffers.
    static int64_t liveBytes();
    static int64_t liveBuffers();
#endif

private:
    // The no-NUL mark lies in a high bit of the count word, far above any
    // count: retain and release move the count below it.
    static constexpr int64_t NUL_FREE_MARK = int64_t(1) << 62;
    static std::atomic<int64_t>& countOf(const char* text) {
        return *reinterpret_cast<std::atomic<int64_t>*>(const_cast<char*>(text) - HEADER_BYTES);
    }
    static void freeBlock(const char* text);  // after the last release
};

// What a take-out left to release once every slot lock is dropped.
struct PendingRelease {
    // An owned object reference whose owner edge is gone already: only its
    // count is left to drop.
    static constexpr int OWNED_COUNT = 0x100;
    uint64_t payload = 0;
    gcObject* owner = nullptr;
    int what = 0;  // 0 nothing, 8 a string buffer, 10 an object reference, or OWNED_COUNT

    void run();
};

// The flags byte of a slot.  The shared bit is tested before any lock is
// taken while a locked writer may be changing the kind bits of the same
// byte, so the byte is read and written as a (relaxed) atomic; changes
// themselves are made by the slot's lock holder, or by the one thread that
// can reach an unshared slot.
struct SlotFlags {
    std::atomic<uint8_t> bits{0};

    QUARN_FORCE_INLINE operator uint8_t() const { return bits.load(std::memory_order_relaxed); }
    QUARN_FORCE_INLINE SlotFlags& operator=(uint8_t v) {
        bits.store(v, std::memory_order_relaxed);
        return *this;
    }
    QUARN_FORCE_INLINE SlotFlags& operator=(const SlotFlags& other) { return *this = uint8_t(other); }
    QUARN_FORCE_INLINE SlotFlags& operator|=(uint8_t v) { return *this = uint8_t(uint8_t(*this) | v); }
    QUARN_FORCE_INLINE SlotFlags& operator&=(uint8_t v) { return *this = uint8_t(uint8_t(*this) & v); }
};

class ValueSlot {
public:
    static constexpr uint8_t KIND_MASK = 0x0F;
    // Not counted: a string pointing at a literal, or an object reference
    // some other slot keeps alive for as long as this one holds it (the
    // current object of a call on a local).  Take-outs let nothing go for
    // it, and copies of it are counted as any copy.
    static constexpr uint8_t BORROWED = 0x10;
    static constexpr uint8_t SHARED = 0x20;

    std::atomic<int32_t> readers{0};
    std::atomic<uint16_t> spin{0};
    // Odd while a writer holds the slot, moved on by each writer when it
    // lets go: a reader that finds the same even value before and after it
    // copies the flags and payload saw no writer at work (see peekScalar).
    // It lies in what was padding, so a slot keeps its 32 bytes; sixteen
    // bits wrap only after 32768 whole writes of the one slot between a
    // reader's two readings a few instructions apart.
    std::atomic<uint16_t> version{0};
    uint64_t payload = 0;
    SlotFlags flags;
    uint32_t length = 0;
    gcObject* owner = nullptr;

    ValueSlot() = default;
    ~ValueSlot() = default;  // releases nothing: owners clear their slots first
    // Writes a fresh slot over raw storage (a stack slot reserved or a
    // register saved): no reader, holder or writer, the given payload and
    // flags, no length, and its owner; each field stored once, with no
    // constructor run first.
    QUARN_FORCE_INLINE void initFresh(uint64_t bits, uint8_t slotFlags, gcObject* slotOwner) {
        readers.store(0, std::memory_order_relaxed);
        spin.store(0, std::memory_order_relaxed);
        version.store(0, std::memory_order_relaxed);
        payload = bits;
        flags = slotFlags;
        length = 0;
        owner = slotOwner;
    }
    ValueSlot(const ValueSlot&) = delete;
    ValueSlot& operator=(const ValueSlot&) = delete;

    // ---- raw state ----
    QUARN_FORCE_INLINE uint8_t kind() const { return flags & KIND_MASK; }
    QUARN_FORCE_INLINE bool isShared() const { return flags & SHARED; }
    QUARN_FORCE_INLINE bool isBorrowed() const { return flags & BORROWED; }
    void markShared() { flags |= SHARED; }
    void setOwner(gcObject* o) { owner = o; }
    QUARN_FORCE_INLINE void setKind(uint8_t k) { flags = uint8_t((uint8_t(flags) & ~KIND_MASK) | (k & KIND_MASK)); }
    void setObjectRaw(gcObject* object);
    void initObject(gcObject* owner, gcObject* object);

    // ---- typed reads (payload at the kind's width) ----
    int64_t asLong() const { return int64_t(payload); }
    int32_t asInt() const { return int32_t(uint32_t(payload)); }
    double asDouble() const {
        double d;
        std::memcpy(&d, &payload, sizeof d);
        return d;
    }
    // The integer value by the kind's width and signedness (byte and char
    // unsigned, short, int and long signed); 0 for other kinds.
    int64_t integerValue() const {
        switch (kind()) {
            case VT_BYTE: return int64_t(uint8_t(payload));
            case VT_CHAR: return int64_t(uint16_t(payload));
            case VT_SHORT: return int64_t(int16_t(uint16_t(payload)));
            case VT_INT: return int64_t(int32_t(uint32_t(payload)));
            case VT_LONG: return int64_t(payload);
            default: return 0;
        }
    }
    bool asBool() const { return uint8_t(payload) != 0; }
    const char* text() const { return reinterpret_cast<const char*>(uintptr_t(payload)); }
    QUARN_FORCE_INLINE gcObject* object() const { return kind() == VT_OBJECT ? reinterpret_cast<gcObject*>(uintptr_t(payload)) : nullptr; }
    Object* asObject() const;

    // ---- typed setters ----
    void setByte(int64_t v);
    void setChar(int64_t v);
    void setShort(int64_t v);
    void setInt(int64_t v);
    void setLong(int64_t v);
    void setDouble(double v);
    void setBool(int64_t v);
    void setWord(int64_t v);
    void setObject(gcObject* owner, gcObject* object);
    void setObjectRef(gcObject* object);
    // False, the slot unchanged, for a length over 0xFFFFFFFF or when no
    // buffer can be had.
    bool setString(const char* text, uint64_t length);
    bool setStringFrom(const nystl::nystring& s) { return setString(s.data, s.length); }
    // Takes a buffer of StringBuffer::allocate (its one count passes to the
    // slot) holding `length` bytes, at most 0xFFFFFFFF; a null buffer for
    // the empty text.  Nothing is copied.
    // An unshared slot holding a scalar, nothing or a text (what a native's
    // result slot holds nearly always) takes a made text inline, letting go
    // of a counted text it held once the new one is in place.
    QUARN_FORCE_INLINE void setStringBuffer(char* buffer, uint32_t len) {
        const uint8_t f = flags;
        if (len != 0 && (f & SHARED) == 0 && (f & KIND_MASK) <= VT_STRING) {
            const char* held = (f & (KIND_MASK | BORROWED)) == VT_STRING ? text() : nullptr;
            payload = uint64_t(reinterpret_cast<uintptr_t>(buffer));
            length = len;
            flags = uint8_t((f & ~(KIND_MASK | BORROWED)) | VT_STRING);
            if (held != nullptr) StringBuffer::release(held);
            return;
        }
        setStringBufferGeneral(buffer, len);
    }
    void setStringBufferGeneral(char* buffer, uint32_t length);
    void setStringLiteral(const char* text, uint32_t length);
    void clear();

    // ---- take-out policies (run with the slot locked) ----
    using TakeOutPolicy = void (ValueSlot::*)(PendingRelease&);
    void takeOut(PendingRelease& out);
    void takeOutKeepKind(PendingRelease& out);
    void takeOutString(PendingRelease& out);
    void forget(PendingRelease& out);

    // ---- assignment family ----
    void assignWith(const ValueSlot& source, TakeOutPolicy policy);
    void assign(const ValueSlot& source) {
        if (!copyScalar(source)) assignWith(source, &ValueSlot::takeOut);
    }
    // What assign does for a plain scalar (or nothing) stored over a slot
    // that holds no string or object, neither slot shared: kind and value
    // copied, with no lock to take and nothing to let go.  False, the slot
    // unchanged, for every other case.
    bool copyScalar(const ValueSlot& source) {
        const uint8_t s = source.flags, d = flags;
        const uint8_t sk = s & KIND_MASK, dk = d & KIND_MASK;
        if (((s | d) & SHARED) != 0 || sk > VT_BOOL || dk == VT_STRING || dk == VT_OBJECT) return false;
        uint64_t v = source.payload;
        if (sk == VT_BYTE) v = uint8_t(v);
        else if (sk == VT_CHAR || sk == VT_SHORT) v = uint16_t(v);
        else if (sk == VT_INT) v = uint32_t(v);
        flags = uint8_t((d & ~(KIND_MASK | BORROWED)) | sk);
        payload = v;
        return true;
    }
    // What assign does, from an unshared source into an unshared slot that
    // other threads reach only through a hold its caller has (an element of
    // a text or object array): what the slot held is handed back in `old`,
    // to go once that hold is let go.
    void assignHeld(const ValueSlot& source, PendingRelease& old) {
        if (!copyScalar(source)) storeTakingOut(source, &ValueSlot::takeOut, old);
    }
    // A copy of this unshared slot, which another thread may store over
    // only under a hold its caller has (as above), into `out`, an empty
    // unshared slot of no owner: a text or object counted for out (a root
    // reference), as a copy into such a slot counts it.
    void copyCountedInto(ValueSlot& out) const;
    void assignField(const ValueSlot& source) { assignWith(source, &ValueSlot::takeOutKeepKind); }
    void assignFresh(const ValueSlot& source) { assignWith(source, &ValueSlot::forget); }
    void assignOwned(gcObject* owner, const ValueSlot& source);

    ValueSlot& copyShallow(const ValueSlot& source);
    void moveFrom(ValueSlot& source);
    void moveFromKeepObject(ValueSlot& source);  // the variant taking out with takeOutString

    // ---- locks (only a shared slot is ever locked) ----
    // The spin word guards the readers count: a writer takes the slot when
    // it finds no reader (readers -1 while it holds it), a reader counts
    // itself in once no writer holds it.  Every member access takes one, so
    // the case where nobody else holds the slot is taken here, in line; the
    // waiting is beside it (valueslot.cpp).
    //
    // A writer also marks the version odd for as long as it holds the slot,
    // before it changes anything, and moves it to the next even value as it
    // lets go; the version is written by the lock holder alone, so both are
    // plain stores.
    void lockWrite() {
        uint16_t free = 0;
        if (spin.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed) &&
            writeFromSpin())
            return;
        lockWriteWaiting();
    }
    // With the spin word held: takes the slot for writing when no reader is
    // in, and lets go of the spin word either way.
    bool writeFromSpin() {
        if (readers.load(std::memory_order_acquire) != 0) {
            spin.store(0, std::memory_order_release);
            return false;
        }
        readers.store(-1, std::memory_order_relaxed);
        spin.store(0, std::memory_order_release);
        beginChange();
        return true;
    }
    // The write lock only if it can be had at once (no reader in, no
    // writer, the spin word free); false, nothing held, otherwise.
    bool tryLockWrite() {
        uint16_t free = 0;
        return spin.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed) &&
               writeFromSpin();
    }
    void unlockWrite() {
        // Odd since lockWrite: the next even value.
        version.store(uint16_t(version.load(std::memory_order_relaxed) + 1), std::memory_order_release);
        readers.store(0, std::memory_order_release);
    }
    void lockRead() const {
        auto* self = const_cast<ValueSlot*>(this);
        uint16_t free = 0;
        if (!self->spin.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            self->takeSpinWaiting();
        // Holding the spin word, as a reader waits for a writer to go.
        if (self->readers.load(std::memory_order_acquire) == -1) waitForWriter();
        self->readers.fetch_add(1, std::memory_order_acq_rel);
        self->spin.store(0, std::memory_order_release);
    }
    void unlockRead() const { const_cast<ValueSlot*>(this)->readers.fetch_sub(1, std::memory_order_acq_rel); }

    // The flags and payload of a shared slot copied without taking it, for a
    // reader that wants a plain scalar: true when the copy is one state the
    // slot was in (no writer held the slot or let it go between the two
    // readings of the version), false when the caller must take the read
    // lock.  Nothing is written, so readers of a member no longer contend
    // for its lock words.  The copy is checked, never trusted before the
    // check: it may be torn while a writer is at work, and only a plain
    // scalar may be used this way, since a reference or a text read without
    // the lock may be let go before it is counted.
    [[gnu::always_inline]] bool peekScalar(uint8_t& f, uint64_t& bits) const {
        const uint16_t before = version.load(std::memory_order_acquire);
        f = flags;
        bits = peekPayload();
        std::atomic_thread_fence(std::memory_order_acquire);
        return (before & 1) == 0 && version.load(std::memory_order_relaxed) == before;
    }

    // A short read of a shared slot: the spin word alone is taken (one
    // atomic operation), which keeps any writer out while the caller reads
    // and counts what the slot holds; readers holding the read lock may
    // stay, they change nothing.  False, nothing held, when a writer holds
    // the slot or the spin word is busy: the caller takes the read lock.
    [[gnu::always_inline]] bool tryHoldShort() const {
        auto* self = const_cast<ValueSlot*>(this);
        uint16_t free = 0;
        if (!self->spin.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        if (readers.load(std::memory_order_acquire) == -1) {
            self->spin.store(0, std::memory_order_release);
            return false;
        }
        return true;
    }
    void releaseShort() const { const_cast<ValueSlot*>(this)->spin.store(0, std::memory_order_release); }

    // A short write of a plain scalar into a shared slot: the spin word alone
    // is taken (one atomic operation) when no reader holds the slot, which
    // keeps every other writer and locking reader out, and the version is
    // marked odd for the unlocked readers before anything changes.
    // endShortWrite moves the version on and lets go.  False, nothing held,
    // when the spin word is busy or the slot is held: the caller takes the
    // write lock.
    [[gnu::always_inline]] bool tryShortWrite() {
        uint16_t free = 0;
        if (!spin.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
        if (readers.load(std::memory_order_acquire) != 0) {
            spin.store(0, std::memory_order_release);
            return false;
        }
        beginChange();
        return true;
    }
    [[gnu::always_inline]] void endShortWrite() {
        version.store(uint16_t(version.load(std::memory_order_relaxed) + 1), std::memory_order_release);
        spin.store(0, std::memory_order_release);
    }

    // ---- forwarders to the held object ----
    bool holdsClass() const;
    void* staticMethod(int32_t level, int32_t index) const;
    void* instanceMethod(int32_t level, int32_t index) const;
    bool setField(int32_t level, int32_t index, ValueSlot& value);
    bool setStaticField(int32_t level, int32_t index, ValueSlot& value);
    ValueSlot* fieldRef(int32_t level, int32_t index) const;
    ValueSlot* staticFieldRef(int32_t level, int32_t index) const;
    ValueSlot* anonymousFieldRef(int32_t level, int32_t index) const;
    ValueSlot* capturedRef(int32_t level, int32_t index) const;
    void storeThis(Context* ctx, int32_t level, ValueSlot& target) const;
    void bindClosure(Closesure* closure);
    Object* sideEntry(Context* ctx, uint32_t index) const;
    void setSideEntry(Context* ctx, uint32_t index, Object* object);
    void lockArray(Context* ctx) const;
    void unlockArray(Context* ctx);

    // ---- raw accessors for foreign calls ----
    uint64_t rawPointer() const { return payload; }
    int64_t rawInt() const { return int64_t(int32_t(uint32_t(payload))); }
    uint32_t rawHighWord() const { return uint32_t(payload >> 32); }
    void* dataPointer();
    void* objectPointer() const;

    // ---- casts ----
    void castTo(Context* ctx, const ValueSlot& classSlot, ValueSlot& destination);
    void castToArray(Context* ctx, const ValueSlot& classSlot, int32_t depth, ValueSlot& destination);
    bool isArrayOf(Context* ctx, const ValueSlot& classSlot, int32_t depth, ValueSlot& destination) const;

    // ---- typed value operations (arithmetic.cpp) ----
    // Non-compound forms write the result only; assign forms and increments
    // change a in place (in a's kind) and copy the new (post forms: the old)
    // value into the result.  Operands of kinds they do not handle leave
    // everything unchanged.
    static void add(const ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void subtract(const ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void multiply(const ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void divide(const ValueSlot& a, Context* ctx, const ValueSlot& b, ValueSlot& result);
    static void modulo(const ValueSlot& a, Context* ctx, int64_t n, ValueSlot& result);
    static void shiftLeft(const ValueSlot& a, int32_t count, ValueSlot& result);
    static void shiftRight(const ValueSlot& a, int32_t count, ValueSlot& result);
    static void bitAnd(const ValueSlot& a, int64_t n, ValueSlot& result);
    static void bitOr(const ValueSlot& a, int64_t n, ValueSlot& result);
    static void bitXor(const ValueSlot& a, int64_t n, ValueSlot& result);
    static void addAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void subtractAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void multiplyAssign(ValueSlot& a, const ValueSlot& b, ValueSlot& result);
    static void divideAssign(ValueSlot& a, Context* ctx, const ValueSlot& b, ValueSlot& result);
    static void moduloAssign(ValueSlot& a, Context* ctx, int64_t n, ValueSlot& result);
    static void shiftLeftAssign(ValueSlot& a, int32_t count, ValueSlot& result);
    static void shiftRightAssign(ValueSlot& a, int32_t count, ValueSlot& result);
    static void bitAndAssign(ValueSlot& a, int64_t n, ValueSlot& result);
    static void bitOrAssign(ValueSlot& a, int64_t n, ValueSlot& result);
    static void bitXorAssign(ValueSlot& a, int64_t n, ValueSlot& result);
    static void preIncrement(ValueSlot& a, ValueSlot& result);
    static void preDecrement(ValueSlot& a, ValueSlot& result);
    static void postIncrement(ValueSlot& a, ValueSlot& result);
    static void postDecrement(ValueSlot& a, ValueSlot& result);
    // Sets the slot to the value in the kind (1 to 6).
    void setNumber(uint8_t kind, int64_t integer, double real);

    // The shared empty literal every zero-length string value points at.
    static const char* emptyLiteral();

    // What a copy of the text this slot holds takes (its length is this
    // slot's): a counted buffer gets a count of its own (`extra` more for
    // further copies), a literal stays uncounted (borrowed), an empty
    // counted text becomes the empty literal.
    struct TextCopy {
        uint64_t payload;
        uint8_t flags;
    };
    QUARN_FORCE_INLINE TextCopy copyText(int extra = 0) const {
        if (isBorrowed()) return {payload, uint8_t(VT_STRING | BORROWED)};
        if (length == 0) return {uint64_t(reinterpret_cast<uintptr_t>(emptyLiteral())), uint8_t(VT_STRING | BORROWED)};
        for (int n = 0; n <= extra; ++n) StringBuffer::retain(text());
        return {payload, uint8_t(VT_STRING)};
    }

    // A scalar kind (below VT_STRING) and its bits, stored as they are.
    void setScalar(uint8_t kind, uint64_t bits);

private:
    // The stores of assignWith with the source's and this slot's locks
    // held: what the policy takes out goes into `old`.
    void storeTakingOut(const ValueSlot& source, TakeOutPolicy policy, PendingRelease& old);
    void storeObject(gcObject* object);  // payload, kind 10 and one reference by the owner
    QUARN_FORCE_INLINE void beginChange() {
        version.store(uint16_t(version.load(std::memory_order_relaxed) | 1), std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    // The payload as an unlocked reader sees it.  A writer stores it
    // plainly under the lock; the race is the one peekScalar checks for
    // (the version tells a torn or changing copy), so the thread checker is
    // told to leave this one read alone.
    [[gnu::always_inline]] uint64_t peekPayload() const {
#ifdef NY_THREAD_CHECKED
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        const uint64_t bits = __atomic_load_n(&payload, __ATOMIC_RELAXED);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        return bits;
#else
        return __atomic_load_n(&payload, __ATOMIC_RELAXED);
#endif
    }
    // The waiting halves of the locks above.
    void lockWriteWaiting();
    void takeSpinWaiting();
    void waitForWriter() const;
};

static_assert(sizeof(ValueSlot) == 32, "value arrays and member tables are plain arrays of 32-byte cells");

// A double truncated toward zero into a signed integer of the width; NaN and
// values out of range give the most negative value of that width.
int32_t truncateToInt32(double d);
int64_t truncateToInt64(double d);

// Stores the source into the destination by the destination's kind after the
// take-out (its kind, d) and the source's kind; returns without storing for
// the pairs the conversion table leaves alone.  The caller holds the locks.
void storeConverted(ValueSlot& dst, const ValueSlot& src);

// Adds one reference to the object for a slot with the given owner: an owner
// edge when there is an owner, else a root reference.
void addSlotReference(gcObject* object, gcObject* owner);
// Drops one root reference by the release rule of collectable objects.
void dropRootReference(gcObject* object);

}  // namespace quarnvm
