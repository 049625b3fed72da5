// The echo measurement shared by the echo benchmarks: ping-pong clients on
// 127.0.0.1 sending 64-byte messages and waiting for each echo, and the two
// reference servers (the socket engine with a native handler, and a plain
// blocking server with one thread per connection).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "nyquant.h"

namespace echobench {

using namespace nystl;

// Both rate functions bring up a server on a loopback port, pass that port to run_clients and tear
// the server down after the clients have joined. The blocking server's acceptor counts to this
// same number, so it takes one connection per client thread. A full run is 8 * 5000 = 40000
// echoes.
inline constexpr int kClients = 8;
inline constexpr int kMessages = 5000;
inline constexpr int kSize = 64;

// Holds no state of its own, so one instance can serve all connections. It lives on engine_rate's
// stack, hence the empty release().
class Echo final : public nyIAsyncDirectInput {
public:
    void onEvent(nyIAsyncDirectOutput*, int, void*, bool, io_context*, int) override {}
    bool onConnect(nyIAsyncDirectOutput* out, int, int, io_context* ctx) override {
        // The blocking server sets TCP_NODELAY too, so neither side's small replies wait to be
        // coalesced.
        nyquant::enableNagle(ctx, false);
        (void)out;
        return true;
    }
    bool onData(nyIAsyncDirectOutput* out, io_context* ctx, const uint8_t* data, int length) override {
        // Echoes whatever piece arrived without framing it; the client's exact() puts the 64 bytes
        // together again.
        return out->send(this, ctx, nullptr, data, length);
    }
    bool onDisconnect(nyIAsyncDirectOutput*, io_context*) override { return true; }
    bool onIdle(nyIAsyncDirectOutput*, io_context*) override { return false; }
    void release() override {}
};

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Binding to port 0 lets the kernel pick a port, which getsockname reads back. The port is given
// up on close, so another process can take it before the caller binds; engine_rate retries for
// that reason.
inline uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// TCP may move fewer bytes than asked: after 40 of 64, p advances by 40 and n becomes 24. False
// means an error or, when reading, a closed peer.
inline bool exact(int fd, char* p, int n, bool reading) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t r = reading ? recv(fd, p, n, 0) : send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

// Messages per second of kClients ping-pong clients against the port.
inline double run_clients(uint16_t port) {
    std::atomic<long> done{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            sockaddr_in a = loopback(port);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
                close(fd);
                return;
            }
            char msg[kSize], back[kSize];
            std::memset(msg, 'm', sizeof(msg));
            for (int i = 0; i < kMessages; ++i) {
                // A message counts only once its whole echo is back; a failure ends this client
                // but keeps its earlier count.
                if (!exact(fd, msg, kSize, false) || !exact(fd, back, kSize, true)) break;
                done++;
            }
            close(fd);
        });
    }
    for (auto& t : clients) t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(done.load()) / s;
}

inline double engine_rate() {
    nyquant* q = nyquant::create();
    Echo echo;
    uint16_t port = 0;
    // If all 20 tries fail, port stays 0 and the rate is reported as 0.
    for (int i = 0; i < 20 && port == 0; ++i) {
        uint16_t p = free_port();
        if (q->start(&echo, nyquant::MODE_TCP, p)) port = p;
        else q->stop();
    }
    double rate = port ? run_clients(port) : 0;
    q->stop();
    nyquant::destroy(q);
    return rate;
}

inline double blocking_rate() {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = loopback(0);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(lfd, 64);
    socklen_t len = sizeof(a);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<std::thread> servers;
    std::thread acceptor([&] {
        for (int c = 0; c < kClients; ++c) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0) return;
            servers.emplace_back([fd] {
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                char buf[1024];
                for (;;) {
                    ssize_t n = recv(fd, buf, sizeof(buf), 0);
                    // recv returns 0 once the client closes, which ends this thread.
                    if (n <= 0 || !exact(fd, buf, static_cast<int>(n), false)) break;
                }
                close(fd);
            });
        }
    });
    double rate = run_clients(ntohs(a.sin_port));
    // The acceptor fills servers, so it must finish before the vector is walked.
    acceptor.join();
    for (auto& t : servers) t.join();
    close(lfd);
    return rate;
}

}  // namespace echobench
