// RemoteCallPipe (class 51): a program's remote-call object over the
// library's remote-call transport.  The record behind a pipe object, the
// 256 client stubs through which a call of a remote method reaches the
// transport, the packing of values into packets, and the nine natives.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "asyncadapters.h"
#include "classtables.h"
#include "nyremotecall.h"
#include "valueslot.h"

namespace quarnvm {

class Context;
class VMRuntime;

// The most methods an interface of a pipe has: one client stub each.
inline constexpr uint32_t RCP_METHOD_SLOTS = 256;
// Return kinds beyond the value type codes.
inline constexpr uint8_t RCP_KIND_OBJECT = 0;
inline constexpr uint8_t RCP_KIND_VOID = 15;
inline constexpr uint8_t RCP_KIND_ARRAY = 0xF0;
// Call identifiers: the flag of the caller's side and the method's slot.
inline constexpr uint32_t RCP_FROM_CLIENT = 0xF00000;
inline constexpr uint32_t RCP_FROM_SERVER = 0xF0000;

// One method as a signature table describes it: its return kind and the
// kinds of its parameters (the long context first).
struct RcpMethodKinds {
    uint8_t returnKind = RCP_KIND_VOID;
    uint8_t parameterCount = 0;
    const uint8_t* parameters = nullptr;  // into the record's copy of the table
};

// The methods of one interface, read from its signature table.
struct RcpInterface {
    uint32_t count = 0;
    RcpMethodKinds methods[RCP_METHOD_SLOTS];
    uint8_t* table = nullptr;  // the copy the parameter kinds point into

    // False (nothing kept) for a table that is cut short; more than 256
    // methods are cut to 256.
    bool read(const uint8_t* bytes, uint64_t length);
    void clear();
};

// The record of one pipe object, its address in the object's field 0.
class RcpObject final : public nystl::nyiRCPCallback {
public:
    std::atomic<nystl::nyiRemoteCallPipe*> pipe{nullptr};
    bool isServer = false;
    RcpInterface local;   // L: the methods the peer calls here
    RcpInterface remote;  // R: the methods called on the pipe
    ValueSlot localObject;
    ValueSlot handler;
    InternalAsyncOutput asyncOutput;
    VMRuntime* runtime = nullptr;

    RcpObject() = default;
    ~RcpObject();
    RcpObject(const RcpObject&) = delete;
    RcpObject& operator=(const RcpObject&) = delete;

    // ---- nyiRCPCallback
    int32_t onCall(uint32_t id, nystl::nyParamPacket* packet, nystl::io_context* peer) override;
    bool onNewInstance(nystl::io_context* peer, int kind) override;
    int32_t onDeleteInstance(nystl::io_context* peer) override;
    int32_t encodeOutgoing(const uint8_t*, uint32_t, nystl::nyByteStream*) override { return -1; }
    int32_t decodeIncoming(const uint8_t*, uint32_t, nystl::nyByteStream*) override { return -1; }
    void onAccessFailed(nystl::io_context* peer) override;
    int32_t frameLength(const uint8_t*, uint32_t available, uint32_t) override { return int32_t(available); }
    void onTimeout(nystl::io_context* peer) override;

    // Callbacks into the program: each holds the gate while it runs; once
    // the gate is shut none starts, and shutting waits for those running on
    // other threads.
    bool enterCallback();
    void leaveCallback();
    void shutGate();
    void openGate();
    // Whether the calling thread is inside a callback of this record.
    bool insideCallback() const;

    // Fails the calls waiting on the transport and shuts it, waits for
    // callbacks, empties the slots and clears the input wrappers.  A
    // transport that calls still use goes when the last of them ends; one
    // the calling thread is inside (close from a callback) is kept, silent,
    // until finalize.
    void retire();
    // Destroys the retired transports no call uses any more (all of them
    // with `all`, from finalize).  Not from inside a callback of the record.
    void destroyRetired(bool all);

    // The way the input wrappers reach the transport, set by create; cleared
    // before the transport is destroyed.  retain gives a reference of its own
    // (release it), or null.
    void setInputCell(NativeAsyncCell* cell);
    NativeAsyncCell* retainInputCell();

    // Natives using the current transport (client calls among them): each
    // counts itself in before it reads `pipe`, and out when done.
    std::atomic<int32_t> callsInProgress{0};

private:
    std::mutex gateLock_;
    std::condition_variable gateIdle_;
    int32_t running_ = 0;
    bool shut_ = false;
    struct Retired {
        nystl::nyiRemoteCallPipe* pipe;
        NativeAsyncCell* cell;  // kept with the transport; null when cleared
        bool untilFinalize;      // a thread may still be inside the transport
    };
    std::mutex retiredLock_;  // retired_ and inputCell_
    std::vector<Retired> retired_;
    NativeAsyncCell* inputCell_ = nullptr;
};

// The client stubs, filled by fillRcpTrampolines.
extern NativeFunction RcpClientStubTable[RCP_METHOD_SLOTS];
void fillRcpTrampolines();

// One call of the remote method in `slot` (client stub `slot`).
void rcpClientCall(uint32_t slot, Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result);

// Appends the value as a typed parameter (nothing for nil, non-array
// objects and kinds that do not travel).
void packRcpValue(nystl::nyParamPacket* packet, const ValueSlot& value);

// The reply's value (its parameter 0) as the result of a method of that
// return kind.  A String or an array is read only from a parameter that
// carries bytes, a scalar only from one that does not: anything else counts
// as missing.  A missing value raises "RCP Protocol Not Match" for the
// scalar kinds 1 to 7 and gives nil for a String or an array; kind 0 and
// void leave the result as it is.
void rcpResultFromReply(Context* ctx, uint8_t kind, nystl::nyParamPacket* reply, ValueSlot* result);

// The texts of a flattened String list (u32 count, then per element a u32
// length and its bytes).  The count and every length are checked against
// the bytes there are before anything is made; false for a list that does
// not fill them exactly.
bool rcpReadTextList(const uint8_t* bytes, uint64_t length, std::vector<nystl::nystring>& texts);

// The nine natives in registrar order: constructor, create, startForServer,
// startForClient, ping, remoteTimeMillis, getAsyncDirectInput, close,
// finalize.
const NativeFunction* remoteCallPipeNatives(uint32_t* count);

}  // namespace quarnvm
