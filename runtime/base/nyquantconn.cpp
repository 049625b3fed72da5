// What the engine does on each socket: the listening and UDP sockets,
// accepting, outgoing connections, receiving, per-connection send queues,
// closing and idle time-outs.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nylog.h"
#include "nyquant.h"
#include "nyruntime.h"
#include "nysocket.h"
#include "nytimer.h"

namespace nystl {

namespace {

// Accepting and receiving here go on until the call fails with EAGAIN; on a blocking descriptor
// that last call would hold the worker instead.
void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void set_int_option(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof(value)); }

// What an idle timer carries: its own reference to the record, and the engine.
struct idle_arg {
    // Taken in armIdle when the timer is scheduled and given back in idleCallback's final call,
    // kind -1, so the record outlives its timer.
    smart_context* conn;
    nyquant* engine;
};

void fill_address(io_context& ctx, const smart_context* c) {
    ctx.addr = c->addr;
    ctx.addrLen = c->addrLen;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void nyquant::dispatch(const platform::kevent_rec& ev, uint8_t* buffer, uint32_t size) {
    uint32_t optype = static_cast<uint32_t>(ev.udata);
    int fd = static_cast<int>(ev.ident);
    if (ev.flags & platform::KEV_ERROR)
        log_printf(QLOG_ERROR, "dispatch optype:[%d] has error event:[%d]", static_cast<int>(optype),
                   static_cast<int>(ev.flags));
    bool error = (ev.flags & platform::KEV_ERROR) != 0;
    switch (optype) {
        case QOP_CONNECTING:
            onConnectDone(fd, error);
            break;
        case QOP_LISTEN:
            onAccept(fd);
            break;
        case QOP_TCP_PENDING_OUT:
            // Input is read first; if that closes the connection, flushPending finds no record for
            // the descriptor and returns.
            onTcpReceive(fd, error, buffer, size);
            if (!error) flushPending(fd, false);
            break;
        case QOP_TCP:
            onTcpReceive(fd, error, buffer, size);
            break;
        case QOP_UDP_PENDING_OUT:
            onUdpReceive(fd, error, buffer, size);
            if (!error) flushPending(fd, true);
            break;
        case QOP_UDP:
            onUdpReceive(fd, error, buffer, size);
            break;
        // QOP_WAKEUP ends here: its event has done its work by making the harvest return.
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// The connection map

smart_context* nyquant::lookup(int fd) {
    smart_context* c = nullptr;
    mapLock.lock_shared();
    if (auto* node = connections.find(fd)) {
        c = node->element.value;
        // The reference is taken while the map is locked; after it, unmap could hand the record to
        // a thread that frees it before the caller uses it. The caller has to release it.
        smart_context::retain(c);
    }
    mapLock.unlock_shared();
    return c;
}

smart_context* nyquant::unmap(int fd, smart_context* expected) {
    smart_context* c = nullptr;
    mapLock.lock();
    auto* node = connections.find(fd);
    // Of several threads closing one descriptor a single one gets the record, the others null,
    // which is what keeps onDisconnect to one call. A given expected record guards against a
    // number that already names another connection.
    if (node && (expected == nullptr || node->element.value == expected)) {
        c = node->element.value;
        connections.erase(node);
    }
    mapLock.unlock();
    if (c) c->alive.store(false, std::memory_order_release);
    return c;
}

// The returned pointer is borrowed: the reference belongs to the map, so a caller that keeps the
// record must retain it, as openUdpSocket does.
smart_context* nyquant::createRecord(int fd, const sockaddr_in* addr, int32_t addrLen) {
    smart_context* c;
    mapLock.lock();
    if (auto* node = connections.find(fd)) {
        c = node->element.value;
    } else {
        c = smart_context::create(fd);
        connections.insert(nymapitem<int, smart_context*>{fd, c});
    }
    c->fd = fd;
    if (addr) c->addr = *addr;
    c->addrLen = addrLen;
    mapLock.unlock();
    // The UDP record gets no idle timer, which works because openUdpSocket sets udpFd before it
    // calls here.
    if (fd != udpFd && idleEnabled.load() && idleLimit.load() != 0) {
        c->lastActivity.store(calendar_millis());
        armIdle(c, 0);
    }
    return c;
}

// ---------------------------------------------------------------------------
// Listening and UDP sockets

bool nyquant::openListenSocket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    set_nonblocking(fd);
    sockaddr_in a;
    socket_address(&a, nullptr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == -1 || listen(fd, 65535) == -1 ||
        !registerEvent(fd, 1, QOP_LISTEN, REG_ADD)) {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    listenFd = fd;
    return true;
}

bool nyquant::openUdpSocket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    set_int_option(fd, SOL_SOCKET, SO_RCVBUF, 65536);
    set_int_option(fd, SOL_SOCKET, SO_SNDBUF, 65536);
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    set_nonblocking(fd);
    sockaddr_in a;
    socket_address(&a, nullptr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == -1) {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    udpFd = fd;
    smart_context* c = createRecord(fd, nullptr, 0);
    // One reference stays with the map and this one with udpRecord; workers use udpRecord without
    // a look-up until stop has waited for them and releases it.
    smart_context::retain(c);
    udpRecord = c;
    if (!registerEvent(fd, 1, QOP_UDP, REG_ADD)) {
        int e = errno;
        if (smart_context* m = unmap(fd)) smart_context::release(m);
        udpRecord = nullptr;
        smart_context::release(c);  // the last reference closes the socket
        udpFd = 0;
        errno = e;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Accept and connect

void nyquant::onAccept(int lfd) {
    // One event can stand for several waiting connections, so all are accepted until the call
    // fails; only an interrupted call is repeated.
    for (;;) {
        sockaddr_in a;
        socklen_t len = sizeof(a);
        int fd = accept(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        if (fd == -1) {
            if (errno == EINTR) continue;
            return;
        }
        set_nonblocking(fd);
        smart_context* c = createRecord(fd, &a, static_cast<int32_t>(len));
        scoped_context ctx(IO_KIND_TCP, c, fd);
        fill_address(ctx, c);
        nyIAsyncDirectInput* h = handler.load();
        // Registration waits for the handler's consent, so no data event can overtake onConnect.
        // That matters because another worker may own the new descriptor: with four workers,
        // listening on 5 runs on index 1 and a new 10 on index 2.
        if (h && h->onConnect(this, IO_CONNECT_ACCEPTED, 0, &ctx)) {
            registerEvent(fd, 1, QOP_TCP, REG_ADD);
        } else if (smart_context* m = unmap(fd)) {
            // createRecord may have armed a timer that holds its own reference; left alone, it
            // would keep the refused connection's record alive until it ends.
            cancelIdle(m);
            smart_context::release(m);
        }
    }
}

int64_t nyquant::connect(nyIAsyncDirectInput*, const char* host, uint16_t port, void* userdata) {
    // After a harvest error no completion would be reported any more, so a connection is refused
    // rather than left pending for good.
    if (!(mode.load() & MODE_TCP) || quit.load() != 0 || loopFailed.load() || !started) return 0;
    sockaddr_in a;
    // A name is resolved; text that is neither gives no connection at all,
    // never one to the any-address.
    if (!socket_address(&a, host, port)) return 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    set_nonblocking(fd);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } while (r < 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS) {
        close(fd);
        return 0;
    }
    {
        // Held over both steps: a worker may see the event before this thread has inserted the
        // entry, and onConnectDone would find nothing and drop the result. Waiting for the lock,
        // it finds the entry. For the same reason the handler can hear of the connection before
        // connect returns.
        spin_guard g(pendingLock);
        if (registerEvent(fd, 2, QOP_CONNECTING, REG_ADD)) {
            pending.insert(nymapitem<int, socket_fd>{fd, socket_fd{userdata, 0}}, true);
            return fd;
        }
    }
    close(fd);
    return 0;
}

void nyquant::onConnectDone(int fd, bool error) {
    {
        spin_guard g(pendingLock);
        auto* node = pending.find(fd);
        if (node == nullptr) return;
        pending.erase(node);
    }
    // A connect in progress leaves its result in SO_ERROR, 0 meaning success. getpeername then
    // must also give an address, which fills the record.
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    sockaddr_in peer;
    socklen_t plen = sizeof(peer);
    bool ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0 && !error &&
              getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0;
    nyIAsyncDirectInput* h = handler.load();
    if (!ok) {
        {
            scoped_context ctx(IO_KIND_TCP, nullptr, fd);
            if (h) h->onEvent(this, IO_EVENT_CONNECT_FAILED, nullptr, false, &ctx, 0);
        }
        close(fd);
        return;
    }
    smart_context* c = createRecord(fd, &peer, static_cast<int32_t>(plen));
    scoped_context ctx(IO_KIND_TCP, c, fd);
    fill_address(ctx, c);
    if (h && h->onConnect(this, IO_CONNECT_OUTGOING, 0, &ctx)) {
        // A switch and not an add, because connect has registered the descriptor for writing under
        // QOP_CONNECTING.
        registerEvent(fd, 1, QOP_TCP, REG_SWITCH);
    } else if (smart_context* m = unmap(fd)) {
        cancelIdle(m);
        smart_context::release(m);
    }
}

// ---------------------------------------------------------------------------
// Receiving

void nyquant::onTcpReceive(int fd, bool error, uint8_t* buffer, uint32_t size) {
    smart_context* c = lookup(fd);
    if (c == nullptr) return;
    scoped_context ctx(IO_KIND_TCP, c, fd);
    smart_context::release(c);  // the context holds its own reference
    fill_address(ctx, c);
    if (error) {
        closeConnection(fd);
        return;
    }
    nyIAsyncDirectInput* h = handler.load();
    for (;;) {
        std::memset(buffer, 0, size);
        c->lastActivity.store(calendar_millis(), std::memory_order_relaxed);
        ssize_t n;
        int e = 0;
        {
            // closeRecord clears open and shuts the socket down under the same lock, so a receive
            // either ends before or sees open false. The lock is released before the handler is
            // called, leaving it free to close the connection.
            spin_guard g(c->openLock);
            if (!c->open) {
                n = -2;
            } else {
                n = recv(fd, buffer, size, 0);
                if (n < 0) e = errno;
            }
        }
        if (n == -2) {
            closeConnection(fd);
            return;
        }
        // With 2500 bytes waiting and a buffer of 1024 the handler gets three calls, of 1024, 1024
        // and 452 bytes, so message borders are its own affair.
        if (n > 0) {
            if (h) h->onData(this, &ctx, buffer, static_cast<int>(n));
            continue;
        }
        if (n < 0) {
            if (e == EINTR) continue;
            if (e == EAGAIN || e == EWOULDBLOCK) return;
        }
        // Reached when the peer has closed (0 bytes) and on errors other than EINTR and EAGAIN. If
        // the connection was closed meanwhile, unmap finds nothing and the handler is not told
        // twice.
        closeConnection(fd);
        return;
    }
}

void nyquant::onUdpReceive(int fd, bool error, uint8_t* buffer, uint32_t size) {
    scoped_context ctx(IO_KIND_UDP, udpRecord, fd);
    if (error) return;
    nyIAsyncDirectInput* h = handler.load();
    for (;;) {
        std::memset(buffer, 0, size);
        socklen_t len = sizeof(ctx.addr);
        ssize_t n = recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&ctx.addr), &len);
        ctx.addrLen = static_cast<int32_t>(len);
        if (n > 0) {
            if (h) h->onData(this, &ctx, buffer, static_cast<int>(n));
            continue;
        }
        int e = errno;
        if (n < 0) {
            log_printf(QLOG_ERROR, "recv error:[%d]", e);
            if (e == EINTR) continue;
            return;
        }
        log_printf(QLOG_FATAL, "recv fatal error:[%d]", e);
        return;
    }
}

// ---------------------------------------------------------------------------
// Sending

namespace {

// 0 all written, EAGAIN when the socket is full (written counts what went),
// another errno value on failure, -1 for a buffer above the size cap.
int write_tcp(int fd, const send_buffer* b, uint32_t* written) {
    *written = 0;
    // Returned before anything is sent; sendTcp then drops the buffer, reports the failure to the
    // handler, and send returns false. 8192 bytes still pass.
    if (b->length > QUANT_MAX_SEND) return -1;
    while (*written < b->length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE result instead of a SIGPIPE
        // that would end the process by default.
        ssize_t n = ::send(fd, b->data + *written, b->length - *written, MSG_NOSIGNAL);
        if (n >= 0) {
            *written += static_cast<uint32_t>(n);
            continue;
        }
        int e = errno;
        log_printf(QLOG_ERROR, "tcp send failed, error : %d", e);
        if (e == EINTR) continue;
        if (e == ENOMEM || e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return EAGAIN;
        return e;
    }
    return 0;
}

int write_udp(int fd, const send_buffer* b, uint32_t* written) {
    *written = 0;
    if (b->length > QUANT_MAX_SEND) {
        log_printf(QLOG_WARN, "udp package length too large : %d byts(s)", static_cast<int>(b->length));
        return -1;
    }
    for (;;) {
        ssize_t n = ::sendto(fd, b->data, b->length, 0, reinterpret_cast<const sockaddr*>(&b->addr),
                             static_cast<socklen_t>(b->addrLen));
        if (n >= 0) {
            *written = static_cast<uint32_t>(n);
            return 0;
        }
        int e = errno;
        if (e == EINTR) {
            log_printf(QLOG_ERROR, "udp send failed, error : %d", 4);
            continue;
        }
        if (e == ENOMEM || e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
            log_printf(QLOG_ERROR, "udp send failed not enough buffer, error : %d", e);
            return EAGAIN;
        }
        log_printf(QLOG_FATAL, "udp send failed , error : %d", e);
        return e;
    }
}

}  // namespace

int nyquant::sendTcp(io_context* ctx, void* token, const void* data, uint32_t length) {
    smart_context* c = ctx->conn;
    nyIAsyncDirectInput* h = handler.load();
    // Held to the end of the function, so concurrent sends cannot interleave their bytes. The
    // handler's events below are therefore raised with this lock held.
    spin_guard q(c->queueLock);
    if (c->queue == nullptr) c->queue = new send_queue;
    // New data joins the end even if the socket has room, behind older output. Length 0 adds
    // nothing and just writes what waits, as flushPending uses it.
    if (length != 0) c->queue->push_back(send_buffer::create(data, length, token, nullptr, -1));
    int result = 0;
    while (!c->queue->empty()) {
        send_buffer* b = c->queue->pop_front();
        uint32_t written = 0;
        bool closed = false;
        {
            spin_guard o(c->openLock);
            if (!c->open) closed = true;
            else result = write_tcp(c->fd, b, &written);
        }
        if (closed) {
            send_buffer::destroy(b);
            result = EBADF;
            break;
        }
        if (result == 0) {
            if (h) h->onEvent(this, IO_EVENT_TCP_SENT, b->token, true, ctx, static_cast<int>(written));
            send_buffer::destroy(b);
            continue;
        }
        if (result == EAGAIN) {
            if (written > 0) {
                // Of 5000 bytes with 3000 taken, the handler hears 3000 now, and the remaining
                // 2000 go back to the front, ahead of later buffers, to be reported when they are
                // written.
                b->consume(written);
                if (h) h->onEvent(this, IO_EVENT_TCP_SENT, b->token, true, ctx, static_cast<int>(written));
            }
            c->queue->push_front(b);
            break;
        }
        if (h) h->onEvent(this, IO_EVENT_TCP_SENT, b->token, false, ctx, static_cast<int>(written));
        send_buffer::destroy(b);
        break;
    }
    // Full is success for the caller: the data is queued, and the switch asks for writable events
    // too, which bring flushPending. The queue lock still held here keeps a simultaneous flush
    // from switching back to input alone.
    if (result == EAGAIN) return registerEvent(c->fd, 3, QOP_TCP_PENDING_OUT, REG_SWITCH) ? 0 : EAGAIN;
    return result;
}

int nyquant::sendUdp(io_context* ctx, void* token, const void* data, uint32_t length) {
    smart_context* c = ctx->conn;
    nyIAsyncDirectInput* h = handler.load();
    spin_guard q(c->queueLock);
    spin_guard o(c->openLock);
    if (!c->open) return EBADF;
    if (c->queue == nullptr) c->queue = new send_queue;
    // Each buffer carries its own destination, since datagrams for different peers share this one
    // queue.
    if (length != 0) c->queue->push_back(send_buffer::create(data, length, token, &ctx->addr, ctx->addrLen));
    int result = 0;
    while (!c->queue->empty()) {
        send_buffer* b = c->queue->pop_front();
        uint32_t written = 0;
        result = write_udp(c->fd, b, &written);
        if (result == 0) {
            if (h) h->onEvent(this, IO_EVENT_TCP_SENT, b->token, true, ctx, static_cast<int>(written));
            send_buffer::destroy(b);
            continue;
        }
        if (result == EAGAIN) {
            c->queue->push_front(b);
            break;
        }
        if (h) h->onEvent(this, IO_EVENT_UDP_SEND_FAILED, b->token, false, ctx, static_cast<int>(written));
        send_buffer::destroy(b);
        break;
    }
    if (result == EAGAIN) {
        if (!registerEvent(c->fd, 3, QOP_UDP_PENDING_OUT, REG_SWITCH)) return EAGAIN;
        log_printf(QLOG_INFO, "switch udp to wait inout");
        return 0;
    }
    return result;
}

void nyquant::flushPending(int fd, bool udp) {
    // lookup retains the TCP record, and that reference is dropped once the context holds one. The
    // UDP record is kept by the engine and gets no such release.
    smart_context* c = udp ? udpRecord : lookup(fd);
    if (c == nullptr) return;
    scoped_context ctx(udp ? IO_KIND_UDP : IO_KIND_TCP, c, fd);
    if (!udp) smart_context::release(c);
    fill_address(ctx, c);
    if (!udp && !c->alive.load()) return;
    int r = udp ? sendUdp(&ctx, nullptr, nullptr, 0) : sendTcp(&ctx, nullptr, nullptr, 0);
    if (r != 0) return;
    // Back to input only once nothing waits; the queue lock orders this
    // against a send that queues more at the same time.
    spin_guard q(c->queueLock);
    if (c->queue && c->queue->empty() && c->alive.load()) {
        registerEvent(fd, 1, udp ? QOP_UDP : QOP_TCP, REG_SWITCH);
        if (udp) log_printf(QLOG_INFO, "switch udp to wait in");
    }
}

bool nyquant::send(nyIAsyncDirectInput*, io_context* ctx, void* token, const void* data, int length) {
    if (ctx == nullptr || ctx->conn == nullptr || length < 0) return false;
    if (ctx->kind == IO_KIND_UDP) return sendUdp(ctx, token, data, static_cast<uint32_t>(length)) == 0;
    if (ctx->kind != IO_KIND_TCP || !ctx->conn->alive.load()) return false;
    return sendTcp(ctx, token, data, static_cast<uint32_t>(length)) == 0;
}

// ---------------------------------------------------------------------------
// Closing

void nyquant::closeConnection(int fd) { closeRecord(fd, nullptr); }

void nyquant::closeRecord(int fd, smart_context* expected) {
    smart_context* c = unmap(fd, expected);
    if (c == nullptr) return;
    cancelIdle(c);
    {
        // The handler is told before the shutdown, while the address and descriptor are still
        // valid; the record is already out of the map, so a new look-up finds nothing.
        scoped_context ctx(IO_KIND_TCP, c, fd);
        fill_address(ctx, c);
        if (nyIAsyncDirectInput* h = handler.load()) h->onDisconnect(this, &ctx);
    }
    {
        spin_guard o(c->openLock);
        c->open = false;
        // The descriptor is shut down but not closed: a worker may still hold the record, and a
        // closed number could be given to a new socket at once. The last reference closes it.
        shutdown(c->fd, SHUT_RDWR);
    }
    smart_context::release(c);
}

void nyquant::disconnect(nyIAsyncDirectInput*, io_context* ctx) {
    if (ctx == nullptr || ctx->kind != IO_KIND_TCP || ctx->conn == nullptr || !ctx->conn->alive.load()) return;
    closeRecord(ctx->fd, ctx->conn);
}

// ---------------------------------------------------------------------------
// Idle time-outs

uint32_t nyquant::idleLimitOf(smart_context* c) {
    int32_t o = c->idleOverride.load();
    return o > 0 ? static_cast<uint32_t>(o) : idleLimit.load();
}

void nyquant::armIdle(smart_context* c, int32_t base) {
    if (base > 0) c->idleOverride.store(base);
    int64_t limit = base > 0 ? base : idleLimit.load();
    // Due limit milliseconds after the last receive.
    int64_t delay = c->lastActivity.load() + limit - calendar_millis();
    if (delay < 1) delay = 1;
    if (delay > INT32_MAX) delay = INT32_MAX;
    idle_arg* arg = new idle_arg{c, this};
    // Taken before scheduling, because the timer could fire and release it before schedule
    // returns.
    smart_context::retain(c);
    bool kept = false;
    {
        spin_guard g(c->timerLock);
        if (c->timerService == nullptr) c->timerService = idleTimers.load();
        nyTimerService* svc = c->timerService ? c->timerService : global_timer_service;
        if (svc) {
            // A running timer keeps its first argument and gets a new interval, so the argument
            // and reference made above are surplus and go back at the end.
            if (c->timerId != 0 &&
                nyTimerService::update(svc, static_cast<uint32_t>(c->timerId), static_cast<int32_t>(delay), nullptr,
                                       nullptr, 0, nyTimerService::FIELD_INTERVAL)) {
            } else {
                uint32_t id = nyTimerService::schedule(svc, &nyquant::idleCallback, arg, static_cast<int32_t>(delay), -1);
                if (id != 0) {
                    c->timerId = static_cast<int32_t>(id);
                    kept = true;
                }
            }
        }
    }
    if (!kept) {
        smart_context::release(c);
        delete arg;
    }
    if (base > 0) c->idleOverride.store(0);
}

void nyquant::cancelIdle(smart_context* c) {
    spin_guard g(c->timerLock);
    // After stop has destroyed the service it zeroes the ids, so closing a record then ends here
    // and does not turn to the global service.
    if (c->timerId == 0) return;
    nyTimerService* svc = c->timerService ? c->timerService : global_timer_service;
    if (svc && nyTimerService::cancel(svc, static_cast<uint32_t>(c->timerId))) c->timerId = 0;
}

void nyquant::idleCallback(uint32_t, int32_t kind, void* p) {
    idle_arg* arg = static_cast<idle_arg*>(p);
    if (kind == -1) {
        smart_context::release(arg->conn);
        delete arg;
        return;
    }
    if (kind != 1) return;
    smart_context* c = arg->conn;
    nyquant* e = arg->engine;
    {
        // armIdle stores the id under this lock, so an early callback waits for it; 0 then means
        // the timer is no longer wanted.
        spin_guard g(c->timerLock);
        if (c->timerId == 0) return;
    }
    uint32_t limit = e->idleLimitOf(c);
    int64_t elapsed = calendar_millis() - c->lastActivity.load();
    // Receiving moves lastActivity and leaves the timer alone, so an expiry may come too early.
    // With a limit of 900000 and data 600000 milliseconds ago, the timer runs on for 300000.
    if (elapsed < static_cast<int64_t>(limit)) {
        spin_guard g(c->timerLock);
        if (c->timerId != 0 && c->timerService)
            nyTimerService::update(c->timerService, static_cast<uint32_t>(c->timerId),
                                   static_cast<int32_t>(limit - elapsed), nullptr, nullptr, 0,
                                   nyTimerService::FIELD_INTERVAL);
        return;
    }
    scoped_context ctx(IO_KIND_TCP, nullptr, c->fd);
    fill_address(ctx, c);
    nyIAsyncDirectInput* h = e->handler.load();
    if (!c->alive.load()) return;
    // True from the handler closes the connection; false gives it a full new period.
    if (h && h->onIdle(e, &ctx)) {
        // Only this record: its descriptor number may already name another
        // connection.
        e->closeRecord(ctx.fd, c);
        return;
    }
    c->lastActivity.store(calendar_millis());
    e->armIdle(c, 0);
}

}  // namespace nystl
