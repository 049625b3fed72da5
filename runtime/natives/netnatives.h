// What the socket, address and HTTP natives share: the InetAddress objects
// they make, the records of built-in objects reached through an argument or
// a static call (where the object may be of any class), and the range test
// of their transfers.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "nativeargs.h"
#include "nativerecord.h"
#include "stringtext.h"

namespace quarnvm {

class Class;

// The built-in class of the path, looked up on the runtime once and kept in
// the cache (the lookup is repeated while it finds nothing).
Class* cachedBuiltinClass(Context* ctx, std::atomic<Class*>& cache, const char* path);

// The record in field 0 of the object the slot holds, only when that object
// is an instance of the built-in class (or of a program class derived from
// it); null for nil, for objects of other classes and for a field without a
// record.  `isInstance` tells the first two cases from the last.
void* builtinRecordOf(Context* ctx, const ValueSlot* slot, std::atomic<Class*>& cache, const char* path,
                      bool* isInstance = nullptr);

// A new object of the built-in class, made without running a program
// constructor (field 0 without record), in the result; false, with nothing
// stored, when the runtime has no such class.
bool newBuiltinObject(Context* ctx, std::atomic<Class*>& cache, const char* path, ValueSlot* result);
// An empty InetAddress (field 0 without record) in the result; false, with
// nothing stored, when the runtime has no such class.
bool newInetAddressObject(Context* ctx, ValueSlot* result);
// An empty StreamSocket in the result, as newInetAddressObject.
bool newStreamSocketObject(Context* ctx, ValueSlot* result);
// A new InetAddress owning a copy of the address; nil when none can be made.
void storeInetAddress(Context* ctx, ValueSlot* result, const sockaddr_in& address);
// The address record of an InetAddress argument; null for nil, another kind
// of object or an address without record.
const sockaddr_in* inetAddressRecord(Context* ctx, const ValueSlot& argument);

template <typename Record>
void deleteRecord(Record* record) {
    delete record;
}

// The constructors' last step: a new record (null: OutOfMemoryException)
// goes into field 0 of the object, freeing, with Drop, one that a second
// constructor call would leave behind; the object is the result.
template <typename Record, void (*Drop)(Record*) = deleteRecord<Record>>
void installRecord(Context* ctx, ValueSlot* self, Record* record, ValueSlot* result) {
    if (record == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    Drop(takePeerRecordOf<Record>(self, 0));
    if (!setPeerRecord(self, 0, record)) {
        Drop(record);
        return;
    }
    if (result && self) result->assign(*self);
}

// How a transfer's range fault is reported: the range form of
// IndexOutOfBoundsException (pos and length), or the plain form naming the
// length as the index.
enum class RangeReport { PosAndLength, LengthAsIndex };

// The elements [pos, pos + length) of the byte array; null, with
// IndexOutOfBoundsException raised, when pos is not an element of the array
// (an empty array has none) or the range passes its end.  The sum is taken
// without wrapping, so no pair of ints reaches past the array.
uint8_t* transferBytes(Context* ctx, Array* array, int64_t pos, int64_t length, RangeReport report);

// The parts of a socket address that the address queries answer: the
// 32-bit address and the port as they lie in the record (network order),
// read as host integers.
inline int64_t storedAddress(const sockaddr_in& a) { return int64_t(int32_t(a.sin_addr.s_addr)); }
inline int64_t storedPort(const sockaddr_in& a) { return int64_t(uint16_t(a.sin_port)); }

// The peer's or the own IPv4 address of a socket (nyStreamSocket or
// nyDgramSocket); false without socket or when the platform answers none.
template <typename Socket>
bool socketAddress(Socket* socket, bool peer, sockaddr_in* address) {
    if (socket == nullptr) return false;
    int length = int(sizeof *address);
    bool ok = peer ? socket->getPeerName(address, &length) : socket->getSockName(address, &length);
    return ok && length == int(sizeof *address) && address->sin_family == AF_INET;
}

// Natives both socket classes share, over the class's lookup of its socket
// (Live: one that holds its descriptor).

// available(long timemillis, int flags): the ready mask, 0 on time-out, -1
// on error or without socket.
template <typename Socket, Socket* (*Live)(const ValueSlot*)>
void waitNative(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    Socket* s = Live(self);
    int ready = s != nullptr ? s->wait(argInt(argument(args, argc, 0)), argInt(argument(args, argc, 1))) : -1;
    if (result) result->setInt(ready);
}

// getHandle: the descriptor, -1 without socket.
template <typename Socket, Socket* (*Find)(const ValueSlot*)>
void handleNative(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    Socket* s = Find(self);
    if (result) result->setInt(s != nullptr ? s->getHandle() : -1);
}

// connect(String host, int port): a nil host raises "host is nilptr".
template <typename Socket, Socket* (*Live)(const ValueSlot*)>
void connectNative(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    Socket* s = Live(self);
    bool ok = s != nullptr && s->connect(host.data, uint16_t(argInt(argument(args, argc, 1))));
    if (result) result->setBool(ok);
}

// The address natives of both socket classes, over the class's lookup of
// a socket that holds its descriptor: a new InetAddress, or nil when the
// platform answers none.
template <typename Socket, Socket* (*Live)(const ValueSlot*), bool Peer>
void addressObjectNative(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    sockaddr_in address;
    if (socketAddress(Live(self), Peer, &address)) storeInetAddress(ctx, result, address);
    else if (result) result->clear();
}

// The address or port alone, 0 when the platform answers none.
template <typename Socket, Socket* (*Live)(const ValueSlot*), bool Peer, bool Port>
void addressPartNative(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    sockaddr_in address;
    int64_t value = 0;
    if (socketAddress(Live(self), Peer, &address)) value = Port ? storedPort(address) : storedAddress(address);
    if (result) result->setInt(value);
}

}  // namespace quarnvm
