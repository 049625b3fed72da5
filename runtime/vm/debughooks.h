// The debug shell's side of the debugger link: what a thread reports to the
// debugger agent (stops, resumes, uncaught exceptions, its name), and the
// fetch hook that stops threads at breakpoints, on pause requests and at the
// end of a step.  The agent fills in the interface; until it does, nothing
// is reported and no debugger counts as attached.  None of it exists in the
// release shell.
#pragma once
#include <cstdint>

#ifdef QUARN_DEBUG_SUPPORT
namespace quarnvm {

class Context;
class ValueSlot;

// The thread actions of the debugger protocol.
enum DebugAction : int32_t { DEBUG_STOPPED_OR_RESUMED = 0, DEBUG_UNCAUGHT = 4, DEBUG_BREAKPOINT = 8 };

// The step modes a resume may carry.
enum StepMode : uint32_t { STEP_NONE = 0, STEP_INTO = 3, STEP_OVER = 4, STEP_OUT = 5 };

// The marks in an instruction's opcode word: the breakpoint, and the cached
// answer of the line lookup (no line starts here / a line starts here).
constexpr uint32_t MARK_BREAKPOINT = 0x10000000, MARK_NO_LINE = 0x20000000, MARK_LINE_START = 0x40000000,
                   MARK_LINE_BITS = MARK_NO_LINE | MARK_LINE_START;

struct DebugAgent {
    // Whether a debugger client is attached now.
    bool (*attached)() = nullptr;
    // Reports the thread with an action; `exception` is the uncaught
    // exception for action 4, else null; `withStack` asks for its frames.
    void (*threadEvent)(Context* ctx, int32_t action, ValueSlot* exception, bool withStack) = nullptr;
};
extern DebugAgent debugAgent;

// Makes the debug loop call Context::fetchOpcode on every fetch.
void installDebugHooks();

// Sets or clears the breakpoint mark of the instruction at the address;
// the agent's thread writes it while program threads run.
void setBreakpointMark(uint8_t* instruction, bool on);

}  // namespace quarnvm
#endif
