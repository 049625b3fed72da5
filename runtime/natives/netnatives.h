// What the socket, address and HTTP natives share: the InetAddress objects
// they make, the records of built-in objects reached through an argument or
// a static call (where the object may be of any class), and the range test
// of their transfers.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "nativeargs.h"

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
