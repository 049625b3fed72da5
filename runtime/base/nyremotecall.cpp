// The remote-call pipe: creation, starting, calls, waiting and statistics.
// Receiving lives in nyremotecallrecv.cpp.
#include "nyremotecall.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "nysys.h"

namespace nystl {

namespace {

// The most bytes a transport of this system takes in one send; a longer
// packet goes out as consecutive pieces of a stream.
constexpr uint32_t RCP_SEND_PIECE = 8192;

}  // namespace

nyiRemoteCallPipe* nyRemoteCall::create(nyiRCPCallback* callback, int32_t mode) {
    return new nyRemoteCall(callback, mode);
}

nyRemoteCall::nyRemoteCall(nyiRCPCallback* callback, int32_t mode) : callback_(callback) {
    // These replies are shared by all calls on the pipe and returned as results, and callers such
    // as start and sendReply release whatever reply they receive. The statuses are filled in
    // before the packets are locked.
    okReply.get()->setStatus(RCP_STATUS_OK);
    failedReply.get()->setStatus(RCP_STATUS_FAILED);
    verifyFailedReply.get()->setStatus(RCP_STATUS_VERIFY_FAILED);
    okReply.get()->lock();
    failedReply.get()->lock();
    spare1.get()->lock();
    spare2.get()->lock();
    verifyFailedReply.get()->lock();
    lockCondInit(&queueLc);
    pthread_mutex_init(&sendMutex, nullptr);
    isClient = mode == RCP_CLIENT;
    // Both roles keep partial frames and packets: a transport delivers a
    // stream in chunks of its own size, on servers as on clients.
    keepBuffers_ = true;
    dispatcher.bind(this);
}

nyRemoteCall::~nyRemoteCall() {
    dispatcher.destroy();
    nyIAsyncDirectOutput* out = transport_.load();
    // Packets still queued were never given to the callback, so their peer contexts are handed
    // back to the transport here, as run does for those it handles.
    for (nyParamPacket* p : requestQueue) {
        if (out && p->peer()) out->releaseContext(p->peer());
        p->release();
    }
    requestQueue.clear();
    // Only the inner maps are deleted: the waiters they point to live on the stacks of threads
    // inside call.
    for (auto* n = pending.first(); n; n = pending.next(n)) delete n->element.value;
    pending.clear();
    for (auto* map : {&rawBuffers, &decodedBuffers}) {
        for (auto* n = map->first(); n; n = map->next(n)) {
            ::operator delete(n->element.value->data);
            delete n->element.value;
        }
        map->clear();
    }
    pthread_mutex_destroy(&sendMutex);
    lockCondDestroy(&queueLc);
}

// Asks the dispatcher thread to end and waits until finish has completed its event. It must not be
// called from onCall, where it would wait for its own thread. A second call finds
// dispatcherStarted false and does not wait.
void nyRemoteCall::stopDispatcher() {
    {
        // Closing is set under the queue mutex so that run cannot test it, miss the broadcast and
        // then sleep on.
        nyScopedUnlock hold(&queueLc.mutex);
        closing.store(true);
        pthread_cond_broadcast(&queueLc.cond);
    }
    if (dispatcherStarted) {
        nyEventPtr evt;
        dispatcher.event(evt);
        if (evt.object) evt.object->wait();
        dispatcherStarted = false;
    }
}

void nyRemoteCall::destroy() {
    // The thread has to be gone first, since run uses the queue, the callback and the transport
    // until it returns.
    stopDispatcher();
    delete this;
}

void nyRemoteCall::release() {
    stopDispatcher();
    delete this;
}

// ---------------------------------------------------------------------------
// Starting

int32_t nyRemoteCall::start(nyIAsyncDirectOutput* out, io_context* peer, uint32_t timeoutMs) {
    // A pipe id of -1 marks a pipe that has not been started; starting it again changes nothing
    // and returns 0.
    if (pipeId_.load() != -1) return 0;
    transport_.store(out);
    if (!isClient) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        // A server makes up its own id, while a client takes its id from the first parameter of
        // the handshake reply.
        pipeId_.store(std::rand());
        return 0;
    }
    nyParamPacket* request = nyParamPacket::acquire();
    if (request == nullptr) return static_cast<int32_t>(RCP_STATUS_FAILED);
    request->setTimeout(timeoutMs);
    // The handshake uses the ordinary call path, timed so that a silent server cannot hold up
    // start for ever. On failure the reply's status becomes the result and the id stays -1, so
    // start can be tried again.
    nyParamPacket* reply = call(RCP_HANDSHAKE_ID, request, peer, RCP_MODE_TIMED);
    int32_t result = static_cast<int32_t>(reply->status());
    if (result == 0) {
        if (const ParamEntry* e = reply->param(0)) {
            pipeId_.store(static_cast<int32_t>(static_cast<uint32_t>(e->value)));
            // Cleared before the thread starts, because run returns as soon as it sees closing
            // set.
            closing.store(false);
            dispatcherStarted = true;
            dispatcher.start();
        }
    }
    reply->release();
    request->release();
    return result;
}

// ---------------------------------------------------------------------------
// Sending

uint64_t nyRemoteCall::nextCallKey() {
    uint32_t s;
    {
        spin_guard g(sequenceLock);
        s = ++sequence;
    }
    // The pipe id fills the upper 32 bits and a 31-bit sequence number the lower ones: id 7 with
    // sequence 5 gives 0x0000000700000005. After 0x7FFFFFFF the lower part goes on from 0. During
    // a client's handshake the id is still -1, so the upper half is all ones.
    return static_cast<uint64_t>(static_cast<uint32_t>(pipeId_.load())) << 32 | (s & 0x7FFFFFFF);
}

// The peer is the transport's value, and may be anything a program made up:
// it is handed back to the transport and never read here.  Whether a long
// packet is one datagram or consecutive pieces of a stream is asked of the
// transport: the handle of a UDP peer carries its address in the upper 32
// bits, a TCP descriptor never reaches them, -1 is no connection.
bool nyRemoteCall::transmit(io_context* peer, uint64_t callKey, const uint8_t* bytes, uint32_t length) {
    nyIAsyncDirectOutput* out = transport_.load();
    if (out == nullptr || shut.load()) return false;
    // Declared outside the branch because data may point into it until the last piece is sent.
    nyByteStream encoded;
    const uint8_t* data = bytes;
    uint32_t n = length;
    // A result of -1 means the callback did not encode, and the original bytes go out unchanged.
    if (callback_->encodeOutgoing(bytes, length, &encoded) != -1) {
        data = encoded.data;
        n = static_cast<uint32_t>(encoded.dataSize);
    }
    void* token = reinterpret_cast<void*>(static_cast<uintptr_t>(callKey));
    bool ok;
    bool whole = n <= RCP_SEND_PIECE;
    if (!whole) {
        int64_t handle = out->contextHandle(peer);
        // The test for -1 has to come first, since as an unsigned number -1 has its upper half set
        // too and would pass for a UDP address.
        whole = handle != -1 && (static_cast<uint64_t>(handle) >> 32) != 0;
    }
    // Held over all the pieces, so that packets sent by other threads cannot land in the middle of
    // this one in the stream.
    pthread_mutex_lock(&sendMutex);
    if (whole) {
        ok = out->send(this, peer, token, data, static_cast<int>(n));
    } else {
        // A stream carries the packet whole, however many sends it takes.
        uint32_t pos = 0;
        do {
            // A packet of 20000 bytes leaves as 8192, 8192 and 3616. The first refused piece ends
            // the loop and the whole packet counts as failed.
            uint32_t piece = n - pos < RCP_SEND_PIECE ? n - pos : RCP_SEND_PIECE;
            ok = out->send(this, peer, token, data + pos, static_cast<int>(piece));
            pos += piece;
        } while (ok && pos < n);
    }
    pthread_mutex_unlock(&sendMutex);
    if (ok) {
        counterLock.lock();
        // Counts the length before encoding, and only once every piece was accepted.
        bytesSent += length;
        counterLock.unlock();
    }
    return ok;
}

// Sends without waiting; true means the transport accepted the packet, not that it arrived. A
// packet marked releaseAfterSend is released on failure as well, so the caller must not touch it
// afterwards.
bool nyRemoteCall::send(uint32_t id, nyParamPacket* packet, io_context* peer, uint32_t* status) {
    if (status) *status = 0;
    uint64_t key = nextCallKey();
    // An id or key already in the packet is kept, which lets a reply carry those of the call it
    // answers.
    if (packet->noMethodId()) packet->writeHeader(id);
    if (packet->noCallKey()) packet->setCallKey(key);
    bool ok = false;
    if (packet->verify(&methods) && packet->seal())
        ok = transmit(peer, packet->callKey_, packet->data(), packet->size());
    if (packet->releaseAfterSend()) packet->release();
    return ok;
}

// A client registers a waiter, sends, sleeps until wake, shutdown or the deadline, and then takes
// the waiter out again. A server does not wait here: its result only tells whether the send
// succeeded.
nyParamPacket* nyRemoteCall::call(uint32_t id, nyParamPacket* packet, io_context* peer, int32_t mode) {
    if (!isClient) {
        uint32_t status;
        return send(id, packet, peer, &status) ? okReply.get() : failedReply.get();
    }
    nyIAsyncDirectOutput* out = transport_.load();
    if (out == nullptr || shut.load()) return failedReply.get();
    uint64_t key = nextCallKey();
    if (packet->noMethodId()) packet->writeHeader(id);
    // Keyed as the transport names the peer, null included: the reply is
    // matched by the handle of the connection it arrives on.
    uint64_t connection = static_cast<uint64_t>(out->contextHandle(peer));
    if (packet->noCallKey()) packet->setCallKey(key);

    nyParamPacket* result;
    bool timedOut = false;
    if (!packet->verify(&methods)) {
        result = verifyFailedReply.get();
    } else if (!packet->seal()) {
        result = failedReply.get();
    } else {
        // The waiter lives on this stack while pending holds a pointer to it, so it must be out of
        // the map before this block ends.
        return_cls w;
        lockCondInit(&w.lc);
        w.request = packet;
        w.reply = nullptr;
        w.peer = peer;
        w.methodId = packet->methodId_;
        w.callKey = packet->callKey_;
        w.sendTime = static_cast<int64_t>(current_time_millis());
        w.timeout = packet->timeout();
        w.mode = mode;
        w.signalled = true;
        // Starts as failed, so a wait that nobody ends needs no further marking.
        w.result = -1;
        w.woken = false;
        bool hasReply = packet->hasReply();
        // Waiting and timed calls always wait, and a one-way call never does. In any other mode
        // the packet decides by whether it expects a reply.
        bool wait = mode == RCP_MODE_WAIT || mode == RCP_MODE_TIMED || (mode != RCP_MODE_ONE_WAY && hasReply);
        bool registered = false;
        if (wait) {
            pendingLock.lock();
            // Tested under the lock that shutdown holds while setting shut: a waiter is either
            // registered in time to be failed by it or not registered at all. Registering before
            // the send lets even an immediate reply find its waiter.
            if (!shut.load()) {
                auto* node = pending.find(connection);
                if (node == nullptr)
                    node = pending.insert(nymapitem<uint64_t, call_map*>{connection, new call_map});
                node->element.value->insert(nymapitem<uint64_t, return_cls*>{w.callKey, &w}, true);
                registered = true;
            }
            pendingLock.unlock();
        }
        // The waiter's mutex is not held across the send: a transport may
        // report a failed send on this very thread, and that report wakes
        // this waiter. The woken flag keeps a wake-up from being lost.
        bool sent = (registered || !wait) && transmit(peer, w.callKey, packet->data(), packet->size());
        if (wait && sent) {
            nyScopedUnlock hold(&w.lc.mutex);
            if (mode == RCP_MODE_TIMED) {
                struct timespec ts;
                // The deadline is fixed once, so a spurious wake-up does not lengthen the wait.
                deadline_after_ms(&ts, w.timeout);
                while (!w.woken) {
                    if (pthread_cond_timedwait(&w.lc.cond, &w.lc.mutex, &ts) == ETIMEDOUT) break;
                }
                // Reads woken rather than the wait's return value, so a reply that lands just at
                // the deadline still counts.
                w.signalled = w.woken;
            } else {
                while (!w.woken) pthread_cond_wait(&w.lc.cond, &w.lc.mutex);
            }
        }
        if (!wait) {
            result = sent ? okReply.get() : failedReply.get();
        } else {
            // As writer: every wake-up of this waiter has finished.
            pendingLock.lock();
            if (auto* node = pending.find(connection)) {
                call_map* calls = node->element.value;
                // The entry is erased only if it is this waiter, since a packet that brought its
                // own key may share it with another call.
                if (auto* c = calls->find(w.callKey); c && c->element.value == &w) calls->erase(c);
                if (calls->empty()) {
                    pending.erase(node);
                    delete calls;
                }
            }
            pendingLock.unlock();
            // A reply that came between the deadline and the removal above has set result to 0 and
            // is still delivered. A timeout is reported only for a timed call that was sent and
            // not woken; being failed by shutdown is not one.
            if (w.result != 0) {
                if (w.reply) w.reply->release();
                result = failedReply.get();
                timedOut = mode == RCP_MODE_TIMED && sent && !w.signalled;
            } else {
                // Runs while the waiter still owns the reply, whose timestamp it reads.
                updateRtt(&w);
                if (hasReply && w.reply) {
                    result = w.reply;
                } else {
                    if (w.reply) w.reply->release();
                    result = okReply.get();
                }
            }
        }
        lockCondDestroy(&w.lc);
    }
    if (packet->releaseAfterSend()) packet->release();
    // Called last, with the waiter removed and no lock of the pipe held, so the callback can use
    // the pipe again.
    if (timedOut) callback_->onTimeout(peer);
    return result;
}

bool nyRemoteCall::sendReply(nyParamPacket* packet, io_context* peer) {
    // A reply must already carry the key and method id of the call it answers; new ones would
    // match no waiter on the other side.
    if (packet->isReply() && !packet->noCallKey() && !packet->noMethodId()) {
        nyParamPacket* r = call(packet->methodId_, packet, peer, RCP_MODE_ONE_WAY);
        bool ok = r->status() == RCP_STATUS_OK;
        r->release();
        return ok;
    }
    // A refused packet never reaches call, so its release is done here.
    if (packet->releaseAfterSend()) packet->release();
    return false;
}

// ---------------------------------------------------------------------------
// Waking a waiting call

void nyRemoteCall::wake(uint64_t connection, uint64_t callKey, nyParamPacket* reply, int32_t result) {
    // The shared lock is kept until after the signal. Call needs it exclusively to remove its
    // waiter, so the waiter cannot leave the stack while it is used here. A key that is no longer
    // registered, as with a late reply, is ignored.
    pendingLock.lock_shared();
    if (auto* node = pending.find(connection)) {
        if (auto* c = node->element.value->find(callKey)) {
            return_cls* w = c->element.value;
            nyScopedUnlock hold(&w->lc.mutex);
            if (!w->woken) {
                // The waiter gets a clone of its own, and the packet passed in stays with the
                // caller. Only the first wake-up counts; later ones find woken set.
                if (reply) w->reply = reply->clone();
                w->result = result;
                w->woken = true;
                pthread_cond_signal(&w->lc.cond);
            }
        }
    }
    pendingLock.unlock_shared();
}

// The caller must hold pendingLock exclusively. Entries stay in the map, and each woken call
// removes its own.
void nyRemoteCall::failWaiters(call_map* calls) {
    for (auto* c = calls->first(); c; c = calls->next(c)) {
        return_cls* w = c->element.value;
        nyScopedUnlock hold(&w->lc.mutex);
        if (!w->woken) {
            w->result = -1;
            w->woken = true;
            pthread_cond_signal(&w->lc.cond);
        }
    }
}

void nyRemoteCall::shutdown() {
    pendingLock.lock();
    shut.store(true);
    for (auto* node = pending.first(); node; node = pending.next(node)) failWaiters(node->element.value);
    pendingLock.unlock();
}

// ---------------------------------------------------------------------------
// Statistics

void nyRemoteCall::updateRtt(return_cls* w) {
    int64_t now = static_cast<int64_t>(current_time_millis());
    uint32_t rtt = static_cast<uint32_t>(now - w->sendTime);
    spin_guard g(rttLock);
    lastRtt = rtt;
    if (rtt < minRtt) {
        minRtt = rtt;
        if (w->reply) {
            // The fastest round trip gives the closest clock estimate, taking the reply as stamped
            // halfway. Sent at 1000 and answered at 1040 with timestamp 5000, rtt is 40 and the
            // peer's clock is put at 5020 for local 1040; peerTime at 1100 then gives 5080.
            peerClockBase = static_cast<int64_t>(w->reply->timestamp()) + rtt / 2;
            localClockBase = now;
        }
    }
    if (rtt > maxRtt) maxRtt = rtt;
}

uint32_t nyRemoteCall::roundTrip(uint32_t* minOut, uint32_t* maxOut) {
    spin_guard g(rttLock);
    if (minOut) *minOut = minRtt;
    if (maxOut) *maxOut = maxRtt;
    return lastRtt;
}

int64_t nyRemoteCall::peerTime() {
    int64_t now = static_cast<int64_t>(current_time_millis());
    spin_guard g(rttLock);
    return peerClockBase + now - localClockBase;
}

// Reads and clears under one hold of the lock, so nothing counted in between is lost. Both
// counters restart even if a pointer is null.
void nyRemoteCall::takeCounters(uint64_t* received, uint64_t* sent) {
    counterLock.lock();
    if (received) *received = receiveEvents;
    if (sent) *sent = bytesSent;
    receiveEvents = 0;
    bytesSent = 0;
    counterLock.unlock();
}

// ---------------------------------------------------------------------------
// The dispatcher: a client runs the server's calls one at a time, in the
// order they arrived.

void nyRemoteCall::run() {
    for (;;) {
        nyParamPacket* p;
        {
            nyScopedUnlock hold(&queueLc.mutex);
            while (requestQueue.empty() && !closing.load()) pthread_cond_wait(&queueLc.cond, &queueLc.mutex);
            // Closing wins over queued work: packets still waiting are left for the destructor to
            // release.
            if (closing.load()) return;
            p = requestQueue.front();
            requestQueue.pop_front();
        }
        io_context* peer = p->peer();
        // Runs without the queue mutex, so other threads can go on queueing while the callback
        // works.
        callback_->onCall(p->methodId_, p, peer);
        if (peer) {
            // Gives back the peer context that came with the queued packet, so onCall must retain
            // its own copy to use the peer later.
            if (nyIAsyncDirectOutput* out = transport_.load()) out->releaseContext(peer);
        }
        p->release();
    }
}

void nyRemoteCall::finish() {
    // A handle of our own: the waiter may delete the pipe once it is woken.
    nyEventPtr evt;
    dispatcher.event(evt);
    if (evt.object) evt.object->complete();
}

}  // namespace nystl
