/*
 * Carries library connection events and requests into program objects, and builds the wrappers
 * through which those objects reach the library side. Each adapter operation fills a ProgramCall
 * in the order of the program method's parameters, invokes the handler by method index and
 * converts the result where one is wanted. Where a side takes part, the first argument is a new
 * wrapper whose record holds a counted cell, the owner's or one of its own. The cell's mutex
 * guards its target, references and running uses. init, and setOwner where there is an owner, come
 * before the first event.
 */
#include "asyncadapters.h"

#include <new>

#include "context.h"
#include "programcall.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- the cell -------------------------------------------------------------------------------------------------

NativeAsyncCell* NativeAsyncCell::create(nystl::nyIAsyncDirectInput* input) {
    // The cell keeps the pointer as void*, so the flag is its only record of the interface it came
    // from; a failed allocation comes back as null.
    return new (std::nothrow) NativeAsyncCell(input, true);
}

NativeAsyncCell* NativeAsyncCell::create(nystl::nyIAsyncDirectOutput* output) {
    return new (std::nothrow) NativeAsyncCell(output, false);
}

void NativeAsyncCell::retain(NativeAsyncCell* cell) {
    if (cell == nullptr) return;
    std::lock_guard<std::mutex> hold(cell->lock_);
    ++cell->refs_;
}

void NativeAsyncCell::release(NativeAsyncCell* cell) {
    if (cell == nullptr) return;
    bool last;
    {
        // The guard's scope ends before the delete, because the mutex lives in the cell and must
        // be unlocked before it is destroyed.
        std::lock_guard<std::mutex> hold(cell->lock_);
        last = --cell->refs_ == 0;
    }
    if (last) delete cell;
}

void NativeAsyncCell::clear() {
    std::unique_lock<std::mutex> hold(lock_);
    // The target goes first, so a Use built from here on gets nothing and only those already
    // running are waited for. With two running, users_ falls 2, 1, 0 and the last to end wakes
    // this thread; a caller inside a Use would wait for itself.
    target_ = nullptr;
    idle_.wait(hold, [this] { return users_ == 0; });
}

bool NativeAsyncCell::cleared() {
    std::lock_guard<std::mutex> hold(lock_);
    return target_ == nullptr;
}

// Copies the target and counts the use under one lock, so clear() either sees the count or has
// already emptied the target. No reference is taken: the caller's own must outlast the Use, whose
// destructor locks the cell again.
NativeAsyncCell::Use::Use(NativeAsyncCell* cell) : cell_(cell) {
    if (cell_ == nullptr) return;
    std::lock_guard<std::mutex> hold(cell_->lock_);
    target_ = cell_->target_;
    if (target_) ++cell_->users_;
}

NativeAsyncCell::Use::~Use() {
    // A Use that got no target was never counted, so it must not lower the count.
    if (target_ == nullptr) return;
    std::lock_guard<std::mutex> hold(cell_->lock_);
    if (--cell_->users_ == 0) cell_->idle_.notify_all();
}

nystl::nyIAsyncDirectInput* NativeAsyncCell::Use::input() const {
    // The cast back from void* must name the type the cell was made from, so the cell's flag
    // decides; it is const and needs no lock.
    return target_ && cell_->input_ ? static_cast<nystl::nyIAsyncDirectInput*>(target_) : nullptr;
}

nystl::nyIAsyncDirectOutput* NativeAsyncCell::Use::output() const {
    return target_ && !cell_->input_ ? static_cast<nystl::nyIAsyncDirectOutput*>(target_) : nullptr;
}

// ---- the wrapper record ---------------------------------------------------------------------------------------

NativeAsyncHandle* NativeAsyncHandle::of(const ValueSlot& wrapper) {
    ValueSlot* field = wrapper.object() ? wrapper.fieldRef(0, 0) : nullptr;
    if (field == nullptr) return nullptr;
    // A shared field may be written by another thread, so kind and payload are read under one read
    // lock; a kind other than long, or a zero, yields null.
    const bool shared = field->isShared();
    if (shared) field->lockRead();
    const uint64_t address = field->kind() == VT_LONG ? field->payload : 0;
    if (shared) field->unlockRead();
    return reinterpret_cast<NativeAsyncHandle*>(uintptr_t(address));
}

void NativeAsyncHandle::destroy(NativeAsyncHandle* handle) {
    if (handle == nullptr) return;
    NativeAsyncCell::release(handle->cell);
    handle->owner.clear();
    delete handle;
}

void nativeAsyncHandleFinalizer(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (self == nullptr) return;
    NativeAsyncHandle* handle = NativeAsyncHandle::of(*self);
    if (handle == nullptr) return;
    // The field is zeroed before the record is freed, so a later of() on this object finds null
    // and a second finalizer run returns early.
    ValueSlot none;
    none.setLong(0);
    self->setField(0, 0, none);
    NativeAsyncHandle::destroy(handle);
}

// ---- creating wrappers -----------------------------------------------------------------------------------------

namespace {

Class* wrapperClass(VMRuntime* runtime, bool input) {
    std::atomic<Class*>& cache = input ? runtime->nativeAsyncInputClass : runtime->nativeAsyncOutputClass;
    Class* cls = cache.load(std::memory_order_acquire);
    // Threads that miss together each do the lookup and store what they found; a failed lookup is
    // not stored, so the next call tries again.
    if (cls == nullptr) {
        nystl::nystring path(input ? "/NativeAsyncInput" : "/NativeAsyncOutput");
        cls = runtime->findClass(path);
        if (cls) cache.store(cls, std::memory_order_release);
    }
    return cls;
}

// Takes one reference to the cell into the new wrapper's record.
bool newWrapper(Context* ctx, NativeAsyncCell* cell, bool input, const ValueSlot& owner, ValueSlot& result) {
    if (ctx == nullptr || cell == nullptr || cell->holdsInput() != input) return false;
    Class* cls = wrapperClass(ctx->runtime, input);
    if (cls == nullptr) {
        ctx->raiseIllegalArgumentText("Class not found");
        return false;
    }
    ValueSlot made;
    if (!cls->newInstance(ctx, made)) return false;
    auto* handle = new (std::nothrow) NativeAsyncHandle;
    if (handle == nullptr) {
        made.clear();
        ctx->raiseOutOfMemory();
        return false;
    }
    NativeAsyncCell::retain(cell);
    handle->cell = cell;
    handle->owner.assign(owner);
    ValueSlot address;
    address.setLong(int64_t(uintptr_t(handle)));
    // Until the field holds the address the finalizer cannot find the record, so a failed store
    // has to free it here, which also gives back the reference taken above.
    if (!made.setField(0, 0, address)) {
        NativeAsyncHandle::destroy(handle);
        made.clear();
        return false;
    }
    result.assign(made);
    made.clear();
    return true;
}

// The forms over a bare side: a cell of the wrapper's own.
template <typename Side>
bool newWrapperOver(Context* ctx, Side* target, bool input, const ValueSlot& owner, ValueSlot& result) {
    NativeAsyncCell* cell = NativeAsyncCell::create(target);
    if (cell == nullptr) {
        if (ctx) ctx->raiseOutOfMemory();
        return false;
    }
    bool made = newWrapper(ctx, cell, input, owner, result);
    // Drops the reference from create(). On success the count goes 1, 2, 1 and the wrapper's
    // record is the sole holder; after a failure it reaches 0 here and the cell is freed.
    NativeAsyncCell::release(cell);
    return made;
}

}  // namespace

bool newNativeAsyncOutput(Context* ctx, nystl::nyIAsyncDirectOutput* target, const ValueSlot& owner,
                          ValueSlot& result) {
    return newWrapperOver(ctx, target, false, owner, result);
}

bool newNativeAsyncInput(Context* ctx, nystl::nyIAsyncDirectInput* target, const ValueSlot& owner,
                         ValueSlot& result) {
    return newWrapperOver(ctx, target, true, owner, result);
}

bool newNativeAsyncOutput(Context* ctx, NativeAsyncCell* cell, const ValueSlot& owner, ValueSlot& result) {
    return newWrapper(ctx, cell, false, owner, result);
}

bool newNativeAsyncInput(Context* ctx, NativeAsyncCell* cell, const ValueSlot& owner, ValueSlot& result) {
    return newWrapper(ctx, cell, true, owner, result);
}

// ---- adapter state ---------------------------------------------------------------------------------------------

AsyncAdapterState::~AsyncAdapterState() { reset(); }

void AsyncAdapterState::init(const ValueSlot& value, Context* ctx) {
    handler.assign(value);
    runtime = ctx ? ctx->runtime : nullptr;
}

void AsyncAdapterState::setOwner(NativeAsyncCell* cell, const ValueSlot& ownerValue) {
    // Retaining first matters when the same cell is set again: with this adapter as its only
    // holder the count goes 1, 2, 1, whereas releasing first would free it.
    NativeAsyncCell::retain(cell);
    NativeAsyncCell::release(cell_);
    cell_ = cell;
    owner_.assign(ownerValue);
}

void AsyncAdapterState::reset() {
    handler.clear();
    NativeAsyncCell::release(cell_);
    // Nulling the pointer lets reset() run again, as the destructor does after an explicit reset,
    // without releasing the reference twice.
    cell_ = nullptr;
    owner_.clear();
}

namespace {

int64_t contextValue(const nystl::io_context* context) { return int64_t(uintptr_t(context)); }

// The wrapper of the side an event or request concerns, as the first
// argument: over the owner's cell when an owner set one, else over the side
// itself with an empty owner.  When no wrapper can be made the argument
// stays empty (and a raise leaves nothing to be called).
template <typename Side>
void addWrapper(ProgramCall& call, const AsyncAdapterState& state, Side* side, bool input) {
    // The slot is claimed before anything can fail, so the arguments added after it keep their
    // positions even when it stays empty.
    ValueSlot& slot = call.nextArgument();
    Context* ctx = call.context();
    if (ctx == nullptr) return;
    if (state.ownerCell()) {
        // The owner's cell stands for the side here. It must hold an output for the input adapter
        // and an input for the output adapter, or newWrapper refuses it and the slot stays empty.
        newWrapper(ctx, state.ownerCell(), input, state.ownerValue(), slot);
    } else {
        ValueSlot none;
        newWrapperOver(ctx, side, input, none, slot);
    }
}

// A byte view of the library's data with its offset and length; a negative
// length is taken as none.
void addData(ProgramCall& call, const void* data, int length) {
    // A length of -1 gives an empty view with offset 0 and length 0; 512 gives a view of 512 bytes
    // with offset 0 and length 512.
    const uint32_t n = length > 0 ? uint32_t(length) : 0;
    call.addByteView(data, n);
    call.addInt(0);
    call.addInt(int64_t(n));
}

// The calls whose arguments are the wrapper of a side and the connection;
// the bool the method answered.
template <typename Side>
bool connectionCall(AsyncAdapterState& state, Side* side, bool input, nystl::io_context* context, int32_t method) {
    ProgramCall call(state.runtime);
    addWrapper(call, state, side, input);
    call.addLong(contextValue(context));
    call.invoke(state.handler, method);
    return resultAsBool(call.result);
}

}  // namespace

// ---- the input adapter -----------------------------------------------------------------------------------------

void InternalAsyncInput::onEvent(nystl::nyIAsyncDirectOutput* source, int event, void* token, bool ok,
                                 nystl::io_context* context, int count) {
    ProgramCall call(runtime);
    addWrapper(call, *this, source, false);
    call.addInt(event);
    call.addLong(int64_t(uintptr_t(token)));
    call.addBool(ok);
    call.addLong(contextValue(context));
    call.addInt(count);
    call.invoke(handler, ASYNC_INPUT_NOTIFY);
}

bool InternalAsyncInput::onConnect(nystl::nyIAsyncDirectOutput* source, int kind, int flags,
                                   nystl::io_context* context) {
    ProgramCall call(runtime);
    addWrapper(call, *this, source, false);
    call.addInt(kind);
    // The program method declares this parameter long, so the library's int is widened and keeps
    // its sign.
    call.addLong(flags);
    call.addLong(contextValue(context));
    call.invoke(handler, ASYNC_INPUT_NEW_INSTANCE);
    return resultAsBool(call.result);
}

bool InternalAsyncInput::onData(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context,
                                const uint8_t* data, int length) {
    ProgramCall call(runtime);
    addWrapper(call, *this, source, false);
    call.addLong(contextValue(context));
    addData(call, data, length);
    call.invoke(handler, ASYNC_INPUT_DATA_ARRIVES);
    return resultAsBool(call.result);
}

bool InternalAsyncInput::onDisconnect(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) {
    return connectionCall(*this, source, false, context, ASYNC_INPUT_DELETE_INSTANCE);
}

bool InternalAsyncInput::onIdle(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) {
    return connectionCall(*this, source, false, context, ASYNC_INPUT_INACTIVE_TIMEOUT);
}

// ---- the output adapter ----------------------------------------------------------------------------------------

bool InternalAsyncOutput::send(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context, void* token,
                               const void* data, int length) {
    ProgramCall call(runtime);
    addWrapper(call, *this, sender, true);
    call.addLong(contextValue(context));
    call.addLong(int64_t(uintptr_t(token)));
    addData(call, data, length);
    call.invoke(handler, ASYNC_OUTPUT_DATA_DEPARTURE);
    // Only the low byte counts: a result of 256 reads as false, 257 as true.
    return resultLowByte(call.result);
}

void InternalAsyncOutput::disconnect(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context) {
    connectionCall(*this, sender, true, context, ASYNC_OUTPUT_DELETE_INSTANCE);
}

int64_t InternalAsyncOutput::connect(nystl::nyIAsyncDirectInput* sender, const char* host, uint16_t port,
                                     void* userdata) {
    ProgramCall call(runtime);
    addWrapper(call, *this, sender, true);
    call.addText(host);
    call.addInt(port);
    call.addLong(int64_t(uintptr_t(userdata)));
    call.invoke(handler, ASYNC_OUTPUT_NEW_INSTANCE);
    return resultAsInt64(call.result);
}

namespace {

// These methods concern a context alone, so no wrapper is made; the 64-bit result is wide enough
// to carry an address.
int64_t contextCall(AsyncAdapterState& state, int32_t method, nystl::io_context* context) {
    ProgramCall call(state.runtime);
    call.addLong(contextValue(context));
    call.invoke(state.handler, method);
    return resultAsInt64(call.result);
}

}  // namespace

int64_t InternalAsyncOutput::contextHandle(nystl::io_context* context) {
    return contextCall(*this, ASYNC_OUTPUT_GET_INSTANCE_ID, context);
}

nystl::io_context* InternalAsyncOutput::retainContext(nystl::io_context* context) {
    // Reverses contextValue: the program's long becomes the context's address, and 0 becomes a
    // null context.
    return reinterpret_cast<nystl::io_context*>(uintptr_t(contextCall(*this, ASYNC_OUTPUT_CLONE_CONTEXT, context)));
}

void InternalAsyncOutput::releaseContext(nystl::io_context* context) {
    contextCall(*this, ASYNC_OUTPUT_RELEASE_CONTEXT, context);
}

}  // namespace quarnvm
