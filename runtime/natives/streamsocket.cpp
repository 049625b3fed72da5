// The natives of StreamSocket, a blocking TCP socket: each object keeps its
// nyStreamSocket in field 0, made by the constructor or by accept and
// deleted by the finalizer.  The natives block only the calling thread.
//
// A socket without record (construction failed, or finalized) and a closed
// one answer as a closed socket does: -1, 0, false or nil.  A closed socket
// holds descriptor 0, which is the process's own: no platform call is made
// on it.
#include <netinet/in.h>

#include <new>

#include "array.h"
#include "context.h"
#include "nativerecord.h"
#include "netnatives.h"
#include "nysocket.h"
#include "stringtext.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

using nystl::nyStreamSocket;

nyStreamSocket* socketOf(const ValueSlot* self) { return peerRecord<nyStreamSocket>(self, 0); }

// The socket when it holds a descriptor of its own.
nyStreamSocket* openSocket(const ValueSlot* self) {
    nyStreamSocket* s = socketOf(self);
    return s != nullptr && s->isOpen() ? s : nullptr;
}

void closeAndDelete(nyStreamSocket* s) {
    if (s == nullptr) return;
    s->close();
    delete s;
}

// ---- the stream methods ---------------------------------------------------------------------

// The bytes of a read or write, or null with the exception raised.
uint8_t* transferRange(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, int64_t* length) {
    Array* buffer = argArray(argument(args, argc, 0));
    if (socketOf(self) == nullptr || buffer == nullptr) {
        ctx->raiseIllegalArgumentText("buffer is nilptr");
        return nullptr;
    }
    *length = argInt(argument(args, argc, 2));
    return transferBytes(ctx, buffer, argInt(argument(args, argc, 1)), *length, RangeReport::PosAndLength);
}

void read(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    int64_t length = 0;
    uint8_t* bytes = transferRange(ctx, self, args, argc, &length);
    if (bytes == nullptr) return;
    nyStreamSocket* s = openSocket(self);
    int n = s != nullptr ? s->recvBytes(bytes, uint32_t(length)) : -1;
    if (result) result->setInt(n);
}

void write(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    int64_t length = 0;
    uint8_t* bytes = transferRange(ctx, self, args, argc, &length);
    if (bytes == nullptr) return;
    nyStreamSocket* s = openSocket(self);
    int n = s != nullptr ? s->sendBytes(bytes, uint32_t(length)) : -1;
    if (result) result->setInt(n);
}

// seek, getPosition and length: a socket has no position.
void noPosition(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    if (result) result->setLong(0);
}

// Waits (without limit) until the socket is readable, then answers the
// bytes pending: 0 at the end of the stream.  Waiting first when asked to
// changes nothing of that, the count always follows a wait.
void availableWait(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    if (result) result->setLong(s != nullptr ? s->available() : 0);
}

void close(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (nyStreamSocket* s = socketOf(self)) s->close();
}

// ---- StreamSocket's own -----------------------------------------------------------------------

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    auto* s = new (std::nothrow) nyStreamSocket;
    if (s == nullptr || !s->open()) {
        delete s;
        ctx->raiseIllegalArgumentText("canot create stream");
        return;
    }
    closeAndDelete(takePeerRecordOf<nyStreamSocket>(self, 0));
    if (!setPeerRecord(self, 0, s)) {
        closeAndDelete(s);
        return;
    }
    if (result && self) result->assign(*self);
}

void availableFor(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    int ready = s != nullptr ? s->wait(argInt(argument(args, argc, 0)), argInt(argument(args, argc, 1))) : -1;
    if (result) result->setInt(ready);
}

void getHandle(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyStreamSocket* s = socketOf(self);
    if (result) result->setInt(s != nullptr ? s->getHandle() : -1);
}

void connect(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    nyStreamSocket* s = openSocket(self);
    bool ok = s != nullptr && s->connect(host.data, uint16_t(argInt(argument(args, argc, 1))));
    if (result) result->setBool(ok);
}

void listen(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    bool ok = s != nullptr && s->listen(uint16_t(argInt(argument(args, argc, 0))), argInt(argument(args, argc, 1)));
    if (result) result->setBool(ok);
}

template <bool Peer>
constexpr NativeFunction addressObject = addressObjectNative<nyStreamSocket, openSocket, Peer>;
template <bool Peer, bool Port>
constexpr NativeFunction addressPart = addressPartNative<nyStreamSocket, openSocket, Peer, Port>;

// A new StreamSocket over the next connection of this listening one.  A
// failed accept still gives one, over an invalid descriptor, whose
// transfers fail.
void accept(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyStreamSocket* listening = socketOf(self);
    if (listening == nullptr) {
        if (result) result->clear();
        return;
    }
    nyStreamSocket* s = nullptr;
    if (listening->isOpen()) {
        s = new (std::nothrow) nyStreamSocket(listening);
    } else if ((s = new (std::nothrow) nyStreamSocket) != nullptr) {
        s->fd = -1;
    }
    if (s == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    s->setWaitFlags(listening->getWaitFlags());
    ValueSlot made;
    if (!newStreamSocketObject(ctx, &made)) {
        closeAndDelete(s);
        made.clear();
        if (!ctx->unwinding) ctx->raiseIllegalArgumentText("can not accept");
        return;
    }
    if (!setPeerRecord(&made, 0, s)) closeAndDelete(s);
    if (result) result->assign(made);
    made.clear();
}

template <bool (nyStreamSocket::*Query)()>
void boolQuery(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    if (result) result->setBool(s != nullptr && (s->*Query)());
}

void setTimeout(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    if (result) result->setBool(s != nullptr && s->setTimeout(argInt(argument(args, argc, 0))));
}

void enableNagle(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    if (result) result->setBool(s != nullptr && s->enableNagle(argBool(argument(args, argc, 0))));
}

void enableKeepAlive(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyStreamSocket* s = openSocket(self);
    if (result) result->setBool(s != nullptr && s->enableKeepAlive(argBool(argument(args, argc, 0)) ? 1 : 0));
}

// Closes a still open socket, once, and frees it.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    closeAndDelete(takePeerRecordOf<nyStreamSocket>(self, 0));
}

// Registrar order: Stream's seven (read, write, seek, getPosition, length,
// available, close), then the constructor and StreamSocket's own.
const NativeFunction kStreamSocketNatives[] = {
    read,
    write,
    noPosition,
    noPosition,
    noPosition,
    availableWait,
    close,
    construct,
    availableFor,
    getHandle,
    connect,
    listen,
    addressObject<true>,
    addressObject<false>,
    addressPart<true, false>,
    addressPart<true, true>,
    addressPart<false, false>,
    addressPart<false, true>,
    accept,
    boolQuery<&nyStreamSocket::isConnected>,
    setTimeout,
    enableNagle,
    enableKeepAlive,
    boolQuery<&nyStreamSocket::isNagleEnabled>,
    boolQuery<&nyStreamSocket::isKeepAlive>,
    finalize,
};

}  // namespace

bool newStreamSocketObject(Context* ctx, ValueSlot* result) {
    return newBuiltinObject(ctx, ctx->runtime->streamSocketClass, "/StreamSocket", result);
}

const NativeFunction* streamSocketNatives(uint32_t* count) {
    *count = uint32_t(sizeof kStreamSocketNatives / sizeof kStreamSocketNatives[0]);
    return kStreamSocketNatives;
}

}  // namespace quarnvm
