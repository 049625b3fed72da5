// The joints between the library's asynchronous connection engines and
// program objects.  InternalAsyncInput is a library input whose events reach
// a program AsyncInput; InternalAsyncOutput a library output whose operations
// a program AsyncOutput carries out.  newNativeAsyncOutput and
// newNativeAsyncInput make the program objects (NativeAsyncOutput,
// NativeAsyncInput) that stand for a library side inside the program.
//
// Lifetime of the wrappers: a wrapper's record reaches its library side
// through a NativeAsyncCell, shared and counted.  The owner of a library side
// (the object that will destroy it) makes the cell, hands it to its adapters
// with setOwner, and clears it before it destroys the side; a wrapper over a
// cleared cell answers no target, which its natives treat as a closed
// connection.  Every wrapper an adapter makes for an event carries the
// owner's cell and keeps the owner object alive, so a wrapper the program
// kept never reaches a destroyed engine.  An adapter without an owner (one a
// native builds for a single call) makes wrappers with a cell of their own
// and an empty owner.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "nyasyncio.h"
#include "valueslot.h"

namespace quarnvm {

class Context;
class VMRuntime;

// AsyncInput's instance methods, by their index in the method table of any
// class derived from it.
enum AsyncInputMethod : int32_t {
    ASYNC_INPUT_NOTIFY = 0,             // (AsyncOutput, int type, long distBind, bool bSuccessed, long context, int processLength)
    ASYNC_INPUT_NEW_INSTANCE = 1,       // (AsyncOutput, int type, long distBind, long context) bool
    ASYNC_INPUT_DATA_ARRIVES = 2,       // (AsyncOutput, long context, byte[] data, int offset, int length) bool
    ASYNC_INPUT_DELETE_INSTANCE = 3,    // (AsyncOutput, long context) bool
    ASYNC_INPUT_INACTIVE_TIMEOUT = 4,   // (AsyncOutput, long context) bool
};

// AsyncOutput's instance methods, likewise.
enum AsyncOutputMethod : int32_t {
    ASYNC_OUTPUT_DATA_DEPARTURE = 0,    // (AsyncInput, long context, long distBind, byte[] data, int offset, int length) bool
    ASYNC_OUTPUT_DELETE_INSTANCE = 1,   // (AsyncInput, long context)
    ASYNC_OUTPUT_NEW_INSTANCE = 2,      // (AsyncInput, String host, int ip, long distBind) long
    ASYNC_OUTPUT_GET_INSTANCE_ID = 3,   // (long context) long
    ASYNC_OUTPUT_CLONE_CONTEXT = 4,     // (long context) long
    ASYNC_OUTPUT_RELEASE_CONTEXT = 5,   // (long context)
};

// The shared way from wrappers to one library side.  Counted: whoever keeps
// the address holds a reference.
class NativeAsyncCell {
public:
    // A cell with one reference over the side.
    static NativeAsyncCell* create(nystl::nyIAsyncDirectInput* input);
    static NativeAsyncCell* create(nystl::nyIAsyncDirectOutput* output);
    static void retain(NativeAsyncCell* cell);
    // Frees the cell with its last reference.
    static void release(NativeAsyncCell* cell);

    bool holdsInput() const { return input_; }
    // Makes the cell answer no target from now on, waiting for calls that
    // are using it to finish.  The owner calls it before it destroys the
    // library side, never from inside a Use of the same cell.
    void clear();
    bool cleared();

    // The library side for the duration of one call; empty (false) once the
    // cell is cleared, or when it holds the other kind of side.
    class Use {
    public:
        explicit Use(NativeAsyncCell* cell);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        nystl::nyIAsyncDirectInput* input() const;
        nystl::nyIAsyncDirectOutput* output() const;
        explicit operator bool() const { return target_ != nullptr; }

    private:
        NativeAsyncCell* cell_;
        void* target_ = nullptr;
    };

private:
    NativeAsyncCell(void* target, bool input) : target_(target), input_(input) {}
    std::mutex lock_;
    std::condition_variable idle_;
    void* target_;
    int32_t users_ = 0;
    int32_t refs_ = 1;
    const bool input_;
};

// The record behind a NativeAsyncInput or NativeAsyncOutput object, its
// address stored as a long in the object's first field.  Made by the
// creation functions, freed by the wrapper's finalizer.
struct NativeAsyncHandle {
    NativeAsyncCell* cell = nullptr;  // one reference
    ValueSlot owner;                  // kept alive as long as the wrapper lives

    // The record of a wrapper object, or null.
    static NativeAsyncHandle* of(const ValueSlot& wrapper);
    // Gives the cell reference and the owner back and frees the record.
    static void destroy(NativeAsyncHandle* handle);
};

// The finalizer native of NativeAsyncInput and NativeAsyncOutput: frees the
// record and empties the field.
void nativeAsyncHandleFinalizer(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result);

// A new wrapper over the side in the result.  The class is found by path
// ("/NativeAsyncOutput", "/NativeAsyncInput") on first use and kept per
// runtime.  Without the class: IllegalArgumentException "Class not found",
// the result left empty, false.  The forms with a side make a cell of the
// wrapper's own; the forms with a cell share it (a cell of the other kind of
// side is refused with false and nothing raised).
bool newNativeAsyncOutput(Context* ctx, nystl::nyIAsyncDirectOutput* target, const ValueSlot& owner,
                          ValueSlot& result);
bool newNativeAsyncInput(Context* ctx, nystl::nyIAsyncDirectInput* target, const ValueSlot& owner,
                         ValueSlot& result);
bool newNativeAsyncOutput(Context* ctx, NativeAsyncCell* cell, const ValueSlot& owner, ValueSlot& result);
bool newNativeAsyncInput(Context* ctx, NativeAsyncCell* cell, const ValueSlot& owner, ValueSlot& result);

// What both adapters hold: the program object, its runtime and, when an
// owner keeps the library side, the owner's cell and object.
class AsyncAdapterState {
public:
    ValueSlot handler;
    VMRuntime* runtime = nullptr;

    AsyncAdapterState() = default;
    ~AsyncAdapterState();
    AsyncAdapterState(const AsyncAdapterState&) = delete;
    AsyncAdapterState& operator=(const AsyncAdapterState&) = delete;

    // Binds the program object and the Context's runtime.
    void init(const ValueSlot& value, Context* ctx);
    // Set by the owner before events flow: every wrapper made for an event
    // shares the cell (one reference taken here) and keeps the owner value.
    void setOwner(NativeAsyncCell* cell, const ValueSlot& ownerValue);
    // Releases the handler, the cell reference and the owner value.
    void reset();

    NativeAsyncCell* ownerCell() const { return cell_; }
    const ValueSlot& ownerValue() const { return owner_; }

protected:
    NativeAsyncCell* cell_ = nullptr;
    ValueSlot owner_;
};

class InternalAsyncInput final : public nystl::nyIAsyncDirectInput, public AsyncAdapterState {
public:
    void onEvent(nystl::nyIAsyncDirectOutput* source, int event, void* token, bool ok, nystl::io_context* context,
                 int count) override;
    bool onConnect(nystl::nyIAsyncDirectOutput* source, int kind, int flags, nystl::io_context* context) override;
    bool onData(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context, const uint8_t* data,
                int length) override;
    bool onDisconnect(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) override;
    bool onIdle(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) override;
    void release() override {}
};

class InternalAsyncOutput final : public nystl::nyIAsyncDirectOutput, public AsyncAdapterState {
public:
    // True when the low byte of dataDeparture's result is nonzero.
    bool send(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context, void* token, const void* data,
              int length) override;
    void disconnect(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context) override;
    // The host goes over as a String of its strlen bytes; a null host as the
    // empty String.
    int64_t connect(nystl::nyIAsyncDirectInput* sender, const char* host, uint16_t port, void* userdata) override;
    int64_t contextHandle(nystl::io_context* context) override;
    nystl::io_context* retainContext(nystl::io_context* context) override;
    void releaseContext(nystl::io_context* context) override;
};

}  // namespace quarnvm
