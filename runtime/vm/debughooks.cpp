#include "debughooks.h"

#ifdef QUARN_DEBUG_SUPPORT
#include <atomic>

#include "context.h"
#include "debuginfo.h"
#include "vmruntime.h"

namespace quarnvm {

DebugAgent debugAgent;

// On a line of its own: every dispatch of every thread reads it, and only
// the debugger's requests write it.
alignas(64) std::atomic<uint32_t> debugWatch{0};

namespace {

void report(Context* ctx, int32_t action, ValueSlot* exception = nullptr, bool withStack = false) {
    if (debugAgent.threadEvent) debugAgent.threadEvent(ctx, action, exception, withStack);
}

uint32_t fetchHook(Context* ctx, uint32_t word) { return ctx->fetchOpcode(word); }

// The code word is shared with the agent's thread, which sets and clears the
// breakpoint mark: marks are added with an atomic or, never by a plain store
// that could undo the other thread's change.
std::atomic_ref<uint32_t> codeWord(uint8_t* at) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)); }

const uint8_t* lineRecord(Context* ctx, const uint8_t* at) {
    return ctx->runtime ? ctx->runtime->debugInfo.findByCodePointer(at) : nullptr;
}

}  // namespace

void installDebugHooks() { debugFetchHook = fetchHook; }

void debugMessage(const char* text, uint64_t length) {
    if (debugAgent.message) debugAgent.message(text, length);
}

void setBreakpointMark(uint8_t* instruction, bool on) {
    if (on) {
        if (!(codeWord(instruction).fetch_or(MARK_BREAKPOINT) & MARK_BREAKPOINT) && debugWatch.fetch_add(1) == 0)
            debugWatchChanged();
    } else if (codeWord(instruction).fetch_and(~MARK_BREAKPOINT) & MARK_BREAKPOINT) {
        if (debugWatch.fetch_sub(1) == 1) debugWatchChanged();
    }
}

uint32_t Context::fetchOpcode(uint32_t word) {
    if (pauseRequest) {
        debugStop(false);
    } else if (stepMode == STEP_ENTRY_STOP && entryCountdown-- <= 0) {
        // The second fetch after the Entry instruction: the stop is shown
        // as a breakpoint.  A debugger gone meanwhile finds nobody to wait for.
        stepMode = STEP_NONE;
        entryCountdown = -1;
        if (debugAgent.attached && debugAgent.attached()) {
            pauseRequest = 1;
            debugStop(true);
        }
    } else if ((word & MARK_BREAKPOINT) && debugAgent.attached && debugAgent.attached()) {
        // A mark with nobody to report to would wait for ever: without an
        // attached debugger it is ignored.
        pauseRequest = 1;
        debugStop(true);
    } else if (stepCheck(3)) {
        pauseRequest = 1;
        debugStop(false);
    }
    return word & 0x0FFFFFFF;
}

bool Context::stepCheck(int32_t kind) {
    // Not stepping: nothing can stop here, and the line marks (a cache of
    // the line records) are left for when a step begins.  This keeps the
    // debug loop close to the release loop while no debugger steps.
    if (stepMode == STEP_NONE) return false;
    uint8_t* at = code + pc;
    if (at == reinterpret_cast<const uint8_t*>(&staticExceptionWord)) return false;
    uint32_t marks = codeWord(at).load(std::memory_order_relaxed) & MARK_LINE_BITS;
    const uint8_t* record = nullptr;
    if (marks == 0) {
        record = lineRecord(this, at);
        if (record == nullptr) {
            codeWord(at).fetch_or(MARK_NO_LINE);
            return false;
        }
        codeWord(at).fetch_or(MARK_LINE_START);
    } else if (marks != MARK_LINE_START) {
        return false;
    }
    bool compareLines = false;
    uint64_t depth = returnStack.count;
    switch (stepMode) {
        case STEP_OVER:
            if (depth < stepDepth) return true;
            if (depth > stepDepth) return false;
            compareLines = true;
            break;
        case STEP_INTO:
            if (kind != 3) return false;
            if (depth != stepDepth) return true;
            compareLines = true;
            break;
        case STEP_OUT:
            return kind == 5 && depth < stepDepth;
        default:
            return false;
    }
    if (!compareLines) return false;
    if (record == nullptr) record = lineRecord(this, at);
    if (record == nullptr) return false;
    LineLocation loc = lineLocation(record);
    return (loc.line & 0xFFFFFF) != stepLine || (loc.sourceIndex & 0xFFFF) != stepFile;
}

void Context::debugStop(bool breakpoint) {
    sem_post(&registration);
    {
        std::unique_lock<std::mutex> lock(debugMutex);
        stopped = 1;
        report(this, breakpoint ? DEBUG_BREAKPOINT : DEBUG_STOPPED_OR_RESUMED);
        while (pauseRequest) {
            stopped = 1;
            debugCondition.wait(lock);
        }
        stopped = 0;
        report(this, DEBUG_STOPPED_OR_RESUMED);
    }
    sem_wait(&registration);
}

void Context::debugResume(int32_t mode) {
    stepMode = uint32_t(mode);
    if (const uint8_t* record = code ? lineRecord(this, code + pc) : nullptr) {
        LineLocation loc = lineLocation(record);
        stepFile = loc.sourceIndex & 0xFFFF;
        stepLine = loc.line & 0xFFFFFF;
        stepDepth = returnStack.count;
    }
    std::lock_guard<std::mutex> lock(debugMutex);
    pauseRequest = 0;
    debugCondition.notify_all();
}

void Context::debugPause() {
    // Called by the agent's thread for a thread blocked on a lock or a
    // condition: that thread gave its registration up itself, so its frames
    // can be read (under a try of the registration) while it cannot resume.
    report(this, DEBUG_STOPPED_OR_RESUMED, nullptr, true);
}

void Context::armEntryStop() {
    stepMode = STEP_ENTRY_STOP;
    entryCountdown = 1;
}

void Context::enterBlocking() {
    sem_post(&registration);
    std::lock_guard<std::mutex> lock(debugMutex);
    waitingOnMonitor = 1;
}

void Context::leaveBlocking() {
    {
        std::lock_guard<std::mutex> lock(debugMutex);
        waitingOnMonitor = 0;
    }
    // Waits while the debugger reads the frames.
    sem_wait(&registration);
}

void reportThreadChange(Context* ctx, int32_t action) {
    if (debugAgent.threadEvent == nullptr || !(debugAgent.attached && debugAgent.attached())) return;
    std::lock_guard<std::mutex> lock(ctx->debugMutex);
    report(ctx, action);
}

void Context::setName(const nystl::nystring& newName) {
    {
        // The agent's thread reads the name under the debug mutex.
        std::lock_guard<std::mutex> lock(debugMutex);
        name.assign_bytes(newName.c_str(), newName.length);
    }
    report(this, DEBUG_STOPPED_OR_RESUMED);
}

void Context::parkUncaught() {
    // Behind finally blocks the report was written at the raise: the
    // debugger is shown that point too.
    const uint8_t* raisedAt = hasKeptReport() ? keptReport->raisedAt : nullptr;
    sem_post(&registration);
    std::unique_lock<std::mutex> lock(debugMutex);
    reportAddress = raisedAt;
    stopped = 1;
    for (;;) {
        pauseRequest = 1;
        report(this, DEBUG_UNCAUGHT, &pendingException);
        while (pauseRequest) debugCondition.wait(lock);
    }
}

}  // namespace quarnvm
#endif
