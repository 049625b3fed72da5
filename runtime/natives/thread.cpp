// The natives of Thread: `run` (empty: a program's subclass supplies the
// body), `sleep`, `getId` and `id` on the calling Context alone; `start`,
// `join` and `setName` start, await and name program threads through the
// thread registry.
#include "nativeargs.h"
#include "systemlibrary.h"

namespace quarnvm {

void sleepNative(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result);

namespace {

constexpr int32_t FIELD_ID = 0;

void run(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}

// The calling thread's identifier, as the registry keys it (32 bits,
// sign-extended).
void getId(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setLong(int64_t(int32_t(uint32_t(ctx->threadId))));
}

// The identifier `start` stored in the object: 0 before the first start.
void id(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ValueSlot* field = memberSlot(self, FIELD_ID);
    result->setLong(field ? argLong(*field) : 0);
}

// Names the calling thread, whichever Thread object it is called through.
// Only the debug shells keep thread names (their debugger shows them); the
// release shells ignore the call, the check of the name included.  It keeps
// its place in the table either way, so both shells bind the same keys.
#ifdef QUARN_DEBUG_SUPPORT
void setName(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    const ValueSlot& name = args[0];
    if (name.kind() != VT_STRING || name.text() == nullptr) {
        ctx->raiseIllegalArgumentText("name is nilptr");
        return;
    }
    nystl::nystring text;
    text.assign_bytes(name.text(), name.length);
    ctx->setName(text);
}
#else
void setName(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}
#endif

// Runs the object's `run` on a thread of its own; returns once the thread is
// registered, without waiting for `run`.  The starter stays referenced until
// the new thread has begun.
void start(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (self == nullptr || self->object() == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    auto* request = new THREAD_PARAMS;
    ctx->addRootReference();
    request->starting = ctx;
    request->thread.assign(*self);
    ThreadManager::startThread(request);
}

// Waits until the object's thread has left the registry: at once when it has
// ended or was never started.
void join(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (self == nullptr) return;
    ValueSlot object;
    object.assign(*self);
    ThreadRegistry::join(object);
    object.clear();
}

// Registrar order: run, sleep, setName, start, getId, id, join.
const NativeFunction kThreadNatives[] = {
    run, sleepNative, setName, start, getId, id, join,
};

}  // namespace

const NativeFunction* threadNatives(uint32_t* count) {
    *count = uint32_t(sizeof kThreadNatives / sizeof kThreadNatives[0]);
    return kThreadNatives;
}

}  // namespace quarnvm
