// Blocking IPv4 sockets: the interface of objects that own a descriptor with
// waits on one or many of them, a UDP socket, a TCP socket that is also a
// byte stream, and a datagram with its peer address. Nothing here logs or
// locks; results are booleans or the system call's count with the cause in
// errno. Addresses are dotted IPv4 text plus a port.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "nystream.h"
#include "nyvector.h"

namespace nystl {

class nyNativeObject {
public:
    virtual int getHandle() = 0;
    // Bit set of 1 (readable), 2 (writable) and 4 (error condition).
    virtual int getWaitFlags() = 0;

    // Waits at most ms milliseconds (-1: without limit) for the requested
    // conditions of the object's descriptor. The ready mask among flags, 0
    // on time-out, -1 on error.
    static int wait(nyNativeObject* object, int ms, int flags);
    // One wait over all objects, each with its own wait mask. The number of
    // ready descriptors, 0 on time-out, -1 on error; when positive, results[i]
    // is the ready mask of object i (0 when not ready or without descriptor).
    static int waitAny(nyNativeObject** objects, uint32_t count, int* results, int ms);

protected:
    ~nyNativeObject() = default;
};

class nyDgramPacket {
public:
    nyDgramPacket();
    // The address is set when host is given or port is not 0 (a null host
    // then means the any-address); the payload is copied when length is not 0.
    nyDgramPacket(const void* data, uint32_t length, const char* host, uint16_t port);
    ~nyDgramPacket() = default;
    nyDgramPacket(const nyDgramPacket&) = delete;
    nyDgramPacket& operator=(const nyDgramPacket&) = delete;

    // False when host is text that is not an IPv4 address (nothing changes).
    bool setAddress(const char* host, uint16_t port);
    void setData(const void* data, uint32_t length);
    // The payload becomes exactly n bytes: kept bytes, then zeros.
    bool resize(uint32_t n);

    uint8_t* data() { return reinterpret_cast<uint8_t*>(payload.data); }
    uint32_t size() const { return static_cast<uint32_t>(payload.count); }
    sockaddr_in* address() { return &peer; }
    int addressLength() const { return static_cast<int>(sizeof(sockaddr_in)); }
    bool hasAddress() const { return addressSet; }

    sockaddr_in peer;
    nyvector<char> payload;
    bool addressSet;
};

class nyDgramSocket : public nyNativeObject {
public:
    nyDgramSocket();
    virtual ~nyDgramSocket();
    nyDgramSocket(const nyDgramSocket&) = delete;
    nyDgramSocket& operator=(const nyDgramSocket&) = delete;

    int getHandle() override { return fd; }
    int getWaitFlags() override { return waitFlags; }
    void setWaitFlags(int mask) { waitFlags = mask; }

    // 0 or -1; a second close (or one without descriptor) is -1 with EBADF.
    int close();
    bool setTimeout(int ms);
    bool connect(const char* host, uint16_t port);
    // A null host binds the any-address; port 0 lets the system choose.
    bool bind(const char* host, uint16_t port);
    int wait(int ms, int flags) { return nyNativeObject::wait(this, ms, flags); }
    uint32_t available();
    int sendTo(const void* data, uint32_t length, const void* address, int addressLength);
    int send(const void* data, uint32_t length);
    int recv(void* buffer, uint32_t capacity);
    bool getPeerName(void* address, int* length);
    bool getSockName(void* address, int* length);
    bool sendPacket(nyDgramPacket* packet);
    bool receivePacket(nyDgramPacket* packet);
    int pendingBytes();
    int size();
    int lastError();

    int fd;
    int waitFlags;
    bool closed;  // close has released fd; the number is no longer ours
};

class nyStreamSocket : public nyistream, public nyNativeObject {
public:
    nyStreamSocket();
    // Accepts the next connection of the listening socket (-1 when that fails).
    explicit nyStreamSocket(nyStreamSocket* listening);
    // Destroying does not close: the owner closes first.
    ~nyStreamSocket() override {}

    static nyStreamSocket* acceptFrom(nyStreamSocket* listening) { return new nyStreamSocket(listening); }

    bool open() override;
    bool isOpen() const override { return fd != 0 && fd != -1; }
    uint32_t read(void* buffer, uint32_t capacity) override;
    uint32_t write(const void* data, uint32_t length) override;
    int64_t seek(int32_t, int64_t) override { return 0; }
    int64_t tell() const override { return 0; }
    int64_t size() const override;
    int64_t available() const override;
    bool close() override;
    void release() override {}

    int getHandle() override { return fd; }
    int getWaitFlags() override { return waitFlags; }
    void setWaitFlags(int mask) { waitFlags = mask; }

    // The signed results of the stream operations: count, 0 at the end of
    // the stream, -1 on error.
    int recvBytes(void* buffer, uint32_t capacity);
    int sendBytes(const void* data, uint32_t length);

    bool listen(uint16_t port, int backlog);
    // Listens on 127.0.0.1 only, with the address reusable at once (a port
    // left in TIME_WAIT by the last connection binds again).
    bool listenLoopback(uint16_t port, int backlog);
    bool connect(const char* host, uint16_t port);
    int wait(int ms, int flags) { return nyNativeObject::wait(this, ms, flags); }
    bool getPeerName(void* address, int* length);
    bool getSockName(void* address, int* length);
    bool enableNagle(bool enable);
    bool isNagleEnabled();
    bool enableKeepAlive(int value);
    bool isKeepAlive();
    bool isConnected();
    int getError();
    bool setTimeout(int ms);
    int pendingBytes();

    int fd;
    int waitFlags;
};

// Fills a socket address (port in network byte order) from dotted IPv4 text,
// the any-address for null, or else the first IPv4 address the name resolves
// to; false when it resolves to none, so no call ever goes to a made-up
// address.
bool socket_address(sockaddr_in* out, const char* host, uint16_t port);

}  // namespace nystl
