// Two remote-call transports joined in memory.  Each side's output is a
// wire that hands what is sent, on the sending thread, to the other side's
// input, naming the connection there with a context value of the test's
// choosing.  A wire never reads a context it is given: it records it and
// answers the handle it was set to, so any value, made up or freed, may
// travel.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nyremotecall.h"

namespace nytest {

class RcpMemoryWire final : public nystl::nyIAsyncDirectOutput {
public:
    nystl::nyIAsyncDirectInput* far = nullptr;  // where the bytes go
    RcpMemoryWire* back = nullptr;                 // the far side's own wire
    nystl::io_context* farContext = nullptr;       // the context the far side is told
    std::atomic<int64_t> handle{7};                // every context's handle
    std::atomic<bool> deliver{true};               // false: sends vanish, unanswered

    std::mutex m;
    std::vector<nystl::io_context*> peers;  // the context of each send
    std::vector<uint32_t> sizes;            // the length of each send

    bool send(nystl::nyIAsyncDirectInput*, nystl::io_context* context, void*, const void* data, int length) override {
        {
            std::lock_guard<std::mutex> g(m);
            peers.push_back(context);
            sizes.push_back(static_cast<uint32_t>(length));
        }
        if (!deliver.load()) return true;
        far->onData(back, farContext, static_cast<const uint8_t*>(data), length);
        return true;
    }
    void disconnect(nystl::nyIAsyncDirectInput*, nystl::io_context*) override {}
    int64_t connect(nystl::nyIAsyncDirectInput*, const char*, uint16_t, void*) override { return 0; }
    int64_t contextHandle(nystl::io_context*) override { return handle.load(); }
    nystl::io_context* retainContext(nystl::io_context* context) override { return context; }
    void releaseContext(nystl::io_context*) override {}

    size_t sendCount() {
        std::lock_guard<std::mutex> g(m);
        return sizes.size();
    }
    std::vector<uint32_t> sizesSince(size_t first) {
        std::lock_guard<std::mutex> g(m);
        return std::vector<uint32_t>(sizes.begin() + static_cast<std::ptrdiff_t>(first), sizes.end());
    }
    nystl::io_context* peerAt(size_t i) {
        std::lock_guard<std::mutex> g(m);
        return peers.at(i);
    }
};

// A client and a server pipe over two wires, both started: the client's
// handshake runs through the wires.  The server is told `serverContext`
// for the client's connection, the client `clientContext` for the
// server's.
struct RcpMemoryPair {
    RcpMemoryWire clientWire;  // the client's output
    RcpMemoryWire serverWire;  // the server's output
    nystl::nyiRemoteCallPipe* client = nullptr;
    nystl::nyiRemoteCallPipe* server = nullptr;

    // False when the handshake failed.
    bool join(nystl::nyiRCPCallback* clientSide, nystl::nyiRCPCallback* serverSide, nystl::io_context* clientContext,
              nystl::io_context* serverContext) {
        client = nystl::nyRemoteCall::create(clientSide, nystl::RCP_CLIENT);
        server = nystl::nyRemoteCall::create(serverSide, nystl::RCP_SERVER);
        clientWire.far = server->asyncInput();
        clientWire.back = &serverWire;
        clientWire.farContext = serverContext;
        serverWire.far = client->asyncInput();
        serverWire.back = &clientWire;
        serverWire.farContext = clientContext;
        server->asyncInput()->onConnect(&serverWire, nystl::IO_CONNECT_ACCEPTED, 0, serverContext);
        client->asyncInput()->onConnect(&clientWire, nystl::IO_CONNECT_OUTGOING, 0, clientContext);
        if (server->start(&serverWire, nullptr, 0) != 0) return false;
        return client->start(&clientWire, clientContext, 5000) == 0;
    }

    ~RcpMemoryPair() {
        if (client) client->destroy();
        if (server) server->destroy();
    }
};

}  // namespace nytest
