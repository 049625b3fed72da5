/*
 * Turns typed parameters into little-endian bytes and decodes received bytes back into entries.
 * For sending, the writers append through insertAt and raise count_, writeHeader and setCallKey
 * insert the header in front, and seal runs last because it copies the final count, flags, length
 * and time into the header. For receiving, parse or parseCompact empties the packet, walk checks
 * and decodes the caller's bytes, and adopt copies them and moves the entry pointers to the copy.
 * Locks guard the shared pool and each method table, but a packet's own fields have none.
 */
#include "nyparampacket.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "nypool.h"
#include "nyspin.h"
#include "nysys.h"

namespace nystl {

namespace {

// Shifting instead of copying memory makes the result independent of the host's byte order: 0x1234
// in width 2 becomes 34 12. The width may be at most 8, the size of v.
void put_le(uint8_t* p, uint64_t v, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, uint32_t width) {
    uint64_t v = 0;
    // The byte is widened before the shift; as an int it could not be shifted by 32 or more.
    for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Payload width of a scalar type; 0 for the counted types 1 and 2; -1 for
// the invalid types 0 and 10 to 15.
int scalar_width(uint8_t type) {
    switch (type) {
    case RCP_TYPE_BYTES:
    case RCP_TYPE_STRING: return 0;
    case RCP_TYPE_BYTE:
    case RCP_TYPE_BOOL: return 1;
    case RCP_TYPE_SHORT:
    case RCP_TYPE_CHAR: return 2;
    case RCP_TYPE_INT: return 4;
    case RCP_TYPE_LONG:
    case RCP_TYPE_DOUBLE: return 8;
    default: return -1;
    }
}

const char g_empty_text[1] = {0};

// The process-wide packet pool. One word serialises its creation, the other
// every allocation and release.
std::atomic<nyFixedPool*> g_pool{nullptr};
spin_word g_create_lock;
spin_word g_alloc_lock;

// Clears g_pool under the allocation lock before destroying the pool, so release and liveCount,
// which take the same lock, find either a live pool or null.
void destroy_pool() {
    spin_guard g(g_alloc_lock);
    if (nyFixedPool* pool = g_pool.exchange(nullptr)) nyFixedPool::destroy(pool);
}

struct pool_registration {
    pool_registration() { std::atexit(destroy_pool); }
} g_pool_registration;

}  // namespace

// ---------------------------------------------------------------------------
// Method table

nyRcpMethodTable::nyRcpMethodTable() { pthread_mutex_init(&mutex, nullptr); }
nyRcpMethodTable::~nyRcpMethodTable() { pthread_mutex_destroy(&mutex); }

// The search and the insertion share one lock, so two threads adding the same id cannot both get
// true.
bool nyRcpMethodTable::add(uint32_t id, bool hasReply) {
    pthread_mutex_lock(&mutex);
    bool added = tree.find(id) == nullptr;
    if (added) tree.insert(nymapitem<uint32_t, bool>{id, hasReply});
    pthread_mutex_unlock(&mutex);
    return added;
}

bool nyRcpMethodTable::lookup(uint32_t id, bool* hasReply) const {
    if (id == RCP_HANDSHAKE_ID) {
        *hasReply = true;
        return true;
    }
    // hasReply stays unwritten here, so callers set their variable first; parse and verify start
    // it at false.
    if (id == RCP_ACK_ID || id == RCP_SPARE_ID) return true;
    pthread_mutex_lock(&mutex);
    auto* n = tree.find(id);
    // The value is read before unlocking, while no add can be changing the tree.
    if (n) *hasReply = n->element.value;
    pthread_mutex_unlock(&mutex);
    return n != nullptr;
}

// ---------------------------------------------------------------------------
// Life

void nyParamPacket::init(nyParamPacket* p) {
    // A pool slot is raw memory, and the placement new sets up the virtual function table pointer
    // that calls through the interface need. An earlier buf_ is overwritten without being freed,
    // so init must not run on a packet that owns a buffer.
    new (p) nyParamPacket();
    p->methodId_ = 0;
    p->callKey_ = 0;
    p->hasReply_ = 0;
    p->buf_ = nullptr;
    p->bufLength_ = 0;
    p->bufCapacity_ = 0;
    p->base_ = nullptr;
    p->count_ = 0;
    p->flags_ = 0;
    p->totalLength_ = 0;
    p->timestamp_ = 0;
    p->timeout_ = 0;
    p->releaseAfterSend_ = false;
    p->locked_ = false;
    p->peer_ = nullptr;
    p->status_ = 0;
    p->missingParam_ = false;
    p->compact_ = false;
    for (ParamEntry& e : p->entries_) e = ParamEntry{0, RCP_NO_END, 0, 0, 0};
}

nyParamPacket* nyParamPacket::acquire() {
    if (g_pool.load(std::memory_order_acquire) == nullptr) {
        // The first test runs without a lock and is repeated under both, so threads arriving
        // together create one pool. The creation lock is taken before the allocation lock; any new
        // code that takes both must keep that order.
        spin_guard c(g_create_lock);
        spin_guard a(g_alloc_lock);
        if (g_pool.load() == nullptr) g_pool.store(nyFixedPool::create(0, sizeof(nyParamPacket), 32, 8));
    }
    void* slot;
    {
        spin_guard a(g_alloc_lock);
        nyFixedPool* pool = g_pool.load();
        slot = pool ? nyFixedPool::alloc(pool) : nullptr;
    }
    if (slot == nullptr) return nullptr;
    nyParamPacket* p = static_cast<nyParamPacket*>(slot);
    // Runs outside the lock, since the slot already belongs to this caller and other threads need
    // not spin meanwhile.
    init(p);
    return p;
}

uint64_t nyParamPacket::liveCount() {
    spin_guard a(g_alloc_lock);
    nyFixedPool* pool = g_pool.load();
    return pool ? nyFixedPool::liveCount(pool) : 0;
}

void nyParamPacket::dispose() {
    ::operator delete(buf_);
    buf_ = nullptr;
    bufLength_ = bufCapacity_ = 0;
}

// Frees the buffer before the slot goes back to the pool, because the pool knows nothing of buf_.
// The caller must not use the packet afterwards, except a locked one, which is left untouched.
void nyParamPacket::release() {
    if (locked_) return;
    dispose();
    spin_guard a(g_alloc_lock);
    if (nyFixedPool* pool = g_pool.load()) nyFixedPool::free(pool, this);
}

// The old entries_ may still point into the freed buffer; count_ at 0 keeps param from handing
// them out. This also unlocks the packet, so parse and parseCompact test the lock before they call
// it.
void nyParamPacket::clear() {
    dispose();
    count_ = 0;
    flags_ = 0;
    totalLength_ = 0;
    timestamp_ = 0;
    base_ = nullptr;
    peer_ = nullptr;
    locked_ = false;
    missingParam_ = false;
    compact_ = false;
    status_ = 0;
    releaseAfterSend_ = false;
}

void nyParamPacket::setStatus(uint32_t s) {
    if (!locked_) status_ = s;
}

// ---------------------------------------------------------------------------
// The buffer

void nyParamPacket::insertAt(uint32_t offset, const void* bytes, uint32_t n) {
    // The offset must not exceed bufLength_, and the source bytes must lie outside buf_, which is
    // freed or shifted before they are copied. The sum is taken in 64 bits so that it cannot wrap
    // past the limit test.
    uint64_t need = static_cast<uint64_t>(bufLength_) + n;
    if (need > 0xFFFFFFFFull) throw std::length_error("parameter packet too large");
    if (need > bufCapacity_) {
        // Doubling keeps repeated appends cheap: 16 bytes in use and 5 to add give a capacity of
        // 37. Growth moves the buffer, so pointers from readAt or entries_ go stale after a write.
        uint64_t cap = static_cast<uint64_t>(n) + 2ull * bufLength_;
        if (cap > 0xFFFFFFFFull) cap = 0xFFFFFFFFull;
        uint8_t* grown = static_cast<uint8_t*>(::operator new(static_cast<size_t>(cap)));
        if (bufLength_) std::memcpy(grown, buf_, bufLength_);
        ::operator delete(buf_);
        buf_ = grown;
        bufCapacity_ = static_cast<uint32_t>(cap);
    }
    // memmove, because the old and new places of the tail overlap when the tail is longer than n.
    if (offset < bufLength_) std::memmove(buf_ + offset + n, buf_ + offset, bufLength_ - offset);
    if (n) std::memcpy(buf_ + offset, bytes, n);
    bufLength_ += n;
}

void nyParamPacket::append(const void* bytes, uint32_t n) { insertAt(bufLength_, bytes, n); }

void nyParamPacket::putTyped(uint8_t typeByte, const void* payload, uint32_t width) {
    ++count_;
    append(&typeByte, 1);
    append(payload, width);
}

// Writes the type byte, a four-byte length and the payload; an empty string takes five bytes, 02
// 00 00 00 00.
void nyParamPacket::putCounted(uint8_t typeByte, const void* payload, uint32_t length) {
    ++count_;
    uint8_t head[5];
    head[0] = typeByte;
    put_le(head + 1, length, 4);
    append(head, 5);
    append(payload, length);
}

// ---------------------------------------------------------------------------
// Writers

void nyParamPacket::putInt(int32_t v) {
    uint8_t b[4];
    // A negative value travels as its two's complement: -1 becomes FF FF FF FF. Entries hold it
    // zero-extended, as 4294967295, so a reader has to cast back to int32_t.
    put_le(b, static_cast<uint32_t>(v), 4);
    putTyped(RCP_TYPE_INT, b, 4);
}

void nyParamPacket::putShort(int16_t v) {
    uint8_t b[2];
    put_le(b, static_cast<uint16_t>(v), 2);
    putTyped(RCP_TYPE_SHORT, b, 2);
}

void nyParamPacket::putChar(uint16_t v) {
    uint8_t b[2];
    put_le(b, v, 2);
    putTyped(RCP_TYPE_CHAR, b, 2);
}

void nyParamPacket::putLong(int64_t v) {
    uint8_t b[8];
    put_le(b, static_cast<uint64_t>(v), 8);
    putTyped(RCP_TYPE_LONG, b, 8);
}

void nyParamPacket::putDouble(double v) {
    uint64_t bits;
    // Copies the bit pattern without converting the number, so 1.0 becomes 0x3FF0000000000000 and
    // its last two bytes on the wire are F0 3F.
    std::memcpy(&bits, &v, 8);
    uint8_t b[8];
    put_le(b, bits, 8);
    putTyped(RCP_TYPE_DOUBLE, b, 8);
}

void nyParamPacket::putByte(uint8_t v) { putTyped(RCP_TYPE_BYTE, &v, 1); }
void nyParamPacket::putBool(uint8_t v) { putTyped(RCP_TYPE_BOOL, &v, 1); }

void nyParamPacket::putText(const char* text) {
    if (text == nullptr) text = g_empty_text;
    putCounted(RCP_TYPE_STRING, text, static_cast<uint32_t>(std::strlen(text)));
}

void nyParamPacket::putString(const void* bytes, uint32_t n) { putCounted(RCP_TYPE_STRING, bytes, n); }

void nyParamPacket::putWString(const wchar_t* text, int32_t n) {
    // Wide text travels as UTF-8; a value that is no code point becomes U+FFFD.
    if (text == nullptr) n = 0;
    else if (n < 0) n = static_cast<int32_t>(std::wcslen(text));
    // Four bytes is the longest UTF-8 form of one element, so the loop needs no bounds test.
    uint8_t* out = static_cast<uint8_t*>(::operator new(static_cast<size_t>(n) * 4 + 1));
    uint32_t w = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Surrogates are not paired: each half becomes its own U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out[w++] = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            out[w++] = static_cast<uint8_t>(0xC0 | (c >> 6));
            out[w++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC comes out as E2 82 AC: its top 4 bits, then two groups of 6.
            out[w++] = static_cast<uint8_t>(0xE0 | (c >> 12));
            out[w++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            out[w++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            out[w++] = static_cast<uint8_t>(0xF0 | (c >> 18));
            out[w++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            out[w++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            out[w++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    putCounted(RCP_TYPE_STRING, out, w);
    ::operator delete(out);
}

void nyParamPacket::putBytes(const void* bytes, uint32_t n) { putCounted(RCP_TYPE_BYTES, bytes, n); }

void nyParamPacket::putObject(uint8_t kind, const void* bytes, uint32_t n) {
    // The kind goes into the high nibble: kind 3 gives 0x31. It has to be 0 to 15, as higher bits
    // are lost in the cast and 16 would be stored as 0.
    putCounted(static_cast<uint8_t>(kind * 16 + RCP_TYPE_BYTES), bytes, n);
}

// ---------------------------------------------------------------------------
// Header, call key, flags

void nyParamPacket::setFlags(uint8_t value, uint8_t mask) {
    // Bits outside the mask keep their state: flags 0x12 with value 0x01 and mask 0x0F become
    // 0x11. The value itself is not masked, so it should have no bits outside the mask. Header
    // bytes already written get the new flags at seal.
    if (!locked_) flags_ = static_cast<uint8_t>(value | (flags_ & ~mask));
}

void nyParamPacket::setType(uint8_t value) {
    // Replaces the low nibble only if the value is at most 0x0F; a higher bit would also land
    // among the flags, where 0x10 marks a reply.
    if (!locked_) flags_ = static_cast<uint8_t>(value | (flags_ & 0xF0));
}

void nyParamPacket::putHeaderFields(uint32_t at, uint32_t id) {
    uint8_t* p = buf_ + at;
    put_le(p, id, 4);
    p[4] = count_;
    p[5] = flags_;
    put_le(p + 6, totalLength_, 2);
    put_le(p + 8, timestamp_, 8);
}

// Overwrites an existing header or inserts one at the front, behind the call key if there is one.
// A cleared packet that kept its key needs setCallKey first, so that the eight bytes before offset
// 8 exist. An id of 0 is written to the bytes but leaves methodId_ as it was.
void nyParamPacket::writeHeader(uint32_t id) {
    if (locked_) return;
    timestamp_ = current_time_millis();
    uint32_t at = callKey_ != 0 ? 8 : 0;
    // A cleared packet keeps its id but not its bytes: it needs a new header.
    bool had = methodId_ != 0 && bufLength_ >= at + 16;
    if (id != 0) methodId_ = id;
    if (!had) {
        uint8_t zero[16] = {0};
        insertAt(at, zero, 16);
    }
    putHeaderFields(at, id);
}

// Inserting at offset 0 pushes a header already written to offset 8, which turns the 16-byte form
// into the 24-byte one. As with the id, a key of 0 reaches the bytes but not callKey_.
void nyParamPacket::setCallKey(uint64_t key) {
    if (locked_) return;
    bool had = callKey_ != 0 && bufLength_ >= 8;
    if (key != 0) callKey_ = key;
    uint8_t b[8];
    put_le(b, key, 8);
    if (had) std::memcpy(buf_, b, 8);
    else insertAt(0, b, 8);
}

bool nyParamPacket::headerSize(nyHeaderSize* out) {
    out->length = 8 + (methodId_ != 0 ? 8 : 0) + (callKey_ != 0 ? 8 : 0);
    return true;
}

bool nyParamPacket::seal() {
    if (locked_) return false;
    // The total length is a 16-bit field and the count a parser accepts is
    // at most 128: such a packet cannot travel, and sending it with a cut
    // length would wreck the peer's framing.
    if (bufLength_ > RCP_MAX_PACKET || count_ > RCP_MAX_PARAMS) return false;
    timestamp_ = current_time_millis();
    totalLength_ = static_cast<uint16_t>(bufLength_);
    // The count sits 4 bytes into the standard header, after the id, hence at 12 when a call key
    // precedes it. Count, flags, length and time take the next 12 bytes, so the test asks for 24
    // bytes with a key and 16 without.
    uint32_t at = callKey_ != 0 ? 12 : 4;
    if (methodId_ != 0 && bufLength_ >= at + 12) {
        uint8_t* p = buf_ + at;
        p[0] = count_;
        p[1] = flags_;
        put_le(p + 2, totalLength_, 2);
        put_le(p + 4, timestamp_, 8);
    }
    return true;
}

void nyParamPacket::makeCompact() {
    if (compact_) return;
    compact_ = true;
    // The count goes in first and the length in front of it, giving length, count, parameters. A
    // lone int parameter of 5 bytes becomes 8 bytes starting 08 00 01. Later writes would not
    // update these fields, so this comes after the last parameter.
    insertAt(0, &count_, 1);
    uint8_t zero[2] = {0, 0};
    insertAt(0, zero, 2);
    put_le(buf_, bufLength_ & 0xFFFF, 2);
}

// ---------------------------------------------------------------------------
// Parsing

int32_t nyParamPacket::walk(const uint8_t* in, uint32_t start, uint32_t total, uint32_t n) {
    // Succeeds only if exactly n parameters end exactly at total; a total smaller than start fails
    // too, since pos already lies beyond it. The caller keeps n within RCP_MAX_PARAMS, the size of
    // entries_. In the compact packet 08 00 01 05 2A 00 00 00, pos goes from 3 to 8 and the entry
    // holds 42.
    uint64_t pos = start;
    uint32_t read = 0;
    while (pos < total && read < n) {
        uint8_t tb = in[pos];
        ParamEntry& e = entries_[read];
        e = ParamEntry{static_cast<uint8_t>(tb & 0x0F), RCP_NO_END, 0, 0, 0};
        int w = scalar_width(e.type);
        if (w < 0) return -1;
        if (w == 0) {
            if (pos + 5 > total) return -1;
            uint64_t len = get_le(in + pos + 1, 4);
            // pos and len are 64 bits wide, so a length near 4 GiB cannot wrap round and pass this
            // test.
            if (pos + 5 + len > total) return -1;
            e.length = static_cast<uint32_t>(len);
            e.kind = static_cast<uint8_t>(tb >> 4);
            e.value = reinterpret_cast<uintptr_t>(in + pos + 5);
            pos += 5 + len;
        } else {
            if (pos + 1 + w > total) return -1;
            e.length = static_cast<uint32_t>(w);
            e.value = get_le(in + pos + 1, static_cast<uint32_t>(w));
            pos += 1 + w;
        }
        e.end = static_cast<uint32_t>(pos);
        ++read;
    }
    if (read < n || pos != total) return -1;
    return 0;
}

// Keeps each payload's distance from the start of the buffer and applies it to the new one.
// Scalars are stored by value and need no change.
void nyParamPacket::rebase(const uint8_t* from, const uint8_t* to) {
    for (uint32_t i = 0; i < count_ && i < RCP_MAX_PARAMS; ++i) {
        ParamEntry& e = entries_[i];
        if (e.type == RCP_TYPE_BYTES || e.type == RCP_TYPE_STRING) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(e.value));
            e.value = reinterpret_cast<uintptr_t>(to + (p - from));
        }
    }
}

// Needs an emptied packet, so that offsets in the input equal offsets in buf_, and count_ already
// set, because rebase goes by it.
void nyParamPacket::adopt(const uint8_t* in, uint32_t total) {
    base_ = in;
    append(in, total);
    rebase(in, buf_);
    base_ = buf_;
}

// Returns the bytes consumed, -2 when more input is needed, or -1 when the packet is locked or the
// input is refused. With fewer than 24 bytes the packet stays as it was; later failures leave it
// emptied.
int32_t nyParamPacket::parse(const uint8_t* in, uint32_t available, const nyRcpMethodTable* methods) {
    if (locked_) return -1;
    if (available < RCP_KEYED_HEADER) return -2;
    clear();
    uint32_t id = static_cast<uint32_t>(get_le(in + 8, 4));
    bool flag = false;
    if (methods ? !methods->lookup(id, &flag) : !nyRcpMethodTable::reservedId(id)) return -1;
    uint32_t n = in[12];
    if (n > RCP_MAX_PARAMS) return -1;
    uint32_t total = static_cast<uint32_t>(get_le(in + 14, 2));
    if (total > available) return -2;
    if (walk(in, RCP_KEYED_HEADER, total, n) != 0) return -1;
    if (id != 0) methodId_ = id;
    count_ = static_cast<uint8_t>(n);
    flags_ = in[13];
    timestamp_ = get_le(in + 16, 8);
    uint64_t key = get_le(in, 8);
    if (key != 0) callKey_ = key;
    totalLength_ = static_cast<uint16_t>(total);
    adopt(in, total);
    if (methodId_ != 0 && callKey_ != 0) {
        bool reply = false;
        // Looks up methodId_ rather than id, because an id of 0 in the input leaves an earlier one
        // in place.
        if (methods ? methods->lookup(methodId_, &reply) : nyRcpMethodTable::reservedId(methodId_)) {
            // reservedId tells nothing about replies, so without a table the handshake's answer is
            // set here.
            if (methodId_ == RCP_HANDSHAKE_ID) reply = true;
            hasReply_ = reply;
        } else {
            methodId_ = 0;
            callKey_ = 0;
        }
    }
    return static_cast<int32_t>(total);
}

int32_t nyParamPacket::parseCompact(const uint8_t* in, uint32_t available) {
    if (locked_) return -1;
    if (available < RCP_COMPACT_HEADER) return -2;
    clear();
    uint32_t n = in[2];
    if (n > RCP_MAX_PARAMS) return -1;
    uint32_t total = static_cast<uint32_t>(get_le(in, 2));
    if (total > available) return -2;
    if (total >= 4 && n != 0) {
        if (walk(in, RCP_COMPACT_HEADER, total, n) != 0) return -1;
    } else if (n != 0 || total != RCP_COMPACT_HEADER) {
        return -1;
    }
    count_ = static_cast<uint8_t>(n);
    totalLength_ = static_cast<uint16_t>(total);
    adopt(in, total);
    return static_cast<int32_t>(total);
}

ParamEntry nyParamPacket::readAt(uint32_t offset) {
    ParamEntry e{0, RCP_NO_END, 0, 0, 0};
    // Zero length is tested first because bufLength_ - 1 would wrap. A lone last byte cannot hold
    // a parameter either.
    if (bufLength_ == 0 || offset >= bufLength_ - 1) return e;
    uint8_t tb = buf_[offset];
    e.type = tb & 0x0F;
    int w = scalar_width(e.type);
    if (w < 0) return e;
    uint64_t end;
    if (w == 0) {
        if (static_cast<uint64_t>(offset) + 5 > bufLength_) return e;
        e.length = static_cast<uint32_t>(get_le(buf_ + offset + 1, 4));
        if (e.type == RCP_TYPE_BYTES) e.kind = static_cast<uint8_t>(tb >> 4);
        e.value = e.length == 0 ? reinterpret_cast<uintptr_t>(g_empty_text)
                                : reinterpret_cast<uintptr_t>(buf_ + offset + 5);
        end = static_cast<uint64_t>(offset) + 5 + e.length;
    } else {
        e.length = static_cast<uint32_t>(w);
        end = static_cast<uint64_t>(offset) + 1 + w;
        if (end <= bufLength_) e.value = get_le(buf_ + offset + 1, static_cast<uint32_t>(w));
    }
    // A parameter that runs past the buffer still reports its type and length but has RCP_NO_END
    // here, so callers check end before using the value. Otherwise end is the offset to read next.
    e.end = end <= bufLength_ ? static_cast<uint32_t>(end) : RCP_NO_END;
    return e;
}

// Only the parsers and clone fill entries_; the writers raise count_ alone, so a packet being
// built is read with readAt. A miss sets missingParam_, which stays set until clear, so a caller
// can fetch several parameters and check once.
const ParamEntry* nyParamPacket::param(uint32_t index) {
    if (index < count_ && index < RCP_MAX_PARAMS) return &entries_[index];
    missingParam_ = true;
    return nullptr;
}

// Compares the key and id in the bytes with the fields before asking whether the id is accepted. A
// refused id zeroes both fields, so methodId and callKey then return 0 and a repeated call fails
// at once.
bool nyParamPacket::verify(const nyRcpMethodTable* methods) {
    if (locked_ || compact_ || methodId_ == 0 || callKey_ == 0) return false;
    if (bufLength_ < 12 || get_le(buf_, 8) != callKey_ || get_le(buf_ + 8, 4) != methodId_) return false;
    bool reply = false;
    bool ok = methods ? methods->lookup(methodId_, &reply) : nyRcpMethodTable::reservedId(methodId_);
    if (!ok) {
        methodId_ = 0;
        callKey_ = 0;
        return false;
    }
    if (methodId_ == RCP_HANDSHAKE_ID) reply = true;
    hasReply_ = reply;
    return true;
}

// ---------------------------------------------------------------------------
// Replies and copies

nyParamPacket* nyParamPacket::makeReply() {
    if (locked_) return nullptr;
    nyParamPacket* r = acquire();
    if (r == nullptr) return nullptr;
    // The new packet has no key yet, so the header goes to offset 0 and setCallKey then pushes it
    // to 8. The reply flag is set after that and reaches the bytes only when the reply is sealed.
    r->writeHeader(methodId_);
    r->setCallKey(callKey_);
    r->flags_ = static_cast<uint8_t>(flags_ | RCP_FLAG_REPLY);
    return r;
}

nyParamPacket* nyParamPacket::clone() {
    nyParamPacket* c = acquire();
    if (c == nullptr) return nullptr;
    c->methodId_ = methodId_;
    c->callKey_ = callKey_;
    c->hasReply_ = hasReply_;
    c->count_ = count_;
    c->flags_ = flags_;
    c->totalLength_ = totalLength_;
    c->timestamp_ = timestamp_;
    c->timeout_ = timeout_;
    c->releaseAfterSend_ = releaseAfterSend_;
    c->locked_ = locked_;
    c->peer_ = peer_;
    c->status_ = status_;
    c->missingParam_ = missingParam_;
    c->compact_ = compact_;
    std::memcpy(c->entries_, entries_, sizeof(entries_));
    c->append(buf_, bufLength_);
    // The copied entries still point into this packet's buffer and would dangle once it is
    // released.
    c->rebase(buf_, c->buf_);
    c->base_ = c->buf_;
    return c;
}

}  // namespace nystl
