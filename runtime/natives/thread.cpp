// The natives of Thread that stand on the calling Context alone: `run` (empty:
// a program's subclass supplies the body), `sleep`, `getId` and `id`.
// `start`, `join` and `setName` start, await and name program threads through
// the thread registry and are bound together with it.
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

// Registrar order: run, sleep, setName, start, getId, id, join.
const NativeFunction kThreadNatives[] = {
    run, sleepNative, nullptr, nullptr, getId, id, nullptr,
};

}  // namespace

const NativeFunction* threadNatives(uint32_t* count) {
    *count = uint32_t(sizeof kThreadNatives / sizeof kThreadNatives[0]);
    return kThreadNatives;
}

}  // namespace quarnvm
