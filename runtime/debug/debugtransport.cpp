// The agent's transport: the loopback TCP listener and the named pipes, the
// connection loop with its greeting, the receive buffer and frame reader,
// and the send queue with its one sender.
//
// Every blocking wait of the agent's threads (accept, read, write) polls the
// agent's stop descriptor too, so stop can end them; a write also polls the
// connection's end descriptor, so a debugger that stops reading cannot hold
// the end of its connection up.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "consoleprint.h"
#include "kdebuggeeclient.h"
#include "nypattern.h"
#include "nypipetable.h"
#include "nysocket.h"
#include "runalone.h"

namespace quarnvm {

namespace {

constexpr char FRAME_PATTERN[] = "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:4>{l:LEBB}<len:4>*<len:l>";
constexpr uint32_t GREETING_LENGTH = sizeof DEBUGGER_GREETING - 1;
constexpr uint32_t ANSWER_LENGTH = sizeof AGENT_ANSWER - 1;
constexpr uint32_t READ_SIZE = 1024;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe(char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = char(uint8_t(value >> (8 * i)));
}

bool readable(const pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; }

void signalFd(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void drainFd(int fd) {
    uint64_t value;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The descriptor of an open pipe handle, or -1.
int pipeDescriptor(int64_t handle) {
    nystl::PipeRecord* record = handle > 0 ? nystl::PipeTable::find(handle) : nullptr;
    return record && record->fd > 0 ? record->fd : -1;
}

// Opens the debugger's pipe of that name for reading or writing: only a
// FIFO of our own user (the table's open follows no link and refuses what
// is not a FIFO; the owner is checked on the opened file).
int64_t openOwnPipe(const char* name, bool forRead) {
    int64_t handle = nystl::PipeTable::create(name, true);
    if (handle <= 0) return 0;
    struct stat st;
    int fd = -1;
    if (nystl::PipeTable::open(handle, forRead)) fd = pipeDescriptor(handle);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        nystl::PipeTable::close(handle);
        return 0;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!forRead) setNonBlocking(fd);
    return handle;
}

[[noreturn]] void debugPortUnavailable() {
    consolePrint("kdbg:can't open debug port\n");
    std::fflush(stdout);
    ::_exit(1);
}

}  // namespace

// ---- the named pipes -------------------------------------------------------------------------------

bool KDebugPipe::open() {
    nystl::nystring name;
    name.format("KDEBUG_READ_%d", int(number));
    readHandle = openOwnPipe(name.c_str(), true);
    if (readHandle <= 0) {
        readHandle = 0;
        return false;
    }
    name.format("KDEBUG_WRITE_%d", int(number));
    writeHandle = openOwnPipe(name.c_str(), false);
    if (writeHandle <= 0) {
        writeHandle = 0;
        close();
        return false;
    }
    return true;
}

uint32_t KDebugPipe::read(void* buffer, uint32_t size) {
    int32_t n = nystl::PipeTable::read(readHandle, buffer, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    return n > 0 ? uint32_t(n) : 0;
}

uint32_t KDebugPipe::write(const void* data, uint32_t size) {
    int32_t n = nystl::PipeTable::write(writeHandle, data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    return n > 0 ? uint32_t(n) : 0;
}

bool KDebugPipe::close() {
    if (readHandle > 0) nystl::PipeTable::close(readHandle);
    if (writeHandle > 0) nystl::PipeTable::close(writeHandle);
    readHandle = writeHandle = 0;
    return true;
}

int KDebugPipe::readDescriptor() const { return pipeDescriptor(readHandle); }
int KDebugPipe::writeDescriptor() const { return pipeDescriptor(writeHandle); }

// ---- the peer's user ---------------------------------------------------------------------------------

bool peerIsOwnUser(int socket) {
    sockaddr_in peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || peer.sin_family != AF_INET) {
        return false;
    }
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) return false;
    // The peer's own socket is the entry whose local end is our remote end
    // and whose remote end is ours; its owner is the eighth column.
    char line[512];
    bool own = false;
    while (std::fgets(line, sizeof line, table)) {
        unsigned localAddress, localPort, remoteAddress, remotePort, uid;
        if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u", &localAddress, &localPort,
                        &remoteAddress, &remotePort, &uid) != 5) {
            continue;
        }
        if (localAddress == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
            remoteAddress == local.sin_addr.s_addr && remotePort == ntohs(local.sin_port)) {
            own = uid == ::geteuid();
            break;
        }
    }
    std::fclose(table);
    return own;
}

// ---- connecting ------------------------------------------------------------------------------------------

bool KDebuggeeClient::openListener(bool atStart) {
    std::lock_guard<std::mutex> lock(listenMutex);
    if (listener) return true;
    int32_t number = port;
    bool first = !listenedOnce;
    if (number < 1 || number > 65535) {
        if (atStart || first) debugPortUnavailable();
        return false;
    }
    auto* socket = new nystl::nyStreamSocket;
    if (!socket->open()) {
        delete socket;
        return false;
    }
    // A debugger controls the process: it is reached over loopback only
    // (remote use goes through a tunnel).
    if (!socket->listenLoopback(uint16_t(number), 64)) {
        socket->close();
        delete socket;
        if (first) debugPortUnavailable();
        return false;
    }
    setNonBlocking(socket->fd);
    listener = socket;
    listenedOnce = true;
    return true;
}

void KDebuggeeClient::closeListener() {
    std::lock_guard<std::mutex> lock(listenMutex);
    if (listener == nullptr) return;
    listener->close();
    delete listener;
    listener = nullptr;
}

bool KDebuggeeClient::acceptConnection() {
    nystl::nyStreamSocket* listening;
    {
        std::lock_guard<std::mutex> lock(listenMutex);
        listening = static_cast<nystl::nyStreamSocket*>(listener);
    }
    if (listening == nullptr) return false;
    for (;;) {
        pollfd waits[2] = {{listening->fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (readable(waits[1]) || stopRequested) return false;
        auto* connection = nystl::nyStreamSocket::acceptFrom(listening);
        if (connection->fd == -1 || connection->fd == 0) {
            int error = errno;
            delete connection;
            if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR) continue;
            return false;
        }
        // Another user on this machine is no debugger of ours: its
        // connection closes before it is greeted.
        if (!peerIsOwnUser(connection->fd)) {
            connection->close();
            delete connection;
            continue;
        }
        setNonBlocking(connection->fd);
        installTransport(connection, connection->fd, connection->fd);
        return true;
    }
}

void KDebuggeeClient::installTransport(nystl::nyistream* stream, int in, int out) {
    std::lock_guard<std::mutex> lock(writeMutex);
    transport = stream;
    readFd = in;
    writeFd = out;
    connectionBroken = false;
    drainFd(endFd);
}

bool KDebuggeeClient::connectDebuggee() {
    if (useTcp) {
        if (!openListener(false)) return false;
        bool accepted = acceptConnection();
        // No second debugger connects while this one is served.
        closeListener();
        if (!accepted) return false;
    } else {
        auto* pipes = new KDebugPipe(port);
        if (!pipes->open() || stopRequested) {
            pipes->close();
            delete pipes;
            return false;
        }
        keptRead = pipes->readHandle;
        keptWrite = pipes->writeHandle;
        installTransport(pipes, pipes->readDescriptor(), pipes->writeDescriptor());
        pipe = pipes;
    }
    startSender();
    return true;
}

void KDebuggeeClient::endConnection() {
    // The ids were this debugger's; what they kept is let go.
    forgetObjectIds();
    // A write blocked on this connection gives up first.
    signalFd(endFd);
    std::lock_guard<std::mutex> lock(writeMutex);
    {
        // What was queued for this debugger is not the next one's business.
        std::lock_guard<std::mutex> queueLock(queueMutex);
        attached = 0;
        ++generation;
        sendQueue.clear();
        doneBytes = appendedBytes;
    }
    if (transport) {
        transport->close();
        delete transport;
    }
    transport = nullptr;
    pipe = nullptr;
    readFd = writeFd = -1;
    keptRead = 0;
    keptWrite = 0;
    writeCond.notify_all();
}

// ---- reading ------------------------------------------------------------------------------------------

int32_t KDebuggeeClient::readSome(void* buffer, uint32_t size) {
    for (;;) {
        pollfd waits[3] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {endFd, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (readable(waits[1]) || readable(waits[2])) return -1;
        if (!readable(waits[0])) continue;
        ssize_t n = ::read(readFd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n < 0 ? -1 : int32_t(n);
    }
}

void KDebuggeeClient::serve() {
    while (!stopRequested) {
        if (!connectDebuggee()) return;
        char greeting[READ_SIZE];
        int32_t n = readSome(greeting, READ_SIZE - 1);
        if (n < 0) {
            endConnection();
            return;
        }
        // Exactly the greeting, in one read: anything else (nothing, other
        // bytes, or more behind it) is no debugger of ours.
        if (uint32_t(n) != GREETING_LENGTH || std::memcmp(greeting, DEBUGGER_GREETING, GREETING_LENGTH) != 0) {
            endConnection();
            continue;
        }
        queueRaw(AGENT_ANSWER, ANSWER_LENGTH);
        receiveLoop();
    }
}

void KDebuggeeClient::receiveLoop() {
    // From here this thread reads and changes the program's values: no
    // thread of the program runs alone any more.
    endRunAloneForDebugger();
    // The debugger's first frame after the answer lists every thread: it is
    // queued together with the attach, ahead of anything a thread sends.
    char* threads = nullptr;
    if (JsonItem* event = threadEvent(nullptr, nullptr, 0, false)) {
        threads = json_print_compact(event);
        json_release(event);
    }
    {
        std::lock_guard<std::mutex> lock(attachMutex);
        {
            std::lock_guard<std::mutex> queueLock(queueMutex);
            attached = 1;
            if (threads) appendLocked(DEBUG_THREAD_EVENT, 0, threads, uint32_t(std::strlen(threads)));
        }
        // Completing the greeting releases a main thread waiting for a
        // debugger or in the start-up wait.
        ++releases;
        attachCond.notify_all();
    }
    if (threads) json_free(threads);
    // At most one frame in waiting plus one read: parseFrames refuses a
    // frame longer than the limit before it is complete.
    nystl::nyvector<uint8_t> buffer;
    uint8_t chunk[READ_SIZE];
    for (;;) {
        int32_t n = readSome(chunk, READ_SIZE);
        if (n <= 0) break;
        buffer.insert(buffer.count, chunk, uint64_t(n));
        int64_t used = parseFrames(buffer.data, int64_t(buffer.count));
        if (used == FRAMES_INVALID) break;
        if (used > 0) {
            uint64_t rest = buffer.count - uint64_t(used);
            std::memmove(buffer.data, buffer.data + used, rest);
            buffer.count = rest;
        }
    }
    endConnection();
}

int64_t KDebuggeeClient::parseFrames(const uint8_t* bytes, int64_t count) {
    int64_t p = 0;
    nystl::nyPatternMatcher matcher;
    nystl::nystring text;
    while (p < count) {
        int64_t rest = count - p;
        // No resynchronisation: bytes that cannot begin a frame end the
        // connection at once instead of piling up.
        if (bytes[p] != 0xFF || (rest >= 2 && bytes[p + 1] != 0xFE)) return FRAMES_INVALID;
        if (rest < FRAME_HEADER_SIZE) break;
        uint32_t length = readLe32(bytes + p + 8);
        if (length > FRAME_PAYLOAD_LIMIT) return FRAMES_INVALID;
        if (rest < int64_t(FRAME_HEADER_SIZE) + length) break;
        matcher.reset();
        if (!matcher.match(bytes, p, rest, FRAME_PATTERN, 0, sizeof FRAME_PATTERN - 1)) return FRAMES_INVALID;
        auto code = uint16_t(matcher.namedCapture('c'));
        auto value = int32_t(uint32_t(matcher.namedCapture('t')));
        if (length == 0) {
            dispatchCommand(code, value, nullptr);
        } else {
            text.assign_bytes(reinterpret_cast<const char*>(bytes + p + FRAME_HEADER_SIZE), length);
            // A payload that is no JSON is skipped without a reply.
            if (JsonItem* payload = json_parse(text.c_str())) {
                dispatchCommand(code, value, payload);
                json_release(payload);
            }
        }
        p = matcher.position();
    }
    return p;
}

// ---- sending ----------------------------------------------------------------------------------------------

uint64_t KDebuggeeClient::appendFrame(uint16_t code, int32_t value, const char* payload, uint32_t length) {
    std::lock_guard<std::mutex> lock(queueMutex);
    // Checked under the queue's lock: nothing is queued for a connection
    // that has ended, so a new debugger sees the greeting's answer first.
    if (!attached) return 0;
    return appendLocked(code, value, payload, length);
}

uint64_t KDebuggeeClient::appendLocked(uint16_t code, int32_t value, const char* payload, uint32_t length) {
    char header[FRAME_HEADER_SIZE];
    header[0] = char(0xFF);
    header[1] = char(0xFE);
    writeLe(header + 2, code, 2);
    writeLe(header + 4, uint32_t(value), 4);
    writeLe(header + 8, length, 4);
    sendQueue.insert(sendQueue.count, header, FRAME_HEADER_SIZE);
    if (length) sendQueue.insert(sendQueue.count, payload, length);
    appendedBytes += FRAME_HEADER_SIZE + length;
    queueCond.notify_all();
    return appendedBytes;
}

void KDebuggeeClient::sendFrame(uint16_t code, int32_t value, const char* payload, uint32_t length) {
    if (!attached) return;
    appendFrame(code, value, payload, length);
}

void KDebuggeeClient::queueRaw(const char* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(queueMutex);
    sendQueue.insert(sendQueue.count, bytes, length);
    appendedBytes += length;
    queueCond.notify_all();
}

void KDebuggeeClient::startSender() {
    {
        // One sender serves every connection of the agent.
        std::lock_guard<std::mutex> lock(queueMutex);
        if (senderStarted) return;
        senderStarted = true;
        senderStopped = 0;
    }
    startTask(&KDebuggeeClient::senderLoop, false);
}

bool KDebuggeeClient::writeAll(const char* bytes, uint64_t length) {
    while (length > 0) {
        uint64_t piece = length > 0x40000000 ? 0x40000000 : length;
        ssize_t n = useTcp ? ::send(writeFd, bytes, piece, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(writeFd, bytes, piece);
        if (n > 0) {
            // A short write goes on with the rest.
            bytes += n;
            length -= uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waits[3] = {{writeFd, POLLOUT, 0}, {stopFd, POLLIN, 0}, {endFd, POLLIN, 0}};
            if (::poll(waits, 3, -1) < 0 && errno != EINTR) return false;
            if (readable(waits[1]) || readable(waits[2])) return false;
            continue;
        }
        return false;
    }
    return true;
}

void KDebuggeeClient::senderLoop() {
    // A pipe whose reader went away must not kill the program: SIGPIPE is
    // held back on this thread and dropped before the thread goes back to
    // the pool.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    for (;;) {
        nystl::nyvector<char> batch;
        uint64_t batchGeneration, end;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCond.wait(lock, [&] { return stopRequested || sendQueue.count != 0; });
            if (sendQueue.count == 0) break;
            batch.swap(sendQueue);
            batchGeneration = generation;
            end = appendedBytes;
        }
        std::lock_guard<std::mutex> lock(writeMutex);
        if (batchGeneration == generation && transport && !connectionBroken) {
            // A failed write ends the connection; the receive loop sees it.
            if (!writeAll(batch.data, batch.count)) {
                connectionBroken = true;
                signalFd(endFd);
            }
        }
        if (doneBytes < end) doneBytes = end;
        writeCond.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        {
            std::lock_guard<std::mutex> queueLock(queueMutex);
            senderStopped = 1;
            queueCond.notify_all();
        }
        writeCond.notify_all();
    }
    // Nothing of the agent is touched from here on: it may be gone.
    timespec none = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quarnvm
