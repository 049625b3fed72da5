// The debug shell's side of the debugger link: what a thread reports to the
// debugger agent (stops, resumes, uncaught exceptions, its name), and the
// fetch hook that stops threads at breakpoints, on pause requests and at the
// end of a step.  The agent fills in the interface; until it does, nothing
// is reported and no debugger counts as attached.  None of it exists in the
// release shell.
#pragma once
#include <atomic>
#include <cstdint>

#include "nystring.h"

#ifdef QUARN_DEBUG_SUPPORT
namespace quarnvm {

class Context;
class ValueSlot;
class VMRuntime;

// The thread actions of the debugger protocol.
enum DebugAction : int32_t {
    DEBUG_STOPPED_OR_RESUMED = 0,
    DEBUG_THREAD_STARTED = 1,
    DEBUG_THREAD_ENDED = 2,
    DEBUG_UNCAUGHT = 4,
    DEBUG_BREAKPOINT = 8
};

// The step modes a resume may carry.
// STEP_ENTRY_STOP is no step of the debugger's: the one-shot stop at the
// program's entry rides on the step mode, so that the loop calls the fetch
// hook until it is due.
enum StepMode : uint32_t { STEP_NONE = 0, STEP_ENTRY_STOP = 1, STEP_INTO = 3, STEP_OVER = 4, STEP_OUT = 5 };

// How many things the debugger has in hand, process-wide: requests set on
// any thread (a pause, a step mode, the entry stop) and instructions that
// carry a breakpoint mark.  While it is zero the debug loop dispatches as
// the release loop does (see debugWatchChanged); otherwise it looks at each
// instruction's mark and its thread's requests.  Kept exact by counting
// only the changes between zero and nonzero of each request and each mark.
// Hidden: only this program reads it, so the loop addresses it directly
// instead of through the global offset table.
extern std::atomic<uint32_t> debugWatch [[gnu::visibility("hidden")]];

// Called after each change of debugWatch between zero and nonzero: the
// debug loop switches the table it dispatches the decoded forms through,
// so that while the count is zero it makes no test at all.
void debugWatchChanged();

// A request of the debugger held by a thread, read and written like the
// atomic it wraps; its changes between zero and nonzero are counted in
// debugWatch.  The exchange makes each change counted once however the
// agent's thread and the program thread interleave.
template <typename T>
class DebugRequest {
public:
    DebugRequest() = default;
    DebugRequest(const DebugRequest&) = delete;
    DebugRequest& operator=(const DebugRequest&) = delete;
    ~DebugRequest() {
        if (value.load(std::memory_order_relaxed) != 0) release();
    }

    DebugRequest& operator=(T v) {
        const T old = value.exchange(v);
        if ((old == 0) != (v == 0)) {
            if (v != 0) {
                if (debugWatch.fetch_add(1) == 0) debugWatchChanged();
            } else {
                release();
            }
        }
        return *this;
    }
    T load(std::memory_order order = std::memory_order_seq_cst) const { return value.load(order); }
    operator T() const { return value.load(); }

private:
    static void release() {
        if (debugWatch.fetch_sub(1) == 1) debugWatchChanged();
    }
    std::atomic<T> value{0};
};

// The marks in an instruction's opcode word: the breakpoint, and the cached
// answer of the line lookup (no line starts here / a line starts here).
constexpr uint32_t MARK_BREAKPOINT = 0x10000000, MARK_NO_LINE = 0x20000000, MARK_LINE_START = 0x40000000,
                   MARK_LINE_BITS = MARK_NO_LINE | MARK_LINE_START;

struct DebugAgent {
    // Whether a debugger client is attached now.
    bool (*attached)() = nullptr;
    // Whether the Entry instruction arms the stop at the program's entry
    // (a debugger attached over TCP).
    bool (*stopAtEntry)() = nullptr;
    // Reports the thread with an action; `exception` is the uncaught
    // exception for action 4, else null; `withStack` asks for its frames.
    void (*threadEvent)(Context* ctx, int32_t action, ValueSlot* exception, bool withStack) = nullptr;

    // The run of a program, in the order the start-up calls them: the agent
    // is made with the runtime, learns the main thread's code and the line
    // tables, waits for a debugger where the option asks for one (mode 1
    // named pipes, 2 TCP; the number is the port or the pipes' number), is
    // told when the image is loaded (where it may hold the main thread
    // until the debugger says go), is stopped before the runtime's teardown
    // and goes with the runtime.
    void (*create)(VMRuntime* runtime) = nullptr;
    void (*setProgram)(Context* mainContext, uint64_t codeSize) = nullptr;
    void (*waitForDebuggee)(int32_t mode, int32_t number) = nullptr;
    void (*programLoaded)() = nullptr;
    void (*stop)() = nullptr;
    void (*destroy)() = nullptr;
    // The pipe handles the program's pipe cleanup must leave open: those of
    // the debugger's connection (0 for none).
    void (*keptPipes)(int64_t* readHandle, int64_t* writeHandle) = nullptr;

    // A text for the debugger's output window; returns once it is written,
    // at once when no debugger is attached.
    void (*message)(const char* text, uint64_t length) = nullptr;
    // A log entry of the program: the thread's label, the tag and text
    // (null for none) and the level.
    void (*log)(const nystl::nystring& thread, const char* tag, int32_t level, const char* content) = nullptr;
};
extern DebugAgent debugAgent;

// Sends a text to the debugger's output window when an agent is installed.
void debugMessage(const char* text, uint64_t length);

// Reports a thread the registry added (action 1) or removed (action 2).
void reportThreadChange(Context* ctx, int32_t action);

// Makes the debug loop call Context::fetchOpcode on every fetch.
void installDebugHooks();

// Sets or clears the breakpoint mark of the instruction at the address;
// the agent's thread writes it while program threads run.  A mark set or
// cleared changes debugWatch (setting a set mark again changes nothing).
void setBreakpointMark(uint8_t* instruction, bool on);

}  // namespace quarnvm
#endif
