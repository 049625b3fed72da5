#include "nysocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>

#include "net_test_support.h"

using namespace nystl;

namespace {

// A connected pair: a client stream socket and the accepted server side.
struct Pair {
    nyStreamSocket listener, client;
    nyStreamSocket* server = nullptr;
    uint16_t port = 0;

    Pair() {
        listener.open();
        // listen binds the any-address; find a free port first.
        for (int i = 0; i < 20 && port == 0; ++i) {
            uint16_t p = nytest::free_port();
            if (listener.listen(p, 8)) port = p;
        }
        client.open();
        if (client.connect("127.0.0.1", port)) server = nyStreamSocket::acceptFrom(&listener);
    }
    ~Pair() {
        client.close();
        if (server) {
            server->close();
            delete server;
        }
        listener.close();
    }
};

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(StreamSocket, WaitReadinessAndStreamEnd) {
    Pair p;
    ASSERT_NE(p.server, nullptr);
    ASSERT_TRUE(p.server->isOpen());
    EXPECT_EQ(p.server->wait(0, 1), 0);        // nothing pending, no blocking
    EXPECT_EQ(p.server->wait(20000, 3), 2);    // idle connection: writable only
    ASSERT_EQ(p.client.write("hello", 5), 5u);
    EXPECT_EQ(p.server->wait(-1, 1), 1);
    EXPECT_EQ(p.server->available(), 5);
    char buf[8] = {};
    EXPECT_EQ(p.server->read(buf, sizeof(buf)), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(p.server->seek(0, 10), 0);
    EXPECT_EQ(p.server->tell(), 0);
    shutdown(p.client.fd, SHUT_WR);
    EXPECT_EQ(p.server->available(), 0);  // the end of the stream is readable
    EXPECT_EQ(p.server->recvBytes(buf, sizeof(buf)), 0);
}

TEST(StreamSocket, OpenCloseAndOptions) {
    nyStreamSocket s;
    EXPECT_FALSE(s.isOpen());
    // Closing a socket without descriptor leaves the process's descriptor 0 alone.
    bool stdinOpen = fd_open(0);
    EXPECT_TRUE(s.close());
    EXPECT_EQ(fd_open(0), stdinOpen);
    ASSERT_TRUE(s.open());
    EXPECT_TRUE(s.isOpen());
    EXPECT_TRUE(s.enableNagle(false));
    EXPECT_FALSE(s.isNagleEnabled());
    EXPECT_TRUE(s.enableNagle(true));
    EXPECT_TRUE(s.isNagleEnabled());
    EXPECT_TRUE(s.enableKeepAlive(1));
    EXPECT_TRUE(s.isKeepAlive());
    EXPECT_TRUE(s.enableKeepAlive(0));
    EXPECT_FALSE(s.isKeepAlive());
    // Not a dotted address and not a name that resolves: no connection.
    EXPECT_FALSE(s.connect("no-such-host.invalid", 80));
    EXPECT_TRUE(s.close());
    EXPECT_FALSE(s.isOpen());
}

TEST(StreamSocket, ReceiveTimeout) {
    Pair p;
    ASSERT_NE(p.server, nullptr);
    ASSERT_TRUE(p.server->setTimeout(250));
    char c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.server->recvBytes(&c, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 200);
}

// Descriptors beyond the fixed-size sets of select are still waited on.
TEST(NativeObject, WaitOnHighDescriptorsAndMany) {
    Pair p;
    ASSERT_NE(p.server, nullptr);
    int high = fcntl(p.server->fd, F_DUPFD, 1500);
    ASSERT_GE(high, 1500);
    nyStreamSocket h;
    h.fd = high;
    EXPECT_EQ(h.wait(0, 1), 0);
    ASSERT_EQ(p.client.write("x", 1), 1u);
    EXPECT_EQ(h.wait(20000, 1), 1);

    nyStreamSocket none;  // no descriptor: skipped
    nyNativeObject* objs[] = {&p.client, &h, &none};
    p.client.setWaitFlags(1);
    h.setWaitFlags(1);
    int results[3] = {7, 7, 7};
    EXPECT_EQ(nyNativeObject::waitAny(objs, 3, results, 20000), 1);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 0);
    close(high);
}

TEST(DgramSocket, BindPacketsAndTruncation) {
    nyDgramSocket a, b;
    ASSERT_TRUE(a.bind(nullptr, 0));
    sockaddr_in name;
    int len = sizeof(name);
    ASSERT_TRUE(a.getSockName(&name, &len));
    EXPECT_EQ(name.sin_addr.s_addr, htonl(INADDR_ANY));
    uint16_t port = ntohs(name.sin_port);
    EXPECT_NE(port, 0);
    a.setTimeout(20000);

    nyDgramPacket out("0123456789", 10, "127.0.0.1", port);
    EXPECT_TRUE(out.hasAddress());
    ASSERT_TRUE(b.sendPacket(&out));
    nyDgramPacket in;
    ASSERT_TRUE(in.resize(4));
    ASSERT_TRUE(a.receivePacket(&in));
    ASSERT_EQ(in.size(), 4u);  // the rest of the datagram is lost
    EXPECT_EQ(std::memcmp(in.data(), "0123", 4), 0);

    // An empty payload takes the size of the pending datagram.
    ASSERT_TRUE(b.sendPacket(&out));
    EXPECT_EQ(a.available(), 10u);
    nyDgramPacket whole;
    ASSERT_TRUE(a.receivePacket(&whole));
    EXPECT_EQ(whole.size(), 10u);
    EXPECT_EQ(ntohs(whole.address()->sin_port), ntohs([&] {
                  sockaddr_in s;
                  int l = sizeof(s);
                  b.getSockName(&s, &l);
                  return s.sin_port;
              }()));
    EXPECT_EQ(a.pendingBytes(), -1);
    EXPECT_EQ(a.size(), 0);

    nyDgramPacket bad;
    EXPECT_FALSE(bad.setAddress("no-such-host.invalid", 9));
    EXPECT_FALSE(bad.hasAddress());
}

// A closed datagram socket never closes its old descriptor number again,
// which may already belong to someone else.
TEST(DgramSocket, CloseIsOnce) {
    int reused;
    {
        nyDgramSocket d;
        ASSERT_EQ(d.close(), 0);
        reused = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_EQ(d.close(), -1);
    }
    EXPECT_TRUE(fd_open(reused));
    close(reused);
}
