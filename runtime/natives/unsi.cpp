// The natives of Unsi: an event-driven TCP or UDP server for programs.  Each
// Unsi object owns one socket engine and the holder (`unsi_pair`) that ties
// the engine, the adapter delivering its events to the program's AsyncInput,
// and the program object together; the holder's address is the object's
// field `obj`.
//
// Connection contexts reach the program as plain longs and come back from
// it, so no value is trusted: the holder keeps the set of contexts that are
// live in its engine (the ones of an event while the event runs, the copies
// the program took with clone until it releases them), and every operation
// on a context first takes a use of it in that set.  A context the set does
// not know is refused; one whose event is ending is waited for until the
// operations using it have returned.  The same checks stand behind the
// engine's output side as the program sees it (getAsyncDirectOutput and the
// `output` argument of every event), which reaches the engine through the
// holder's shared cell, cleared before the engine goes.
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "asyncadapters.h"
#include "asyncnatives.h"
#include "context.h"
#include "nativeargs.h"
#include "nativerecord.h"
#include "nativeregistry.h"
#include "nyquant.h"
#include "unsinatives.h"
#include "vmclass.h"
#include "vmcontract.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- live contexts ------------------------------------------------------------------------------

void UnsiContexts::enter(nystl::io_context* context) {
    std::lock_guard<std::mutex> hold(lock_);
    ++live_[context].events;
}

void UnsiContexts::leave(nystl::io_context* context) {
    std::unique_lock<std::mutex> hold(lock_);
    auto it = live_.find(context);
    if (it == live_.end()) return;
    --it->second.events;
    settle(hold, context);
}

void UnsiContexts::settle(std::unique_lock<std::mutex>& hold, nystl::io_context* context) {
    // Elements keep their address while the map grows; only this function
    // and takeAllClones erase, and never an entry still in use.
    Entry& entry = live_.find(context)->second;
    if (entry.usable()) return;
    // No operation can start on it now: wait for those that are running.
    idle_.wait(hold, [&] { return entry.users == 0 || entry.usable(); });
    if (!entry.usable()) live_.erase(context);
}

void UnsiContexts::addClone(nystl::io_context* copy) {
    std::lock_guard<std::mutex> hold(lock_);
    live_[copy].cloned = true;
}

bool UnsiContexts::takeClone(nystl::io_context* copy) {
    std::unique_lock<std::mutex> hold(lock_);
    auto it = live_.find(copy);
    if (it == live_.end() || !it->second.cloned) return false;
    it->second.cloned = false;
    settle(hold, copy);
    return true;
}

std::vector<nystl::io_context*> UnsiContexts::takeAllClones() {
    std::unique_lock<std::mutex> hold(lock_);
    std::vector<nystl::io_context*> clones;
    for (auto& [context, entry] : live_) {
        if (!entry.cloned) continue;
        entry.cloned = false;
        clones.push_back(context);
    }
    for (nystl::io_context* context : clones) settle(hold, context);
    return clones;
}

bool UnsiContexts::isLive(nystl::io_context* context) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = live_.find(context);
    return it != live_.end() && it->second.usable();
}

UnsiContexts::Use::Use(UnsiContexts& set, nystl::io_context* context) : set_(set) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> hold(set_.lock_);
    auto it = set_.live_.find(context);
    if (it == set_.live_.end() || !it->second.usable()) return;
    ++it->second.users;
    context_ = context;
}

UnsiContexts::Use::~Use() {
    if (context_ == nullptr) return;
    std::lock_guard<std::mutex> hold(set_.lock_);
    auto it = set_.live_.find(context_);
    if (it != set_.live_.end() && --it->second.users == 0) set_.idle_.notify_all();
}

// ---- the engine's events ------------------------------------------------------------------------

namespace {

// While an event runs its context is live.
class EventScope {
public:
    EventScope(UnsiContexts& set, nystl::io_context* context) : set_(set), context_(context) {
        if (context_) set_.enter(context_);
    }
    ~EventScope() {
        if (context_) set_.leave(context_);
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    UnsiContexts& set_;
    nystl::io_context* context_;
};

}  // namespace

void UnsiEvents::onEvent(nystl::nyIAsyncDirectOutput* source, int event, void* token, bool ok,
                         nystl::io_context* context, int count) {
    EventScope scope(*contexts, context);
    adapter->onEvent(source, event, token, ok, context, count);
}

bool UnsiEvents::onConnect(nystl::nyIAsyncDirectOutput* source, int kind, int flags, nystl::io_context* context) {
    EventScope scope(*contexts, context);
    return adapter->onConnect(source, kind, flags, context);
}

bool UnsiEvents::onData(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context, const uint8_t* data,
                        int length) {
    EventScope scope(*contexts, context);
    return adapter->onData(source, context, data, length);
}

bool UnsiEvents::onDisconnect(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) {
    EventScope scope(*contexts, context);
    return adapter->onDisconnect(source, context);
}

bool UnsiEvents::onIdle(nystl::nyIAsyncDirectOutput* source, nystl::io_context* context) {
    EventScope scope(*contexts, context);
    return adapter->onIdle(source, context);
}

// ---- the output side as the program reaches it --------------------------------------------------

bool UnsiOutput::send(nystl::nyIAsyncDirectInput* sender, nystl::io_context* context, void* token, const void* data,
                      int length) {
    UnsiContexts::Use use(*contexts, context);
    if (!use) return false;
    return engine->send(sender, context, token, data, length);
}

bool UnsiOutput::close(nystl::io_context* context) {
    UnsiContexts::Use use(*contexts, context);
    if (!use || context->kind != nystl::IO_KIND_TCP) return false;
    // The context of an idle event carries no record: its connection is the
    // one its descriptor names while the event runs.
    nystl::smart_context* record = context->conn;
    if (record)
        nystl::smart_context::retain(record);
    else
        record = engine->lookup(context->fd);
    if (record == nullptr) return false;
    const bool wasAlive = record->alive.load();
    if (wasAlive) engine->closeRecord(context->fd, record);
    const bool closed = wasAlive && !record->alive.load();
    nystl::smart_context::release(record);
    return closed;
}

void UnsiOutput::disconnect(nystl::nyIAsyncDirectInput*, nystl::io_context* context) { close(context); }

int64_t UnsiOutput::connect(nystl::nyIAsyncDirectInput* sender, const char* host, uint16_t port, void* userdata) {
    return engine->connect(sender, host, port, userdata);
}

int64_t UnsiOutput::contextHandle(nystl::io_context* context) {
    UnsiContexts::Use use(*contexts, context);
    return use ? nystl::nyquant::contextHandleOf(context) : -1;
}

nystl::io_context* UnsiOutput::retainContext(nystl::io_context* context) {
    UnsiContexts::Use use(*contexts, context);
    if (!use) return nullptr;
    nystl::io_context* copy = engine->retainContext(context);
    if (copy) contexts->addClone(copy);
    return copy;
}

void UnsiOutput::releaseContext(nystl::io_context* context) {
    // Only a copy the program took: event contexts belong to their events.
    if (context && contexts->takeClone(context)) engine->releaseContext(context);
}

// ---- the holder ---------------------------------------------------------------------------------

UnsiPair::UnsiPair(VMRuntime* rt) : runtime(rt) {
    adapter.runtime = rt;
    events.adapter = &adapter;
    events.contexts = &contexts;
    output.contexts = &contexts;
}

UnsiPair::~UnsiPair() {
    adapter.reset();
    owner.clear();
}

namespace {

constexpr uint32_t kDefaultIdleTimeout = 900000;

UnsiPair* holderOf(const ValueSlot* self) { return peerRecord<UnsiPair>(self, 0); }

nystl::io_context* contextArg(const ValueSlot& slot) {
    return reinterpret_cast<nystl::io_context*>(uintptr_t(argLong(slot)));
}

// Unsi() : the holder, its settings and its engine; nothing is opened.
void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (UnsiPair* old = takePeerRecordOf<UnsiPair>(self, 0)) destroyHolder(old);
    auto* pair = new (std::nothrow) UnsiPair(ctx->runtime);
    auto* settings = new (std::nothrow) UnsiSettings;
    nystl::nyquant* engine = pair && settings ? nystl::nyquant::create() : nullptr;
    NativeAsyncCell* cell = engine ? NativeAsyncCell::create(static_cast<nystl::nyIAsyncDirectOutput*>(&pair->output))
                                   : nullptr;
    if (cell == nullptr) {
        if (engine) nystl::nyquant::destroy(engine);
        delete settings;
        delete pair;
        ctx->raiseOutOfMemory();
        return;
    }
    settings->engine = engine;
    settings->idleTimeout = kDefaultIdleTimeout;
    pair->settings = settings;
    pair->output.engine = engine;
    pair->cell = cell;
    // Wrappers made for events share the cell from the start; they keep the
    // Unsi object only once it runs.
    pair->adapter.setOwner(cell, ValueSlot());
    setPeerRecord(self, 0, pair);
    result->assign(*self);
}

// bool start()
void start(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    result->setBool(false);
    UnsiPair* pair = holderOf(self);
    if (pair == nullptr) return;
    UnsiSettings* s = pair->settings;
    if (s->handler == nullptr || s->started) return;
    nystl::nyquant::setIdleTimeout(s->engine, s->idleTimeout);
    // The holder keeps the object alive while it serves; it takes the
    // reference before events can flow.
    pair->owner.assign(*self);
    pair->adapter.setOwner(pair->cell, *self);
    const bool ok = nystl::nyquant::start(s->engine, &pair->events, s->mode, s->port);
    if (!ok) {
        pair->adapter.setOwner(pair->cell, ValueSlot());
        pair->owner.clear();
    }
    s->started = ok ? 1 : 0;
    result->setBool(ok);
}

// bool disconnect(long context): true when it closed a live TCP connection.
void disconnect(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    UnsiPair* pair = holderOf(self);
    result->setBool(pair != nullptr && pair->output.close(contextArg(args[0])));
}

// bool config(int threads, int basebuffersize, int timeout)
void config(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(false);
    UnsiPair* pair = holderOf(self);
    const int32_t threads = argInt(args[0]);
    if (pair == nullptr || threads == 0) return;
    UnsiSettings* s = pair->settings;
    nystl::nyquant::setThreads(s->engine, uint32_t(threads));
    bool applied = true;
    if (const int32_t size = argInt(args[1]); size != 0)
        applied = nystl::nyquant::setBufferSize(s->engine, uint32_t(size));
    if (const int32_t timeout = argInt(args[2]); timeout != 0) {
        s->idleTimeout = uint32_t(timeout);
        if (s->started) nystl::nyquant::setIdleTimeout(s->engine, s->idleTimeout);
    }
    result->setBool(applied);
}

// AsyncOutput getAsyncDirectOutput()
void getAsyncDirectOutput(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    result->clear();
    UnsiPair* pair = holderOf(self);
    if (pair == nullptr) return;
    newNativeAsyncOutput(ctx, pair->cell, *self, *result);
}

// bool send(long context, long id, byte[] buffer, long offset, int length)
void send(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    if (argArray(args[2]) == nullptr) {
        ctx->raiseIllegalArgumentText("buffer is nilptr");
        return;
    }
    if (argLong(args[0]) == 0) {
        ctx->raiseIllegalArgumentText("context is 0");
        return;
    }
    const uint8_t* bytes = nullptr;
    if (!byteArgument(ctx, args[2], argLong(args[3]), argLong(args[4]), &bytes)) return;
    UnsiPair* pair = holderOf(self);
    result->setBool(pair != nullptr && pair->output.send(&pair->events, contextArg(args[0]),
                                                         reinterpret_cast<void*>(uintptr_t(argLong(args[1]))), bytes,
                                                         argInt(args[4])));
}

// bool create(AsyncInput client, int mode, int port, int timeout)
void create(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    const int32_t mode = argInt(args[1]);
    const int32_t port = argInt(args[2]);
    if (mode != int32_t(nystl::nyquant::MODE_TCP) && mode != int32_t(nystl::nyquant::MODE_UDP)) {
        ctx->raiseIllegalArgumentText("type not NYUNSI_TCP or NYUNSI_UDP");
        return;
    }
    if (port < 1 || port > 65534) {
        ctx->raiseIllegalArgumentText("port invalid");
        return;
    }
    result->setBool(false);
    UnsiPair* pair = holderOf(self);
    if (pair == nullptr) return;
    UnsiSettings* s = pair->settings;
    // The engine's workers read the receiver while it runs: it stays as it is.
    if (s->started) return;
    pair->adapter.init(args[0], ctx);
    s->mode = uint32_t(mode);
    s->port = uint16_t(port);
    s->handler = &pair->events;
    const int32_t timeout = argInt(args[3]);
    s->idleTimeout = timeout != 0 ? uint32_t(timeout) : kDefaultIdleTimeout;
    result->setBool(true);
}

// A new InetAddress holding the address record.
bool inetAddressObject(Context* ctx, const sockaddr_in& address, ValueSlot* result) {
    static std::atomic<Class*> cache{nullptr};
    Class* cls = cache.load(std::memory_order_acquire);
    if (cls == nullptr) {
        cls = ctx->runtime->findClass(nystl::nystring("/InetAddress"));
        if (cls == nullptr) return false;
        cache.store(cls, std::memory_order_release);
    }
    ValueSlot made;
    if (!cls->newInstance(ctx, made)) return false;
    // The record in its BSD layout: length, family, port and address as stored.
    auto* record = new (std::nothrow) sockaddr_in;
    if (record == nullptr) {
        made.clear();
        ctx->raiseOutOfMemory();
        return false;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    std::memset(bytes, 0, sizeof(*record));
    bytes[0] = uint8_t(sizeof(*record));
    bytes[1] = AF_INET;
    std::memcpy(bytes + 2, &address.sin_port, 2);
    std::memcpy(bytes + 4, &address.sin_addr.s_addr, 4);
    if (!setPeerRecord(&made, 0, record)) {
        delete record;
        made.clear();
        return false;
    }
    result->assign(made);
    made.clear();
    return true;
}

// InetAddress getRemoteInetAddress(long context): nil for a context not live here.
void getRemoteInetAddress(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->clear();
    UnsiPair* pair = holderOf(self);
    if (pair == nullptr) return;
    nystl::io_context* context = contextArg(args[0]);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    {
        UnsiContexts::Use use(pair->contexts, context);
        if (!use) return;
        int32_t length = 0;
        nystl::nyquant::contextAddress(context, &address, &length);
    }
    inetAddressObject(ctx, address, result);
}

// long clone(long context): a copy of a live context, held until released
// through the output side; 0 for any other value.
void cloneContext(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    UnsiPair* pair = holderOf(self);
    nystl::io_context* copy = pair ? pair->output.retainContext(contextArg(args[0])) : nullptr;
    result->setLong(int64_t(uintptr_t(copy)));
}

// int getId(long context), stored as a long; -1 for a context not live here.
void getId(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    UnsiPair* pair = holderOf(self);
    result->setLong(pair ? pair->output.contextHandle(contextArg(args[0])) : -1);
}

// bool equalsHandle(long context, long contextcmp): false unless both are live here.
void equalsHandle(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(false);
    UnsiPair* pair = holderOf(self);
    if (pair == nullptr) return;
    nystl::io_context* a = contextArg(args[0]);
    nystl::io_context* b = contextArg(args[1]);
    UnsiContexts::Use useA(pair->contexts, a);
    UnsiContexts::Use useB(pair->contexts, b);
    if (useA && useB) result->setBool(nystl::nyquant::contextEquals(a, b));
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (UnsiPair* pair = takePeerRecordOf<UnsiPair>(self, 0)) destroyHolder(pair);
}

// Registrar order: Unsi, start, disconnect, config, getAsyncDirectOutput,
// send, create, getRemoteInetAddress, clone, getId, equalsHandle, finalize.
const NativeFunction kUnsiNatives[] = {construct, start, disconnect,   config,
                                       getAsyncDirectOutput, send, create, getRemoteInetAddress,
                                       cloneContext, getId, equalsHandle, finalize};

}  // namespace

void destroyHolder(UnsiPair* pair) {
    UnsiSettings* s = pair->settings;
    if (s && s->engine && s->started) nystl::nyquant::stop(s->engine);
    if (s) s->started = 0;
    // Wrappers the program kept answer nothing from now on.
    if (pair->cell) pair->cell->clear();
    if (s && s->engine) {
        for (nystl::io_context* copy : pair->contexts.takeAllClones()) s->engine->releaseContext(copy);
        nystl::nyquant::destroy(s->engine);
        s->engine = nullptr;
    }
    pair->adapter.reset();
    NativeAsyncCell::release(pair->cell);
    pair->cell = nullptr;
    delete s;
    pair->settings = nullptr;
    delete pair;
}

const NativeFunction* unsiNatives(uint32_t* count) {
    *count = sizeof(kUnsiNatives) / sizeof(kUnsiNatives[0]);
    return kUnsiNatives;
}

}  // namespace quarnvm
