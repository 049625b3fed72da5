// The natives of RemoteCallPipe (class 51) and the record behind a pipe.
//
// Calling: a program calls remote method i on the pipe object; the class's
// instance method i is client stub i, which packs the arguments after the
// context, sends them as call i | the side's flag and turns the reply into
// the method's result by the method's return kind.
//
// Answering: the transport hands incoming calls and connection events to
// the record on its own threads (the thread that feeds received bytes, or a
// client's dispatcher).  An incoming call is checked against the local
// interface's signature table before anything runs: a call whose
// parameters do not fit the method is not invoked, and a method with a
// value is then answered without one.  Exceptions that a local or handler
// method lets escape are reported and dropped there, so the peer still
// gets its answer and the process keeps running.
#include "remotecallpipe.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "array.h"
#include "context.h"
#include "nativeargs.h"
#include "nativerecord.h"
#include "nativeregistry.h"
#include "programcall.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

constexpr int32_t RECORD_FIELD = 0;

constexpr char kNotEstablished[] = "RCP NOT ESTABLISHED";
constexpr char kProtocolNotMatch[] = "RCP Protocol Not Match";
constexpr char kServerCallsVoid[] = "client function return type must be void";

// IRCPEventHandler's methods by index.
enum : int32_t { HANDLER_NEW_INSTANCE = 0, HANDLER_DELETE_INSTANCE = 1, HANDLER_ACCESS_FAILED = 2, HANDLER_TIMEOUT = 3 };

bool isArrayKind(uint8_t kind) { return (kind & 0xF0) == RCP_KIND_ARRAY; }

// The wire type an element of that value kind travels as; 0 for none.
uint8_t wireTypeOf(uint32_t valueKind) {
    switch (valueKind) {
        case VT_BYTE: return nystl::RCP_TYPE_BYTE;
        case VT_CHAR: return nystl::RCP_TYPE_CHAR;
        case VT_SHORT: return nystl::RCP_TYPE_SHORT;
        case VT_INT: return nystl::RCP_TYPE_INT;
        case VT_LONG: return nystl::RCP_TYPE_LONG;
        case VT_DOUBLE: return nystl::RCP_TYPE_DOUBLE;
        case VT_BOOL: return nystl::RCP_TYPE_BOOL;
        case VT_STRING: return nystl::RCP_TYPE_STRING;
        default: return 0;
    }
}

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool rcpReadTextList(const uint8_t* bytes, uint64_t length, std::vector<nystl::nystring>& texts) {
    if (bytes == nullptr || length < 4) return false;
    const uint64_t count = readU32(bytes);
    // Every element takes at least its 4-byte length.
    if (count > (length - 4) / 4) return false;
    uint64_t at = 4;
    texts.clear();
    texts.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        if (length - at < 4) return false;
        const uint64_t n = readU32(bytes + at);
        at += 4;
        if (n > length - at) return false;
        texts.emplace_back();
        texts.back().assign_bytes(reinterpret_cast<const char*>(bytes + at), n);
        at += n;
    }
    return at == length;
}

namespace {

// A new array of the element kind in the slot; false (slot untouched)
// when none could be made.
bool newArrayInto(Context* ctx, ValueSlot& slot, Array** made) {
    Array* array = ctx->runtime ? ctx->runtime->newArray() : nullptr;
    if (array == nullptr) return false;
    slot.setObjectRef(array);
    array->dropRootReference();
    *made = array;
    return true;
}

bool arrayFromBytes(Context* ctx, ValueSlot& slot, uint32_t elementKind, const uint8_t* bytes, uint64_t length) {
    Array* array = nullptr;
    if (!newArrayInto(ctx, slot, &array)) return false;
    if (!array->initFromBytes(ctx, elementKind, bytes, length)) {
        slot.clear();
        return false;
    }
    return true;
}

bool arrayFromTexts(Context* ctx, ValueSlot& slot, const std::vector<nystl::nystring>& texts) {
    Array* array = nullptr;
    if (!newArrayInto(ctx, slot, &array)) return false;
    if (!array->initStrings(ctx, VT_STRING, texts.data(), texts.size())) {
        slot.clear();
        return false;
    }
    return true;
}

const uint8_t* payloadOf(const nystl::ParamEntry& e) { return reinterpret_cast<const uint8_t*>(uintptr_t(e.value)); }
bool carriesBytes(const nystl::ParamEntry& e) {
    return e.type == nystl::RCP_TYPE_BYTES || e.type == nystl::RCP_TYPE_STRING;
}

// One incoming parameter as an argument of the declared kind; false when
// it does not fit that kind.
bool argumentOf(Context* ctx, uint8_t kind, const nystl::ParamEntry& e, ValueSlot& out) {
    using namespace nystl;
    if (isArrayKind(kind)) {
        if (e.type != RCP_TYPE_BYTES) return false;
        const uint32_t element = kind & 0x0F;
        if (element == 0) return true;  // objects do not travel: nil
        if (element == VT_STRING) {
            std::vector<nystl::nystring> texts;
            if (e.kind != RCP_TYPE_STRING || !rcpReadTextList(payloadOf(e), e.length, texts)) return false;
            return arrayFromTexts(ctx, out, texts);
        }
        const bool fits = element == VT_BYTE ? (e.kind == 0 || e.kind == RCP_TYPE_BYTES || e.kind == RCP_TYPE_BYTE)
                                             : e.kind == wireTypeOf(element);
        return fits && arrayFromBytes(ctx, out, element, payloadOf(e), e.length);
    }
    switch (kind) {
        case VT_BYTE:
            if (e.type != RCP_TYPE_BYTE) return false;
            out.setByte(int64_t(uint8_t(e.value)));
            return true;
        case VT_CHAR:
            if (e.type != RCP_TYPE_CHAR) return false;
            out.setChar(int64_t(uint16_t(e.value)));
            return true;
        case VT_SHORT:
            if (e.type != RCP_TYPE_SHORT) return false;
            out.setShort(int64_t(int16_t(uint16_t(e.value))));
            return true;
        case VT_INT:
            if (e.type != RCP_TYPE_INT) return false;
            out.setInt(int64_t(int32_t(uint32_t(e.value))));
            return true;
        case VT_LONG:
            if (e.type != RCP_TYPE_LONG) return false;
            out.setLong(int64_t(e.value));
            return true;
        case VT_DOUBLE: {
            // Type 6 too: peers that send a double's bits as a long.
            if (e.type != RCP_TYPE_DOUBLE && e.type != RCP_TYPE_LONG) return false;
            double d;
            const uint64_t bits = e.value;
            std::memcpy(&d, &bits, sizeof d);
            out.setDouble(d);
            return true;
        }
        case VT_BOOL:
            if (e.type != RCP_TYPE_BOOL) return false;
            out.setBool(uint8_t(e.value) != 0 ? 1 : 0);
            return true;
        case VT_STRING:
            if (e.type != RCP_TYPE_STRING) return false;
            return out.setString(reinterpret_cast<const char*>(payloadOf(e)), e.length);
        default:
            return false;
    }
}

// Kinds whose argument may be nil: a nil one was not sent.
bool nilAllowed(uint8_t kind) { return kind == VT_STRING || isArrayKind(kind); }

// The arguments of an incoming call of the method: the peer context
// first, then the packet's parameters matched to the declared kinds in
// order.  An object parameter uses no wire parameter and is nil; a String
// or array parameter whose value is missing or of another type is nil and
// leaves the wire parameter to the next one.  False when the parameters do
// not fit (a scalar missing or of another type, or parameters left over).
bool buildArguments(Context* ctx, const RcpMethodKinds& method, nystl::nyParamPacket* packet,
                    nystl::io_context* peer, ValueSlot* args) {
    if (method.parameterCount == 0) return packet->count() == 0;
    args[0].setLong(int64_t(reinterpret_cast<uintptr_t>(peer)));
    uint32_t wire = 0;
    const uint32_t sent = packet->count();
    for (uint32_t i = 1; i < method.parameterCount; ++i) {
        const uint8_t kind = method.parameters[i];
        if (kind == RCP_KIND_OBJECT) continue;
        const nystl::ParamEntry* e = wire < sent ? packet->param(wire) : nullptr;
        if (e && argumentOf(ctx, kind, *e, args[i])) {
            ++wire;
            continue;
        }
        args[i].clear();
        if (!nilAllowed(kind)) return false;
    }
    return wire == sent;
}

}  // namespace

void rcpResultFromReply(Context* ctx, uint8_t kind, nystl::nyParamPacket* reply, ValueSlot* result) {
    const nystl::ParamEntry* e = reply->param(0);
    if (e && reply->missingParam()) e = nullptr;
    if (isArrayKind(kind) || kind == VT_STRING) {
        // Only a parameter with bytes has a payload address to read.
        if (e == nullptr || !carriesBytes(*e)) {
            result->clear();
            return;
        }
        const uint32_t element = kind & 0x0F;
        bool made;
        if (kind == VT_STRING) {
            made = result->setString(reinterpret_cast<const char*>(payloadOf(*e)), e->length);
        } else if (element == VT_STRING) {
            std::vector<nystl::nystring> texts;
            if (!rcpReadTextList(payloadOf(*e), e->length, texts)) {
                result->clear();
                return;
            }
            made = arrayFromTexts(ctx, *result, texts);
        } else if (element >= VT_BYTE && element <= VT_BOOL) {
            made = arrayFromBytes(ctx, *result, element, payloadOf(*e), e->length);
        } else {
            result->clear();
            return;
        }
        if (!made) ctx->raiseOutOfMemory();
        return;
    }
    if (kind < VT_BYTE || kind > VT_BOOL) return;
    if (e == nullptr || carriesBytes(*e)) {
        ctx->raiseIllegalArgumentText(kProtocolNotMatch);
        return;
    }
    const uint64_t v = e->value;
    switch (kind) {
        case VT_BYTE: result->setByte(int64_t(uint8_t(v))); break;
        case VT_CHAR: result->setChar(int64_t(uint16_t(v))); break;
        case VT_SHORT: result->setShort(int64_t(int16_t(uint16_t(v)))); break;
        case VT_INT: result->setInt(int64_t(int32_t(uint32_t(v)))); break;
        case VT_LONG: result->setLong(int64_t(v)); break;
        case VT_DOUBLE: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            result->setDouble(d);
            break;
        }
        default: result->setBool(uint8_t(v) != 0 ? 1 : 0); break;
    }
}

namespace {

// The records whose callbacks the current thread is inside, innermost last.
thread_local std::vector<const RcpObject*> callbacksHere;

int32_t ownCallbacks(const RcpObject* record) {
    int32_t n = 0;
    for (const RcpObject* r : callbacksHere) n += r == record;
    return n;
}

// Holds the gate for one callback.
class CallbackScope {
public:
    explicit CallbackScope(RcpObject* record) : record_(record), entered_(record->enterCallback()) {}
    ~CallbackScope() {
        if (entered_) record_->leaveCallback();
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    explicit operator bool() const { return entered_; }

private:
    RcpObject* record_;
    bool entered_;
};

// Calls the handler's method with the context (and an int) on a Context of
// the calling thread; the low byte of its result, false when nothing ran.
bool callHandler(RcpObject* record, int32_t method, nystl::io_context* peer, const int32_t* extra) {
    CallbackScope scope(record);
    if (!scope || record->handler.object() == nullptr) return false;
    ThreadAttachGuard guard(record->runtime);
    Context* ctx = guard.context();
    if (ctx == nullptr || ctx->unwinding || record->handler.instanceMethod(0, method) == nullptr) return false;
    ValueSlot args[2];
    args[0].setLong(int64_t(reinterpret_cast<uintptr_t>(peer)));
    int32_t count = 1;
    if (extra) args[count++].setInt(*extra);
    for (int32_t i = 0; i < count; ++i) ctx->frameStack->capture(args[i]);
    ValueSlot result;
    if (!ctx->invokeContained(record->handler, method, count, result)) return false;
    return resultLowByte(result);
}

RcpObject* recordOf(ValueSlot* self) { return peerRecord<RcpObject>(self, RECORD_FIELD); }

// The transport for one native call, counted as in use so that close keeps
// it alive until the call is over; raises "RCP NOT ESTABLISHED" without one.
class PipeUse {
public:
    PipeUse(Context* ctx, ValueSlot* self) : record_(recordOf(self)) {
        if (record_) {
            record_->callsInProgress.fetch_add(1);
            pipe_ = record_->pipe.load();
        }
        if (pipe_ == nullptr) ctx->raiseIllegalArgumentText(kNotEstablished);
    }
    // The last use of a transport that close retired meanwhile destroys it.
    ~PipeUse() {
        if (record_ && record_->callsInProgress.fetch_sub(1) == 1 && !record_->insideCallback())
            record_->destroyRetired(false);
    }
    PipeUse(const PipeUse&) = delete;
    PipeUse& operator=(const PipeUse&) = delete;
    nystl::nyiRemoteCallPipe* get() const { return pipe_; }
    RcpObject* record() const { return record_; }

private:
    RcpObject* record_;
    nystl::nyiRemoteCallPipe* pipe_ = nullptr;
};

}  // namespace

// ---- signature tables -------------------------------------------------------------------------------

bool RcpInterface::read(const uint8_t* bytes, uint64_t length) {
    clear();
    if (bytes == nullptr || length < 4) return false;
    table = new (std::nothrow) uint8_t[length];
    if (table == nullptr) return false;
    std::memcpy(table, bytes, length);
    const uint32_t n = readU32(table);
    uint64_t at = 4;
    uint32_t i = 0;
    for (; i < n && i < RCP_METHOD_SLOTS; ++i) {
        if (length - at < 6) break;
        const uint8_t parameters = table[at + 4];
        if (length - at - 6 < parameters) break;
        methods[i].parameterCount = parameters;
        methods[i].returnKind = table[at + 5];
        methods[i].parameters = table + at + 6;
        at += 6 + uint64_t(parameters);
    }
    if (i < n && i < RCP_METHOD_SLOTS) {
        clear();
        return false;
    }
    count = i;
    return true;
}

void RcpInterface::clear() {
    for (uint32_t i = 0; i < count; ++i) methods[i] = RcpMethodKinds{};
    count = 0;
    delete[] table;
    table = nullptr;
}

// ---- the record ------------------------------------------------------------------------------------

RcpObject::~RcpObject() {
    local.clear();
    remote.clear();
}

bool RcpObject::enterCallback() {
    std::lock_guard<std::mutex> hold(gateLock_);
    if (shut_) return false;
    ++running_;
    callbacksHere.push_back(this);
    return true;
}

void RcpObject::leaveCallback() {
    for (size_t i = callbacksHere.size(); i-- > 0;) {
        if (callbacksHere[i] == this) {
            callbacksHere.erase(callbacksHere.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    std::lock_guard<std::mutex> hold(gateLock_);
    --running_;
    gateIdle_.notify_all();
}

void RcpObject::shutGate() {
    const int32_t own = ownCallbacks(this);
    std::unique_lock<std::mutex> hold(gateLock_);
    shut_ = true;
    gateIdle_.wait(hold, [&] { return running_ <= own; });
}

void RcpObject::openGate() {
    std::lock_guard<std::mutex> hold(gateLock_);
    shut_ = false;
}

bool RcpObject::insideCallback() const { return ownCallbacks(this) > 0; }

namespace {

void clearCell(NativeAsyncCell* cell) {
    if (cell == nullptr) return;
    cell->clear();
    NativeAsyncCell::release(cell);
}

}  // namespace

void RcpObject::retire() {
    // Calls of other threads waiting for replies fail now, as on a lost
    // connection, so that none of them holds up the callbacks waited for
    // below.  Counted as a use: another close cannot destroy the transport
    // under this one.
    callsInProgress.fetch_add(1);
    if (nystl::nyiRemoteCallPipe* current = pipe.load()) current->shutdown();
    callsInProgress.fetch_sub(1);
    shutGate();
    nystl::nyiRemoteCallPipe* p = pipe.exchange(nullptr);
    NativeAsyncCell* cell;
    {
        std::lock_guard<std::mutex> hold(retiredLock_);
        cell = inputCell_;
        inputCell_ = nullptr;
    }
    localObject.clear();
    handler.clear();
    // Inside a callback the calling thread may be feeding the transport
    // itself: neither the wrappers' cell (which waits for feeds) nor the
    // transport can go before finalize.
    const bool inside = insideCallback();
    if (!inside) {
        clearCell(cell);
        cell = nullptr;
    }
    if (p == nullptr) {
        if (cell) {
            std::lock_guard<std::mutex> hold(retiredLock_);
            retired_.push_back(Retired{nullptr, cell, true});
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(retiredLock_);
        retired_.push_back(Retired{p, cell, inside});
    }
    if (!inside) destroyRetired(false);
}

void RcpObject::setInputCell(NativeAsyncCell* cell) {
    std::lock_guard<std::mutex> hold(retiredLock_);
    inputCell_ = cell;
}

NativeAsyncCell* RcpObject::retainInputCell() {
    std::lock_guard<std::mutex> hold(retiredLock_);
    NativeAsyncCell::retain(inputCell_);
    return inputCell_;
}

void RcpObject::destroyRetired(bool all) {
    std::vector<Retired> going;
    {
        std::lock_guard<std::mutex> hold(retiredLock_);
        // A use counted in after the transport left `pipe` never saw it, so
        // no use at all means none is still on a retired transport.
        if (!all && callsInProgress.load() != 0) return;
        for (size_t i = 0; i < retired_.size();) {
            if (all || !retired_[i].untilFinalize) {
                going.push_back(retired_[i]);
                retired_.erase(retired_.begin() + std::ptrdiff_t(i));
            } else {
                ++i;
            }
        }
    }
    for (Retired& r : going) {
        clearCell(r.cell);
        if (r.pipe) r.pipe->destroy();
    }
}

int32_t RcpObject::onCall(uint32_t id, nystl::nyParamPacket* packet, nystl::io_context* peer) {
    const uint32_t index = id & (isServer ? 0xFF0FFFFFu : 0xFFF0FFFFu);
    if (index >= local.count) return 1;
    // Closed meanwhile: the transport is on its way out and answers nothing.
    CallbackScope scope(this);
    if (!scope) return 1;
    const RcpMethodKinds& method = local.methods[index];
    nystl::nyiRemoteCallPipe* transport = pipe.load();
    ValueSlot result;
    bool invoked = false;
    if (localObject.object() != nullptr && localObject.instanceMethod(0, int32_t(index)) != nullptr) {
        ThreadAttachGuard guard(runtime);
        Context* ctx = guard.context();
        if (ctx != nullptr && !ctx->unwinding) {
            std::unique_ptr<ValueSlot[]> args(new (std::nothrow) ValueSlot[method.parameterCount + 1]);
            if (args && buildArguments(ctx, method, packet, peer, args.get())) {
                for (uint32_t i = 0; i < method.parameterCount; ++i) ctx->frameStack->capture(args[i]);
                invoked = ctx->invokeContained(localObject, int32_t(index), method.parameterCount, result);
            }
        }
    }
    // A method with a value always answers, without one when it did not run.
    if (method.returnKind != RCP_KIND_VOID && transport != nullptr) {
        if (nystl::nyParamPacket* reply = packet->makeReply()) {
            if (invoked) packRcpValue(reply, result);
            transport->sendReply(reply, peer);
            reply->release();
        }
    }
    return 1;
}

bool RcpObject::onNewInstance(nystl::io_context* peer, int kind) {
    const int32_t processLength = kind;
    return callHandler(this, HANDLER_NEW_INSTANCE, peer, &processLength);
}

int32_t RcpObject::onDeleteInstance(nystl::io_context* peer) {
    return callHandler(this, HANDLER_DELETE_INSTANCE, peer, nullptr) ? 1 : 0;
}

void RcpObject::onAccessFailed(nystl::io_context* peer) { callHandler(this, HANDLER_ACCESS_FAILED, peer, nullptr); }

void RcpObject::onTimeout(nystl::io_context* peer) { callHandler(this, HANDLER_TIMEOUT, peer, nullptr); }

// ---- packing ------------------------------------------------------------------------------------------

void packRcpValue(nystl::nyParamPacket* packet, const ValueSlot& value) {
    switch (value.kind()) {
        case VT_BYTE: packet->putByte(uint8_t(value.payload)); return;
        case VT_CHAR: packet->putChar(uint16_t(value.payload)); return;
        case VT_SHORT: packet->putShort(int16_t(uint16_t(value.payload))); return;
        case VT_INT: packet->putInt(value.asInt()); return;
        case VT_LONG: packet->putLong(value.asLong()); return;
        case VT_DOUBLE: packet->putDouble(value.asDouble()); return;
        case VT_BOOL: packet->putBool(uint8_t(value.payload) != 0 ? 1 : 0); return;
        case VT_STRING: {
            TextArg text = argText(value);
            if (!text.nil()) packet->putString(text.data, uint32_t(text.length));
            return;
        }
        default: break;
    }
    Array* array = argArray(value);
    if (array == nullptr) return;
    const uint64_t count = uint64_t(arrayLength(array));
    if (array->type == VT_STRING) {
        std::vector<uint8_t> flat(4);
        auto putU32 = [&flat](uint64_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) flat[at + i] = uint8_t(v >> (8 * i));
        };
        putU32(0, uint32_t(count));
        // Program threads may store into the array meanwhile: each text is
        // copied out with its own count (under the element hold, on a
        // Context of this thread's) before its bytes are read.  A reply is
        // packed after the call's Context is given back, so one is lent
        // here where the thread has none.  (An array of no runtime's is no
        // program's: it is read as it is.)
        ThreadAttachGuard guard(array->heap() != nullptr ? array->heap()->runtime : nullptr);
        Context* ctx = guard.context();
        const auto* slots = static_cast<const ValueSlot*>(array->data);
        ValueSlot element;
        for (uint64_t i = 0; i < count && slots; ++i) {
            if (ctx != nullptr) array->copySlotOut(ctx, i, element);
            TextArg text = argText(ctx != nullptr ? element : slots[i]);
            const uint64_t at = flat.size();
            flat.resize(at + 4 + text.length);
            putU32(at, uint32_t(text.length));
            if (text.length) std::memcpy(flat.data() + at + 4, text.data, text.length);
        }
        element.clear();
        packet->putObject(nystl::RCP_TYPE_STRING, flat.data(), uint32_t(flat.size()));
        return;
    }
    const uint8_t wire = array->type == VT_STRING ? 0 : wireTypeOf(array->type);
    if (wire == 0 || array->data == nullptr) {
        packet->putObject(0, nullptr, 0);
        return;
    }
    packet->putObject(wire, array->data, uint32_t(count * Array::elementSize(array->type)));
}

// ---- client calls --------------------------------------------------------------------------------------

void rcpClientCall(uint32_t slot, Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result) {
    PipeUse use(ctx, self);
    nystl::nyiRemoteCallPipe* pipe = use.get();
    if (pipe == nullptr) return;
    RcpObject* record = use.record();
    nystl::nyParamPacket* packet = nystl::nyParamPacket::acquire();
    if (packet == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    for (int32_t i = 1; i < count; ++i) packRcpValue(packet, args[i]);
    const uint8_t kind = slot < record->remote.count ? record->remote.methods[slot].returnKind : RCP_KIND_VOID;
    const uint32_t id = slot | (record->isServer ? RCP_FROM_SERVER : RCP_FROM_CLIENT);
    auto* peer = count > 0 ? reinterpret_cast<nystl::io_context*>(uintptr_t(args[0].asLong())) : nullptr;
    if (kind == RCP_KIND_VOID) {
        pipe->call(id, packet, peer, nystl::RCP_MODE_ONE_WAY)->release();
    } else {
        nystl::nyParamPacket* reply = pipe->call(id, packet, peer, nystl::RCP_MODE_WAIT);
        if (!reply->isOk()) {
            nystl::nystring text;
            text.format("RCP FATAL:0x%08X", unsigned(reply->status()));
            ctx->raiseIllegalArgument(text);
        } else {
            rcpResultFromReply(ctx, kind, reply, result);
        }
        reply->release();
    }
    packet->release();
}

namespace {

template <uint32_t N>
void clientStub(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result) {
    rcpClientCall(N, ctx, self, args, count, result);
}

template <uint32_t... N>
void fillStubs(std::integer_sequence<uint32_t, N...>) {
    ((RcpClientStubTable[N] = &clientStub<N>), ...);
}

}  // namespace

NativeFunction RcpClientStubTable[RCP_METHOD_SLOTS] = {};

void fillRcpTrampolines() {
    fillStubs(std::make_integer_sequence<uint32_t, RCP_METHOD_SLOTS>());
    for (uint32_t i = 0; i < RCP_METHOD_SLOTS; ++i) RcpTrampolineTable[i] = RcpClientStubTable[i];
}

// ---- the nine natives -----------------------------------------------------------------------------------

namespace {

// The two signature tables the compiled code pushed before the constructor
// call, L's below R's, in the caller's frame just under the constructor's
// own empty frame.  Taken off only when both are there.
bool takeTables(Context* ctx, RcpObject* record) {
    FrameStack* fs = ctx->frameStack;
    if (fs == nullptr || fs->savedCount == 0 || fs->count != fs->frameBase) return false;
    const uint64_t callerBase = fs->savedBases[fs->savedCount - 1];
    if (fs->count < callerBase + 2) return false;
    ValueSlot* top = &fs->slots[fs->count - 2];
    Array* localTable = argArray(top[0]);
    Array* remoteTable = argArray(top[1]);
    if (localTable == nullptr || remoteTable == nullptr || localTable->type != VT_BYTE ||
        remoteTable->type != VT_BYTE)
        return false;
    if (record) {
        record->local.read(static_cast<const uint8_t*>(localTable->data), uint64_t(arrayLength(localTable)));
        record->remote.read(static_cast<const uint8_t*>(remoteTable->data), uint64_t(arrayLength(remoteTable)));
    }
    fs->truncate(fs->count - 2);
    fs->lowerBase(2);
    return true;
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (recordOf(self) != nullptr) {
        takeTables(ctx, nullptr);
        result->assign(*self);
        return;
    }
    auto* record = new (std::nothrow) RcpObject;
    if (record == nullptr) {
        takeTables(ctx, nullptr);
        ctx->raiseOutOfMemory();
        return;
    }
    record->runtime = ctx->runtime;
    takeTables(ctx, record);
    if (!setPeerRecord(self, RECORD_FIELD, record)) {
        delete record;
        ctx->raiseNullPointer();
        return;
    }
    result->assign(*self);
}

// create(output, handler, local, bServer)
void create(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result) {
    RcpObject* r = recordOf(self);
    if (r == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    result->setBool(0);
    // A pipe that has its transport keeps it.
    if (count < 4 || r->pipe.load() != nullptr) return;
    const bool server = argBool(args[3]);
    // A server only sends: every method it calls must be one-way.
    if (server) {
        for (uint32_t i = 0; i < r->remote.count; ++i) {
            if (r->remote.methods[i].returnKind != RCP_KIND_VOID) {
                ctx->raiseIllegalArgumentText(kServerCallsVoid);
                return;
            }
        }
    }
    r->runtime = ctx->runtime;
    r->asyncOutput.init(args[0], ctx);
    r->handler.assign(args[1]);
    nystl::nyiRemoteCallPipe* p = nystl::nyRemoteCall::create(r, server ? nystl::RCP_SERVER : nystl::RCP_CLIENT);
    if (p == nullptr) return;
    r->localObject.assign(args[2]);
    r->isServer = server;
    const uint32_t mine = server ? RCP_FROM_SERVER : RCP_FROM_CLIENT;
    const uint32_t theirs = server ? RCP_FROM_CLIENT : RCP_FROM_SERVER;
    for (uint32_t i = 0; i < r->remote.count; ++i)
        p->registerMethod(mine | i, r->remote.methods[i].returnKind != RCP_KIND_VOID);
    for (uint32_t i = 0; i < r->local.count; ++i)
        p->registerMethod(theirs | i, r->local.methods[i].returnKind != RCP_KIND_VOID);
    r->setInputCell(NativeAsyncCell::create(p->asyncInput()));
    r->openGate();
    r->pipe.store(p);
    result->setBool(1);
}

void startForServer(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PipeUse use(ctx, self);
    if (use.get() == nullptr) return;
    result->setInt(use.get()->start(&use.record()->asyncOutput, nullptr, 0));
}

// startForClient(context, timeout)
void startForClient(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result) {
    PipeUse use(ctx, self);
    if (use.get() == nullptr) return;
    auto* peer = count > 0 ? reinterpret_cast<nystl::io_context*>(uintptr_t(argLong(args[0]))) : nullptr;
    const int64_t timeout = count > 1 ? argLong(args[1]) : 0;
    result->setInt(use.get()->start(&use.record()->asyncOutput, peer, uint32_t(timeout < 0 ? 0 : timeout)));
}

void ping(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PipeUse use(ctx, self);
    if (use.get() == nullptr) return;
    result->setInt(int64_t(int32_t(use.get()->roundTrip(nullptr, nullptr))));
}

void remoteTimeMillis(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PipeUse use(ctx, self);
    if (use.get() == nullptr) return;
    result->setLong(use.get()->peerTime());
}

void getAsyncDirectInput(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PipeUse use(ctx, self);
    if (use.get() == nullptr) return;
    NativeAsyncCell* cell = use.record()->retainInputCell();
    if (cell == nullptr) {
        ctx->raiseIllegalArgumentText(kNotEstablished);
        return;
    }
    newNativeAsyncInput(ctx, cell, *self, *result);
    NativeAsyncCell::release(cell);
}

void close(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (RcpObject* r = recordOf(self)) r->retire();
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    RcpObject* r = takePeerRecordOf<RcpObject>(self, RECORD_FIELD);
    if (r == nullptr) return;
    r->retire();
    r->destroyRetired(true);
    r->asyncOutput.reset();
    delete r;
}

const NativeFunction kRemoteCallPipeNatives[] = {
    construct, create, startForServer, startForClient, ping, remoteTimeMillis, getAsyncDirectInput, close, finalize,
};

}  // namespace

const NativeFunction* remoteCallPipeNatives(uint32_t* count) {
    *count = uint32_t(sizeof kRemoteCallPipeNatives / sizeof kRemoteCallPipeNatives[0]);
    return kRemoteCallPipeNatives;
}

}  // namespace quarnvm
