// Debugging whole programs: compiled by brask, packed into brvld (-ce -dbg)
// and into brvmd (the image and its length appended), run with the debugger
// option, and spoken to by the test debugger over 127.0.0.1 or the named
// pipes numbered 33276 through the attach file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "debug_client.h"
#include "nyjson.h"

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

// The next frame that is no thread event nor the answer to a resume.
bool nextProgramFrame(DebugClient& c, Frame& f) {
    while (c.nextFrame(f)) {
        if (f.code != 1 && f.code != 2) return true;
    }
    return false;
}

// What the session program sends once it runs, in order (thread events
// between them aside).
void expectProgramEvents(DebugClient& c) {
    Frame f;
    const char* messages[] = {R"({"message":"hi"})", R"({"message":"nilptr"})"};
    for (const char* m : messages) {
        ASSERT_TRUE(nextProgramFrame(c, f));
        EXPECT_EQ(f.code, 26);
        EXPECT_EQ(f.value, -1);
        EXPECT_EQ(f.payload, m);
    }
    const char* logs[][2] = {{R"({"content":"up","tag":"net","time":")", R"(","thread":"MainThread","level":8})"},
                             {R"({"content":"nilptr","tag":"nilptr","time":")", R"(","thread":"MainThread","level":8})"}};
    for (auto& l : logs) {
        ASSERT_TRUE(nextProgramFrame(c, f));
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
    // Over TCP the main thread stops at the program's entry first.
    int32_t mainId = 0;
    while (mainId == 0 && c.nextFrame(f)) {
        if (f.code == 1 && f.payload.find(R"("action":8)") != std::string::npos) mainId = f.value;
    }
    ASSERT_NE(mainId, 0);
    p.readFor(200);
    EXPECT_EQ(p.out, "");
    ASSERT_TRUE(c.sendFrame(2, mainId));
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

// ---- execution control over TCP ------------------------------------------------------------------------------

// A parsed payload, freed with the object.
struct Json {
    JsonItem* root = nullptr;
    explicit Json(const std::string& text) : root(json_parse(text.c_str())) {}
    ~Json() {
        if (root) json_release(root);
    }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
};

const JsonItem* member(const JsonItem* o, const char* key) { return o ? json_member(o, key) : nullptr; }
double number(const JsonItem* o, const char* key, double missing = -12345) {
    const JsonItem* m = member(o, key);
    return m && (m->type & JSON_KIND_MASK) == JSON_NUMBER ? m->valuedouble : missing;
}
std::string text(const JsonItem* o, const char* key) {
    const JsonItem* m = member(o, key);
    return m && (m->type & JSON_KIND_MASK) == JSON_STRING ? m->valuestring : "<none>";
}
int truth(const JsonItem* o, const char* key) {
    const JsonItem* m = member(o, key);
    if (m == nullptr) return -1;
    return (m->type & JSON_KIND_MASK) == JSON_TRUE ? 1 : 0;
}
const JsonItem* firstThread(const Json& event) { return json_array_at(member(event.root, "threads"), 0); }
const JsonItem* stackAt(const JsonItem* thread, int i) { return json_array_at(member(thread, "stack"), i); }
int stackSize(const JsonItem* thread) {
    const JsonItem* s = member(thread, "stack");
    return s ? json_array_size(s) : -1;
}

// The zero-based line of the source whose text holds the marker.
int lineOf(const char* source, const std::string& marker) {
    std::ifstream in(sourcePath(source));
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (line.find("// " + marker) != std::string::npos) return n;
    }
    return -1;
}

using FramePredicate = std::function<bool(const Frame&)>;

// A thread event with the action about one thread parked (or not).
FramePredicate threadEvent(int action, int interrupt, int32_t id = 0) {
    return [=](const Frame& f) {
        if (f.code != 1 || (id != 0 && f.value != id)) return false;
        Json e(f.payload);
        return number(e.root, "action") == action && truth(firstThread(e), "interrupt") == interrupt;
    };
}
FramePredicate reply(uint16_t code) {
    return [=](const Frame& f) { return f.code == code; };
}

class ShellControl : public ShellDebugging {
protected:
    // The program runs a loop until input arrives (lines OUTER, LOOP, BODY);
    // a breakpoint, a step and a pause made while it runs each stop it.
    void loopStopsForABreakpointAStepAndAPause(const char* program);

    Process p;
    DebugClient c;
    int32_t mainId = 0;
    std::string file;
    // Frames read and not matched yet, oldest first: a thread's event may
    // overtake the answer to the command that let it run.
    std::vector<Frame> backlog;

    // Takes frames until each predicate has matched one (in any order),
    // those kept from earlier reads first; the frames matched come back in
    // the predicates' order.
    std::vector<Frame> collect(const std::vector<FramePredicate>& wanted, int ms = 30000) {
        std::vector<Frame> got(wanted.size());
        std::vector<bool> done(wanted.size(), false);
        size_t left = wanted.size();
        auto take = [&](const Frame& f) {
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (!done[i] && wanted[i](f)) {
                    got[i] = f;
                    done[i] = true;
                    --left;
                    return true;
                }
            }
            return false;
        };
        for (auto it = backlog.begin(); it != backlog.end() && left > 0;) {
            it = take(*it) ? backlog.erase(it) : it + 1;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (left > 0) {
            int remaining =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            Frame f;
            if (remaining <= 0 || !c.nextFrame(f, remaining)) {
                ADD_FAILURE() << left << " frames never came" << programState();
                return {};
            }
            if (!take(f)) backlog.push_back(f);
        }
        return got;
    }

    // Whether the program still runs, how it ended and what it wrote: a
    // connection that closes early says no more than that by itself.
    std::string programState() {
        std::string state;
        int status = 0;
        const pid_t ended = p.pid > 0 ? ::waitpid(p.pid, &status, WNOHANG) : 0;
        if (ended == p.pid) {
            state = WIFEXITED(status) ? "; the program ended with " + std::to_string(WEXITSTATUS(status))
                                      : "; the program ended by signal " + std::to_string(WTERMSIG(status));
            p.pid = -1;
        } else {
            state = "; the program still runs";
        }
        p.readFor(100);
        return state + "; it wrote: " + p.out;
    }

    // Starts the program over TCP, lets it go, and takes its stop at the
    // program's entry (no breakpoint asked for it).
    void startStopped(const char* source) {
        std::string exe = build(source);
        int port = debugtest::freePort();
        ASSERT_TRUE(p.start({exe, "-kdbn:" + std::to_string(port)}));
        ASSERT_TRUE(c.connectTcp(port));
        std::string threads;
        ASSERT_TRUE(c.greetAndList(&threads));
        Frame f;
        ASSERT_TRUE(c.waitFor(24, f));
        ASSERT_TRUE(c.sendFrame(24, 0));
        std::vector<Frame> entry = collect({threadEvent(8, 1)});
        ASSERT_EQ(entry.size(), 1u);
        Json e(entry[0].payload);
        const JsonItem* t = firstThread(e);
        EXPECT_EQ(text(t, "name"), "MainThread");
        mainId = int32_t(number(t, "id"));
        EXPECT_EQ(entry[0].value, mainId);
        EXPECT_GE(stackSize(t), 1);
        file = text(stackAt(t, 0), "source");
        EXPECT_NE(file.find(source), std::string::npos) << file;
    }
    void resume(int32_t id) {
        ASSERT_TRUE(c.sendFrame(2, id));
        std::vector<Frame> got = collect({reply(2), threadEvent(0, 0, id)});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].value, id);
        EXPECT_EQ(got[0].payload, R"({"error":0})");
    }
    // Sends the step and answers the stop that ends it.
    std::string step(uint16_t code) {
        EXPECT_TRUE(c.sendFrame(code, mainId));
        std::vector<Frame> got = collect({reply(code), threadEvent(0, 1, mainId)});
        if (got.size() != 2) return "";
        EXPECT_EQ(got[0].payload, R"({"error":0})");
        return got[1].payload;
    }
    std::string breakpoint(const std::string& name, int line, bool set) {
        std::string payload = R"({"file":")" + name + R"(","line":)" + std::to_string(line) +
                              R"(,"set":)" + (set ? "true" : "false") + "}";
        EXPECT_TRUE(c.sendFrame(6, 0, payload));
        std::vector<Frame> got = collect({reply(6)});
        return got.empty() ? "" : got[0].payload;
    }
};

TEST_P(ShellControl, BreakpointsAndSteps) {
    startStopped("control.brs");
    const int call = lineOf("control.brs", "CALL"), call2 = lineOf("control.brs", "CALL2"),
              first = lineOf("control.brs", "TWICE_FIRST");
    auto expected = [&](const std::string& name, int real, int requested, bool set) {
        return R"({"error":)" + std::string(real < 0 ? "-1" : "0") + R"(,"file":")" + name + R"(","realine":)" +
               std::to_string(real) + R"(,"reqline":)" + std::to_string(requested) + R"(,"set":)" +
               (set ? "true" : "false") + "}";
    };
    EXPECT_EQ(breakpoint(file, call, true), expected(file, call, call, true));
    // A blank line inside a function: the line with code before it.
    EXPECT_EQ(breakpoint(file, first + 1, true), expected(file, first, first + 1, true));
    EXPECT_EQ(breakpoint(file, first + 1, false), expected(file, first, first + 1, false));
    // Before the file's first line with code (a comment): that first line.
    {
        Json r(breakpoint(file, 0, true));
        EXPECT_EQ(number(r.root, "error"), 0);
        EXPECT_GE(number(r.root, "realine"), 1);
        EXPECT_LE(number(r.root, "realine"), first);
        int real = int(number(r.root, "realine"));
        EXPECT_EQ(breakpoint(file, 0, false), expected(file, real, 0, false));
    }
    EXPECT_EQ(breakpoint("nosuch.brs", call, true), expected("nosuch.brs", -1, call, true));

    resume(mainId);
    std::vector<Frame> hit = collect({threadEvent(8, 1, mainId)});
    ASSERT_EQ(hit.size(), 1u);
    {
        Json e(hit[0].payload);
        const JsonItem* t = firstThread(e);
        ASSERT_EQ(stackSize(t), 2);
        EXPECT_EQ(number(stackAt(t, 0), "line"), call);
        EXPECT_EQ(text(stackAt(t, 0), "source"), file);
    }
    // Over the call: the next line of the same method.
    {
        Json e(step(4));
        const JsonItem* t = firstThread(e);
        ASSERT_EQ(stackSize(t), 2) << e.root;
        EXPECT_EQ(number(stackAt(t, 0), "line"), call2);
    }
    // Into the call: the callee's first line, its caller on the call line.
    {
        Json e(step(3));
        const JsonItem* t = firstThread(e);
        ASSERT_EQ(stackSize(t), 3);
        EXPECT_EQ(number(stackAt(t, 0), "line"), first);
        EXPECT_EQ(text(stackAt(t, 0), "source"), file);
        EXPECT_GE(number(stackAt(t, 0), "row"), 0);
        EXPECT_EQ(number(stackAt(t, 1), "line"), call2);
        EXPECT_EQ(text(stackAt(t, 1), "source"), file);
    }
    // Out: back in the caller, only after the return.
    {
        Json e(step(5));
        const JsonItem* t = firstThread(e);
        ASSERT_EQ(stackSize(t), 2);
        EXPECT_EQ(number(stackAt(t, 0), "line"), call2);
    }
    EXPECT_EQ(breakpoint(file, call, false), expected(file, call, call, false));
    resume(mainId);
    ASSERT_TRUE(p.waitOutput("d=5\n"));
    EXPECT_EQ(p.wait(), 0);
}

// `new` of a class whose initializers only store constants makes the object
// without entering them while the debugger has nothing in hand; a step into
// it still stops in each initializer, its frame above the caller's.
TEST_P(ShellControl, AStepIntoNewStopsInTheClassInitializers) {
    startStopped("initializers.brs");
    const int made = lineOf("initializers.brs", "MADE"), own = lineOf("initializers.brs", "OWN_FIELD"), base = lineOf("initializers.brs", "BASE_FIELD");
    breakpoint(file, made, true);
    resume(mainId);
    std::vector<Frame> hit = collect({threadEvent(8, 1, mainId)});
    ASSERT_EQ(hit.size(), 1u);
    int depth = 0;
    {
        Json e(hit[0].payload);
        depth = stackSize(firstThread(e));
        EXPECT_EQ(number(stackAt(firstThread(e), 0), "line"), made);
    }
    breakpoint(file, made, false);
    // Into the new: the class's initializer, then its base's through the
    // call it makes, each a frame of its own.
    std::vector<int> lines;
    for (int i = 0; i < 8 && (lines.empty() || lines.back() != made); ++i) {
        Json e(step(3));
        const JsonItem* t = firstThread(e);
        ASSERT_NE(t, nullptr);
        const int line = int(number(stackAt(t, 0), "line"));
        lines.push_back(line);
        if (line == base) {
            EXPECT_EQ(stackSize(t), depth + 2) << e.root;
        }
        if (line == own) {
            EXPECT_EQ(stackSize(t), depth + 1) << e.root;
        }
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), base), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), own), lines.end());
    resume(mainId);
    ASSERT_TRUE(p.waitOutput("d=11\n"));
    EXPECT_EQ(p.wait(), 0);
}

TEST_P(ShellControl, PausingThreadsRunningBlockedAndWaiting) {
    startStopped("threads.brs");
    // The answer to the resume may come after the first threads' events:
    // every frame is read here.
    ASSERT_TRUE(c.sendFrame(2, mainId));
    // Started (action 1), then renamed (action 0) by each thread itself.
    std::map<std::string, int32_t> ids;
    std::map<int32_t, bool> started;
    for (Frame f; ids.size() < 3 && c.nextFrame(f);) {
        if (f.code != 1) continue;
        Json e(f.payload);
        const JsonItem* t = firstThread(e);
        if (number(e.root, "action") == 1) started[int32_t(number(t, "id"))] = true;
        if (number(e.root, "action") == 0 && text(t, "name") != "MainThread")
            ids[text(t, "name")] = int32_t(number(t, "id"));
    }
    ASSERT_EQ(ids.size(), 3u);
    for (auto& [name, id] : ids) EXPECT_TRUE(started[id]) << name;
    ASSERT_TRUE(p.waitOutput("ready\n"));

    // A looping thread parks at once; pausing it again reports it again.
    int32_t spinner = ids["spinner"];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.sendFrame(1, spinner));
        std::vector<Frame> got = collect({threadEvent(0, 1, spinner)});
        ASSERT_EQ(got.size(), 1u);
        Json e(got[0].payload);
        EXPECT_GE(stackSize(firstThread(e)), 1);
    }
    resume(spinner);
    ASSERT_TRUE(c.sendFrame(2, 99999999));
    std::vector<Frame> unknown = collect({reply(2)});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].payload, R"({"error":-1})");

    // Blocked in synchronized or in wait: reported at once, with the stack,
    // not parked.  A thread caught before it blocks parks instead; it is let
    // go and asked again.
    for (const char* name : {"blocker", "waiter"}) {
        int32_t id = ids[name];
        bool reported = false;
        for (int attempt = 0; attempt < 50 && !reported; ++attempt) {
            ASSERT_TRUE(c.sendFrame(1, id));
            std::vector<Frame> got = collect({[&](const Frame& f) { return f.code == 1 && f.value == id; }});
            ASSERT_EQ(got.size(), 1u);
            Json e(got[0].payload);
            const JsonItem* t = firstThread(e);
            reported = truth(t, "interrupt") == 0;
            if (reported) {
                EXPECT_EQ(number(e.root, "action"), 0);
                // run() itself, on the line of its synchronized or wait.
                ASSERT_EQ(stackSize(t), 1) << got[0].payload;
                EXPECT_EQ(number(stackAt(t, 0), "line"), lineOf("threads.brs", std::string("BLOCKED_") + name))
                    << got[0].payload;
                ASSERT_TRUE(c.sendFrame(2, id));
                ASSERT_EQ(collect({reply(2)}).size(), 1u);
            } else {
                resume(id);
                ::usleep(20000);
            }
        }
        EXPECT_TRUE(reported) << name;
    }
    ::usleep(100000);
    p.endInput();
    ASSERT_TRUE(p.waitOutput("done\n"));
    std::vector<Frame> ended = collect({threadEvent(2, 0, ids["spinner"]), threadEvent(2, 0, ids["blocker"]),
                                           threadEvent(2, 0, ids["waiter"])});
    EXPECT_EQ(ended.size(), 3u);
    EXPECT_EQ(p.wait(), 0);
}

TEST_P(ShellControl, AnUncaughtExceptionParksTheThreadForGood) {
    startStopped("uncaught.brs");
    // The raise point, for the address the report names.
    const int raise = lineOf("uncaught.brs", "RAISE");
    ASSERT_EQ(Json(breakpoint(file, raise, true)).root != nullptr, true);
    resume(mainId);
    std::vector<Frame> hit = collect({threadEvent(8, 1, mainId)});
    ASSERT_EQ(hit.size(), 1u);
    double raiseLine;
    {
        Json e(hit[0].payload);
        raiseLine = number(stackAt(firstThread(e), 0), "ip");
    }
    breakpoint(file, raise, false);
    ASSERT_TRUE(c.sendFrame(2, mainId));
    for (int round = 0; round < 2; ++round) {
        std::vector<Frame> got = collect({reply(26), threadEvent(4, 1, mainId)});
        ASSERT_EQ(got.size(), 2u);
        Json e(got[1].payload);
        const JsonItem* x = member(firstThread(e), "exception");
        ASSERT_NE(x, nullptr) << got[1].payload;
        EXPECT_EQ(text(x, "msg"), "bad thing");
        EXPECT_NE(text(x, "name").find("IllegalArgumentException"), std::string::npos) << got[1].payload;
        std::string address = text(x, "address");
        ASSERT_EQ(address.size(), 10u);
        long long offset = std::stoll(address.substr(2), nullptr, 16);
        // On the raise line, not where the finally block left the thread.
        EXPECT_GE(offset, (long long)raiseLine);
        EXPECT_LT(offset, (long long)raiseLine + 28 * 8);
        EXPECT_EQ(got[0].payload,
                  R"({"message":"Exception: )" + text(x, "name") + " at address:0x0" + address.substr(2) + R"("})");
        // The finally block ran first, as it does without a debugger.
        EXPECT_TRUE(p.waitOutput("finally ran\n"));
        ASSERT_TRUE(c.sendFrame(2, mainId));
    }
    // Each resume gets its answer, and the thread is reported again.
    EXPECT_EQ(collect({reply(2), threadEvent(4, 1, mainId)}).size(), 2u);
    // The process does not end.
    int status = 0;
    EXPECT_EQ(::waitpid(p.pid, &status, WNOHANG), 0);
    EXPECT_EQ(p.out.find("not reached"), std::string::npos);
}

// While no debugger asks anything the loop reads one shared count per
// instruction; a breakpoint set, a pause asked for and a step begun while
// the thread runs a tight counted loop must each still reach it.
TEST_P(ShellControl, ATightLoopStopsForABreakpointAStepAndAPauseMadeWhileItRuns) {
    loopStopsForABreakpointAStepAndAPause("tightloop.brs");
}
// The same with a native called on a local in the loop's body: the call and
// the return from the native skip their dispatches only while the debugger
// has nothing in hand.
TEST_P(ShellControl, ALoopOfNativeCallsStopsForABreakpointAStepAndAPauseMadeWhileItRuns) {
    loopStopsForABreakpointAStepAndAPause("nativeloop.brs");
}

void ShellControl::loopStopsForABreakpointAStepAndAPause(const char* program) {
    startStopped(program);
    const int outer = lineOf(program, "OUTER"), loop = lineOf(program, "LOOP"), body = lineOf(program, "BODY");
    resume(mainId);
    ASSERT_TRUE(p.waitOutput("looping\n")) << programState();
    ::usleep(50000);
    auto lineAtStop = [&](const Frame& f) {
        Json e(f.payload);
        const JsonItem* t = firstThread(e);
        // A pause may land on a native's record as the call enters it: the
        // native's frame (no source) is then shown above the loop's.
        const int top = stackSize(t) == 3 && text(stackAt(t, 0), "source") == "<none>" ? 1 : 0;
        EXPECT_EQ(stackSize(t) - top, 2) << f.payload;
        return int(number(stackAt(t, top), "line"));
    };
    EXPECT_EQ(Json(breakpoint(file, body, true)).root != nullptr, true);
    std::vector<Frame> hit = collect({threadEvent(8, 1, mainId)});
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(lineAtStop(hit[0]), body);
    breakpoint(file, body, false);
    // Over the body's line: the loop's own line, then the body again.
    {
        Json e(step(4));
        ASSERT_NE(e.root, nullptr);
        EXPECT_EQ(number(stackAt(firstThread(e), 0), "line"), loop);
    }
    {
        Json e(step(4));
        ASSERT_NE(e.root, nullptr);
        EXPECT_EQ(number(stackAt(firstThread(e), 0), "line"), body);
    }
    resume(mainId);
    ::usleep(50000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.sendFrame(1, mainId));
        std::vector<Frame> paused = collect({threadEvent(0, 1, mainId)});
        ASSERT_EQ(paused.size(), 1u);
        const int at = lineAtStop(paused[0]);
        EXPECT_TRUE(at == outer || at == loop || at == body) << at;
        resume(mainId);
        ::usleep(20000);
    }
    p.endInput();
    ASSERT_TRUE(p.waitOutput("done\n"));
    EXPECT_EQ(p.wait(), 0);
}

// A lock read through a member of this, a step of a member inside and the
// unlock: without the debugger's requests the read and the lock run as one,
// the step and the unlock too, and the lock hands register 0's count to its
// entry.  Breakpoints on the block's lines set while it runs, a step into
// the block from its synchronized line and pauses each stop where they must,
// and the count the program checks at its end comes out right.
TEST_P(ShellControl, ALockScopeStopsForBreakpointsStepsAndPausesMadeWhileItRuns) {
    const char* program = "lockloop.brs";
    startStopped(program);
    const int outer = lineOf(program, "OUTER"), lock = lineOf(program, "LOCK"), body = lineOf(program, "BODY"),
              unlock = lineOf(program, "UNLOCK"), after = lineOf(program, "AFTER");
    resume(mainId);
    ASSERT_TRUE(p.waitOutput("looping\n")) << programState();
    ::usleep(50000);
    // The top frame's line at a stop, the frames below it main's and the
    // entry's.
    auto lineAtStop = [&](const Frame& f) {
        Json e(f.payload);
        const JsonItem* t = firstThread(e);
        EXPECT_EQ(stackSize(t), 3) << f.payload;
        EXPECT_EQ(text(stackAt(t, 0), "source"), file) << f.payload;
        return int(number(stackAt(t, 0), "line"));
    };
    // Each line of the block: the stop comes on the line the reply names
    // (the closing brace's line may hold no instruction of its own).
    for (int requested : {lock, body, unlock}) {
        Json r(breakpoint(file, requested, true));
        const int real = int(number(r.root, "realine"));
        ASSERT_EQ(number(r.root, "error"), 0) << requested;
        if (requested != unlock) { EXPECT_EQ(real, requested); }
        std::vector<Frame> hit = collect({threadEvent(8, 1, mainId)});
        ASSERT_EQ(hit.size(), 1u) << requested;
        EXPECT_EQ(lineAtStop(hit[0]), real) << requested;
        breakpoint(file, requested, false);
        if (requested == lock) {
            // Into the block: its first line, then the lines after it in
            // turn, within the same method.
            Json in(step(3));
            ASSERT_NE(in.root, nullptr);
            EXPECT_EQ(number(stackAt(firstThread(in), 0), "line"), body);
            EXPECT_EQ(stackSize(firstThread(in)), 3);
            std::vector<int> lines;
            for (int i = 0; i < 3; ++i) {
                Json next(step(3));
                ASSERT_NE(next.root, nullptr);
                lines.push_back(int(number(stackAt(firstThread(next), 0), "line")));
            }
            // The unlock, which carries the synchronized line (the second
            // instruction of the fused step and unlock), then the line after
            // the block and the loop's test.
            EXPECT_EQ(lines, (std::vector<int>{lock, after, outer}));
        }
        resume(mainId);
        ::usleep(20000);
    }
    // A pause lands anywhere in the loop, also on an instruction of the
    // block's own that no line record covers (the frame then has no source).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.sendFrame(1, mainId));
        std::vector<Frame> paused = collect({threadEvent(0, 1, mainId)});
        ASSERT_EQ(paused.size(), 1u);
        Json e(paused[0].payload);
        const JsonItem* t = firstThread(e);
        EXPECT_EQ(stackSize(t), 3) << paused[0].payload;
        if (text(stackAt(t, 0), "source") != "<none>") {
            const int at = lineAtStop(paused[0]);
            EXPECT_TRUE(at == outer || at == lock || at == body || at == unlock || at == after) << at;
        }
        EXPECT_EQ(number(stackAt(t, 1), "line"), lineOf(program, "SPIN")) << paused[0].payload;
        resume(mainId);
        ::usleep(20000);
    }
    p.endInput();
    ASSERT_TRUE(p.waitOutput("done\n")) << programState();
    EXPECT_EQ(p.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellControl, ::testing::Values("brvmd"));

// ---- values: locals, watches, evaluation, object queries, heap figures ---------------------------------

// The JSON text a rendered entry carries as its "value".
std::string rendered(const JsonItem* entry) { return text(entry, "value"); }

class ShellInspect : public ShellControl {
protected:
    // Sends the command and answers its reply's payload.
    std::string ask(uint16_t code, int32_t value, const std::string& payload, uint16_t replyCode = 0) {
        EXPECT_TRUE(c.sendFrame(code, value, payload));
        std::vector<Frame> got = collect({reply(replyCode ? replyCode : code)});
        if (got.empty()) return "";
        lastValue = got[0].value;
        return got[0].payload;
    }
    int32_t lastValue = 0;
    // Runs to the breakpoint on the marked line (the breakpoint is cleared).
    void runTo(const char* marker) {
        int line = lineOf("inspect.brs", marker);
        ASSERT_EQ(number(Json(breakpoint(file, line, true)).root, "realine"), line);
        // The thread may stop again before its resume is reported: only the
        // answer and the stop are waited for.
        ASSERT_TRUE(c.sendFrame(2, mainId));
        std::vector<Frame> hit = collect({threadEvent(8, 1, mainId), reply(2)});
        ASSERT_EQ(hit.size(), 2u);
        Json e(hit[0].payload);
        ASSERT_EQ(number(stackAt(firstThread(e), 0), "line"), line);
        breakpoint(file, line, false);
    }
    std::string evaluate(const std::string& name, int frame = 0) {
        return ask(29, 0,
                   R"({"tid":)" + std::to_string(mainId) + R"(,"frame":)" + std::to_string(frame) +
                       R"(,"queryid":"q","name":")" + name + R"(","param":"p"})");
    }
    std::string query(const std::string& id, const std::string& range = "") {
        return ask(27, 0, R"({"queryid":"7","id":")" + id + R"(","param":"x")" + range + "}");
    }
};

TEST_P(ShellInspect, FrameLocalsWatchesAndEvaluation) {
    startStopped("inspect.brs");
    runTo("SUM_RETURN");

    // The stopped frame: "this", then the parameters, then the locals.
    std::string arrayId;
    {
        Json r(ask(18, mainId, R"({"frame":0})"));
        EXPECT_EQ(lastValue, mainId);
        EXPECT_EQ(number(r.root, "error"), 0) << r.root;
        const JsonItem* stack = member(r.root, "stack");
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(number(r.root, "count"), json_array_size(stack) - 1);
        std::vector<std::string> names;
        for (int i = 0; i < json_array_size(stack); ++i) names.push_back(text(json_array_at(stack, i), "name"));
        ASSERT_GE(names.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
                  (std::vector<std::string>{"this", "values", "from", "to", "total"}));
        EXPECT_EQ(rendered(json_array_at(stack, 2)), R"({"value":"2 [0x2]","valuetype":0})");
        EXPECT_EQ(text(json_array_at(stack, 2), "type"), "int");
        EXPECT_EQ(rendered(json_array_at(stack, 4)), R"({"value":"27 [0x1B]","valuetype":0})");
        Json values(rendered(json_array_at(stack, 1)));
        EXPECT_EQ(text(values.root, "length"), "10");
        arrayId = text(values.root, "object_id");
        EXPECT_NE(arrayId, "<none>");
        // No watches yet.
        EXPECT_EQ(json_array_size(member(member(r.root, "watch"), "watch")), 0);
        EXPECT_EQ(number(member(r.root, "watch"), "error"), 0);
    }
    // The caller's frame: main's locals, its array summarized.
    {
        Json r(ask(18, mainId, R"({"frame":1})"));
        EXPECT_EQ(number(r.root, "error"), 0) << r.root;
        const JsonItem* stack = member(r.root, "stack");
        ASSERT_GE(json_array_size(stack), 3);
        EXPECT_EQ(text(json_array_at(stack, 0), "name"), "this");
        EXPECT_EQ(text(json_array_at(stack, 1), "name"), "args");
        EXPECT_EQ(text(json_array_at(stack, 2), "name"), "numbers");
        Json numbers(rendered(json_array_at(stack, 2)));
        EXPECT_EQ(text(numbers.root, "length"), "10") << rendered(json_array_at(stack, 2));
        EXPECT_EQ(text(numbers.root, "type"), text(json_array_at(stack, 2), "type"));
    }

    // The watch set: answered in set order, shorter names first.
    {
        Json r(ask(23, mainId, R"({"names":["total","counter","zzz","ecx","cf","total",7],"frame":0})"));
        EXPECT_EQ(lastValue, mainId);
        EXPECT_EQ(number(r.root, "error"), 0);
        const JsonItem* w = member(r.root, "watch");
        ASSERT_EQ(json_array_size(w), 5) << r.root;
        const char* order[] = {"cf", "ecx", "zzz", "total", "counter"};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(text(json_array_at(w, i), "name"), order[i]);
        // The compare before the line gave -1: a byte.
        EXPECT_EQ(text(json_array_at(w, 0), "type"), "byte");
        EXPECT_EQ(rendered(json_array_at(w, 0)), R"({"value":"0xFF [255]","valuetype":0})");
        EXPECT_EQ(number(json_array_at(w, 1), "error"), 0);
        EXPECT_EQ(number(json_array_at(w, 2), "error"), -2);
        EXPECT_EQ(text(json_array_at(w, 2), "type"), "<none>");
        EXPECT_EQ(rendered(json_array_at(w, 3)), R"({"value":"27 [0x1B]","valuetype":0})");
        EXPECT_EQ(rendered(json_array_at(w, 4)), R"({"value":"42 [0x2A]","valuetype":0})");
    }
    // Deleting sends nothing back: the next answer is the thread count's.
    ASSERT_TRUE(c.sendFrame(23, mainId, R"({"names":["zzz","nosuch"],"delete":true})"));
    ASSERT_TRUE(c.sendFrame(15, 0));
    {
        Frame f;
        ASSERT_TRUE(nextProgramFrame(c, f));
        EXPECT_EQ(f.code, 15);
    }
    {
        Json r(ask(18, mainId, R"({"frame":0})"));
        EXPECT_EQ(json_array_size(member(member(r.root, "watch"), "watch")), 4) << r.root;
    }

    // Evaluation: a register, a local, a global, and a name nobody knows.
    {
        Json r(evaluate("ecx"));
        EXPECT_EQ(lastValue, 0);
        EXPECT_EQ(text(r.root, "queryid"), "q");
        EXPECT_EQ(text(r.root, "param"), "p");
        EXPECT_EQ(member(r.root, "error"), nullptr);
        const JsonItem* e = json_array_at(member(r.root, "watch"), 0);
        EXPECT_EQ(text(e, "name"), "ecx");
        EXPECT_EQ(number(e, "error"), 0);
        EXPECT_NE(text(e, "type"), "<none>");
    }
    EXPECT_EQ(evaluate("total"),
              R"({"watch":[{"type":"int","value":"{\"value\":\"27 [0x1B]\",\"valuetype\":0}","name":"total","error":0}],)"
              R"("queryid":"q","param":"p"})");
    EXPECT_EQ(evaluate("counter"),
              R"({"watch":[{"name":"counter","error":0,"type":"int","value":"{\"value\":\"42 [0x2A]\",\"valuetype\":0}"}],)"
              R"("queryid":"q","param":"p"})");
    EXPECT_EQ(evaluate("nothing"), R"({"watch":[{"name":"nothing","error":-2}],"queryid":"q","param":"p"})");
    // The caller's local, by frame.
    EXPECT_NE(evaluate("numbers", 1).find(R"(\"length\":\"10\")"), std::string::npos);

    // Object queries: the id from the summary, a range, base 8.
    {
        Json r(query(arrayId, R"(,"offset":"1","end":"3")"));
        EXPECT_EQ(number(r.root, "error"), 0);
        EXPECT_EQ(text(r.root, "queryid"), "7");
        EXPECT_EQ(text(r.root, "param"), "x");
        EXPECT_EQ(text(r.root, "id"), arrayId);
        Json v(text(r.root, "value"));
        const JsonItem* elements = member(v.root, "value");
        ASSERT_EQ(json_array_size(elements), 2) << text(r.root, "value");
        EXPECT_EQ(text(json_array_at(elements, 0), "index"), "1");
        EXPECT_EQ(text(json_array_at(elements, 0), "value"), "3 [0x3]");
        EXPECT_EQ(text(json_array_at(elements, 1), "index"), "2");
        EXPECT_EQ(text(v.root, "length"), "10");
    }
    {
        Json r(query(arrayId, R"(,"offset":"010")"));
        Json v(text(r.root, "value"));
        const JsonItem* elements = member(v.root, "value");
        ASSERT_EQ(json_array_size(elements), 2);
        EXPECT_EQ(text(json_array_at(elements, 0), "index"), "8");
        EXPECT_EQ(text(json_array_at(elements, 1), "value"), "27 [0x1B]");
    }
    // An id never handed out (a neighbour's address) names nothing; "0" is no object.
    std::string neighbour = std::to_string(std::stoll(arrayId) + 8);
    EXPECT_EQ(query(neighbour), R"({"error":-1,"queryid":"7","param":"x","id":")" + neighbour + R"("})");
    EXPECT_EQ(query("0"), R"({"error":0,"queryid":"7","param":"x","id":"0"})");
    EXPECT_EQ(ask(27, 0, "{}"), R"({"error":0,"queryid":"","param":"","id":""})");

    // In a method: a member goes before the local of the same name.
    runTo("LOOK");
    {
        Json r(evaluate("shade"));
        const JsonItem* w = member(r.root, "watch");
        ASSERT_GE(json_array_size(w), 1);
        EXPECT_EQ(rendered(json_array_at(w, 0)), R"({"value":"5 [0x5]","valuetype":0})") << r.root;
        EXPECT_EQ(text(json_array_at(w, 0), "name"), "shade");
    }
    EXPECT_NE(evaluate("seed").find(R"(7 [0x7])"), std::string::npos);
    EXPECT_NE(evaluate("note").find(R"(member)"), std::string::npos);
    {
        Json r(ask(18, mainId, R"({"frame":0})"));
        Json self(rendered(json_array_at(member(r.root, "stack"), 0)));
        EXPECT_NE(text(self.root, "object_id"), "<none>") << r.root;
    }
    // After a resume the earlier id names nothing.
    EXPECT_EQ(number(Json(query(arrayId)).root, "error"), -1);

    // A running thread: no frame, and only globals among the watches.
    runTo("HEAP_FULL");
    resume(mainId);
    // Once it writes, it runs (in the console read that follows).
    ASSERT_TRUE(p.waitOutput("waiting\n"));
    {
        Json r(ask(18, mainId, R"({"frame":0})"));
        EXPECT_EQ(number(r.root, "error"), -1) << r.root;
        EXPECT_EQ(member(r.root, "stack"), nullptr);
        const JsonItem* watch = member(r.root, "watch");
        EXPECT_EQ(number(watch, "error"), -1);
        const JsonItem* w = member(watch, "watch");
        ASSERT_EQ(json_array_size(w), 4);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(number(json_array_at(w, i), "error"), -2) << r.root;
        EXPECT_EQ(text(json_array_at(w, 3), "name"), "counter");
        EXPECT_EQ(number(json_array_at(w, 3), "error"), 0);
    }
    EXPECT_EQ(evaluate("ecx"), R"({"watch":[{"name":"ecx","error":-2}],"queryid":"q","param":"p"})");
    // A global object is summarized while the program runs: the program
    // ends with that id still issued.
    {
        Json r(evaluate("table"));
        Json v(rendered(json_array_at(member(r.root, "watch"), 0)));
        EXPECT_EQ(text(v.root, "length"), "4") << r.root;
        EXPECT_NE(text(v.root, "object_id"), "<none>");
    }
    p.endInput();
    ASSERT_TRUE(p.waitOutput("counter="));
    EXPECT_EQ(p.wait(), 0);
}

TEST_P(ShellInspect, HeapFiguresAndClassCounts) {
    startStopped("inspect.brs");
    runTo("HEAP_FULL");
    Json full(ask(19, 0, ""));
    EXPECT_EQ(lastValue, 0);
    {
        const char* keys[] = {"error", "lc", "ls", "dc", "ds", "ac", "as", "au", "bc", "bs", "cc", "cs",
                              "sc", "ss", "cxc", "cxs", "oc", "os", "js", "ts", "tc", "heap", "uheap"};
        int i = 0;
        for (const JsonItem* k = full.root ? full.root->child : nullptr; k; k = k->next, ++i) {
            ASSERT_LT(i, 23);
            EXPECT_STREQ(k->key, keys[i]);
        }
        EXPECT_EQ(i, 23);
        const std::pair<const char*, double> sizes[] = {{"ls", 200}, {"ds", 128}, {"as", 240}, {"bs", 256},
                                                         {"cs", 304}, {"ss", 176}, {"cxs", 864}, {"os", 160}};
        for (auto& [key, size] : sizes) EXPECT_EQ(number(full.root, key), size) << key;
        EXPECT_EQ(text(full.root, "heap"), "0");
        EXPECT_EQ(text(full.root, "uheap"), "0");
        EXPECT_GE(number(full.root, "cc"), 200);
        EXPECT_GE(number(full.root, "cxc"), 1);
    }
    // Per class: nested-class instances under their class.
    {
        Json r(ask(28, 0, ""));
        EXPECT_EQ(lastValue, -1);
        for (const char* key : {"oc", "cc", "sc", "ic", "ac", "lc", "yg", "sg", "og", "fg"})
            EXPECT_GE(number(r.root, key), 0) << key;
        EXPECT_GE(number(r.root, "sc"), 200);
        std::map<std::string, double> counts;
        const JsonItem* classes = member(r.root, "classes");
        for (int i = 0; i < json_array_size(classes); ++i)
            counts[text(json_array_at(classes, i), "type")] = number(json_array_at(classes, i), "count");
        EXPECT_EQ(counts["Holder"], 201) << r.root;
        EXPECT_EQ(counts["Inner"], 3) << r.root;
        EXPECT_EQ(counts["Outer"], 1) << r.root;
    }
    // Dropped objects: fewer after the collection, answered as code 19.
    runTo("HEAP_DROPPED");
    {
        Json r(ask(20, 0, "", 19));
        EXPECT_EQ(number(r.root, "error"), 0);
        EXPECT_LE(number(r.root, "cc"), number(full.root, "cc") - 150) << r.root;
        EXPECT_EQ(text(r.root, "heap"), "0");
    }
    resume(mainId);
    p.endInput();
    ASSERT_TRUE(p.waitOutput("counter="));
    EXPECT_EQ(p.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellInspect, ::testing::Values("brvmd"));


}  // namespace
#endif
