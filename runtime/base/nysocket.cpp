/*
 * Turns host and port into IPv4 addresses, runs UDP and TCP sockets on them, and waits for
 * descriptors to become ready. Host text passes through socket_address before a bind or connect;
 * the waits fetch the descriptor with getHandle and translate the flags 1, 2 and 4 to select or
 * poll and back. Transfers retry when a signal interrupts them and otherwise return the system
 * call's result. A TCP socket needs open or an accept before its other calls, while a UDP socket
 * asks for its descriptor on construction.
 */
#include "nysocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace nystl {

// The output is cleared before anything can fail, so a caller that must keep an old address passes
// a temporary. Numeric text is settled by inet_pton without a lookup; only other text reaches
// getaddrinfo, which may block.
bool socket_address(sockaddr_in* out, const char* host, uint16_t port) {
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (host == nullptr) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Restricting the lookup to AF_INET is what makes the cast of ai_addr to sockaddr_in valid
    // below.
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
        // getaddrinfo reports through its return value, so errno is set here to give callers a
        // cause in the usual place.
        errno = EINVAL;
        return false;
    }
    out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// ---------------------------------------------------------------------------
// Waits

namespace {

// Descriptors outside the fixed-size sets of select are waited on with poll,
// which has no such limit and gives the same answers.
constexpr int kSelectLimit = FD_SETSIZE;

// Translates poll's answer into the 1, 2, 4 mask. A hang-up counts as readable because a read then
// returns without blocking. With only POLLERR set, flags 3 give 3 and flags 5 give 4.
int poll_mask(short revents, int flags) {
    int r = 0;
    if ((flags & 1) && (revents & (POLLIN | POLLHUP))) r |= 1;
    if ((flags & 2) && (revents & POLLOUT)) r |= 2;
    if ((flags & 4) && (revents & (POLLERR | POLLPRI))) r |= 4;
    // An error wakes poll whatever was asked; report it where select would.
    if ((revents & POLLERR) && !(flags & 4)) {
        if (flags & 1) r |= 1;
        if (flags & 2) r |= 2;
    }
    return r;
}

short poll_events(int flags) {
    short ev = 0;
    if (flags & 1) ev |= POLLIN;
    if (flags & 2) ev |= POLLOUT;
    if (flags & 4) ev |= POLLPRI;
    return ev;
}

// Any negative limit becomes -1, poll's wait without end. A signal restarts the wait with the full
// limit, so signals can stretch the total time beyond ms.
int wait_poll(std::vector<pollfd>& fds, int ms) {
    int n;
    do {
        n = poll(fds.data(), fds.size(), ms < 0 ? -1 : ms);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

int nyNativeObject::wait(nyNativeObject* object, int ms, int flags) {
    int d = object->getHandle();
    // FD_SET with a number outside 0 to FD_SETSIZE - 1 would write outside the set, so such
    // descriptors take the poll branch.
    if (d < 0 || d >= kSelectLimit) {
        std::vector<pollfd> fds(1);
        fds[0].fd = d;
        fds[0].events = poll_events(flags);
        int n = wait_poll(fds, ms);
        if (n <= 0) return n;
        return poll_mask(fds[0].revents, flags);
    }
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    if (flags & 1) FD_SET(d, &rs);
    if (flags & 2) FD_SET(d, &ws);
    if (flags & 4) FD_SET(d, &es);
    int n;
    // A failed select leaves the sets as they were, so a retry can reuse them, but it may alter
    // the time limit, hence the fresh copy on each pass.
    for (;;) {
        // The limit is not shortened on a retry.
        struct timeval t = tv;
        n = select(d + 1, &rs, &ws, &es, ms == -1 ? nullptr : &t);
        if (n >= 0 || errno != EINTR) break;
    }
    if (n <= 0) return n;
    return (FD_ISSET(d, &rs) ? 1 : 0) | (FD_ISSET(d, &ws) ? 2 : 0) | (FD_ISSET(d, &es) ? 4 : 0);
}

// Objects without a descriptor stay out of the poll array, and index maps each object to its slot:
// handles 5, 0, 9 give index 0, -1, 1 and two entries. After a time-out or an error, results keeps
// its old contents.
int nyNativeObject::waitAny(nyNativeObject** objects, uint32_t count, int* results, int ms) {
    // poll for every set: it accepts any descriptor number, and for the
    // descriptors select could take it reports the same conditions.
    std::vector<pollfd> fds;
    std::vector<int> index(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        int d = objects[i]->getHandle();
        if (d <= 0) continue;
        pollfd p;
        p.fd = d;
        p.events = poll_events(objects[i]->getWaitFlags());
        p.revents = 0;
        index[i] = static_cast<int>(fds.size());
        fds.push_back(p);
    }
    int n = wait_poll(fds, ms);
    if (n <= 0) return n;
    for (uint32_t i = 0; i < count; ++i) {
        results[i] = 0;
        if (index[i] < 0) continue;
        results[i] = poll_mask(fds[index[i]].revents, objects[i]->getWaitFlags());
    }
    return n;
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace {

// Applies one limit to sending and receiving; 2500 ms becomes 2 s and 500000 us. Zero means no
// limit to these options. If the second call fails, the first limit stays in force.
bool set_timeouts(int fd, int ms) {
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == -1) return false;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != -1;
}

int fionread(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) == -1) return -1;
    return n;
}

bool name_of(int fd, void* address, int* length, bool peer) {
    socklen_t len = static_cast<socklen_t>(*length);
    int r = peer ? getpeername(fd, static_cast<sockaddr*>(address), &len)
                 : getsockname(fd, static_cast<sockaddr*>(address), &len);
    if (r == -1) return false;
    *length = static_cast<int>(len);
    return true;
}

int get_int_option(int fd, int level, int name, int* value) {
    socklen_t len = sizeof(int);
    return getsockopt(fd, level, name, value, &len);
}

}  // namespace

// ---------------------------------------------------------------------------
// nyDgramPacket

nyDgramPacket::nyDgramPacket() : addressSet(false) { std::memset(&peer, 0, sizeof(peer)); }

nyDgramPacket::nyDgramPacket(const void* bytes, uint32_t length, const char* host, uint16_t port)
    : addressSet(false) {
    std::memset(&peer, 0, sizeof(peer));
    if (host != nullptr || port != 0) setAddress(host, port);
    if (length != 0) setData(bytes, length);
}

bool nyDgramPacket::setAddress(const char* host, uint16_t port) {
    if (host == nullptr && port == 0) return false;
    // Resolving into a local keeps peer intact on failure, since socket_address clears its output
    // first.
    sockaddr_in a;
    if (!socket_address(&a, host, port)) return false;
    peer = a;
    addressSet = true;
    return true;
}

void nyDgramPacket::setData(const void* bytes, uint32_t length) {
    payload.clear();
    if (length) payload.insert(0, static_cast<const char*>(bytes), length);
}

// Shrinking pops from the back and so keeps the front bytes. Going from 3 to 5 bytes inserts two
// zeros at position 3.
bool nyDgramPacket::resize(uint32_t n) {
    while (payload.count > n) payload.pop_back();
    if (payload.count < n) {
        std::vector<char> zeros(n - payload.count, 0);
        payload.insert(payload.count, zeros.data(), zeros.size());
    }
    return payload.count == n;
}

// ---------------------------------------------------------------------------
// nyDgramSocket

nyDgramSocket::nyDgramSocket() : fd(socket(AF_INET, SOCK_DGRAM, 0)), waitFlags(3), closed(false) {}

nyDgramSocket::~nyDgramSocket() { close(); }

int nyDgramSocket::close() {
    if (closed || fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Marked before the system call, so even a failed close is not repeated on a number the
    // process may have reused by then. fd itself keeps its value.
    closed = true;
    return ::close(fd);
}

bool nyDgramSocket::setTimeout(int ms) { return set_timeouts(fd, ms); }

bool nyDgramSocket::connect(const char* host, uint16_t port) {
    sockaddr_in a;
    if (!socket_address(&a, host, port)) return false;
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != -1;
}

bool nyDgramSocket::bind(const char* host, uint16_t port) {
    sockaddr_in a;
    if (!socket_address(&a, host, port)) return false;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != -1;
}

// Blocks without limit until the socket is readable, then asks for the count; size and
// pendingBytes ask without waiting.
uint32_t nyDgramSocket::available() {
    if (wait(-1, 1) <= 0) return 0;
    int n = fionread(fd);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int nyDgramSocket::sendTo(const void* data, uint32_t length, const void* address, int addressLength) {
    ssize_t n;
    do {
        n = ::sendto(fd, data, length, 0, static_cast<const sockaddr*>(address), static_cast<socklen_t>(addressLength));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int nyDgramSocket::send(const void* data, uint32_t length) {
    ssize_t n;
    do {
        n = ::send(fd, data, length, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int nyDgramSocket::recv(void* buffer, uint32_t capacity) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

bool nyDgramSocket::getPeerName(void* address, int* length) { return name_of(fd, address, length, true); }

bool nyDgramSocket::getSockName(void* address, int* length) { return name_of(fd, address, length, false); }

bool nyDgramSocket::sendPacket(nyDgramPacket* packet) {
    return sendTo(packet->data(), packet->size(), packet->address(), packet->addressLength()) != -1;
}

// An empty packet is first sized to what FIONREAD reports; otherwise its present size is the
// capacity, and the part of a datagram that does not fit is lost. Afterwards the payload is cut to
// the bytes received and peer holds the sender.
bool nyDgramSocket::receivePacket(nyDgramPacket* packet) {
    if (packet->size() == 0) {
        int pending = fionread(fd);
        if (pending < 0) return false;
        packet->resize(static_cast<uint32_t>(pending));
    }
    socklen_t len = sizeof(sockaddr_in);
    ssize_t n;
    do {
        n = ::recvfrom(fd, packet->data(), packet->size(), 0, reinterpret_cast<sockaddr*>(packet->address()), &len);
    } while (n < 0 && errno == EINTR);
    if (n == -1) return false;
    packet->resize(static_cast<uint32_t>(n));
    return true;
}

int nyDgramSocket::pendingBytes() {
    int n = fionread(fd);
    return n > 0 ? n : -1;
}

int nyDgramSocket::size() {
    int n = fionread(fd);
    return n > 0 ? n : 0;
}

int nyDgramSocket::lastError() { return errno; }

// ---------------------------------------------------------------------------
// nyStreamSocket

nyStreamSocket::nyStreamSocket() : fd(0), waitFlags(3) {}

// A failed accept leaves fd at -1, so callers of acceptFrom test isOpen rather than the pointer,
// which is not null in that case.
nyStreamSocket::nyStreamSocket(nyStreamSocket* listening) : fd(-1), waitFlags(3) {
    sockaddr_in a;
    socklen_t len = sizeof(a);
    int r;
    do {
        r = ::accept(listening->fd, reinterpret_cast<sockaddr*>(&a), &len);
    } while (r < 0 && errno == EINTR);
    fd = r;
}

bool nyStreamSocket::open() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    return fd != -1;
}

int nyStreamSocket::recvBytes(void* buffer, uint32_t capacity) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a SIGPIPE, which by
// default ends the process. The count may be less than length; the caller sends the rest.
int nyStreamSocket::sendBytes(const void* data, uint32_t length) {
    ssize_t n;
    do {
        n = ::send(fd, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// End of stream and error both come back as 0; recvBytes tells them apart.
uint32_t nyStreamSocket::read(void* buffer, uint32_t capacity) {
    int n = recvBytes(buffer, capacity);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t nyStreamSocket::write(const void* data, uint32_t length) {
    int n = sendBytes(data, length);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int64_t nyStreamSocket::size() const {
    int n = fionread(fd);
    return n > 0 ? n : 0;
}

int64_t nyStreamSocket::available() const {
    if (nyNativeObject::wait(const_cast<nyStreamSocket*>(this), -1, 1) <= 0) return 0;
    return size();
}

bool nyStreamSocket::close() {
    // Without a descriptor there is nothing to shut: descriptor 0 belongs to
    // the process, not to this socket.
    if (isOpen()) {
        // Shutdown ends both directions of the connection even when another copy of the descriptor
        // is still open, which close alone would not do.
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = 0;
    return true;
}

bool nyStreamSocket::listen(uint16_t port, int backlog) {
    sockaddr_in a;
    socket_address(&a, nullptr, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == -1) return false;
    return ::listen(fd, backlog) != -1;
}

bool nyStreamSocket::listenLoopback(uint16_t port, int backlog) {
    int on = 1;
    // The option must be set before bind, which is the call that consults it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == -1) return false;
    sockaddr_in a;
    socket_address(&a, "127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == -1) return false;
    return ::listen(fd, backlog) != -1;
}

bool nyStreamSocket::connect(const char* host, uint16_t port) {
    sockaddr_in a;
    if (!socket_address(&a, host, port)) return false;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bool nyStreamSocket::getPeerName(void* address, int* length) { return name_of(fd, address, length, true); }

bool nyStreamSocket::getSockName(void* address, int* length) { return name_of(fd, address, length, false); }

// TCP_NODELAY is the reverse of Nagle's algorithm, so enabling writes 0.
bool nyStreamSocket::enableNagle(bool enable) {
    int v = enable ? 0 : 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) != -1;
}

bool nyStreamSocket::isNagleEnabled() {
    int v = 0;
    return get_int_option(fd, IPPROTO_TCP, TCP_NODELAY, &v) != -1 && v == 0;
}

bool nyStreamSocket::enableKeepAlive(int value) {
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) != -1;
}

bool nyStreamSocket::isKeepAlive() {
    int v = 0;
    return get_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, &v) != -1 && v != 0;
}

// True means that no socket error is pending. Reading SO_ERROR also clears it, so after a false
// here getError no longer finds the same error.
bool nyStreamSocket::isConnected() {
    int v = 0;
    return get_int_option(fd, SOL_SOCKET, SO_ERROR, &v) != -1 && v == 0;
}

int nyStreamSocket::getError() {
    int v = 0;
    if (get_int_option(fd, SOL_SOCKET, SO_ERROR, &v) == -1) return -1;
    return v;
}

bool nyStreamSocket::setTimeout(int ms) { return set_timeouts(fd, ms); }

int nyStreamSocket::pendingBytes() {
    int n = fionread(fd);
    return n > 0 ? n : -1;
}

}  // namespace nystl
