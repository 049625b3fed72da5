/*
 * Holds the out-of-line part of a value slot: the memory of counted texts, the stores, copies and
 * moves between slots, numeric conversion and casts, and the calls passed on to the object a slot
 * holds. The general store takes the slot's write lock if the slot is shared, lets a take-out
 * policy move the counted old value into a PendingRelease, puts the new value in, and runs the
 * release after the lock is gone. Two flags steer this: SHARED belongs to the slot and survives
 * stores, while BORROWED belongs to the value and says that no count is held for it. Counted texts
 * carry their count in a header just before the first character, so a slot stores only the text
 * pointer. A slot's owner decides whether an object in it is counted for that owner or as a root.
 */
#include "valueslot.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include "context.h"
#include "gcobject.h"
#include "object.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// The setters, copies and moves below point an empty text here and set BORROWED. It has no header
// in front, so it must never reach StringBuffer::release.
const char kEmpty[1] = {0};

#ifdef QUARN_DEBUG_SUPPORT
// Counts the bytes asked for, header and terminator included, not the possibly larger block behind
// them. Relaxed order is enough, since nothing else is read on the strength of these totals.
std::atomic<int64_t> bufferBytes{0};
std::atomic<int64_t> bufferCount{0};

struct BufferHeader {
    std::atomic<int64_t> count;
    // Kept so that freeBlock subtracts exactly what allocate added; the text's length is not known
    // there.
    uint64_t size;
};
#else
struct BufferHeader {
    std::atomic<int64_t> count;
};
#endif
// allocate sizes the block with HEADER_BYTES but places the text sizeof(BufferHeader) bytes in. If
// the two differed, the text could run past the end of its block.
static_assert(sizeof(BufferHeader) == StringBuffer::HEADER_BYTES, "the header words before the text");
static_assert(offsetof(BufferHeader, count) == 0, "the count is the first header word, where the inline counting finds it");

// Valid only for a text made by allocate. A literal or kEmpty has no header before it, which is
// why callers test BORROWED first.
BufferHeader* headerOf(const char* text) {
    return reinterpret_cast<BufferHeader*>(const_cast<char*>(text) - sizeof(BufferHeader));
}

uint64_t pointerBits(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

void spinAcquire(std::atomic<uint16_t>& w) { takeSpinWord(w); }

}  // namespace

// ---- string buffers ---------------------------------------------------------------------

namespace {

// Texts of a few dozen bytes are made and let go by the million where a
// program splits and joins words, far more in a row than the allocator's
// own per-thread cache keeps; past it each free takes the allocator's
// general path.  Each thread keeps a bounded list of its own for each of
// the smallest block sizes.  The block sizes are the allocator's, so the
// size a block was made for is read back from the block itself.  The
// checked builds go without it: a kept block would hide a text used after
// its last release from the checker (StringBuffer::KEEPS_LET_GO_BLOCKS).
#if QUARN_KEEP_TEXT_BLOCKS
constexpr uint64_t SMALLEST_BLOCK = 24;  // the allocator's smallest usable size, then every 16 bytes
constexpr uint64_t BLOCK_STEP = 16;
// The usable sizes are 24, 40, 56 and so on up to 24 + 7 * 16 = 136 bytes. Together they make 640
// bytes, and 256 of each gives 163840 bytes per thread.
constexpr uint64_t BLOCK_SIZES = 8;
constexpr uint32_t BLOCKS_KEPT = 256;  // per size and thread: at most 160 KB in all

// Plain data: a thread_local of it needs no set-up on each use.
struct KeptBlocks {
    // Heads of one linked list per block size. The link to the next block lies in the first bytes
    // of the kept block itself, so a list needs no memory of its own.
    void* first[BLOCK_SIZES];
    uint32_t count[BLOCK_SIZES];
    bool drainSet;  // the thread's drain is registered
    bool closed;    // the thread is ending: blocks go straight back
};
// Starts zeroed, which means empty lists and no drain. Only the thread itself touches it, so no
// lock is needed; a block let go on another thread than the one that made it simply joins that
// thread's list.
thread_local KeptBlocks keptBlocks;

// Sets closed before emptying the lists: a text released later in the thread's end, by another
// thread_local's destructor, then goes to free instead of into a list that nobody empties again.
void drainKeptBlocks() {
    KeptBlocks& k = keptBlocks;
    k.closed = true;
    for (uint64_t c = 0; c < BLOCK_SIZES; ++c) {
        while (void* b = k.first[c]) {
            // The link must be read before the free, because it lies inside the block.
            k.first[c] = *static_cast<void**>(b);
            std::free(b);
        }
        k.count[c] = 0;
    }
}

// Its destructor is the hook that runs at thread end. It is a separate object so that KeptBlocks
// can stay plain data.
struct KeptBlocksDrain {
    ~KeptBlocksDrain() { drainKeptBlocks(); }
};

// The function-local thread_local is constructed on the first call in a thread, and that
// construction registers the destructor. giveBlock calls this once per thread, before it keeps a
// first block.
[[gnu::noinline]] void setDrain() {
    static thread_local KeptBlocksDrain drain;
    (void)drain;
    keptBlocks.drainSet = true;
}

// Rounds the size up to a block size and takes a kept block of it if there is one. For 30 bytes c
// is (30 - 24 + 15) / 16 = 1, the 40-byte list; for 137 bytes c is 8, past the lists, and malloc
// serves the size as asked.
void* takeBlock(uint64_t size) {
    const uint64_t c = size <= SMALLEST_BLOCK ? 0 : (size - SMALLEST_BLOCK + BLOCK_STEP - 1) / BLOCK_STEP;
    if (c >= BLOCK_SIZES) return std::malloc(size);
    KeptBlocks& k = keptBlocks;
    if (void* b = k.first[c]) {
        k.first[c] = *static_cast<void**>(b);
        --k.count[c];
        return b;
    }
    // Asks for the full block size rather than the requested one, so that the block can later
    // serve any request that rounds to the same list.
    return std::malloc(SMALLEST_BLOCK + c * BLOCK_STEP);
}

void giveBlock(void* b) {
    const uint64_t usable = malloc_usable_size(b);
    // Below 24 the unsigned subtraction wraps to a huge number; the test below sends such a block
    // to free.
    const uint64_t c = (usable - SMALLEST_BLOCK) / BLOCK_STEP;
    KeptBlocks& k = keptBlocks;
    // The order of the tests matters: c must be known to be below BLOCK_SIZES before it indexes
    // k.count. The remainder test turns away blocks whose usable size lies between two list sizes.
    if (usable < SMALLEST_BLOCK || (usable - SMALLEST_BLOCK) % BLOCK_STEP != 0 || c >= BLOCK_SIZES ||
        k.count[c] >= BLOCKS_KEPT || k.closed) {
        std::free(b);
        return;
    }
    // Done before the block is linked in, so that no list ever holds a block without the drain
    // being registered.
    if (!k.drainSet) setDrain();
    *static_cast<void**>(b) = k.first[c];
    k.first[c] = b;
    ++k.count[c];
}
#else
void* takeBlock(uint64_t size) { return std::malloc(size); }
void giveBlock(void* b) { std::free(b); }
#endif

}  // namespace

// Returns room for length bytes plus a terminating zero, with a count of 1 that belongs to the
// caller, or null when the size overflows or there is no memory. The text bytes themselves are
// left unset.
char* StringBuffer::allocate(uint64_t length) {
    uint64_t size = length + HEADER_BYTES + 1;
    // A length close to the top of 64 bits wraps to a small size, which would otherwise yield a
    // block far too short for the text.
    if (size < length) return nullptr;
    void* block = takeBlock(size);
    if (block == nullptr) return nullptr;
    // The block may come from a kept list and still have a link in its first bytes, where the
    // count lies, so the header is built anew and the count stored explicitly.
    auto* h = new (block) BufferHeader;
    h->count.store(1, std::memory_order_relaxed);
#ifdef QUARN_DEBUG_SUPPORT
    h->size = size;
    bufferBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
    bufferCount.fetch_add(1, std::memory_order_relaxed);
#endif
    char* text = static_cast<char*>(block) + sizeof(BufferHeader);
    text[length] = 0;
    return text;
}

// Does not look at the count: the caller must already have seen the last reference go. The header
// is read first, since giveBlock may overwrite its first bytes with a list link.
void StringBuffer::freeBlock(const char* text) {
    BufferHeader* h = headerOf(text);
#ifdef QUARN_DEBUG_SUPPORT
    bufferBytes.fetch_sub(int64_t(h->size), std::memory_order_relaxed);
    bufferCount.fetch_sub(1, std::memory_order_relaxed);
#endif
    h->~BufferHeader();
    giveBlock(static_cast<void*>(h));
}

#ifdef QUARN_DEBUG_SUPPORT
// The two totals are read separately, so while other threads make or free texts they need not
// describe the same moment.
int64_t StringBuffer::liveBytes() { return bufferBytes.load(std::memory_order_relaxed); }
int64_t StringBuffer::liveBuffers() { return bufferCount.load(std::memory_order_relaxed); }
#endif

// Whoever stores this pointer in a slot must set BORROWED with it, as moveWith does.
const char* ValueSlot::emptyLiteral() { return kEmpty; }

// ---- references -----------------------------------------------------------------------------

void addSlotReference(gcObject* object, gcObject* owner) {
    // An object in a member or element is counted for the object that owns the slot; a slot
    // without an owner counts as a root. PendingRelease::run makes the same choice, so each count
    // is dropped the way it was taken.
    if (owner) {
        gcObject::addReference(object, owner, nullptr);
    } else {
        object->addRootReference();
    }
}

void dropRootReference(gcObject* object) { object->dropRootReference(); }

// Meant to run after the slot's lock is let go, because dropping a last reference can free what
// was held. Resetting what at the end makes a second call do nothing.
void PendingRelease::run() {
    if (what == VT_OBJECT) {
        auto* object = reinterpret_cast<gcObject*>(uintptr_t(payload));
        // This is the owner saved at the take-out, not the slot's present one, which setObject may
        // have replaced in between.
        if (owner) {
            gcObject::removeReference(object, owner);
        } else {
            object->dropRootReference();
        }
    } else if (what == VT_STRING) {
        StringBuffer::release(reinterpret_cast<const char*>(uintptr_t(payload)));
    } else if (what == OWNED_COUNT) {
        // replaceEdge has already taken the old object out of the owner's set, so only its count
        // is left to drop.
        gcObject::dropOwned(reinterpret_cast<gcObject*>(uintptr_t(payload)));
    }
    what = 0;
}

// ---- conversions ----------------------------------------------------------------------------

int32_t truncateToInt32(double d) {
    // The lower bound is one below INT32_MIN and exclusive because truncation goes toward zero:
    // -2147483648.9 still gives -2147483648. The negated test also catches NaN, for which each
    // comparison is false. Anything outside, such as 3e9, gives INT32_MIN, as the plain cast would
    // be undefined there.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

int64_t truncateToInt64(double d) {
    // Here the lower bound is inclusive: doubles of this size lie far more than 1 apart, so there
    // is none between -2^63 and -2^63 - 1. 2^63 itself does not fit and gives INT64_MIN, as does
    // NaN.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(d);
}

// ---- locks ----------------------------------------------------------------------------------

[[gnu::noinline]] void ValueSlot::lockWriteWaiting() {
    // Each round takes the spin word afresh, so a writeFromSpin that returns false must have let
    // it go; otherwise the next round would wait for this very thread.
    SpinBackoff backoff;
    for (;;) {
        spinAcquire(spin);
        if (writeFromSpin()) return;
        backoff.pause();
    }
}

[[gnu::noinline]] void ValueSlot::takeSpinWaiting() { waitForSpinWord(spin); }

[[gnu::noinline, gnu::cold]] void ValueSlot::waitForWriter() const {
    // A reader count of -1 marks a writer. This only waits and takes nothing, so another writer
    // may get in before the caller acts.
    for (SpinBackoff backoff; readers.load(std::memory_order_acquire) == -1;) backoff.pause();
}

namespace {

// Locks only a shared slot. The decision is kept in held, so the destructor undoes exactly what
// the constructor did even if the slot's SHARED flag changes in the meantime.
struct WriteLock {
    ValueSlot& s;
    bool held;
    explicit WriteLock(ValueSlot& slot) : s(slot), held(slot.isShared()) {
        if (held) s.lockWrite();
    }
    ~WriteLock() {
        if (held) s.unlockWrite();
    }
};

// The reading counterpart of WriteLock. A pointer obtained under it is no longer covered by it
// once the scope ends.
struct ReadLock {
    const ValueSlot& s;
    bool held;
    explicit ReadLock(const ValueSlot& slot) : s(slot), held(slot.isShared()) {
        if (held) s.lockRead();
    }
    ~ReadLock() {
        if (held) s.unlockRead();
    }
};

}  // namespace

// ---- take-out policies ------------------------------------------------------------------------

void ValueSlot::takeOut(PendingRelease& out) {
    // One read and one write of the flags: every general store comes
    // through here.  A borrowed value (a literal text, or the current object
    // of a call on a local, which that local keeps alive) was never counted,
    // so there is nothing to let go.
    const uint8_t f = flags;
    const uint8_t k = f & KIND_MASK;
    // For any other value out is left untouched, and its run then has nothing to let go.
    if ((k == VT_STRING || k == VT_OBJECT) && (f & BORROWED) == 0) {
        out.payload = payload;
        out.owner = owner;
        out.what = k;
    }
    if (k == VT_STRING) length = 0;
    payload = 0;
    // Kind 0 makes the slot empty, so a following storeConverted takes on the source's kind.
    // SHARED stays, since it describes the slot and its lock may be held right now.
    flags = uint8_t(f & ~(KIND_MASK | BORROWED));
}

// For assignments that must not change the type of a numeric slot: the payload is zeroed but the
// kind stays, so storeConverted converts into it, and an int slot given 3.7 ends up as int 3. A
// text or object is taken out whole, and the slot may then take any kind.
void ValueSlot::takeOutKeepKind(PendingRelease& out) {
    uint8_t k = kind();
    if (k == VT_STRING || k == VT_OBJECT) {
        takeOut(out);
        return;
    }
    payload = 0;
}

// An object leaves the slot without an entry in out, so its reference is not let go here; a text
// is handled as in takeOut.
void ValueSlot::takeOutString(PendingRelease& out) {
    if (kind() == VT_OBJECT) {
        payload = 0;
        setKind(VT_VOID);
        return;
    }
    takeOut(out);
}

// Releases nothing, so it fits a slot whose value carries no count or whose count is dealt with
// elsewhere.
void ValueSlot::forget(PendingRelease&) {
    payload = 0;
    length = 0;
    flags &= SHARED;
}

// ---- raw stores and setters -----------------------------------------------------------------

void ValueSlot::setObjectRaw(gcObject* object) {
    // Neither counts the new object nor lets go of the old value; both are up to the caller.
    payload = pointerBits(object);
    setKind(VT_OBJECT);
}

// Expects a slot already emptied by a take-out. The reference is counted for the current owner, so
// a new owner has to be set before this call.
void ValueSlot::storeObject(gcObject* object) {
    if (object == nullptr) return;  // kind already 0 after the take-out
    payload = pointerBits(object);
    setKind(VT_OBJECT);
    addSlotReference(object, owner);
}

// Writes each field without reading what was there, so it suits fresh memory; a counted value in
// the slot would be lost without a release. The slot starts out unshared and unlocked.
void ValueSlot::initObject(gcObject* newOwner, gcObject* object) {
    readers.store(0, std::memory_order_relaxed);
    spin.store(0, std::memory_order_relaxed);
    payload = 0;
    flags = 0;
    length = 0;
    owner = newOwner;
    storeObject(object);
}

// The bits must already be cut to the width of the kind, as the setters below do.
void ValueSlot::setScalar(uint8_t k, uint64_t bits) {
    const uint8_t f = flags;
    const uint8_t held = f & KIND_MASK;
    // Kinds above VT_STRING, objects among them, and shared slots take the locked path further
    // down.
    if ((f & SHARED) == 0 && held <= VT_STRING) {
        // Over a scalar or a text in an unshared slot (a native's result
        // slot holding its receiver's text, say): nothing to lock, and a
        // counted text is let go once the scalar is in place.
        const char* text = held == VT_STRING && (f & BORROWED) == 0 ? this->text() : nullptr;
        payload = bits;
        length = 0;
        flags = uint8_t((f & ~(KIND_MASK | BORROWED)) | (k & KIND_MASK));
        if (text != nullptr) StringBuffer::release(text);
        return;
    }
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        payload = bits;
        length = 0;
        setKind(k);
    }
    old.run();
}

// The casts in these setters go through unsigned types, so the payload bits above the kind's width
// are zero. setByte(300) stores 44; setShort(-1) stores 65535, which readers turn back into -1 by
// the kind.
void ValueSlot::setByte(int64_t v) { setScalar(VT_BYTE, uint8_t(v)); }
void ValueSlot::setChar(int64_t v) { setScalar(VT_CHAR, uint16_t(v)); }
void ValueSlot::setShort(int64_t v) { setScalar(VT_SHORT, uint16_t(v)); }
void ValueSlot::setInt(int64_t v) { setScalar(VT_INT, uint32_t(v)); }
void ValueSlot::setLong(int64_t v) { setScalar(VT_LONG, uint64_t(v)); }
// The bit pattern is stored, not a converted number; asDouble must be used to read it back.
void ValueSlot::setDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    setScalar(VT_DOUBLE, bits);
}
// Keeps the low 8 bits rather than reducing to 0 or 1: 2 stays 2, and 256 becomes 0.
void ValueSlot::setBool(int64_t v) { setScalar(VT_BOOL, uint8_t(v)); }
void ValueSlot::setWord(int64_t v) { setScalar(VT_WORD, uint32_t(v)); }

void ValueSlot::setObject(gcObject* newOwner, gcObject* object) {
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        // Must come after takeOut, which saves the old owner for the release, and before
        // storeObject, which counts for the new one.
        owner = newOwner;
        storeObject(object);
    }
    old.run();
}

// Keeps the slot's owner. The new reference is added before the old one is dropped, so storing the
// object the slot already holds never takes its count to zero in between.
void ValueSlot::setObjectRef(gcObject* object) {
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        storeObject(object);
    }
    old.run();
}

// Copies the text before the slot changes, so text may point into the very buffer the slot holds.
// A length of 0 needs no block: a null buffer with length 0 stands for the empty text.
bool ValueSlot::setString(const char* text, uint64_t len) {
    // A text's length is 32 bits; a longer one, or one there is no memory
    // for, leaves the slot as it was and the caller raises.
    if (len > UINT32_MAX) return false;
    char* buffer = nullptr;
    if (len != 0) {
        buffer = StringBuffer::allocate(len);
        if (buffer == nullptr) return false;
        std::memcpy(buffer, text, len);
    }
    setStringBuffer(buffer, uint32_t(len));
    return true;
}

// Takes over the one count the buffer comes with and adds none. With len 0 the buffer is neither
// stored nor released, so a buffer passed along with it would still belong to the caller.
void ValueSlot::setStringBufferGeneral(char* buffer, uint32_t len) {
    const uint8_t f = flags;
    const uint8_t k = f & KIND_MASK;
    if ((f & SHARED) == 0 && k <= VT_STRING) {
        // An unshared slot holding a scalar, nothing or a text (what a
        // native's result slot holds nearly always): no lock, and a counted
        // text held before is let go once the new one is in place.
        const char* held = k == VT_STRING && (f & BORROWED) == 0 ? text() : nullptr;
        const uint8_t rest = uint8_t(f & ~(KIND_MASK | BORROWED));
        if (len == 0) {
            payload = pointerBits(kEmpty);
            length = 0;
            flags = uint8_t(rest | VT_STRING | BORROWED);
        } else {
            payload = pointerBits(buffer);
            length = len;
            flags = uint8_t(rest | VT_STRING);
        }
        if (held != nullptr) StringBuffer::release(held);
        return;
    }
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        payload = 0;
        setKind(VT_STRING);
        if (len == 0) {
            payload = pointerBits(kEmpty);
            flags |= BORROWED;
            length = 0;
        } else {
            payload = pointerBits(buffer);
            flags &= uint8_t(~BORROWED);
            length = len;
        }
    }
    old.run();
}

// The characters are neither copied nor counted, so they must stay in place for as long as a slot
// points at them.
void ValueSlot::setStringLiteral(const char* text, uint32_t len) {
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        payload = pointerBits(text);
        setKind(VT_STRING);
        flags |= BORROWED;
        length = len;
    }
    old.run();
}

void ValueSlot::clear() {
    // Kinds below VT_STRING hold nothing counted, so changing the kind is enough; the old payload
    // bits may stay behind it.
    if (kind() < VT_STRING) {
        setKind(VT_VOID);
        return;
    }
    PendingRelease old;
    {
        WriteLock lock(*this);
        takeOut(old);
        payload = 0;
    }
    old.run();
}

// ---- assignment -------------------------------------------------------------------------------

void storeConverted(ValueSlot& dst, const ValueSlot& src) {
    // An empty destination takes the source's kind and value; one that has a kind keeps it and
    // receives the converted number. A pair with no conversion, such as a text into an int, leaves
    // the destination as it is. Nothing the destination holds is released here, so a counted value
    // must be taken out before, and any locks are the caller's.
    uint8_t d = dst.kind(), s = src.kind();
    uint64_t v = src.payload;
    auto sourceInt = [&]() -> int64_t {  // the source as a signed 64-bit integer, by its own kind
        // The kind decides the sign: the bits 0xFFFF read as 65535 from a char but as -1 from a
        // short.
        switch (s) {
            case VT_BYTE: return int64_t(uint8_t(v));
            case VT_CHAR: return int64_t(uint16_t(v));
            case VT_SHORT: return int64_t(int16_t(v));
            case VT_INT: return int64_t(int32_t(v));
            default: return int64_t(v);
        }
    };
    if (s == VT_STRING && (d == VT_VOID || d == VT_STRING)) {
        const ValueSlot::TextCopy copy = src.copyText();
        dst.setKind(VT_STRING);
        // BORROWED comes from the copy, not from src, because it has to tell whether the payload
        // stored here carries a count.
        dst.flags = uint8_t((dst.flags & ~ValueSlot::BORROWED) | (copy.flags & ValueSlot::BORROWED));
        dst.payload = copy.payload;
        dst.length = src.length;
        return;
    }
    if (s == VT_OBJECT && (d == VT_VOID || d == VT_OBJECT)) {
        // A copy always holds a counted reference, borrowed source or not.
        dst.flags = uint8_t((uint8_t(dst.flags) & ValueSlot::SHARED) | VT_OBJECT);
        dst.payload = v;
        addSlotReference(reinterpret_cast<gcObject*>(uintptr_t(v)), dst.owner);
        return;
    }
    switch (d) {
        case VT_VOID:
            if (s == VT_STRING || s == VT_OBJECT) return;
            dst.setKind(s);
            // Cuts the payload to the width of the kind, so the upper bits are zero just as after
            // the setters.
            if (s == VT_BYTE) dst.payload = uint8_t(v);
            else if (s == VT_CHAR || s == VT_SHORT) dst.payload = uint16_t(v);
            else if (s == VT_INT) dst.payload = uint32_t(v);
            else dst.payload = v;
            return;
        case VT_BYTE:
            // The low 8 bits are kept: 300 gives 44, and so does 300.7. A double outside the int
            // range first becomes INT32_MIN, so 1e10 ends as 0.
            if (s >= VT_BYTE && s <= VT_LONG) dst.payload = uint8_t(v);
            else if (s == VT_DOUBLE) dst.payload = uint8_t(uint32_t(truncateToInt32(src.asDouble())));
            return;
        case VT_CHAR:
        case VT_SHORT:
            if (s == VT_BYTE) dst.payload = uint8_t(v);
            else if (s >= VT_CHAR && s <= VT_LONG) dst.payload = uint16_t(v);
            else if (s == VT_DOUBLE) dst.payload = uint16_t(uint32_t(truncateToInt32(src.asDouble())));
            return;
        case VT_INT:
            // Widened by the source's kind first, so a short -1 becomes 0xFFFFFFFF while a char
            // 0xFFFF becomes 65535.
            if (s >= VT_BYTE && s <= VT_LONG) dst.payload = uint32_t(sourceInt());
            else if (s == VT_DOUBLE) dst.payload = uint32_t(truncateToInt32(src.asDouble()));
            return;
        case VT_LONG:
            if (s >= VT_BYTE && s <= VT_LONG) dst.payload = uint64_t(sourceInt());
            else if (s == VT_DOUBLE) dst.payload = uint64_t(truncateToInt64(src.asDouble()));
            return;
        case VT_DOUBLE:
            if (s >= VT_BYTE && s <= VT_LONG) {
                // A long beyond 2^53 may be rounded here, as a double has no more digits.
                double x = double(sourceInt());
                std::memcpy(&dst.payload, &x, sizeof x);
            } else if (s == VT_DOUBLE) {
                dst.payload = v;
            }
            return;
        case VT_BOOL:
            // A number is not turned into a bool. After takeOutKeepKind the payload is already 0,
            // so such an assignment leaves the slot false.
            if (s == VT_BOOL) dst.payload = uint8_t(v);
            return;
        default:
            return;
    }
}

namespace {

// ValueSlot::storeTakingOut in line, for assignWith: every general store
// comes through it.
QUARN_FORCE_INLINE inline void storeTakingOutHere(ValueSlot& d, const ValueSlot& source,
                                                  ValueSlot::TakeOutPolicy policy, PendingRelease& old) {
    // Taken only for the two policies that would release the held object. With takeOutString or no
    // policy the old reference must stay uncounted for, so those go the general way.
    if ((uint8_t(d.flags) & (ValueSlot::KIND_MASK | ValueSlot::BORROWED)) == VT_OBJECT && d.owner != nullptr &&
        source.kind() == VT_OBJECT && (policy == &ValueSlot::takeOut || policy == &ValueSlot::takeOutKeepKind)) {
        // An object over an object in a member or element: the owner's
        // set trades the old child's edge for the new one's in one pass,
        // and only the old child's count waits for the locks to go.  The
        // flags read as a store through the take-out leaves them.
        d.flags = uint8_t((uint8_t(d.flags) & ValueSlot::SHARED) | VT_OBJECT);
        // For the same object the existing edge and count simply stay, and old remains empty.
        if (source.payload != d.payload) {
            // Saved before the payload is overwritten: both replaceEdge below and the later
            // release need the old object.
            old = PendingRelease{d.payload, d.owner, PendingRelease::OWNED_COUNT};
            d.payload = source.payload;
            gcObject::replaceEdge(reinterpret_cast<gcObject*>(uintptr_t(d.payload)), d.owner,
                                  reinterpret_cast<gcObject*>(uintptr_t(old.payload)));
        }
    } else {
        // Without a policy the old contents are overwritten and not let go; assignOwned relies on
        // this.
        if (policy) (d.*policy)(old);
        storeConverted(d, source);
    }
}

}  // namespace

void ValueSlot::assignWith(const ValueSlot& source, TakeOutPolicy policy) {
    // Assigning a slot to itself would ask for the write lock while holding the read lock, and
    // would take the value out before copying it.
    if (&source == this) return;
    PendingRelease old;
    uint8_t f = source.flags;
    uint64_t bits;
    // The kind is tested twice because another thread may change the source between the first read
    // of its flags and peekScalar, which delivers the flags belonging to the bits it read.
    if ((f & SHARED) && (f & KIND_MASK) < VT_STRING && source.peekScalar(f, bits) && (f & KIND_MASK) < VT_STRING) {
        // A plain scalar in a shared source is copied out without its lock
        // (nothing in it is counted) and stored from the copy.
        ValueSlot copy;
        copy.flags = uint8_t(f & KIND_MASK);
        copy.payload = bits;
        {
            WriteLock destinationLock(*this);
            if (policy) (this->*policy)(old);
            storeConverted(*this, copy);
        }
        old.run();
        return;
    }
    {
        // The source stays locked until the new value has its own count, so no other thread can
        // release it halfway through the copy.
        ReadLock sourceLock(source);
        WriteLock destinationLock(*this);
        storeTakingOutHere(*this, source, policy, old);
    }
    old.run();
}

// Takes no locks and releases nothing itself: the caller holds the locks that are needed and runs
// old once they are gone.
void ValueSlot::storeTakingOut(const ValueSlot& source, TakeOutPolicy policy, PendingRelease& old) {
    storeTakingOutHere(*this, source, policy, old);
}

// out must be empty, since a counted value in it would be overwritten without a release.
void ValueSlot::copyCountedInto(ValueSlot& out) const {
    // storeConverted into an empty slot, which is what assign does there.
    storeConverted(out, *this);
}

// Meant for a slot with nothing counted in it, as no policy runs. The owner is set first because
// storeConverted counts an object for it.
void ValueSlot::assignOwned(gcObject* newOwner, const ValueSlot& source) {
    owner = newOwner;
    assignWith(source, nullptr);
}

// A counted text gets a count of its own, but an object is copied without a reference. Something
// else must keep that object alive, and the copy should be ended by a way that drops no reference,
// such as forget. What this slot held before is not let go either.
ValueSlot& ValueSlot::copyShallow(const ValueSlot& source) {
    if (&source == this) return *this;
    ReadLock lock(source);
    // SHARED describes the slot and not the value, so it is never copied along.
    uint8_t keep = flags & SHARED;
    flags = uint8_t((uint8_t(source.flags) & ~SHARED) | keep);
    payload = source.payload;
    length = source.length;
    if (source.kind() == VT_STRING && !source.isBorrowed()) {
        if (source.length == 0) {
            payload = pointerBits(kEmpty);
            flags |= BORROWED;
        } else {
            StringBuffer::retain(source.text());
        }
    }
    return *this;
}

namespace {

// Hands the value over with its count, so nothing is added or dropped for it, and leaves the
// source empty. The owner fields stay as they are: an object moved in is later released under the
// destination's owner.
void moveWith(ValueSlot& dst, ValueSlot& src, ValueSlot::TakeOutPolicy policy) {
    if (&dst == &src) return;
    PendingRelease old;
    {
        WriteLock destinationLock(dst);
        WriteLock sourceLock(src);
        (dst.*policy)(old);
        uint8_t keep = dst.flags & ValueSlot::SHARED;
        dst.flags = uint8_t((uint8_t(src.flags) & ~ValueSlot::SHARED) | keep);
        dst.payload = src.payload;
        dst.length = src.length;
        if (src.kind() == VT_STRING && !src.isBorrowed() && src.length == 0) {
            dst.payload = pointerBits(ValueSlot::emptyLiteral());
            dst.flags |= ValueSlot::BORROWED;
        }
        src.payload = 0;
        src.length = 0;
        src.flags &= ValueSlot::SHARED;
    }
    old.run();
}

}  // namespace

void ValueSlot::moveFrom(ValueSlot& source) { moveWith(*this, source, &ValueSlot::takeOut); }
void ValueSlot::moveFromKeepObject(ValueSlot& source) { moveWith(*this, source, &ValueSlot::takeOutString); }

// ---- forwarders ------------------------------------------------------------------------------

Object* ValueSlot::asObject() const { return static_cast<Object*>(object()); }

namespace {

// Context and Closesure are managed objects but not Objects, so they are ruled out before the
// cast. Callers treat the null result like an empty slot.
Object* heldObject(const ValueSlot& s) {
    gcObject* o = s.object();
    if (o == nullptr || isExactly<Context>(o) || isExactly<Closesure>(o)) return nullptr;
    return static_cast<Object*>(o);
}

// Static members of a string value belong to the String class.
Object* heldOrStringClass(const ValueSlot& s) {
    if (s.kind() == VT_STRING) return keptClass(KEPT_STRING);
    return heldObject(s);
}

}  // namespace

bool ValueSlot::holdsClass() const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    return o && o->isClass();
}

// For a slot without a usable object the lookups here answer null or false and leave raising to
// the caller, whereas storeThis, the side entry calls and the array lock calls raise a null
// pointer error themselves.
void* ValueSlot::staticMethod(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldOrStringClass(*this);
    return o ? o->staticMethod(level, index) : nullptr;
}

// A text finds its methods through the String class object too, so a call on a text needs no
// object made for it.
void* ValueSlot::instanceMethod(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldOrStringClass(*this);
    return o ? o->instanceMethod(level, index) : nullptr;
}

// The write lock covers this slot only: it orders stores made through the same slot, not those
// reaching the same object through another.
bool ValueSlot::setField(int32_t level, int32_t index, ValueSlot& value) {
    WriteLock lock(*this);
    Object* o = heldObject(*this);
    return o ? o->setField(level, index, value) : false;
}

bool ValueSlot::setStaticField(int32_t level, int32_t index, ValueSlot& value) {
    WriteLock lock(*this);
    Object* o = heldOrStringClass(*this);
    return o ? o->setStaticField(level, index, value) : false;
}

// The pointer is used after the read lock has gone, so the caller needs the object kept alive by
// other means for as long as it uses the field.
ValueSlot* ValueSlot::fieldRef(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    return o ? o->fieldRef(level, index) : nullptr;
}

ValueSlot* ValueSlot::staticFieldRef(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldOrStringClass(*this);
    return o ? o->staticFieldRef(level, index) : nullptr;
}

ValueSlot* ValueSlot::anonymousFieldRef(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    return o ? o->anonymousFieldRef(level, index) : nullptr;
}

ValueSlot* ValueSlot::capturedRef(int32_t level, int32_t index) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    return o ? o->capturedRef(level, index) : nullptr;
}

void ValueSlot::storeThis(Context* ctx, int32_t level, ValueSlot& target) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    if (o == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    o->storeThis(ctx, level, target);
}

void ValueSlot::bindClosure(Closesure* closure) {
    WriteLock lock(*this);
    if (Object* o = heldObject(*this)) o->bindClosure(closure);
}

Object* ValueSlot::sideEntry(Context* ctx, uint32_t index) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    if (o == nullptr) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    return o->sideEntry(ctx, index);
}

void ValueSlot::setSideEntry(Context* ctx, uint32_t index, Object* object) {
    WriteLock lock(*this);
    Object* o = heldObject(*this);
    if (o == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    o->setSideEntry(ctx, index, object);
}

void ValueSlot::lockArray(Context* ctx) const {
    ReadLock lock(*this);
    Object* o = heldObject(*this);
    if (o == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    uint8_t expected = 0;
    // A failed exchange writes the value it found into expected. Without the reset to 0 the next
    // try would compare 1 with 1 and succeed on a lock another thread holds.
    while (!o->objectLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        expected = 0;
}

void ValueSlot::unlockArray(Context* ctx) {
    WriteLock lock(*this);
    Object* o = heldObject(*this);
    if (o == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    // The release order pairs with the acquire in lockArray, so the next holder sees what was
    // written under the lock. Nothing checks that the calling thread is the holder.
    o->objectLock.store(0, std::memory_order_release);
}

// Gives the characters of a text, the elements of an array object, or, for a scalar, the address
// of the payload inside this slot. The last is valid only while the slot itself stays in place.
void* ValueSlot::dataPointer() {
    ReadLock lock(*this);
    if (kind() == VT_STRING) return reinterpret_cast<void*>(uintptr_t(payload));
    if (kind() == VT_OBJECT) {
        Object* o = heldObject(*this);
        return o ? o->arrayData() : nullptr;
    }
    return &payload;
}

void* ValueSlot::objectPointer() const {
    ReadLock lock(*this);
    if (kind() == VT_OBJECT) {
        Object* o = heldObject(*this);
        return o ? o->nativePointer() : nullptr;
    }
    // Here a scalar's payload is itself the pointer, as when native code keeps an address in a
    // long; dataPointer would give the address of the payload instead.
    return reinterpret_cast<void*>(uintptr_t(payload));
}

// ---- casts -----------------------------------------------------------------------------------

void ValueSlot::castTo(Context* ctx, const ValueSlot& classSlot, ValueSlot& destination) {
    // Everything is decided under the two read locks and carried out after they are gone. The
    // destination may therefore be this slot or the class slot; its write lock would otherwise
    // wait for a read lock held by the same thread.
    bool cast = false;
    bool assignValue = false;
    int64_t integer = 0;
    double real = 0;
    uint8_t target = 0;
    uint8_t k = 0;
    {
        ReadLock classLock(classSlot);
        ReadLock valueLock(*this);
        Object* o = heldObject(classSlot);
        uint32_t code = isExactly<Class>(o) ? static_cast<Class*>(o)->valueType : 0;
        target = uint8_t(code);
        k = kind();
        // A wider code cut to 8 bits could pass for a scalar kind, 0x102 for 2, say. 0xFF lies
        // above VT_DOUBLE, so a number cast to it raises.
        if (code > 0xFF) target = 0xFF;
        switch (k) {
            case VT_VOID:
                break;
            case VT_BYTE: case VT_CHAR: case VT_SHORT: case VT_INT: case VT_LONG: case VT_DOUBLE:
                // A number casts only to another number kind; bool, text and object classes raise.
                if (target < VT_BYTE || target > VT_DOUBLE) {
                    cast = true;
                } else if (k == VT_DOUBLE) {
                    real = asDouble();
                } else {
                    integer = k == VT_BYTE ? int64_t(uint8_t(payload))
                              : k == VT_CHAR ? int64_t(uint16_t(payload))
                              : k == VT_SHORT ? int64_t(int16_t(payload))
                              : k == VT_INT ? int64_t(int32_t(payload))
                                            : int64_t(payload);
                }
                break;
            case VT_BOOL:
                if (target == VT_BOOL) integer = uint8_t(payload);
                else cast = true;
                break;
            case VT_STRING:
                if (target == VT_STRING) assignValue = true;
                else cast = true;
                break;
            case VT_OBJECT:
                if (target == 0) {
                    Object* value = heldObject(*this);
                    bool ok = false;
                    // A value that is not exactly a Class, or a class slot without an object,
                    // leaves ok false and ends in the class cast error.
                    if (isExactly<Class>(value) && o) ok = static_cast<Class*>(value)->isInstanceOf(o);
                    if (ok) assignValue = true;
                    else cast = true;
                }
                break;
            default:
                break;
        }
    }
    if (cast) {
        ctx->raiseClassCast();
        return;
    }
    if (assignValue) {
        destination.assign(*this);
        return;
    }
    // An empty value passes a cast to any class and arrives as an empty slot.
    if (k == VT_VOID) {
        destination.clear();
        return;
    }
    if (k == VT_BOOL) {
        destination.setBool(integer);
        return;
    }
    if (k < VT_BYTE || k > VT_DOUBLE) return;
    // Only a long takes the 64-bit path: 1e10 becomes 10000000000 as a long, but INT32_MIN as an
    // int and therefore 0 as a char. A value of 300.7 cast to byte goes through 300 to 44.
    if (k == VT_DOUBLE && target != VT_DOUBLE) {
        integer = target == VT_LONG ? truncateToInt64(real) : int64_t(truncateToInt32(real));
    }
    switch (target) {
        case VT_BYTE: destination.setByte(integer); break;
        case VT_CHAR: destination.setChar(integer); break;
        case VT_SHORT: destination.setShort(integer); break;
        case VT_INT: destination.setInt(integer); break;
        case VT_LONG: destination.setLong(integer); break;
        // A double stays as it was read, with no detour through an integer, so fractions and NaN
        // survive.
        case VT_DOUBLE: destination.setDouble(k == VT_DOUBLE ? real : double(integer)); break;
        default: break;
    }
}

// An empty slot counts as an array of any type and depth. No lock is taken here; castToArray holds
// the read lock around the call.
bool ValueSlot::isArrayOf(Context* ctx, const ValueSlot& classSlot, int32_t depth, ValueSlot&) const {
    if (kind() == VT_VOID) return true;
    Object* o = heldObject(*this);
    return o ? o->isArrayOf(ctx, classSlot, depth) : false;
}

void ValueSlot::castToArray(Context* ctx, const ValueSlot& classSlot, int32_t depth, ValueSlot& destination) {
    bool ok;
    {
        ReadLock lock(*this);
        ok = isArrayOf(ctx, classSlot, depth, destination);
    }
    // Done after the read lock is let go, since assign takes the locks it needs and the
    // destination may be this same slot.
    if (ok) destination.assign(*this);
    else ctx->raiseClassCast();
}

}  // namespace quarnvm
