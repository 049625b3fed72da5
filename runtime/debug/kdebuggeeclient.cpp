// The agent's life: start-up modes, the attach file, the start-up wait,
// its tasks on the async pool, and the stop before the runtime's teardown.
#include "kdebuggeeclient.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "consoleprint.h"
#include "context.h"
#include "nyasync.h"
#include "nypipetable.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// A long wait of the agent as a unit of work on the async pool.  Finish and
// cancel complete the runner's event and free the task; nothing waits for
// the event: stop counts the tasks itself.
class AgentTask final : public nystl::nyIThreadContext {
public:
    AgentTask(KDebuggeeClient* agent, void (KDebuggeeClient::*body)()) : agent_(agent), body_(body) {}
    nystl::nyEventPtr done;

    void run() override { (agent_->*body_)(); }
    void finish() override { complete(); }
    void cancel() override { complete(); }

private:
    ~AgentTask() = default;
    void complete() {
        if (done) done->complete();
        delete this;
    }
    KDebuggeeClient* agent_;
    void (KDebuggeeClient::*body_)();
};

// Opens the FIFO at the path without blocking and closes it again: a thread
// of ours blocked opening the other end wakes.  Only our own FIFO is touched.
void pokeFifo(const char* path, int flags) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) return;
    int fd = ::open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

}  // namespace

KDebuggeeClient::KDebuggeeClient() {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    endFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

KDebuggeeClient::~KDebuggeeClient() {
    forgetObjectIds();
    if (stopFd >= 0) ::close(stopFd);
    if (endFd >= 0) ::close(endFd);
    delete listener;
}

nystl::nystring KDebuggeeClient::attachPath() {
    nystl::nystring path;
    path.format("/tmp/kdbg_attach_%d", int(::getpid()));
    return path;
}

void KDebuggeeClient::setProgram(Context* mainContext, const DebugInfo* info, uint64_t codeBytes) {
    debugInfo = info;
    codeBase = mainContext ? mainContext->code : nullptr;
    codeSize = codeBytes;
}

void KDebuggeeClient::startTask(void (KDebuggeeClient::*body)(), bool counted) {
    if (counted) {
        std::lock_guard<std::mutex> lock(attachMutex);
        ++tasksRunning;
    }
    auto* task = new AgentTask(this, body);
    nystl::asyncTask runner;
    runner.event(task->done);
    runner.bind(task);
    runner.startGrowing(true);
    runner.destroy();
}

void KDebuggeeClient::taskEnded(bool servingLoop) {
    std::lock_guard<std::mutex> lock(attachMutex);
    if (servingLoop) servingEnded = true;
    --tasksRunning;
    attachCond.notify_all();
}

void KDebuggeeClient::waitForDebuggee(int32_t mode, int32_t number) {
    waitAtLoad = mode != 0;
    useTcp = mode == 2;
    // Without an option nobody asked for a debugger: no listener, no attach
    // file.
    if (mode == 0 && number == 0) return;
    if (number == 0) {
        startTask(&KDebuggeeClient::runAttachTask);
        return;
    }
    port = number;
    // A port that does not exist is never cut down to one that does; a
    // listener that cannot be had at start ends the process, as a busy
    // port would.
    if (useTcp) openListener(true);
    if (mode == 0) {
        startTask(&KDebuggeeClient::runServingTask);
        return;
    }
    startTask(&KDebuggeeClient::runServingTask);
    std::unique_lock<std::mutex> lock(attachMutex);
    attachCond.wait(lock, [&] { return attached.load() != 0 || servingEnded; });
}

void KDebuggeeClient::onProgramLoaded() {
    buildTables();
    if (!waitAtLoad) return;
    std::unique_lock<std::mutex> lock(attachMutex);
    sendFrame(DEBUG_GO, 0, nullptr, 0);
    // Counted: a spurious wake-up does not end the wait.
    uint64_t seen = releases;
    attachCond.wait(lock, [&] { return releases != seen || servingEnded; });
}

void KDebuggeeClient::releaseStartWait() {
    std::lock_guard<std::mutex> lock(attachMutex);
    ++releases;
    attachCond.notify_all();
}

void KDebuggeeClient::runAttachTask() {
    // A one-way wake-up: the debugger opens the file for writing, which ends
    // our open for reading; nothing is written back.
    nystl::nystring name;
    name.format("kdbg_attach_%d", int(::getpid()));
    int64_t handle = nystl::PipeTable::create(name.c_str(), false);
    bool woken = false;
    if (handle > 0) {
        attachFileMade = true;
        // The program's pipe cleanup leaves the attach file's handle open
        // while nobody is connected.
        keptRead = handle;
        woken = !stopRequested && nystl::PipeTable::open(handle, true) && !stopRequested;
        keptRead = 0;
        nystl::PipeTable::close(handle);
    }
    if (woken) serve();
    taskEnded(true);
}

void KDebuggeeClient::runServingTask() {
    serve();
    taskEnded(true);
}

void KDebuggeeClient::wakeBlockedOpens() {
    // The opens that block: the attach file (we read), the debugger's read
    // pipe (we read) and its write pipe (we write).  Opening the other end
    // without blocking ends each wait.
    nystl::nystring path = attachPath();
    if (attachFileMade) pokeFifo(path.c_str(), O_WRONLY);
    if (useTcp) return;
    path.format("/tmp/KDEBUG_READ_%d", int(port));
    pokeFifo(path.c_str(), O_WRONLY);
    path.format("/tmp/KDEBUG_WRITE_%d", int(port));
    pokeFifo(path.c_str(), O_RDONLY);
}

void KDebuggeeClient::stop() {
    stopRequested = 1;
    {
        // Everything queued goes out first; a debugger that stops reading
        // is given a few seconds, then its writes are given up.
        std::unique_lock<std::mutex> lock(queueMutex);
        queueCond.notify_all();
        if (!queueCond.wait_for(lock, std::chrono::seconds(5), [&] { return senderStopped != 0; })) {
            uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            queueCond.wait(lock, [&] { return senderStopped != 0; });
        }
    }
    // The sender releases writeMutex last.
    { std::lock_guard<std::mutex> lock(writeMutex); }
    uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
    {
        std::unique_lock<std::mutex> lock(attachMutex);
        while (tasksRunning > 0) {
            lock.unlock();
            wakeBlockedOpens();
            lock.lock();
            attachCond.wait_for(lock, std::chrono::milliseconds(20), [&] { return tasksRunning == 0; });
        }
    }
    closeListener();
    // Before the runtime's teardown: no kept value outlives the heap.
    forgetObjectIds();
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (transport) {
            transport->close();
            delete transport;
            transport = nullptr;
            pipe = nullptr;
        }
    }
    if (attachFileMade) {
        nystl::nystring path = attachPath();
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
        }
        attachFileMade = false;
    }
}

int32_t KDebuggeeClient::threadCount() { return int32_t(ThreadRegistry::size()); }

int32_t KDebuggeeClient::threadIdAt(int32_t index) {
    return index < 0 ? 0 : ThreadRegistry::idAt(uint64_t(index));
}

void KDebuggeeClient::keptPipes(int64_t* readHandle, int64_t* writeHandle) const {
    *readHandle = keptRead;
    *writeHandle = keptWrite;
}

}  // namespace quarnvm
