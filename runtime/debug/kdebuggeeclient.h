// The debugger agent of the debug shells: one external debugger at a time
// attaches over TCP (127.0.0.1 only) or over two named pipes the debugger
// made, greets, and then exchanges frames with the agent.  The virtual
// machine reaches the agent only through its hook table (debughooks.h);
// installDebugAgent fills that table.
//
// Threads: the serving task (connection loop, receive loop, every command)
// and the sender run on the library's async pool; program threads only
// queue frames.  Lock order: attachMutex before queueMutex, writeMutex
// before queueMutex; no path holds two agent locks otherwise.
//
// What a debugger sends is outside input: a frame's length is checked before
// anything is allocated for it, and a connection whose bytes cannot be a
// frame ends (the agent then listens or opens again).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nyjson.h"
#include "nystream.h"
#include "nystring.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class Context;
class DebugInfo;
class Object;
class VMRuntime;
class ValueSlot;

// The frame: FF FE, 16-bit code, 32-bit value, 32-bit payload length, then
// the payload (compact JSON), all little-endian.
constexpr uint32_t FRAME_HEADER_SIZE = 12;
// The longest payload the agent accepts; a longer one ends the connection.
constexpr uint32_t FRAME_PAYLOAD_LIMIT = 1u << 20;
constexpr int32_t DEFAULT_DEBUG_PORT = 33276;
// What parseFrames answers for bytes that cannot be a frame.
constexpr int64_t FRAMES_INVALID = -1;

inline constexpr char DEBUGGER_GREETING[] = "KDEBUGGEE_V1 HELO\n";
inline constexpr char AGENT_ANSWER[] = "KDEBUG_CLIENT_V1 RECV\n";

// Command and event codes the agent handles or sends.
enum DebugCode : uint16_t {
    DEBUG_THREAD_EVENT = 1,
    COMMAND_PAUSE = 1,
    COMMAND_RESUME = 2,
    COMMAND_STEP_INTO = 3,
    COMMAND_STEP_OVER = 4,
    COMMAND_STEP_OUT = 5,
    COMMAND_BREAKPOINT = 6,
    DEBUG_THREAD_COUNT = 15,
    COMMAND_FRAME_LOCALS = 18,
    COMMAND_HEAP_STATISTICS = 19,
    COMMAND_COLLECT = 20,
    DEBUG_LOG_EVENT = 21,
    COMMAND_WATCHES = 23,
    DEBUG_GO = 24,
    DEBUG_MESSAGE_EVENT = 26,
    COMMAND_OBJECT_QUERY = 27,
    COMMAND_CLASS_STATISTICS = 28,
    COMMAND_EVALUATE = 29,
};

// The most object ids one connection keeps; the oldest go first.
constexpr uint32_t OBJECT_ID_LIMIT = 65536;

// The named-pipe transport: "/tmp/KDEBUG_READ_<n>" (the agent reads) and
// "/tmp/KDEBUG_WRITE_<n>" (it writes), made by the debugger.  Each is used
// only when it is a FIFO of our own user; the agent never makes or removes
// them.
class KDebugPipe : public nystl::nyistream {
public:
    int64_t readHandle = 0, writeHandle = 0;
    int32_t number = 0;

    explicit KDebugPipe(int32_t n) : number(n) {}
    // Both pipes, each open blocking until the debugger has the other end.
    bool open() override;
    bool isOpen() const override { return false; }
    uint32_t read(void* buffer, uint32_t size) override;
    uint32_t write(const void* data, uint32_t size) override;
    int64_t seek(int32_t, int64_t) override { return 0; }
    int64_t tell() const override { return 0; }
    int64_t size() const override { return 0; }
    int64_t available() const override { return 0; }
    bool close() override;
    void release() override {}

    int readDescriptor() const;
    int writeDescriptor() const;
};

// (file index << 32) | line: ordered by file, then by line.
using LineKey = int64_t;

// Names ordered by length first, then by bytes.
struct SymbolNameOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

class KDebuggeeClient {
public:
    std::atomic<uint8_t> stopRequested{0};
    std::atomic<uint8_t> attached{0};
    uint8_t waitAtLoad = 0;
    uint8_t senderStopped = 1;  // under queueMutex
    const DebugInfo* debugInfo = nullptr;
    KDebugPipe* pipe = nullptr;
    VMRuntime* runtime = nullptr;
    const uint8_t* codeBase = nullptr;
    // Bytes of code after the image header; nothing outside is ever marked.
    uint64_t codeSize = 0;
    // Built once by onProgramLoaded, read-only afterwards.
    std::map<LineKey, int64_t> lineTable;
    std::map<std::string, std::vector<uint64_t>, SymbolNameOrder> symbolMap;
    uint64_t symbolAddressCount = 0;
    std::atomic<bool> tablesReady{false};
    nystl::nyistream* transport = nullptr;  // under writeMutex
    std::mutex attachMutex;
    std::condition_variable attachCond;
    std::mutex queueMutex;
    std::condition_variable queueCond;
    std::mutex writeMutex;
    std::condition_variable writeCond;
    nystl::nyvector<char> sendQueue;
    std::atomic<int32_t> port{DEFAULT_DEBUG_PORT};
    // The debugger's watch names, ordered by length, then bytes.
    std::set<std::string, SymbolNameOrder> watchNames;  // under watchMutex
    std::mutex watchMutex;
    std::atomic<uint8_t> useTcp{0};

    KDebuggeeClient();
    ~KDebuggeeClient();
    KDebuggeeClient(const KDebuggeeClient&) = delete;
    KDebuggeeClient& operator=(const KDebuggeeClient&) = delete;

    // ---- life ----
    void setProgram(Context* mainContext, const DebugInfo* info, uint64_t codeBytes);
    // Mode 0 (no option) starts nothing; mode 1 named pipes, 2 TCP.  With a
    // number the debugger is waited for here (until it has greeted, or the
    // serving loop has ended for good); with 0 the attach file is made and
    // the call returns at once.
    void waitForDebuggee(int32_t mode, int32_t number);
    // After the image is loaded: with an option, holds the calling thread
    // until the debugger says go (command 24), a debugger completes its
    // greeting, or the serving loop ends for good.
    void onProgramLoaded();
    void releaseStartWait();
    // Writes what is queued, then ends every task of the agent and closes
    // the connection.  Called once, before the runtime's teardown.
    void stop();
    int32_t threadCount();
    int32_t threadIdAt(int32_t index);

    // ---- transport ----
    bool connectDebuggee();
    void serve();
    void receiveLoop();
    // Executes every whole frame at the front of the bytes; answers the
    // bytes consumed, or FRAMES_INVALID when the front cannot begin a frame
    // or announces a payload over the limit.
    int64_t parseFrames(const uint8_t* bytes, int64_t count);
    void sendFrame(uint16_t code, int32_t value, const char* payload, uint32_t length);
    void queueRaw(const char* bytes, uint32_t length);
    void senderLoop();

    // ---- commands and events ----
    // A payload that is missing or no JSON object counts as {}.
    void dispatchCommand(uint16_t code, int32_t value, const JsonItem* payload);
    // Event 1 about the thread, or about every thread when ctx is null.
    void notifyThreadEvent(Context* ctx, ValueSlot* exception, int32_t action, bool withStack);
    void sendThreadCount();
    void pauseThread(int32_t threadId);
    void resumeThread(int32_t threadId);
    void stepThread(int32_t threadId, int32_t mode);
    // Command 6 and its reply; the quiet form answers the key marked, or -1.
    void setBreakpoint(const char* file, int32_t line, bool set);
    LineKey setBreakpointQuiet(const char* file, int32_t line, bool set);
    // The line table and the symbol map, from the program's DebugInfo.
    void buildTables();

    // ---- thread descriptions ----
    // Replaces *out by the description of the thread; the caller holds the
    // thread's debug mutex (or is the thread).
    void describeThread(Context* ctx, JsonItem** out, ValueSlot* exception, bool withStack);
    // Adds "stack"; the caller holds the thread's registration.
    void describeStack(Context* ctx, JsonItem* out);
    // Frame 0 the current instruction, n >= 1 the n-th return from the top;
    // 0 past the depth.  Offsets count from codeBase.
    int64_t frameCodeOffset(Context* ctx, int64_t frame);

    // ---- values ----
    // Keys of the value's JSON form added to `out`, its type name to
    // `type`.  False when the cell could not be read ("*** Access Denied ***").
    bool renderValue(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool expand, bool noSummary,
                     int64_t begin, int64_t end);
    void renderValueContent(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool typeOnly, int64_t begin,
                            int64_t end);
    // Adds "type" and "value" (the compact JSON text of the summarized
    // rendering) for the cell.
    void renderVariable(JsonItem* out, ValueSlot* cell);
    // An id handed out in a summary names the value kept for it; nothing
    // else is ever read through a number the debugger sends.  False for an
    // id not handed out (or forgotten).
    bool renderObjectId(uint64_t id, nystl::nystring& type, JsonItem* out, int64_t begin, int64_t end);
    // Lets go of every value kept for an id: the thread that was inspected
    // runs on, the debugger left, or the agent stops.
    void forgetObjectIds();
    uint64_t objectIdCount();

    // ---- inspection commands ----
    void listFrameLocals(int32_t threadId, int32_t frame);
    void listWatches(int32_t threadId, int32_t frame, JsonItem* out);
    void setWatches(int32_t threadId, const JsonItem* names, int32_t frame, bool remove);
    void evaluate(int32_t threadId, int32_t frame, const char* queryid, const char* name, const char* param);
    // The scope record of the function the code offset belongs to, or null.
    const uint8_t* findFunctionEntry(int64_t offset);
    bool resolveRegister(int32_t threadId, const std::string& name, JsonItem* entries);
    bool resolveMember(Object* object, const std::string& name, JsonItem* entries);
    bool resolveLocal(int32_t threadId, int32_t frame, const std::string& name, JsonItem* entries);
    bool resolveGlobal(int32_t threadId, const std::string& name, JsonItem* entries);
    void queryObject(const char* queryid, const char* id, const char* param, const char* offset, const char* end);
    void heapStatistics();
    void classStatistics();
    void collectAndReportHeap();
    // Event 26; returns once the frame is written (or the connection ended).
    void sendMessage(const char* text, uint64_t length);
    void log(const nystl::nystring& thread, const char* tag, int32_t level, const char* content);
    void sendLogEvent(const char* thread, const char* tag, int32_t level, const char* content);

    // The pipe handles the program's pipe cleanup leaves open.
    void keptPipes(int64_t* readHandle, int64_t* writeHandle) const;
    // The attach file of this process: "/tmp/kdbg_attach_<pid>".
    static nystl::nystring attachPath();

    // Tasks on the async pool.
    void runAttachTask();
    void runServingTask();

private:
    // Values kept for the object ids handed out, under idMutex; idOrder
    // holds the ids oldest first.
    std::mutex idMutex;
    std::map<uint64_t, std::unique_ptr<ValueSlot>> keptIds;
    std::deque<uint64_t> idOrder;
    // Values replaced or pushed out while a rendering may still read them:
    // let go before the next command.
    std::vector<std::unique_ptr<ValueSlot>> retiredIds;
    void releaseRetiredIds();
    void keepObjectId(uint64_t id, const ValueSlot& cell);
    // Appends the member entries of a member table (names in slot order).
    void addMemberEntries(JsonItem* entries, const void* table);
    void renderInstance(Object* object, nystl::nystring& type, JsonItem* out, bool typeOnly);
    void renderArray(Object* object, nystl::nystring& type, JsonItem* out, bool typeOnly, int64_t begin,
                     int64_t end);
    // The first resolver of the chain that knows the name, else {"name", "error": -2}.
    void resolveName(int32_t threadId, int32_t frame, const std::string& name, JsonItem* entries);

    // The current connection, under writeMutex.
    int readFd = -1, writeFd = -1;
    bool connectionBroken = false;
    // Counts connections: a batch taken for one is never written to the next.
    uint64_t generation = 0;
    // Bytes ever queued and bytes written (or dropped): sendMessage waits
    // for its own frame.  appended under queueMutex, done under writeMutex.
    uint64_t appendedBytes = 0;
    uint64_t doneBytes = 0;
    bool senderStarted = false;  // under queueMutex

    // Under attachMutex: the tasks still running, whether the serving loop
    // has ended for good, and how often a start-up wait was released.
    int32_t tasksRunning = 0;
    bool servingEnded = false;
    uint64_t releases = 0;

    // The listening socket (TCP), and whether one was ever listening.
    std::mutex listenMutex;
    nystl::nyistream* listener = nullptr;
    bool listenedOnce = false;
    std::atomic<bool> attachFileMade{false};
    std::atomic<int64_t> keptRead{0}, keptWrite{0};

    // Made readable by stop (wakes every wait of the agent's threads) and
    // by the end of a connection (wakes a blocked write or read).
    int stopFd = -1, endFd = -1;

    bool openListener(bool atStart);
    void closeListener();
    bool acceptConnection();
    void installTransport(nystl::nyistream* stream, int in, int out);
    void endConnection();
    // -1 on error or wake-up, 0 at end of stream, else bytes read.
    int32_t readSome(void* buffer, uint32_t size);
    bool writeAll(const char* bytes, uint64_t length);
    uint64_t appendFrame(uint16_t code, int32_t value, const char* payload, uint32_t length);
    // The same with queueMutex held and no check of attached.
    uint64_t appendLocked(uint16_t code, int32_t value, const char* payload, uint32_t length);
    // A counted task is one stop waits for; the sender is waited for by
    // its own flag.
    void startTask(void (KDebuggeeClient::*body)(), bool counted = true);
    void startSender();
    void taskEnded(bool servingLoop);
    void wakeBlockedOpens();
    void sendJson(uint16_t code, int32_t value, JsonItem* object);
    // The payload of event 1 about the thread, or about all threads.
    JsonItem* threadEvent(Context* ctx, ValueSlot* exception, int32_t action, bool withStack);
    void addStackEntry(JsonItem* stack, int64_t offset);
};

// A number text of the object query: optional sign, then digits in base 8
// when the first is "0", else 10, up to the first other character; no
// digit gives 0.
int64_t debugNumberText(const char* text);

// Fills the virtual machine's hook table with the agent of the process.
void installDebugAgent();
// The agent the hooks reach (null outside a run); for tests.
KDebuggeeClient* currentDebugAgent();

// Whether the socket's peer (a TCP connection over 127.0.0.1) belongs to
// this process's user, read from /proc/net/tcp.
bool peerIsOwnUser(int socket);

}  // namespace quarnvm
