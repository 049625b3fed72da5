// A debugger for the tests: connects over 127.0.0.1 or the named pipes,
// greets, sends frames and waits for frames with a time-out.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace debugtest {

struct Frame {
    uint16_t code = 0;
    int32_t value = 0;
    std::string payload;
};

inline std::string frameBytes(uint16_t code, int32_t value, const std::string& payload) {
    std::string out = "\xFF\xFE";
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
    };
    put(code, 2);
    put(uint32_t(value), 4);
    put(payload.size(), 4);
    return out + payload;
}

// A TCP port of 127.0.0.1 that nobody uses now.  Taken below the range the
// kernel hands out for outgoing connections and bound ports of 0: a port
// from that range, closed again, can become the local end of some other
// test's connection before the program under test binds it.  The start is
// random per call, so test processes running side by side rarely meet.
inline int freePort() {
    constexpr int kFirst = 20000, kCount = 12000;
    static uint64_t state = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^
                            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < kCount; ++attempt) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int port = kFirst + int((state >> 33) % kCount);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

inline std::string pipePath(const char* which, int number) {
    return "/tmp/KDEBUG_" + std::string(which) + "_" + std::to_string(number);
}

class DebugClient {
public:
    ~DebugClient() { close(); }

    // Connects to the port on 127.0.0.1, retrying until the deadline while
    // nobody listens yet.
    bool connectTcp(int port, int timeoutMs = 10000) {
        auto until = deadline(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                in = out = fd;
                return true;
            }
            ::close(fd);
            ::usleep(20000);
        }
        return false;
    }

    // Opens the pipes the agent uses (made by makePipes): our write end of
    // its read pipe first, as the agent opens them in that order.
    bool openPipes(int number, int timeoutMs = 10000) {
        auto until = deadline(timeoutMs);
        out = openBlocking(pipePath("READ", number), O_WRONLY, until);
        if (out < 0) return false;
        in = openBlocking(pipePath("WRITE", number), O_RDONLY, until);
        return in >= 0;
    }

    static bool makePipes(int number) {
        for (const char* which : {"READ", "WRITE"}) {
            std::string p = pipePath(which, number);
            ::unlink(p.c_str());
            if (::mkfifo(p.c_str(), 0600) != 0) return false;
        }
        return true;
    }
    static void removePipes(int number) {
        for (const char* which : {"READ", "WRITE"}) ::unlink(pipePath(which, number).c_str());
    }

    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = out == in ? ::send(out, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                  : ::write(out, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool sendFrame(uint16_t code, int32_t value, const std::string& payload = "") {
        return send(frameBytes(code, value, payload));
    }

    // Sends the greeting and reads exactly the answer's 22 bytes.
    bool greet(std::string* answer = nullptr) {
        if (!send("KDEBUGGEE_V1 HELO\n")) return false;
        std::string got;
        if (!readExactly(22, got, 10000)) return false;
        if (answer) *answer = got;
        return got == "KDEBUG_CLIENT_V1 RECV\n";
    }

    // Greets; the first frame after the answer must be the list of all
    // threads (event 1, value 0), whose payload is handed back.
    bool greetAndList(std::string* threads) {
        Frame f;
        if (!greet() || !nextFrame(f) || f.code != 1 || f.value != 0) return false;
        *threads = f.payload;
        return true;
    }

    bool readExactly(size_t n, std::string& outBytes, int timeoutMs) {
        auto until = deadline(timeoutMs);
        while (buffered.size() < n) {
            if (!fill(until)) return false;
        }
        outBytes = buffered.substr(0, n);
        buffered.erase(0, n);
        return true;
    }

    // The next frame, or false at the time-out or the end of the stream.
    bool nextFrame(Frame& f, int timeoutMs = 10000) {
        std::string header;
        if (!readExactly(12, header, timeoutMs)) return false;
        auto u = [&](int at, int n) {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(header[size_t(at + i)])) << (8 * i);
            return v;
        };
        if (uint8_t(header[0]) != 0xFF || uint8_t(header[1]) != 0xFE) return false;
        f.code = uint16_t(u(2, 2));
        f.value = int32_t(uint32_t(u(4, 4)));
        return readExactly(size_t(u(8, 4)), f.payload, timeoutMs);
    }

    // Skips frames until one with the code arrives.
    bool waitFor(uint16_t code, Frame& f, int timeoutMs = 10000) {
        auto until = deadline(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            if (!nextFrame(f, left > 0 ? left : 1)) return false;
            if (f.code == code) return true;
        }
        return false;
    }

    // True when the agent closed the connection (end of stream) before the
    // time-out; bytes that arrive first are dropped.
    bool closedByPeer(int timeoutMs = 10000) {
        auto until = deadline(timeoutMs);
        for (;;) {
            buffered.clear();
            if (!fill(until)) return eof;
        }
    }
    // Nothing arrives within the time.
    bool silentFor(int ms) {
        if (!buffered.empty()) return false;
        fill(deadline(ms));
        return buffered.empty();
    }

    void close() {
        if (in >= 0) ::close(in);
        if (out >= 0 && out != in) ::close(out);
        in = out = -1;
    }

    int in = -1, out = -1;
    std::string buffered;
    bool eof = false;

private:
    static std::chrono::steady_clock::time_point deadline(int ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    static int openBlocking(const std::string& path, int flags, std::chrono::steady_clock::time_point until) {
        // Non-blocking tries: a write end opens only once the agent reads.
        while (std::chrono::steady_clock::now() < until) {
            int fd = ::open(path.c_str(), flags | O_NONBLOCK);
            if (fd >= 0) {
                int f = ::fcntl(fd, F_GETFL);
                ::fcntl(fd, F_SETFL, f & ~O_NONBLOCK);
                return fd;
            }
            ::usleep(10000);
        }
        return -1;
    }
    bool fill(std::chrono::steady_clock::time_point until) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || in < 0) return false;
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        char chunk[4096];
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n <= 0) {
            eof = true;
            return false;
        }
        buffered.append(chunk, size_t(n));
        return true;
    }
};

}  // namespace debugtest
