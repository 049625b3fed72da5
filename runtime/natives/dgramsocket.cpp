// The natives of DgramSocket, a blocking UDP socket: each object keeps its
// nyDgramSocket in field 0, made by the constructor and deleted by the
// finalizer.
//
// A socket without record and a closed one answer -1, 0, false or nil: a
// closed socket's descriptor number may already belong to another file, so
// no platform call is made with it.
#include <netinet/in.h>

#include <new>

#include "array.h"
#include "context.h"
#include "nativerecord.h"
#include "netnatives.h"
#include "nysocket.h"
#include "stringtext.h"
#include "systemlibrary.h"

namespace quarnvm {

namespace {

using nystl::nyDgramSocket;

nyDgramSocket* socketOf(const ValueSlot* self) { return peerRecord<nyDgramSocket>(self, 0); }

// The socket while it holds its descriptor.
nyDgramSocket* liveSocket(const ValueSlot* self) {
    nyDgramSocket* s = socketOf(self);
    return s != nullptr && !s->closed && s->fd >= 0 ? s : nullptr;
}

uint16_t portArgument(ValueSlot* args, int32_t argc, int32_t i) { return uint16_t(argInt(argument(args, argc, i))); }

// The bytes [pos, pos + length) of the buffer argument at `at`, or null
// with the exception raised (`nilText` for a nil buffer).
uint8_t* datagramRange(Context* ctx, ValueSlot* args, int32_t argc, int32_t at, const char* nilText,
                       bool noSocket, int64_t* length) {
    Array* buffer = argArray(argument(args, argc, at));
    if (buffer == nullptr || noSocket) {
        ctx->raiseIllegalArgumentText(nilText);
        return nullptr;
    }
    *length = argInt(argument(args, argc, at + 2));
    return transferBytes(ctx, buffer, argInt(argument(args, argc, at + 1)), *length, RangeReport::LengthAsIndex);
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    // A refused socket is kept as it is: every call on it then fails.
    auto* s = new (std::nothrow) nyDgramSocket;
    if (s == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    delete takePeerRecordOf<nyDgramSocket>(self, 0);
    if (!setPeerRecord(self, 0, s)) {
        delete s;
        return;
    }
    if (result && self) result->assign(*self);
}

// A nil host binds the wildcard address.
void bind(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    nyDgramSocket* s = liveSocket(self);
    bool ok = s != nullptr && s->bind(host.data, portArgument(args, argc, 1));
    if (result) result->setBool(ok);
}

void read(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    int64_t length = 0;
    uint8_t* bytes = datagramRange(ctx, args, argc, 0, "buffer is nilptr", false, &length);
    if (bytes == nullptr) return;
    nyDgramSocket* s = liveSocket(self);
    if (result) result->setInt(s != nullptr ? s->recv(bytes, uint32_t(length)) : -1);
}

void write(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    int64_t length = 0;
    uint8_t* bytes = datagramRange(ctx, args, argc, 0, "buffer is nilptr", socketOf(self) == nullptr, &length);
    if (bytes == nullptr) return;
    nyDgramSocket* s = liveSocket(self);
    if (result) result->setInt(s != nullptr ? s->send(bytes, uint32_t(length)) : -1);
}

void close(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (nyDgramSocket* s = socketOf(self)) s->close();
}

// Waits without limit for a datagram, then answers the bytes pending.
void availableWait(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyDgramSocket* s = liveSocket(self);
    if (result) result->setLong(s != nullptr ? int64_t(s->available()) : 0);
}

void availableFor(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyDgramSocket* s = liveSocket(self);
    int ready = s != nullptr ? s->wait(argInt(argument(args, argc, 0)), argInt(argument(args, argc, 1))) : -1;
    if (result) result->setInt(ready);
}

void getHandle(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyDgramSocket* s = liveSocket(self);
    if (result) result->setInt(s != nullptr ? s->getHandle() : -1);
}

void connect(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    nyDgramSocket* s = liveSocket(self);
    bool ok = s != nullptr && s->connect(host.data, portArgument(args, argc, 1));
    if (result) result->setBool(ok);
}

template <bool Peer>
constexpr NativeFunction addressObject = addressObjectNative<nyDgramSocket, liveSocket, Peer>;
template <bool Peer, bool Port>
constexpr NativeFunction addressPart = addressPartNative<nyDgramSocket, liveSocket, Peer, Port>;

// One datagram to host:port; a host that names no IPv4 address sends
// nothing and answers -1.
void sendToHost(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (argArray(argument(args, argc, 2)) == nullptr) {
        ctx->raiseIllegalArgumentText("buffer is null");
        return;
    }
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    int64_t length = 0;
    uint8_t* bytes = datagramRange(ctx, args, argc, 2, "buffer is null", false, &length);
    if (bytes == nullptr) return;
    nyDgramSocket* s = liveSocket(self);
    sockaddr_in to;
    int n = -1;
    if (s != nullptr && nystl::socket_address(&to, host.data, portArgument(args, argc, 1)))
        n = s->sendTo(bytes, uint32_t(length), &to, int(sizeof to));
    if (result) result->setInt(n);
}

void sendToAddress(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const sockaddr_in* to = inetAddressRecord(ctx, argument(args, argc, 0));
    if (to == nullptr) {
        ctx->raiseIllegalArgumentText("address is nilptr");
        return;
    }
    int64_t length = 0;
    uint8_t* bytes = datagramRange(ctx, args, argc, 1, "buffer is nilptr", false, &length);
    if (bytes == nullptr) return;
    nyDgramSocket* s = liveSocket(self);
    int n = s != nullptr ? s->sendTo(bytes, uint32_t(length), to, int(sizeof *to)) : -1;
    if (result) result->setInt(n);
}

void setTimeout(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyDgramSocket* s = liveSocket(self);
    if (result) result->setBool(s != nullptr && s->setTimeout(argInt(argument(args, argc, 0))));
}

// The socket's destructor closes it unless it is closed already.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    delete takePeerRecordOf<nyDgramSocket>(self, 0);
}

// Registrar order: the constructor, bind, read, write, close, the two
// available, getHandle, connect, the address queries, the two sendTo,
// setTimeout, finalize.
const NativeFunction kDgramSocketNatives[] = {
    construct,
    bind,
    read,
    write,
    close,
    availableWait,
    availableFor,
    getHandle,
    connect,
    addressObject<true>,
    addressObject<false>,
    addressPart<true, false>,
    addressPart<true, true>,
    addressPart<false, false>,
    addressPart<false, true>,
    sendToHost,
    sendToAddress,
    setTimeout,
    finalize,
};

}  // namespace

const NativeFunction* dgramSocketNatives(uint32_t* count) {
    *count = uint32_t(sizeof kDgramSocketNatives / sizeof kDgramSocketNatives[0]);
    return kDgramSocketNatives;
}

}  // namespace quarnvm
