// Parameter packets: the unit a remote-call pipe sends and receives. A packet
// is a growable byte buffer holding one header and up to 128 typed
// parameters, the decoded views of those parameters after a parse, and a few
// local fields (status, time-out, peer) that never travel.
//
// Wire format (little-endian, packed, written byte by byte):
//   standard header, 16 bytes: u32 method id, u8 count, u8 flags,
//                              u16 total length, u64 timestamp (ms)
//   keyed header, 24 bytes:    u64 call key, then the standard header
//   compact header, 3 bytes:   u16 total length, u8 count
// Nothing in the bytes marks the form: pipes always use the keyed one, the
// compact one has its own parser. Each parameter is a type byte (low nibble
// the type, high nibble the object kind of type 1) and its payload.
//
// Packets come from one process-wide pool; users acquire and release them.
// A locked packet (a pipe's preset results) ignores every mutation and is
// never released, so one preset can be handed to any number of callers.
#pragma once
#include <cstdint>
#include <cstring>
#include <pthread.h>

#include "nyasyncio.h"
#include "nyrbtree.h"

namespace nystl {

// Method ids no program method can take.
enum : uint32_t {
    RCP_HANDSHAKE_ID = 0xF000000F,
    RCP_ACK_ID = 0xF0000010,
    RCP_SPARE_ID = 0xF0000020,
};

enum : uint8_t { RCP_FLAG_REPLY = 0x10 };

// Outcome of a call, local to the caller.
enum : uint32_t {
    RCP_STATUS_OK = 0,
    RCP_STATUS_FAILED = 0xFF000000,
    RCP_STATUS_VERIFY_FAILED = 0xF5000000,
};

enum : uint8_t {
    RCP_TYPE_BYTES = 1,
    RCP_TYPE_STRING = 2,
    RCP_TYPE_BYTE = 3,
    RCP_TYPE_SHORT = 4,
    RCP_TYPE_INT = 5,
    RCP_TYPE_LONG = 6,
    RCP_TYPE_BOOL = 7,
    RCP_TYPE_DOUBLE = 8,
    RCP_TYPE_CHAR = 9,
};

inline constexpr uint32_t RCP_MAX_PARAMS = 128;
inline constexpr uint32_t RCP_MAX_PACKET = 65535;  // the u16 total length
inline constexpr uint32_t RCP_KEYED_HEADER = 24;
inline constexpr uint32_t RCP_COMPACT_HEADER = 3;
inline constexpr uint32_t RCP_NO_END = 0xFFFFFFFF;

// Which method ids a pipe accepts, and whether each answers with a value.
// The reserved ids are always accepted; others once registered.
class nyRcpMethodTable {
public:
    nyRcpMethodTable();
    ~nyRcpMethodTable();
    nyRcpMethodTable(const nyRcpMethodTable&) = delete;
    nyRcpMethodTable& operator=(const nyRcpMethodTable&) = delete;

    // False when the id is already present (its entry stays as it was).
    bool add(uint32_t id, bool hasReply);
    // Whether id is accepted; hasReply is written for the handshake (true)
    // and for registered ids, left alone for the other reserved ids.
    bool lookup(uint32_t id, bool* hasReply) const;
    static bool reservedId(uint32_t id) { return id == RCP_HANDSHAKE_ID || id == RCP_ACK_ID || id == RCP_SPARE_ID; }

private:
    mutable pthread_mutex_t mutex;
    nyrbtree<nymapitem<uint32_t, bool>> tree;
};

// The decoded view of one parameter.
struct ParamEntry {
    uint8_t type;    // low nibble of the type byte, stored even when invalid
    uint32_t end;    // offset just past the parameter; RCP_NO_END when none
    uint32_t length; // payload length
    uint8_t kind;    // high nibble of the type byte where it means something
    uint64_t value;  // the scalar zero-extended, or a pointer to the payload
};

// Filled by headerSize: the length sits in the second field.
struct nyHeaderSize {
    uint32_t reserved;
    uint32_t length;
};

class nyParamPacket;

class nyiParamPacket {
public:
    virtual void setFlags(uint8_t value, uint8_t mask) = 0;
    virtual uint8_t getFlags() = 0;
    virtual void putInt(int32_t v) = 0;
    virtual void putShort(int16_t v) = 0;
    virtual void putChar(uint16_t v) = 0;
    virtual void putText(const char* text) = 0;
    virtual void unused6() = 0;
    virtual void putString(const void* data, uint32_t length) = 0;
    virtual void putWString(const wchar_t* text, int32_t length) = 0;
    virtual void putLong(int64_t v) = 0;
    virtual void putDouble(double v) = 0;
    virtual void putByte(uint8_t v) = 0;
    virtual void putBool(uint8_t v) = 0;
    virtual void putBytes(const void* data, uint32_t length) = 0;
    virtual void putObject(uint8_t kind, const void* data, uint32_t length) = 0;
    virtual uint32_t size() = 0;
    virtual const uint8_t* data() = 0;
    virtual uint32_t length() = 0;
    virtual uint64_t timestamp() = 0;
    virtual ParamEntry readAt(uint32_t offset) = 0;
    // False, with nothing changed, for a packet the wire cannot carry (more
    // than 65,535 bytes or more than 128 parameters) and on a locked packet.
    virtual bool seal() = 0;
    virtual void makeCompact() = 0;
    // methods null accepts only the reserved ids.
    virtual int32_t parse(const uint8_t* data, uint32_t available, const nyRcpMethodTable* methods) = 0;
    virtual int32_t parseCompact(const uint8_t* data, uint32_t available) = 0;
    virtual const uint8_t* buffer() = 0;
    virtual bool verify(const nyRcpMethodTable* methods) = 0;
    virtual uint32_t methodId() = 0;
    virtual void writeHeader(uint32_t id) = 0;
    virtual void setCallKey(uint64_t key) = 0;
    virtual bool headerSize(nyHeaderSize* out) = 0;
    virtual nyParamPacket* makeReply() = 0;
    virtual void release() = 0;
    virtual bool isReply() = 0;
    virtual uint32_t status() = 0;
    virtual bool isOk() = 0;
    virtual bool releaseAfterSend() = 0;
    virtual void setReleaseAfterSend(bool on) = 0;
    virtual const ParamEntry* param(uint32_t index) = 0;
    virtual uint8_t count() = 0;
    virtual bool missingParam() = 0;
    virtual nyParamPacket* clone() = 0;
    virtual void setTimeout(uint32_t ms) = 0;
    virtual uint32_t timeout() = 0;
    virtual bool noCallKey() = 0;
    virtual bool noMethodId() = 0;
    virtual void setType(uint8_t value) = 0;
    virtual uint64_t callKey() = 0;

protected:
    ~nyiParamPacket() = default;
};

class nyParamPacket final : public nyiParamPacket {
public:
    // ---- the interface
    void setFlags(uint8_t value, uint8_t mask) override;
    uint8_t getFlags() override { return flags_; }
    void putInt(int32_t v) override;
    void putShort(int16_t v) override;
    void putChar(uint16_t v) override;
    void putText(const char* text) override;
    void unused6() override {}
    void putString(const void* data, uint32_t length) override;
    void putWString(const wchar_t* text, int32_t length) override;
    void putLong(int64_t v) override;
    void putDouble(double v) override;
    void putByte(uint8_t v) override;
    void putBool(uint8_t v) override;
    void putBytes(const void* data, uint32_t length) override;
    void putObject(uint8_t kind, const void* data, uint32_t length) override;
    uint32_t size() override { return bufLength_; }
    const uint8_t* data() override { return buf_; }
    uint32_t length() override { return bufLength_; }
    uint64_t timestamp() override { return timestamp_; }
    ParamEntry readAt(uint32_t offset) override;
    bool seal() override;
    void makeCompact() override;
    int32_t parse(const uint8_t* data, uint32_t available, const nyRcpMethodTable* methods) override;
    int32_t parseCompact(const uint8_t* data, uint32_t available) override;
    const uint8_t* buffer() override { return buf_; }
    bool verify(const nyRcpMethodTable* methods) override;
    uint32_t methodId() override { return methodId_ != 0 && callKey_ != 0 ? methodId_ : 0; }
    void writeHeader(uint32_t id) override;
    void setCallKey(uint64_t key) override;
    bool headerSize(nyHeaderSize* out) override;
    nyParamPacket* makeReply() override;
    void release() override;
    bool isReply() override { return (flags_ & RCP_FLAG_REPLY) != 0; }
    uint32_t status() override { return status_; }
    bool isOk() override { return status_ == RCP_STATUS_OK; }
    bool releaseAfterSend() override { return releaseAfterSend_; }
    void setReleaseAfterSend(bool on) override { releaseAfterSend_ = on; }
    const ParamEntry* param(uint32_t index) override;
    uint8_t count() override { return count_; }
    bool missingParam() override { return missingParam_; }
    nyParamPacket* clone() override;
    void setTimeout(uint32_t ms) override { timeout_ = ms; }
    uint32_t timeout() override { return timeout_; }
    bool noCallKey() override { return callKey_ == 0; }
    bool noMethodId() override { return methodId_ == 0; }
    void setType(uint8_t value) override;
    uint64_t callKey() override { return methodId_ != 0 && callKey_ != 0 ? callKey_ : 0; }

    // ---- outside the interface
    // A packet from the pool, as init leaves it; null when memory ran out.
    static nyParamPacket* acquire();
    // Constructs a packet in place (the pool, or a preset embedded in a pipe).
    static void init(nyParamPacket* p);
    // Empties a packet for reuse; keeps the call identity, time-out and entries.
    void clear();
    // Frees the buffer of a packet that lives outside the pool.
    void dispose();
    void setStatus(uint32_t s);
    void lock() { locked_ = true; }
    bool isLocked() const { return locked_; }
    bool hasReply() const { return hasReply_ != 0; }
    void setPeer(io_context* c) { peer_ = c; }
    io_context* peer() const { return peer_; }
    // Packets handed out by the pool and not yet returned.
    static uint64_t liveCount();

    // ---- fields
    uint32_t methodId_;
    uint64_t callKey_;
    uint8_t hasReply_;
    uint8_t* buf_;
    uint32_t bufLength_;
    uint32_t bufCapacity_;
    const uint8_t* base_;
    uint8_t count_;
    uint8_t flags_;
    uint16_t totalLength_;
    uint64_t timestamp_;
    uint32_t timeout_;
    bool releaseAfterSend_;
    bool locked_;
    io_context* peer_;
    uint32_t status_;
    bool missingParam_;
    bool compact_;
    ParamEntry entries_[RCP_MAX_PARAMS];

private:
    nyParamPacket() = default;

    void append(const void* bytes, uint32_t n);
    void insertAt(uint32_t offset, const void* bytes, uint32_t n);
    void putHeaderFields(uint32_t at, uint32_t id);
    void putTyped(uint8_t typeByte, const void* payload, uint32_t width);
    void putCounted(uint8_t typeByte, const void* payload, uint32_t length);
    int32_t walk(const uint8_t* data, uint32_t start, uint32_t total, uint32_t count);
    void adopt(const uint8_t* data, uint32_t total);
    void rebase(const uint8_t* from, const uint8_t* to);
};

// A packet built in place, outside the pool (the acknowledgement of a pipe,
// the presets); its buffer goes with it.
struct nyLocalPacket {
    alignas(nyParamPacket) unsigned char storage[sizeof(nyParamPacket)];
    nyLocalPacket() { nyParamPacket::init(get()); }
    ~nyLocalPacket() { get()->dispose(); }
    nyLocalPacket(const nyLocalPacket&) = delete;
    nyLocalPacket& operator=(const nyLocalPacket&) = delete;
    nyParamPacket* get() { return reinterpret_cast<nyParamPacket*>(storage); }
};

}  // namespace nystl
