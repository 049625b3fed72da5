/*
 * Exercises a remote call pipe at three levels: over real loopback sockets, over a fake transport
 * fed by hand, and as two pipes joined in memory. In each of them Peer is the callback: it
 * executes the small test protocol and counts what the pipe reports, and the tests read those
 * counters. A request goes from call through the transport into the other pipe's input and on to
 * onCall, and the answer or acknowledgement releases the waiting caller. Callbacks may arrive on
 * other threads, so the tests either rely on an answer that proves the work is done or poll with
 * eventually. A pipe needs its callback's engine set before a connection is reported, because
 * accepting one retains its context through that engine.
 */
#include "nyremotecall.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "nyquant.h"
#include "nysys.h"
#include "rcp_memory_wire.h"
#include "thread_test_support.h"

using namespace nystl;
using nytest::eventually;

namespace {

// Methods of the test protocol.
constexpr uint32_t ADD = 0x00F00001;     // (int, int) -> int
constexpr uint32_t NOTE = 0x000F0002;    // (int), no value: acknowledged
constexpr uint32_t ECHO = 0x00F00003;    // (string) -> string
constexpr uint32_t SILENT = 0x00F00004;  // never answered
constexpr uint32_t PUSH = 0x000F0005;    // server to client, (int)

// The value of a string parameter is the address of its bytes, and length alone says where they
// end, so zero bytes inside the text survive. The returned string is a copy and stays valid after
// the packet is released.
std::string text_of(const ParamEntry* e) {
    return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(e->value)), e->length);
}

// Executes the test protocol and records what the pipe reports.
class Peer final : public nyiRCPCallback {
public:
    nyIAsyncDirectOutput* engine = nullptr;
    nyiRemoteCallPipe* pipe = nullptr;
    bool refuse = false;
    uint8_t scramble = 0;  // when set, frames travel XOR-ed with it

    // Guards kept, which grows on the thread that reports a connection while a test polls it from
    // its own.
    std::mutex m;
    std::vector<io_context*> kept;  // retained contexts, one per connection
    // Atomic because callbacks write them while the test thread reads them.
    std::atomic<int> notes{0}, lastNote{0}, pushes{0}, silent{0}, deleted{0}, timeouts{0};

    int32_t onCall(uint32_t id, nyParamPacket* p, io_context* peer) override {
        if (id == ADD) {
            // The reply is made from the request, not acquired fresh, so that it belongs to the
            // call that is waiting for it.
            nyParamPacket* r = p->makeReply();
            r->putInt(static_cast<int32_t>(p->param(0)->value + p->param(1)->value));
            pipe->sendReply(r, peer);
            r->release();
        } else if (id == ECHO && p->param(0)->type == RCP_TYPE_DOUBLE) {
            // A double travels as its raw eight bytes in value. Copying the bits both ways avoids
            // a numeric conversion, which would change the number.
            nyParamPacket* r = p->makeReply();
            double d;
            std::memcpy(&d, &p->param(0)->value, 8);
            r->putDouble(d);
            pipe->sendReply(r, peer);
            r->release();
        } else if (id == ECHO) {
            nyParamPacket* r = p->makeReply();
            r->putString(reinterpret_cast<const void*>(static_cast<uintptr_t>(p->param(0)->value)),
                         p->param(0)->length);
            pipe->sendReply(r, peer);
            r->release();
        } else if (id == NOTE) {
            // The value is stored before the counter goes up. A test that has seen the counter
            // move can therefore read lastNote without waiting again; PUSH below keeps the same
            // order.
            lastNote = static_cast<int>(p->param(0)->value);
            notes++;
        } else if (id == PUSH) {
            lastNote = static_cast<int>(p->param(0)->value);
            pushes++;
        } else if (id == SILENT) {
            // Only counts the arrival. No reply is sent, so the caller stays blocked until a
            // timeout, a lost connection or a shutdown ends its call.
            silent++;
        }
        return 0;
    }
    // Returning false makes the pipe drop the connection, and nothing is retained. Otherwise the
    // context is retained, and each entry of kept has to be given back once to the same engine.
    bool onNewInstance(io_context* peer, int) override {
        if (refuse) return false;
        std::lock_guard<std::mutex> g(m);
        kept.push_back(engine->retainContext(peer));
        return true;
    }
    int32_t onDeleteInstance(io_context*) override {
        deleted++;
        return 0;
    }
    int32_t encodeOutgoing(const uint8_t* data, uint32_t n, nyByteStream* out) override {
        return xor_into(data, n, out);
    }
    int32_t decodeIncoming(const uint8_t* data, uint32_t n, nyByteStream* out) override {
        return xor_into(data, n, out);
    }
    // Serves as encoder and decoder alike, since XOR with the same byte undoes itself: 0x05
    // becomes 0x5F with 0x5A and turns back into 0x05. With scramble at 0 it writes nothing and
    // returns -1, and the frames then travel unchanged.
    int32_t xor_into(const uint8_t* data, uint32_t n, nyByteStream* out) {
        if (scramble == 0) return -1;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t b = data[i] ^ scramble;
            out->write(&b, 1);
        }
        return 0;
    }
    void onAccessFailed(io_context*) override {}
    // Claims everything that is available, so this callback holds no bytes back. Cutting the
    // stream into packets is left to the pipe.
    int32_t frameLength(const uint8_t*, uint32_t available, uint32_t) override {
        return static_cast<int32_t>(available);
    }
    void onTimeout(io_context*) override { timeouts++; }

    // Null until the connection with that index has been reported, so callers wait on
    // connections() first.
    io_context* connection(size_t i = 0) {
        std::lock_guard<std::mutex> g(m);
        return i < kept.size() ? kept[i] : nullptr;
    }
    size_t connections() {
        std::lock_guard<std::mutex> g(m);
        return kept.size();
    }
};

// The flag says whether the method returns a value. A waiting call to a method registered with
// false is completed by an acknowledgement instead of a reply. Both ends register the same table;
// SILENT is declared as returning a value, so its caller really waits for one.
void register_protocol(nyiRemoteCallPipe* pipe) {
    pipe->registerMethod(ADD, true);
    pipe->registerMethod(NOTE, false);
    pipe->registerMethod(ECHO, true);
    pipe->registerMethod(SILENT, true);
    pipe->registerMethod(PUSH, false);
}

// A server pipe on one engine, and client pipes each on an engine of its own,
// all on loopback.
struct RemoteCallLoopback : ::testing::Test {
    nyquant* serverEngine = nyquant::create();
    Peer server;
    uint16_t port = 0;
    struct Client {
        nyquant* engine;
        Peer peer;
    };
    std::vector<Client*> clients;

    void SetUp() override {
        // Set before the engine starts, because onNewInstance uses it as soon as the first
        // connection comes in.
        server.engine = nyquant::asOutput(serverEngine);
        server.pipe = nyRemoteCall::create(&server, RCP_SERVER);
        register_protocol(server.pipe);
        serverEngine->setThreads(2);
        // A port found free can be taken by another process before the engine binds it, so a
        // failed start is stopped and tried again with a new port. After 20 failures port is still
        // 0 and the assertion below ends the setup.
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            uint16_t p = nytest::free_port();
            if (serverEngine->start(server.pipe->asyncInput(), nyquant::MODE_TCP, p)) port = p;
            else serverEngine->stop();
        }
        ASSERT_NE(port, 0);
        ASSERT_EQ(server.pipe->start(serverEngine, nullptr, 0), 0);
    }

    // A started client connected to the server; null on failure.
    Client* connect_client(int32_t* startResult = nullptr) {
        Client* c = new Client;
        // Listed before anything can fail. The first early return comes after both the engine and
        // the pipe exist, so TearDown can clean up a client that never connected.
        clients.push_back(c);
        c->engine = nyquant::create();
        c->peer.engine = nyquant::asOutput(c->engine);
        c->peer.pipe = nyRemoteCall::create(&c->peer, RCP_CLIENT);
        register_protocol(c->peer.pipe);
        c->engine->setThreads(2);
        if (!c->engine->start(c->peer.pipe->asyncInput(), nyquant::MODE_TCP, 0)) return nullptr;
        if (nyquant::connect(c->engine, "127.0.0.1", port, nullptr) == 0) return nullptr;
        // The connection is reported through onNewInstance on another thread, and start below
        // needs the context which that callback retains.
        if (!eventually([&] { return c->peer.connections() == 1; })) return nullptr;
        int32_t r = c->peer.pipe->start(c->engine, c->peer.connection(), 20000);
        if (startResult) *startResult = r;
        return r == 0 ? c : nullptr;
    }

    void TearDown() override {
        // All engines stop before any context, pipe or engine goes away, because their threads
        // call into the pipes and through them into the peers. Contexts are then released while
        // the engine that issued them still exists.
        for (Client* c : clients) c->engine->stop();
        serverEngine->stop();
        for (Client* c : clients) {
            for (io_context* k : c->peer.kept) c->peer.engine->releaseContext(k);
            c->peer.pipe->asyncInput()->release();  // ends the dispatcher
            nyquant::destroy(c->engine);
            delete c;
        }
        for (io_context* k : server.kept) server.engine->releaseContext(k);
        server.pipe->destroy();
        nyquant::destroy(serverEngine);
    }
};

// Raw packet bytes of a keyed request.
std::vector<uint8_t> request_bytes(uint32_t id, uint64_t key, int32_t arg) {
    nyParamPacket* p = nyParamPacket::acquire();
    if (arg >= 0) p->putInt(arg);
    p->writeHeader(id);
    p->setCallKey(key);
    p->seal();
    // Copied out because the bytes belong to the packet, which is released next.
    std::vector<uint8_t> b(p->data(), p->data() + p->size());
    p->release();
    return b;
}

}  // namespace

TEST_F(RemoteCallLoopback, HandshakeGivesIdsAndAnIntCallReturns) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->peer.pipe->pipeId(), 1);
    Client* b = connect_client();
    ASSERT_NE(b, nullptr);
    // Ids are handed out by the server, one for each handshake, so the second client gets 2
    // although its own pipe is new.
    EXPECT_EQ(b->peer.pipe->pipeId(), 2);
    EXPECT_EQ(a->peer.pipe->start(a->engine, a->peer.connection(), 100), 0);  // already started
    EXPECT_EQ(a->peer.pipe->pipeId(), 1);

    nyParamPacket* req = nyParamPacket::acquire();
    req->putInt(40);
    req->putInt(2);
    nyParamPacket* r = a->peer.pipe->call(ADD, req, a->peer.connection(), RCP_MODE_WAIT);
    ASSERT_TRUE(r->isOk());
    ASSERT_NE(r->param(0), nullptr);
    EXPECT_EQ(r->param(0)->value, 42u);
    EXPECT_EQ(r->callKey() >> 32, 1u);  // the call key carries the pipe id
    r->release();
    req->release();

    uint32_t lo = 0, hi = 0;
    uint32_t last = a->peer.pipe->roundTrip(&lo, &hi);
    // The last measured time has to lie between the lowest and the highest seen so far.
    EXPECT_LE(lo, last);
    EXPECT_LE(last, hi);
    // Both ends run on one machine and share its clock, so the difference is only delay and
    // rounding; five seconds leaves room for a slow run.
    int64_t skew = a->peer.pipe->peerTime() - static_cast<int64_t>(current_time_millis());
    EXPECT_LT(skew < 0 ? -skew : skew, 5000);
}

TEST_F(RemoteCallLoopback, VoidCallsAreAcknowledgedOrSentOneWay) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    nyParamPacket* req = nyParamPacket::acquire();
    req->putInt(17);
    nyParamPacket* r = a->peer.pipe->call(NOTE, req, a->peer.connection(), RCP_MODE_WAIT);
    EXPECT_TRUE(r->isOk());
    EXPECT_EQ(r->count(), 0);
    r->release();
    req->release();
    // The acknowledgement only comes after the method ran.
    EXPECT_EQ(server.notes.load(), 1);
    EXPECT_EQ(server.lastNote.load(), 17);

    nyParamPacket* one = nyParamPacket::acquire();
    one->putInt(18);
    // Hands the packet over: the pipe releases it after sending, so this test must not release it
    // as it does with req above.
    one->setReleaseAfterSend(true);
    EXPECT_TRUE(a->peer.pipe->call(NOTE, one, a->peer.connection(), RCP_MODE_ONE_WAY)->isOk());
    // A one-way call returns without word from the server, so unlike the acknowledged call above
    // its effect has to be waited for.
    EXPECT_TRUE(eventually([&] { return server.notes.load() == 2; }));
    EXPECT_EQ(server.lastNote.load(), 18);
}

TEST_F(RemoteCallLoopback, TimedCallWithoutAnswerFails) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    nyParamPacket* req = nyParamPacket::acquire();
    // The time limit travels with the request packet and takes effect through RCP_MODE_TIMED.
    req->setTimeout(150);
    nyParamPacket* r = a->peer.pipe->call(SILENT, req, a->peer.connection(), RCP_MODE_TIMED);
    EXPECT_EQ(r->status(), RCP_STATUS_FAILED);
    // Running out of time is reported to the callback as well as in the status. That is what tells
    // this failure from a lost connection, where the counter stays at 0.
    EXPECT_EQ(a->peer.timeouts.load(), 1);
    r->release();
    req->release();
    EXPECT_EQ(server.silent.load(), 1);
}

TEST_F(RemoteCallLoopback, LostConnectionFailsTheWaitingCall) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    std::atomic<uint32_t> status{1};
    std::thread caller([&] {
        nyParamPacket* req = nyParamPacket::acquire();
        nyParamPacket* r = a->peer.pipe->call(SILENT, req, a->peer.connection(), RCP_MODE_WAIT);
        status = r->status();
        r->release();
        req->release();
    });
    // Once the server has counted the request, the call is known to be under way, so the
    // disconnect hits a waiting caller and not one that has yet to send.
    ASSERT_TRUE(eventually([&] { return server.silent.load() == 1; }));
    nyquant::disconnect(serverEngine, server.connection());
    caller.join();
    EXPECT_EQ(status.load(), RCP_STATUS_FAILED);
    EXPECT_EQ(a->peer.timeouts.load(), 0);
    EXPECT_TRUE(eventually([&] { return a->peer.deleted.load() == 1; }));
}

// 60,000 bytes each way: the engine delivers them in 1,024-byte pieces, and
// both pipes put the packets back together.
TEST_F(RemoteCallLoopback, LargeStringsArriveIntact) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    std::string big(60000, '\0');
    // The pattern repeats every 251 bytes, which shares no factor with 1,024. The roughly 59
    // pieces therefore all start at different points of the pattern, and a lost, doubled or
    // swapped piece changes the text.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    nyParamPacket* req = nyParamPacket::acquire();
    req->putString(big.data(), static_cast<uint32_t>(big.size()));
    nyParamPacket* r = a->peer.pipe->call(ECHO, req, a->peer.connection(), RCP_MODE_WAIT);
    ASSERT_TRUE(r->isOk());
    ASSERT_NE(r->param(0), nullptr);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 60,000 bytes.
    EXPECT_TRUE(text_of(r->param(0)) == big);
    r->release();
    req->release();
}

TEST_F(RemoteCallLoopback, DoublesComeBackBitForBit) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    // Values that a detour through text or arithmetic could damage: 0.1 has no exact binary form,
    // -0.0 differs from 0.0 only in its sign bit, and 1e-310 is subnormal.
    for (double d : {0.1, -0.0, 1e-310, 6.02214076e23}) {
        nyParamPacket* req = nyParamPacket::acquire();
        req->putDouble(d);
        nyParamPacket* r = a->peer.pipe->call(ECHO, req, a->peer.connection(), RCP_MODE_WAIT);
        ASSERT_TRUE(r->isOk());
        ASSERT_NE(r->param(0), nullptr);
        EXPECT_EQ(r->param(0)->type, RCP_TYPE_DOUBLE);
        // Compared as bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&r->param(0)->value, &d, 8), 0) << d;
        r->release();
        req->release();
    }
}

TEST_F(RemoteCallLoopback, ServerCallsRunOnTheClientDispatcher) {
    Client* a = connect_client();
    ASSERT_NE(a, nullptr);
    // The server learns of the connection on its own threads; until then server.connection() would
    // be null.
    ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
    for (int i = 1; i <= 3; ++i) {
        nyParamPacket* p = nyParamPacket::acquire();
        p->putInt(i);
        nyParamPacket* r = server.pipe->call(PUSH, p, server.connection(), RCP_MODE_WAIT);  // never blocks
        EXPECT_TRUE(r->isOk());
        p->release();
    }
    EXPECT_TRUE(eventually([&] { return a->peer.pushes.load() == 3; }));
    EXPECT_EQ(a->peer.lastNote.load(), 3);  // in order
}

// A raw socket writes requests one byte at a time; the server pipe answers
// once each request is whole.
TEST_F(RemoteCallLoopback, OneByteWritesAreReassembled) {
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    int one = 1;
    // Turns off the merging of small writes, which would otherwise let the kernel join the single
    // bytes into larger segments.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto dribble = [&](const std::vector<uint8_t>& b) {
        for (uint8_t c : b) ASSERT_TRUE(nytest::send_all(fd, &c, 1));
    };
    // Reads exactly one packet and leaves the bytes of the next in the socket. It returns what
    // parse returns, or -9 if the socket fails, so comparing with 29 checks both at once.
    auto receive = [&](nyParamPacket* into) {
        uint8_t head[24];
        if (!nytest::recv_all(fd, head, sizeof(head))) return -9;
        std::vector<uint8_t> all(head, head + 24);
        // The total length, header included, sits in bytes 14 and 15 with the low byte first. A
        // 29-byte packet has 0x1D and 0x00 there, and 0x1D | 0x00 << 8 gives 29, so 5 bytes remain
        // to be read after the header.
        uint16_t total = static_cast<uint16_t>(head[14] | head[15] << 8);
        all.resize(total);
        if (total > 24 && !nytest::recv_all(fd, all.data() + 24, total - 24u)) return -9;
        return into->parse(all.data(), total, nullptr);
    };

    // The upper half of a call key is the pipe id and the lower half a number chosen by the
    // caller. A client without an id yet uses -1, which reads as 0xFFFFFFFF.
    dribble(request_bytes(RCP_HANDSHAKE_ID, 0xFFFFFFFF00000001ull, -1));
    nyParamPacket* p = nyParamPacket::acquire();
    ASSERT_EQ(receive(p), 29);
    EXPECT_TRUE(p->isReply());
    EXPECT_EQ(p->methodId(), RCP_HANDSHAKE_ID);
    EXPECT_EQ(p->callKey(), 0xFFFFFFFF00000001ull);
    EXPECT_EQ(p->param(0)->value, 1u);  // the first handshake of this server

    // The key now carries the id 1 just received. The acknowledgement repeats this key, names the
    // acknowledged method in an int parameter and is not marked as a reply.
    dribble(request_bytes(NOTE, 0x0000000100000002ull, 5));
    ASSERT_EQ(receive(p), 29);
    EXPECT_FALSE(p->isReply());
    EXPECT_EQ(p->methodId(), RCP_ACK_ID);
    EXPECT_EQ(p->callKey(), 0x0000000100000002ull);
    EXPECT_EQ(p->param(0)->type, RCP_TYPE_INT);
    EXPECT_EQ(p->param(0)->value, NOTE);
    EXPECT_EQ(server.lastNote.load(), 5);
    p->release();
    close(fd);
}

TEST_F(RemoteCallLoopback, UnknownMethodClosesTheConnection) {
    int fd = nytest::tcp_client(port);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> b = request_bytes(RCP_SPARE_ID, 7, 1);
    // Byte 8 belongs to the method id, so this changes the id of a finished packet while the
    // length in bytes 14 and 15 stays correct.
    b[8] = 0x99;  // an id nobody registered
    ASSERT_TRUE(nytest::send_all(fd, b.data(), b.size()));
    uint8_t c;
    // An orderly close gives 0 and a reset gives -1; either shows that the server hung up without
    // answering.
    EXPECT_LE(recv(fd, &c, 1, 0), 0);
    close(fd);
    EXPECT_TRUE(eventually([&] { return server.deleted.load() == 1; }));
}

// Without a transport nothing can go out.
TEST(RemoteCallPipe, UnstartedClientAndLocalState) {
    Peer peer;
    nyiRemoteCallPipe* pipe = nyRemoteCall::create(&peer, RCP_CLIENT);
    peer.pipe = pipe;
    EXPECT_TRUE(pipe->registerMethod(ADD, true));
    // The first registration stands: a second one for the same id is refused, even with a
    // different flag.
    EXPECT_FALSE(pipe->registerMethod(ADD, false));
    EXPECT_EQ(pipe->pipeId(), -1);
    EXPECT_EQ(pipe->transport(), nullptr);
    nyParamPacket* req = nyParamPacket::acquire();
    nyParamPacket* r = pipe->call(ADD, req, nullptr, RCP_MODE_WAIT);
    EXPECT_EQ(r->status(), RCP_STATUS_FAILED);
    r->release();
    r->release();  // presets survive any number of releases
    EXPECT_EQ(r->status(), RCP_STATUS_FAILED);
    req->release();
    // Both start at 7 so that an output left unwritten would show. With nothing measured yet, the
    // low mark stands at 1000, above the high mark at 0. The counters below start at 9 for the
    // same reason.
    uint32_t lo = 7, hi = 7;
    EXPECT_EQ(pipe->roundTrip(&lo, &hi), 0u);
    EXPECT_EQ(lo, 1000u);
    EXPECT_EQ(hi, 0u);
    uint64_t in = 9, out = 9;
    pipe->takeCounters(&in, &out);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
    pipe->destroy();  // never started: nothing to wait for
}

// ---------------------------------------------------------------------------
// The receiving side driven directly, over a transport that records sends.

namespace {

// Nothing moves by itself here: a test reads what the pipe sent and feeds the input by hand.
// disconnect only counts, so a connection the pipe has closed can still be fed afterwards.
class FakeOut final : public nyIAsyncDirectOutput {
public:
    nyIAsyncDirectInput* in = nullptr;
    bool accept = true;
    bool failInline = false;  // report the failure from inside send, as the engine may
    std::mutex m;
    std::vector<std::vector<uint8_t>> sent;
    // The tokens passed along with the sends, at the same indexes as sent. For a client call the
    // token is its call key.
    std::vector<uint64_t> tokens;
    std::atomic<int> disconnects{0};

    bool send(nyIAsyncDirectInput*, io_context* ctx, void* token, const void* data, int length) override {
        // Runs before the lock is taken, because the pipe's handler may call back into this object
        // and m cannot be locked twice by one thread. Returning true means the send was accepted
        // and the failure came only through the event.
        if (failInline) {
            in->onEvent(this, IO_EVENT_TCP_SENT, token, false, ctx, 0);
            return true;
        }
        std::lock_guard<std::mutex> g(m);
        const uint8_t* b = static_cast<const uint8_t*>(data);
        // The bytes are copied because the buffer belongs to the caller. A refused send is
        // recorded too; accept changes only the result.
        sent.emplace_back(b, b + length);
        tokens.push_back(reinterpret_cast<uintptr_t>(token));
        return accept;
    }
    void disconnect(nyIAsyncDirectInput*, io_context*) override { disconnects++; }
    int64_t connect(nyIAsyncDirectInput*, const char*, uint16_t, void*) override { return 0; }
    int64_t contextHandle(io_context* c) override { return c ? c->fd : -1; }
    // Retaining makes a real copy, so a kept context has another address than the one delivered,
    // outlives it, and must be released exactly once.
    io_context* retainContext(io_context* c) override { return new io_context(*c); }
    void releaseContext(io_context* c) override { delete c; }

    size_t sentCount() {
        std::lock_guard<std::mutex> g(m);
        return sent.size();
    }
    std::vector<uint8_t> sentAt(size_t i) {
        std::lock_guard<std::mutex> g(m);
        return sent.at(i);
    }
};

struct RemoteCallDirect : ::testing::Test {
    FakeOut out;
    Peer peer;
    io_context ctx{};
    nyiRemoteCallPipe* pipe = nullptr;

    // Each test calls this first, as the role differs. out.in has to be set before failInline is
    // used, because send reports through it.
    void make(int32_t mode) {
        ctx.kind = IO_KIND_TCP;
        ctx.fd = 7;
        peer.engine = &out;
        pipe = nyRemoteCall::create(&peer, mode);
        peer.pipe = pipe;
        out.in = pipe->asyncInput();
        register_protocol(pipe);
    }
    void TearDown() override {
        for (io_context* k : peer.kept) out.releaseContext(k);
        if (pipe) pipe->asyncInput()->release();
    }
    // Plays the engine's part on the test thread. A server pipe runs the requests inside this
    // call, so its counters can be checked right after it; a client passes them to its dispatcher.
    // False means the pipe has given up the connection.
    bool deliver(const std::vector<uint8_t>& b) {
        return pipe->asyncInput()->onData(&out, &ctx, b.data(), static_cast<int>(b.size()));
    }
    // Starts a client: answers its handshake with pipe id 5, or with no
    // parameter at all.
    int32_t start_client(bool withId) {
        std::atomic<int32_t> result{99};
        // start does not return until the handshake is answered, so it runs on a thread of its own
        // while this one supplies the answer.
        std::thread starter([&] { result = pipe->start(&out, &ctx, 20000); });
        bool asked = eventually([&] { return out.sentCount() == 1; });
        if (asked) {
            std::vector<uint8_t> req = out.sentAt(0);
            nyParamPacket* p = nyParamPacket::acquire();
            p->parse(req.data(), static_cast<uint32_t>(req.size()), nullptr);
            // Made from the captured request, so the answer carries the key under which start is
            // waiting.
            nyParamPacket* r = p->makeReply();
            if (withId) r->putInt(5);
            r->seal();
            deliver(std::vector<uint8_t>(r->data(), r->data() + r->size()));
            r->release();
            p->release();
        }
        starter.join();
        // -99 says that no handshake was ever sent, and 99 that start left no result; neither can
        // pass for the 0 of a success.
        return asked ? result.load() : -99;
    }
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(RemoteCallDirect, ServerFramesWholeSplitAndJoinedPackets) {
    make(RCP_SERVER);
    ASSERT_EQ(pipe->start(&out, nullptr, 0), 0);
    ASSERT_TRUE(pipe->asyncInput()->onConnect(&out, IO_CONNECT_ACCEPTED, 0, &ctx));

    // Two requests in one delivery run in order and are acknowledged in order.
    ASSERT_TRUE(deliver(request_bytes(NOTE, 0x101, 1) + request_bytes(NOTE, 0x102, 2)));
    // No waiting is needed: both methods have run by the time deliver returns.
    EXPECT_EQ(peer.notes.load(), 2);
    EXPECT_EQ(peer.lastNote.load(), 2);
    ASSERT_EQ(out.sentCount(), 2u);
    nyParamPacket* p = nyParamPacket::acquire();
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> ack = out.sentAt(i);
        ASSERT_GT(p->parse(ack.data(), static_cast<uint32_t>(ack.size()), nullptr), 0);
        EXPECT_EQ(p->methodId(), RCP_ACK_ID);
        EXPECT_EQ(p->callKey(), 0x101u + i);
        EXPECT_EQ(p->getFlags(), 0);
    }

    // A request split in two runs once its second part has come.
    std::vector<uint8_t> third = request_bytes(NOTE, 0x103, 3);
    // Ten bytes end before the length field at offset 14, so the pipe has to keep them without
    // knowing yet how long the packet is.
    ASSERT_TRUE(deliver(std::vector<uint8_t>(third.begin(), third.begin() + 10)));
    EXPECT_EQ(peer.notes.load(), 2);
    ASSERT_TRUE(deliver(std::vector<uint8_t>(third.begin() + 10, third.end())));
    EXPECT_EQ(peer.notes.load(), 3);

    // Handshakes hand out 1, then 2.
    for (uint64_t want = 1; want <= 2; ++want) {
        // The same number serves as the lower half of the key and as the id expected back, so each
        // round checks the next id in turn.
        ASSERT_TRUE(deliver(request_bytes(RCP_HANDSHAKE_ID, 0xFFFFFFFF00000000ull | want, -1)));
        std::vector<uint8_t> reply = out.sentAt(out.sentCount() - 1);
        ASSERT_GT(p->parse(reply.data(), static_cast<uint32_t>(reply.size()), nullptr), 0);
        EXPECT_TRUE(p->isReply());
        EXPECT_EQ(p->param(0)->value, want);
    }
    p->release();

    // A server's call is a send: it never waits.
    nyParamPacket* push = nyParamPacket::acquire();
    push->putInt(1);
    EXPECT_TRUE(pipe->call(PUSH, push, &ctx, RCP_MODE_WAIT)->isOk());
    out.accept = false;
    // A send the transport refuses is returned as a failure at once. The packet can be used for
    // both calls because it was not marked for release after sending.
    EXPECT_EQ(pipe->call(PUSH, push, &ctx, RCP_MODE_WAIT)->status(), RCP_STATUS_FAILED);
    push->release();

    EXPECT_EQ(out.disconnects.load(), 0);
    ASSERT_FALSE(deliver(request_bytes(0x00ABCDEF, 0x104, 1)));  // not registered
    EXPECT_EQ(out.disconnects.load(), 1);
}

TEST_F(RemoteCallDirect, WithoutBuffersAPartialPacketClosesTheConnection) {
    make(RCP_SERVER);
    // With buffers off the pipe has nowhere to hold the start of a packet, so each delivery must
    // contain whole packets.
    pipe->setKeepBuffers(false);
    ASSERT_EQ(pipe->start(&out, nullptr, 0), 0);
    pipe->asyncInput()->onConnect(&out, IO_CONNECT_ACCEPTED, 0, &ctx);
    std::vector<uint8_t> b = request_bytes(NOTE, 0x201, 1);
    EXPECT_FALSE(deliver(std::vector<uint8_t>(b.begin(), b.begin() + 10)));
    EXPECT_EQ(out.disconnects.load(), 1);
    EXPECT_TRUE(deliver(b));  // whole packets still work

    peer.refuse = true;
    io_context other = ctx;
    other.fd = 8;
    // The refusal does not show in the result, which is true here as well; it shows in the second
    // disconnect.
    EXPECT_TRUE(pipe->asyncInput()->onConnect(&out, IO_CONNECT_ACCEPTED, 0, &other));
    EXPECT_EQ(out.disconnects.load(), 2);
}

// What the callback's codec makes of the bytes is what goes out and what is
// parsed.
TEST_F(RemoteCallDirect, CodecReplacesTheBytesBothWays) {
    make(RCP_SERVER);
    peer.scramble = 0x5A;
    ASSERT_EQ(pipe->start(&out, nullptr, 0), 0);
    pipe->asyncInput()->onConnect(&out, IO_CONNECT_ACCEPTED, 0, &ctx);
    std::vector<uint8_t> req = request_bytes(NOTE, 0x301, 9);
    for (uint8_t& b : req) b ^= 0x5A;
    // The request arrives scrambled, so the method can only run if the pipe parses what
    // decodeIncoming wrote and not the raw bytes.
    ASSERT_TRUE(deliver(req));
    EXPECT_EQ(peer.lastNote.load(), 9);
    ASSERT_EQ(out.sentCount(), 1u);
    std::vector<uint8_t> ack = out.sentAt(0);
    for (uint8_t& b : ack) b ^= 0x5A;
    nyParamPacket* p = nyParamPacket::acquire();
    ASSERT_EQ(p->parse(ack.data(), static_cast<uint32_t>(ack.size()), nullptr), 29);
    EXPECT_EQ(p->methodId(), RCP_ACK_ID);
    p->release();
    uint64_t received = 0, sent = 0;
    pipe->takeCounters(&received, &sent);
    // The two counters use different units: the single 29-byte request counts as 1 received, while
    // the 29-byte acknowledgement counts as 29 sent. Taking them also resets them, so the second
    // reading is 0.
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(sent, 29u);
    pipe->takeCounters(&received, &sent);
    EXPECT_EQ(received + sent, 0u);
}

TEST_F(RemoteCallDirect, HandshakeWithoutIdLeavesTheClientUnstarted) {
    make(RCP_CLIENT);
    ASSERT_TRUE(pipe->asyncInput()->onConnect(&out, IO_CONNECT_OUTGOING, 0, &ctx));
    // An answer without an id still ends the handshake with 0, but the pipe id stays at -1. The
    // result of start alone does not prove that an id was given.
    EXPECT_EQ(start_client(false), 0);
    EXPECT_EQ(pipe->pipeId(), -1);
    EXPECT_EQ(out.tokens.at(0) >> 32, 0xFFFFFFFFu);

    // A send failure reported from inside the send fails the call at once.
    out.failInline = true;
    nyParamPacket* req = nyParamPacket::acquire();
    req->putInt(1);
    req->putInt(2);
    // The failure is reported while call is still inside send, before it begins to wait. It must
    // be remembered for the call, or the call would wait for an answer that cannot come.
    EXPECT_EQ(pipe->call(ADD, req, &ctx, RCP_MODE_WAIT)->status(), RCP_STATUS_FAILED);
    req->release();
}

TEST_F(RemoteCallDirect, ClientFailuresWakeTheWaitingCall) {
    make(RCP_CLIENT);
    ASSERT_TRUE(pipe->asyncInput()->onConnect(&out, IO_CONNECT_OUTGOING, 0, &ctx));
    ASSERT_EQ(start_client(true), 0);
    EXPECT_EQ(pipe->pipeId(), 5);

    // A send the transport later reports as failed.
    std::atomic<uint32_t> status{1};
    std::thread caller([&] {
        nyParamPacket* req = nyParamPacket::acquire();
        req->putString("x", 1);
        nyParamPacket* r = pipe->call(ECHO, req, &ctx, RCP_MODE_WAIT);
        status = r->status();
        r->release();
        req->release();
    });
    // The first send was the handshake and the second is this request, so index 1 below holds its
    // token.
    ASSERT_TRUE(eventually([&] { return out.sentCount() == 2; }));
    uint64_t key;
    {
        std::lock_guard<std::mutex> g(out.m);
        key = out.tokens.at(1);
    }
    EXPECT_EQ(key >> 32, 5u);
    // The waiter was registered before the bytes went out.
    pipe->asyncInput()->onEvent(&out, IO_EVENT_TCP_SENT, reinterpret_cast<void*>(key), false, &ctx, 0);
    caller.join();
    EXPECT_EQ(status.load(), RCP_STATUS_FAILED);

    // A request of the server reaches the dispatcher with a kept context;
    // release then ends the dispatcher.
    ASSERT_TRUE(deliver(request_bytes(PUSH, 0x0000000900000001ull, 44)));
    EXPECT_TRUE(eventually([&] { return peer.pushes.load() == 1; }));
    EXPECT_EQ(peer.lastNote.load(), 44);
}

// ---------------------------------------------------------------------------
// Two pipes joined in memory: peer values are the transport's business.

namespace {

struct RemoteCallInMemory : ::testing::Test {
    Peer clientPeer;
    Peer serverPeer;
    // Declared after the peers and therefore destroyed before them, so the callbacks outlive the
    // pair that was joined to them.
    nytest::RcpMemoryPair pair;

    // Joins the pipes; the wires name the connections with made-up values.
    void join(io_context* clientContext, io_context* serverContext) {
        clientPeer.engine = &pair.clientWire;
        serverPeer.engine = &pair.serverWire;
        // The handshake happens in here, so the engines must be set beforehand. The pipe pointers
        // can follow, since Peer uses them only to answer ADD and ECHO.
        ASSERT_TRUE(pair.join(&clientPeer, &serverPeer, clientContext, serverContext));
        clientPeer.pipe = pair.client;
        serverPeer.pipe = pair.server;
        register_protocol(pair.client);
        register_protocol(pair.server);
    }

    // Returns -1 for a failed call or a missing result, which no sum in these tests can equal.
    int32_t add(io_context* peer, int32_t a, int32_t b) {
        nyParamPacket* req = nyParamPacket::acquire();
        req->putInt(a);
        req->putInt(b);
        nyParamPacket* r = pair.client->call(ADD, req, peer, RCP_MODE_WAIT);
        int32_t sum = r->isOk() && r->param(0) ? static_cast<int32_t>(r->param(0)->value) : -1;
        r->release();
        req->release();
        return sum;
    }

    std::string echo(const std::string& text) {
        nyParamPacket* req = nyParamPacket::acquire();
        req->putString(text.data(), static_cast<uint32_t>(text.size()));
        // Names no peer at all: the memory transport joins exactly two pipes and does not need one
        // to find the other end.
        nyParamPacket* r = pair.client->call(ECHO, req, nullptr, RCP_MODE_WAIT);
        std::string back = r->isOk() && r->param(0) ? text_of(r->param(0)) : "<failed>";
        r->release();
        req->release();
        return back;
    }
};

io_context* made_up(uintptr_t v) { return reinterpret_cast<io_context*>(v); }

}  // namespace

// Whatever a program names as its peer reaches the transport as it is and is
// never read on the way: nil, small numbers, addresses of nothing and the
// address of a context already freed.
TEST_F(RemoteCallInMemory, MadeUpPeersTravelUntouched) {
    io_context* freed = new io_context{};
    delete freed;
    join(made_up(0x5EED), made_up(0xFFFFFFFFFFFFFFF0ull));
    io_context* peers[] = {nullptr, made_up(1), made_up(0xDEADBEEFCAFEull), made_up(0x7FFFFFFFFFFFFFFFull), freed};
    for (io_context* peer : peers) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(peer));
        // The count before a call is the index its first send will have, so peerAt(first) looks at
        // this call and not at an earlier one.
        size_t first = pair.clientWire.sendCount();
        EXPECT_EQ(add(peer, 40, 2), 42);
        EXPECT_EQ(pair.clientWire.peerAt(first), peer);

        // A one-way call of the server to the client, and its arrival on
        // the client's dispatcher.
        const int before = clientPeer.pushes.load();
        nyParamPacket* push = nyParamPacket::acquire();
        push->putInt(5);
        first = pair.serverWire.sendCount();
        EXPECT_TRUE(pair.server->call(PUSH, push, peer, RCP_MODE_ONE_WAY)->isOk());
        push->release();
        EXPECT_EQ(pair.serverWire.peerAt(first), peer);
        EXPECT_TRUE(eventually([&] { return clientPeer.pushes.load() == before + 1; }));
    }
    // The values the wires named the connections with came back as they were.
    EXPECT_EQ(pair.serverWire.peerAt(0), made_up(0xFFFFFFFFFFFFFFF0ull));  // the handshake's answer
    pair.client->asyncInput()->onDisconnect(&pair.clientWire, made_up(0x5EED));
    EXPECT_EQ(clientPeer.deleted.load(), 1);
}

// A packet longer than one send goes as consecutive pieces on a stream and
// whole to a datagram peer, whose handle carries an address in its upper
// half.
TEST_F(RemoteCallInMemory, LongPacketsArePiecesOnStreamsAndWholeAsDatagrams) {
    // The packet is 24 bytes of header, 5 of parameter overhead and 20,000 of text, 20,029 in all.
    // A stream carries it as 8,192 + 8,192 + 3,645.
    const std::string text(20000, 'q');
    struct Case {
        const char* what;
        int64_t handle;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"stream", 7, {8192, 8192, 3645}},
        {"no connection", -1, {8192, 8192, 3645}},
        {"datagram", static_cast<int64_t>(0x0100007Full << 32 | 0x3412), {20029}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer client, server;
        nytest::RcpMemoryPair p;
        p.clientWire.handle = c.handle;
        p.serverWire.handle = c.handle;
        client.engine = &p.clientWire;
        server.engine = &p.serverWire;
        ASSERT_TRUE(p.join(&client, &server, made_up(3), made_up(4)));
        client.pipe = p.client;
        server.pipe = p.server;
        register_protocol(p.client);
        register_protocol(p.server);
        // Taken after the join, so the handshake's own send does not appear among the sizes.
        size_t first = p.clientWire.sendCount();
        nyParamPacket* req = nyParamPacket::acquire();
        req->putString(text.data(), static_cast<uint32_t>(text.size()));
        nyParamPacket* r = p.client->call(ECHO, req, made_up(3), RCP_MODE_WAIT);
        ASSERT_TRUE(r->isOk());
        EXPECT_EQ(text_of(r->param(0)), text);
        r->release();
        req->release();
        EXPECT_EQ(p.clientWire.sizesSince(first), c.sizes);
    }
}

// Shutting a pipe down fails the calls that wait for answers at once, as a
// lost connection does, and refuses every call and send after it.
TEST_F(RemoteCallInMemory, ShutdownFailsWaitingCallsAndRefusesNewOnes) {
    join(made_up(1), made_up(2));
    ASSERT_EQ(echo("before"), "before");
    // The wire goes on counting sends but no longer passes them on, so no answer can end the two
    // calls before the shutdown does.
    pair.clientWire.deliver = false;  // the server never hears of what follows
    const size_t sentBefore = pair.clientWire.sendCount();
    std::atomic<uint32_t> waited{1}, timed{1};
    std::thread waiting([&] {
        nyParamPacket* req = nyParamPacket::acquire();
        nyParamPacket* r = pair.client->call(SILENT, req, made_up(1), RCP_MODE_WAIT);
        waited = r->status();
        r->release();
        req->release();
    });
    std::thread timing([&] {
        nyParamPacket* req = nyParamPacket::acquire();
        // Far longer than the five seconds allowed below, so a prompt return can only come from
        // the shutdown and not from this limit.
        req->setTimeout(60000);
        nyParamPacket* r = pair.client->call(SILENT, req, made_up(1), RCP_MODE_TIMED);
        timed = r->status();
        r->release();
        req->release();
    });
    // Both calls wait (or are about to: a waiter is in place before its send).
    EXPECT_TRUE(eventually([&] { return pair.clientWire.sendCount() == sentBefore + 2; })) << "calls not sent";
    const int64_t start = static_cast<int64_t>(current_time_millis());
    pair.client->shutdown();
    waiting.join();
    timing.join();
    EXPECT_LT(static_cast<int64_t>(current_time_millis()) - start, 5000);
    EXPECT_EQ(waited.load(), RCP_STATUS_FAILED);
    EXPECT_EQ(timed.load(), RCP_STATUS_FAILED);
    EXPECT_EQ(clientPeer.timeouts.load(), 0);  // failed, not timed out

    // Nothing goes out any more, from either role once shut.
    pair.clientWire.deliver = true;
    EXPECT_EQ(echo("after"), "<failed>");
    nyParamPacket* note = nyParamPacket::acquire();
    note->putInt(1);
    EXPECT_EQ(pair.client->call(NOTE, note, nullptr, RCP_MODE_ONE_WAY)->status(), RCP_STATUS_FAILED);
    pair.server->shutdown();
    EXPECT_EQ(pair.server->call(PUSH, note, nullptr, RCP_MODE_ONE_WAY)->status(), RCP_STATUS_FAILED);
    note->release();
    // An unchanged count shows that the late calls were turned away before they reached the
    // transport, not sent and then reported as failed.
    EXPECT_EQ(pair.clientWire.sendCount(), sentBefore + 2);
    EXPECT_EQ(pair.serverWire.sendCount(), 2u);  // the answers to the handshake and to the first echo
}
