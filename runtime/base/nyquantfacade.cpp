// The engine's context operations and the plain functions through which the
// program-facing classes drive an engine.
#include <errno.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nyquant.h"
#include "nysocket.h"

namespace nystl {

// ---------------------------------------------------------------------------
// Contexts

int64_t nyquant::contextHandleOf(io_context* ctx) {
    if (ctx == nullptr) return -1;
    if (ctx->kind == IO_KIND_TCP) return ctx->fd;
    if (ctx->kind == IO_KIND_UDP)
        return static_cast<int64_t>(static_cast<uint64_t>(ctx->addr.sin_port) |
                                    (static_cast<uint64_t>(ctx->addr.sin_addr.s_addr) << 32));
    return -1;
}

int64_t nyquant::contextHandle(io_context* ctx) { return contextHandleOf(ctx); }

// Makes an independent pool copy instead of counting references on ctx itself, so each copy needs
// its own releaseContext. Returns null when the pool hands out no slot; ctx must not be null.
io_context* nyquant::retainContext(io_context* ctx) {
    io_context* copy;
    {
        spin_guard g(poolLock);
        copy = static_cast<io_context*>(nyFixedPool::alloc(contextPool));
    }
    if (copy == nullptr) return nullptr;
    copy->kind = ctx->kind;
    copy->conn = ctx->conn;
    // The copy holds its own reference to the record, so it stays usable after the source context
    // is released.
    if (copy->conn) smart_context::retain(copy->conn);
    copy->fd = ctx->fd;
    copy->addr = ctx->addr;
    copy->addrLen = ctx->addrLen;
    return copy;
}

void nyquant::releaseContext(io_context* ctx) {
    if (ctx == nullptr) return;
    // The record's reference goes back before poolLock is taken, so the spin lock covers only the
    // return of the slot.
    if (ctx->conn) smart_context::release(ctx->conn);
    ctx->conn = nullptr;
    spin_guard g(poolLock);
    nyFixedPool::free(contextPool, ctx);
}

// TCP contexts match on the descriptor alone, while UDP contexts also need the same address length
// and bytes. The record is not compared, and contexts of any other kind are unequal even to
// themselves.
bool nyquant::contextEquals(const io_context* a, const io_context* b) {
    if (a->kind != b->kind) return false;
    if (a->kind == IO_KIND_TCP) return a->fd == b->fd;
    if (a->kind == IO_KIND_UDP) {
        if (a->fd != b->fd || a->addrLen != b->addrLen) return false;
        int32_t n = a->addrLen;
        if (n < 0) return false;
        // The length is capped at the size of addr so that the comparison stays inside the field.
        if (n > static_cast<int32_t>(sizeof(a->addr))) n = sizeof(a->addr);
        return std::memcmp(&a->addr, &b->addr, static_cast<size_t>(n)) == 0;
    }
    return false;
}

bool nyquant::contextAddress(const io_context* ctx, void* address, int32_t* length) {
    // The whole address structure is copied whatever addrLen says, so the buffer must hold
    // sizeof(ctx->addr) bytes. The incoming value of length is not read.
    std::memcpy(address, &ctx->addr, sizeof(ctx->addr));
    *length = ctx->addrLen;
    return true;
}

// ---------------------------------------------------------------------------
// Engine functions

nyquant* nyquant::create() { return new nyquant(); }

void nyquant::destroy(nyquant* engine) { delete engine; }

bool nyquant::setThreads(nyquant* engine, uint32_t n) {
    engine->setThreads(n);
    return true;
}

bool nyquant::setBufferSize(nyquant* engine, uint32_t n) { return engine->setBufferSize(n); }

void nyquant::setIdleTimeout(nyquant* engine, uint32_t ms) { engine->setIdleTimeout(ms); }

bool nyquant::start(nyquant* engine, nyIAsyncDirectInput* handler, uint32_t mode, uint16_t port) {
    return engine->start(handler, mode, port);
}

void nyquant::stop(nyquant* engine) { engine->stop(); }

void nyquant::disconnect(nyquant* engine, io_context* ctx) {
    // UDP peers share the engine's one socket, so there is nothing to close for a single peer.
    if (ctx->kind != IO_KIND_TCP) return;
    // A context with a record closes only that connection: its descriptor
    // number may since have been given to another one.
    engine->closeRecord(ctx->fd, ctx->conn);
}

int64_t nyquant::connect(nyquant* engine, const char* host, uint16_t port, void* userdata) {
    // Zero means failure here, and makeContext tests for exactly that value.
    if (!(engine->mode.load() & MODE_TCP)) return 0;
    // The typed null selects the overload that takes a handler; a bare nullptr would fit the
    // engine parameter of this function just as well.
    return engine->connect(static_cast<nyIAsyncDirectInput*>(nullptr), host, port, userdata);
}

// Fills a context on the stack and lets retainContext turn it into a pool copy that the caller
// must release. Null means a bad address, a failed connect, an unknown kind or no pool slot.
io_context* nyquant::makeContext(nyquant* engine, int fd, const char* host, uint16_t port, int kind) {
    io_context tmp;
    std::memset(&tmp, 0, sizeof(tmp));
    tmp.kind = kind;
    // Without a record, open_tcp turns the context away, so read and pendingBytes give 0 for it
    // and contextUserData gives null.
    tmp.conn = nullptr;
    if (kind == IO_KIND_UDP) {
        if (host == nullptr || port == 0) return nullptr;
        if (!socket_address(&tmp.addr, host, port)) return nullptr;
        tmp.addrLen = sizeof(tmp.addr);
        tmp.fd = engine->udpFd;
    } else if (kind == IO_KIND_TCP) {
        // Descriptor 0 asks for a new connection to host and port; any other value is wrapped as
        // it is.
        if (fd == 0) {
            int64_t d = connect(engine, host, port, nullptr);
            if (d == 0) return nullptr;
            fd = static_cast<int>(d);
        }
        tmp.fd = fd;
    } else {
        return nullptr;
    }
    return engine->retainContext(&tmp);
}

uint32_t nyquant::connectionCount(nyquant* engine) {
    engine->mapLock.lock_shared();
    uint32_t n = static_cast<uint32_t>(engine->connections.size());
    engine->mapLock.unlock_shared();
    return n;
}

void nyquant::cancelConnect(nyquant* engine, int fd) {
    bool found = false;
    {
        spin_guard g(engine->pendingLock);
        if (auto* node = engine->pending.find(fd)) {
            engine->pending.erase(node);
            found = true;
        }
    }
    // Only a descriptor still found in pending is closed, since a number already taken out may
    // belong to something else by now. The close runs after the spin lock is dropped.
    if (found) ::close(fd);
}

namespace {

// The record of a context that names a live, open TCP connection.
smart_context* open_tcp(const io_context* ctx) {
    // This is only a first filter: alive can change right after the load, so each caller tests
    // open again under openLock.
    if (ctx->kind != IO_KIND_TCP || ctx->conn == nullptr || !ctx->conn->alive.load()) return nullptr;
    return ctx->conn;
}

int pending_of(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) == -1) return -1;
    return n;
}

}  // namespace

// Returns 0 for no open connection and for no waiting data, and -1 when a system call fails. With
// 300 bytes waiting and a size of 100, it returns 100 and leaves 200 for the next read.
int nyquant::read(io_context* ctx, void* buffer, uint32_t size) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return 0;
    spin_guard g(c->openLock);
    if (!c->open) return 0;
    // Asking for the waiting count first keeps recv from blocking on an empty socket while the
    // spin lock is held.
    int n = pending_of(c->fd);
    if (n <= 0) return n;
    return static_cast<int>(::recv(c->fd, buffer, size, 0));
}

int nyquant::pendingBytes(io_context* ctx) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return 0;
    spin_guard g(c->openLock);
    if (!c->open) return 0;
    return pending_of(c->fd);
}

bool nyquant::enableNagle(io_context* ctx, bool enable) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return false;
    spin_guard g(c->openLock);
    return c->open && fdEnableNagle(c->fd, enable);
}

bool nyquant::isNagleEnabled(io_context* ctx) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return false;
    spin_guard g(c->openLock);
    return c->open && fdIsNagleEnabled(c->fd);
}

bool nyquant::setTcpNoOpt(io_context* ctx, int value) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return false;
    spin_guard g(c->openLock);
    return c->open && fdSetTcpNoOpt(c->fd, value);
}

bool nyquant::getTcpNoOpt(io_context* ctx) {
    smart_context* c = open_tcp(ctx);
    if (c == nullptr) return false;
    spin_guard g(c->openLock);
    return c->open && fdGetTcpNoOpt(c->fd);
}

void* nyquant::contextUserData(const io_context* ctx) { return ctx->conn ? ctx->conn->userData.load() : nullptr; }

void* nyquant::userDataOf(nyquant* engine, int fd) {
    void* v = nullptr;
    engine->mapLock.lock_shared();
    // The value is loaded before the map lock is dropped, because the record is reached through
    // the map's node.
    if (auto* node = engine->connections.find(fd)) v = node->element.value->userData.load();
    engine->mapLock.unlock_shared();
    return v;
}

bool nyquant::setContextUserData(io_context* ctx, void* value) {
    if (ctx->conn) ctx->conn->userData.store(value);
    return true;
}

// False means only that idle limits are off for the whole engine; a missing, dead or closed
// connection counts as done.
bool nyquant::setConnectionIdle(nyquant* engine, io_context* ctx, int32_t ms) {
    if (!engine->idleEnabled.load()) return false;
    smart_context* c = ctx->conn;
    if (c == nullptr || !c->alive.load()) return true;
    {
        spin_guard g(c->openLock);
        if (!c->open) return true;
    }
    if (ms == -1) {
        c->idleOverride.store(-1);
        engine->cancelIdle(c);
    } else {
        engine->armIdle(c, ms);
    }
    return true;
}

uint32_t nyquant::connectionIdle(nyquant* engine, io_context* ctx) {
    if (ctx->conn) {
        int32_t o = ctx->conn->idleOverride.load();
        // Only a positive override replaces the engine's limit: with a limit of 30000, an override
        // of 5000 gives 5000 and one of 0 gives 30000.
        if (o > 0) return static_cast<uint32_t>(o);
    }
    return engine->idleLimit.load();
}

uint32_t nyquant::idleTimeout(nyquant* engine) { return engine->idleLimit.load(); }

// ---------------------------------------------------------------------------
// Options on a bare descriptor

bool nyquant::fdEnableNagle(int fd, bool enable) {
    // TCP_NODELAY switches Nagle off, so the flag is the inverse of enable.
    int v = enable ? 0 : 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) != -1;
}

bool nyquant::fdIsNagleEnabled(int fd) {
    int v = 0;
    socklen_t len = sizeof(v);
    // A failed query reports Nagle as enabled, which is the default state of a TCP socket.
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == -1 || v == 0;
}

// Only the low eight bits reach the platform call, so 0x1FF is passed as 0xFF and 256 as 0.
bool nyquant::fdSetTcpNoOpt(int fd, int value) { return platform::tcp_noopt_set(fd, value & 0xFF); }

bool nyquant::fdGetTcpNoOpt(int fd) { return platform::tcp_noopt_get(fd); }

int nyquant::fdPendingBytes(int fd) { return pending_of(fd); }

}  // namespace nystl
