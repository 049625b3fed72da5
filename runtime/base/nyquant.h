// The event-driven socket engine: on one port a TCP listening socket and/or a
// UDP socket, plus any number of outgoing TCP connections, all reported to one
// handler. One event thread harvests readiness events 256 at a time into
// batches; N workers take from each batch the events of the descriptors whose
// number modulo N is their index, so all events of one descriptor are handled
// by one worker, in harvest order. Threads run on a private pool; idle
// time-outs run on a private two-thread timer service.
//
// The facade (the static functions taking the engine or a context first) is
// what the program-facing classes call.
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>

#include "nyasync.h"
#include "nyasyncio.h"
#include "nypool.h"
#include "nyrbtree.h"
#include "nyspin.h"
#include "nythread.h"
#include "nyvector.h"
#include "platform/nykevent.h"

namespace nystl {

class nyThreadPool;
class nyTimerService;

// A pending outgoing connection.
struct socket_fd {
    void* userData;
    int32_t value;
};

inline constexpr int QUANT_BATCH_EVENTS = 256;
inline constexpr uint32_t QUANT_MAX_WORKERS = 128;
inline constexpr uint32_t QUANT_MAX_BUFFER = 8192;
inline constexpr uint32_t QUANT_MAX_SEND = 8192;

struct event_batch {
    platform::kevent_rec events[QUANT_BATCH_EVENTS];
    int32_t count;      // filled by the last harvest
    int32_t handedOut;  // taken by workers so far
    uint8_t visited[QUANT_BATCH_EVENTS];  // one per worker index
};

// Harvested batches on their way to the workers. A guards the ready list and
// wakes workers; B guards the free list and wakes the event thread.
struct batch_queue {
    nyLockCond a;
    nyLockCond b;
    event_batch* batches = nullptr;
    uint32_t batchCount = 0;
    std::list<event_batch*> ready;
    std::list<event_batch*> free;
    uint8_t quit = 0;
};

// Operation types carried with each registration.
enum : uint32_t {
    QOP_WAKEUP = 0,
    QOP_CONNECTING = 1,
    QOP_LISTEN = 3,
    QOP_TCP_PENDING_OUT = 4,
    QOP_UDP_PENDING_OUT = 5,
    QOP_TCP = 8,
    QOP_UDP = 9,
};

// Log level words of the engine.
enum : uint32_t {
    QLOG_INFO = 0x10000001,
    QLOG_WARN = 0x10000004,
    QLOG_ERROR = 0x10000008,
    QLOG_FATAL = 0x10000010,
};

class nyquant : public nyIAsyncDirectOutput, public nyIThreadContext {
public:
    enum : uint32_t { MODE_TCP = 1, MODE_UDP = 2 };
    enum : uint32_t { STATE_LOOP = 1, STATE_WORKERS = 4 };
    enum : int { REG_ADD = 0, REG_DELETE = 1, REG_SWITCH = 2 };

    nyquant();
    virtual ~nyquant();
    nyquant(const nyquant&) = delete;
    nyquant& operator=(const nyquant&) = delete;

    // ---- output interface
    bool send(nyIAsyncDirectInput* sender, io_context* context, void* token, const void* data, int length) override;
    void disconnect(nyIAsyncDirectInput* sender, io_context* context) override;
    int64_t connect(nyIAsyncDirectInput* sender, const char* host, uint16_t port, void* userdata) override;
    int64_t contextHandle(io_context* context) override;
    io_context* retainContext(io_context* context) override;
    void releaseContext(io_context* context) override;

    // ---- the event loop
    void run() override;
    void finish() override;
    void cancel() override {}

    // ---- configuration and life
    // Refused (false) while workers run; else N = min(n, 128).
    bool setThreads(uint32_t n);
    // Refused when n > 8192 or after start.
    bool setBufferSize(uint32_t n);
    // 0 disables idle time-outs.
    void setIdleTimeout(uint32_t ms);
    // Port 0 opens no listening or UDP socket.
    bool start(nyIAsyncDirectInput* handler, uint32_t mode, uint16_t port);
    void stop();

    // ---- facade
    static nyquant* create();
    static void destroy(nyquant* engine);
    static bool setThreads(nyquant* engine, uint32_t n);
    static bool setBufferSize(nyquant* engine, uint32_t n);
    static void setIdleTimeout(nyquant* engine, uint32_t ms);
    static bool start(nyquant* engine, nyIAsyncDirectInput* handler, uint32_t mode, uint16_t port);
    static void stop(nyquant* engine);
    static nyIAsyncDirectOutput* asOutput(nyquant* engine) { return engine; }
    static int64_t contextHandleOf(io_context* context);
    static bool contextEquals(const io_context* a, const io_context* b);
    static bool contextAddress(const io_context* context, void* address, int32_t* length);
    static void disconnect(nyquant* engine, io_context* context);
    static int64_t connect(nyquant* engine, const char* host, uint16_t port, void* userdata);
    static io_context* makeContext(nyquant* engine, int fd, const char* host, uint16_t port, int kind);
    static int contextKind(const io_context* context) { return context->kind; }
    static uint32_t connectionCount(nyquant* engine);
    static void cancelConnect(nyquant* engine, int fd);
    static int read(io_context* context, void* buffer, uint32_t size);
    static int pendingBytes(io_context* context);
    static bool enableNagle(io_context* context, bool enable);
    static bool isNagleEnabled(io_context* context);
    static bool setTcpNoOpt(io_context* context, int value);
    static bool getTcpNoOpt(io_context* context);
    static void* contextUserData(const io_context* context);
    static void* userDataOf(nyquant* engine, int fd);
    static bool setContextUserData(io_context* context, void* value);
    static bool setConnectionIdle(nyquant* engine, io_context* context, int32_t ms);
    static uint32_t connectionIdle(nyquant* engine, io_context* context);
    static uint32_t idleTimeout(nyquant* engine);
    // The same options on a bare descriptor.
    static bool fdEnableNagle(int fd, bool enable);
    static bool fdIsNagleEnabled(int fd);
    static bool fdSetTcpNoOpt(int fd, int value);
    static bool fdGetTcpNoOpt(int fd);
    static int fdPendingBytes(int fd);

    // ---- internals shared by the engine's units
    bool registerEvent(int fd, uint32_t mask, uint32_t optype, int op);
    // The worker's share of the ready batches; -1 when the engine quits.
    int takeEvents(uint32_t index, nyvector<platform::kevent_rec>& out);
    void dispatch(const platform::kevent_rec& ev, uint8_t* buffer, uint32_t bufferSize);
    void workerStarted();
    void workerFinished();
    void setState(uint32_t bits, bool on);
    void waitState();
    void resetQueue(uint32_t batches);
    void freeQueue();
    void raiseFileLimit();
    void shutdownAfterFailedStart();
    void backToDefaults();

    bool openListenSocket(uint16_t port);
    bool openUdpSocket(uint16_t port);
    smart_context* createRecord(int fd, const sockaddr_in* addr, int32_t addrLen);
    // A new reference to the record of fd, or null.
    smart_context* lookup(int fd);
    // Removes fd's record from the map and hands the map's reference over.
    smart_context* unmap(int fd, smart_context* expected = nullptr);
    void onAccept(int fd);
    void onConnectDone(int fd, bool error);
    void onTcpReceive(int fd, bool error, uint8_t* buffer, uint32_t size);
    void onUdpReceive(int fd, bool error, uint8_t* buffer, uint32_t size);
    // Writes the connection's queue (after appending data when length > 0):
    // 0 done or waiting for room, EAGAIN, or an errno value.
    int sendTcp(io_context* context, void* token, const void* data, uint32_t length);
    int sendUdp(io_context* context, void* token, const void* data, uint32_t length);
    // Writes queued output of a connection that became writable.
    void flushPending(int fd, bool udp);
    void closeConnection(int fd);
    // Closes fd's connection when its record is expected (any record when null).
    void closeRecord(int fd, smart_context* expected);
    void armIdle(smart_context* c, int32_t base);
    void cancelIdle(smart_context* c);
    uint32_t idleLimitOf(smart_context* c);
    static void idleCallback(uint32_t id, int32_t kind, void* arg);

    // ---- fields
    std::atomic<uint32_t> mode{0};
    int kq = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int listenFd = 0;
    int udpFd = 0;
    spin_word runningLock;
    std::atomic<uint32_t> workerCount{0};
    int32_t running = 0;
    std::atomic<nyIAsyncDirectInput*> handler{nullptr};
    std::atomic<bool> idleEnabled{true};
    std::atomic<uint32_t> idleLimit{900000};
    std::atomic<uint32_t> bufferSize{1024};
    std::atomic<uint32_t> quit{0};
    // The event loop ended on a harvest error: the engine is as good as stopped.
    std::atomic<bool> loopFailed{false};
    std::atomic<bool> started{false};

    spin_word poolLock;
    nyFixedPool* contextPool = nullptr;
    nyThreadPool* pool = nullptr;

    rw_spin mapLock;
    nyrbtree<nymapitem<int, smart_context*>> connections;

    nyLockCond stateLc;
    uint32_t stateCurrent = 0;
    uint32_t stateTarget = 0;
    int32_t liveWorkers = 0;  // handed to the pool and not finished; under stateLc

    batch_queue queue;

    uint32_t workerIndex = 0;
    pthread_mutex_t workerIndexMutex;

    std::atomic<nyTimerService*> idleTimers{nullptr};

    spin_word pendingLock;
    nyrbtree<nymapitem<int, socket_fd>> pending;

    smart_context* udpRecord = nullptr;
};

}  // namespace nystl
