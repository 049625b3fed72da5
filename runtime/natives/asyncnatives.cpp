// The natives of the classes through which a program takes part in
// asynchronous connections and supplies its own streams and callbacks.
//
// NativeAsyncInput and NativeAsyncOutput are program handles of a library
// side: each forwarding native reaches the side through the wrapper's shared
// cell (a wrapper whose owner destroyed the side, or one without a record,
// does nothing and answers false, 0, or -1 for getInstanceId).  The object
// passed as `input` or `output` is wrapped for the call in a temporary
// adapter; whatever the library makes of that adapter during the call
// reaches it through a cell of its own, cleared when the native returns, so
// a wrapper the program keeps from inside the call never reaches the
// adapter after it is gone.
//
// AsyncInput, AsyncOutput, Stream, IRCPEventHandler and the crash-handler
// interface are contracts a program class fulfils: their natives are empty
// and set no result.
#include <cstdint>

#include "asyncadapters.h"
#include "asyncnatives.h"
#include "context.h"
#include "nativeargs.h"
#include "nativeregistry.h"
#include "vmcontract.h"
#include "systemlibrary.h"
#include "unsinatives.h"

namespace quarnvm {

namespace {

void emptyNative(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}

nystl::io_context* contextArg(const ValueSlot& slot) {
    return reinterpret_cast<nystl::io_context*>(uintptr_t(argLong(slot)));
}

void* tokenArg(const ValueSlot& slot) { return reinterpret_cast<void*>(uintptr_t(argLong(slot))); }

// An adapter around a program object for the length of one native call.
template <typename Adapter, typename Side>
class TemporaryAdapter {
public:
    TemporaryAdapter(const ValueSlot& handler, Context* ctx) {
        adapter_.init(handler, ctx);
        cell_ = NativeAsyncCell::create(static_cast<Side*>(&adapter_));
        if (cell_) adapter_.setOwner(cell_, ValueSlot());
    }
    ~TemporaryAdapter() {
        if (cell_) cell_->clear();
        adapter_.reset();
        NativeAsyncCell::release(cell_);
    }
    TemporaryAdapter(const TemporaryAdapter&) = delete;
    TemporaryAdapter& operator=(const TemporaryAdapter&) = delete;
    // Null when no cell could be made: the call is not made then.
    Side* side() { return cell_ ? static_cast<Side*>(&adapter_) : nullptr; }

private:
    Adapter adapter_;
    NativeAsyncCell* cell_ = nullptr;
};

using TemporaryOutput = TemporaryAdapter<InternalAsyncOutput, nystl::nyIAsyncDirectOutput>;
using TemporaryInput = TemporaryAdapter<InternalAsyncInput, nystl::nyIAsyncDirectInput>;

}  // namespace

bool byteArgument(Context* ctx, const ValueSlot& arrayArg, int64_t offset, int64_t length, const uint8_t** bytes) {
    Array* array = argArray(arrayArg);
    if (array == nullptr) {
        ctx->raiseIllegalArgumentText("buffer is nilptr");
        return false;
    }
    if (!checkArrayRange(ctx, array, offset, length)) return false;
    // An empty array may have no storage; the library is still handed an address.
    static const uint8_t kNothing = 0;
    const auto* base = static_cast<const uint8_t*>(array->arrayData());
    *bytes = base != nullptr ? base + offset : &kNothing;
    return true;
}

namespace {

// ---- NativeAsyncInput: the library side is an input ---------------------------------------------

// The wrapper's library input for one call, or nothing.
struct InputTarget {
    NativeAsyncHandle* handle;
    NativeAsyncCell::Use use;
    explicit InputTarget(const ValueSlot* self)
        : handle(self ? NativeAsyncHandle::of(*self) : nullptr), use(handle ? handle->cell : nullptr) {}
    nystl::nyIAsyncDirectInput* get() const { return use.input(); }
};

struct OutputTarget {
    NativeAsyncHandle* handle;
    NativeAsyncCell::Use use;
    explicit OutputTarget(const ValueSlot* self)
        : handle(self ? NativeAsyncHandle::of(*self) : nullptr), use(handle ? handle->cell : nullptr) {}
    nystl::nyIAsyncDirectOutput* get() const { return use.output(); }
};

// notify(output, type, distBind, bSuccessed, context, processLength)
void inputNotify(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    InputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryOutput output(args[0], ctx);
    if (output.side() == nullptr) return;
    target.get()->onEvent(output.side(), argInt(args[1]), tokenArg(args[2]), argBool(args[3]), contextArg(args[4]),
                          argInt(args[5]));
}

// newInstance(output, type, distBind, context)
void inputNewInstance(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(false);
    InputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryOutput output(args[0], ctx);
    if (output.side() == nullptr) return;
    // The engine's flags travel in the distBind slot.
    result->setBool(
        target.get()->onConnect(output.side(), argInt(args[1]), int(argLong(args[2])), contextArg(args[3])));
}

// dataArrives(output, context, data, offset, length)
void inputDataArrives(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    const uint8_t* bytes = nullptr;
    if (!byteArgument(ctx, args[2], argLong(args[3]), argLong(args[4]), &bytes)) return;
    result->setBool(false);
    InputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryOutput output(args[0], ctx);
    if (output.side() == nullptr) return;
    result->setBool(target.get()->onData(output.side(), contextArg(args[1]), bytes, argInt(args[4])));
}

// deleteInstance(output, context)
void inputDeleteInstance(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(false);
    InputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryOutput output(args[0], ctx);
    if (output.side() == nullptr) return;
    result->setBool(target.get()->onDisconnect(output.side(), contextArg(args[1])));
}

// inactiveTimeoutVerify(output, context)
void inputInactiveTimeout(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(false);
    InputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryOutput output(args[0], ctx);
    if (output.side() == nullptr) return;
    result->setBool(target.get()->onIdle(output.side(), contextArg(args[1])));
}

// ---- NativeAsyncOutput: the library side is an output -------------------------------------------

// dataDeparture(input, context, distBind, data, offset, length)
void outputDataDeparture(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    const uint8_t* bytes = nullptr;
    if (!byteArgument(ctx, args[3], argLong(args[4]), argLong(args[5]), &bytes)) return;
    result->setBool(false);
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryInput input(args[0], ctx);
    if (input.side() == nullptr) return;
    result->setBool(target.get()->send(input.side(), contextArg(args[1]), tokenArg(args[2]), bytes, argInt(args[5])));
}

// deleteInstance(input, context)
void outputDeleteInstance(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryInput input(args[0], ctx);
    if (input.side() == nullptr) return;
    target.get()->disconnect(input.side(), contextArg(args[1]));
}

// newInstance(input, host, ip, distBind)
void outputNewInstance(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setLong(0);
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    TemporaryInput input(args[0], ctx);
    if (input.side() == nullptr) return;
    TextArg host = argCText(args[1]);
    result->setLong(target.get()->connect(input.side(), host.nil() ? "" : host.data, uint16_t(argInt(args[2])),
                                          tokenArg(args[3])));
}

// getInstanceId(context)
void outputGetInstanceId(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setLong(-1);
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    result->setLong(target.get()->contextHandle(contextArg(args[0])));
}

// cloneContext(context)
void outputCloneContext(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setLong(0);
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    result->setLong(int64_t(uintptr_t(target.get()->retainContext(contextArg(args[0])))));
}

// releaseContext(context)
void outputReleaseContext(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    OutputTarget target(self);
    if (target.get() == nullptr) return;
    target.get()->releaseContext(contextArg(args[0]));
}

const NativeFunction kNativeAsyncInputNatives[] = {inputNotify,         inputNewInstance,     inputDataArrives,
                                                   inputDeleteInstance, inputInactiveTimeout, nativeAsyncHandleFinalizer};
const NativeFunction kNativeAsyncOutputNatives[] = {outputDataDeparture, outputDeleteInstance, outputNewInstance,
                                                    outputGetInstanceId, outputCloneContext,   outputReleaseContext,
                                                    nativeAsyncHandleFinalizer};

const NativeFunction kEmpty[] = {emptyNative, emptyNative, emptyNative, emptyNative,
                                 emptyNative, emptyNative, emptyNative};

}  // namespace

const NativeFunction* nativeAsyncInputNatives(uint32_t* count) {
    *count = sizeof(kNativeAsyncInputNatives) / sizeof(kNativeAsyncInputNatives[0]);
    return kNativeAsyncInputNatives;
}

const NativeFunction* nativeAsyncOutputNatives(uint32_t* count) {
    *count = sizeof(kNativeAsyncOutputNatives) / sizeof(kNativeAsyncOutputNatives[0]);
    return kNativeAsyncOutputNatives;
}

const NativeFunction* emptyNatives(uint32_t count) {
    return count <= sizeof(kEmpty) / sizeof(kEmpty[0]) ? kEmpty : nullptr;
}

void installAsyncNatives() {
    uint32_t count = 0;
    const NativeFunction* natives = nativeAsyncInputNatives(&count);
    setBuiltinNatives(CLS_NATIVE_ASYNC_INPUT, natives, count);
    natives = nativeAsyncOutputNatives(&count);
    setBuiltinNatives(CLS_NATIVE_ASYNC_OUTPUT, natives, count);
    natives = unsiNatives(&count);
    setBuiltinNatives(CLS_UNSI, natives, count);
    static const struct {
        uint32_t id;
        uint32_t count;
    } kContracts[] = {{CLS_ASYNC_INPUT, 5}, {CLS_ASYNC_OUTPUT, 6},        {CLS_STREAM, 7},
                      {CLS_IRCP_EVENT_HANDLER, 4}, {CLS_CRASH_HANDLER, 1}};
    for (const auto& contract : kContracts) setBuiltinNatives(contract.id, emptyNatives(contract.count), contract.count);
}

}  // namespace quarnvm
