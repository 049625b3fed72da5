// The hook table of the virtual machine, filled with the agent of the
// process: the one agent lives as long as the runtime it was made with.
#include <atomic>

#include "debughooks.h"
#include "kdebuggeeclient.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Null before create and again after destroy. Each hook loads it once into a local, so the null
// test and the call see the same pointer.
std::atomic<KDebuggeeClient*> agent{nullptr};

bool attachedNow() {
    KDebuggeeClient* a = agent.load();
    return a && a->attached;
}

void threadEvent(Context* ctx, int32_t action, ValueSlot* exception, bool withStack) {
    if (KDebuggeeClient* a = agent.load()) a->notifyThreadEvent(ctx, exception, action, withStack);
}

// The runtime is stored before the exchange publishes the agent, so no other thread finds one
// whose runtime is still unset. A second call replaces the earlier agent and deletes it; on the
// first call the delete gets null and does nothing.
void create(VMRuntime* runtime) {
    auto* made = new KDebuggeeClient;
    made->runtime = runtime;
    delete agent.exchange(made);
}

// Being attached is not enough: with useTcp clear the answer is false.
bool stopAtEntry() {
    KDebuggeeClient* a = agent.load();
    return a && a->useTcp && a->attached;
}

// An agent made with a null runtime is handed null debug info instead of the address of a member
// of nothing.
void setProgram(Context* mainContext, uint64_t codeSize) {
    if (KDebuggeeClient* a = agent.load())
        a->setProgram(mainContext, a->runtime ? &a->runtime->debugInfo : nullptr, codeSize);
}

void waitForDebuggee(int32_t mode, int32_t number) {
    if (KDebuggeeClient* a = agent.load()) a->waitForDebuggee(mode, number);
}

void programLoaded() {
    if (KDebuggeeClient* a = agent.load()) a->onProgramLoaded();
}

void stop() {
    if (KDebuggeeClient* a = agent.load()) a->stop();
}

// The pointer becomes null before the delete runs, so hooks that load it from then on find no
// agent.
void destroy() { delete agent.exchange(nullptr); }

void keptPipes(int64_t* readHandle, int64_t* writeHandle) {
    *readHandle = *writeHandle = 0;
    if (KDebuggeeClient* a = agent.load()) a->keptPipes(readHandle, writeHandle);
}

void message(const char* text, uint64_t length) {
    if (KDebuggeeClient* a = agent.load()) a->sendMessage(text, length);
}

void log(const nystl::nystring& thread, const char* tag, int32_t level, const char* content) {
    if (KDebuggeeClient* a = agent.load()) a->log(thread, tag, level, content);
}

}  // namespace

// Hooks called before create find no agent: they do nothing, answer false or, for keptPipes, give
// two zero handles.
void installDebugAgent() {
    debugAgent.attached = attachedNow;
    debugAgent.stopAtEntry = stopAtEntry;
    debugAgent.threadEvent = threadEvent;
    debugAgent.create = create;
    debugAgent.setProgram = setProgram;
    debugAgent.waitForDebuggee = waitForDebuggee;
    debugAgent.programLoaded = programLoaded;
    debugAgent.stop = stop;
    debugAgent.destroy = destroy;
    debugAgent.keptPipes = keptPipes;
    debugAgent.message = message;
    debugAgent.log = log;
}

KDebuggeeClient* currentDebugAgent() { return agent.load(); }

}  // namespace quarnvm
