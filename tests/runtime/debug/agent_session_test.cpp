// The agent in this process against the test debugger: start-up waits,
// greeting, frames both ways, connections that end and begin again, the
// message and log events, and the stop.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include "debug_client.h"
#include "kdebuggeeclient.h"
#include "nypipetable.h"

namespace quarnvm {
namespace {

using debugtest::DebugClient;
using debugtest::Frame;

// Each test gets a new agent and port, and keeps its start-up task in started. Besides playing the
// debugger through DebugClient, the tests read agent members such as attached directly.
class AgentSession : public ::testing::Test {
protected:
    KDebuggeeClient* agent = new KDebuggeeClient;
    int port = debugtest::freePort();
    std::future<void> started;

    // The stop comes first so that a start-up still waiting for a greeting does not block the wait
    // below, and the delete comes last because the task uses agent. The valid() check covers a
    // skipped test that never called startTcp, as waiting on an empty future is undefined. A test
    // may have stopped the agent already, so stop has to bear a second call.
    void TearDown() override {
        agent->stop();
        if (started.valid()) started.wait();
        delete agent;
    }

    // The agent waits for a debugger on the port (as "-kdbn:" does) on a
    // thread of its own, as the main thread would.
    void startTcp() {
        // The 2 selects TCP; the pipe tests pass 1. Without launch::async the task could be
        // deferred until someone waits on it, and no listener would appear.
        started = std::async(std::launch::async, [this] { agent->waitForDebuggee(2, port); });
    }
    // Connects and greets; the first frame after the answer lists the threads.
    void attach(DebugClient& c) {
        ASSERT_TRUE(c.connectTcp(port));
        std::string threads;
        ASSERT_TRUE(c.greetAndList(&threads));
        EXPECT_EQ(threads, R"({"error":0,"threads":[],"action":0})");
    }
    // The agent's own threads change attached, so this polls: 500 rounds of 10 ms, about 5
    // seconds, before it gives up.
    bool waitAttached(bool want) {
        for (int i = 0; i < 500; ++i) {
            if ((agent->attached != 0) == want) return true;
            ::usleep(10000);
        }
        return false;
    }
};

const char kCountReply[] = R"({"error":0,"count":0})";

TEST_F(AgentSession, WaitsForTheGreetingThenServesFrames) {
    startTcp();
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    DebugClient c;
    attach(c);
    EXPECT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // A frame split over reads runs once its last byte is in; two frames
    // in one read both run, in order; a payload that is no JSON is skipped.
    std::string count = debugtest::frameBytes(15, 0, "");
    // Five bytes end inside the header, whose length field alone sits at bytes 8 to 11, so the
    // agent can't yet know the frame's size and has to keep what it got.
    ASSERT_TRUE(c.send(count.substr(0, 5)));
    EXPECT_TRUE(c.silentFor(100));
    ASSERT_TRUE(c.send(count.substr(5)));
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 15);
    EXPECT_EQ(f.payload, kCountReply);
    // Four frames go out but two answers come back: the broken JSON is dropped although its code
    // 15 is known, and code 99 gets no reply although its JSON is good. Neither ends the
    // connection.
    ASSERT_TRUE(c.send(debugtest::frameBytes(15, 0, "{not json") + debugtest::frameBytes(99, 0, "{}") + count + count));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.nextFrame(f));
        EXPECT_EQ(f.code, 15);
    }
    EXPECT_TRUE(c.silentFor(100));
}

TEST_F(AgentSession, BadBytesEndTheConnectionAndTheNextDebuggerAttaches) {
    startTcp();
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string oversized = debugtest::frameBytes(15, 0, "");
    // Bytes 8 to 11 hold the payload length, lowest byte first: 01 00 10 00 is 0x00100001, or
    // 1048577. No payload follows, so the close must come from the header alone.
    oversized[8] = 1, oversized[9] = 0, oversized[10] = 0x10, oversized[11] = 0;  // 1 MiB + 1
    const Case cases[] = {
        {"garbage", "hello"},
        {"marker cut short", std::string("\xFF\x00", 2)},
        {"payload over the limit", oversized},
        {"garbage behind a good frame", debugtest::frameBytes(15, 0, "") + "x"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DebugClient c;
        attach(c);
        ASSERT_TRUE(c.send(k.bytes));
        EXPECT_TRUE(c.closedByPeer());
        // The client may see the close before the agent has cleared attached; the next round
        // starts only when both sides are done.
        ASSERT_TRUE(waitAttached(false));
    }
    DebugClient last;
    attach(last);
}

TEST_F(AgentSession, AGreetingWithBytesBehindItIsRefused) {
    startTcp();
    DebugClient c;
    ASSERT_TRUE(c.connectTcp(port));
    // Greeting and frame go out in one send, so that the frame's bytes are already behind the
    // greeting when the agent reads it.
    ASSERT_TRUE(c.send(std::string("KDEBUGGEE_V1 HELO\n") + debugtest::frameBytes(15, 0, "")));
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_EQ(c.buffered, "");
    DebugClient d;
    attach(d);
}

TEST_F(AgentSession, AfterADisconnectNothingIsSentUntilTheNextGreeting) {
    startTcp();
    {
        DebugClient c;
        attach(c);
    }
    ASSERT_TRUE(waitAttached(false));
    agent->sendMessage("lost", 4);
    agent->log(nystl::nystring("t"), "tag", 1, "lost");
    DebugClient d;
    // A connection without a greeting counts as no debugger, hence the silence. After the greeting
    // the thread list (code 1) comes alone, which shows that the two "lost" texts were dropped and
    // not queued for the next debugger.
    ASSERT_TRUE(d.connectTcp(port));
    EXPECT_TRUE(d.silentFor(100));
    ASSERT_TRUE(d.greet());
    Frame f;
    ASSERT_TRUE(d.nextFrame(f));
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(d.silentFor(100));
}

TEST_F(AgentSession, MessageAndLogEvents) {
    startTcp();
    DebugClient c;
    attach(c);
    // The message is written before sendMessage returns: its bytes are
    // there at once.
    agent->sendMessage("hi", 2);
    pollfd there{c.in, POLLIN, 0};
    EXPECT_EQ(::poll(&there, 1, 0), 1);
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 26);
    EXPECT_EQ(f.value, -1);
    EXPECT_EQ(f.payload, R"({"message":"hi"})");

    struct Case {
        int level;
        const char* tag;
        const char* content;
        std::string want;  // tag, level, content as they arrive
    };
    const Case cases[] = {
        {3, "net", "up", R"("content":"up","tag":"net")"},
        {0, nullptr, "x", R"("content":"x","tag":"nilptr")"},
        {35, "t", nullptr, R"("content":"nilptr","tag":"t")"},
    };
    // Runs parallel to cases. The level arrives as a single bit whose position is the level modulo
    // 32: 3 gives 1 << 3 = 8, 0 gives 1, and 35 gives 8 again because 35 - 32 is 3.
    const char* levels[] = {R"("level":8})", R"("level":1})", R"("level":8})"};
    for (int i = 0; i < 3; ++i) {
        agent->log(nystl::nystring("worker"), cases[i].tag, cases[i].level, cases[i].content);
        ASSERT_TRUE(c.nextFrame(f));
        EXPECT_EQ(f.code, 21);
        EXPECT_EQ(f.value, -1);
        // With a start position of 0, rfind can match only at the front, so this is a prefix test.
        // The time between tag and thread differs from run to run, which is why the payload is
        // checked in two pieces.
        EXPECT_EQ(f.payload.rfind("{" + cases[i].want + R"(,"time":")", 0), 0u) << f.payload;
        EXPECT_NE(f.payload.find(R"(","thread":"worker",)" + std::string(levels[i])), std::string::npos) << f.payload;
        // "time": "YYYY-MM-DD HH:MM:SS"
        size_t at = f.payload.find(R"("time":")") + 8;
        EXPECT_EQ(f.payload.substr(at + 19, 1), "\"");
        EXPECT_EQ(f.payload.substr(at + 4, 1), "-");
        EXPECT_EQ(f.payload.substr(at + 10, 1), " ");
    }
}

TEST_F(AgentSession, GoAndAGreetingEndTheStartUpWait) {
    startTcp();
    DebugClient c;
    attach(c);
    started.wait();
    // onProgramLoaded blocks until a debugger lets the program go, so it needs a thread of its
    // own. It announces itself with code 24, and the debugger's go below uses the same code in the
    // other direction.
    auto loaded = std::async(std::launch::async, [this] { agent->onProgramLoaded(); });
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 24);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.payload, "");
    // A wake-up that is no go does not end the wait.
    agent->attachCond.notify_all();
    EXPECT_EQ(loaded.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_TRUE(c.sendFrame(24, 0));
    EXPECT_EQ(loaded.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // A debugger that completes its greeting releases it too.
    loaded = std::async(std::launch::async, [this] { agent->onProgramLoaded(); });
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 24);
    c.close();
    ASSERT_TRUE(waitAttached(false));
    // Losing the debugger is no release: the wait lasts until the next one has greeted.
    EXPECT_EQ(loaded.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    DebugClient d;
    attach(d);
    EXPECT_EQ(loaded.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(AgentSession, StopDeliversWhatIsQueuedAndClosesTheConnection) {
    startTcp();
    DebugClient c;
    attach(c);
    // Nothing is read until the stop has returned, so the frames must already be on their way or
    // be flushed by stop itself.
    for (int i = 0; i < 200; ++i) agent->log(nystl::nystring("main"), "tag", 1, "queued before the stop");
    agent->stop();
    Frame f;
    int logs = 0;
    while (c.nextFrame(f, 2000)) logs += f.code == 21;
    EXPECT_EQ(logs, 200);
    // nextFrame also fails after 2000 ms of silence; eof tells a closed connection from such a
    // timeout.
    EXPECT_TRUE(c.eof);
}

TEST_F(AgentSession, TheListenerIsOnLoopbackOnly) {
    startTcp();
    char hex[16];
    // The kernel's tables print ports as four upper-case hex digits, so port 8080 would be
    // searched as ":1F90", the five characters compared below.
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string listeners;
    // startTcp returns before the listener exists, so the tables are read again for up to about 2
    // seconds.
    for (int tries = 0; tries < 200 && listeners.empty(); ++tries) {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string slot, local, remote, state;
                words >> slot >> local >> remote >> state;
                if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex) listeners += local + " ";
            }
        }
        if (listeners.empty()) ::usleep(10000);
    }
    EXPECT_EQ(listeners, "0100007F" + std::string(hex) + " ");
}

TEST_F(AgentSession, AnotherUsersConnectionIsClosedBeforeTheGreeting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    startTcp();
    // The child can't report through gtest, so its exit code tells what failed: 3 the change of
    // user, 4 the connection, 5 an answer or no close. It leaves with _exit to skip the fixture's
    // TearDown and the exit handlers inherited from the parent.
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(3);
        DebugClient c;
        if (!c.connectTcp(port)) _exit(4);
        c.send("KDEBUGGEE_V1 HELO\n");
        // Closed without an answer.
        _exit(c.closedByPeer() && c.buffered.empty() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(agent->attached, 0);
    DebugClient own;
    attach(own);
}

TEST(AgentStartUp, PortsThatCannotBeHadEndTheProcess) {
    // The threadsafe style runs the test binary again for each death test, so the child executes
    // this body from the top and binds a busy port of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    // The last value is 98812, which cut to 16 bits would be the usable port 33276. In the same
    // way 65536 would become 0 and -1 would become 65535, so the range check must come before any
    // narrowing.
    const int ports[] = {ntohs(a.sin_port), 65536, -1, 65536 + 33276};
    for (int p : ports) {
        SCOPED_TRACE(p);
        EXPECT_EXIT(
            {
                KDebuggeeClient agent;
                agent.waitForDebuggee(2, p);
            },
            ::testing::ExitedWithCode(1), "");
    }
    ::close(busy);
}

TEST(AgentStartUp, NoOptionStartsNothingAndStopReturnsAtOnce) {
    KDebuggeeClient agent;
    agent.waitForDebuggee(0, 0);
    agent.onProgramLoaded();
    struct stat st;
    EXPECT_NE(::lstat(KDebuggeeClient::attachPath().c_str(), &st), 0);
    agent.stop();
    EXPECT_EQ(agent.threadIdAt(0), 0);
    EXPECT_EQ(agent.threadIdAt(5), 0);
    EXPECT_EQ(agent.threadCount(), 0);
}

// ---- the named pipes --------------------------------------------------------------------------------

int pipeNumber() { return 40000 + int(::getpid() % 20000); }

// Handle 0 is never a pipe's: the runtime's start-up reserves it.
class PipeTableSlot : public ::testing::Environment {
public:
    void SetUp() override { nystl::PipeTable::reserveNullEntry(); }
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. gtest takes ownership of the environment and deletes it.
const auto* pipeTableSlot = ::testing::AddGlobalTestEnvironment(new PipeTableSlot);

TEST(AgentPipes, ADebuggerAttachesOverItsPipes) {
    int n = pipeNumber();
    // The pipes must exist before the agent starts, since it gives up on missing ones instead of
    // waiting for them.
    ASSERT_TRUE(DebugClient::makePipes(n));
    auto* agent = new KDebuggeeClient;
    auto started = std::async(std::launch::async, [&] { agent->waitForDebuggee(1, n); });
    DebugClient c;
    ASSERT_TRUE(c.openPipes(n));
    ASSERT_TRUE(c.greet());
    Frame f;
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.code, 1);
    started.wait();
    int64_t r, w;
    agent->keptPipes(&r, &w);
    EXPECT_GT(r, 0);
    EXPECT_GT(w, 0);
    ASSERT_TRUE(c.sendFrame(15, 0));
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.payload, kCountReply);
    agent->sendMessage("over pipes", 10);
    ASSERT_TRUE(c.nextFrame(f));
    EXPECT_EQ(f.payload, R"({"message":"over pipes"})");
    agent->stop();
    EXPECT_TRUE(c.closedByPeer());
    delete agent;
    DebugClient::removePipes(n);
}

TEST(AgentPipes, PipesThatAreNotOurOwnFifosAreNotUsed) {
    int n = pipeNumber() + 1;
    DebugClient::removePipes(n);
    std::string target = "/tmp/kdbg_test_target_" + std::to_string(::getpid());
    ::unlink(target.c_str());
    // The target is a proper FIFO of our own with mode 0600, so in the link case nothing but the
    // link can be the reason for the refusal.
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    struct Case {
        const char* name;
        void (*make)(int n, const std::string& target);
    };
    const Case cases[] = {
        {"missing", [](int, const std::string&) {}},
        {"a link to a FIFO",
         [](int n, const std::string& t) {
             ASSERT_EQ(::symlink(t.c_str(), debugtest::pipePath("READ", n).c_str()), 0);
         }},
        {"a plain file",
         [](int n, const std::string&) {
             std::ofstream(debugtest::pipePath("READ", n)) << "x";
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.make(n, target);
        // The connection fails as for missing pipes: the waits end and the
        // program would run on without a debugger.
        KDebuggeeClient agent;
        // Both waits run in one task, so a single time limit shows that neither of them blocks.
        auto started = std::async(std::launch::async, [&] {
            agent.waitForDebuggee(1, n);
            agent.onProgramLoaded();
        });
        EXPECT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(agent.attached, 0);
        agent.stop();
        DebugClient::removePipes(n);
    }
    ::unlink(target.c_str());
}

TEST(AgentPipes, AnotherUsersFifoIsClosedOnceOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a FIFO away";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int n = pipeNumber() + 2;
    ASSERT_TRUE(DebugClient::makePipes(n));
    std::string readPipe = debugtest::pipePath("READ", n);
    ASSERT_EQ(::chown(readPipe.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    KDebuggeeClient agent;
    auto started = std::async(std::launch::async, [&] { agent.waitForDebuggee(1, n); });
    // The agent's open completes once a writer comes; then it sees the owner.
    int writer = -1;
    // A non-blocking open for writing fails as long as no reader has the FIFO open, so success
    // means that the agent has reached its own open. The test allows about 5 seconds for that.
    for (int i = 0; i < 500 && writer < 0; ++i) {
        writer = ::open(readPipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) ::usleep(10000);
    }
    ASSERT_GE(writer, 0);
    EXPECT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(agent.attached, 0);
    // Its read end is closed: a write finds no reader.
    ::signal(SIGPIPE, SIG_IGN);
    // Writes succeed until the agent closes its end, so this retries for up to a second. SIGPIPE
    // is ignored because the failing write would otherwise kill the test process.
    for (int i = 0; i < 100 && ::write(writer, "x", 1) == 1; ++i) ::usleep(10000);
    EXPECT_EQ(::write(writer, "x", 1), -1);
    ::close(writer);
    agent.stop();
    DebugClient::removePipes(n);
}

}  // namespace
}  // namespace quarnvm
