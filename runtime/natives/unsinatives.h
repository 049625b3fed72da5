// The holder behind an Unsi object and the pieces it is made of (see
// unsi.cpp): the set of contexts live in its engine, the input the engine
// reports to, and the output side the program reaches the engine through.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "asyncadapters.h"
#include "classtables.h"
#include "nyquant.h"
#include "valueslot.h"

namespace quarnvm {

class VMRuntime;

// The connection contexts a program may name: those of the events running
// now and the copies it took and has not released.
class UnsiContexts {
public:
    // An event's context, live while the event runs (events may nest).
    void enter(nystl::io_context* context);
    // Waits for the operations using the context when this was its last hold.
    void leave(nystl::io_context* context);
    void addClone(nystl::io_context* copy);
    // False unless the value is a copy not yet released; waits for the
    // operations using it.
    bool takeClone(nystl::io_context* copy);
    // Every copy not released, no longer live.
    std::vector<nystl::io_context*> takeAllClones();
    bool isLive(nystl::io_context* context);

    // One operation on a context; empty (false) when the context is not live.
    class Use {
    public:
        Use(UnsiContexts& set, nystl::io_context* context);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return context_ != nullptr; }

    private:
        UnsiContexts& set_;
        nystl::io_context* context_ = nullptr;
    };

private:
    struct Entry {
        int32_t events = 0;
        int32_t users = 0;
        bool cloned = false;
        bool usable() const { return events > 0 || cloned; }
    };
    void settle(std::unique_lock<std::mutex>& hold, nystl::io_context* context);

    std::mutex lock_;
    std::condition_variable idle_;
    std::unordered_map<nystl::io_context*, Entry> live_;
};

// What the engine reports to: marks each event's context live, then hands
// the event to the adapter that calls the program.
class UnsiEvents final : public nystl::nyIAsyncDirectInput {
public:
    InternalAsyncInput* adapter = nullptr;
    UnsiContexts* contexts = nullptr;

    void onEvent(nystl::nyIAsyncDirectOutput* source, int event, void* token, bool ok, nystl::io_context* context,
                 int count) override;
    bool onConnect(nystl::nyIAsyncDirectOutput* source, int kind, int flags, nystl::io_context* context) override;
    bool onData(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context, const uint8_t* data,
                int length) override;
    bool onDisconnect(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) override;
    bool onIdle(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) override;
    void release() override {}
};

// The engine's output side for the program: every context operation on a
// live context only; releaseContext only for copies the program took.
class UnsiOutput final : public nystl::nyIAsyncDirectOutput {
public:
    nystl::nyquant* engine = nullptr;
    UnsiContexts* contexts = nullptr;

    bool send(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context, void* token, const void* data,
              int length) override;
    void disconnect(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context) override;
    int64_t connect(nystl::nyIAsyncDirectInput* sender, const char* host, uint16_t port, void* userdata) override;
    int64_t contextHandle(nystl::io_context* context) override;
    nystl::io_context* retainContext(nystl::io_context* context) override;
    void releaseContext(nystl::io_context* context) override;

    // Closes the TCP connection of a live context: true when this closed it.
    bool close(nystl::io_context* context);
};

struct UnsiSettings {
    nystl::nyquant* engine = nullptr;
    uint32_t mode = 0;
    uint16_t port = 0;
    uint8_t started = 0;
    uint32_t idleTimeout = 0;
    nystl::nyIAsyncDirectInput* handler = nullptr;  // set by a successful create
};

// unsi_pair: the holder, its address in the Unsi object's field `obj`.
struct UnsiPair {
    UnsiSettings* settings = nullptr;
    InternalAsyncInput adapter;  // handler: the program's AsyncInput
    ValueSlot owner;             // the Unsi object, held from a successful start
    VMRuntime* runtime;
    UnsiContexts contexts;
    UnsiEvents events;
    UnsiOutput output;
    NativeAsyncCell* cell = nullptr;  // over `output`, shared by every wrapper

    explicit UnsiPair(VMRuntime* rt);
    ~UnsiPair();
    UnsiPair(const UnsiPair&) = delete;
    UnsiPair& operator=(const UnsiPair&) = delete;
};

// Stops and destroys the engine (clearing the cell first) and frees the holder.
void destroyHolder(UnsiPair* pair);

const NativeFunction* unsiNatives(uint32_t* count);

}  // namespace quarnvm
