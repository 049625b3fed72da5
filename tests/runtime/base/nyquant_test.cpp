#include "nyquant.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "nylog.h"
#include "nysocket.h"
#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;

namespace {

// Records what the engine reports and echoes data back unless told not to.
class Recorder final : public nyIAsyncDirectInput {
public:
    nyquant* engine = nullptr;
    bool echo = true;
    bool accept = true;
    std::atomic<bool> closeOnIdle{true};
    bool retainOnConnect = false;

    std::atomic<int> connects{0}, outgoing{0}, disconnects{0}, idles{0}, connectFailures{0};
    std::atomic<int64_t> bytes{0};
    std::mutex m;
    std::vector<std::string> datagrams;
    std::vector<std::pair<bool, int>> sendEvents;  // ok, count of event 4
    std::vector<io_context*> retained;
    std::vector<int64_t> idleHandles;
    std::atomic<bool> idleSendRefused{false};

    void onEvent(nyIAsyncDirectOutput*, int event, void*, bool ok, io_context*, int count) override {
        if (event == IO_EVENT_CONNECT_FAILED) {
            connectFailures++;
            return;
        }
        std::lock_guard<std::mutex> g(m);
        sendEvents.emplace_back(ok, count);
    }
    bool onConnect(nyIAsyncDirectOutput* out, int kind, int, io_context* ctx) override {
        if (kind == IO_CONNECT_OUTGOING) outgoing++;
        else connects++;
        if (retainOnConnect) {
            std::lock_guard<std::mutex> g(m);
            retained.push_back(out->retainContext(ctx));
        }
        return accept;
    }
    bool onData(nyIAsyncDirectOutput* out, io_context* ctx, const uint8_t* data, int length) override {
        bytes += length;
        if (ctx->kind == IO_KIND_UDP) {
            std::lock_guard<std::mutex> g(m);
            datagrams.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        }
        if (echo) out->send(this, ctx, nullptr, data, length);
        return true;
    }
    bool onDisconnect(nyIAsyncDirectOutput*, io_context*) override {
        disconnects++;
        return true;
    }
    bool onIdle(nyIAsyncDirectOutput* out, io_context* ctx) override {
        {
            std::lock_guard<std::mutex> g(m);
            idleHandles.push_back(out->contextHandle(ctx));
        }
        if (!out->send(this, ctx, nullptr, "x", 1)) idleSendRefused = true;
        idles++;
        return closeOnIdle;
    }
    void release() override {}
};

// Starts an engine on a free port, retrying when another process took it.
uint16_t start_on_free_port(nyquant* q, Recorder* r, uint32_t mode) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        uint16_t port = nytest::free_port(mode == nyquant::MODE_UDP ? SOCK_DGRAM : SOCK_STREAM);
        if (q->start(r, mode, port)) return port;
        q->stop();
    }
    return 0;
}

struct EngineFixture : ::testing::Test {
    nyquant* q = nyquant::create();
    Recorder rec;
    void SetUp() override { rec.engine = q; }
    void TearDown() override {
        q->stop();
        {
            std::lock_guard<std::mutex> g(rec.m);
            for (io_context* c : rec.retained) q->releaseContext(c);
            rec.retained.clear();
        }
        nyquant::destroy(q);
    }
};

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(QuantConfig, WorkerCountBufferSizeAndDestroyNull) {
    nyquant* q = nyquant::create();
    EXPECT_TRUE(nyquant::setThreads(q, 300));
    EXPECT_EQ(q->workerCount.load(), 128u);
    q->setThreads(3);
    EXPECT_TRUE(q->setBufferSize(8192));
    EXPECT_FALSE(q->setBufferSize(8193));
    EXPECT_EQ(q->bufferSize.load(), 8192u);
    nyquant::setIdleTimeout(q, 0);
    EXPECT_FALSE(q->idleEnabled.load());
    nyquant::destroy(q);
    nyquant::destroy(nullptr);
}

// Workers take the events of the descriptors whose number modulo N is their
// index, in harvest order, and an error event is logged with its type.
TEST(QuantConfig, BatchesAreSharedByDescriptorModuloWorkers) {
    nyquant* q = nyquant::create();
    q->workerCount.store(4);
    q->resetQueue(5);
    event_batch* b = q->queue.free.front();
    q->queue.free.pop_front();
    const int idents[] = {8, 9, 12, 16};
    for (int i = 0; i < 4; ++i) {
        b->events[i] = platform::kevent_rec{idents[i], platform::KEV_FILTER_READ, 0, 0, 0, static_cast<uint64_t>(i)};
    }
    b->count = 4;
    b->handedOut = 0;
    std::memset(b->visited, 0, sizeof(b->visited));
    q->queue.ready.push_back(b);

    nyvector<platform::kevent_rec> got;
    ASSERT_EQ(q->takeEvents(0, got), 3);
    EXPECT_EQ(got[0].ident, 8);
    EXPECT_EQ(got[1].ident, 12);
    EXPECT_EQ(got[2].ident, 16);
    ASSERT_EQ(q->takeEvents(1, got), 1);
    EXPECT_EQ(got[0].ident, 9);
    // Everything handed out: the next walk puts the batch back.
    q->queue.quit = 1;
    EXPECT_EQ(q->takeEvents(2, got), -1);

    struct Log final : nylogcat_stream {
        std::vector<std::string> lines;
        int write(uint32_t, const char* t, uint32_t n) override {
            lines.emplace_back(t, n);
            return 0;
        }
    } log;
    uint32_t mask = log_get_mask();
    log_set_mask(~0u);
    log_add_listener(&log);
    uint8_t buf[16];
    q->dispatch(platform::kevent_rec{5, platform::KEV_FILTER_READ, platform::KEV_ERROR, 0, 0, 7}, buf, sizeof(buf));
    log_remove_listener(&log);
    log_set_mask(mask);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "dispatch optype:[7] has error event:[16384]");
    nyquant::destroy(q);
}

TEST(QuantContext, HandlesAndEquality) {
    io_context a{};
    a.kind = IO_KIND_UDP;
    a.fd = 7;
    a.addr = nytest::loopback(80);
    inet_pton(AF_INET, "10.0.0.1", &a.addr.sin_addr);
    a.addrLen = sizeof(a.addr);
    int64_t h = nyquant::contextHandleOf(&a);
    const uint8_t expect[8] = {0x00, 0x50, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(&h, expect, 8), 0);

    io_context b = a;
    EXPECT_TRUE(nyquant::contextEquals(&a, &b));
    b.addr.sin_port = htons(81);
    EXPECT_FALSE(nyquant::contextEquals(&a, &b));

    io_context t1{}, t2{};
    t1.kind = t2.kind = IO_KIND_TCP;
    t1.fd = t2.fd = 12;
    EXPECT_TRUE(nyquant::contextEquals(&t1, &t2));
    EXPECT_EQ(nyquant::contextHandleOf(&t1), 12);
    t1.kind = t2.kind = 0;
    EXPECT_FALSE(nyquant::contextEquals(&t1, &t2));
    EXPECT_EQ(nyquant::contextHandleOf(&t1), -1);
    EXPECT_EQ(nyquant::contextHandleOf(nullptr), -1);  // no connection named
}

TEST_F(EngineFixture, TcpEchoWithManyClients) {
    q->setThreads(3);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    constexpr int kClients = 16, kMessages = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            int fd = nytest::tcp_client(port);
            if (fd < 0) return;
            bool ok = true;
            for (int i = 0; i < kMessages && ok; ++i) {
                std::string msg = "client " + std::to_string(c) + " message " + std::to_string(i);
                std::string back(msg.size(), '\0');
                ok = nytest::send_all(fd, msg.data(), msg.size()) && nytest::recv_all(fd, back.data(), back.size()) &&
                     back == msg;
            }
            close(fd);
            if (ok) good++;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), kClients);
    EXPECT_TRUE(eventually([&] { return rec.disconnects.load() == kClients; }));
    EXPECT_EQ(rec.connects.load(), kClients);
    EXPECT_EQ(rec.disconnects.load(), kClients);
    EXPECT_EQ(nyquant::connectionCount(q), 0u);
    int64_t expected = 0;
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kMessages; ++i)
            expected += static_cast<int64_t>(("client " + std::to_string(c) + " message " + std::to_string(i)).size());
    EXPECT_EQ(rec.bytes.load(), expected);
}

TEST_F(EngineFixture, UdpEcho) {
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_UDP);
    ASSERT_NE(port, 0);
    EXPECT_EQ(nyquant::connectionCount(q), 1u);  // the UDP socket's record
    nyDgramSocket client;
    ASSERT_TRUE(client.bind("127.0.0.1", 0));
    client.setTimeout(20000);
    sockaddr_in to = nytest::loopback(port);
    for (std::string msg : {"one", "two datagrams", "three"}) {
        ASSERT_EQ(client.sendTo(msg.data(), static_cast<uint32_t>(msg.size()), &to, sizeof(to)),
                  static_cast<int>(msg.size()));
        char buf[64] = {};
        EXPECT_EQ(client.recv(buf, sizeof(buf)), static_cast<int>(msg.size()));
        EXPECT_EQ(std::string(buf), msg);
    }
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.datagrams.size(), 3u);
}

// A send above the size cap is refused with a failed send event; one at the
// cap goes out whole.
TEST_F(EngineFixture, SendSizeCap) {
    rec.echo = false;
    rec.retainOnConnect = true;
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.retained.size() == 1;
    }));
    io_context* ctx = rec.retained[0];
    std::vector<uint8_t> big(8193, 'b');
    EXPECT_FALSE(q->send(&rec, ctx, nullptr, big.data(), 8193));
    EXPECT_TRUE(q->send(&rec, ctx, nullptr, big.data(), 8192));
    {
        std::lock_guard<std::mutex> g(rec.m);
        ASSERT_EQ(rec.sendEvents.size(), 2u);
        EXPECT_EQ(rec.sendEvents[0], std::make_pair(false, 0));
        EXPECT_EQ(rec.sendEvents[1], std::make_pair(true, 8192));
    }
    std::vector<uint8_t> got(8192);
    EXPECT_TRUE(nytest::recv_all(fd, got.data(), got.size()));
    close(fd);
    // After the peer went away the connection no longer takes sends, and no
    // event is reported for the refusal.
    ASSERT_TRUE(eventually([&] { return rec.disconnects.load() == 1; }));
    EXPECT_FALSE(q->send(&rec, ctx, nullptr, "z", 1));
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.sendEvents.size(), 2u);
}

// Output that does not fit waits in the queue and goes out, in order, as soon
// as the peer makes room, without another send.
TEST_F(EngineFixture, QueuedOutputIsFlushedWhenWritable) {
    rec.echo = false;
    rec.retainOnConnect = true;
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.retained.size() == 1;
    }));
    io_context* ctx = rec.retained[0];
    setsockopt(ctx->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // Blocks of 8192 bytes, each byte the block number: send until the
    // socket is full and something stays queued.
    int blocks = 0;
    for (; blocks < 4000; ++blocks) {
        std::vector<uint8_t> blk(8192, static_cast<uint8_t>(blocks));
        ASSERT_TRUE(q->send(&rec, ctx, nullptr, blk.data(), 8192));
        spin_guard g(ctx->conn->queueLock);
        if (ctx->conn->queue && !ctx->conn->queue->empty()) break;
    }
    ++blocks;
    ASSERT_LT(blocks, 4000) << "the socket never filled";
    std::vector<uint8_t> all(static_cast<size_t>(blocks) * 8192);
    ASSERT_TRUE(nytest::recv_all(fd, all.data(), all.size()));
    for (int b = 0; b < blocks; ++b) {
        ASSERT_EQ(all[static_cast<size_t>(b) * 8192], static_cast<uint8_t>(b));
        ASSERT_EQ(all[static_cast<size_t>(b) * 8192 + 8191], static_cast<uint8_t>(b));
    }
    close(fd);
}

// Idle connections: a false answer starts a new period, a true one closes the
// connection; the idle context identifies the connection but cannot send.
TEST_F(EngineFixture, IdleTimerFiresAndCloses) {
    q->setThreads(2);
    q->setIdleTimeout(200);
    rec.closeOnIdle = false;
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(eventually([&] { return rec.idles.load() >= 2; }));
    rec.closeOnIdle = true;
    ASSERT_TRUE(eventually([&] { return rec.disconnects.load() == 1; }));
    EXPECT_TRUE(rec.idleSendRefused.load());
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed by the engine
    close(fd);
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_GT(rec.idleHandles[0], 0);
}

// With idle time-outs off, a quiet connection stays.
TEST_F(EngineFixture, IdleOffNeverFires) {
    q->setThreads(2);
    q->setIdleTimeout(0);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_TRUE(eventually([&] { return rec.connects.load() == 1; }));
    EXPECT_FALSE(eventually([&] { return rec.idles.load() > 0; }, 300));
    close(fd);
}

TEST_F(EngineFixture, RefusedConnectionClosesWithoutDisconnect) {
    rec.accept = false;
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
    EXPECT_EQ(rec.connects.load(), 1);
    EXPECT_EQ(rec.disconnects.load(), 0);
}

// A retained context outlives the connection: same handle, socket shut down
// but open until the last release closes it.
TEST_F(EngineFixture, RetainedContextKeepsSocketUntilReleased) {
    rec.retainOnConnect = true;
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.retained.size() == 1;
    }));
    io_context* ctx = rec.retained[0];
    int64_t handle = q->contextHandle(ctx);
    sockaddr_in peer;
    int32_t len = 0;
    EXPECT_TRUE(nyquant::contextAddress(ctx, &peer, &len));
    EXPECT_EQ(len, 16);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    close(fd);
    ASSERT_TRUE(eventually([&] { return rec.disconnects.load() == 1; }));
    EXPECT_EQ(q->contextHandle(ctx), handle);
    int serverFd = ctx->fd;
    EXPECT_TRUE(fd_open(serverFd));
    std::lock_guard<std::mutex> g(rec.m);
    q->releaseContext(ctx);
    rec.retained.clear();
    // The worker that saw the end may still hold its own reference briefly.
    EXPECT_TRUE(eventually([&] { return !fd_open(serverFd); }));
}

TEST_F(EngineFixture, OutgoingConnections) {
    q->setThreads(2);
    ASSERT_TRUE(q->start(&rec, nyquant::MODE_TCP, 0));
    EXPECT_EQ(q->listenFd, 0);
    uint16_t port;
    int lfd = nytest::tcp_listener(&port);
    int64_t d = q->connect(&rec, "127.0.0.1", port, nullptr);
    ASSERT_GT(d, 0);
    int server = accept(lfd, nullptr, nullptr);
    ASSERT_GE(server, 0);
    nytest::set_recv_timeout(server, 20000);
    ASSERT_TRUE(eventually([&] { return rec.outgoing.load() == 1; }));
    const char msg[] = "ping";
    ASSERT_TRUE(nytest::send_all(server, msg, 4));
    char back[4];
    ASSERT_TRUE(nytest::recv_all(server, back, 4));  // the recorder echoes it
    EXPECT_EQ(std::memcmp(back, msg, 4), 0);
    close(server);
    close(lfd);

    // Nobody listens: refused at once (0) or reported as a failed attempt.
    uint16_t dead = nytest::free_port();
    if (q->connect(&rec, "127.0.0.1", dead, nullptr) != 0) {
        EXPECT_TRUE(eventually([&] { return rec.connectFailures.load() == 1; }));
    }
    // Text that is no address and no known name gives no connection.
    EXPECT_EQ(q->connect(&rec, "no-such-host.invalid", port, nullptr), 0);
}

TEST_F(EngineFixture, StopRestoresDefaultsAndRestartWorks) {
    q->setThreads(2);
    q->setBufferSize(4096);
    q->setIdleTimeout(5000);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(q->setBufferSize(2048));
    int held = nytest::tcp_client(port);
    ASSERT_TRUE(eventually([&] { return rec.connects.load() == 1; }));
    q->stop();
    // Stop closes what is still open, with its disconnect.
    EXPECT_EQ(rec.disconnects.load(), 1);
    char c;
    EXPECT_EQ(recv(held, &c, 1, 0), 0);
    close(held);
    EXPECT_EQ(q->bufferSize.load(), 1024u);
    EXPECT_EQ(q->idleLimit.load(), 900000u);
    EXPECT_EQ(q->workerCount.load(), 0u);

    q->setThreads(2);
    port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    char back[3];
    ASSERT_TRUE(nytest::send_all(fd, "abc", 3));
    ASSERT_TRUE(nytest::recv_all(fd, back, 3));
    EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
    close(fd);
}

TEST(QuantEvents, EdgeTriggeredRegistrationsAndErrors) {
    int kq = platform::kq_create();
    ASSERT_GE(kq, 0);
    int p[2];
    ASSERT_TRUE(platform::kq_wakeup_pipe(p));
    ASSERT_EQ(platform::kq_change(kq, p[0], platform::KEV_FILTER_READ, platform::KEV_ADD | platform::KEV_CLEAR, 8), 0);
    platform::kevent_rec ev[4];
    EXPECT_EQ(platform::kq_harvest(kq, ev, 4, 0), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(platform::kq_harvest(kq, ev, 4, 20000), 1);
    EXPECT_EQ(ev[0].ident, p[0]);
    EXPECT_EQ(ev[0].udata, 8u);
    EXPECT_EQ(ev[0].filter, platform::KEV_FILTER_READ);
    // Edge-triggered: unread input is not reported again.
    EXPECT_EQ(platform::kq_harvest(kq, ev, 4, 0), 0);
    // Adding again updates the registration.
    ASSERT_EQ(platform::kq_change(kq, p[1], platform::KEV_FILTER_WRITE, platform::KEV_ADD | platform::KEV_CLEAR, 1), 0);
    ASSERT_EQ(platform::kq_switch(kq, p[1], platform::KEV_FILTER_WRITE, 4), 0);
    ASSERT_EQ(platform::kq_harvest(kq, ev, 4, 20000), 1);
    EXPECT_EQ(ev[0].ident, p[1]);
    EXPECT_EQ(ev[0].udata, 4u);
    EXPECT_EQ(platform::kq_change(kq, p[1], platform::KEV_FILTER_WRITE, platform::KEV_DELETE, 0), 0);
    EXPECT_EQ(platform::kq_change(kq, p[1], platform::KEV_FILTER_WRITE, platform::KEV_DELETE, 0), -1);
    close(p[0]);
    close(p[1]);

    // A refused non-blocking connect reports the error flag.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = nytest::loopback(nytest::free_port());
    int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    if (r != 0 && errno == EINPROGRESS) {
        ASSERT_EQ(platform::kq_change(kq, s, platform::KEV_FILTER_WRITE, platform::KEV_ADD | platform::KEV_CLEAR, 1), 0);
        ASSERT_EQ(platform::kq_harvest(kq, ev, 4, 20000), 1);
        EXPECT_TRUE(ev[0].flags & platform::KEV_ERROR);
    }
    close(s);
    EXPECT_FALSE(platform::tcp_noopt_set(0, 1));
    EXPECT_FALSE(platform::tcp_noopt_get(0));
    platform::kq_close(kq);
}

// The plain functions on a live accepted connection.
TEST_F(EngineFixture, FacadeOnAcceptedConnection) {
    rec.echo = false;
    rec.retainOnConnect = true;
    rec.closeOnIdle = false;
    q->setThreads(2);
    q->setIdleTimeout(150);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP | nyquant::MODE_UDP);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(nyquant::setThreads(q, 4));  // refused while running, still true
    EXPECT_EQ(q->workerCount.load(), 2u);
    int fd = nytest::tcp_client(port);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.retained.size() == 1;
    }));
    io_context* ctx = rec.retained[0];
    // Idle time-outs off for this connection only.
    EXPECT_TRUE(nyquant::setConnectionIdle(q, ctx, -1));
    int idlesBefore = rec.idles.load();
    EXPECT_EQ(nyquant::connectionIdle(q, ctx), 150u);
    EXPECT_EQ(nyquant::idleTimeout(q), 150u);

    EXPECT_EQ(nyquant::contextKind(ctx), IO_KIND_TCP);
    int tag = 5;
    EXPECT_TRUE(nyquant::setContextUserData(ctx, &tag));
    EXPECT_EQ(nyquant::contextUserData(ctx), &tag);
    EXPECT_EQ(nyquant::userDataOf(q, ctx->fd), &tag);
    EXPECT_TRUE(nyquant::enableNagle(ctx, false));
    EXPECT_FALSE(nyquant::isNagleEnabled(ctx));
    EXPECT_FALSE(nyquant::setTcpNoOpt(ctx, 1));  // not on this system
    EXPECT_FALSE(nyquant::getTcpNoOpt(ctx));
    EXPECT_EQ(nyquant::connectionCount(q), 2u);  // this one and the UDP socket

    // Reading through the facade (the recorder does not consume the bytes
    // here, the engine does; so only the empty case is certain).
    EXPECT_EQ(nyquant::pendingBytes(ctx), 0);
    char buf[4];
    EXPECT_EQ(nyquant::read(ctx, buf, sizeof(buf)), 0);

    // A UDP context for a peer carries no record: it identifies, it cannot send.
    io_context* u = nyquant::makeContext(q, 0, "127.0.0.1", 9, IO_KIND_UDP);
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(q->send(&rec, u, nullptr, "x", 1));
    nyquant::disconnect(q, u);  // nothing for UDP
    EXPECT_EQ(nyquant::connectionCount(q), 2u);
    q->releaseContext(u);
    EXPECT_EQ(nyquant::makeContext(q, 0, nullptr, 0, 7), nullptr);

    // No idle time-out came for the connection any more (one already under
    // way when it was switched off may still have finished).
    EXPECT_FALSE(eventually([&] { return rec.idles.load() > idlesBefore + 1; }, 600));
    nyquant::disconnect(q, ctx);
    EXPECT_EQ(rec.disconnects.load(), 1);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
}

// When the event queue itself fails, the loop logs it and the engine refuses
// new work; stop still takes everything down and a new start works.
TEST_F(EngineFixture, HarvestFailureIsLoggedAndStopStillWorks) {
    struct Log final : nylogcat_stream {
        std::mutex m;
        std::vector<std::string> lines;
        int write(uint32_t, const char* t, uint32_t n) override {
            std::lock_guard<std::mutex> g(m);
            lines.emplace_back(t, n);
            return 0;
        }
        bool has(const std::string& prefix) {
            std::lock_guard<std::mutex> g(m);
            for (auto& l : lines)
                if (l.rfind(prefix, 0) == 0) return true;
            return false;
        }
    } log;
    uint32_t mask = log_get_mask();
    log_set_mask(~0u);
    log_add_listener(&log);
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    // The queue's descriptor now names something that is no event queue; the
    // harvest under way ends with the next event, the one after it fails.
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(dup2(devnull, q->kq), 0);
    close(devnull);
    int fd = nytest::tcp_client(port);
    EXPECT_TRUE(eventually([&] { return q->loopFailed.load(); }));
    EXPECT_TRUE(log.has("event harvest failed"));
    EXPECT_EQ(q->connect(&rec, "127.0.0.1", port, nullptr), 0);
    q->stop();
    log_remove_listener(&log);
    log_set_mask(mask);
    if (fd >= 0) close(fd);

    q->setThreads(2);
    port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int again = nytest::tcp_client(port);
    ASSERT_GE(again, 0);
    char back[2];
    ASSERT_TRUE(nytest::send_all(again, "ok", 2));
    ASSERT_TRUE(nytest::recv_all(again, back, 2));
    close(again);
}

// A start that cannot listen takes its workers down again; stop then has
// nothing to wait for, and the engine starts normally afterwards.
TEST_F(EngineFixture, FailedStartCleansUp) {
    uint16_t taken;
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    socklen_t len = sizeof(any);
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &len);
    taken = ntohs(any.sin_port);
    q->setThreads(3);
    EXPECT_FALSE(q->start(&rec, nyquant::MODE_TCP, taken));
    q->stop();
    close(holder);
    q->setThreads(2);
    uint16_t port = start_on_free_port(q, &rec, nyquant::MODE_TCP);
    ASSERT_NE(port, 0);
    int fd = nytest::tcp_client(port);
    char back[1];
    ASSERT_TRUE(nytest::send_all(fd, "k", 1));
    ASSERT_TRUE(nytest::recv_all(fd, back, 1));
    close(fd);
}
