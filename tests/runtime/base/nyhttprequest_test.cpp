/*
 * Runs nyHttpRequest through whole transfers against local servers and checks both ends: what the
 * client reports and which bytes the server received. A test usually scripts a TestServer with
 * respond, calls open and then get or post, reads the body, and looks up the recorded request by
 * its index. Responses are handed out in the order they were queued, one per connection. open
 * comes before each transfer, also when the same object is used again. Asynchronous transfers go
 * on after get returns, so their end is polled or read for, while those after setAsync(false, ...)
 * are over by then.
 */
#include "nyhttprequest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "thread_test_support.h"

using namespace nystl;

namespace {

// The in-test server is reached directly even where the environment names a
// proxy; set before main, while no thread can read the environment.
const int kNoProxy = setenv("no_proxy", "127.0.0.1,localhost", 1);

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1: it records each
// request (head and body) and answers with the scripted response. A response
// may hold a pause marker: the server stops there until `resume` opens.
class TestServer {
public:
    // The marker is cut out by serve and never reaches the client. Its control bytes keep it apart
    // from the text of the scripted bodies.
    static constexpr const char* kPause = "\x01PAUSE\x01";

    // The socket is listening and port is filled before the constructor returns, so a client may
    // connect at once and wait in the backlog. The thread starts in the body rather than in the
    // initialiser list because it uses the mutex and the lists, which are declared after thread_.
    TestServer() {
        fd_ = nytest::tcp_listener(&port);
        thread_ = std::thread([this] { loop(); });
    }
    // The order matters: the gate is opened first so that a paused serve can go on, then stop_ is
    // set, then shutdown wakes a blocked accept. Joining before these steps could wait without
    // end.
    ~TestServer() {
        resume.release();
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }

    // Queues one response for one connection. When the queue is empty, serve answers 204 with no
    // body.
    void respond(const std::string& r) {
        std::lock_guard<std::mutex> g(m_);
        responses_.push_back(r);
    }
    // Waits until request number i, counted from 0, has been recorded, and returns a copy made
    // under the lock. If it does not come in time the result is an empty string, so the caller's
    // comparisons fail instead of reading past the list.
    std::string request(size_t i) {
        nytest::eventually([&] {
            std::lock_guard<std::mutex> g(m_);
            return requests_.size() > i;
        });
        std::lock_guard<std::mutex> g(m_);
        return i < requests_.size() ? requests_[i] : std::string();
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    uint16_t port = 0;
    nytest::Gate resume;

private:
    void loop() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            // The usual way out: the destructor has shut the listening socket down.
            if (c < 0) return;
            // A client that goes silent can hold the single server thread for 20 seconds per
            // receive at most.
            nytest::set_recv_timeout(c, 20000);
            serve(c);
            close(c);
        }
    }

    void serve(int c) {
        std::string in;
        char buf[4096];
        size_t headEnd;
        // The whole input is searched again after each receive, because the blank line may arrive
        // split between two of them.
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string head = in.substr(0, headEnd + 4);
        size_t length = 0;
        // Header names are compared without regard to case. Lowering works byte for byte, so an
        // offset found in the copy is also valid in head.
        std::string lower = head;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = lower.find("content-length:");
        // Skips the 15 characters of the name and its colon. stoul passes over the blank and stops
        // at the line end, so "Content-Length: 5" gives 5.
        if (cl != std::string::npos) length = std::stoul(head.substr(cl + 15));
        // A client that asked for this holds its body back until the interim answer comes, or
        // until it tires of waiting. The 25 is the length of the literal.
        if (lower.find("expect: 100-continue") != std::string::npos) nytest::send_all(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        // Body bytes that came along with the head are already in the input and count towards the
        // length. A body that breaks off is still recorded, as far as it came.
        while (in.size() < headEnd + 4 + length) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string response;
        {
            std::lock_guard<std::mutex> g(m_);
            // Recorded before anything of the final response is sent, so a client that has read
            // its response finds the request in the list.
            requests_.push_back(in);
            if (!responses_.empty()) {
                response = responses_.front();
                responses_.erase(responses_.begin());
            }
        }
        if (response.empty()) response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
        size_t pause = response.find(kPause);
        if (pause != std::string::npos) {
            // Sends what stands before the marker, waits for the gate, then leaves the remainder
            // to the send below. With "ab", marker, "cdefghij" the client sees "ab" and then
            // silence.
            nytest::send_all(c, response.data(), pause);
            resume.wait();
            response = response.substr(pause + std::strlen(kPause));
        }
        nytest::send_all(c, response.data(), response.size());
        // Connection: close lets the client read to the end of the stream.
        shutdown(c, SHUT_WR);
        // Reads until the client closes. Closing a socket with unread input can reset the
        // connection, and the client could then lose the end of the response.
        while (recv(c, buf, sizeof(buf), 0) > 0) {
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> responses_;
    std::vector<std::string> requests_;
};

// Collects the body until readData returns 0. That happens at the end of the body but also after a
// failure, so callers that care check lastResult as well.
std::string read_all(nyHttpRequest& r, uint32_t step = 4096) {
    std::string out;
    std::vector<char> buf(step);
    while (uint32_t n = r.readData(buf.data(), step)) out.append(buf.data(), n);
    return out;
}

// States the exact length and announces the close, since the server handles one request per
// connection.
std::string ok_response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Fields become an encoded query string in length-then-bytes order; header
// lines, cookie and user agent travel with the request.
TEST(HttpRequest, GetWithEncodedQueryHeadersAndCookies) {
    TestServer server;
    server.respond(ok_response("hello world"));
    server.respond(ok_response(""));
    nyHttpRequest r;
    // The names are chosen to show the order: "b" comes before "aa" because it is shorter,
    // although plain byte order would put "aa" first.
    r.putField("b", "2");
    r.putField("aa", "1");
    r.putField("x y", "a&b=c");
    EXPECT_TRUE(r.putHeader("X-Test: yes"));
    // A line break inside the value would smuggle in a second header line, so the whole line must
    // be refused. The search for X-Injected below confirms that nothing of it was sent.
    EXPECT_FALSE(r.putHeader("X-Bad: a\r\nX-Injected: 1"));
    r.setCookie("k=v");
    r.setUserAgent("quarn-test/1");
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/p").c_str(), false));
    EXPECT_EQ(r.getResponseCode(), 200);
    EXPECT_EQ(r.getContentLength(), 11);
    EXPECT_EQ(read_all(r), "hello world");
    std::string req = server.request(0);
    // Inside names and values the blank, "&" and "=" become %20, %26 and %3D, while the separators
    // between fields stay bare.
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /p?b=2&aa=1&x%20y=a%26b%3Dc HTTP/1.1");
    EXPECT_NE(req.find("\r\nX-Test: yes\r\n"), std::string::npos);
    EXPECT_EQ(req.find("X-Injected"), std::string::npos);
    EXPECT_NE(req.find("\r\nCookie: k=v\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nUser-Agent: quarn-test/1\r\n"), std::string::npos);

    // Without fields the URL goes unchanged.
    r.removeField("b");
    r.removeField("aa");
    r.removeField("x y");
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/q").c_str(), false));
    EXPECT_EQ(read_all(r), "");
    req = server.request(1);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /q HTTP/1.1");
}

TEST(HttpRequest, MultipartPostWithLimitedStreamPart) {
    TestServer server;
    server.respond(ok_response("done"));
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    nyByteStream stream;
    stream.write(content.data(), static_cast<uint32_t>(content.size()));
    nyHttpRequest r;
    r.putField("title", "a note");
    // The name sent to the server loses its directories at both kinds of slash, leaving data.bin.
    // The last argument limits the part to 100 of the stream's 1000 bytes.
    ASSERT_TRUE(r.putStreamPart("upload", "dir/sub\\data.bin", &stream, 100));
    EXPECT_FALSE(r.putStreamPart("none", "x", nullptr, 0));
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.post(server.url("/form").c_str(), false, nullptr, 0, false));
    EXPECT_EQ(r.getResponseCode(), 200);
    EXPECT_EQ(read_all(r), "done");
    std::string req = server.request(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /form HTTP/1.1");
    EXPECT_NE(req.find("multipart/form-data; boundary="), std::string::npos);
    EXPECT_NE(req.find("name=\"title\"\r\n\r\na note\r\n"), std::string::npos);
    size_t part = req.find("name=\"upload\"; filename=\"data.bin\"");
    ASSERT_NE(part, std::string::npos);
    // Steps over the part's remaining header lines and the blank line to the first content byte.
    size_t body = req.find("\r\n\r\n", part) + 4;
    // Exactly the first 100 bytes, then the closing boundary line.
    EXPECT_EQ(req.substr(body, 100), content.substr(0, 100));
    EXPECT_EQ(req.substr(body + 100, 4), "\r\n--");
    EXPECT_TRUE(r.removeStreamField("upload"));
    // The second removal finds nothing, so the first one took the part out.
    EXPECT_FALSE(r.removeStreamField("upload"));
}

TEST(HttpRequest, RawBodyReplacesTheEarlierOne) {
    TestServer server;
    server.respond(ok_response("1"));
    server.respond(ok_response("2"));
    nyHttpRequest r;
    ASSERT_TRUE(r.open());
    // The first body is longer on purpose: if any of its 19 bytes or its length survived, the
    // 5-byte request that follows would show it.
    ASSERT_TRUE(r.post(server.url("/a").c_str(), false, "a longer first body", 19, true));
    EXPECT_EQ(read_all(r), "1");
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.post(server.url("/b").c_str(), false, "hello", 5, true));
    EXPECT_EQ(read_all(r), "2");
    std::string req = server.request(1);
    EXPECT_NE(req.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - 5), "hello");
}

// A body without declared length, read through a small buffer a little at a time.
TEST(HttpRequest, ChunkedReadingOfResponseWithoutLength) {
    TestServer server;
    std::string body;
    for (int i = 0; i < 50000; ++i) body.push_back(static_cast<char>('0' + i % 10));
    server.respond("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    nyHttpRequest r;
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/big").c_str(), false));
    // Without a Content-Length header the length is reported as -1, which keeps it apart from an
    // empty body.
    EXPECT_EQ(r.getContentLength(), -1);
    // With true the call has to wait for body bytes; a count taken at once could still be 0.
    EXPECT_GT(r.available(true), 0);
    // A buffer of 10 bytes needs at least 5000 reads for this body, so data must be kept in order
    // between calls.
    EXPECT_EQ(read_all(r, 10), body);
    EXPECT_EQ(r.readData(nullptr, 0), 0u);
    // With no declared length, the server's close is the regular end of the body and not an error.
    EXPECT_EQ(r.lastResult(), 0);
}

// Cancel wakes a reader blocked in readData and returns once the transfer
// has ended; a new transfer can follow.
TEST(HttpRequest, CancelDuringTransfer) {
    TestServer server;
    server.respond("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nfirst" + std::string(TestServer::kPause) +
                   "restrestrestrest");
    server.respond(ok_response("after"));
    nyHttpRequest r;
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/slow").c_str(), false));
    char buf[64];
    // Returns the bytes that are there instead of waiting to fill all 64.
    uint32_t n = r.readData(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n), "first");
    // Starts at a value that readData cannot be expected to return, so the 0 checked later must
    // come from the reader thread.
    std::atomic<uint32_t> blocked{99};
    std::thread reader([&] { blocked = r.readData(buf, sizeof(buf)); });
    // Gives the reader time to block inside readData. Should it be late, the cancelled transfer
    // still has to give it 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The server is still standing at its pause marker, so nothing but the cancel can end the
    // wait. The join below would hang if the reader were not woken.
    r.cancel();
    reader.join();
    EXPECT_EQ(blocked.load(), 0u);
    EXPECT_FALSE(r.isRunning());
    EXPECT_EQ(r.readData(buf, sizeof(buf)), 0u);
    // The server takes one connection at a time and is still inside the cancelled one. Until the
    // gate opens it cannot accept the next request.
    server.resume.release();
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/next").c_str(), false));
    EXPECT_EQ(read_all(r), "after");
}

TEST(HttpRequest, SynchronousWithListener) {
    // Records each callback. Its fields need no lock, as they are read after the synchronous get
    // has returned.
    struct Listener final : nyHttpRequestListener {
        int code = 0;
        uint64_t length = 0;
        std::string data;
        int completes = 0;
        bool ok = false;
        void onResponseCode(nyHttpRequest*, int c) override { code = c; }
        void onContentLength(nyHttpRequest*, uint64_t l) override { length = l; }
        bool onData(nyHttpRequest*, const void* d, uint64_t n) override {
            data.append(static_cast<const char*>(d), n);
            return true;
        }
        void onComplete(nyHttpRequest*, bool o) override {
            completes++;
            ok = o;
        }
    } listener;
    TestServer server;
    server.respond("HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nmade");
    nyHttpRequest r;
    r.setAsync(false, &listener);
    r.setTimeout(20000);
    ASSERT_TRUE(r.open());
    // Returns after onComplete, so the checks below need no waiting.
    ASSERT_TRUE(r.get(server.url("/s").c_str(), false));
    EXPECT_EQ(listener.code, 201);
    EXPECT_EQ(listener.length, 4u);
    EXPECT_EQ(listener.data, "made");
    EXPECT_EQ(listener.completes, 1);
    EXPECT_TRUE(listener.ok);
    EXPECT_EQ(r.getResponseCode(), 201);
    char buf[4];
    // With a listener the body went to onData, and nothing is kept for readData.
    EXPECT_EQ(r.readData(buf, 4), 0u);
}

// A refused connection ends the transfer with an error, and the result
// queries do not wait for a response that never comes.
TEST(HttpRequest, FailedTransferEnds) {
    // free_port closes its socket again, so nothing listens on this port and the connection is
    // refused.
    uint16_t dead = nytest::free_port();
    nyHttpRequest r;
    ASSERT_TRUE(r.open());
    // An asynchronous get reports that the transfer was started, so it succeeds here; the failure
    // shows up later in lastResult.
    ASSERT_TRUE(r.get(("http://127.0.0.1:" + std::to_string(dead) + "/").c_str(), false));
    EXPECT_EQ(r.getResponseCode(), 0);
    char buf[8];
    EXPECT_EQ(r.readData(buf, sizeof(buf)), 0u);
    // The reader can learn of the end a moment before the transfer stops counting as running,
    // hence the polling.
    EXPECT_TRUE(nytest::eventually([&] { return !r.isRunning(); }));
    EXPECT_NE(r.lastResult(), 0);
}

// Through a proxy the request line carries the whole URL; cookie files are
// read before and written after the transfer.
TEST(HttpRequest, ProxyAndCookieFiles) {
    TestServer server;
    server.respond("HTTP/1.1 200 OK\r\nSet-Cookie: fresh=yes; Path=/\r\nContent-Length: 2\r\n\r\nok");
    std::string dir = ::testing::TempDir();
    std::string in = dir + "/quarn_cookies_in.txt", out = dir + "/quarn_cookies_out.txt";
    {
        FILE* f = std::fopen(in.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // One cookie as a tab-separated line: domain, subdomain flag, path, secure flag, expiry,
        // name and value. The domain matches the host requested below, so the cookie must be sent.
        std::fputs("far.invalid\tFALSE\t/\tFALSE\t0\tstored\tone\n", f);
        std::fclose(f);
    }
    // Removes a file left by an earlier run, which could otherwise pass for this one's output.
    std::remove(out.c_str());
    {
        // The request lives in its own block, so the output file is opened after its destructor
        // has run and is complete by then.
        nyHttpRequest r;
        ASSERT_TRUE(r.setProxy("127.0.0.1", server.port, nyHttpRequest::PROXY_HTTP));
        r.setCookieInputFile(in.c_str());
        r.setCookieOutputFile(out.c_str());
        ASSERT_TRUE(r.open());
        // Names under .invalid never resolve, so the request can reach the server only if the
        // client leaves the name to the proxy.
        ASSERT_TRUE(r.get("http://far.invalid/page", false));
        EXPECT_EQ(read_all(r), "ok");
        std::string req = server.request(0);
        EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://far.invalid/page HTTP/1.1");
        EXPECT_NE(req.find("Cookie: stored=one"), std::string::npos);
    }
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    // Name and value are the last two fields of a cookie line, separated by a tab.
    EXPECT_NE(std::string(buf, n).find("fresh\tyes"), std::string::npos);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The time-out bounds the whole transfer: a server that stops sending ends it
// with an error instead of a wait without end.
TEST(HttpRequest, TimeoutEndsStalledTransfer) {
    TestServer server;
    server.respond("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab" + std::string(TestServer::kPause) + "cdefghij");
    nyHttpRequest r;
    // Limits the transfer to 300 ms, while the server stays at its marker until the test releases
    // it.
    r.setTimeout(300);
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/stall").c_str(), false));
    // The two bytes that came before the stall are still delivered; after them the time-out ends
    // the reading.
    EXPECT_EQ(read_all(r), "ab");
    EXPECT_TRUE(nytest::eventually([&] { return !r.isRunning(); }));
    EXPECT_NE(r.lastResult(), 0);
    server.resume.release();
}

// Query values are encoded once: every byte outside the unreserved set
// becomes %XX, except a '%' that already starts an escape.
TEST(HttpRequest, QueryValuesAreEncodedOnce) {
    struct Case {
        const char* value;
        const char* query;
    };
    // A "%" is kept only before two hexadecimal digits: "%2f" passes unchanged and keeps its case,
    // while "100%", "%zz" and "%2" get %25. The last value is one accented letter in UTF-8, whose
    // two bytes are encoded separately.
    const Case cases[] = {
        {"a b&c", "v=a%20b%26c"},      {"a%20b", "v=a%20b"},  {"100%", "v=100%25"},
        {"%zz", "v=%25zz"},            {"%2", "v=%252"},      {"%2f%2F", "v=%2f%2F"},
        {"x=y#z", "v=x%3Dy%23z"},      {"~-._", "v=~-._"},    {"\xC3\xA9", "v=%C3%A9"},
    };
    TestServer server;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) server.respond(ok_response(""));
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].value);
        // Putting a field again replaces its value, so each query holds a single "v".
        r.putField("v", cases[i].value);
        ASSERT_TRUE(r.open());
        ASSERT_TRUE(r.get(server.url("/e").c_str(), false));
        std::string req = server.request(i);
        EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /e?" + std::string(cases[i].query) + " HTTP/1.1");
    }
    EXPECT_TRUE(r.removeField("v"));
    // One removal was enough, although the field was put once for each case.
    EXPECT_FALSE(r.removeField("v"));
}

// A synchronous transfer without listener keeps the body for readData and
// available, until the next transfer.
TEST(HttpRequest, SynchronousTransferKeepsTheBody) {
    TestServer server;
    std::string body(100000, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    server.respond(ok_response(body));
    server.respond(ok_response("second"));
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/k").c_str(), false));
    EXPECT_EQ(r.lastResult(), 0);
    EXPECT_EQ(r.getResponseCode(), 200);
    // The synchronous get has already stored the whole body, so waiting and not waiting give the
    // same count.
    EXPECT_EQ(r.available(false), 100000);
    EXPECT_EQ(r.available(true), 100000);
    char head[7];
    EXPECT_EQ(r.readData(head, 7), 7u);
    EXPECT_EQ(r.available(false), 100000 - 7);
    // The 7 bytes are followed by the other 99993, read in steps of 999. This does not divide
    // evenly, so the final read is a short one.
    EXPECT_EQ(std::string(head, 7) + read_all(r, 999), body);
    EXPECT_EQ(r.available(true), 0);
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.get(server.url("/k2").c_str(), false));
    // The second body alone comes back; nothing of the first may stand before it.
    EXPECT_EQ(read_all(r), "second");
    r.reset();
    EXPECT_EQ(r.readData(head, 7), 0u);
}

namespace {

// Peak resident memory of the process in KiB, after resetting the peak.
long resident_peak_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 when the file has no such line, and callers treat it as not measured.
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// Writing 5 to this file makes Linux set the peak back to the current resident size. Without that,
// the peak of an earlier test could hide the growth measured here.
bool reset_resident_peak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    bool ok = std::fputs("5", f) >= 0;
    // The text is buffered, so a refused write may show only when fclose flushes it. The file is
    // closed in either case.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// A body larger than what a synchronous transfer keeps ends the transfer
// with a write error; nothing is kept and memory stays bounded.
TEST(HttpRequest, SynchronousBodyOverTheLimitAborts) {
    // 200 MiB, or 3200 of the 64 KiB blocks sent below.
    constexpr uint64_t kBody = uint64_t(200) << 20;
    uint16_t port = 0;
    int fd = nytest::tcp_listener(&port);
    std::atomic<uint64_t> sent{0};
    // A server of its own, because TestServer would need the whole response as a string, and that
    // memory would count in the measured peak.
    std::thread server([&] {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        nytest::set_recv_timeout(c, 20000);
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
        nytest::send_all(c, head.data(), head.size());
        std::vector<char> block(1 << 16, 'z');
        // Until the client gives up (or the whole body went).
        while (sent < kBody && nytest::send_all(c, block.data(), block.size())) sent += block.size();
        close(c);
    });
    bool measured = reset_resident_peak();
    long before = resident_peak_kib();
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    r.setTimeout(60000);
    ASSERT_TRUE(r.open());
    // The outcome is judged by lastResult below, not by the return value.
    r.get(("http://127.0.0.1:" + std::to_string(port) + "/huge").c_str(), false);
    long peak = resident_peak_kib();
    // The thread uses fd and sent, so it is joined before the socket is closed and the count is
    // checked.
    server.join();
    close(fd);
    EXPECT_NE(r.lastResult(), 0);
    EXPECT_EQ(r.available(true), 0);
    char b[8];
    EXPECT_EQ(r.readData(b, sizeof b), 0u);
    // Fewer bytes than announced went out, so the client broke off instead of reading on and
    // throwing the rest away.
    EXPECT_LT(sent.load(), kBody);
    // The checkers keep freed blocks resident (quarantine) or shadow every
    // byte touched: resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    measured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    measured = false;
#endif
#endif
    // Compared only where both readings worked. While the last doubling copies, 32 and 64 MiB may
    // be resident together; these 96 MiB still lie below the bound of 150.
    if (measured && before > 0 && peak > 0) {
        // The kept part grows to the limit (64 MiB) by doubling; without the
        // limit the body alone would take 200 MiB.
        EXPECT_LT(peak - before, 150L * 1024) << "peak grew from " << before << " KiB to " << peak << " KiB";
    }
}

// Without setProxy no proxy is used, also where the environment names one;
// with a user the proxy gets its login.
TEST(HttpRequest, ProxyOnlyWhenSetAndWithItsLogin) {
    TestServer server;
    server.respond(ok_response("direct"));
    server.respond(ok_response("proxied"));
    // Nothing listens here, so a transfer that followed the environment's proxy would be refused
    // instead of returning "direct".
    uint16_t dead = nytest::free_port();
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(dead);
    const char* keptNoProxy = std::getenv("no_proxy");
    // Copied into a string, since the pointer from getenv may not outlive the unsetenv below.
    // Later the pointer is only compared with null.
    std::string noProxy = keptNoProxy ? keptNoProxy : "";
    unsetenv("no_proxy");
    setenv("http_proxy", proxyUrl.c_str(), 1);
    setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
    setenv("ALL_PROXY", proxyUrl.c_str(), 1);
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    ASSERT_TRUE(r.open());
    // A failure here does not leave the test, so the lines below still restore the environment for
    // the tests that follow.
    EXPECT_TRUE(r.get(server.url("/d").c_str(), false));
    EXPECT_EQ(r.lastResult(), 0);
    EXPECT_EQ(read_all(r), "direct");
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    if (keptNoProxy) setenv("no_proxy", noProxy.c_str(), 1);

    ASSERT_TRUE(r.setProxy("127.0.0.1", server.port, nyHttpRequest::PROXY_HTTP, "user", "pw"));
    ASSERT_TRUE(r.open());
    EXPECT_TRUE(r.get("http://far.invalid/x", false));
    EXPECT_EQ(read_all(r), "proxied");
    std::string req = server.request(1);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://far.invalid/x HTTP/1.1");
    // The Basic scheme sends user and password joined by a colon, here user:pw, in Base64.
    EXPECT_NE(req.find("\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos);
}

// Parts are sent from their start by every post; a part the request adopted
// is freed by it; a file part without a name of its own is announced by the
// file's name.
TEST(HttpRequest, PartsResentFromTheirStart) {
    TestServer server;
    server.respond(ok_response("1"));
    server.respond(ok_response("2"));
    std::string path = ::testing::TempDir() + "/quarn_part_source.txt";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("file bytes", f);
        std::fclose(f);
    }
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    // The request owns the stream once it is adopted, so the test does not delete it.
    auto* owned = new nyByteStream;
    owned->write("adopted bytes", 13);
    ASSERT_TRUE(r.adoptStreamPart("mem", "dir/m.bin", owned, 0));
    EXPECT_FALSE(r.adoptStreamPart("none", "x", nullptr, 0));
    // With null as the name, the part is announced by the last component of the path.
    ASSERT_TRUE(r.putFileField("file", path.c_str(), nullptr));
    // The second round is the real check: a stream left at its end by the first post would send an
    // empty part.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.open());
        ASSERT_TRUE(r.post(server.url("/f").c_str(), false, nullptr, 0, false));
        EXPECT_EQ(r.lastResult(), 0);
        std::string req = server.request(i);
        EXPECT_NE(req.find("name=\"mem\"; filename=\"m.bin\""), std::string::npos) << i;
        EXPECT_NE(req.find("\r\n\r\nadopted bytes\r\n"), std::string::npos) << i;
        EXPECT_NE(req.find("name=\"file\"; filename=\"quarn_part_source.txt\""), std::string::npos) << i;
        EXPECT_NE(req.find("\r\n\r\nfile bytes\r\n"), std::string::npos) << i;
    }
    EXPECT_TRUE(r.removeStreamField("mem"));
    std::remove(path.c_str());
}

namespace {

// `openssl s_server` on 127.0.0.1 with a self-signed certificate made for
// the test; its -www page answers every GET with 200.
class TlsServer {
public:
    // Makes the key and certificate, starts the server as a child process and waits until it
    // answers. If the openssl command fails, the constructor returns early with ready false and
    // pid_ at -1, and the destructor then has no process to stop.
    TlsServer() {
        // The process id keeps test programs that run side by side out of each other's directory.
        dir_ = ::testing::TempDir() + "/quarn_tls_" + std::to_string(getpid());
        std::string make = "mkdir -p '" + dir_ + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                           "-nodes -subj /CN=localhost -days 1 -keyout '" + dir_ + "/key.pem' -out '" + dir_ +
                           "/cert.pem' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        port = nytest::free_port();
        // The strings are built before the fork, so the child need not allocate. Another thread
        // might hold the allocator's lock at that moment, and in the child nobody would release
        // it.
        std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem", accept = "127.0.0.1:" + std::to_string(port);
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
                   key.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit ends the child without running the test
            // program's exit handlers or flushing its copied output buffers.
            _exit(127);
        }
        // Ready once it accepts connections.
        ready = pid_ > 0 && nytest::eventually([&] {
            int c = nytest::tcp_client(port);
            // Refused while the server is still starting, so the polling tries again.
            if (c < 0) return false;
            close(c);
            return true;
        });
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Collects the child so that no zombie stays behind, and makes sure it has ended
            // before its directory is deleted.
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    uint16_t port = 0;
    bool ready = false;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace

// Certificates are checked unless the request is made insecure: a
// self-signed server fails the check, and passes with both checks off.
TEST(HttpRequest, InsecureTurnsTheCertificateChecksOff) {
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command here";
    TlsServer server;
    ASSERT_TRUE(server.ready);
    std::string url = "https://127.0.0.1:" + std::to_string(server.port) + "/";
    nyHttpRequest r;
    r.setAsync(false, nullptr);
    r.setTimeout(20000);
    ASSERT_TRUE(r.open());
    r.get(url.c_str(), false);
    // The handshake fails on the unknown issuer before any HTTP is exchanged, so there is an error
    // and the response code stays 0.
    EXPECT_NE(r.lastResult(), 0);
    EXPECT_EQ(r.getResponseCode(), 0);
    ASSERT_TRUE(r.open());
    // Same object and same server; only the insecure flag differs, so the success must come from
    // it.
    r.get(url.c_str(), true);
    EXPECT_EQ(r.lastResult(), 0);
    EXPECT_EQ(r.getResponseCode(), 200);
    EXPECT_GT(r.available(false), 0);
}
