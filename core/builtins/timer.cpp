// Timer and TimerTask.  A program derives from TimerTask, supplies `run` and
// hands an instance to one of Timer's two `schedule` overloads (one run
// after `delay`, or repeated every `period`; both int milliseconds).
// TimerTask is a top-level class of its own, declared first: Timer's `task`
// parameters name it.  It has no peer field and its one method is abstract;
// Timer's five methods are natives and its peer field "obj" holds the
// scheduled task.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_TIMER_TASK{&builtinTimerTaskClass};

const BuiltinMethodRow kTimerTaskMethods[] = {
    {"run", T_VOID, {}, 0, NativeEntry::None},
};

const BuiltinMethodRow kTimerMethods[] = {
    {"Timer", T_NONE, {}},
    {"schedule", T_BOOL, {{T_TIMER_TASK, "task"}, {T_INT, "delay"}}},
    {"schedule", T_BOOL, {{T_TIMER_TASK, "task"}, {T_INT, "delay"}, {T_INT, "period"}}},
    {"cancel", T_VOID, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareTimerTaskMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kTimerTaskMethods);
}

void declareTimerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kTimerMethods);
}
