// Unsi's natives over a real engine on 127.0.0.1, with plain sockets as the
// peers: a UDP endpoint answered through the event's output side, the
// argument checks of send, and the set of live contexts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "adapters_fixture.h"
#include "nativeregistry.h"
#include "unsinatives.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

class UnsiTest : public AdapterFixture {
protected:
    ValueSlot unsi, args[5], result;

    void SetUp() override {
        libraryWrapperNatives = true;
        AdapterFixture::SetUp();
    }

    void TearDown() override {
        if (unsi.object()) call(11);  // finalize: the engine stops and goes
        for (ValueSlot& a : args) a.clear();
        result.clear();
        unsi.clear();
        ctx->pendingException.clear();
        ctx->unwinding = false;
        AdapterFixture::TearDown();
    }

    bool call(uint32_t ordinal) {
        NativeFunction f = NativeRegistry::find(nativeKey(CLS_UNSI, false, ordinal));
        EXPECT_NE(f, nullptr) << ordinal;
        if (f == nullptr) return false;
        result.clear();
        f(ctx, &unsi, args, 5, &result);
        return !ctx->unwinding;
    }

    void construct() {
        make("/Unsi", unsi);
        ASSERT_TRUE(call(0));
    }

    // The message of the exception the last call raised, then forgotten.
    std::string raised() {
        std::string text = ctx->unwinding ? pendingMessage() : "none";
        ctx->pendingException.clear();
        ctx->unwinding = false;
        return text;
    }

    // A port nothing uses now on 127.0.0.1 for the socket type.
    static int freePort(int type) {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }
};

TEST_F(UnsiTest, UdpEndpointEchoesThroughTheOutputSideAndNamesThePeer) {
    construct();
    ValueSlot echo;
    make("/EchoInput", echo);
    setInt(echo, "received", 0);
    const int port = freePort(SOCK_DGRAM);
    args[0].assign(echo);
    args[1].setInt(2);
    args[2].setInt(port);
    args[3].setInt(0);
    ASSERT_TRUE(call(6));
    ASSERT_TRUE(result.asBool());
    args[0].setInt(1);
    args[1].setInt(0);
    args[2].setInt(0);
    ASSERT_TRUE(call(3));  // one worker
    ASSERT_TRUE(call(1));
    ASSERT_TRUE(result.asBool()) << "start on UDP port " << port;

    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&me), sizeof(me)), 0);
    socklen_t len = sizeof(me);
    getsockname(peer, reinterpret_cast<sockaddr*>(&me), &len);
    // A lost datagram must fail the test, never hang it.
    timeval wait{20, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    const char text[] = "datagram";
    ASSERT_EQ(sendto(peer, text, 8, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 8);
    char back[32] = {};
    ASSERT_EQ(recv(peer, back, sizeof(back), 0), 8);
    EXPECT_EQ(std::string(back, 8), "datagram");
    close(peer);

    call(11);  // the workers are joined: their writes are seen from here
    unsi.clear();
    const int64_t expected =
        int64_t((uint64_t(me.sin_addr.s_addr) << 32) | uint64_t(me.sin_port));
    EXPECT_EQ(field(echo, "lastId")->integerValue(), expected);
    EXPECT_EQ(field(echo, "received")->integerValue(), 8);
    echo.clear();
}

TEST_F(UnsiTest, SendChecksItsArgumentsInOrder) {
    construct();
    Array* bytes = runtime->newArray();
    ASSERT_TRUE(bytes->allocate(ctx, VT_BYTE, 4));
    ValueSlot array;
    array.setObjectRef(bytes);
    bytes->dropRootReference();
    struct Case {
        int64_t context;
        bool nilBuffer;
        int64_t offset;
        int32_t length;
        const char* outcome;
    } cases[] = {
        {0, true, 0, 4, "buffer is nilptr"},   // the buffer before the context
        {0, false, 9, 4, "context is 0"},      // the context before the range
        {7, false, 4, 0, "false"},             // an empty range at the end is inside
        {7, false, -1, 1, "range"},
        {7, false, 2, 3, "range"},
        {7, false, 0, -1, "range"},
        {7, false, 0, 4, "false"},             // an invented context is refused
        {12345, false, 1, 0, "false"},
    };
    for (const Case& c : cases) {
        args[0].setLong(c.context);
        args[1].setLong(0);
        if (c.nilBuffer)
            args[2].clear();
        else
            args[2].assign(array);
        args[3].setLong(c.offset);
        args[4].setInt(c.length);
        const bool returned = call(5);
        std::string outcome;
        if (returned)
            outcome = result.kind() == VT_BOOL ? (result.asBool() ? "true" : "false") : "none";
        else if (pendingIs(KEPT_INDEX_OUT_OF_BOUNDS))
            outcome = (raised(), "range");
        else
            outcome = raised();
        EXPECT_EQ(outcome, c.outcome) << "context " << c.context << " offset " << c.offset << " length " << c.length;
    }
    array.clear();
}

TEST_F(UnsiTest, ContextsAreLiveDuringTheirEventAndWhileCloned) {
    UnsiContexts set;
    nystl::io_context event{};
    nystl::io_context copy{};
    EXPECT_FALSE(set.isLive(&event));
    set.enter(&event);
    set.enter(&event);  // nested: the send inside an event reports on the same context
    set.leave(&event);
    EXPECT_TRUE(set.isLive(&event));
    {
        UnsiContexts::Use use(set, &event);
        EXPECT_TRUE(bool(use));
    }
    set.leave(&event);
    EXPECT_FALSE(set.isLive(&event));
    UnsiContexts::Use stale(set, &event);
    EXPECT_FALSE(bool(stale));

    EXPECT_FALSE(set.takeClone(&copy));
    set.addClone(&copy);
    EXPECT_TRUE(set.isLive(&copy));
    set.enter(&event);
    EXPECT_FALSE(set.takeClone(&event));  // an event's context is not a copy
    set.leave(&event);
    EXPECT_TRUE(set.takeClone(&copy));
    EXPECT_FALSE(set.takeClone(&copy));   // nor is it twice
    EXPECT_FALSE(set.isLive(&copy));
    set.addClone(&copy);
    EXPECT_EQ(set.takeAllClones().size(), 1u);
    EXPECT_FALSE(set.isLive(&copy));
}

}  // namespace
}  // namespace quarnvm
