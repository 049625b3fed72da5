// Debugging whole programs: compiled by brask, packed into brvld (-ce -dbg)
// and into brvmd (the image and its length appended), run with the debugger
// option, and spoken to by the test debugger over 127.0.0.1 or the named
// pipes numbered 33276 through the attach file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "debug_client.h"

#ifdef QUARN_SHELL_TESTS
namespace {

using debugtest::DebugClient;
using debugtest::Frame;

std::string sourcePath(const char* name) { return std::string(QUARN_TEST_DATA) + "/runtime/debug/data/" + name; }

int runCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A program running with its standard input and output on pipes.
struct Process {
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string out;
    // A program that ends the process from inside its load is never torn
    // down: what it still holds then is no leak.
    bool endsWithoutTeardown = false;

    bool start(const std::vector<std::string>& argv) {
        // A program that has ended does not take the last line of input.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], outPipe[2];
        if (::pipe(in) != 0 || ::pipe(outPipe) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(outPipe[1], 1);
            ::close(in[1]);
            ::close(outPipe[0]);
            if (endsWithoutTeardown) ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(outPipe[1]);
        input = in[1];
        output = outPipe[0];
        return pid > 0;
    }
    // Reads what the program wrote within the time.
    void readFor(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            if (left <= 0) return;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return;
            char chunk[512];
            ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n <= 0) return;
            out.append(chunk, size_t(n));
        }
    }
    bool waitOutput(const std::string& text, int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) readFor(50);
        return out.find(text) != std::string::npos;
    }
    void endInput() {
        if (input >= 0) {
            (void)!::write(input, "\n", 1);
            ::close(input);
        }
        input = -1;
    }
    int wait() {
        endInput();
        readFor(0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        if (output >= 0) {
            char chunk[512];
            ssize_t n;
            while ((n = ::read(output, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(n));
            ::close(output);
        }
        output = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Process() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
};

class ShellDebugging : public ::testing::TestWithParam<const char*> {
protected:
    std::string work;
    void SetUp() override {
        char dir[] = "/tmp/quarn-debug-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        work = dir;
    }
    void TearDown() override { runCommand("rm -rf " + work); }

    // The program packed into the shell of the test's parameter.
    std::string build(const char* source) {
        std::string src = sourcePath(source), exe = work + "/" + source + "-" + GetParam();
        std::string brask = QUARN_BRASK_BIN;
        if (std::string(GetParam()) == "brvld") {
            EXPECT_EQ(runCommand(brask + " -ce " + src + " -w -dbg -o " + exe), 0);
            return exe;
        }
        std::string image = exe + ".img";
        EXPECT_EQ(runCommand(brask + " -c " + src + " -w -o " + image), 0);
        std::ifstream shell(std::string(QUARN_BIN_DIR) + "/darwin/x86_64/brvmd.bsh", std::ios::binary);
        std::ifstream img(image, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(shell)), {});
        std::string imageBytes((std::istreambuf_iterator<char>(img)), {});
        uint64_t length = imageBytes.size();
        bytes += imageBytes + std::string(reinterpret_cast<const char*>(&length), 8);
        std::ofstream(exe, std::ios::binary) << bytes;
        ::chmod(exe.c_str(), 0755);
        return exe;
    }
};

// What the session program sends once it runs, in order.
void expectProgramEvents(DebugClient& c) {
    Frame f;
    const char* messages[] = {R"({"message":"hi"})", R"({"message":"nilptr"})"};
    for (const char* m : messages) {
        ASSERT_TRUE(c.nextFrame(f));
        EXPECT_EQ(f.code, 26);
        EXPECT_EQ(f.value, -1);
        EXPECT_EQ(f.payload, m);
    }
    const char* logs[][2] = {{R"({"content":"up","tag":"net","time":")", R"(","thread":"MainThread","level":8})"},
                             {R"({"content":"nilptr","tag":"nilptr","time":")", R"(","thread":"MainThread","level":8})"}};
    for (auto& l : logs) {
        ASSERT_TRUE(c.nextFrame(f));
        EXPECT_EQ(f.code, 21);
        EXPECT_EQ(f.payload.rfind(l[0], 0), 0u) << f.payload;
        EXPECT_NE(f.payload.find(l[1]), std::string::npos) << f.payload;
    }
}

TEST_P(ShellDebugging, OverTcpNothingRunsBeforeTheGreetingAndGo) {
    std::string exe = build("session.brs");
    int port = debugtest::freePort();
    Process p;
    ASSERT_TRUE(p.start({exe, "a", "-kdbn:" + std::to_string(port)}));
    DebugClient c;
    ASSERT_TRUE(c.connectTcp(port));
    p.readFor(200);
    EXPECT_EQ(p.out, "");
    // The exact answer, then the thread list (the main thread registers
    // only once it runs).
    std::string threads;
    ASSERT_TRUE(c.greetAndList(&threads));
    EXPECT_EQ(threads, R"({"error":0,"threads":[],"action":0})");
    Frame f;
    // The image is loaded: the program waits for go.
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 24);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.payload, "");
    p.readFor(200);
    EXPECT_EQ(p.out, "");
    ASSERT_TRUE(c.sendFrame(24, 0));
    expectProgramEvents(c);
    ASSERT_TRUE(p.waitOutput("the last: a\n"));
    EXPECT_EQ(p.out, "started\n2 arguments, the last: a\n");
    EXPECT_EQ(p.wait(), 7);
    // The connection closes with the program.
    EXPECT_TRUE(c.closedByPeer());
}

TEST_P(ShellDebugging, ModuleMessagesReachTheDebugger) {
    std::string exe = build("missing_module.brs");
    int port = debugtest::freePort();
    Process p;
    p.endsWithoutTeardown = true;
    ASSERT_TRUE(p.start({exe, "-kdbn:" + std::to_string(port)}));
    DebugClient c;
    ASSERT_TRUE(c.connectTcp(port));
    ASSERT_TRUE(c.greet());
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 1);
    std::vector<std::string> messages;
    while (c.waitFor(26, f, 5000)) messages.push_back(f.payload);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], R"({"message":"加载模块:[quarnnosuchmodule]..."})");
    EXPECT_EQ(messages.back().rfind(R"({"message":"无法启动程序,因为计算机中丢失 )", 0), 0u) << messages.back();
    EXPECT_EQ(p.wait(), 1);
}

TEST_P(ShellDebugging, WithoutAnOptionThereIsNoAttachFile) {
    std::string exe = build("session.brs");
    Process p;
    ASSERT_TRUE(p.start({exe, "a"}));
    ASSERT_TRUE(p.waitOutput("the last: a\n"));
    struct stat st;
    std::string attach = "/tmp/kdbg_attach_" + std::to_string(p.pid);
    EXPECT_NE(::lstat(attach.c_str(), &st), 0);
    EXPECT_EQ(p.wait(), 7);
}

// The attach file and the pipes numbered 33276 are shared by every test
// that uses them: CTest runs them one at a time.
TEST_P(ShellDebugging, ADebuggerAttachesThroughTheAttachFile) {
    std::string exe = build("session.brs");
    ASSERT_TRUE(DebugClient::makePipes(33276));
    Process p;
    ASSERT_TRUE(p.start({exe, "a", "-kdbg:0"}));
    std::string attach = "/tmp/kdbg_attach_" + std::to_string(p.pid);
    struct stat st {};
    for (int i = 0; i < 500 && ::lstat(attach.c_str(), &st) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::lstat(attach.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Loaded, and waiting for a debugger.
    p.readFor(200);
    EXPECT_EQ(p.out, "");
    int wake = -1;
    for (int i = 0; i < 500 && wake < 0; ++i) {
        wake = ::open(attach.c_str(), O_WRONLY | O_NONBLOCK);
        if (wake < 0) ::usleep(10000);
    }
    ASSERT_GE(wake, 0);
    ::close(wake);
    DebugClient c;
    ASSERT_TRUE(c.openPipes(33276));
    // Completing the greeting lets the program go without command 24.
    ASSERT_TRUE(c.greet());
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 1);
    expectProgramEvents(c);
    ASSERT_TRUE(p.waitOutput("the last: a\n"));
    EXPECT_EQ(p.wait(), 7);
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_NE(::lstat(attach.c_str(), &st), 0);
    DebugClient::removePipes(33276);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellDebugging, ::testing::Values("brvld", "brvmd"));

}  // namespace
#endif
