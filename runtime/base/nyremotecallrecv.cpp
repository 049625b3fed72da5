// The receiving side of the remote-call pipe: connection events, framing and
// reassembly per connection, routing of received packets, the server's
// handshake answers and acknowledgements, and the end of connections.
#include <cstring>

#include "nyremotecall.h"
#include "nyvector.h"

namespace nystl {

namespace {

using buffer_map = nyrbtree<nymapitem<uint64_t, context_buffer*>>;

// A zero length returns before data is touched, so the null pointer of a buffer that has never
// been filled may be passed. Inserting at count puts the bytes behind those already there.
void append_bytes(nyvector<uint8_t>& v, const uint8_t* data, uint64_t n) {
    if (n) v.insert(v.count, data, n);
}

context_buffer* new_buffer() {
    context_buffer* b = new context_buffer;
    b->data = nullptr;
    b->length = 0;
    b->capacity = 0;
    b->consumed = 0;
    return b;
}

void free_buffer(context_buffer* b) {
    ::operator delete(b->data);
    delete b;
}

// Puts an empty buffer in place for the connection. If the key is still in the map, its node is
// reused and the old buffer with its leftover bytes is discarded, so a new connection never
// continues the stream of an earlier one.
void add_buffer(rw_spin& lock, buffer_map& map, uint64_t connection) {
    context_buffer* fresh = new_buffer();
    context_buffer* old = nullptr;
    lock.lock();
    if (auto* n = map.find(connection)) {
        old = n->element.value;
        n->element.value = fresh;
    } else {
        map.insert(nymapitem<uint64_t, context_buffer*>{connection, fresh});
    }
    lock.unlock();
    // Freed outside the lock to keep the exclusive section short. Nobody can still be using it:
    // takeBuffered and keepBuffered touch a buffer only while they hold the lock shared, and the
    // swap was made under the exclusive lock.
    if (old) free_buffer(old);
}

}  // namespace

// The shared lock is enough because the map itself does not change; the buffer's own spin lock
// guards its contents. True means that a buffer exists, even if it held no bytes and out is
// unchanged.
bool nyRemoteCall::takeBuffered(rw_spin& lock, buffer_map& map, uint64_t connection, nyvector<uint8_t>& out) {
    lock.lock_shared();
    auto* n = map.find(connection);
    if (n) {
        context_buffer* b = n->element.value;
        spin_guard g(b->lock);
        append_bytes(out, b->data + b->consumed, b->length - b->consumed);
        // Only the counters are reset. The allocation and its capacity stay for the next
        // keepBuffered call.
        b->length = 0;
        b->consumed = 0;
    }
    lock.unlock_shared();
    return n != nullptr;
}

// Appends bytes that could not be used yet. False means that the connection has no buffer, in
// which case nothing was stored.
bool nyRemoteCall::keepBuffered(rw_spin& lock, buffer_map& map, uint64_t connection, const uint8_t* data,
                                uint32_t n) {
    lock.lock_shared();
    auto* node = map.find(connection);
    if (node) {
        context_buffer* b = node->element.value;
        spin_guard g(b->lock);
        if (b->length + static_cast<uint64_t>(n) > b->capacity) {
            // Grows to exactly what is needed: with 60 bytes held, a capacity of 100 and 50 more
            // arriving, the new block is 110 bytes.
            uint32_t cap = b->length + n;
            uint8_t* grown = static_cast<uint8_t*>(::operator new(cap));
            if (b->length) std::memcpy(grown, b->data, b->length);
            ::operator delete(b->data);
            b->data = grown;
            b->capacity = cap;
        }
        if (n) std::memcpy(b->data + b->length, data, n);
        b->length += n;
    }
    lock.unlock_shared();
    return node != nullptr;
}

void nyRemoteCall::dropBuffer(rw_spin& lock, buffer_map& map, uint64_t connection) {
    context_buffer* b = nullptr;
    lock.lock();
    if (auto* n = map.find(connection)) {
        // The pointer must be read before erase, since the node goes away with it. The guard ends
        // with this block, so the buffer's lock is released before free_buffer deletes the memory
        // it lives in.
        b = n->element.value;
        spin_guard g(b->lock);
        map.erase(n);
    }
    lock.unlock();
    if (b) free_buffer(b);
}

// ---------------------------------------------------------------------------
// Connection events

void nyRemoteCall::onEvent(nyIAsyncDirectOutput* source, int event, void* token, bool ok, io_context* context,
                           int) {
    // Only failures matter here; a successful send says nothing about the answer, for which the
    // caller goes on waiting.
    if (ok) return;
    if (event == IO_EVENT_CONNECT_FAILED) {
        callback_->onAccessFailed(context);
    } else if (event == IO_EVENT_TCP_SENT) {
        // For a failed send the token is read back as the call key, so just that one waiter ends
        // with -1 and the connection's other calls are left alone.
        wake(static_cast<uint64_t>(source->contextHandle(context)), reinterpret_cast<uintptr_t>(token), nullptr,
             -1);
    }
}

bool nyRemoteCall::onConnect(nyIAsyncDirectOutput* source, int kind, int, io_context* context) {
    // A refused connection is closed before any buffer is made for it.
    if (!callback_->onNewInstance(context, kind)) {
        source->disconnect(this, context);
        return true;
    }
    if (keepBuffers_.load()) {
        uint64_t connection = static_cast<uint64_t>(source->contextHandle(context));
        // Two stages of reassembly: the raw buffer holds the undecoded start of a frame, the
        // decoded one the start of a packet whose rest comes in a later frame.
        add_buffer(rawLock, rawBuffers, connection);
        add_buffer(decodedLock, decodedBuffers, connection);
    }
    return true;
}

bool nyRemoteCall::onDisconnect(nyIAsyncDirectOutput* source, io_context* context) {
    uint64_t connection = static_cast<uint64_t>(source->contextHandle(context));
    pendingLock.lock_shared();
    // Waiters are failed before the owner hears of the disconnect, and the lock failWaiters needs
    // is given up before that callback runs.
    if (auto* node = pending.find(connection)) failWaiters(node->element.value);
    pendingLock.unlock_shared();
    // Dropped whatever keepBuffers says now: it may have changed since the
    // connection came up.
    dropBuffer(rawLock, rawBuffers, connection);
    dropBuffer(decodedLock, decodedBuffers, connection);
    callback_->onDeleteInstance(context);
    return true;
}

// ---------------------------------------------------------------------------
// Data

bool nyRemoteCall::onData(nyIAsyncDirectOutput* source, io_context* context, const uint8_t* data, int length) {
    counterLock.lock();
    // Counts deliveries, not bytes: one call adds one whatever its length.
    ++receiveEvents;
    counterLock.unlock();
    uint64_t connection = static_cast<uint64_t>(source->contextHandle(context));
    nyvector<uint8_t> work;
    // Kept bytes go in front of the new ones. If 20 bytes of a 30-byte frame were kept and 15
    // arrive, work holds 35: the frame is taken from 0 to 30 and the last 5 are kept again.
    // Without a buffer, an incomplete frame ends the connection.
    bool buffered = keepBuffers_.load() && takeBuffered(rawLock, rawBuffers, connection, work);
    if (length > 0) append_bytes(work, data, static_cast<uint64_t>(length));
    bool ok = true;
    uint64_t pos = 0;
    while (pos < work.count) {
        uint32_t remaining = static_cast<uint32_t>(work.count - pos);
        int32_t n = callback_->frameLength(work.data + pos, remaining, static_cast<uint32_t>(pos));
        // A frame longer than what is here is as incomplete as -2 says.
        if (n == -2 || (n > 0 && static_cast<uint32_t>(n) > remaining)) {
            if (buffered) keepBuffered(rawLock, rawBuffers, connection, work.data + pos, remaining);
            else ok = false;
            break;
        }
        // Any other answer would never move forward.
        if (n <= 0) {
            ok = false;
            break;
        }
        // Must outlive processFrame, because frame may point into its data.
        nyByteStream decoded;
        const uint8_t* frame = work.data + pos;
        uint32_t frameBytes = static_cast<uint32_t>(n);
        if (callback_->decodeIncoming(frame, frameBytes, &decoded) != -1) {
            frame = decoded.data;
            frameBytes = static_cast<uint32_t>(decoded.dataSize);
        }
        if (!processFrame(source, context, connection, frame, frameBytes, buffered)) {
            ok = false;
            break;
        }
        // Advances by the length on the wire, not the decoded one: a 40-byte frame that decodes to
        // 64 bytes moves pos by 40.
        pos += static_cast<uint64_t>(n);
    }
    if (!ok) source->disconnect(this, context);
    return ok;
}

// Cuts decoded bytes into packets; one frame may carry several packets or, with buffering, part of
// one. False makes onData close the connection.
bool nyRemoteCall::processFrame(nyIAsyncDirectOutput* source, io_context* context, uint64_t connection,
                                const uint8_t* bytes, uint32_t n, bool buffered) {
    if (n == 0 || bytes == nullptr) return false;
    nyvector<uint8_t> work;
    if (buffered) takeBuffered(decodedLock, decodedBuffers, connection, work);
    append_bytes(work, bytes, n);
    uint64_t pos = 0;
    while (pos < work.count) {
        uint32_t remaining = static_cast<uint32_t>(work.count - pos);
        nyParamPacket* p = nyParamPacket::acquire();
        if (p == nullptr) return false;
        int32_t r = p->parse(work.data + pos, remaining, &methods);
        if (r == -2) {
            p->release();
            // An incomplete packet is no error as long as its bytes can be kept; without a buffer
            // the result is false.
            return buffered && keepBuffered(decodedLock, decodedBuffers, connection, work.data + pos, remaining);
        }
        if (r <= 0) {
            p->release();
            return false;
        }
        bool ok = true;
        // Only the server side can reject a packet; route returns nothing, so a client carries on
        // with the next one.
        if (isClient) route(source, p, context, connection);
        else ok = handle(p, context, connection);
        p->release();
        if (!ok) return false;
        pos += static_cast<uint64_t>(r);
    }
    return true;
}

// ---------------------------------------------------------------------------
// What a received packet does

void nyRemoteCall::route(nyIAsyncDirectOutput* source, nyParamPacket* p, io_context* context, uint64_t connection) {
    if (p->isReply() || p->methodId_ == RCP_ACK_ID) {
        wake(connection, p->callKey_, p, 0);
        return;
    }
    // A request from the server waits for the dispatcher. The engine's
    // context lives only for this callback: the queued request holds a kept
    // copy until its call has run.
    io_context* kept = source->retainContext(context);
    if (kept == nullptr) return;
    // processFrame releases p as soon as route returns, so the queue needs a packet of its own.
    nyParamPacket* q = p->clone();
    if (q == nullptr) {
        source->releaseContext(kept);
        return;
    }
    q->setPeer(kept);
    {
        nyScopedUnlock hold(&queueLc.mutex);
        if (!closing.load()) {
            requestQueue.push_back(q);
            pthread_cond_signal(&queueLc.cond);
            // Null marks that the queue now owns the clone and the kept context. If the pipe is
            // closing, q stays set and both are released below.
            q = nullptr;
        }
    }
    if (q) {
        source->releaseContext(kept);
        q->release();
    }
}

bool nyRemoteCall::handle(nyParamPacket* p, io_context* context, uint64_t connection) {
    if (p->isReply() || p->methodId_ == RCP_ACK_ID) {
        wake(connection, p->callKey_, p, 0);
        return true;
    }
    // Tested before the method table, so a handshake needs no registration.
    if (p->methodId_ == RCP_HANDSHAKE_ID) {
        answerHandshake(p, context);
        return true;
    }
    bool hasReply = false;
    // An unregistered method returns false, which travels through processFrame to onData and
    // closes the connection.
    if (!methods.lookup(p->methodId_, &hasReply)) return false;
    // Runs on the receiving thread, so later packets in the same data wait until it returns. The
    // acknowledgement goes out only afterwards and thus tells the caller that the method has run.
    callback_->onCall(p->methodId_, p, context);
    if (!hasReply) acknowledge(p, context);
    return true;
}

void nyRemoteCall::answerHandshake(nyParamPacket* request, io_context* context) {
    uint32_t n;
    {
        spin_guard g(handshakeLock);
        // Incremented and copied under one lock, so concurrent handshakes get different numbers:
        // the first is answered with 1, the next with 2.
        n = ++handshakeCount;
    }
    nyParamPacket* reply = request->makeReply();
    if (reply == nullptr) return;
    reply->putInt(static_cast<int32_t>(n));
    // One-way, because waiting here would block the thread that is delivering received data. The
    // returned packet has to be released whatever the outcome.
    call(RCP_HANDSHAKE_ID, reply, context, RCP_MODE_ONE_WAY)->release();
    reply->release();
}

void nyRemoteCall::acknowledge(nyParamPacket* request, io_context* context) {
    nyLocalPacket local;
    nyParamPacket* ack = local.get();
    // The request's key is what lets wake on the other side find the waiting call.
    ack->setCallKey(request->callKey_);
    ack->writeHeader(RCP_ACK_ID);
    ack->putInt(static_cast<int32_t>(request->methodId_));
    if (ack->verify(&methods) && ack->seal()) transmit(context, ack->callKey_, ack->data(), ack->size());
}

}  // namespace nystl
