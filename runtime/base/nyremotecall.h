// Remote-call pipes: a method call of one process turned into a packet sent
// over an asynchronous connection engine, and the packet that comes back
// turned into the call's result.
//
// A client learns its pipe id from the server with a handshake, waits for
// the replies to its calls and runs the server's calls on a dispatcher of its
// own. A server picks its id at random, runs incoming calls on the thread
// that received them, answers handshakes, acknowledges calls of methods that
// return nothing and never waits (its calls are sends).
//
// The pipe is the transport's input: the transport delivers connection
// events and bytes to it; it sends through the transport's output.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "nyasync.h"
#include "nyasyncio.h"
#include "nyparampacket.h"
#include "nyrbtree.h"
#include "nyspin.h"
#include "nystream.h"
#include "nythread.h"
#include "nyvector.h"

namespace nystl {

// What a pipe's owner provides: executes calls and observes connections.
class nyiRCPCallback {
public:
    // The packet belongs to the pipe and is released after the call returns.
    // A method with a value answers with makeReply, a writer, sendReply and
    // release of the reply.
    virtual int32_t onCall(uint32_t id, nyParamPacket* packet, io_context* peer) = 0;
    // kind: IO_CONNECT_ACCEPTED or IO_CONNECT_OUTGOING; false refuses it.
    virtual bool onNewInstance(io_context* peer, int kind) = 0;
    virtual int32_t onDeleteInstance(io_context* peer) = 0;
    // -1 sends the bytes as they are, anything else the bytes written to out.
    virtual int32_t encodeOutgoing(const uint8_t* data, uint32_t length, nyByteStream* out) = 0;
    // -1 keeps the bytes as they are, anything else replaces them by out's.
    virtual int32_t decodeIncoming(const uint8_t* data, uint32_t length, nyByteStream* out) = 0;
    virtual void onAccessFailed(io_context* peer) = 0;
    // Length of the next complete frame at data, or -2 when more is needed.
    virtual int32_t frameLength(const uint8_t* data, uint32_t available, uint32_t offset) = 0;
    virtual void unused7() {}
    virtual void unused8() {}
    // A timed call ended without its answer.
    virtual void onTimeout(io_context* peer) = 0;

protected:
    ~nyiRCPCallback() = default;
};

class nyiRemoteCallPipe {
public:
    virtual int32_t pipeId() = 0;
    virtual nyIAsyncDirectOutput* transport() = 0;
    virtual bool registerMethod(uint32_t id, bool hasReply) = 0;
    virtual nyIAsyncDirectInput* asyncInput() = 0;
    // 0 started (or already started); otherwise the failed handshake's status.
    virtual int32_t start(nyIAsyncDirectOutput* transport, io_context* peer, uint32_t timeoutMs) = 0;
    virtual bool send(uint32_t id, nyParamPacket* packet, io_context* peer, uint32_t* status) = 0;
    // Modes: 1 wait without limit, 2 one-way, 3 wait at most the packet's
    // time-out; others wait only for methods registered with a reply. The
    // result is a preset or a reply the caller owns; release it either way.
    virtual nyParamPacket* call(uint32_t id, nyParamPacket* packet, io_context* peer, int32_t mode) = 0;
    virtual bool sendReply(nyParamPacket* packet, io_context* peer) = 0;
    virtual void destroy() = 0;
    virtual void setUserFlag(uint8_t v) = 0;
    virtual uint8_t userFlag() = 0;
    virtual uint32_t roundTrip(uint32_t* minOut, uint32_t* maxOut) = 0;
    virtual int64_t peerTime() = 0;
    virtual void setKeepBuffers(bool on) = 0;
    virtual bool keepBuffers() = 0;
    virtual nyiRCPCallback* callback() = 0;
    virtual void takeCounters(uint64_t* received, uint64_t* sent) = 0;
    // Fails every waiting call at once, as a lost connection does, and
    // refuses every call and send from then on; the pipe stays usable for
    // destroy.
    virtual void shutdown() = 0;

protected:
    ~nyiRemoteCallPipe() = default;
};

enum : int32_t { RCP_MODE_WAIT = 1, RCP_MODE_ONE_WAY = 2, RCP_MODE_TIMED = 3 };
enum : int32_t { RCP_CLIENT = 1, RCP_SERVER = 2 };

// One waiting call; lives in the caller's frame.
struct return_cls {
    nyLockCond lc;
    nyParamPacket* request;
    nyParamPacket* reply;  // a clone owned by the waiter, null until answered
    io_context* peer;
    uint32_t methodId;
    uint64_t callKey;
    int64_t sendTime;
    uint32_t timeout;
    int32_t mode;
    bool signalled;
    int32_t result;  // 0 answered, -1 otherwise
    bool woken;      // set, under the mutex, by whoever decides the result
};

// Bytes of one connection waiting for the rest of a frame or a packet.
struct context_buffer {
    spin_word lock;
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
    uint32_t consumed;
};

class nyRemoteCall final : public nyIAsyncDirectInput, public nyiRemoteCallPipe, public nyIThreadContext {
public:
    // mode RCP_CLIENT makes a client, anything else a server.
    static nyiRemoteCallPipe* create(nyiRCPCallback* callback, int32_t mode);

    // ---- nyiRemoteCallPipe
    int32_t pipeId() override { return pipeId_.load(); }
    nyIAsyncDirectOutput* transport() override { return transport_.load(); }
    bool registerMethod(uint32_t id, bool hasReply) override { return methods.add(id, hasReply); }
    nyIAsyncDirectInput* asyncInput() override { return this; }
    int32_t start(nyIAsyncDirectOutput* transport, io_context* peer, uint32_t timeoutMs) override;
    bool send(uint32_t id, nyParamPacket* packet, io_context* peer, uint32_t* status) override;
    nyParamPacket* call(uint32_t id, nyParamPacket* packet, io_context* peer, int32_t mode) override;
    bool sendReply(nyParamPacket* packet, io_context* peer) override;
    void destroy() override;
    void setUserFlag(uint8_t v) override { userFlag_ = v; }
    uint8_t userFlag() override { return userFlag_; }
    uint32_t roundTrip(uint32_t* minOut, uint32_t* maxOut) override;
    int64_t peerTime() override;
    void setKeepBuffers(bool on) override { keepBuffers_ = on; }
    bool keepBuffers() override { return keepBuffers_; }
    nyiRCPCallback* callback() override { return callback_; }
    void takeCounters(uint64_t* received, uint64_t* sent) override;
    void shutdown() override;

    // ---- nyIAsyncDirectInput
    void onEvent(nyIAsyncDirectOutput* source, int event, void* token, bool ok, io_context* context,
                 int count) override;
    bool onConnect(nyIAsyncDirectOutput* source, int kind, int flags, io_context* context) override;
    bool onData(nyIAsyncDirectOutput* source, io_context* context, const uint8_t* data, int length) override;
    bool onDisconnect(nyIAsyncDirectOutput* source, io_context* context) override;
    bool onIdle(nyIAsyncDirectOutput*, io_context*) override { return true; }
    // Ends the dispatcher and deletes the pipe.
    void release() override;

    // ---- the dispatcher
    void run() override;
    void finish() override;
    void cancel() override { finish(); }

    // ---- fields
    nyLocalPacket okReply;
    nyLocalPacket failedReply;
    nyLocalPacket spare1;
    nyLocalPacket spare2;
    nyLocalPacket verifyFailedReply;

    nyLockCond queueLc;
    std::deque<nyParamPacket*> requestQueue;

    rw_spin decodedLock;
    nyrbtree<nymapitem<uint64_t, context_buffer*>> decodedBuffers;
    rw_spin rawLock;
    nyrbtree<nymapitem<uint64_t, context_buffer*>> rawBuffers;

    uint8_t userFlag_ = 0;

    using call_map = nyrbtree<nymapitem<uint64_t, return_cls*>>;
    rw_spin pendingLock;
    nyrbtree<nymapitem<uint64_t, call_map*>> pending;
    // Set by shutdown, under pendingLock as writer, so that no waiter is
    // added after shutdown has woken the others.
    std::atomic<bool> shut{false};

    asyncTask dispatcher;
    bool dispatcherStarted = false;

    rw_spin counterLock;
    uint64_t receiveEvents = 0;
    uint64_t bytesSent = 0;

    std::atomic<int32_t> pipeId_{-1};
    spin_word handshakeLock;
    uint32_t handshakeCount = 0;
    spin_word sequenceLock;
    uint32_t sequence = 0;

    nyiRCPCallback* callback_ = nullptr;
    std::atomic<nyIAsyncDirectOutput*> transport_{nullptr};
    nyRcpMethodTable methods;
    bool isClient = false;
    std::atomic<bool> closing{false};

    spin_word rttLock;
    uint32_t lastRtt = 0;
    uint32_t minRtt = 1000;
    uint32_t maxRtt = 0;
    int64_t peerClockBase = 0;
    int64_t localClockBase = 0;

    std::atomic<bool> keepBuffers_{false};
    // Serialises the pieces of one packet against those of another on the
    // same pipe, so two packets never interleave on a stream.
    pthread_mutex_t sendMutex;

private:
    nyRemoteCall(nyiRCPCallback* callback, int32_t mode);
    ~nyRemoteCall();

    uint64_t nextCallKey();
    bool transmit(io_context* peer, uint64_t callKey, const uint8_t* data, uint32_t length);
    void stopDispatcher();
    // Gives every waiter of the map the result -1 and wakes it; the caller
    // holds pendingLock.
    static void failWaiters(call_map* calls);
    // Sets the result of the waiter of callKey on connection and wakes it.
    void wake(uint64_t connection, uint64_t callKey, nyParamPacket* reply, int32_t result);
    bool processFrame(nyIAsyncDirectOutput* source, io_context* context, uint64_t connection, const uint8_t* data,
                      uint32_t n, bool buffered);
    bool handle(nyParamPacket* packet, io_context* context, uint64_t connection);
    void route(nyIAsyncDirectOutput* source, nyParamPacket* packet, io_context* context, uint64_t connection);
    void answerHandshake(nyParamPacket* request, io_context* context);
    void acknowledge(nyParamPacket* request, io_context* context);
    void updateRtt(return_cls* w);
    // Moves the unconsumed bytes of the connection's buffer into out; false
    // when the connection has no buffer.
    bool takeBuffered(rw_spin& lock, nyrbtree<nymapitem<uint64_t, context_buffer*>>& map, uint64_t connection,
                      nyvector<uint8_t>& out);
    bool keepBuffered(rw_spin& lock, nyrbtree<nymapitem<uint64_t, context_buffer*>>& map, uint64_t connection,
                      const uint8_t* data, uint32_t n);
    void dropBuffer(rw_spin& lock, nyrbtree<nymapitem<uint64_t, context_buffer*>>& map, uint64_t connection);
};

}  // namespace nystl
