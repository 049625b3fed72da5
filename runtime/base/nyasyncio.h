// The contract between an event-driven transport and its user: the input
// interface the transport calls (connections, data, disconnects, idle
// connections, completions), the output interface the user calls (send,
// disconnect, connect, keep and identify connections), and the two records
// that travel between them: io_context names one connection, smart_context
// is the counted record of a connection.
//
// Reference rules: the transport's connection map holds one reference to a
// smart_context while the connection is alive, every io_context holds one,
// and code working on a connection takes one for the duration. The socket is
// closed when the last reference goes; until then a disconnected socket is
// only shut down.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "nyspin.h"

namespace nystl {

class nyTimerService;

// One queued send: a copy of the bytes, the caller's token and, for UDP, the
// destination (addrLen -1 for TCP).
struct send_buffer {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
    void* token;
    sockaddr_in addr;
    int32_t addrLen;
    send_buffer* next;

    static send_buffer* create(const void* bytes, uint32_t length, void* token, const sockaddr_in* addr,
                               int32_t addrLen);
    static void destroy(send_buffer* b);
    // Cuts n written bytes from the front.
    void consume(uint32_t n);
};

// First in, first out.
struct send_queue {
    send_buffer* head = nullptr;
    send_buffer* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void push_back(send_buffer* b);
    void push_front(send_buffer* b);
    send_buffer* pop_front();
    void clear();
};

struct smart_context {
    spin_word refLock;
    int32_t refs;
    std::atomic<bool> alive;
    spin_word openLock;  // guards open and every system call on the socket
    bool open;
    std::atomic<int32_t> idleOverride;  // ms; 0: the engine's limit, -1: idle time-outs off
    std::atomic<int64_t> lastActivity;  // calendar milliseconds of the last receive attempt
    nyTimerService* timerService;
    int32_t timerId;  // 0: no idle timer
    spin_word timerLock;
    int32_t fd;
    std::atomic<void*> userData;
    int32_t addrLen;
    sockaddr_in addr;
    spin_word queueLock;
    send_queue* queue;  // created on first use

    // A record with one reference, alive and open, for descriptor fd.
    static smart_context* create(int fd);
    static void retain(smart_context* c);
    // Dropping the last reference closes the descriptor (unless -1), frees
    // the send queue with its pending buffers and the record.
    static void release(smart_context* c);
};

// Connection kinds of an io_context.
enum : int32_t { IO_KIND_TCP = 1, IO_KIND_UDP = 2 };

struct io_context {
    int32_t kind;  // 1 TCP, 2 UDP peer, anything else: no connection
    smart_context* conn;  // one reference, or null
    int32_t fd;
    sockaddr_in addr;
    int32_t addrLen;
};

// A context built on the stack for one callback; its reference goes with it.
struct scoped_context : io_context {
    scoped_context(int32_t k, smart_context* c, int32_t d) {
        kind = k;
        conn = c;
        if (c) smart_context::retain(c);
        fd = d;
        addrLen = 0;
        __builtin_memset(&addr, 0, sizeof(addr));
    }
    ~scoped_context() {
        if (conn) smart_context::release(conn);
    }
    scoped_context(const scoped_context&) = delete;
    scoped_context& operator=(const scoped_context&) = delete;
};

class nyIAsyncDirectOutput;

// Events of nyIAsyncDirectInput::onEvent.
enum : int {
    IO_EVENT_CONNECT_FAILED = 1,
    IO_EVENT_TCP_SENT = 4,
    IO_EVENT_UDP_SEND_FAILED = 5,
};
// Kinds of nyIAsyncDirectInput::onConnect.
enum : int { IO_CONNECT_OUTGOING = 1, IO_CONNECT_ACCEPTED = 3 };

class nyIAsyncDirectInput {
public:
    // Completion of something the user started (see the IO_EVENT_* values).
    virtual void onEvent(nyIAsyncDirectOutput* source, int event, void* token, bool ok, io_context* context,
                         int count) = 0;
    // A connection is ready; false drops it at once.
    virtual bool onConnect(nyIAsyncDirectOutput* source, int kind, int flags, io_context* context) = 0;
    // Bytes received; data is valid only during the call.
    virtual bool onData(nyIAsyncDirectOutput* source, io_context* context, const uint8_t* data, int length) = 0;
    // The connection is being closed; called before its socket is shut down.
    virtual bool onDisconnect(nyIAsyncDirectOutput* source, io_context* context) = 0;
    // Nothing arrived for the idle limit: true closes the connection. The
    // context has no connection record: it identifies, it cannot send.
    virtual bool onIdle(nyIAsyncDirectOutput* source, io_context* context) = 0;
    // Disposes of the handler; called by its owner, never by the transport.
    virtual void release() = 0;

protected:
    ~nyIAsyncDirectInput() = default;
};

class nyIAsyncDirectOutput {
public:
    virtual bool send(nyIAsyncDirectInput* sender, io_context* context, void* token, const void* data,
                      int length) = 0;
    virtual void disconnect(nyIAsyncDirectInput* sender, io_context* context) = 0;
    // The new connection's descriptor, or 0.
    virtual int64_t connect(nyIAsyncDirectInput* sender, const char* host, uint16_t port, void* userdata) = 0;
    // TCP: the descriptor; UDP: port (as stored) in bits 0-15, address (as
    // stored) in bits 32-63; otherwise -1.
    virtual int64_t contextHandle(io_context* context) = 0;
    // A pooled copy holding its own reference, valid until releaseContext.
    virtual io_context* retainContext(io_context* context) = 0;
    virtual void releaseContext(io_context* context) = 0;

protected:
    ~nyIAsyncDirectOutput() = default;
};

// Reader-writer spin lock: readers count themselves in under the gate;
// a writer waits for zero readers and holds the count at -1.
struct rw_spin {
    spin_word gate;
    std::atomic<int32_t> readers{0};

    void lock_shared() noexcept;
    void unlock_shared() noexcept;
    void lock() noexcept;
    void unlock() noexcept;
};

}  // namespace nystl
